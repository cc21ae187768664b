// Paths that are not recorder disks, or that no recording path could be made from, are
// refused at the open with a code: a FIFO, an all-zero image, /dev/zero, folders too long
// for the names the library composes inside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "writers/disk_info_builder.h"
#include "support/fs.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

using test::StreamRecorder;

const TIME_PARA kStart{2010, 6, 15, 12, 29, 0}, kStop{2010, 6, 15, 12, 31, 0};

// Every way in that takes a disk path: each must fail with `code`.
struct Entry {
  const char* what;
  std::function<bool(const char* path)> fails;  // the call failed (as its kind reports it)
};
const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = {
      {"GetDiskInfo", [](const char* p) { VOLREC_DISK_INFO i; return VOLREC_GetDiskInfo(p, &i) == 0 && i.layout == -1; }},
      {"FindFile", [](const char* p) { return VOLREC_FindFile(p, 1, 0, &kStart, &kStop) == -1; }},
      {"FindLog",
       [](const char* p) {
         TIME_PARA a = kStart, b = kStop;
         return VOLREC_FindLog(p, LOG_SEARCH_ALL, 0, 0, &a, &b) == -1;
       }},
      {"CheckIndex", [](const char* p) { return VOLREC_CheckIndex((std::string(p) + "/x").c_str()) == 0; }},
      {"GetStreamByTime",
       [](const char* p) {
         const char* const paths[4] = {p, nullptr, nullptr, nullptr};
         StreamRecorder rec;
         return VOLREC_GetStreamByTime(paths, &kStart, &kStop, 1, 1, &StreamRecorder::callback, rec.user()) == -1;
       }},
  };
  return all;
}

void expect_refused(const std::string& path, uint32_t code = VOLREC_ERR_PATH) {
  for (const Entry& e : entries()) {
    set_last_error(0);
    EXPECT_TRUE(e.fails(path.c_str())) << e.what << " on " << path;
    EXPECT_EQ(last_error(), code) << e.what << " on " << path;
  }
}

TEST(DiskRefusalsDeathTest, AFifoFailsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir d;
  const std::string fifo = d.file("disk.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // In a child with a time limit: an open that waits for a writer ends there, by the signal.
  EXPECT_EXIT(
      {
        alarm(20);
        expect_refused(fifo);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DiskRefusals, AllZeroBytesAreNoDisk) {
  test::TempDir d;
  const std::string image = d.file("zero.img");
  writers::write_file(image, writers::Bytes{});
  writers::truncate_to(image, 100ull << 20);  // past both disk information copies, all zero
  expect_refused(image);
  expect_refused("/dev/zero");
}

TEST(DiskRefusals, ASearchThatFailsAlwaysSetsACode) {
  test::TempDir d;
  writers::write_disk_info_folder(d.path(), writers::DiskInfoFields{});  // a v2.0 disk, block size 0
  VOLREC_DISK_INFO info;
  ASSERT_EQ(VOLREC_GetDiskInfo(d.path().c_str(), &info), 1);
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindFile(d.path().c_str(), 1, 0, &kStart, &kStop), -1);
  EXPECT_EQ(last_error(), VOLREC_ERR_READ);
}

// A folder path of exactly n characters: dir plus nested folders of padding.
std::string folder_of_length(const std::string& dir, size_t n) {
  std::string p = dir;
  while (p.size() < n) {
    const size_t room = n - p.size() - 1;  // for the "/"
    p += '/';  // appended apart: GCC 12 at -O3 takes "/" + string for an overlapping copy
    p.append(std::min<size_t>(room == 0 ? 1 : room, 100), 'd');
    if (p.size() > n) p.resize(n);
  }
  std::filesystem::create_directories(p);
  return p;
}

// Streams the folder's recordings by time: the last position, or -1 when the open failed.
int stream_to_the_end(const std::string& folder) {
  const char* const paths[4] = {folder.c_str(), nullptr, nullptr, nullptr};
  StreamRecorder rec;
  const int h = VOLREC_GetStreamByTimeEx(paths, &kStart, &kStop, 1, 100, &StreamRecorder::callback_ex, &rec);
  if (h < 0) return -1;
  int pos = 0;
  test::eventually([&] { return (pos = VOLREC_GetPos(h)) != 0; });
  VOLREC_Stop(h);
  return rec.data_bytes() > 0 ? pos : 0;
}

TEST(DiskRefusals, FoldersTooLongForTheNamesMadeInsideThemAreRefusedAtTheOpen) {
  test::TempDir d;
  ASSERT_LT(d.path().size(), 200u);
  constexpr uint32_t T0 = 1276605000;  // 2010-06-15 12:30:00 UTC
  // Up to 240 characters a folder works throughout; past it, the open refuses it.
  for (size_t n : {239, 240, 241, 245, 246, 247, 255}) {
    SCOPED_TRACE(n);
    std::filesystem::remove_all(d.path() + "/d");
    const std::string folder = folder_of_length(d.path() + "/d", n);
    ASSERT_EQ(folder.size(), n);
    writers::write_saba_timed_disk(folder, 1, {{1, {{T0, 5}}}});
    set_last_error(0);
    const int pos = stream_to_the_end(folder);
    const uint32_t code = last_error();
    VOLREC_DISK_INFO info;
    set_last_error(0);
    const int known = VOLREC_GetDiskInfo(folder.c_str(), &info);
    if (n <= 240) {
      EXPECT_EQ(pos, 100);
      EXPECT_EQ(known, 1);
    } else {
      EXPECT_EQ(pos, -1);
      EXPECT_EQ(code, VOLREC_ERR_PATH);
      EXPECT_EQ(known, 0);
      EXPECT_EQ(last_error(), VOLREC_ERR_PATH);
    }
  }
}

}  // namespace
}  // namespace volrec
