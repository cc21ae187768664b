// The fault sweep: every exported operation, on a disk of each layout and form, is run once
// cleanly and then again with its n-th file open, seek or read failing, for every n it
// makes, with every read failing from the n-th on, and with reads cut short. Each run must
// end (streams included), release every file and worker, and give a clean result: a
// failure, or fewer of the clean run's results, never different ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "reliability/image_disks.h"
#include "reliability/operations.h"
#include "runtime/hooks.h"
#include "support/fs.h"
#include "support/indexdb/db_builder.h"

namespace volrec {
namespace {

using test::DiskKind;
using test::FixtureDisk;
using test::Operation;
using test::Outcome;

// b holds a's lines in order, perhaps with others between them.
bool is_subsequence(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t j = 0;
  for (const auto& line : a) {
    while (j < b.size() && b[j] != line) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

bool is_prefix(const writers::Bytes& a, const writers::Bytes& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool is_part_of(const writers::Bytes& a, const writers::Bytes& b) {
  return a.empty() || std::search(b.begin(), b.end(), a.begin(), a.end()) != b.end();
}

// Each of a's segments is a run of bytes of one of b's, and they come in b's order.
bool segments_in_order(const std::vector<writers::Bytes>& a, const std::vector<writers::Bytes>& b) {
  size_t j = 0;
  for (const auto& seg : a) {
    while (j < b.size() && !is_part_of(seg, b[j])) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

class FaultSweep : public ::testing::TestWithParam<std::tuple<DiskKind, Operation>> {
 protected:
  void SetUp() override {
    const auto& [kind, op] = GetParam();
    disk_ = kind.make(dir_.path());
    op_ = op;
    {
      // The streams play the same segment in every run: a fault in the search that finds
      // it belongs to the search's own sweep.
      test::DiskSession session(disk_);
      disk_.stream_name = test::first_result(disk_);
    }
    test::DiskSession session(disk_);
    if (std::string(op_.name) == "stream_by_time") whole_ = test::whole_segments(disk_);
    if (std::string(op_.name) == "stream_positioned") whole_ = {test::op_stream_by_file(disk_).data};
    clean_ = op_.run(disk_);
    counts_ = runtime::counts();
    threads_ = test::settled_thread_count(test::thread_count());
  }

  // Runs the operation under `hooks` and checks how it ended.
  void run_faulty(const std::string& fault, const runtime::Hooks& hooks) {
    SCOPED_TRACE(disk_.name + ", " + op_.name + ", " + fault);
    Outcome o;
    {
      test::DiskSession session(disk_, hooks);
      o = op_.run(disk_);
    }
    EXPECT_TRUE(o.ended) << "the stream did not end; position " << o.final_pos;
    EXPECT_EQ(runtime::counts().open_files, 0u) << "a file was left open";
    EXPECT_LE(test::settled_thread_count(threads_), threads_) << "a worker outlived its stream";
    if (!o.ok) return;
    EXPECT_TRUE(is_subsequence(o.items, clean_.items)) << "results that the clean run did not give";
    if (std::string(op_.name) == "stream_by_time") {
      // A fault in the searches behind the stream leaves segments out, one in the narrowing
      // to the window leaves a segment whole, a read failure cuts one short: each segment
      // delivered is a run of one result's bytes, in the results' order.
      EXPECT_TRUE(segments_in_order(o.segments, whole_))
          << "bytes that are no part of the results, or out of their order";
    } else if (std::string(op_.name) == "stream_positioned") {
      // Where a failed move leaves the stream is not the clean run's place; still what
      // came before the moves is the segment's start, and what came after one run of it.
      ASSERT_EQ(o.segments.size(), 2u);
      EXPECT_TRUE(is_prefix(o.segments[0], whole_[0])) << "before the moves: not the segment's start";
      EXPECT_TRUE(is_part_of(o.segments[1], whole_[0])) << "after the moves: bytes not of the segment";
    } else {
      EXPECT_TRUE(is_prefix(o.data, clean_.data))
          << "delivered " << o.data.size() << " bytes that are not the clean run's first ones";
      // 100 says the whole segment came; a failure must say 200 instead.
      if (std::string(op_.name) == "stream_by_file" && o.final_pos == 100) {
        EXPECT_EQ(o.data.size(), clean_.data.size()) << "a short stream reported as complete";
      }
    }
  }

  // Runs the operation once for each n in 1..last with that hook field set to n.
  void sweep(const std::string& what, uint64_t last, uint64_t runtime::Hooks::*field) {
    for (uint64_t n = 1; n <= last; ++n) {
      runtime::Hooks h;
      h.*field = n;
      run_faulty(what + " " + std::to_string(n), h);
    }
  }

  test::TempDir dir_;
  FixtureDisk disk_;
  Operation op_{};
  Outcome clean_;
  // By time: every result's bytes, streamed by file; positioned: the segment's.
  std::vector<writers::Bytes> whole_;
  runtime::Counts counts_;
  int threads_ = 0;
};

TEST_P(FaultSweep, CleanRunSucceeds) {
  EXPECT_TRUE(clean_.ok) << "error " << clean_.error;
  EXPECT_TRUE(clean_.ended);
  EXPECT_EQ(runtime::counts().open_files, 0u);
  if (std::string(op_.name) != "check_index" && std::string(op_.name) != "disk_info") {
    EXPECT_GT(clean_.items.size() + clean_.data.size(), 0u);
  }
}

TEST_P(FaultSweep, EveryFailedOpenSeekOrReadEndsCleanly) {
  // A few beyond the clean count: a failure path may make calls the clean one did not.
  sweep("open", counts_.opens + 2, &runtime::Hooks::fail_open_at);
  sweep("seek", counts_.seeks + 2, &runtime::Hooks::fail_seek_at);
  sweep("read", counts_.reads + 2, &runtime::Hooks::fail_read_at);
}

TEST_P(FaultSweep, EveryReadFailingFromTheNthOnEndsCleanly) {
  sweep("reads from", counts_.reads + 1, &runtime::Hooks::fail_reads_from);
}

TEST_P(FaultSweep, ShortReadsEndCleanly) {
  for (unsigned max : {1u, 100u, 511u, 4000u}) {
    runtime::Hooks h;
    h.max_read = max;
    run_faulty("reads of at most " + std::to_string(max), h);
  }
}

// The index database opens (in a folder) and reads its copies through the runtime too: the
// sweep above fails each of its opens and reads in turn. Shown here by the database's own lines, for
// the operations that open it: some n of each sweep failed a database open or read.
TEST_P(FaultSweep, ReachesTheDatabasesOpensAndReads) {
  const auto db_lines = [&](uint64_t runtime::Hooks::*field, uint64_t n) {
    std::vector<std::string> lines;
    runtime::Hooks h;
    h.*field = n;
    h.info_lines = true;
    h.debug_sink = [&](const char* line) {
      if (std::strncmp(line, "[Info]", 6) == 0) lines.emplace_back(line + 6);
    };
    test::DiskSession session(disk_, h);
    op_.run(disk_);
    return lines;
  };
  const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  if (!has(db_lines(&runtime::Hooks::fail_open_at, 0), "open db sucessfully")) GTEST_SKIP() << "no database here";
  int failed_opens = 0, failed_reads = 0;
  for (uint64_t n = 1; n <= counts_.opens; ++n)
    failed_opens += has(db_lines(&runtime::Hooks::fail_open_at, n), " error 5.\n");
  for (uint64_t n = 1; n <= counts_.reads; ++n)
    failed_reads += has(db_lines(&runtime::Hooks::fail_read_at, n), "read iRet -1 ");
  if (disk_.raw) {
    // Both copies lie in the disk itself and are read through the search's one open of it.
    EXPECT_EQ(failed_opens, 0) << "the database opened a raw disk's copies itself";
  } else {
    EXPECT_GE(failed_opens, 2) << "both copies' opens";
  }
  EXPECT_GE(failed_reads, 2) << "both copies' reads";
}

// The same hooks reach the index database's writes, which only its maintenance operations
// make: an insert (splitting a full leaf) with its n-th write failing, or with the power
// lost at its n-th write and that write torn, for every n, fails; the next read-write open
// (which repairs a torn copy) leaves two equal, sound copies holding the insert wholly or
// not at all.
TEST(OneSeam, ReachesTheDatabasesWrites) {
  test::TestDb base;
  const uint64_t keys = base.build(1000, "[41 83]");
  const auto kg = test::key_n(keys);
  runtime::Hooks quiet;
  quiet.skip_syncs = true;
  const auto insert_under = [&](const test::TestDb& t, runtime::Hooks h) {
    runtime::ScopedHooks scoped(h);
    STOR_DATABASE_T db = t.entry(STOR_DB_OPEN_WRITE);
    const int opened = stor_db_open(&db);
    const int r = opened == 0 ? stor_db_insert(&db, &kg) : -2;
    stor_db_close(&db);
    return std::make_pair(r, runtime::counts().writes);
  };
  const auto clean = insert_under(*base.clone(), quiet);
  ASSERT_EQ(clean.first, 0);
  ASSERT_GE(clean.second, 6u);  // a split writes several blocks of each copy
  testing::internal::CaptureStdout();  // refused writes are reported there
  for (uint64_t n = 1; n <= clean.second; ++n) {
    for (bool lost : {false, true}) {
      SCOPED_TRACE(testing::Message() << (lost ? "power lost at write " : "failed write ") << n);
      auto t = base.clone();
      runtime::Hooks h = quiet;
      if (lost) {
        h.fail_writes_from = n;
        h.torn_write = true;
      } else {
        h.fail_write_at = n;
      }
      const auto faulty = insert_under(*t, h);
      EXPECT_EQ(faulty.first, -1);
      EXPECT_EQ(faulty.second, n) << "the fault did not end the change at its write";
      runtime::ScopedHooks scoped(quiet);
      STOR_DATABASE_T db = t->entry(STOR_DB_OPEN_WRITE);
      ASSERT_EQ(stor_db_open(&db), 0);
      EXPECT_EQ(stor_db_self_check(&db, 0), 0);
      const size_t got = test::all_key_numbers(&db).size();
      EXPECT_TRUE(got == keys || got == keys + 1) << got;
      stor_db_close(&db);
      EXPECT_TRUE(t->copies_equal());
    }
  }
  testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(AllDisks, FaultSweep, test::every_disk_and_operation(), test::disk_and_operation_name);
// Disks inside images: the hooks reach the reads of an image's disk as those of any file.
INSTANTIATE_TEST_SUITE_P(Images, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(test::image_disk_kinds()),
                                            ::testing::ValuesIn(test::all_operations())),
                         test::disk_and_operation_name);

}  // namespace
}  // namespace volrec
