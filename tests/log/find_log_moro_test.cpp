/*
 * Exercises the Moro log search on logFile.bin, a header followed by a ring of 262144 entry slots.
 * A plan sets the oldest slot and the entries, the writers put it on disk, and run_search returns
 * the result code, the error and the logs found. Entries are named by position, so comparing names
 * checks the selection and the order at once. The cases cover wrapping, the filter modes, the
 * result cap, damaged headers and failing reads.
 */
#include "log/find_log_moro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_test_util.h"
#include "runtime/hooks.h"
#include "support/fs.h"
#include "writers/log_builders.h"

namespace volrec {
namespace {

using test::entry_name;
using test::kDay;
using writers::log_entry;
using test::names;
using test::run_search;
using test::tp;

// n operation entries a second apart, named by their position: "e0", "e1", ...
std::vector<writers::LogEntryPlan> numbered(size_t n, uint32_t from = kDay) {
  std::vector<writers::LogEntryPlan> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(log_entry(from + static_cast<uint32_t>(i), 3, 0x50, entry_name("e", i)));
  return out;
}

// The range is half open: (0, 5) gives e0 to e4.
std::vector<std::string> numbered_names(size_t from, size_t to) {
  std::vector<std::string> out;
  for (size_t i = from; i < to; ++i) out.push_back(entry_name("e", i));
  return out;
}

// The end index is one past the newest entry, modulo the ring size. Seven entries from 262140
// would end at 262147, which wraps to 3, so slots 0 to 2 hold the last three. Three entries from
// 262141 end exactly at 262144, which becomes 0 and leaves nothing for a second pass.
TEST(MoroLog, ReadsTheRingFromTheOldestEntry) {
  struct Case {
    uint32_t oldest;
    size_t n;
  } cases[] = {
      {10, 5},            // slots 10..14
      {262140, 7},        // 262140..262143, then 0..2
      {262141, 3},        // wraps with end index 0: the first pass is the whole log
      {262143, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldest);
    test::TempDir d;
    writers::MoroLogPlan spec = writers::moro_log(c.oldest, numbered(c.n));
    writers::write_moro_log_disk(d.path(), spec);
    const auto r = run_search<CFindLog_Moro>(d.path(), 0);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(names(r), numbered_names(0, c.n));
  }
}

// The end is lowered after the plan is built, so all eight entries still reach the disk but the
// header admits only slots 10 to 14, which hold e0 to e4.
TEST(MoroLog, OnlyTheSlotsInUseAreRead) {
  test::TempDir d;
  writers::MoroLogPlan spec = writers::moro_log(10, numbered(8));
  spec.end = 15;  // slots 15..17 hold entries but lie outside the ring
  writers::write_moro_log_disk(d.path(), spec);
  const auto r = run_search<CFindLog_Moro>(d.path(), 0);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(names(r), numbered_names(0, 5));
}

// An empty log is reported as a failure with its own error number, not as success with no results.
TEST(MoroLog, EmptyRingFailsWithNoMoreLogs) {
  test::TempDir d;
  writers::write_moro_log_disk(d.path(), writers::moro_log(1234, {}));
  const auto r = run_search<CFindLog_Moro>(d.path(), 0);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error, 16u);
}

TEST(MoroLog, WindowLeavesOutBothEnds) {
  test::TempDir d;
  writers::MoroLogPlan spec = writers::moro_log(0, numbered(5));  // kDay + 0..4
  writers::write_moro_log_disk(d.path(), spec);
  // The entries at kDay + 1 and kDay + 3 fall exactly on the limits and are dropped, which leaves
  // only the one at kDay + 2.
  const TIME_PARA from = g_TimetToTimepara(kDay + 1), to = g_TimetToTimepara(kDay + 3);
  const auto r = run_search<CFindLog_Moro>(d.path(), 2, 0, 0, from, to);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(names(r), std::vector<std::string>{"e2"});
}

// The entries at 00:00:00 and 00:00:01 are both missing from the result, so the built-in window
// behaves as if it began at 00:00:01 with that end left out.
TEST(MoroLog, ModeZeroStartsAfterTheFirstSecond) {
  test::TempDir d;
  writers::MoroLogPlan spec = writers::moro_log(0, numbered(4, test::secs(2000, 1, 1)));  // 00:00:00 .. 00:00:03
  spec.entries.push_back(log_entry(0, 3, 0x50, "epoch"));  // 1970 counts as 2000-01-01
  writers::write_moro_log_disk(d.path(), spec);
  // Types and window passed with mode 0 are ignored.
  const auto r = run_search<CFindLog_Moro>(d.path(), 0, 1, 1, tp(2030, 1, 1), tp(2030, 1, 1));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(names(r), (std::vector<std::string>{"e2", "e3"}));
}

TEST(MoroLog, FiltersByTypeAndSkipsEmptySlots) {
  test::TempDir d;
  writers::MoroLogPlan spec = writers::moro_log(
      100, {log_entry(kDay, 3, 0x50), log_entry(kDay, 0, 0x50), log_entry(kDay, 3, 0x51),
            log_entry(kDay, 2, 0x50), log_entry(kDay, 3, 0x50)});
  writers::write_moro_log_disk(d.path(), spec);
  // Returns the major and minor type of each result in ring order; the default window is wide
  // enough to take in kDay.
  auto types = [&](char mode, unsigned major, unsigned minor, TIME_PARA from = tp(2000, 1, 1),
                   TIME_PARA to = tp(2037, 1, 1)) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& l : run_search<CFindLog_Moro>(d.path(), mode, major, minor, from, to).logs)
      out.emplace_back(l.major_type, l.minor_type);
    return out;
  };
  using T = std::vector<std::pair<uint32_t, uint32_t>>;
  // Mode 1 ignores the window passed; mode 3 keeps it; the empty slot is never a result.
  EXPECT_EQ(types(1, 3, 0, tp(2030, 1, 1), tp(2030, 1, 1)), (T{{3, 0x50}, {3, 0x51}, {3, 0x50}}));
  // A minor type of 0 in the search above matched both 0x50 and 0x51, while a given minor type
  // narrows the result to its own entries.
  EXPECT_EQ(types(1, 3, 0x50), (T{{3, 0x50}, {3, 0x50}}));
  // Major type 0 matches any major type, yet the slot whose own major type is 0 still stays out.
  EXPECT_EQ(types(3, 0, 0x50), (T{{3, 0x50}, {2, 0x50}, {3, 0x50}}));
  EXPECT_TRUE(types(3, 3, 0, tp(2030, 1, 1), tp(2031, 1, 1)).empty());
  // Mode 2 ignores the types passed.
  EXPECT_EQ(types(2, 1, 1).size(), 4u);
}

