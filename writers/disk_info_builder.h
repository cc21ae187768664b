// Builds v2.0 disk information records, in a folder (ZELDISK00.bin, ZELDISK01.bin) or in a
// raw disk image (at byte 512 and at the second copy's offset).
#pragma once

#include <cstdint>
#include <string>

#include "writers/fs.h"

namespace volrec::writers {

struct DiskInfoFields {
  uint64_t main_log_offset = 0;
  uint64_t cur_log_offset = 0;
  uint64_t file_area_start = 0;
  uint64_t file_block_size = 0;
  uint64_t index0_offset = 0;
  uint64_t index1_offset = 0;
};

constexpr uint64_t kRawDiskInfoCopy1 = 512;
constexpr uint64_t kRawDiskInfoCopy2 = 83919872;

// The 512 bytes of a record with a correct checksum.
Bytes disk_info_record(const DiskInfoFields& f);

// Writes ZELDISK00.bin and ZELDISK01.bin into a folder.
void write_disk_info_folder(const std::string& folder, const DiskInfoFields& f,
                            bool copy0 = true, bool copy1 = true);
// Writes the record into an image file (grown sparsely as needed) at both raw offsets.
void write_disk_info_image(const std::string& image, const DiskInfoFields& f, bool copy1 = true,
                           bool copy2 = true);

}  // namespace volrec::writers
