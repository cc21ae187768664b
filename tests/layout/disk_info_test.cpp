#include "layout/disk_info.h"

#include <gtest/gtest.h>

#include <string>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "writers/disk_info_builder.h"
#include "support/fs.h"

namespace volrec {
namespace {

using writers::Bytes;

// A Moro/Saba folder: the marker and an index00.bin whose bytes 8..11 hold the version.
void make_index_folder(const test::TempDir& d, uint32_t version, size_t length = 1280) {
  writers::write_file(d.file("ZELWS"), std::string());
  Bytes idx(length, 0);
  if (length >= 12) writers::le32(idx, 8, version);
  writers::write_file(d.file("index00.bin"), idx);
}

TEST(LayoutDetection, FolderVersionsComeFromTheIndexHeader) {
  for (uint32_t v : {1u, 2u, 7u}) {
    test::TempDir d;
    make_index_folder(d, v);
    EXPECT_EQ(CheckDirName(d.path().c_str()), 0);
    EXPECT_EQ(GetHDVerion(d.path().c_str()), static_cast<int>(v));
    EXPECT_EQ(IsV20SaveType(d.path().c_str()), 0);
  }
}

TEST(LayoutDetection, ShortOrMissingIndexFails) {
  test::TempDir d;
  make_index_folder(d, 2, 11);
  set_last_error(0);
  EXPECT_EQ(GetHDVerion(d.path().c_str()), -1);
  EXPECT_EQ(last_error(), 8u);
  test::TempDir empty;
  writers::write_file(empty.file("ZELWS"), std::string());
  EXPECT_EQ(CheckDirName(empty.path().c_str()), 0);  // only the marker counts
  EXPECT_EQ(GetHDVerion(empty.path().c_str()), -1);
  EXPECT_EQ(last_error(), 4u);
}

TEST(LayoutDetection, FolderWithoutMarkerOrDiskInfoIsRefused) {
  test::TempDir d;
  test::DebugCapture cap;
  EXPECT_EQ(CheckDirName(d.path().c_str()), -1);
  EXPECT_TRUE(cap.contains("mox---Can't open ZELWS file. May be v2.0 hard disk!"));
}

TEST(LayoutDetection, PathLengthLimits) {
  test::DebugCapture cap;
  EXPECT_EQ(CheckDirName("a"), -1);
  EXPECT_EQ(CheckDirName(std::string(256, 'a').c_str()), -1);
  EXPECT_EQ(CheckDirName(nullptr), -1);
  EXPECT_TRUE(cap.contains("mox---The version is error!"));
}

TEST(LayoutDetection, LongPathsAreRefusedNotCut) {
  // A folder path so long that "%s//index00.bin" does not fit its buffer: the composed
  // name must not be truncated into the name of some other file.
  test::TempDir d;
  std::string folder = d.path();
  while (folder.size() < 250) folder += "/x";
  std::filesystem::create_directories(folder);
  make_index_folder(d, 2);
  EXPECT_EQ(GetHDVerion(folder.c_str()), -1);
  char out[16];
  EXPECT_FALSE(compose_path(out, sizeof out, "0123456789", "abcdef"));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(compose_path(out, sizeof out, "0123456", "abcdef"));
  EXPECT_STREQ(out, "0123456//abcdef");
}

TEST(DiskInfo, FolderFormUsesZeldiskCopies) {
  writers::DiskInfoFields f;
  f.file_block_size = 256ull << 20;
  {
    test::TempDir d;
    writers::write_disk_info_folder(d.path(), f);
    EXPECT_EQ(CheckDirName(d.path().c_str()), 0);
    EXPECT_EQ(GetHDVerion(d.path().c_str()), 3);
    EXPECT_EQ(IsZelPhysicalHardDisk(d.path().c_str()), 0);
    STOR_ZEL_DISK_INFO_T info{};
    ASSERT_EQ(ReadZelDiskInfo_V20(d.path().c_str(), &info, 0), 0);
    EXPECT_EQ(info.file_block_size(), 256ull << 20);
    EXPECT_EQ(CheckZelDiskInfo_V20(&info), 0);
  }
  {  // a damaged first copy is covered by the second
    test::TempDir d;
    writers::write_disk_info_folder(d.path(), f);
    test::set_byte(d.file("ZELDISK00.bin"), 300, 1);
    EXPECT_EQ(IsV20SaveType(d.path().c_str()), 1);
  }
  {  // but a missing first copy is not
    test::TempDir d;
    writers::write_disk_info_folder(d.path(), f, false, true);
    EXPECT_EQ(IsV20SaveType(d.path().c_str()), 0);
  }
}

TEST(DiskInfo, RawFormTriesBothOffsets) {
  test::TempDir d;
  const std::string img = d.file("disk.img");
  writers::DiskInfoFields f;
  f.index0_offset = 1 << 20;
  writers::write_disk_info_image(img, f, /*copy1=*/false, /*copy2=*/true);
  EXPECT_EQ(IsZelPhysicalHardDisk(img.c_str()), 1);
  EXPECT_EQ(GetHDVerion(img.c_str()), 3);
  STOR_ZEL_DISK_INFO_T info{};
  ASSERT_EQ(ReadZelDiskInfo_V20(img.c_str(), &info, 1), 0);
  EXPECT_EQ(info.index0_offset(), 1u << 20);

  // The same image under a device name, read sector by sector.
  runtime::Hooks h;
  h.path_map["//dev//sdz"] = img;
  h.strict_sectors = true;
  runtime::ScopedHooks scoped(h);
  EXPECT_EQ(IsZelPhysicalHardDisk("//dev//sdz"), 1);
  EXPECT_EQ(CheckDirName("//dev//sdz"), 0);
}

TEST(DiskInfo, ChecksumRules) {
  STOR_ZEL_DISK_INFO_T zero{};
  // All zero: its checksum of 0 matches, but an empty image or /dev/zero is no disk.
  EXPECT_EQ(CheckZelDiskInfo_V20(&zero), -1);
  zero.raw[100] = 1;
  EXPECT_EQ(CheckZelDiskInfo_V20(&zero), -1);
  zero.raw[0] = 1;  // the sum of the bytes after the checksum
  EXPECT_EQ(CheckZelDiskInfo_V20(&zero), 0);
  EXPECT_EQ(CheckZelDiskInfo_V20(nullptr), -1);
  EXPECT_EQ(ReadZelDiskInfo_Nake_V20(nullptr, nullptr), -1);
  EXPECT_EQ(g_ReadZelDiskInfo(nullptr, nullptr), -1);
}

TEST(DiskInfo, UnopenableRawPathSaysSo) {
  test::DebugCapture cap;
  STOR_ZEL_DISK_INFO_T info{};
  EXPECT_EQ(ReadZelDiskInfo_V20("/nonexistent/disk", &info, 1), -1);
  EXPECT_TRUE(cap.contains("mox---Can't open /nonexistent/disk!"));
}

}  // namespace
}  // namespace volrec
