/*
 * Turns six offsets and sizes into one checksummed 512-byte record and stores identical copies of
 * it as two files or at two places of an image.
 */
#include "writers/disk_info_builder.h"

namespace volrec::writers {

Bytes disk_info_record(const DiskInfoFields& f) {
  Bytes b(512, 0);
  b[4] = 1;  // a byte the library does not read: a record is never all zero
  le64(b, 80, f.main_log_offset);
  le64(b, 96, f.cur_log_offset);
  le64(b, 120, f.file_area_start);
  le64(b, 136, f.file_block_size);
  le64(b, 152, f.index0_offset);
  le64(b, 168, f.index1_offset);
  // Last, because it sums bytes 4 to 511 as they finally stand.
  le32(b, 0, byte_sum(b, 4, 512));
  return b;
}

void write_disk_info_folder(const std::string& folder, const DiskInfoFields& f, bool copy0,
                            bool copy1) {
  const Bytes rec = disk_info_record(f);
  if (copy0) write_file(folder + "/ZELDISK00.bin", rec);
  if (copy1) write_file(folder + "/ZELDISK01.bin", rec);
}

void write_disk_info_image(const std::string& image, const DiskInfoFields& f, bool copy1,
                           bool copy2) {
  const Bytes rec = disk_info_record(f);
  if (copy1) write_at(image, kRawDiskInfoCopy1, rec);
  if (copy2) write_at(image, kRawDiskInfoCopy2, rec);
  // 508 bytes of 0xEE sum to 120904, not to the 0xEEEEEEEE in the first four, so this copy fails
  // the checksum.
  if (!copy1) write_at(image, kRawDiskInfoCopy1, Bytes(512, 0xEE));
}

}  // namespace volrec::writers
