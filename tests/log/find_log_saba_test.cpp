#include "log/find_log_saba.h"
#include "log/find_log_v20.h"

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
using writers::LogBlockPlan;
using test::names;
using test::run_search;
using test::tp;

using Names = std::vector<std::string>;

LogBlockPlan block(uint32_t index, std::vector<writers::LogEntryPlan> entries) {
  LogBlockPlan b;
  b.index = index;
  b.entries = std::move(entries);
  return b;
}

// One entry per block, named after its store and index ("m3", "c248").
writers::SabaLogs one_per_block(const std::vector<uint32_t>& main_blocks,
                             const std::vector<uint32_t>& cur_blocks, uint32_t oldest,
                             uint32_t newest) {
  writers::SabaLogs logs;
  for (uint32_t i : main_blocks)
    logs.main.blocks.push_back(block(i, {log_entry(kDay + i, 3, 0x50, entry_name("m", i))}));
  for (uint32_t k : cur_blocks)
    logs.cur.blocks.push_back(block(k, {log_entry(kDay + 5000 + k, 3, 0x50, entry_name("c", k))}));
  logs.cur.oldest = oldest;
  logs.cur.newest = newest;
  return logs;
}

TEST(SabaLog, MainBlocksInIndexOrderThenTheCurrentRing) {
  struct Case {
    uint32_t oldest, newest;
    Names want_cur;
  } cases[] = {
      {5, 7, {"c5", "c6", "c7"}},
      {248, 1, {"c248", "c249", "c0", "c1"}},
      {6, 6, {"c6"}},
      // The newest block just before the oldest: the whole ring is in use and all of it is read.
      {7, 6, {"c7", "c8", "c100", "c248", "c249", "c0", "c1", "c5", "c6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.oldest) + ".." + std::to_string(c.newest));
    test::TempDir d;
    writers::write_saba_log_disk(d.path(), one_per_block({999, 4, 0}, {0, 1, 5, 6, 7, 8, 100, 248, 249}, c.oldest, c.newest));
    const auto r = run_search<CFindLog_Saba>(d.path(), 0);
    ASSERT_EQ(r.rc, 0) << r.error;
    Names want = {"m0", "m4", "m999"};
    want.insert(want.end(), c.want_cur.begin(), c.want_cur.end());
    EXPECT_EQ(names(r), want);
  }
}

TEST(SabaLog, WindowKeepsBothEnds) {
  test::TempDir d;
  writers::SabaLogs logs;
  logs.main.blocks.push_back(block(0, {log_entry(kDay - 1, 3, 0x50, "before"), log_entry(kDay, 3, 0x50, "start"),
                                       log_entry(kDay + 60, 3, 0x50, "end"), log_entry(kDay + 61, 3, 0x50, "after")}));
  writers::write_saba_log_disk(d.path(), logs);
  const auto r = run_search<CFindLog_Saba>(d.path(), 2, 0, 0, g_TimetToTimepara(kDay), g_TimetToTimepara(kDay + 60));
  EXPECT_EQ(names(r), (Names{"start", "end"}));
  // Mode 0 starts at 00:00:01, which this layout keeps.
  writers::SabaLogs early;
  const uint32_t y2k = test::secs(2000, 1, 1);
  early.main.blocks.push_back(block(0, {log_entry(y2k, 3, 0x50, "s0"), log_entry(y2k + 1, 3, 0x50, "s1"),
                                        log_entry(y2k + 2, 3, 0x50, "s2")}));
  writers::write_saba_log_disk(d.path(), early);
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 0)), (Names{"s1", "s2"}));
}

