// What the Moro and Saba searches share: the ring order, the channel entries, the window
// rules, the choice of index copy, long rings examined whole and the bounds on what
// the index claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "core/time.h"
#include "layout/recording_names.h"
#include "runtime/hooks.h"
#include "search/find_file_engine.h"
#include "search/find_file_moro.h"
#include "search/find_file_saba.h"
#include "search/run_search.h"
#include "support/fs.h"
#include "writers/index_builder.h"
#include "support/times.h"

namespace volrec {
namespace {

using writers::file;
using writers::IndexPlan;
using writers::seg;

const uint32_t T0 = test::utc_seconds(2010, 6, 15, 12, 0, 0);

struct Layout {
  const char* name;
  const writers::IndexFormat& fmt;
  std::unique_ptr<CFindFile> (*make)();
  int (*process)(CFindFile& search, _FILE_HANDLE* index);  // its FindVideoFileProcess
  uint32_t entries;                                        // channel entries in the header
};

template <class T>
std::unique_ptr<CFindFile> make_search() {
  return std::make_unique<T>();
}
template <class T>
int process(CFindFile& search, _FILE_HANDLE* index) {
  return static_cast<T&>(search).FindVideoFileProcess(index);
}

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

const Layout kLayouts[] = {
    {"saba", writers::kSabaFormat, make_search<CFindFile_Saba>, process<CFindFile_Saba>, 49},
    {"moro", writers::kMoroFormat, make_search<CFindFile_Moro>, process<CFindFile_Moro>, 33},
};

class IndexSearch : public ::testing::TestWithParam<Layout> {
 protected:
  void write(const IndexPlan& spec, bool copy00 = true, bool copy01 = true) {
    writers::write_index_disk(dir.path(), GetParam().fmt, spec, copy00, copy01);
  }
  std::string copy(int i) const { return dir.file(i ? "index01.bin" : "index00.bin"); }

  // `lacks`, when given, receives what the search passed over, one line each.
  std::vector<_FileList> search(int channel = 1, int type = 0, const TIME_PARA* start = nullptr,
                                const TIME_PARA* stop = nullptr, int* rc = nullptr,
                                std::vector<std::string>* lacks = nullptr) {
    auto s = GetParam().make();
    auto r = test::run_search(*s, dir.path(), channel, type, start, stop, rc);
    if (lacks != nullptr) {
      lacks->clear();
      for (uint32_t i = 0; i < s->lacks().kept(); ++i) {
        const VOLREC_FIND_LACK& l = s->lacks().at(i);
        lacks->push_back(lack_line(l.reason, l.file_number, l.segment, l.count, l.offset, l.path));
      }
      EXPECT_EQ(s->lacks().total(), lacks->size());
    }
    return r;
  }
  static std::string lack_line(uint32_t reason, uint32_t file, uint32_t segment, uint32_t count,
                               uint64_t offset, const std::string& path) {
    return std::to_string(reason) + " f" + std::to_string(static_cast<int>(file)) + " s" +
           std::to_string(static_cast<int>(segment)) + "+" + std::to_string(count) + " @" +
           std::to_string(offset) + " " + path;
  }
  static std::vector<uint32_t> files_of(const std::vector<_FileList>& r) {
    std::vector<uint32_t> v;
    for (const auto& n : r) v.push_back(n.file_number);
    return v;
  }

