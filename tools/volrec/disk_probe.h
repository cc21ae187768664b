// What `info` shows about a disk that the library's functions do not report: which layout it
// is and, for v2.0 disks, the disk information record. Read here from the few bytes that
// identify a disk; the recordings, logs and index are read through the library only.
//
// Disk information record, 512 bytes (v2.0 disks; ZELDISK00.bin / ZELDISK01.bin in a folder,
// bytes 512 and 83919872 of a raw disk):
//   offset | size | meaning
//   -------+------+-------------------------------------------------
//        0 |    4 | checksum: byte sum of bytes 4..511
//       80 |    8 | main log area (device offset)
//       96 |    8 | current log area (device offset)
//      120 |    8 | file area start: block 0 of the recordings
//      136 |    8 | file block size
//      152 |    8 | first index database copy (device offset)
//      168 |    8 | second index database copy (device offset)
// Moro and Saba folders: the marker file ZELWS and index00.bin, whose bytes 8..11 hold the
// layout number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace volrec::cli {

inline constexpr uint64_t kDiskInfoSize = 512;
inline constexpr uint64_t kDiskInfoAt[2] = {512, 83919872};
inline constexpr uint64_t kDiskInfoChecksumAt = 0;
inline constexpr uint64_t kMainLogAt = 80;
inline constexpr uint64_t kCurLogAt = 96;
inline constexpr uint64_t kFileAreaAt = 120;
inline constexpr uint64_t kFileBlockSizeAt = 136;
inline constexpr uint64_t kIndex0At = 152;
inline constexpr uint64_t kIndex1At = 168;
inline constexpr uint64_t kLayoutNumberAt = 8;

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
};

Probe probe_disk(const std::string& path);

const char* layout_name(int layout);

}  // namespace volrec::cli