TEST(SabaLog, ZeroEntryEndsABlockOnlyInsideTheWindow) {
  test::TempDir d;
  writers::SabaLogs logs;
  // A zero entry (time 0 = 2000-01-01 00:00:00) between two entries, then a second block.
  logs.main.blocks.push_back(block(0, {log_entry(kDay, 3, 0x50, "a"), log_entry(0, 0, 0), log_entry(kDay, 3, 0x50, "b")}));
  logs.main.blocks.push_back(block(1, {log_entry(kDay, 3, 0x50, "c")}));
  writers::write_saba_log_disk(d.path(), logs);
  // Mode 1 (window from 00:00:00): the zero entry is in the window and ends block 0.
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 1)), (Names{"a", "c"}));
  // Mode 0 (from 00:00:01), or a window after 2000: stepped over 48 bytes at a time.
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 0)), (Names{"a", "b", "c"}));
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 2, 0, 0, tp(2012, 1, 1), tp(2013, 1, 1))),
            (Names{"a", "b", "c"}));
  // A zero entry stops the block even when types are filtered.
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 1, 3, 0x50)), (Names{"a", "c"}));
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 1, 0, 0x50)), (Names{"a", "c"}));
  // Filters are 32-bit: one above 0xFFFF matches no 16-bit type.
  EXPECT_TRUE(run_search<CFindLog_Saba>(d.path(), 1, 0x10003, 0).logs.empty());
  EXPECT_TRUE(run_search<CFindLog_Saba>(d.path(), 1, 0, 0x10050).logs.empty());
  EXPECT_TRUE(run_search<CFindLog_Saba>(d.path(), 1, 2, 0x50).logs.empty());
}

TEST(SabaLog, VariableLengthsUpTo1102) {
  test::TempDir d;
  writers::SabaLogs logs;
  logs.main.blocks.push_back(block(0, {log_entry(kDay, 3, 0x50, "a", 0, 0, 1102), log_entry(kDay, 3, 0x50, "b", 0, 0, 7),
                                       log_entry(kDay, 3, 0x50, "long", 0, 0, 1103), log_entry(kDay, 3, 0x50, "lost")}));
  logs.main.blocks.push_back(block(1, {log_entry(kDay, 3, 0x50, "c", 0, 0, 1103)}));
  logs.main.blocks.push_back(block(2, {log_entry(kDay, 3, 0x50, "d")}));
  writers::write_saba_log_disk(d.path(), logs);
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 0)), (Names{"a", "b", "d"}));
}

TEST(SabaLog, FindsEveryMatchAmongEntriesOfMixedSizes) {
  // Runs of one size broken by other sizes, matches anywhere in them, up to the last bytes
  // of the block: the walk reads ahead where sizes repeat and must lose nothing by it.
  for (const auto format : {writers::LogEntryFormat::Saba, writers::LogEntryFormat::V20}) {
    SCOPED_TRACE(static_cast<unsigned>(format));
    LogBlockPlan b;
    b.index = 0;
    Names want;
    size_t used = 0;
    uint32_t seed = 12345;
    for (int i = 0; used + 68 + 1102 <= 64000; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = seed >> 16;
      const uint32_t extra = (r % 4 == 0) ? r % 300 : 20;  // mostly 20, sometimes other sizes
      const bool match = r % 7 == 0;
      const std::string name = entry_name("e", i);
      b.entries.push_back(log_entry(kDay + i % 60, 3, match ? 0x51 : 0x50, name, 0, 0, extra));
      if (match) want.push_back(name);
      used += static_cast<size_t>(format) + extra;
    }
    // The last entry fills the block exactly.
    const uint32_t tail = static_cast<uint32_t>(64000 - used - static_cast<size_t>(format));
    b.entries.push_back(log_entry(kDay, 3, 0x51, "last", 0, 0, tail));
    want.push_back("last");
    writers::SabaLogs logs;
    logs.main.blocks.push_back(b);
    test::TempDir d;
    test::SearchRun r;
    if (format == writers::LogEntryFormat::Saba) {
      writers::write_saba_log_disk(d.path(), logs);
      r = run_search<CFindLog_Saba>(d.path(), 1, 3, 0x51);
    } else {
      writers::write_v20_log_folder(d.path(), logs);
      r = run_search<CFindLog_V20_HardDisk>(d.path(), 1, 3, 0x51);
    }
    ASSERT_GT(want.size(), 50u);
    EXPECT_EQ(names(r), want);
  }
}

