// The main and current log stores of Saba and v2.0 disks: after the search and the two
// headers, an input lists blocks as [byte store (bit 0: current)][u32 block][part bytes].
#pragma once

#include <string>

#include "layout/disk_info.h"
#include "layout/saba_log.h"
#include "log_fuzz.h"

namespace volrec::fuzz {

enum : uint8_t { kBlockOfCurrent = 1 };

struct BlockStores {
  Bytes main_header, cur_header;
  struct Block {
    bool current;
    uint32_t index;
    Bytes bytes;
  };
  std::vector<Block> blocks;
};

inline BlockStores parse_block_stores(Parts& in, bool resign) {
  BlockStores st;
  st.main_header = log_header(in.part(), kMainLogHeaderSize, kMainLogSummedSize,
                              kMainLogChecksumOffset, resign);
  st.cur_header = log_header(in.part(), kCurLogHeaderSize, kCurLogSummedSize,
                             kCurLogChecksumOffset, resign);
  for (int n = 0; n < 8; ++n) {
    const uint8_t which = in.byte();
    const uint32_t index = in.u32();
    Bytes b = in.part();
    if (b.empty()) break;
    if (b.size() > kLogBlockSize) b.resize(kLogBlockSize);
    st.blocks.push_back({(which & kBlockOfCurrent) != 0, index, std::move(b)});
  }
  return st;
}

// Writes both stores into `main_file` at main_at and `cur_file` at cur_at (the same file
// for a raw disk).
inline void write_block_stores(Scratch& s, const BlockStores& st, const std::string& main_file,
                               uint64_t main_at, const std::string& cur_file, uint64_t cur_at) {
  s.write_at(main_file, main_at, st.main_header.data(), st.main_header.size());
  s.write_at(cur_file, cur_at, st.cur_header.data(), st.cur_header.size());
  for (const auto& b : st.blocks) {
    if (b.current)
      s.write_at(cur_file, cur_at + cur_log_block_offset(b.index % kCurLogBlocks), b.bytes.data(),
                 b.bytes.size());
    else
      s.write_at(main_file, main_at + main_log_block_offset(b.index % kMainLogBlocks),
                 b.bytes.data(), b.bytes.size());
  }
}

}  // namespace volrec::fuzz
