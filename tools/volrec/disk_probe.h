// What `info` and `check` show about a disk's identity: its layout and, for v2.0 disks, the
// disk information record with the state of each copy, as the library reports them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace volrec::cli {

struct DiskInfo {
  uint64_t main_log = 0, cur_log = 0, file_area_start = 0, file_block_size = 0;
  uint64_t index0 = 0, index1 = 0;
};

enum class CopyState { Missing, Damaged, Sound };
const char* copy_state_name(CopyState s);

struct Probe {
  int layout = -1;          // 1 Moro, 2 Saba, 3 v2.0, another stored number, -1 none found
  bool raw = false;         // a raw disk or an image of one (v2.0)
  bool marker = false;      // ZELWS present
  std::array<CopyState, 2> info_copies{CopyState::Missing, CopyState::Missing};
  std::optional<DiskInfo> info;  // the first sound copy
  std::string reason;            // why the disk was not recognised, when it was not
};

Probe probe_disk(const std::string& path);

// For a folder the library does not take as a disk: which of a disk's files it holds and the
// one it lacks to be taken as one ("; it holds ZELDISK01.bin but not ZELDISK00.bin, ..."), or
// "" when it holds none of them.
std::string unrecognised_hint(const std::string& path);
// The library's reason for refusing a disk since `before`, with that hint where the path was
// refused; for a live search refused by a check that fails, that recovery reads the disk
// without it.
std::string refusal_reason(const std::string& path, uint32_t before, bool live_search = false);

const char* layout_name(int layout);

}  // namespace volrec::cli