TEST(SabaLog, EntriesAreDecodedOnlyInsideTheirBlock) {
  // Block 0 ends with the first 40 bytes of an entry that would match; the rest of it would
  // lie in block 1, so it is no entry, and block 1 is read from its own start.
  test::TempDir d;
  writers::SabaLogs logs;
  const writers::Bytes filler = writers::encode_log_entry(log_entry(kDay, 3, 0x50, "fill", 0, 0, 1000), writers::LogEntryFormat::Saba);
  writers::Bytes bytes;
  while (bytes.size() + filler.size() <= 64000 - 40 - 48) bytes.insert(bytes.end(), filler.begin(), filler.end());
  const uint32_t pad_extra = static_cast<uint32_t>(64000 - 40 - 48 - bytes.size());
  const writers::Bytes pad = writers::encode_log_entry(log_entry(kDay, 3, 0x51, "pad", 0, 0, pad_extra), writers::LogEntryFormat::Saba);
  bytes.insert(bytes.end(), pad.begin(), pad.end());
  ASSERT_EQ(bytes.size(), 64000u - 40u);
  writers::Bytes edge = writers::encode_log_entry(log_entry(kDay, 3, 0x52, "edge"), writers::LogEntryFormat::Saba);
  edge.resize(40);
  bytes.insert(bytes.end(), edge.begin(), edge.end());
  LogBlockPlan b0;
  b0.index = 0;
  b0.bytes = bytes;
  logs.main.blocks.push_back(b0);
  logs.main.blocks.push_back(block(1, {log_entry(kDay, 3, 0x53, "next")}));
  writers::write_saba_log_disk(d.path(), logs);
  const auto got = names(run_search<CFindLog_Saba>(d.path(), 3, 3, 0, tp(2000, 1, 1), tp(2037, 1, 1)));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "pad");
  EXPECT_EQ(got.back(), "next");
}

TEST(SabaLog, AnEntryEndingTheBlockIsDecodedByEachLayoutsRule) {
  // The block's last bytes hold one whole matching entry and nothing after it. Saba
  // recorders stop when no more than the fixed part is left; v2.0 recorders only when less.
  using test::LogEntryFormat;
  struct Case {
    const char* name;
    LogEntryFormat format;
    uint32_t left;
    bool decoded;
  } cases[] = {
      {"saba, exactly 48 bytes left", LogEntryFormat::Saba, 48, false},
      {"saba, 49 bytes left", LogEntryFormat::Saba, 49, true},
      {"v2.0, exactly 68 bytes left", LogEntryFormat::V20, 68, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t fixed = static_cast<uint32_t>(c.format);
    const test::Bytes filler = test::encode_log_entry(log_entry(kDay, 3, 0x50, "fill", 0, 0, 1000), c.format);
    test::Bytes bytes;
    while (bytes.size() + filler.size() + fixed <= 64000 - c.left) bytes.insert(bytes.end(), filler.begin(), filler.end());
    const auto pad_extra = static_cast<uint32_t>(64000 - c.left - bytes.size() - fixed);
    const test::Bytes pad = test::encode_log_entry(log_entry(kDay, 3, 0x51, "pad", 0, 0, pad_extra), c.format);
    bytes.insert(bytes.end(), pad.begin(), pad.end());
    const test::Bytes edge =
        test::encode_log_entry(log_entry(kDay, 3, 0x52, "edge", 0, 0, c.left - fixed), c.format);
    ASSERT_EQ(edge.size(), c.left);
    bytes.insert(bytes.end(), edge.begin(), edge.end());
    ASSERT_EQ(bytes.size(), 64000u);
    test::SabaLogs logs;
    LogBlockPlan b0;
    b0.index = 0;
    b0.bytes = bytes;
    logs.main.blocks.push_back(b0);
    test::TempDir d;
    test::SearchRun r;
    if (c.format == LogEntryFormat::Saba) {
      test::write_saba_log_disk(d.path(), logs);
      r = run_search<CFindLog_Saba>(d.path(), 0);
    } else {
      test::write_v20_log_folder(d.path(), logs);
      r = run_search<CFindLog_V20_HardDisk>(d.path(), 0);
    }
    ASSERT_EQ(r.rc, 0);
    const Names got = names(r);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), c.decoded ? "edge" : "pad");
  }
}

