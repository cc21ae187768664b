// The v2.0 disk information record and the recognition of a disk's layout.
//
// STOR_ZEL_DISK_INFO_T, 512 bytes, little-endian:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------------
//        0 |    4 | checksum: u32 sum of the 508 bytes at 4..511, each unsigned
//        4 |   76 | not interpreted
//       80 |    8 | raw-disk byte offset of the main log area (logMainFile.bin)
//       88 |    8 | not interpreted
//       96 |    8 | raw-disk byte offset of the current log area (logCurFile.bin)
//      104 |   16 | not interpreted
//      120 |    8 | file-area start: raw-disk byte offset of file block 0
//      128 |    8 | not interpreted
//      136 |    8 | file-block size in bytes (both forms)
//      144 |    8 | not interpreted
//      152 |    8 | raw-disk byte offset of the first index database copy (INDEX00.bin)
//      160 |    8 | not interpreted
//      168 |    8 | raw-disk byte offset of the second copy (INDEX01.bin)
//      176 |  336 | not interpreted
//
// The record lies at byte 512 of a raw disk (copy at 83919872), or in ZELDISK00.bin
// (copy ZELDISK01.bin) of a folder.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"

namespace volrec {

constexpr unsigned kDiskInfoSize = 512;
constexpr unsigned kDiskInfoChecksumOffset = 0;
constexpr unsigned kDiskInfoSummedFrom = 4;
constexpr unsigned kDiskInfoMainLogOffset = 80;
constexpr unsigned kDiskInfoCurLogOffset = 96;
constexpr unsigned kDiskInfoFileAreaOffset = 120;
constexpr unsigned kDiskInfoBlockSizeOffset = 136;
constexpr unsigned kDiskInfoIndex0Offset = 152;
constexpr unsigned kDiskInfoIndex1Offset = 168;
constexpr uint64_t kDiskInfoRawCopy1 = 512;
constexpr uint64_t kDiskInfoRawCopy2 = 83919872;  // 0x5008400

enum : int { LAYOUT_MORO = 1, LAYOUT_SABA = 2, LAYOUT_V20 = 3 };

// The raw bytes plus decoded fields; the bytes are what the checksum covers.
struct STOR_ZEL_DISK_INFO_T {
  unsigned char raw[kDiskInfoSize];

  uint32_t checksum() const;
  uint64_t main_log_offset() const;
  uint64_t cur_log_offset() const;
  uint64_t file_area_start() const;
  uint64_t file_block_size() const;
  uint64_t index0_offset() const;
  uint64_t index1_offset() const;
};

struct CheckedIndex;

int CheckDirName(const char* path);
// The same, keeping a raw v2.0 disk's device open with its disk information in *checked
// (raw_v20, raw_v20_info and folder) when that is what recognised the path.
int CheckDirName(const char* path, CheckedIndex* checked);
int GetHDVerion(const char* path);
// The same, handing the index check that chose a Moro or Saba layout number to *checked with
// its sound copies still open, for the search that follows to read without opening them
// again (untouched for a v2.0 disk). A raw v2.0 disk that CheckDirName recognised into
// *checked is taken as recognised.
int GetHDVerion(const char* path, CheckedIndex* checked);
int IsV20SaveType(const char* path);
int IsZelPhysicalHardDisk(const char* path);
int CheckAllZelDisk_V20(const char* path, int raw);
int ReadZelDiskInfo_V20(const char* path, STOR_ZEL_DISK_INFO_T* out, int raw);
int ReadZelDiskInfo_Nake_V20(_FILE_HANDLE* handle, STOR_ZEL_DISK_INFO_T* out);
int ReadZelDiskInfoByOffset_V20(_FILE_HANDLE* handle, unsigned long long offset,
                                STOR_ZEL_DISK_INFO_T* out);
int CheckZelDiskInfo_V20(const STOR_ZEL_DISK_INFO_T* info);
int g_ReadZelDiskInfo(_FILE_HANDLE* handle, STOR_ZEL_DISK_INFO_T* out);

// "%s//%s" of a folder and a file name into out (size bytes). Returns false, writing nothing
// usable, when the result does not fit: a long path is refused, never cut into another one.
bool compose_path(char* out, unsigned long size, const char* folder, const char* name);

}  // namespace volrec