  test::TempDir dir;
};

// One segment per file, file number = 100 + slot, all of channel 1.
std::vector<writers::IdxFilePlan> one_segment_files(std::initializer_list<uint32_t> numbers) {
  std::vector<writers::IdxFilePlan> v;
  for (uint32_t f : numbers) v.push_back(file(f, 1, {seg(1, T0 + f, T0 + f + 10)}));
  return v;
}

TEST_P(IndexSearch, WrappedRingIsReadOldestFirstThenTheEntries) {
  IndexPlan spec;
  spec.file_count = 10;
  spec.place_ring(5, one_segment_files({5, 6, 7, 8, 9, 0, 1}));
  ASSERT_EQ(spec.ring_end, 2u);
  spec.records[3] = file(3, 1, {seg(1, T0, T0 + 5)});  // outside the ring: never examined
  spec.entries[1] = file(4, 1, {seg(1, T0 + 50, T0 + 60)});
  spec.entries[2] = file(2, 2, {seg(1, T0, T0 + 60)});  // another channel's entry
  write(spec);
  EXPECT_EQ(files_of(search()), (std::vector<uint32_t>{5, 6, 7, 8, 9, 0, 1, 4}));
}

TEST_P(IndexSearch, RingOrders) {
  struct Case {
    const char* what;
    uint32_t ring_start, ring_end;
    std::vector<uint32_t> used;  // slots holding file = slot, all others unused
    std::vector<uint32_t> expect;
  } cases[] = {
      {"not wrapped", 2, 6, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 3, 4, 5}},
      {"wrapped", 7, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 0, 1, 2}},
      {"start record unused: not wrapped yet", 5, 2, {0, 1, 7}, {0, 1}},
      {"start equal to end, in use: the whole ring",
       4,
       4,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {4, 5, 6, 7, 8, 9, 0, 1, 2, 3}},
      {"start equal to end, unused", 4, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"empty ring", 0, 0, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IndexPlan spec;
    spec.file_count = 10;
    spec.ring_start = c.ring_start;
    spec.ring_end = c.ring_end;
    for (uint32_t slot : c.used) spec.records[slot] = one_segment_files({slot})[0];
    write(spec);
    EXPECT_EQ(files_of(search()), c.expect);
  }
}

TEST_P(IndexSearch, ChannelAndUnusedTests) {
  IndexPlan spec;
  spec.file_count = 8;
  auto files = one_segment_files({0, 1, 2, 3, 4});
  files[1].channel = 2;
  files[2].channel = 0xFFFF;          // unused channel
  files[3].file_number = 0xFFFFFFFF;  // unused record
  files[4].channel = 0xFFFE;          // compared as signed: channel -2, not 65534
  spec.place_ring(0, files);
  spec.entries[0] = file(6, 0, {seg(1, T0, T0 + 9)});
  write(spec);
  EXPECT_EQ(files_of(search(1)), (std::vector<uint32_t>{0}));
  EXPECT_EQ(files_of(search(2)), (std::vector<uint32_t>{1}));
  EXPECT_EQ(files_of(search(0)), (std::vector<uint32_t>{6}));  // the entry of channel 0
  EXPECT_TRUE(search(65534).empty());
}

TEST_P(IndexSearch, EntryWithoutAFileAddsNothing) {
  IndexPlan spec;
  spec.file_count = 4;
  spec.entries[1] = file(0xFFFF, 1, {});
  write(spec);
  EXPECT_TRUE(search().empty());
}

TEST_P(IndexSearch, FilesTouchingTheWindowAreReadSegmentsTouchingItAreNot) {
  const TIME_PARA from = test::time_para_of(T0 + 100), to = test::time_para_of(T0 + 200);
  IndexPlan spec;
  spec.file_count = 8;
  // File 0 ends exactly at the window's start; its segments are still read. Its first ends
  // at the start (not a result), its second runs on past the file's end (a result).
  auto f0 = file(0, 1, {seg(1, T0 + 90, T0 + 100), seg(1, T0 + 95, T0 + 105)});
  f0.end = T0 + 100;
  // File 1 starts exactly at the window's stop: read, but its segment starting there is not
  // a result, while one reaching back into the window is.
  auto f1 = file(1, 1, {seg(1, T0 + 200, T0 + 210), seg(1, T0 + 199, T0 + 210)});
  f1.start = T0 + 200;
  // File 2 ends before the window: its segments are not even read.
  auto f2 = file(2, 1, {seg(1, T0 + 150, T0 + 160)});
  f2.end = T0 + 99;
  // File 3 lies across the window: segments inside and straddling are results.
  auto f3 = file(3, 1,
                 {seg(1, T0 + 50, T0 + 101), seg(1, T0 + 120, T0 + 130), seg(1, T0 + 199, T0 + 300),
                  seg(1, T0 + 300, T0 + 400)});
  spec.place_ring(0, {f0, f1, f2, f3});
  write(spec);
  std::vector<std::pair<uint32_t, std::string>> got;
  for (const auto& n : search(1, 0, &from, &to)) got.emplace_back(n.file_number, n.file_name);
  const std::string p = dir.path() + "//ch01_000000";
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{
                     {0, p + "00000000101.mp4"},
                     {1, p + "00001000101.mp4"},
                     {3, p + "00003000001.mp4"},
                     {3, p + "00003000101.mp4"},
                     {3, p + "00003000201.mp4"},
                 }));
  // Equal start and stop: only segments strictly around that second.
  EXPECT_EQ(files_of(search(1, 0, &from, &from)), (std::vector<uint32_t>{0, 3}));
}

