// The Moro and Saba index targets: one input is an index file, written as index00.bin and,
// as the first byte chooses, as index01.bin too (the same, absent, or cut short), next to
// the ZELWS marker. Each input goes through the check and the exported search.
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
  kIndexChannelShift = 2,  // bits 7..2: the channel searched
};

inline Bytes index_input(uint8_t flags, const Bytes& index) {
  Framer f;
  f.byte(flags).rest(index);
  return f.bytes();
}

inline void write_index_input(Scratch& s, const unsigned char* data, size_t size,
                              unsigned* channel) {
  Parts in(data, size);
  const uint8_t flags = in.byte();
  const Bytes index = in.rest();
  s.clear();
  s.put("ZELWS", nullptr, 0);
  switch (flags & kIndexCopyMask) {
    case kIndexBothSame: s.put("index00.bin", index); s.put("index01.bin", index); break;
    case kIndexOnly00: s.put("index00.bin", index); break;
    case kIndexOnly01: s.put("index01.bin", index); break;
    default:
      s.put("index00.bin", index);
      s.put("index01.bin", index.data(), index.size() / 2);
      break;
  }
  *channel = flags >> kIndexChannelShift;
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
