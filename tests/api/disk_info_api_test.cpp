/*
 * Checks what VOLREC_GetDiskInfo fills in for a Saba folder, a v2.0 folder, a raw image and a
 * device name, and what it refuses. The tests write a small disk, ask about it and compare the
 * layout number, the raw flag and the state of the information copies. Where one copy is damaged,
 * the offsets must come from the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "writers/disk_info_builder.h"
#include "support/fs.h"
#include "writers/saba_index_builder.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

// Nonzero values, so that a zeroed record cannot meet the comparisons made with them.
writers::DiskInfoFields some_fields() {
  writers::DiskInfoFields f;
  f.main_log_offset = 0x100000;
  f.cur_log_offset = 0x200000;
  f.file_area_start = 0x6000000;
  f.file_block_size = 0x200000;
  f.index0_offset = 0x300000;
  f.index1_offset = 0x400000;
  return f;
}

TEST(DiskInfoApi, SabaFolder) {
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = 2;
  writers::write_saba_disk(d.path(), spec);
  VOLREC_DISK_INFO info;
  ASSERT_EQ(VOLREC_GetDiskInfo(d.path().c_str(), &info), 1);
  EXPECT_EQ(info.layout, 2);
  EXPECT_EQ(info.marker, 1);
  EXPECT_EQ(info.raw, 0);
  // A Saba folder has no information copies, which is reported as missing, not as damaged.
  EXPECT_EQ(info.info_copies[0], VOLREC_COPY_MISSING);
}

TEST(DiskInfoApi, V20FolderReportsEachCopy) {
  test::TempDir d;
  writers::write_disk_info_folder(d.path(), some_fields());
  test::set_byte(d.file("ZELDISK00.bin"), 200, 0x5A);  // first copy fails its checksum
  VOLREC_DISK_INFO info;
  ASSERT_EQ(VOLREC_GetDiskInfo(d.path().c_str(), &info), 1);
  EXPECT_EQ(info.layout, 3);
  EXPECT_EQ(info.raw, 0);
  EXPECT_EQ(info.marker, 0);
  EXPECT_EQ(info.info_copies[0], VOLREC_COPY_DAMAGED);
  EXPECT_EQ(info.info_copies[1], VOLREC_COPY_SOUND);
  EXPECT_EQ(info.file_block_size, 0x200000u);  // from the sound copy
  EXPECT_EQ(info.index1_offset, 0x400000u);
}

TEST(DiskInfoApi, RawImageAndDeviceName) {
  test::TempDir d;
  const std::string img = d.file("disk.img");
  // Only the second copy is sound. An image has the place of the first even so, hence damaged, not
  // missing, below.
  writers::write_disk_info_image(img, some_fields(), /*copy1=*/false, /*copy2=*/true);
  VOLREC_DISK_INFO info;
  ASSERT_EQ(VOLREC_GetDiskInfo(img.c_str(), &info), 1);
  EXPECT_EQ(info.layout, 3);
  EXPECT_EQ(info.raw, 1);
  EXPECT_EQ(info.info_copies[0], VOLREC_COPY_DAMAGED);
  EXPECT_EQ(info.info_copies[1], VOLREC_COPY_SOUND);
  EXPECT_EQ(info.main_log_offset, 0x100000u);

  runtime::Hooks h;
  // The device name leads to the image just written, so a device path is tested without a real
  // device.
  h.path_map["//dev//sdz"] = img;
  h.strict_sectors = true;
  runtime::ScopedHooks scoped(h);
  ASSERT_EQ(VOLREC_GetDiskInfo("//dev//sdz", &info), 1);
  EXPECT_EQ(info.raw, 1);
  EXPECT_EQ(info.cur_log_offset, 0x200000u);
}

TEST(DiskInfoApi, Refusals) {
  struct Case {
    const char* what;
    uint32_t version;  // 0: no disk at all
    int result;
    uint32_t error;
  } cases[] = {
      {"not a recorder disk", 0, 0, VOLREC_ERR_PATH},
      {"another layout number", 7, 0, VOLREC_ERR_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    if (c.version) {
      writers::IndexPlan spec;
      spec.file_count = 1;
      spec.version = c.version;
      writers::write_saba_disk(d.path(), spec);
    }
    VOLREC_DISK_INFO info;
    set_last_error(0);
    EXPECT_EQ(VOLREC_GetDiskInfo(d.path().c_str(), &info), c.result);
    EXPECT_EQ(VOLREC_GetLastError(), c.error);
    // A refused version is still reported: for 7 the call returns 0 but info.layout is 7. With no
    // disk there is no number to compare.
    if (c.version) {
      EXPECT_EQ(info.layout, static_cast<int32_t>(c.version));
    }
  }
  set_last_error(0);
  VOLREC_DISK_INFO info;
  // Either null argument alone makes the call return 0.
  EXPECT_EQ(VOLREC_GetDiskInfo(nullptr, &info), 0);
  EXPECT_EQ(VOLREC_GetDiskInfo("/tmp", nullptr), 0);
  EXPECT_EQ(VOLREC_GetLastError(), uint32_t{VOLREC_ERR_ARGUMENT});
}

}  // namespace
}  // namespace volrec
