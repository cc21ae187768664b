/*
 * Checks what the layouts share in a log search, and the table that hands out search handles.
 * ProbeLog opens up the base class, so that parameters and results can be tested without a disk:
 * SetParams turns a mode and its arguments into filters and a window, and appended entries come
 * back through FindNextLog in order. The engine tests write small disks into temporary folders and
 * check the search type, slot number or error code that creating a handle gives.
 */
#include "log/find_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "layout/log_entry.h"
#include "log/find_log_engine.h"
#include "log/find_log_moro.h"
#include "log/find_log_saba.h"
#include "log/find_log_v20.h"
#include "log_test_util.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/disk_info_builder.h"
#include "writers/log_builders.h"

namespace volrec {
namespace {

using test::tp;

// Exposes the parameters and the result list for checks of the base alone.
class ProbeLog : public CFindLog {
 public:
  uint32_t major() const { return m_dwMajorType; }
  uint32_t minor() const { return m_dwMinorType; }
  const char* path() const { return m_szDiskPath; }
  // Sends an entry through new_result and append_result, so the list fills without any log store.
  // The result is append_result's, 0 on success.
  int add(uint32_t seconds, uint16_t major) {
    LogEntry e;
    e.time = seconds;
    e.major = major;
    return append_result(new_result(e));
  }
};

TEST(FindLogParams, ModesSetFiltersAndWindow) {
  // The arguments stay the same for each case, so the mode alone decides which of them count.
  const TIME_PARA start = tp(2010, 6, 15, 12, 30, 45), end = tp(2011, 1, 2, 3, 4, 5);
  unsigned ps = 0, pe = 0;
  g_timestrutoDWORD(&start, &ps);
  g_timestrutoDWORD(&end, &pe);
  struct Case {
    int mode;
    uint32_t major, minor, start, end;
  } cases[] = {
      {0, 0, 0, 0x00420001u, 0xFC420000u},
      {1, 3, 0x50, 0x00420000u, 0xFC420000u},
      {2, 0, 0, ps, pe},
      {3, 3, 0x50, ps, pe},
      {4, 0, 0, 0x00420000u, 0xFC420000u},
      {-128, 0, 0, 0x00420000u, 0xFC420000u},
  };
  // Mode 1 takes the types, mode 2 the times, mode 3 both. The other modes here take neither and
  // get the widest window, but mode 0 starts it at 0x00420001 instead of 0x00420000, so an entry
  // at 2000-01-01 00:00:00 falls outside.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ProbeLog p;
    EXPECT_EQ(p.SetParams("/disk", static_cast<char>(c.mode), 3, 0x50, &start, &end), 0);
    EXPECT_EQ(p.major(), c.major);
    EXPECT_EQ(p.minor(), c.minor);
    EXPECT_EQ(p.window_start(), c.start);
    EXPECT_EQ(p.window_end(), c.end);
    EXPECT_STREQ(p.path(), "/disk");
  }
  ProbeLog p;  // absent bounds are the limits
  // Mode 3 asks for the caller's times, yet null ones are accepted here, while FindVideoLog
  // refuses them.
  p.SetParams("/disk", 3, 0, 0, nullptr, nullptr);
  EXPECT_EQ(p.window_start(), 0x00420000u);
  EXPECT_EQ(p.window_end(), 0xFC420000u);
  // The path field is cut inside its 260 bytes, never overrun.
  const std::string long_path(400, 'x');
  // Of the 400 characters 259 are kept, which leaves the last byte for the terminating zero.
  p.SetParams(long_path.c_str(), 3, 0, 0, nullptr, nullptr);
  EXPECT_EQ(std::string(p.path()), long_path.substr(0, 259));
}

// Even mode 0, which ignores the times, needs both pointers.
TEST(FindLogParams, BaseSearchNeedsPathAndBothTimes) {
  ProbeLog p;
  TIME_PARA t = tp(2010, 1, 1);
  EXPECT_EQ(p.FindVideoLog(nullptr, 0, 0, 0, &t, &t), -1);
  EXPECT_EQ(p.FindVideoLog("/d", 0, 0, 0, nullptr, &t), -1);
  EXPECT_EQ(p.FindVideoLog("/d", 0, 0, 0, &t, nullptr), -1);
  EXPECT_EQ(p.FindVideoLog("/d", 0, 0, 0, &t, &t), 0);
}

TEST(FindLogResults, HandedOutInOrderThenNoMore) {
  ProbeLog p;
  ASSERT_EQ(p.add(test::secs(2012, 1, 2, 3, 4, 5), 1), 0);
  // Seconds count from 1970 as a signed 32-bit number: 0x80000000 is -2147483648, which gives the
  // 1901-12-13 20:45:52 expected below.
  ASSERT_EQ(p.add(0x80000000u, 2), 0);  // the top bit set lies before 1970
  EXPECT_EQ(p.result_count(), 2u);
  DVRLOG l;
  ASSERT_EQ(p.FindNextLog(&l), 0);
  EXPECT_STREQ(l.time, "20120102030405");
  EXPECT_EQ(l.major_type, 1u);
  ASSERT_EQ(p.FindNextLog(&l), 0);
  EXPECT_STREQ(l.time, "19011213204552");
  EXPECT_EQ(l.major_type, 2u);
  EXPECT_EQ(p.FindNextLog(nullptr), -1);
  // Cleared after the refused null call, so that the 16 must come from reading past the last
  // result.
  set_last_error(0);
  EXPECT_EQ(p.FindNextLog(&l), -1);
  EXPECT_EQ(last_error(), 16u);
  EXPECT_EQ(p.result_count(), 2u);  // counts what was appended, not what is left
  ASSERT_EQ(p.add(test::kDay, 3), 0);  // the list works again after running empty
  ASSERT_EQ(p.FindNextLog(&l), 0);
  EXPECT_EQ(l.major_type, 3u);
}

// A minor type is valid under its own major: 0x41 passes with 3 and fails with 4. Many rows sit on
// either side of a range end, such as 3/0x44 and 3/0x45.
TEST(FindLogTypes, CheckLogTypeFollowsTheTables) {
  ProbeLog p;
  struct Case {
    unsigned short major, minor;
    int want;
  } cases[] = {
      {1, 1, 0},     {1, 6, 0},     {1, 7, -1},    {2, 0x21, 0},  {2, 0x2A, 0},  {2, 3, -1},
      {2, 0x2B, -1}, {3, 0x41, 0},  {3, 0x44, 0},  {3, 0x45, -1}, {3, 0x50, 0},  {3, 0x5A, 0},
      {3, 0x5B, -1}, {3, 0x6F, -1}, {3, 0x70, 0},  {3, 0x94, 0},  {3, 0x95, -1}, {4, 0xA1, 0},
      {4, 0xA5, 0},  {4, 0x41, -1}, {5, 1, -1},    {0, 0, -1},    {0xFF, 1, -1}, {1, 0xFF, -1},
      // Valid majors without a minor table have no subdivision to check.
      {0x80, 0, 0},  {0x81, 0x1234, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.CheckLogType(c.major, c.minor), c.want) << c.major << "/" << c.minor;
  const unsigned char bytes[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(CFindLog::AtoINT(bytes), 0x12345678);
}

// ---- the handle table ----------------------------------------------------------------------

TEST(FindLogEngine, CreatesTheSearchOfTheLayout) {
  test::TempDir moro, saba, v20;
  writers::write_moro_log_disk(moro.path(), {});
  writers::write_saba_log_disk(saba.path(), {});
  writers::write_v20_log_folder(v20.path(), {});
  CFindLogEngine engine;
  const int a = engine.CreateFindLogHandle(moro.path().c_str());
  const int b = engine.CreateFindLogHandle(saba.path().c_str());
  const int c = engine.CreateFindLogHandle(v20.path().c_str());
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  ASSERT_EQ(c, 2);
  EXPECT_NE(dynamic_cast<CFindLog_Moro*>(engine.GetFindLogObject(a)), nullptr);
  EXPECT_NE(dynamic_cast<CFindLog_Saba*>(engine.GetFindLogObject(b)), nullptr);
  // A cast to CFindLog_Saba would also succeed for a class derived from it, so this second cast
  // rules out the v2.0 search.
  EXPECT_EQ(dynamic_cast<CFindLog_V20_HardDisk*>(engine.GetFindLogObject(b)), nullptr);
  EXPECT_NE(dynamic_cast<CFindLog_V20_HardDisk*>(engine.GetFindLogObject(c)), nullptr);
  // Deleting empties the slot while 0 and 2 stay in use, so the next handle is 1 and not 3.
  EXPECT_EQ(engine.DeleteFindLogHandle(b), 0);
  EXPECT_EQ(engine.DeleteFindLogHandle(b), -1);
  EXPECT_EQ(engine.GetFindLogObject(b), nullptr);
  EXPECT_EQ(engine.CreateFindLogHandle(saba.path().c_str()), 1);  // lowest free slot
}

TEST(FindLogEngine, RefusesWhatIsNotALogDisk) {
  test::TempDir empty, odd, no_index;
  writers::write_layout_marker(odd.path(), 7);
  // An empty ZELWS file gets past the name check, so the index is looked at next: error 4 without
  // index00.bin, error 8 once it holds just 11 bytes.
  writers::write_file(no_index.file("ZELWS"), std::string());
  CFindLogEngine engine;
  test::DebugCapture cap;
  set_last_error(0);
  EXPECT_EQ(engine.CreateFindLogHandle(empty.path().c_str()), -1);
  EXPECT_EQ(last_error(), 14u);
  EXPECT_TRUE(cap.contains("mox---The name is error when checking dir name!"));
  set_last_error(0);
  EXPECT_EQ(engine.CreateFindLogHandle(odd.path().c_str()), -1);
  EXPECT_EQ(last_error(), 0u);  // an unknown layout sets no code of its own
  EXPECT_TRUE(cap.contains("mox---The version is error!"));
  EXPECT_EQ(engine.CreateFindLogHandle(no_index.path().c_str()), -1);
  EXPECT_EQ(last_error(), 4u);
  writers::write_file(no_index.file("index00.bin"), writers::Bytes(11, 0));
  EXPECT_EQ(engine.CreateFindLogHandle(no_index.path().c_str()), -1);
  EXPECT_EQ(last_error(), 8u);
}

TEST(FindLogEngine, FullTableGivesError7) {
  test::TempDir d;
  writers::write_saba_log_disk(d.path(), {});
  CFindLogEngine engine;
  for (int i = 0; i < kLogHandles; ++i) ASSERT_EQ(engine.CreateFindLogHandle(d.path().c_str()), i);
  set_last_error(0);
  EXPECT_EQ(engine.CreateFindLogHandle(d.path().c_str()), -1);
  EXPECT_EQ(last_error(), 7u);
  // Slot 77 is now the one free place in a full table, so the next create has to find it in the
  // middle.
  EXPECT_EQ(engine.DeleteFindLogHandle(77), 0);
  EXPECT_EQ(engine.CreateFindLogHandle(d.path().c_str()), 77);
  // The destructor frees every search still open (the sanitizer pass sees any leak).
}

}  // namespace
}  // namespace volrec