TEST_P(IndexSearch, NullTimesStandForTheWholeRange) {
  IndexPlan spec;
  spec.file_count = 4;
  spec.place_ring(
      0,
      {file(0, 1,
            {seg(1, test::utc_seconds(2000, 1, 1, 0, 0, 1), test::utc_seconds(2000, 1, 1, 0, 0, 2)),
             seg(1, test::utc_seconds(2037, 12, 31), test::utc_seconds(2037, 12, 31, 1))})});
  write(spec);
  EXPECT_EQ(search().size(), 2u);
}

TEST_P(IndexSearch, OnlyTheSoundCopyIsRead) {
  IndexPlan a, b;
  a.file_count = b.file_count = 4;
  a.place_ring(0, one_segment_files({0}));
  b.place_ring(0, one_segment_files({1}));
  write(a, true, false);
  writers::write_file(copy(1), writers::index_bytes(GetParam().fmt, b));
  EXPECT_EQ(files_of(search()), (std::vector<uint32_t>{0})) << "both sound: index00.bin";

  test::set_byte(copy(0), 0, 0x42);  // not read, but summed
  EXPECT_EQ(files_of(search()), (std::vector<uint32_t>{1})) << "only index01.bin sound";

  test::set_byte(copy(1), 0, 0x42);
  set_last_error(0);
  int rc = 0;
  EXPECT_TRUE(search(1, 0, nullptr, nullptr, &rc).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(last_error(), 6u);
}

// A search as the exported call runs it: the engine recognises the disk (which checks the
// index), then the search reads. Each copy is opened once, by the check that recognised the
// disk, and the search reads the sound copy through that open; so the one open of
// index00.bin is the layout number's, and when it fails and index01.bin cannot stand in,
// the search fails with error 4.
TEST_P(IndexSearch, EachCopyIsOpenedOnceAndAFailedOpenOfIndex00IsError4) {
  IndexPlan spec;
  spec.file_count = 4;
  spec.place_ring(0, one_segment_files({0, 1}));
  write(spec);
  struct Run {
    int rc = -1;
    uint32_t error = 0;
    std::vector<uint32_t> files;
    std::vector<std::string> opened;  // in order; a failed open is not among them
  };
  auto run = [&](uint64_t fail_open_at) {
    Run r;
    runtime::Hooks h;
    h.fail_open_at = fail_open_at;
    h.on_open = [&r](const char* path, unsigned) { r.opened.emplace_back(path); };
    runtime::ScopedHooks scoped(h);
    set_last_error(0);
    CFindFileEngine engine;
    const int handle = engine.CreateFindFileHandle(dir.path().c_str());
    if (handle >= 0)
      r.files = files_of(test::run_search(*engine.GetFindFileObject(handle), dir.path(), 1, 0,
                                          nullptr, nullptr, &r.rc));
    r.error = last_error();
    return r;
  };
  const Run clean = run(0);
  ASSERT_EQ(clean.rc, 0);
  EXPECT_EQ(clean.files, (std::vector<uint32_t>{0, 1}));
  auto is_copy = [](int i) {
    return [i](const std::string& p) { return p.ends_with(i ? "/index01.bin" : "/index00.bin"); };
  };
  EXPECT_EQ(std::count_if(clean.opened.begin(), clean.opened.end(), is_copy(0)), 1);
  EXPECT_EQ(std::count_if(clean.opened.begin(), clean.opened.end(), is_copy(1)), 1);
  const uint64_t index00_open =
      std::find_if(clean.opened.begin(), clean.opened.end(), is_copy(0)) - clean.opened.begin() + 1;

  // index01.bin sound: it names the layout, and index00.bin is opened again for the check;
  // nothing is lost.
  const Run fallback = run(index00_open);
  EXPECT_EQ(fallback.rc, 0);
  EXPECT_EQ(fallback.files, clean.files);

  // index01.bin damaged: the failed open of index00.bin is the search's failure.
  test::set_byte(copy(1), 0, 0x42);
  ASSERT_EQ(run(0).rc, 0) << "index00.bin alone is enough";
  const Run failed = run(index00_open);
  EXPECT_EQ(failed.rc, -1);
  EXPECT_EQ(failed.error, 4u);
  EXPECT_TRUE(failed.files.empty());
}

TEST_P(IndexSearch, LongRingsAreExaminedWhole) {
  // 2,500 live files of channel 1, one segment each (a large disk); the ring has wrapped:
  // it starts at slot 1,700. Every file is found, oldest first, then the channel's entry.
  const uint32_t n = 2500, first = 1700;
  IndexPlan spec;
  spec.file_count = n;
  std::vector<writers::IdxFilePlan> files;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = (first + i) % n;  // each slot's file has the slot's number
    files.push_back(file(f, 1, {seg(1, T0 + i, T0 + i + 1)}));
  }
  spec.place_ring(first, files);
  ASSERT_EQ(spec.ring_start, first);
  ASSERT_EQ(spec.ring_end, first);
  spec.entries[1] = file(7, 1, {seg(1, T0, T0 + 1)});
  write(spec);

  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < n; ++i) want.push_back((first + i) % n);
  want.push_back(7);  // the entry still follows
  EXPECT_EQ(files_of(search()), want);
}

