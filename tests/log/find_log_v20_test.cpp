/*
 * Checks the v2.0 log search on its forms of storage: a folder with two store files, a raw disk
 * image, and a device path mapped to such an image. Most tests write the same seven sample entries
 * in one of these forms, run the search and compare names, order and error codes. Hooks record
 * which paths are opened and which offsets are read, so the tests also fix the order of access.
 * The last part damages headers, removes a store or cuts an entry short to see where the search
 * must stop or fail.
 */
#include "log/find_log_v20.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "log/find_log_engine.h"
#include "log_test_util.h"
#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/disk_info_builder.h"
#include "writers/log_builders.h"

namespace volrec {
namespace {

using test::entry_name;
using test::kDay;
using writers::log_entry;
using test::names;
using test::run_search;
using test::tp;
using Names = std::vector<std::string>;

// Entries with 10-byte variable parts (78 bytes apart) in main block 0 and current block 2.
writers::SabaLogs sample_logs() {
  // Results come out as m0 to m4, then c0 and c1, so index 4 is m4 with minor type 0x50 + 4 =
  // 0x54, and index 5 is the first entry of the current log.
  writers::SabaLogs logs;
  writers::LogBlockPlan m;
  m.index = 0;
  for (int i = 0; i < 5; ++i) m.entries.push_back(log_entry(kDay + i, 3, 0x50 + i, entry_name("m", i), 0, 0, 10));
  logs.main.blocks.push_back(m);
  writers::LogBlockPlan c;
  c.index = 2;
  c.entries = {log_entry(kDay + 100, 1, 1, "c0", 0, 0, 10), log_entry(kDay + 101, 3, 0x70, "c1", 0x0A000001, 0, 10)};
  logs.cur.blocks.push_back(c);
  // Equal ends make a ring of one block, so the current log is read from block 2 alone.
  logs.cur.oldest = logs.cur.newest = 2;
  return logs;
}

TEST(V20Log, FolderFormReads68ByteEntries) {
  test::TempDir d;
  writers::write_v20_log_folder(d.path(), sample_logs());
  CFindLog_V20_HardDisk s;
  // Mode 0 ignores these times, but the search still refuses null pointers.
  TIME_PARA a = tp(2000, 1, 1), b = tp(2037, 1, 1);
  ASSERT_EQ(s.FindVideoLog(d.path().c_str(), 0, 0, 0, &a, &b), 0);
  EXPECT_TRUE(s.folder_form());
  const auto r = run_search<CFindLog_V20_HardDisk>(d.path(), 0);
  ASSERT_EQ(r.rc, 0) << r.error;
  ASSERT_EQ(r.logs.size(), 7u);
  EXPECT_EQ(names(r)[4], "m4");
  EXPECT_EQ(r.logs[4].minor_type, 0x54u);
  EXPECT_EQ(r.logs[5].major_type, 1u);
  EXPECT_EQ(r.logs[6].remote_address, 0x0A000001u);
  EXPECT_EQ(names(r)[6], "c1");
  // The same stores read with 48-byte entries would be something else entirely.
  test::TempDir saba;
  // A complete, empty Saba disk comes first, because that search also needs a current log. Then
  // the main store alone is replaced by the v2.0 one.
  writers::write_saba_log_disk(saba.path(), {});
  std::filesystem::copy_file(d.file("logMainFile.bin"), saba.file("logMainFile.bin"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_NE(names(run_search<CFindLog_Saba>(saba.path(), 0)), (Names{"m0", "m1", "m2", "m3", "m4"}));
}

TEST(V20Log, RawImageReadsTheAreasOfTheDiskInformation) {
  test::TempDir d;
  const std::string image = d.file("disk.img");
  writers::write_v20_log_image(image, sample_logs(), 1048576, 70000000);
  std::vector<uint64_t> reads;
  runtime::Hooks h;
  h.on_read = [&](const std::string& path, uint64_t at, uint64_t) {
    // Other paths may be tried while the form is being recognised, so reads are kept for the image
    // alone.
    if (path == image) reads.push_back(at);
  };
  {
    runtime::ScopedHooks scoped(h);
    const auto r = run_search<CFindLog_V20_HardDisk>(image, 0);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.logs.size(), 7u);
  }
  // After the disk information (read to recognise the form, then for the offsets): both
  // headers, main block 0 at 1048576 + 8012, current block 2.
  ASSERT_GE(reads.size(), 4u);
  // Just the last four reads are compared, which leaves open how many the disk information takes.
  // Both headers come before any block, so a bad current header is met before log entries are
  // read.
  const std::vector<uint64_t> tail(reads.end() - 4, reads.end());
  EXPECT_EQ(tail, (std::vector<uint64_t>{1048576, 70000000, 1056588, 70000000 + writers::cur_block_offset(2)}));
  CFindLog_V20_HardDisk s;
  TIME_PARA a = tp(2000, 1, 1), b = tp(2037, 1, 1);
  ASSERT_EQ(s.FindVideoLog(image.c_str(), 0, 0, 0, &a, &b), 0);
  EXPECT_FALSE(s.folder_form());
}

TEST(V20Log, RawDeviceInStrictSectorMode) {
  test::TempDir d;
  const std::string image = d.file("sdz.img");
  writers::write_v20_log_image(image, sample_logs());
  runtime::Hooks h;
  // The search is given the device name and the hook leads it to the image. Main block 0 starts
  // 8012 bytes into its area, which is no multiple of 512, so strict sector mode meets a block
  // that does not begin on a sector boundary.
  h.path_map["//dev//sdz"] = image;
  h.strict_sectors = true;
  runtime::ScopedHooks scoped(h);
  const auto r = run_search<CFindLog_V20_HardDisk>("//dev//sdz", 0);
  ASSERT_EQ(r.rc, 0) << r.error;
  ASSERT_EQ(r.logs.size(), 7u);
  EXPECT_EQ(names(r)[0], "m0");
  EXPECT_EQ(names(r)[6], "c1");
  EXPECT_EQ(runtime::counts().open_files, 0u);
}

// Through the engine a raw disk is opened once for its recognition and both log stores, and
// the entries are the direct search's, in order. The open serves only the path it was made
// for: a search given another path opens that one itself.
TEST(V20Log, EngineSearchOfARawDiskOpensItOnce) {
  test::TempDir d;
  const std::string image = d.file("sdz.img"), device = "//dev//sdz";
  writers::write_v20_log_image(image, sample_logs());
  const auto entries = [](const std::vector<DVRLOG>& logs) {
    std::vector<std::string> out;
    for (const DVRLOG& l : logs) out.push_back(test::name_of(l) + " " + l.time);
    return out;
  };
  // This direct search runs before the hooks are set, so its opens do not appear in the recorded
  // list.
  const auto want = run_search<CFindLog_V20_HardDisk>(image, 0);
  ASSERT_EQ(want.rc, 0);
  ASSERT_EQ(want.logs.size(), 7u);
  struct Case {
    std::string recognised, searched;
    std::vector<std::string> opens;
  };
  // The marker file is tried first, then the disk itself is opened. In the first two rows that
  // open serves the whole search. In the third it was made for the device, so the image is opened
  // afresh, four times.
  const Case cases[] = {{image, image, {image + "//ZELWS", image}},
                        {device, device, {device + "//ZELWS", device}},
                        {device, image, {device + "//ZELWS", device, image, image, image, image}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recognised + " searched as " + c.searched);
    std::vector<std::string> opened;
    runtime::Hooks h;
    h.path_map[device] = image;
    h.strict_sectors = true;
    // The hook is given the path as it was asked for, before path_map replaces it, which is why
    // the device rows expect the device name.
    h.on_open = [&](const char* p, unsigned) { opened.push_back(p); };
    runtime::ScopedHooks scoped(h);
    CFindLogEngine engine;
    CFindLog* s = engine.GetFindLogObject(engine.CreateFindLogHandle(c.recognised.c_str()));
    ASSERT_NE(s, nullptr);
    TIME_PARA a = tp(2000, 1, 1), b = tp(2037, 12, 31, 23, 59, 59);
    ASSERT_EQ(s->FindVideoLog(c.searched.c_str(), 0, 0, 0, &a, &b), 0);
    // The engine still holds the handle here, yet no file is open: the results below come from the
    // list in memory.
    EXPECT_EQ(runtime::counts().open_files, 0u);
    EXPECT_EQ(opened, c.opens);
    std::vector<DVRLOG> got;
    DVRLOG log;
    while (s->FindNextLog(&log) == 0) got.push_back(log);
    EXPECT_EQ(entries(got), entries(want.logs));
  }
}

TEST(V20Log, DamagedHeadersFailWithTheirDebugLine) {
  struct Case {
    const char* file;
    uint64_t at;
    bool fix;
    const char* line;
  } cases[] = {
      {"logMainFile.bin", writers::kMainLogChecksumAt, false, "mox---[CFindLog_V20_HardDisk::FindVideoLog]Check HDLog error!"},
      {"logCurFile.bin", writers::kCurLogChecksumAt, false, "mox---[CFindLog_V20_HardDisk::FindVideoLog]Check CurLog error!"},
      {"logCurFile.bin", writers::kCurLogOldestAt, true, "mox---[CFindLog_V20_HardDisk::FindVideoLog]Check CurLog error!"},
      {"logCurFile.bin", writers::kCurLogNewestAt, true, "mox---[CFindLog_V20_HardDisk::FindVideoLog]Check CurLog error!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempDir d;
    writers::write_v20_log_folder(d.path(), sample_logs());
    // Rows without fix overwrite the checksum with 77. Rows with fix store ring index 250, one
    // past the last valid 249, and then repair the checksum, so the range check alone can refuse
    // the header.
    writers::set_u32(d.file(c.file), c.at, c.fix ? 250 : 77);
    if (c.fix) test::fix_checksum(d.file(c.file), writers::kCurLogChecksumAt, 0, writers::kCurLogSummed);
    test::DebugCapture cap;
    const auto r = run_search<CFindLog_V20_HardDisk>(d.path(), 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, 6u);
    EXPECT_TRUE(r.logs.empty());  // nothing of the main log survives a bad current log
    EXPECT_TRUE(cap.contains(std::string("[Error]") + c.line));
  }
}

TEST(V20Log, MissingStoresAndArguments) {
  test::TempDir d;
  writers::write_v20_log_folder(d.path(), sample_logs());
  // The main log stays intact, so the failure shows that one store is not enough for a search.
  std::filesystem::remove(d.file("logCurFile.bin"));
  auto r = run_search<CFindLog_V20_HardDisk>(d.path(), 0);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error, 19u);
  TIME_PARA t = tp(2010, 1, 1);
  CFindLog_V20_HardDisk s;
  set_last_error(0);
  EXPECT_EQ(s.FindVideoLog(d.path().c_str(), 0, 0, 0, &t, nullptr), -1);
  EXPECT_EQ(last_error(), 1u);
  // A raw image whose areas lie where no seek reaches: refused before any read.
  const std::string image = d.file("disk.img");
  writers::DiskInfoFields f;
  // Taken as a signed 64-bit offset this is -4096.
  f.main_log_offset = 0xFFFFFFFFFFFFF000ull;
  writers::write_disk_info_image(image, f);
  set_last_error(0);
  r = run_search<CFindLog_V20_HardDisk>(image, 0);
  EXPECT_EQ(r.rc, -1);
}

TEST(V20Log, EntriesAreDecodedOnlyInsideTheirBlock) {
  // The last 50 bytes of main block 0 hold the first 50 bytes of an entry that would match:
  // more than a Saba entry's fixed part, less than a v2.0 one's, so it is not an entry.
  writers::Bytes bytes;
  // Each filler takes 68 + 932 = 1000 bytes, so 63 of them fit below the limit of 63950.
  const writers::Bytes filler = writers::encode_log_entry(log_entry(kDay, 3, 0x50, "fill", 0, 0, 932), writers::LogEntryFormat::V20);
  while (bytes.size() + filler.size() <= 64000 - 50) bytes.insert(bytes.end(), filler.begin(), filler.end());
  // What is left for the variable part of the pad: 63950 - 63000 - 68 = 882 bytes, which brings
  // the block to exactly 50 bytes before its end.
  const uint32_t pad_extra = static_cast<uint32_t>(64000 - 50 - bytes.size() - 68);
  const writers::Bytes pad = writers::encode_log_entry(log_entry(kDay, 3, 0x51, "pad", 0, 0, pad_extra), writers::LogEntryFormat::V20);
  bytes.insert(bytes.end(), pad.begin(), pad.end());
  ASSERT_EQ(bytes.size(), 64000u - 50u);
  writers::Bytes edge = writers::encode_log_entry(log_entry(kDay, 3, 0x52, "edge"), writers::LogEntryFormat::V20);
  edge.resize(50);
  bytes.insert(bytes.end(), edge.begin(), edge.end());
  writers::SabaLogs logs;
  writers::LogBlockPlan b0;
  b0.index = 0;
  // The block is given as raw bytes because a list of entries could not express one that is cut
  // off.
  b0.bytes = bytes;
  logs.main.blocks.push_back(b0);
  writers::LogBlockPlan b1;
  b1.index = 1;
  b1.entries = {log_entry(kDay, 3, 0x53, "next")};
  logs.main.blocks.push_back(b1);
  test::TempDir d;
  writers::write_v20_log_folder(d.path(), logs);
  const auto r = run_search<CFindLog_V20_HardDisk>(d.path(), 0);
  ASSERT_EQ(r.rc, 0);
  const auto got = names(r);
  EXPECT_EQ(got.back(), "next");
  // Pad directly before next shows that the cut entry gave no result and did not keep block 1 from
  // being read.
  EXPECT_EQ(got[got.size() - 2], "pad");
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).count("edge"), 0u);
}

}  // namespace
}  // namespace volrec
