// The Moro and Saba index targets: one input is an index file, written as index00.bin and,
// as the first byte chooses, as index01.bin too (the same, absent, or cut short), next to
// the ZELWS marker, and (as its top bit chooses) recording file 0. Each input goes through the check and the exported search.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_disk.h"
#include "recover_fuzz.h"
#include "layout/index_check.h"
#include "volrec/volrec.h"

namespace volrec::fuzz {

// Byte 0 of an index input.
enum : uint8_t {
  kIndexBothSame = 0,    // both copies hold the input
  kIndexOnly00 = 1,      // index01.bin is missing
  kIndexOnly01 = 2,      // index00.bin is missing
  kIndexCut01 = 3,       // index01.bin is the first half of the input
  kIndexCopyMask = 3,
  kIndexChannelShift = 2,  // bits 6..2: the channel searched
  kIndexChannelMask = 0x1F,
  // The index is a part, and the rest of the input is recording file 0 (vyd00000.mp4), whose
  // bytes past the live segments the recovery scans.
  kIndexWithRecording = 0x80,
};

inline Bytes index_input(uint8_t flags, const Bytes& index, const Bytes& recording = {}) {
  Framer f;
  if (recording.empty()) {
    f.byte(static_cast<uint8_t>(flags & ~kIndexWithRecording)).rest(index);
  } else {
    f.byte(flags | kIndexWithRecording).part(index).rest(recording);
  }
  return f.bytes();
}

inline void write_index_input(Scratch& s, const unsigned char* data, size_t size,
                              unsigned* channel) {
  Parts in(data, size);
  const uint8_t flags = in.byte();
  const bool with_recording = (flags & kIndexWithRecording) != 0;
  const Bytes index = with_recording ? in.part() : in.rest();
  s.clear();
  s.put("ZELWS", nullptr, 0);
  if (with_recording) s.put("vyd00000.mp4", in.rest());
  switch (flags & kIndexCopyMask) {
    case kIndexBothSame: s.put("index00.bin", index); s.put("index01.bin", index); break;
    case kIndexOnly00: s.put("index00.bin", index); break;
    case kIndexOnly01: s.put("index01.bin", index); break;
    default:
      s.put("index00.bin", index);
      s.put("index01.bin", index.data(), index.size() / 2);
      break;
  }
  *channel = (flags >> kIndexChannelShift) & kIndexChannelMask;
}

inline void run_index_input(int kind, const unsigned char* data, size_t size) {
  Scratch& s = Scratch::get();
  unsigned channel = 0;
  write_index_input(s, data, size, &channel);
  CheckIdxFiles(s.dir().c_str(), kind);
  VOLREC_CheckIndex(s.disk_path("index00.bin").c_str());
  TIME_PARA from{2000, 1, 1, 0, 0, 0}, to{2037, 12, 31, 23, 59, 59};
  for (unsigned type : {0u, 1u}) {
    const int h = VOLREC_FindFile(s.dir().c_str(), channel, type, &from, &to);
    if (h < 0) continue;
    FIND_DATA d;
    while (VOLREC_FindNextFile(h, &d) == 1) {
    }
    VOLREC_FindClose(h);
  }
  recover_files(s.dir());
}

}  // namespace volrec::fuzz