TEST_P(IndexSearch, LastSegmentIndexIsClampedToTheFile) {
  // File 0 claims 401 segments; reading them would run into file 1's area (and past the
  // one-file buffer). Only its own 256 are read.
  IndexPlan spec;
  spec.file_count = 3;
  std::vector<writers::IdxSegmentPlan> own(256, seg(1, 1, 2));  // never in the window
  own[255] = seg(1, T0, T0 + 10);
  auto f0 = file(0, 1, own);
  f0.last_segment = 400;
  spec.place_ring(0, {f0});
  spec.loose_segments[1] = std::vector<writers::IdxSegmentPlan>(200, seg(1, T0, T0 + 10));
  spec.entries[1] = file(2, 1, {seg(1, T0, T0 + 10)});
  spec.entries[1].last_segment = 0xFFFF;
  write(spec);
  auto r = search();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].file_number, 0u);
  EXPECT_NE(std::string(r[0].file_name).find("00000025501.mp4"), std::string::npos);
  EXPECT_EQ(r[1].file_number, 2u);
}

TEST_P(IndexSearch, WhatTheHeaderClaimsIsBoundedByTheFile) {
  // The check chose a copy; the search reads it again and trusts nothing in it.
  auto s = GetParam().make();
  const auto& fmt = GetParam().fmt;
  struct Case {
    const char* what;
    uint32_t file_count, ring_start, ring_end;
    uint64_t length;
    uint32_t error;  // 0: fails without a code
  } cases[] = {
      {"header cut short", 4, 0, 1, 10, 0},
      {"a ring larger than the file", 0x7FFFFFFF, 0, 5, fmt.length(4), 3},
      {"ring end at N", 4, 0, 4, fmt.length(4), 6},
      {"ring start past N", 4, 9, 1, fmt.length(4), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IndexPlan spec;
    spec.file_count = 4;
    write(spec);
    writers::set_u32(copy(0), fmt.file_count_at, c.file_count);
    writers::set_u32(copy(0), fmt.ring_start_at, c.ring_start);
    writers::set_u32(copy(0), fmt.ring_end_at, c.ring_end);
    writers::truncate_to(copy(0), c.length);
    HdPtr h(HD_OpenFile(copy(0).c_str(), 1, 0));
    ASSERT_TRUE(h);
    set_last_error(0);
    EXPECT_EQ(GetParam().process(*s, h.get()), -1);
    EXPECT_EQ(last_error(), c.error);
  }
}

TEST_P(IndexSearch, ReadsTheRingOnceAndOnlyTheFilesThatPass) {
  IndexPlan spec;
  spec.file_count = 10;
  auto files = one_segment_files({5, 6, 7, 8, 9, 0, 1});
  files[2].channel = 2;
  spec.place_ring(5, files);
  write(spec);
  runtime::ScopedHooks scoped(runtime::Hooks{});
  auto s = GetParam().make();
  ASSERT_EQ(s->FindVideoFile(dir.path().c_str(), 1, 0, nullptr, nullptr), 0);
  const uint64_t check_reads = 2;  // one header per copy, no entries
  // Header, the record at ring start, two ring pieces, six files' segments.
  EXPECT_EQ(runtime::counts().reads - check_reads, 1u + 1 + 2 + 6);
  EXPECT_EQ(runtime::counts().open_files, 0u);
}

// Files whose segment areas follow on are read together: each result stays what reading its
// file's area alone gives, in order, wherever a run of areas starts and ends (a long run, a
// file with fewer segments, a gap, a step back, a file of another channel, an entry's file
// read again), and an area that cannot be read costs only its own file's results.
TEST_P(IndexSearch, AreasReadTogetherGiveWhatEachGivesAlone) {
  const auto& fmt = GetParam().fmt;
  IndexPlan spec;
  spec.file_count = 12;
  auto segment_start = [](uint32_t f, uint32_t s) { return T0 + (f * 256 + s) * 10; };
  std::vector<writers::IdxFilePlan> files;
  for (uint32_t f : {0, 1, 2, 3, 4, 5, 6, 7, 9, 8}) {
    std::vector<writers::IdxSegmentPlan> segs;
    for (uint32_t s = 0; s < (f == 4 ? 100u : 256u); ++s)
      segs.push_back(seg(static_cast<uint8_t>(1 + s % 5), segment_start(f, s),
                         segment_start(f, s) + 10, s * 4096, (s + 1) * 4096));
    files.push_back(file(f, f == 6 ? 2 : 1, segs));
  }
  spec.place_ring(0, files);
  spec.entries[1] = files[2];
  write(spec);
  const std::vector<uint32_t> visited = {0, 1, 2, 3, 4, 5, 7, 9, 8, 2};

  for (const uint32_t unreadable : {~0u, 1u, 5u}) {
    SCOPED_TRACE(unreadable);
    runtime::Hooks hooks;
    const uint64_t area_at = fmt.segment_offset(spec.file_count, unreadable, 0);
    const uint64_t area_end = area_at + 256ull * fmt.segment_size;
    hooks.fail_read_if = [&](const std::string& path, uint64_t offset, uint64_t length) {
      return unreadable != ~0u && path.find("index0") != std::string::npos &&
             offset < area_end && area_at < offset + length;
    };
    runtime::ScopedHooks scoped(hooks);
    std::vector<std::string> lacks;
    const auto r = search(1, 0, nullptr, nullptr, nullptr, &lacks);
    // The area that cannot be read is named, with its file; nothing else is.
    std::vector<std::string> expect;
    if (unreadable != ~0u)
      expect.push_back(lack_line(VOLREC_LACK_SEGMENTS, unreadable, 0, 256, area_at, dir.path() + "//index00.bin"));
    EXPECT_EQ(lacks, expect);
    size_t i = 0;
    for (uint32_t f : visited) {
      if (f == unreadable) continue;
      for (uint32_t s = 0; s < (f == 4 ? 100u : 256u); ++s, ++i) {
        ASSERT_LT(i, r.size());
        ResultNameFields name;
        ASSERT_TRUE(parse_result_name(std::strrchr(r[i].file_name, '/') + 1, &name)) << i;
        ASSERT_EQ(r[i].file_number, f) << i;
        ASSERT_EQ(name.segment, s) << i;
        ASSERT_EQ(name.type, 1 + s % 5) << i;
        uint32_t packed = 0;
        g_timettoDWORD(segment_start(f, s), &packed, 0);
        ASSERT_EQ(r[i].start_time, packed) << i;
        ASSERT_EQ(r[i].start_offset, s * 4096u) << i;
      }
    }
    EXPECT_EQ(r.size(), i);
  }
}

// File records of the ring that cannot be read are zeros, passed over as unused ones are (the
// channel entries still give their files), and named with where they lie.
TEST_P(IndexSearch, RingRecordsThatCannotBeReadAreNamed) {
  const auto& fmt = GetParam().fmt;
  IndexPlan plan;
  plan.file_count = 10;
  plan.place_ring(0, one_segment_files({0, 1, 2, 3, 4}));
  plan.entries[1] = one_segment_files({9}).front();
  write(plan);
  const uint64_t ring_at = fmt.record_offset(0), ring_end = fmt.record_offset(5);
  std::vector<std::string> lacks;
  EXPECT_EQ(files_of(search(1, 0, nullptr, nullptr, nullptr, &lacks)), (std::vector<uint32_t>{0, 1, 2, 3, 4, 9}));
  EXPECT_EQ(lacks, std::vector<std::string>{});  // a sound index: nothing passed over
  runtime::Hooks hooks;
  hooks.fail_read_if = [&](const std::string& path, uint64_t offset, uint64_t length) {
    return path.find("index00.bin") != std::string::npos && offset < ring_end && ring_at < offset + length;
  };
  runtime::ScopedHooks scoped(hooks);
  int rc = -1;
  EXPECT_EQ(files_of(search(1, 0, nullptr, nullptr, &rc, &lacks)), (std::vector<uint32_t>{9}));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lacks, std::vector<std::string>{lack_line(VOLREC_LACK_INDEX_RECORDS, VOLREC_LACK_NONE,
                                                      VOLREC_LACK_NONE, 5, ring_at,
                                                      dir.path() + "//index00.bin")});
}

INSTANTIATE_TEST_SUITE_P(Layouts, IndexSearch, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volrec