// The first pass covers the 1500 slots from 260644 to 262143, so the remaining 500 results come
// from slots 0 to 499. The cap keeps the oldest entries and drops the newest.
TEST(MoroLog, KeepsTheFirst2000InRingOrder) {
  test::TempDir d;
  // 5000 entries from near the end of the ring: the cap falls in the second pass.
  writers::MoroLogPlan spec = writers::moro_log(262144 - 1500, numbered(5000));
  writers::write_moro_log_disk(d.path(), spec);
  const auto r = run_search<CFindLog_Moro>(d.path(), 0);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(names(r), numbered_names(0, 2000));
}

TEST(MoroLog, UnsoundHeadersFailWithError6) {
  struct Case {
    const char* what;
    uint64_t at;
    uint32_t value;
    bool fix;
  } cases[] = {
      {"slot count", 4, 262143, true},
      {"oldest outside the ring", 8, 262144, true},
      {"end outside the ring", 12, 0xFFFFFFFFu, true},
      {"checksum off by one", 508, 0, false},
  };
  // With fix set, one field is changed and the sum over bytes 0 to 507 is renewed, so only the
  // range check can refuse the header. The last case is the reverse: sound fields under a sum that
  // is one too high.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    const writers::MoroLogPlan spec = writers::moro_log(0, numbered(3));
    writers::write_moro_log_disk(d.path(), spec);
    writers::Bytes header = writers::moro_log_header(spec);
    if (c.fix) {
      writers::le32(header, c.at, c.value);
      writers::le32(header, 508, writers::byte_sum(header, 0, 508));
    } else {
      writers::le32(header, 508, writers::byte_sum(header, 0, 508) + 1);
    }
    // Only the header is replaced; the three entries behind it stay as written.
    writers::write_at(d.file("logFile.bin"), 0, header);
    // Declared before the hooks because the sink captures it by reference and is called during the
    // search.
    std::vector<std::string> info;
    runtime::Hooks h;
    h.info_lines = true;
    h.debug_sink = [&](const char* line) { info.emplace_back(line); };
    runtime::ScopedHooks scoped(h);
    const auto r = run_search<CFindLog_Moro>(d.path(), 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, 6u);
    // The refusal names its site.
    ASSERT_EQ(info.size(), 1u);
    // The expected text stops at the colon after the path, so whatever follows may change, but
    // moving the source file breaks this test.
    EXPECT_NE(info[0].find("corrupt: log header fails its check at src/log/find_log_moro.cpp:"),
              std::string::npos);
  }
}