TEST(SabaLog, At2000ResultsSharedBetweenBothStores) {
  test::TempDir d;
  writers::SabaLogs logs;
  // 1500 entries in main blocks 0 and 1, 1000 in current blocks 10 and 11, 20 in block 12.
  auto fill = [](uint32_t n, const std::string& prefix, uint32_t first) {
    std::vector<writers::LogEntryPlan> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(log_entry(kDay + i, 3, 0x50, prefix + std::to_string(first + i)));
    return v;
  };
  logs.main.blocks = {block(0, fill(750, "m", 0)), block(1, fill(750, "m", 750))};
  logs.cur.blocks = {block(10, fill(500, "c", 0)), block(11, fill(500, "c", 500)), block(12, fill(20, "c", 1000))};
  logs.cur.oldest = 10;
  logs.cur.newest = 12;
  writers::write_saba_log_disk(d.path(), logs);
  std::vector<uint64_t> cur_reads;
  runtime::Hooks h;
  const std::string cur = d.path() + "//logCurFile.bin";
  h.on_read = [&](const std::string& path, uint64_t at, uint64_t) {
    if (path == cur) cur_reads.push_back(at);
  };
  runtime::ScopedHooks scoped(h);
  const auto r = run_search<CFindLog_Saba>(d.path(), 0);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.logs.size(), 2000u);
  EXPECT_EQ(test::name_of(r.logs[1499]), "m1499");
  EXPECT_EQ(test::name_of(r.logs[1500]), "c0");
  EXPECT_EQ(test::name_of(r.logs[1999]), "c499");
  // The header and block 10; the cap is reached there, so block 11 and 12 are never read.
  EXPECT_EQ(cur_reads, (std::vector<uint64_t>{0, writers::cur_block_offset(10)}));
}

TEST(SabaLog, ReadsOnlyBlocksWhoseSpanMeetsTheWindow) {
  test::TempDir d;
  writers::SabaLogs logs = one_per_block({0, 1, 2}, {3}, 3, 3);
  logs.main.blocks[1].span = writers::LogTimeSpan{kDay + 100000, kDay + 200000};  // claims later times
  writers::write_saba_log_disk(d.path(), logs);
  std::vector<uint64_t> main_reads;
  runtime::Hooks h;
  const std::string main = d.path() + "//logMainFile.bin";
  h.on_read = [&](const std::string& path, uint64_t at, uint64_t) {
    if (path == main) main_reads.push_back(at);
  };
  runtime::ScopedHooks scoped(h);
  // The window holds m0, m1 and m2 by entry time, but block 1's span lies outside it.
  auto r = run_search<CFindLog_Saba>(d.path(), 2, 0, 0, g_TimetToTimepara(kDay), g_TimetToTimepara(kDay + 10));
  EXPECT_EQ(names(r), (Names{"m0", "m2"}));
  EXPECT_EQ(main_reads, (std::vector<uint64_t>{0, writers::main_block_offset(0), writers::main_block_offset(2)}));
  // A main log whose own span lies wholly before the window: no block of it is read.
  writers::write_saba_log_disk(d.path(), one_per_block({0, 1, 2}, {3}, 3, 3));
  main_reads.clear();
  r = run_search<CFindLog_Saba>(d.path(), 2, 0, 0, g_TimetToTimepara(kDay + 4000), g_TimetToTimepara(kDay + 6000));
  EXPECT_EQ(names(r), (Names{"c3"}));
  EXPECT_EQ(main_reads, (std::vector<uint64_t>{0}));
}

