/*
 * Runs the exported log search against small disks that the writers build in temporary folders.
 * Entries go through find_log, which returns a handle with the last error, and drain, which
 * empties that handle. The second half uses run_with_lacks, which also collects what a search
 * reports having passed over, and compares both lists with expected rows. Handles come from one
 * table of 128 shared by the whole process, and some tests expect exact numbers, so a test has to
 * close what it opens. The last error is shared state too, and it is set to a known value before
 * the calls whose code matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "core/time.h"
#include "runtime/hooks.h"
#include "support/fs.h"
#include "writers/log_builders.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

TIME_PARA t_of(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return TIME_PARA{y, mo, d, h, mi, s}; }
// The widest window the search accepts: an end in 2038 is refused. They are not const because
// find_log takes plain TIME_PARA pointers and uses their addresses as defaults.
TIME_PARA kFrom = t_of(2000, 1, 1), kTo = t_of(2037, 12, 31, 23, 59, 59);

constexpr uint32_t kNoon = 1330862400;  // 2012-03-04 12:00:00 UTC

// A Saba disk with two operation entries in the main log and one alarm in the current log.
void write_sample_saba(const std::string& folder) {
  writers::SabaLogs logs;
  writers::LogBlockPlan m;
  m.index = 0;
  m.entries = {writers::log_entry(kNoon, 3, 0x50, "admin", 0, 0, 4), writers::log_entry(kNoon + 1, 3, 0x70, "guest", 0x0A000001)};
  logs.main.blocks.push_back(m);
  writers::LogBlockPlan c;
  c.index = 9;
  // The length 4 is given because the literal would otherwise end at its first zero byte. The four
  // bytes are a little-endian 5, which the search returns in detail4.
  c.entries = {writers::log_entry(kNoon + 2, 1, 2, std::string("\x05\0\0\0", 4))};
  logs.cur.blocks.push_back(c);
  // The header names block 9 as both oldest and newest because it is the only block in the current
  // log.
  logs.cur.oldest = logs.cur.newest = 9;
  writers::write_saba_log_disk(folder, logs);
}

// {result, last error} of a VOLREC_FindLog with a cleared last error.
std::pair<int, uint32_t> find_log(const char* path, unsigned char mode = 0, TIME_PARA* start = &kFrom,
                                  TIME_PARA* end = &kTo, unsigned major = 0, unsigned minor = 0) {
  // Cleared first because a failing search keeps a code that is already standing, so an old code
  // would pass for the new one. The times come before the types here, unlike in VOLREC_FindLog, so
  // that callers can leave the types at 0.
  set_last_error(0);
  const int h = VOLREC_FindLog(path, mode, major, minor, start, end);
  return {h, VOLREC_GetLastError()};
}

// Reads until a call returns anything but 1, so the last error is then the one of the final,
// failed call. The handle stays open and the caller must close it.
std::vector<DVRLOG> drain(int handle) {
  std::vector<DVRLOG> out;
  DVRLOG l;
  while (VOLREC_FindNextLog(handle, &l) == 1) out.push_back(l);
  return out;
}

// With mode 0 and both types 0 all three entries come back, the two of the main log before the one
// of the current log.
TEST(LogSearchApi, FindsAndHandsOutTheEntries) {
  test::TempDir d;
  write_sample_saba(d.path());
  const auto [h, err] = find_log(d.path().c_str());
  ASSERT_GE(h, 0) << err;
  const auto logs = drain(h);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_STREQ(logs[0].time, "20120304120000");
  EXPECT_EQ(logs[0].major_type, 3u);
  EXPECT_EQ(logs[0].minor_type, 0x50u);
  // The writer's text argument comes out in local_name for the 0x50 entry and in remote_name for
  // the 0x70 entry.
  EXPECT_STREQ(logs[0].local_name, "admin");
  EXPECT_STREQ(logs[1].remote_name, "guest");
  EXPECT_EQ(logs[1].remote_address, 0x0A000001u);
  EXPECT_STREQ(logs[2].time, "20120304120002");
  EXPECT_EQ(logs[2].detail4, 5);
  // Exhausted: 0 with error 16, and again.
  for (int i = 0; i < 2; ++i) {
    // The second round shows that reaching the end does not close the handle: the answer stays the
    // same until VOLREC_FindLogClose.
    DVRLOG l;
    set_last_error(0);
    EXPECT_EQ(VOLREC_FindNextLog(h, &l), 0);
    EXPECT_EQ(VOLREC_GetLastError(), uint32_t{VOLREC_ERR_NO_MORE_LOGS});
  }
  EXPECT_EQ(VOLREC_FindLogClose(h), 1);
  // Closing twice: 0, and the last error is left alone.
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindLogClose(h), 0);
  EXPECT_EQ(VOLREC_GetLastError(), 0u);
}

TEST(LogSearchApi, ArgumentsAreCheckedInOrder) {
  test::TempDir base;
  // Pads the path to exactly 70 characters, the longest accepted: a base of 20 gives 21 with the
  // slash, then 49 times 'd'. The base with its slash must not exceed 70, or the unsigned
  // subtraction wraps.
  std::string p70 = base.path() + "/";
  p70 += std::string(70 - p70.size(), 'd');
  ASSERT_EQ(p70.size(), 70u);
  std::filesystem::create_directories(p70);
  // A real disk lies at the 70 character path, so a refusal in the rows that use it comes from the
  // other arguments.
  write_sample_saba(p70);
  const auto [h, err] = find_log(p70.c_str());
  EXPECT_GE(h, 0) << err;
  VOLREC_FindLogClose(h);
  const std::string p71 = p70 + "x";
  // later and earlier are one second apart, the smallest reversal the window check has to catch.
  TIME_PARA later = t_of(2020, 1, 1), earlier = t_of(2019, 12, 31, 23, 59, 59), year2038 = t_of(2038, 1, 1);
  // Start and end are pointers so that a row can pass null. The row "path before mode" has a long
  // path, a bad mode and reversed times at once, and the path error it expects shows which check
  // comes first.
  struct Case {
    const char* what;
    const char* path;
    unsigned char mode;
    TIME_PARA* start;
    TIME_PARA* end;
    uint32_t error;
  } cases[] = {
      {"null path", nullptr, 0, &kFrom, &kTo, VOLREC_ERR_PATH},
      {"71 characters", p71.c_str(), 0, &kFrom, &kTo, VOLREC_ERR_PATH},
      {"path before mode", p71.c_str(), 9, &later, &earlier, VOLREC_ERR_PATH},
      {"mode 4", p70.c_str(), 4, &kFrom, &kTo, VOLREC_ERR_ARGUMENT},
      {"mode 255", p70.c_str(), 255, &kFrom, &kTo, VOLREC_ERR_ARGUMENT},
      {"start after end", p70.c_str(), 2, &later, &earlier, VOLREC_ERR_ARGUMENT},
      {"null end stands for 2063", p70.c_str(), 0, &kFrom, nullptr, VOLREC_ERR_ARGUMENT},
      {"year after 2037", p70.c_str(), 0, &kFrom, &year2038, VOLREC_ERR_ARGUMENT},
      // Passes the window check (it stands for 2000) but the search needs both times.
      {"null start", p70.c_str(), 0, nullptr, &kTo, VOLREC_ERR_ARGUMENT},
      {"not a recorder disk", base.path().c_str(), 0, &kFrom, &kTo, VOLREC_ERR_PATH},
  };
  for (const auto& c : cases) {
    // A refused search returns -1, so these rows leave nothing to close.
    EXPECT_EQ(find_log(c.path, c.mode, c.start, c.end), std::make_pair(-1, c.error)) << c.what;
  }
  for (unsigned char mode : {0, 1, 2, 3}) {
    const auto r = find_log(p70.c_str(), mode, &later, &later);  // equal start and end pass
    EXPECT_GE(r.first, 0) << int(mode);
    VOLREC_FindLogClose(r.first);
  }
}

// 128 is one past the last handle, and h + 1 is in range but not open. Reading gives the argument
// error for both, as it does for a null output.
TEST(LogSearchApi, HandleChecks) {
  DVRLOG l;
  test::TempDir d;
  write_sample_saba(d.path());
  const int h = find_log(d.path().c_str()).first;
  ASSERT_GE(h, 0);
  struct Case {
    int handle;
    DVRLOG* out;
  } cases[] = {{128, &l}, {-1, &l}, {h, nullptr}, {h + 1, &l}};
  for (const auto& c : cases) {
    set_last_error(0);
    EXPECT_EQ(VOLREC_FindNextLog(c.handle, c.out), 0) << c.handle;
    EXPECT_EQ(VOLREC_GetLastError(), uint32_t{VOLREC_ERR_ARGUMENT}) << c.handle;
  }
  // A handle out of range sets the argument error on closing, whereas closing one in range that is
  // no longer open leaves the last error alone.
  for (int bad : {128, -1}) {
    set_last_error(0);
    EXPECT_EQ(VOLREC_FindLogClose(bad), 0);
    EXPECT_EQ(VOLREC_GetLastError(), uint32_t{VOLREC_ERR_ARGUMENT});
  }
  // The refused calls above did not disturb the open search.
  EXPECT_EQ(VOLREC_FindLogClose(h), 1);
}

TEST(LogSearchApi, EmptyResultIsAHandleWithNoResults) {
  test::TempDir d;
  write_sample_saba(d.path());
  // The sample entries are from 2012, so nothing falls in this window. That is no failure of the
  // search: it gives a handle, and the first read reports the end.
  TIME_PARA a = t_of(2030, 1, 1), b = t_of(2031, 1, 1);
  const int h = find_log(d.path().c_str(), 2, &a, &b).first;
  ASSERT_GE(h, 0);
  DVRLOG l;
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindNextLog(h, &l), 0);
  EXPECT_EQ(VOLREC_GetLastError(), uint32_t{VOLREC_ERR_NO_MORE_LOGS});
  EXPECT_EQ(VOLREC_FindLogClose(h), 1);
}

TEST(LogSearchApi, FailedSearchesFreeTheirHandle) {
  test::TempDir d, odd, moro;
  write_sample_saba(d.path());
  // Overwrites the stored checksum of the current log only. The main log is still intact, yet the
  // whole search fails instead of returning the entries it could read.
  writers::set_u32(d.file("logCurFile.bin"), writers::kCurLogChecksumAt, 1);
  EXPECT_EQ(find_log(d.path().c_str()), std::make_pair(-1, uint32_t{VOLREC_ERR_CHECK}));
  // An unknown layout number and a Moro null start set no code of their own: 19.
  writers::write_layout_marker(odd.path(), 9);
  EXPECT_EQ(find_log(odd.path().c_str()), std::make_pair(-1, uint32_t{VOLREC_ERR_LOG_SEARCH}));
  writers::write_moro_log_disk(moro.path(), writers::moro_log(0, {writers::log_entry(kNoon, 3, 0x50, "x")}));
  // The same null start on a Saba disk gives VOLREC_ERR_ARGUMENT, so the answer depends on the
  // layout found on the disk.
  EXPECT_EQ(find_log(moro.path().c_str(), 0, nullptr), std::make_pair(-1, uint32_t{VOLREC_ERR_LOG_SEARCH}));
  // A code already standing is left as it is.
  set_last_error(VOLREC_ERR_OPEN);
  // Called directly because find_log would clear the code that has to survive.
  EXPECT_EQ(VOLREC_FindLog(odd.path().c_str(), 0, 0, 0, &kFrom, &kTo), -1);
  EXPECT_EQ(VOLREC_GetLastError(), uint32_t{VOLREC_ERR_OPEN});
  // None of the failures kept a slot: a fresh search gets the lowest handle again.
  const int h = find_log(moro.path().c_str()).first;
  // Handle 0 also relies on the earlier tests having closed their searches.
  EXPECT_EQ(h, 0);
  EXPECT_EQ(drain(h).size(), 1u);
  EXPECT_EQ(VOLREC_FindLogClose(h), 1);
}

TEST(LogSearchApi, AllHandlesInUse) {
  test::TempDir d;
  write_sample_saba(d.path());
  std::vector<int> open;
  for (int i = 0; i < 128; ++i) {
    const int h = find_log(d.path().c_str()).first;
    // Handles count up from 0 only when no search is open at the start. Stopping at the first
    // mismatch keeps the later steps from working on wrong numbers.
    ASSERT_EQ(h, i);
    open.push_back(h);
  }
  EXPECT_EQ(find_log(d.path().c_str()), std::make_pair(-1, uint32_t{VOLREC_ERR_NO_HANDLE}));
  EXPECT_EQ(VOLREC_FindLogClose(40), 1);
  // Slot 40 is the only free one. Since the new search takes the same number, the list in open is
  // still right for the closing loop.
  EXPECT_EQ(find_log(d.path().c_str()).first, 40);
  for (int h : open) EXPECT_EQ(VOLREC_FindLogClose(h), 1);
}

TEST(LogSearchApi, RawV20DiskUnderADeviceName) {
  test::TempDir d;
  const std::string image = d.file("disk.img");
  writers::SabaLogs logs;
  writers::LogBlockPlan m;
  m.index = 3;
  m.entries = {writers::log_entry(kNoon, 3, 0x52, "op", 0, 0x12345678, 10), writers::log_entry(kNoon + 5, 2, 0x22, "net", 0, 0x0100000A)};
  logs.main.blocks.push_back(m);
  writers::write_v20_log_image(image, logs);
  runtime::Hooks hooks;
  // The search is given the device name and the hook sends it to the image file, so no real device
  // is needed. The hooks last until scoped is destroyed at the end of the test.
  hooks.path_map["//dev//sdz"] = image;
  hooks.strict_sectors = true;
  runtime::ScopedHooks scoped(hooks);
  const auto [h, err] = find_log("//dev//sdz", 3, &kFrom, &kTo, 0, 0);
  ASSERT_GE(h, 0) << err;
  const auto found = drain(h);
  ASSERT_EQ(found.size(), 2u);
  // The entry was written with 0x12345678. Its low 20 bits, 0x45678, become the parameter, and the
  // next 8 bits, 0x23, become detail1. The leading 1 is in neither.
  EXPECT_EQ(found[0].parameter, 0x45678u);
  EXPECT_EQ(found[0].detail1, 0x23);
  EXPECT_STREQ(found[0].local_name, "op");
  // Written through the same argument as the word above, but for this type it comes out whole as
  // the remote address.
  EXPECT_EQ(found[1].remote_address, 0x0100000Au);
  EXPECT_STREQ(found[1].remote_name, "net");
  EXPECT_EQ(VOLREC_FindLogClose(h), 1);
}


// What a log search passed over, against what it gives: the results stay as they were and each
// thing passed over is told once, with where it lies.
constexpr uint32_t kUntold = 0xFFFFFFFF;

// A flat copy of VOLREC_LOG_LACK with the time as one number, so that expected rows can be written
// as brace lists. Those lists depend on the order of the fields.
struct ToldLack {
  uint32_t reason, store, block;
  uint64_t offset, bytes;
  uint32_t seconds;  // the time told, as a seconds count (kUntold: zeros)
  // A full path in collected rows, but in expected rows a short key that the comparing loop turns
  // into a path.
  std::string path;
};

// total counts everything passed over, while lacks holds only the records the search kept, so
// total can be the larger.
struct LackRun {
  std::vector<std::string> names;
  std::vector<ToldLack> lacks;
  uint64_t total = 0;
};

LackRun run_with_lacks(const std::string& path, TIME_PARA from, TIME_PARA to, unsigned char mode = 2) {
  LackRun r;
  set_last_error(0);
  const int h = VOLREC_FindLog(path.c_str(), mode, 0, 0, &from, &to);
  // EXPECT and a plain return are used because ASSERT macros only work in functions that return
  // void.
  EXPECT_GE(h, 0) << VOLREC_GetLastError();
  if (h < 0) return r;
  // The names are read with strnlen, so one that fills its whole field without a closing zero is
  // still taken correctly.
  DVRLOG e;
  while (VOLREC_FindNextLog(h, &e) == 1) r.names.emplace_back(e.local_name, strnlen(e.local_name, sizeof e.local_name));
  // A null record asks for the count alone and succeeds even when nothing was passed over, unlike
  // asking for record 0.
  EXPECT_EQ(VOLREC_FindLogLacks(h, 0, nullptr, &r.total), 1);
  VOLREC_LOG_LACK l;
  for (uint32_t i = 0; VOLREC_FindLogLacks(h, i, &l, nullptr) == 1; ++i) {
    // Year 0 means that no time was told. It is tested before the conversion because zeros are not
    // a date.
    const uint32_t seconds = l.time.year == 0 ? kUntold : static_cast<uint32_t>(g_TimeparaToTimet(&l.time));
    r.lacks.push_back({l.reason, l.store, l.block, l.offset, l.bytes, seconds, l.path});
  }
  // Both loops end on this code: the entries ran out, then the index went one past the last kept
  // record.
  EXPECT_EQ(VOLREC_GetLastError(), VOLREC_ERR_NO_MORE_LOGS);
  VOLREC_FindLogClose(h);
  return r;
}

writers::LogBlockPlan log_block(uint32_t index, std::vector<writers::LogEntryPlan> entries) {
  writers::LogBlockPlan b;
  b.index = index;
  b.entries = std::move(entries);
  return b;
}

// Five entries a..e a second apart from noon, the third of type 0 (as a damaged type reads).
std::vector<writers::LogEntryPlan> broken_run() {
  std::vector<writers::LogEntryPlan> out;
  // Times and texts carry on behind the type 0 entry, so d and e are whole entries that a test can
  // look for.
  for (uint32_t i = 0; i < 5; ++i) out.push_back(writers::log_entry(kNoon + i, i == 2 ? 0 : 3, 0x50, std::string(1, char('a' + i))));
  return out;
}

TEST(LogSearchLacks, DamagedLogsTellWhatWasPassedOver) {
  test::TempDir d;
  const TIME_PARA from = t_of(2012, 3, 4, 12), to = t_of(2012, 3, 4, 13);
  // In these Saba blocks a one-letter entry takes 48 bytes, so the second starts at 48 and the
  // third at 96. Expected offsets are counted from the start of the store.
  const uint64_t m0 = writers::main_block_offset(0), c3 = writers::cur_block_offset(3);
  struct Case {
    const char* name;
    // Runs only when the loop reaches the row. Each folder row uses its own name, so damage done
    // for one row cannot reach another.
    std::function<std::string()> make;  // the disk path
    TIME_PARA from;
    std::vector<std::string> names;
    std::vector<ToldLack> lacks;  // path "": the main log of the folder, "cur": its current log
  };
  // Damage is done after writing, so the header still records the blocks as they were before the
  // cut. An empty damage function leaves the disk as written.
  auto folder = [&](const char* name, writers::SabaLogs logs, std::function<void(const std::string&)> damage) {
    const std::string f = d.file(name);
    std::filesystem::create_directory(f);
    writers::write_saba_log_disk(f, logs);
    if (damage) damage(f);
    return f;
  };
  writers::SabaLogs broken_main;
  // Used with two windows. From noon, the type 0 entry at second 2 lies inside and ends the block
  // after a and b. From second 3 it lies before the window, the walk goes on, and d and e are
  // found with nothing to report.
  broken_main.main.blocks.push_back(log_block(0, broken_run()));
  writers::SabaLogs broken_cur;
  broken_cur.cur.blocks.push_back(log_block(3, broken_run()));
  broken_cur.cur.oldest = broken_cur.cur.newest = 3;
  writers::SabaLogs sound;
  // Block 1 is left out on purpose. Cutting the file inside or right after block 0 loses block 2,
  // which the header still records with the time of c, noon plus 5 seconds.
  sound.main.blocks.push_back(log_block(0, {writers::log_entry(kNoon, 3, 0x50, "a"), writers::log_entry(kNoon + 1, 3, 0x50, "b")}));
  sound.main.blocks.push_back(log_block(2, {writers::log_entry(kNoon + 5, 3, 0x50, "c")}));
  // a, b, then an entry claiming more than any entry holds, then c.
  writers::SabaLogs too_long;
  {
    // Built from encoded bytes so that the length of one entry can be changed while its neighbours
    // stay whole.
    writers::LogBlockPlan b = log_block(0, {});
    for (const auto& e : {writers::log_entry(kNoon, 3, 0x50, "a"), writers::log_entry(kNoon + 1, 3, 0x50, "b"),
                          writers::log_entry(kNoon + 2, 3, 0x50, "x"), writers::log_entry(kNoon + 3, 3, 0x50, "c")}) {
      const writers::Bytes bytes = writers::encode_log_entry(e, writers::LogEntryFormat::Saba);
      b.bytes.insert(b.bytes.end(), bytes.begin(), bytes.end());
    }
    // The third entry starts at 96 and its length sits 44 bytes in, low byte first: 0x4F + 0x04 *
    // 256 = 79 + 1024 = 1103.
    b.bytes[96 + 44] = 0x4F;  // 1103, one past the longest
    b.bytes[96 + 45] = 0x04;
    // The entries list is empty, so the span is given outright. It reaches to c, the last entry in
    // the bytes.
    b.span = writers::LogTimeSpan{kNoon, kNoon + 3};
    too_long.main.blocks.push_back(b);
  }
  const uint32_t y2k = static_cast<uint32_t>(g_TimeparaToTimet(&kFrom));
  writers::SabaLogs zero_at_2000;
  // The middle entry has type 0 and the very first second of the window used with it, so it counts
  // as inside and hides b.
  zero_at_2000.main.blocks.push_back(log_block(0, {writers::log_entry(kNoon, 3, 0x50, "a"), writers::log_entry(y2k, 0, 0),
                                                  writers::log_entry(kNoon + 1, 3, 0x50, "b")}));
  const std::string image = d.file("disk.img");
  // The byte counts differ by reason. For an overlong entry they start at the entry itself: x and
  // c, 2 * 48 = 96. For entries after an end they leave out the ending entry: d and e, again 96,
  // or 2 * 68 in the raw image. For a cut store they are what is left of the entry: with 20 bytes
  // b is still handed out with its time, with 4 it is not and no time is told. A cut exactly
  // between entries reports only the lost block.
  const Case cases[] = {
      {"an entry longer than any ends the walk of its block", [&] { return folder("f8", too_long, nullptr); }, from,
       {"a", "b"}, {{VOLREC_LOG_LACK_ENTRY_LENGTH, VOLREC_LOG_STORE_MAIN, 0, m0 + 96, 96, kNoon + 2, ""}}},
      {"type 0 in the window ends the block before entries", [&] { return folder("f1", broken_main, nullptr); }, from,
       {"a", "b"}, {{VOLREC_LOG_LACK_ENTRIES_AFTER_END, VOLREC_LOG_STORE_MAIN, 0, m0 + 96, 96, kNoon + 2, ""}}},
      {"a window starting after it reads them", [&] { return folder("f2", broken_main, nullptr); },
       t_of(2012, 3, 4, 12, 0, 3), {"d", "e"}, {}},
      {"the same in the current log", [&] { return folder("f3", broken_cur, nullptr); }, from,
       {"a", "b"}, {{VOLREC_LOG_LACK_ENTRIES_AFTER_END, VOLREC_LOG_STORE_CURRENT, 3, c3 + 96, 96, kNoon + 2, "cur"}}},
      {"a store ending inside an entry",
       [&] { return folder("f4", sound, [&](const std::string& f) { writers::truncate_to(f + "/logMainFile.bin", m0 + 48 + 20); }); },
       from, {"a", "b"},
       {{VOLREC_LOG_LACK_STORE_CUT, VOLREC_LOG_STORE_MAIN, 0, m0 + 48, 20, kNoon + 1, ""},
        {VOLREC_LOG_LACK_BLOCK_PAST_END, VOLREC_LOG_STORE_MAIN, 2, writers::main_block_offset(2), 0, kNoon + 5, ""}}},
      {"a store ending before an entry's time", 
       [&] { return folder("f5", sound, [&](const std::string& f) { writers::truncate_to(f + "/logMainFile.bin", m0 + 48 + 4); }); },
       from, {"a"},
       {{VOLREC_LOG_LACK_STORE_CUT, VOLREC_LOG_STORE_MAIN, 0, m0 + 48, 4, kUntold, ""},
        {VOLREC_LOG_LACK_BLOCK_PAST_END, VOLREC_LOG_STORE_MAIN, 2, writers::main_block_offset(2), 0, kNoon + 5, ""}}},
      {"a block the header records past the store's end",
       [&] { return folder("f6", sound, [&](const std::string& f) { writers::truncate_to(f + "/logMainFile.bin", m0 + 96); }); },
       from, {"a", "b"},
       {{VOLREC_LOG_LACK_BLOCK_PAST_END, VOLREC_LOG_STORE_MAIN, 2, writers::main_block_offset(2), 0, kNoon + 5, ""}}},
      {"a zero entry at 2000-01-01 00:00:00 in a window from then",
       [&] { return folder("f9", zero_at_2000, nullptr); }, t_of(2000, 1, 1), {"a"},
       {{VOLREC_LOG_LACK_ENTRIES_AFTER_END, VOLREC_LOG_STORE_MAIN, 0, m0 + 48, 48, y2k, ""}}},
      {"a sound log whose last block is written only in part", [&] { return folder("f7", sound, nullptr); }, from,
       {"a", "b", "c"}, {}},
      {"a raw v2.0 image", [&] { writers::write_v20_log_image(image, broken_main); return image; }, from,
       {"a", "b"},
       {{VOLREC_LOG_LACK_ENTRIES_AFTER_END, VOLREC_LOG_STORE_MAIN, 0, writers::kRawMainLogArea + m0 + 2 * 68, 2 * 68,
         kNoon + 2, "raw"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string disk = c.make();
    const LackRun r = run_with_lacks(disk, c.from, to);
    EXPECT_EQ(r.names, c.names);
    EXPECT_EQ(r.total, c.lacks.size());
    // Must stop here on a mismatch, since the loop below indexes both lists by the expected size.
    ASSERT_EQ(r.lacks.size(), c.lacks.size());
    for (size_t i = 0; i < c.lacks.size(); ++i) {
      const ToldLack& want = c.lacks[i];
      const ToldLack& got = r.lacks[i];
      EXPECT_EQ(got.reason, want.reason) << i;
      EXPECT_EQ(got.store, want.store) << i;
      EXPECT_EQ(got.block, want.block) << i;
      EXPECT_EQ(got.offset, want.offset) << i;
      EXPECT_EQ(got.bytes, want.bytes) << i;
      EXPECT_EQ(got.seconds, want.seconds) << i;
      // For a raw image the store is the disk path itself. The key "cur" means the current log
      // file, and the empty key the main one.
      const std::string path = want.path == "raw" ? disk
                               : want.path == "cur" ? disk + "//logCurFile.bin"
                                                    : disk + "//logMainFile.bin";  // as the library composes a store name
      EXPECT_EQ(got.path, path) << i;
    }
  }
}

TEST(LogSearchLacks, FollowsTheConventionsOfTheFileSearchLacks) {
  test::TempDir d;
  writers::SabaLogs logs;
  logs.main.blocks.push_back(log_block(0, broken_run()));
  writers::write_saba_log_disk(d.path(), logs);
  VOLREC_LOG_LACK l;
  // An odd starting value, so that the three refused calls can be seen to leave the total alone.
  uint64_t total = 99;
  set_last_error(0);
  EXPECT_EQ(VOLREC_FindLogLacks(5, 0, &l, &total), 0);  // no search open
  EXPECT_EQ(VOLREC_GetLastError(), VOLREC_ERR_ARGUMENT);
  EXPECT_EQ(VOLREC_FindLogLacks(-1, 0, nullptr, &total), 0);
  EXPECT_EQ(VOLREC_FindLogLacks(128, 0, nullptr, &total), 0);
  EXPECT_EQ(total, 99u);
  TIME_PARA from = t_of(2012, 3, 4, 12), to = t_of(2012, 3, 4, 13);
  const int h = VOLREC_FindLog(d.path().c_str(), 2, 0, 0, &from, &to);
  ASSERT_GE(h, 0);
  set_last_error(0);
  // The index is past the end and the call fails, yet the total is written. A caller can learn the
  // count from a failed call on an open search.
  EXPECT_EQ(VOLREC_FindLogLacks(h, 1, &l, &total), 0);  // only one kept
  EXPECT_EQ(VOLREC_GetLastError(), VOLREC_ERR_NO_MORE_LOGS);
  EXPECT_EQ(total, 1u);
  DVRLOG e;
  while (VOLREC_FindNextLog(h, &e) == 1) {
  }
  // Reset so that the 1 below must come from this call.
  total = 0;
  ASSERT_EQ(VOLREC_FindLogLacks(h, 0, &l, &total), 1);  // results handed out change nothing
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(l.reason, uint32_t{VOLREC_LOG_LACK_ENTRIES_AFTER_END});
  ASSERT_EQ(VOLREC_FindLogClose(h), 1);
  EXPECT_EQ(VOLREC_FindLogLacks(h, 0, nullptr, &total), 0);
  // The first 64 are kept whole, the rest counted: 69 blocks the header records past the end.
  writers::SabaLogs many;
  // One entry a second from noon, so all 70 blocks lie in the one hour window.
  for (uint32_t i = 0; i < 70; ++i) many.main.blocks.push_back(log_block(i, {writers::log_entry(kNoon + i, 3, 0x50, "m")}));
  writers::write_saba_log_disk(d.path(), many);
  // Keeps block 0 up to the end of its single 48 byte entry. That leaves one name to find and
  // blocks 1 to 69 past the end.
  writers::truncate_to(d.file("logMainFile.bin"), writers::main_block_offset(0) + 48);
  const LackRun r = run_with_lacks(d.path(), from, to);
  EXPECT_EQ(r.names.size(), 1u);
  EXPECT_EQ(r.total, 69u);
  ASSERT_EQ(r.lacks.size(), size_t{VOLREC_LACKS_KEPT});
  for (uint32_t i = 0; i < VOLREC_LACKS_KEPT; ++i) {
    EXPECT_EQ(r.lacks[i].reason, uint32_t{VOLREC_LOG_LACK_BLOCK_PAST_END});
    // Block 0 was readable, so the record at index 0 is about block 1 and the last one kept, index
    // 63, about block 64.
    EXPECT_EQ(r.lacks[i].block, i + 1);  // in the order the search met them
  }
}
}  // namespace
}  // namespace volrec