TEST(MoroLog, FileAndReadFailures) {
  test::TempDir d;
  // The marker alone makes the folder a known layout, so the search gets as far as finding the log
  // file absent.
  writers::write_layout_marker(d.path(), 1);
  auto r = run_search<CFindLog_Moro>(d.path(), 0);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error, 19u);  // no logFile.bin

  // 1500 entries need more than one chunk, which gives the third read that fails below.
  writers::write_moro_log_disk(d.path(), writers::moro_log(0, numbered(1500)));
  {
    runtime::Hooks h;
    h.fail_read_at = 3;  // header, first chunk, second chunk
    runtime::ScopedHooks scoped(h);
    r = run_search<CFindLog_Moro>(d.path(), 0);
  }
  EXPECT_EQ(r.rc, -1);
  // A failed read leaves the error number at 0, so only the return code tells the caller.
  EXPECT_EQ(r.error, 0u);
  {
    runtime::Hooks h;
    h.fail_read_at = 1;  // the header
    runtime::ScopedHooks scoped(h);
    EXPECT_EQ(run_search<CFindLog_Moro>(d.path(), 0).rc, -1);
  }
  {
    // Every read is positioned: the search has no seek that could fail apart from its reads.
    runtime::ScopedHooks scoped(runtime::Hooks{});
    EXPECT_EQ(run_search<CFindLog_Moro>(d.path(), 0).rc, 0);
    EXPECT_EQ(runtime::counts().seeks, 0u);
  }
  // A ring whose slots lie past the end of a cut file is refused, not read as zeros.
  writers::truncate_to(d.file("logFile.bin"), writers::moro_slot_offset(1200));
  EXPECT_EQ(run_search<CFindLog_Moro>(d.path(), 0).rc, -1);
  // Comes after the failing searches so that a file left open on an error path would show up here.
  EXPECT_EQ(runtime::counts().open_files, 0u);

  TIME_PARA t = tp(2010, 1, 1);
  CFindLog_Moro m;
  // Each of these calls passes a single null, so neither can be refused on account of the other
  // argument.
  EXPECT_EQ(m.FindVideoLog(nullptr, 0, 0, 0, &t, &t), -1);
  EXPECT_EQ(m.FindVideoLog(d.path().c_str(), 0, 0, 0, nullptr, &t), -1);
}

}  // namespace
}  // namespace volrec
