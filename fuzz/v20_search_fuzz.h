// The v2.0 search target: a v2.0 disk built once (both forms) with a sound index database,
// over which each input writes its own disk information record and its own file and segment
// records into the blocks the database names, searches, and puts the original bytes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_disk.h"

namespace volrec::fuzz {

enum : uint8_t {
  kV20Raw = 1,           // the raw image under "//dev//sdz" (else the folder)
  kV20OwnDiskInfo = 2,   // write the input's disk information record
  kV20ResignInfo = 4,    // and give it the right checksum
};

constexpr unsigned kV20Blocks = 2;        // blocks of the template disk
constexpr uint16_t kV20Channel = 1;       // their channel
constexpr uint32_t kV20T0 = 1262304000;   // 2010-01-01 00:00:00

struct V20Input {
  uint8_t flags = 0;
  uint8_t channel = kV20Channel;
  uint8_t type = 0;
  Bytes disk_info;
  struct Area {
    uint32_t block;  // taken modulo kV20Blocks
    Bytes bytes;     // written at the block's file record: file record, segment records...
  };
  std::vector<Area> areas;
};

inline Bytes v20_input(const V20Input& in) {
  Framer f;
  f.byte(in.flags).byte(in.channel).byte(in.type).part(in.disk_info);
  for (const auto& a : in.areas) f.u32(a.block).part(a.bytes);
  return f.bytes();
}

inline V20Input parse_v20_input(const unsigned char* data, size_t size) {
  Parts p(data, size);
  V20Input in;
  in.flags = p.byte();
  in.channel = p.byte();
  in.type = p.byte();
  in.disk_info = p.part();
  if (in.disk_info.size() > 512) in.disk_info.resize(512);
  for (int n = 0; n < 4; ++n) {
    const uint32_t block = p.u32();
    Bytes b = p.part();
    if (b.empty()) break;
    if (b.size() > 65536) b.resize(65536);  // 127 segment records are plenty
    in.areas.push_back({block % kV20Blocks, std::move(b)});
  }
  return in;
}

}  // namespace volrec::fuzz
