// The v2.0 search target: a v2.0 disk built once (both forms) with a sound index database,
// over which each input writes its own disk information record, its own file and segment
// records into the blocks the database names, and its own bytes into the index blocks the
// recorder freed (where keys it deleted were left), searches, and puts the original bytes back.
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
// Past the free block's own links: bytes no checksum covers, so the database still opens.
constexpr uint32_t kV20FreeBytesFrom = 32;
constexpr uint32_t kV20TreeBlock = 4096;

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
  struct TreeBytes {
    uint8_t copy;    // 0 or 1
    uint32_t block;  // a block of that copy (taken modulo its block count); only free ones
                     // are written
    uint32_t at;     // offset in the block, kV20FreeBytesFrom..4095
    Bytes bytes;     // cut at the block's end
  };
  std::vector<TreeBytes> tree;
};

inline Bytes v20_input(const V20Input& in) {
  Framer f;
  f.byte(in.flags).byte(in.channel).byte(in.type).part(in.disk_info);
  for (const auto& a : in.areas) f.u32(a.block).part(a.bytes);
  if (in.areas.size() < 4) f.u32(0).part({});
  for (const auto& t : in.tree) f.byte(t.copy).u32(t.block).u32(t.at - kV20FreeBytesFrom).part(t.bytes);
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
  for (int n = 0; n < 4; ++n) {
    V20Input::TreeBytes t;
    t.copy = p.byte() & 1;
    t.block = p.u32();
    t.at = kV20FreeBytesFrom + p.u32() % (kV20TreeBlock - kV20FreeBytesFrom);
    t.bytes = p.part();
    if (t.bytes.empty()) break;
    if (t.bytes.size() > kV20TreeBlock - t.at) t.bytes.resize(kV20TreeBlock - t.at);
    in.tree.push_back(std::move(t));
  }
  return in;
}

}  // namespace volrec::fuzz