TEST(SabaLog, HeaderChecksAndFileErrors) {
  const writers::SabaLogs logs = one_per_block({0}, {0}, 0, 0);
  struct Case {
    const char* what;
    const char* file;
    uint64_t at;
    uint32_t value;
    uint64_t checksum_at, summed;  // 0: leave the checksum as it is
  } cases[] = {
      {"main checksum", "logMainFile.bin", writers::kMainLogChecksumAt, 1, 0, 0},
      {"main byte in the summed range", "logMainFile.bin", 100, 7, 0, 0},
      {"current checksum", "logCurFile.bin", writers::kCurLogChecksumAt, 1, 0, 0},
      {"oldest index 250", "logCurFile.bin", writers::kCurLogOldestAt, 250, writers::kCurLogChecksumAt, writers::kCurLogSummed},
      {"newest index 4000000000", "logCurFile.bin", writers::kCurLogNewestAt, 4000000000u, writers::kCurLogChecksumAt,
       writers::kCurLogSummed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    writers::write_saba_log_disk(d.path(), logs);
    writers::set_u32(d.file(c.file), c.at, c.value);
    if (c.checksum_at) test::fix_checksum(d.file(c.file), c.checksum_at, 0, c.summed);
    const auto r = run_search<CFindLog_Saba>(d.path(), 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, 6u);
    EXPECT_TRUE(r.logs.empty());
  }
  // Bytes of the main header past the summed range are not covered by its checksum.
  test::TempDir d;
  writers::write_saba_log_disk(d.path(), logs);
  writers::set_u32(d.file("logMainFile.bin"), 7900, 12345);
  EXPECT_EQ(run_search<CFindLog_Saba>(d.path(), 0).rc, 0);

  for (const char* missing : {"logMainFile.bin", "logCurFile.bin"}) {
    test::TempDir m;
    writers::write_saba_log_disk(m.path(), logs);
    std::filesystem::remove(m.file(missing));
    const auto r = run_search<CFindLog_Saba>(m.path(), 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, 19u) << missing;
  }
}

TEST(SabaLog, ArgumentAndReadFailures) {
  test::TempDir d;
  writers::write_saba_log_disk(d.path(), one_per_block({0, 1}, {0}, 0, 0));
  TIME_PARA t = tp(2010, 1, 1);
  CFindLog_Saba s;
  const std::string too_long(260, 'a');
  struct Bad {
    const char* path;
    TIME_PARA* start;
    TIME_PARA* end;
  } bad[] = {{nullptr, &t, &t}, {d.path().c_str(), nullptr, &t}, {d.path().c_str(), &t, nullptr}, {too_long.c_str(), &t, &t}};
  for (const auto& b : bad) {
    set_last_error(0);
    EXPECT_EQ(s.FindVideoLog(b.path, 0, 0, 0, b.start, b.end), -1);
    EXPECT_EQ(last_error(), 1u);
  }
  // Reads: main header, current header, main blocks 0 and 1, current block 0. Any failure
  // fails the search (whose caller then drops what it had found) and leaves nothing open.
  for (uint64_t n : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(n);
    runtime::Hooks h;
    h.fail_read_at = n;
    runtime::ScopedHooks scoped(h);
    EXPECT_EQ(run_search<CFindLog_Saba>(d.path(), 0).rc, -1);
    EXPECT_EQ(runtime::counts().open_files, 0u);
  }
  // Every read is positioned: the search has no seek that could fail apart from the reads
  // failed above.
  runtime::ScopedHooks scoped(runtime::Hooks{});
  EXPECT_EQ(run_search<CFindLog_Saba>(d.path(), 0).rc, 0);
  EXPECT_EQ(runtime::counts().seeks, 0u);
}

TEST(SabaLog, ShortStoreReadsAsZeros) {
  // A main log cut inside block 0: what is there is found, the rest reads as the end.
  test::TempDir d;
  writers::SabaLogs logs = one_per_block({}, {}, 0, 0);
  logs.main.blocks.push_back(block(0, {log_entry(kDay, 3, 0x50, "a"), log_entry(kDay, 3, 0x50, "b")}));
  writers::write_saba_log_disk(d.path(), logs);
  writers::truncate_to(d.file("logMainFile.bin"), writers::main_block_offset(0) + 60);
  EXPECT_EQ(names(run_search<CFindLog_Saba>(d.path(), 1)), (Names{"a"}));
}

}  // namespace
}  // namespace volrec
