#include "search/find_file_v20.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/last_error.h"
#include "core/time.h"
#include "search/find_file_engine.h"
#include "search/run_search.h"
#include "support/fs.h"
#include "support/times.h"
#include "support/v20/v20_disk.h"

namespace volrec {
namespace {

using writers::make_guid;
using writers::v20_seg;
using writers::V20Disk;
using test::V20Form;
using writers::V20Key;
using test::V20Mount;

const uint32_t T0 = test::utc_seconds(2010, 1, 1);  // 1262304000

// One line a lack, for comparing what a search passed over: the reason, the GUID's serial,
// the block, the segment records, the offset read, the block's address and the file read.
std::string lack_line(uint32_t reason, uint32_t serial, uint32_t file, uint32_t segment,
                      uint32_t count, uint64_t offset, uint64_t address, const std::string& path) {
  static const char* const kReasons[] = {"?",        "key walk",      "missing",       "not a file",
                                         "unopened", "file record",   "address",       "segments",
                                         "range",    "index records", "no memory"};
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, " g%u f%d s%d+%u @%llx a%llx ", serial,
                file == VOLREC_LACK_NONE ? -1 : static_cast<int>(file),
                segment == VOLREC_LACK_NONE ? -1 : static_cast<int>(segment), count,
                static_cast<unsigned long long>(offset), static_cast<unsigned long long>(address));
  return (reason < std::size(kReasons) ? kReasons[reason] : "?") + std::string(numbers) + path;
}
std::vector<std::string> lack_lines(const SearchLacks& lacks) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < lacks.kept(); ++i) {
    const VOLREC_FIND_LACK& l = lacks.at(i);
    out.push_back(lack_line(l.reason, get_be32(l.guid), l.file_number, l.segment, l.count, l.offset,
                            l.address, l.path));
  }
  return out;
}

// `lacks`, when given, receives the lines of what the search passed over.
std::vector<_FileList> search(const V20Mount& m, int channel, int type = 0,
                              const TIME_PARA* start = nullptr, const TIME_PARA* stop = nullptr,
                              int* rc = nullptr, std::vector<std::string>* lacks = nullptr) {
  CFindFile_V20_HardDisk s;
  auto r = test::run_search(s, m.path(), channel, type, start, stop, rc);
  EXPECT_EQ(s.search_mode(), m.raw() ? 0 : 1);
  if (lacks != nullptr) {
    *lacks = lack_lines(s.lacks());
    EXPECT_EQ(s.lacks().total(), lacks->size());
  }
  return r;
}

// (file number, segment) of each result, in order.
std::vector<std::pair<uint32_t, unsigned>> ids(const std::vector<_FileList>& r) {
  std::vector<std::pair<uint32_t, unsigned>> out;
  for (const auto& n : r) {
    const std::string name = n.file_name;
    out.emplace_back(n.file_number, std::stoul(name.substr(name.size() - 10, 4)));
  }
  return out;
}

// Channel 3 has two recording GUIDs; around them lie GUIDs the search must pass over: another
// channel, channel 3 with sub-number 1, and the channels FE FE and FF FF. GUIDs sort by their
// bytes, so serial 0 (bytes 0..3) comes first: (3 sub 1), 5, FE FE, FF FF, then A, then B.
V20Disk mixed_disk() {
  V20Disk d;
  // GUID A (serial 1): block 2 ends first, so its key comes before block 0's.
  d.add_recording(
      3, 2, {v20_seg(1, T0 + 100, T0 + 200, 0, 1000), v20_seg(2, T0 + 200, T0 + 300, 1000, 2000)},
      1);
  auto& open = d.add_recording(3, 0,
                               {v20_seg(1, T0 + 400, T0 + 500), v20_seg(1, T0 + 500, T0 + 600),
                                v20_seg(2, T0 + 600, T0 + 700), v20_seg(1, T0 + 700, T0 + 800)},
                               1);
  open.state = 21;  // count 3, records 0..3
  // GUID B (serial 2): state 16, count 1, records 0..1.
  d.add_recording(3, 4, {v20_seg(1, T0 + 50, T0 + 60), v20_seg(1, T0 + 60, T0 + 70)}, 2).state = 16;
  d.add_recording(5, 1, {v20_seg(1, T0, T0 + 10)});
  d.blocks.push_back({3, 0, writers::kAutoCount, {v20_seg(1, T0, T0 + 10)}, {}});
  d.add_key(make_guid(3, 1), 3);
  d.blocks.push_back({5, 0, writers::kAutoCount, {v20_seg(1, T0, T0 + 10)}, {}});
  d.add_key(make_guid(0xFEFE), 5);
  d.blocks.push_back({6, 0, writers::kAutoCount, {v20_seg(1, T0, T0 + 10)}, {}});
  d.add_key(make_guid(0xFFFF), 6);
  return d;
}

class V20SearchForms : public ::testing::TestWithParam<V20Form> {};

INSTANTIATE_TEST_SUITE_P(Forms, V20SearchForms,
                         ::testing::Values(V20Form::Folder, V20Form::Image, V20Form::Device),
                         [](const auto& info) { return std::string(test::to_string(info.param)); });

TEST_P(V20SearchForms, ResultsFollowGuidsThenKeysThenSegments) {
  V20Mount m(GetParam(), mixed_disk());
  int rc = 0;
  std::vector<std::string> lacks{"not run"};
  const auto r = search(m, 3, 0, nullptr, nullptr, &rc, &lacks);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lacks, std::vector<std::string>{});  // a sound disk: nothing passed over
  const std::vector<std::pair<uint32_t, unsigned>> expect = {{2, 0}, {2, 1}, {0, 0}, {0, 1},
                                                             {0, 2}, {0, 3}, {4, 0}, {4, 1}};
  EXPECT_EQ(ids(r), expect);
  ASSERT_EQ(r.size(), expect.size());
  EXPECT_EQ(std::string(r[1].file_name), m.path() + "//ch03_00000000002000102.mp4");
  EXPECT_EQ(r[1].start_time, T0 + 200);
  EXPECT_EQ(r[1].end_time, T0 + 300);
  EXPECT_EQ(r[1].layout, 3);
  EXPECT_EQ(r[1].size, 1000u);

  // The keys passed over were never read: only channel 3's sub-number 0 blocks were.
  for (const auto& line : m.debug().lines())
    if (line.find("file key id:") != std::string::npos) {
      const uint64_t key = std::stoull(line.substr(line.find(':') + 1));
      const uint64_t f = (key - V20Disk{}.file_area_start) / V20Disk{}.block_size;
      EXPECT_TRUE(f == 0 || f == 2 || f == 4) << line;
    }
  EXPECT_EQ(runtime::counts().misaligned, 0u);

  // Another channel finds its own block; nothing answers for a skipped channel.
  EXPECT_EQ(ids(search(m, 5)), (std::vector<std::pair<uint32_t, unsigned>>{{1, 0}}));
  EXPECT_TRUE(search(m, 0xFEFE).empty());
  EXPECT_TRUE(search(m, 0xFFFF).empty());
  EXPECT_TRUE(search(m, 7).empty());
}

TEST_P(V20SearchForms, RawResultsCarryDeviceOffsets) {
  V20Disk d;
  d.file_area_start = 0x10000000;
  d.block_size = 0x10000000;
  auto s = v20_seg(1, T0, T0 + 60, 0x1234, 0x5678);
  s.encoder = 0x21;
  s.info_start = 0x6000;
  s.info_end = 0x7000;
  d.add_recording(3, 5, {s});
  V20Mount m(GetParam(), d);

  CFindFile_V20_HardDisk search;
  const auto r = test::run_search(search, m.path(), 3, 0);
  EXPECT_EQ(search.file_area_start(), 0x10000000u);
  EXPECT_EQ(search.file_block_size(), 0x10000000u);
  ASSERT_EQ(r.size(), 1u);
  const uint64_t base = m.raw() ? 0x60000000u : 0;
  EXPECT_EQ(r[0].start_offset, base + 0x1234);
  EXPECT_EQ(r[0].end_offset, base + 0x5678);
  EXPECT_EQ(r[0].size, 0x5678u - 0x1234u);
  EXPECT_EQ(r[0].frame_info_start, base + 0x6000);
  EXPECT_EQ(r[0].frame_info_end, base + 0x7000);
  EXPECT_EQ(r[0].header_offset, 0u);
  EXPECT_EQ(r[0].encoding, 0x21);
  EXPECT_EQ(r[0].file_number, 5u);
  EXPECT_EQ(std::string(r[0].file_name), m.path() + "//ch03_00000000005000001.mp4");
}

// The failures of the disk information and the database, in each form.
TEST_P(V20SearchForms, FailuresOfTheDiskAndTheDatabase) {
  const bool raw = GetParam() != V20Form::Folder;
  struct Case {
    const char* what;
    void (*damage)(const V20Mount& m);
    runtime::Hooks hooks;
    uint32_t error;
    bool folder_only, raw_only;
  };
  runtime::Hooks second_open;
  second_open.fail_open_at = 2;  // the recognition opens the device first, the search next
  runtime::Hooks reads_after_recognition;
  reads_after_recognition.fail_reads_from = 2;
  const Case cases[] = {
      {"both disk information files damaged",
       [](const V20Mount& m) {
         test::set_byte(m.folder() + "/ZELDISK00.bin", 0, 0xAA);
         test::set_byte(m.folder() + "/ZELDISK01.bin", 0, 0xAA);
       },
       {},
       0,
       true,
       false},
      {"no ZELDISK00.bin",
       [](const V20Mount& m) { std::filesystem::remove(m.folder() + "/ZELDISK00.bin"); },
       {},
       0,
       true,
       false},
      {"device cannot be opened", [](const V20Mount&) {}, second_open, 4, false, true},
      {"disk information cannot be read", [](const V20Mount&) {}, reads_after_recognition, 0, false,
       true},
      {"second index copy missing",
       [](const V20Mount& m) { std::filesystem::remove(m.folder() + "/INDEX01.bin"); },
       {},
       9,
       true,
       false},
      {"both index copies damaged",  // one alone gives way to the other
       [](const V20Mount& m) {
         for (int copy : {0, 1}) {
           const uint64_t at = m.raw() ? (copy ? V20Disk{}.index1_offset : V20Disk{}.index0_offset) : 0;
           const std::string file = m.raw() ? m.image() : m.folder() + (copy ? "/INDEX01.bin" : "/INDEX00.bin");
           test::set_byte(file, at + 20, 'z');  // inside the magic
         }
       },
       {},
       9,
       false,
       false},
  };
  for (const auto& c : cases) {
    if ((c.folder_only && raw) || (c.raw_only && !raw)) continue;
    SCOPED_TRACE(c.what);
    V20Disk d;
    d.add_recording(3, 0, {v20_seg(1, T0, T0 + 10)});
    auto m = std::make_unique<V20Mount>(GetParam(), d, c.hooks);
    c.damage(*m);
    set_last_error(0);
    int rc = 0;
    EXPECT_TRUE(search(*m, 3, 0, nullptr, nullptr, &rc).empty());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(last_error(), c.error);
    if (c.error == 9) {
      EXPECT_TRUE(m->debug().contains("mox---stor_db_open fail"));
    }
  }
}

// Power lost while the recorder rewrote an index block leaves it torn: the search reads the
// other copy, which holds the whole index as it was before or after that change.
TEST_P(V20SearchForms, ATornIndexBlockInOneCopyIsStillSearched) {
  V20Mount m(GetParam(), mixed_disk());
  const uint64_t at = m.raw() ? V20Disk{}.index0_offset : 0;
  const std::string file = m.raw() ? m.image() : m.folder() + "/INDEX00.bin";
  test::set_byte(file, test::leaf_address(file, at, 0) + 3000, 0x5A);  // its second half is stale
  int rc = 0;
  const auto r = search(m, 3, 0, nullptr, nullptr, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.size(), 8u);
}

// The disk is recognised by either copy of its disk information; the search then reads the
// sound one rather than taking offsets from a damaged first record.
TEST(V20Search, RawDiskWithADamagedFirstRecordUsesItsCopy) {
  V20Disk d;
  d.add_recording(3, 0, {v20_seg(1, T0, T0 + 10)});
  for (V20Form form : {V20Form::Image, V20Form::Device}) {
    SCOPED_TRACE(test::to_string(form));
    V20Mount m(form, d);
    test::set_byte(m.image(), 512 + 140, 0x7F);  // the block size, checksum now wrong
    EXPECT_EQ(ids(search(m, 3)), (std::vector<std::pair<uint32_t, unsigned>>{{0, 0}}));
  }
}

TEST(V20Search, BlockStatesNameOneMoreRecord) {
  const std::pair<uint32_t, size_t> cases[] = {{21, 4}, {16, 4}, {0, 3}, {20, 3}, {17, 3}};
  V20Disk d;
  uint32_t f = 0;
  for (const auto& [state, n] : cases) {
    auto& b = d.add_recording(3, f++,
                              {v20_seg(1, T0, T0 + 1), v20_seg(1, T0 + 1, T0 + 2),
                               v20_seg(1, T0 + 2, T0 + 3), v20_seg(1, T0 + 3, T0 + 4)});
    b.state = state;
    b.segment_count = 3;
  }
  V20Mount m(V20Form::Folder, d);
  std::map<uint32_t, size_t> per_block;
  for (const auto& n : search(m, 3)) ++per_block[n.file_number];
  for (uint32_t i = 0; i < f; ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(per_block[i], cases[i].second);
  }
}

TEST(V20Search, WindowNeedsAnOverlapOfOneSecond) {
  // One segment [T0 + 100, T0 + 200).
  V20Disk d;
  d.add_recording(3, 0, {v20_seg(1, T0 + 100, T0 + 200)});
  V20Mount m(V20Form::Folder, d);
  struct Case {
    int64_t from, to;  // offsets from T0; -1: null
    bool found;
  } cases[] = {
      {200, 300, false},  // starts where the segment ends
      {0, 100, false},    // ends where the segment starts
      {199, 300, true},  {0, 101, true},   {120, 130, true}, {0, 1000, true}, {-1, 100, false},
      {-1, 101, true},   {200, -1, false}, {199, -1, true},  {-1, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
    const TIME_PARA from = test::time_para_of(T0 + static_cast<uint32_t>(c.from));
    const TIME_PARA to = test::time_para_of(T0 + static_cast<uint32_t>(c.to));
    CFindFile_V20_HardDisk s;
    const auto r =
        test::run_search(s, m.path(), 3, 0, c.from < 0 ? nullptr : &from, c.to < 0 ? nullptr : &to);
    EXPECT_EQ(r.size(), c.found ? 1u : 0u);
    EXPECT_EQ(s.start_time(), c.from < 0 ? 0u : static_cast<uint32_t>(T0 + c.from));
    EXPECT_EQ(s.stop_time(), c.to < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(T0 + c.to));
  }
}

TEST(V20Search, NullWindowReachesBothEndsOfTheSecondsRange) {
  V20Disk d;
  d.add_recording(3, 0, {v20_seg(1, 0, 1), v20_seg(1, 0xFFFFFFF0u, 0xFFFFFFFFu), v20_seg(1, 0, 0)});
  V20Mount m(V20Form::Folder, d);
  EXPECT_EQ(ids(search(m, 3)), (std::vector<std::pair<uint32_t, unsigned>>{{0, 0}, {0, 1}}));
}

TEST(V20Search, RecordTypesFollowTheCallersTypes) {
  // Block f holds one segment of record type kTypes[f].
  const uint8_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 200};
  V20Disk d;
  for (uint32_t f = 0; f < 10; ++f) d.add_recording(3, f, {v20_seg(kTypes[f], T0, T0 + 1)}, f);
  V20Mount m(V20Form::Folder, d);
  const std::set<unsigned> all(std::begin(kTypes), std::end(kTypes));
  const std::pair<int, std::set<unsigned>> cases[] = {{0, all}, {1, {1}},  {3, {6}},
                                                      {4, {0}}, {10, {3}}, {11, {4}}};
  for (const auto& [type, expect] : cases) {
    SCOPED_TRACE(type);
    std::set<unsigned> got;
    for (const auto& n : search(m, 3, type)) got.insert(kTypes[n.file_number]);
    EXPECT_EQ(got, expect);
  }
}

// A file-block size that cannot hold the block's index area fails the search before any
// block is read; exactly 1 MiB (no recording data at all) is still a block.
TEST(V20Search, BlockSizeMustHoldTheIndexArea) {
  const std::pair<uint64_t, bool> cases[] = {
      {0, false}, {512, false}, {1048575, false}, {1048576, true}};
  for (V20Form form : {V20Form::Folder, V20Form::Image}) {
    for (const auto& [size, ok] : cases) {
      SCOPED_TRACE(testing::Message() << test::to_string(form) << " " << size);
      V20Disk d;
      d.block_size = size;
      if (ok)
        d.add_recording(3, 1, {v20_seg(1, T0, T0 + 1)});
      else
        d.add_key(make_guid(3), 1);  // no block can be laid out
      V20Mount m(form, d);
      set_last_error(0);
      int rc = 0;
      const auto r = search(m, 3, 0, nullptr, nullptr, &rc);
      EXPECT_EQ(rc, ok ? 0 : -1);
      EXPECT_EQ(r.size(), ok ? 1u : 0u);
      EXPECT_EQ(last_error(), 0u);
      if (!ok) {
        EXPECT_TRUE(m.debug().contains("is too small"));
      }
    }
  }
}

// A count beyond the 2047 records after the file record would read the next block's bytes
// as segment records: they are never read.
TEST(V20Search, SegmentCountIsClampedToTheIndexArea) {
  for (V20Form form : {V20Form::Folder, V20Form::Image}) {
    for (uint32_t state : {0u, 21u}) {
      SCOPED_TRACE(testing::Message() << test::to_string(form) << " state " << state);
      V20Disk d;
      std::vector<writers::V20Segment> segs(2047, v20_seg(9, T0, T0 + 1));
      segs[0].type = segs[2046].type = 1;
      auto& b = d.add_recording(3, 0, segs);
      b.state = state;
      b.segment_count = state == 0 ? 5000 : 2047;
      // The next block begins with what would be record 2047: a matching segment.
      auto& next = d.add_recording(4, 1, {});
      next.data = writers::v20_segment_record(v20_seg(1, T0, T0 + 1));
      V20Mount m(form, d);
      EXPECT_EQ(ids(search(m, 3, 1)),
                (std::vector<std::pair<uint32_t, unsigned>>{{0, 0}, {0, 2046}}));
    }
  }
}

// The block reads of the failure table, and reads past the end of an image or a file.
TEST_P(V20SearchForms, UnreadableBlocksAndRecordsAreSkipped) {
  V20Disk d;
  const auto four = std::vector{v20_seg(1, T0, T0 + 1), v20_seg(1, T0 + 1, T0 + 2),
                                v20_seg(2, T0 + 2, T0 + 3), v20_seg(1, T0 + 3, T0 + 4)};
  // GUID A: blocks 0, 1 (cut after two records), 2 (missing or past the end), 3.
  // Keys of one GUID go in order of their end times.
  for (uint32_t f : {0u, 1u, 3u}) d.add_recording(3, f, four, 1);
  d.add_key(make_guid(3, 0, 1), 2);
  const uint32_t end_of_block[] = {1, 2, 3, 4};
  for (auto& k : d.keys) k.end = end_of_block[(k.address - d.file_area_start) / d.block_size];
  // GUID B: block 6, the last block of the image.
  d.add_recording(3, 6, four, 2);
  // GUID C: a key before the file area, then one more block.
  V20Key before;
  before.guid = make_guid(3, 0, 3);
  before.address = d.file_area_start - d.block_size;
  before.end = 1;
  d.keys.push_back(before);
  d.add_recording(3, 5, four, 3);
  d.keys.back().end = 2;

  V20Mount m(GetParam(), d);
  const uint64_t cut = m.raw() ? d.address(6) + d.block_size - 1048576 + 512 * 3 + 100
                               : writers::v20_file_record_offset(d, 1, false) + 512 * 3;
  writers::truncate_to(m.raw() ? m.image() : writers::v20_block_file(m.folder(), 1), cut);
  if (!m.raw()) std::filesystem::remove(writers::v20_block_file(m.folder(), 2));

  set_last_error(0);
  int rc = 0;
  std::vector<std::string> lacks;
  const auto r = search(m, 3, 1, nullptr, nullptr, &rc, &lacks);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(last_error(), 0u);
  // Each is named where it was passed over, the key before the file area last.
  const std::string before_area = lack_line(VOLREC_LACK_BLOCK_ADDRESS, 3, VOLREC_LACK_NONE,
                                            VOLREC_LACK_NONE, 1, 0, before.address, m.path());
  const std::string block = m.path() + "//vyd0000";
  if (m.raw()) {
    EXPECT_EQ(lacks, (std::vector<std::string>{
                         lack_line(VOLREC_LACK_SEGMENTS, 2, 6, 2, 2, d.address(6) + d.block_size - 1048576 + 512 * 3,
                                   d.address(6), m.path()),
                         before_area}));
  } else {
    EXPECT_EQ(lacks, (std::vector<std::string>{
                         lack_line(VOLREC_LACK_SEGMENTS, 1, 1, 2, 2, cut, d.address(1), block + "1.mp4"),
                         lack_line(VOLREC_LACK_BLOCK_MISSING, 1, 2, VOLREC_LACK_NONE, 1, 0, d.address(2),
                                   block + "2.mp4"),
                         before_area}));
  }
  std::vector<std::pair<uint32_t, unsigned>> expect;
  if (m.raw()) {
    // Block 2 lies inside the image (zero records, no segments); block 6 is cut within its
    // second segment record.
    expect = {{0, 0}, {0, 1}, {0, 3}, {1, 0}, {1, 1}, {1, 3},
              {3, 0}, {3, 1}, {3, 3}, {6, 0}, {6, 1}};
  } else {
    // Block 1 holds two segment records; the missing block 2 ends its GUID's walk.
    expect = {{0, 0}, {0, 1}, {0, 3}, {1, 0}, {1, 1}, {6, 0}, {6, 1}, {6, 3}};
  }
  // GUID C: the key before the file area ends its walk, so block 5 is never read.
  EXPECT_EQ(ids(r), expect);
}

// A block file that is no file (a pipe, one with a writer that never writes, a folder) is a
// block that cannot be read, as a missing one: its GUID's walk ends there, without a wait.
TEST(V20Search, BlockFilesThatAreNoFilesEndTheirGuid) {
  V20Disk d;
  for (uint32_t f : {0u, 1u, 2u}) d.add_recording(3, f, {v20_seg(1, T0 + f, T0 + f + 1)}, 1);
  for (uint32_t f = 0; f < 3; ++f) d.keys[f].end = f + 1;
  d.add_recording(3, 3, {v20_seg(1, T0 + 3, T0 + 4)}, 2);
  for (const char* what : {"missing", "pipe", "pipe with a writer", "folder"}) {
    SCOPED_TRACE(what);
    V20Mount m(V20Form::Folder, d);
    const std::string block = writers::v20_block_file(m.folder(), 1);
    std::filesystem::remove(block);
    int writer = -1;
    if (std::string(what) == "folder") std::filesystem::create_directory(block);
    if (std::string(what).rfind("pipe", 0) == 0) {
      ASSERT_EQ(mkfifo(block.c_str(), 0600), 0);
    }
    if (std::string(what) == "pipe with a writer") writer = open(block.c_str(), O_RDWR);
    int rc = -1;
    std::vector<std::string> lacks;
    const auto r = search(m, 3, 0, nullptr, nullptr, &rc, &lacks);
    if (writer >= 0) close(writer);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ids(r), (std::vector<std::pair<uint32_t, unsigned>>{{0, 0}, {3, 0}}));
    // What is no file opens, and its file record's read fails.
    const bool missing = std::string(what) == "missing";
    EXPECT_EQ(lacks, std::vector<std::string>{lack_line(
                         missing ? VOLREC_LACK_BLOCK_MISSING : VOLREC_LACK_BLOCK_NOT_FILE, 1, 1, VOLREC_LACK_NONE,
                         1, missing ? 0 : d.block_size - 1048576, d.address(1), m.path() + "//vyd00001.mp4")});
  }
}

// The block files open by name in the folder the search holds, yet as opens of their whole
// paths: the hooks see those paths and a path map still names where a block file lies; a
// folder given through a symlink is the folder it names; and a folder renamed during the
// search (another disk's folder put at its path) still gives its own blocks, not those of
// what now lies at the path.
TEST(V20Search, BlockFilesOpenInTheFolderTheSearchHolds) {
  V20Disk d;
  for (uint32_t f : {0u, 1u, 2u}) d.add_recording(3, f, {v20_seg(1, T0 + f, T0 + f + 1)}, 1);
  for (uint32_t f = 0; f < 3; ++f) d.keys[f].end = f + 1;
  V20Disk other;  // block 1 only, of another time
  other.add_recording(3, 1, {v20_seg(1, T0 + 100, T0 + 101)}, 1);
  const std::vector<std::pair<uint32_t, unsigned>> all = {{0, 0}, {1, 0}, {2, 0}};
  for (const char* what : {"mapped block file", "symlinked folder", "folder renamed"}) {
    SCOPED_TRACE(what);
    const std::string w = what;
    test::TempDir elsewhere;
    V20Mount o(V20Form::Folder, other);
    std::vector<std::string> opened;
    std::string disk_path;  // what the search is given
    runtime::Hooks hooks;
    const std::string moved = elsewhere.file("moved");
    std::string folder;
    hooks.on_open = [&](const char* path, unsigned) {
      opened.push_back(path);
      // Before the first block is opened, the disk folder moves and the other disk takes its path.
      if (w == "folder renamed" && opened.back() == disk_path + "//vyd00000.mp4") {
        std::filesystem::rename(folder, moved);
        std::filesystem::create_directory_symlink(o.folder(), folder);
      }
    };
    std::string mapped;
    if (w == "mapped block file") mapped = elsewhere.file("vyd00001.mp4");
    V20Mount m(V20Form::Folder, d, hooks);
    folder = m.folder();
    disk_path = m.path();
    if (w == "mapped block file") {
      // Block 1 lies elsewhere, under another name's map: the other disk's block 1.
      std::filesystem::copy_file(writers::v20_block_file(o.folder(), 1), mapped);
      std::filesystem::remove(writers::v20_block_file(m.folder(), 1));
      runtime::Hooks with_map = runtime::installed_hooks();
      with_map.path_map[m.path() + "//vyd00001.mp4"] = mapped;
      runtime::install_hooks(with_map);
    }
    if (w == "symlinked folder") {
      disk_path = elsewhere.file("link");
      std::filesystem::create_directory_symlink(m.folder(), disk_path);
    }
    CFindFile_V20_HardDisk s;
    int rc = -1;
    const auto r = test::run_search(s, disk_path, 3, 0, nullptr, nullptr, &rc);
    if (w == "folder renamed") {
      std::filesystem::remove(folder);
      std::filesystem::rename(moved, folder);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ids(r), all);
    ASSERT_EQ(r.size(), 3u);
    // Block 1 as the map names it, else the disk's own.
    EXPECT_EQ(r[1].start_time, w == "mapped block file" ? T0 + 100 : T0 + 1);
    const std::vector<std::string> blocks(opened.end() - 3, opened.end());
    EXPECT_EQ(blocks, (std::vector<std::string>{disk_path + "//vyd00000.mp4", disk_path + "//vyd00001.mp4",
                                                disk_path + "//vyd00002.mp4"}));
  }
}

TEST(V20Search, KeysBeyondTheImageEndTheirGuid) {
  V20Disk d;
  d.add_recording(3, 0, {v20_seg(1, T0, T0 + 1)}, 1);
  d.add_key(make_guid(3, 0, 1), 9);  // far past the image's end
  d.keys.back().end = T0 + 5;
  d.add_recording(3, 1, {v20_seg(1, T0, T0 + 1)}, 1);
  d.keys.back().end = T0 + 9;
  d.add_recording(3, 2, {v20_seg(1, T0, T0 + 1)}, 2);
  for (V20Form form : {V20Form::Image, V20Form::Device}) {
    SCOPED_TRACE(test::to_string(form));
    V20Mount m(form, d);
    ASSERT_EQ(writers::file_size(m.image()), d.address(3));
    EXPECT_EQ(ids(search(m, 3)), (std::vector<std::pair<uint32_t, unsigned>>{{0, 0}, {2, 0}}));
  }
}

// Runtime hooks (extending the mount's) that fail single-block reads of one block of the
// first copy, from the n-th on (the open scans the copy in larger reads, so n = 1 is the
// first a search makes).
class FailBlockReads {
 public:
  FailBlockReads(std::string file, uint64_t offset, uint64_t from_read, uint64_t count)
      : scoped_(hooks(std::move(file), offset, from_read, count)) {}

 private:
  static runtime::Hooks hooks(std::string file, uint64_t offset, uint64_t from, uint64_t count) {
    runtime::Hooks h = runtime::installed_hooks();
    auto reads = std::make_shared<uint64_t>(0);
    h.fail_read_if = [=](const std::string& path, uint64_t off, uint64_t size) {
      if (path != file || off != offset || size != STOR_BTREE_NODE_SIZE) return false;
      const uint64_t n = ++*reads;
      return n >= from && n < from + count;
    };
    return h;
  }
  runtime::ScopedHooks scoped_;
};

// The key walk of a GUID fails when its second leaf cannot be read: that GUID ends, the next
// one is searched. When the same leaf is needed to find the next GUID, the walk fails.
TEST(V20Search, DatabaseWalkFailures) {
  V20Disk d;
  d.add_recording(3, 0, {v20_seg(1, T0, T0 + 1)}, 1);
  for (uint32_t i = 1; i < 100; ++i) {
    d.add_key(make_guid(3, 0, 1), 0);
    d.keys.back().end = i;
  }
  d.add_recording(3, 1, {v20_seg(1, T0, T0 + 1)}, 2);
  V20Mount m(V20Form::Folder, d);

  const std::string index0 = m.folder() + "//INDEX00.bin";
  const writers::Bytes tree = writers::read_file(m.folder() + "/INDEX00.bin");
  const uint64_t first_leaf = get_u64(tree.data() + 88);
  const uint64_t second_leaf = get_u64(tree.data() + first_leaf + 32);
  const uint32_t first_leaf_keys = get_u32(tree.data() + first_leaf + 16);
  ASSERT_LT(first_leaf_keys, 100u);

  {
    FailBlockReads fail(index0, second_leaf, 1, 1);
    set_last_error(0);
    int rc = 0;
    std::vector<std::string> lacks;
    const auto r = search(m, 3, 0, nullptr, nullptr, &rc, &lacks);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(last_error(), 0u);
    ASSERT_EQ(r.size(), first_leaf_keys + 1u);
    EXPECT_EQ(r.back().file_number, 1u);  // GUID B after the cut-short GUID A
    // GUID A's walk stopped after the key of its last block read.
    EXPECT_EQ(lacks, std::vector<std::string>{lack_line(VOLREC_LACK_KEY_WALK, 1, VOLREC_LACK_NONE,
                                                        VOLREC_LACK_NONE, 1, 0, d.address(0), m.path())});
  }
  {
    FailBlockReads fail(index0, second_leaf, 1, 1000);
    set_last_error(0);
    int rc = 0;
    search(m, 3, 0, nullptr, nullptr, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(last_error(), 9u);
  }
}

TEST(V20Search, DebugLinesNameKeysAndSegments) {
  V20Disk d;
  d.add_recording(3, 2, {v20_seg(1, T0, T0 + 1)});
  d.keys.back().start = 11;
  d.keys.back().end = 22;
  V20Mount m(V20Form::Folder, d);
  search(m, 3, 1);
  char key_line[128];
  std::snprintf(key_line, sizeof key_line,
                "mox---file key id: %lld, StartTime:11, EndTime:22, type: 16\n",
                static_cast<long long>(d.address(2)));
  EXPECT_TRUE(m.debug().contains(key_line));
  EXPECT_TRUE(m.debug().contains("mox---CFindFile_V20_HardDisk::ReadSegInfo in, type:1"));
  EXPECT_TRUE(m.debug().contains(
      "mox---CFindFile_V20_HardDisk::ReadSegInfo in, m_StartTime:0, m_StopTime:-1"));
}

TEST(V20Search, EngineBuildsTheV20SearchAndResultsReadAsCalendarTimes) {
  V20Disk d;
  d.add_recording(3, 0, {v20_seg(1, T0, T0 + 61, 0, 4096)});
  V20Mount m(V20Form::Image, d);
  CFindFileEngine engine;
  const int h = engine.CreateFindFileHandle(m.path().c_str());
  ASSERT_GE(h, 0);
  CFindFile* s = engine.GetFindFileObject(h);
  ASSERT_NE(dynamic_cast<CFindFile_V20_HardDisk*>(s), nullptr);
  EXPECT_EQ(s->layout(), 3);
  ASSERT_EQ(s->FindVideoFile(m.path().c_str(), 3, 0, nullptr, nullptr), 0);
  FIND_DATA fd{};
  ASSERT_EQ(s->FindNextFile(&fd), 0);
  EXPECT_STREQ(fd.start_time, "20100101000000");
  EXPECT_STREQ(fd.end_time, "20100101000101");
  EXPECT_EQ(fd.file_size, 4096u);
  EXPECT_EQ(engine.DeleteFindFileHandle(h), 0);
}

TEST(V20Search, ReadSegInfoV20ReadsExactlyOneRecord) {
  test::TempDir dir;
  auto seg = v20_seg(7, 10, 20, 30, 40);
  seg.encoder = 0x12;
  seg.info_start = 50;
  seg.info_end = 60;
  writers::write_at(dir.file("b"), 512, writers::v20_segment_record(seg));
  writers::truncate_to(dir.file("b"), 1024 + 100);
  HdPtr h(HD_OpenFile(dir.file("b").c_str(), OSAL_OPEN_READ, 0));
  ASSERT_TRUE(h);
  segIdxRecord_V20 r{};
  ASSERT_EQ(ReadSegInfo_V20(h.get(), 512, &r), 0);
  EXPECT_EQ(r.type, 7);
  EXPECT_EQ(r.encoder, 0x12);
  EXPECT_EQ(r.start, 10u);
  EXPECT_EQ(r.end, 20u);
  EXPECT_EQ(r.data_start, 30u);
  EXPECT_EQ(r.data_end, 40u);
  EXPECT_EQ(r.info_start, 50u);
  EXPECT_EQ(r.info_end, 60u);
  EXPECT_EQ(ReadSegInfo_V20(h.get(), 1024, &r), -1);  // 100 bytes left
  EXPECT_EQ(ReadSegInfo_V20(h.get(), 1ull << 63, &r), -1);
  EXPECT_EQ(ReadSegInfo_V20(nullptr, 0, &r), -1);
  EXPECT_EQ(ReadSegInfo_V20(h.get(), 512, nullptr), -1);
}

}  // namespace
}  // namespace volrec

namespace volrec {
namespace {

// A segment's bytes and its frame-information area lie in its block's data area (before the
// last MiB); a record reaching past it would name the next block's bytes, another recording.
TEST_P(V20SearchForms, SegmentRangesLieInTheBlocksDataArea) {
  V20Disk d;
  const uint32_t area = static_cast<uint32_t>(d.block_size - 1048576);
  auto in_area = [&](uint32_t data_start, uint32_t data_end, uint32_t info_start, uint32_t info_end) {
    auto s = v20_seg(1, T0, T0 + 10, data_start, data_end);
    s.info_start = info_start;
    s.info_end = info_end;
    return s;
  };
  d.add_recording(3, 1,
                  {in_area(0, area, area, area),             // the whole data area
                   in_area(0, area + 0x2000, 0, 0),          // its end in the next block
                   in_area(area, area + 512, 0, 0),          // wholly past the area
                   in_area(0, 1000, 1000, area + 1),         // frame information past it
                   in_area(0, 1000, 0xFFFFFF00u, 0xFFFFFFFFu),
                   in_area(1000, 2000, 2000, 3000),
                   // each within the area, though their bits together are not
                   in_area(area - 1 - (area >> 1), area, area >> 1, area)});
  V20Mount m(GetParam(), d);
  std::vector<std::string> lacks;
  EXPECT_EQ(ids(search(m, 3, 0, nullptr, nullptr, nullptr, &lacks)),
            (std::vector<std::pair<uint32_t, unsigned>>{{1, 0}, {1, 5}, {1, 6}}));
  // Each segment passed over is named by its record.
  const uint64_t records = (m.raw() ? d.address(1) : 0) + d.block_size - 1048576;
  std::vector<std::string> expect;
  for (uint32_t i = 1; i <= 4; ++i)
    expect.push_back(lack_line(VOLREC_LACK_SEGMENT_RANGE, 0, 1, i, 1, records + 512 * (i + 1), d.address(1),
                               m.raw() ? m.path() : m.path() + "//vyd00001.mp4"));
  EXPECT_EQ(lacks, expect);
}

// Keys naming no block of the disk end their GUID's walk and are never read as another
// block: an address before the file area, one of a block number past what 32 bits count
// (which cut to 32 bits would name block 2), and one past the largest seek.
TEST_P(V20SearchForms, KeyAddressesNamingNoBlockEndTheirGuid) {
  for (uint64_t block_size : {uint64_t{0x200000}, uint64_t{1} << 33}) {
    SCOPED_TRACE(block_size);
    V20Disk d;
    d.block_size = block_size;
    const uint64_t S = d.file_area_start, B = d.block_size;
    auto add_address = [&](uint32_t serial, uint64_t address, uint32_t end) {
      V20Key k;
      k.guid = make_guid(3, 0, serial);
      k.address = address;
      k.end = end;
      d.keys.push_back(k);
    };
    d.add_recording(3, 0, {v20_seg(1, T0, T0 + 1)}, 1);
    d.keys.back().end = 1;
    if (B == 0x200000) {
      add_address(1, S - 1, 2);                        // before the file area
      add_address(2, S + (uint64_t{1} << 31) * B, 1);  // block 2^31
      add_address(3, S + ((uint64_t{1} << 32) + 2) * B, 1);
    } else {
      add_address(1, S + ((uint64_t{1} << 30) - 1) * B, 2);  // its index area past 2^63
    }
    d.add_recording(3, 2, {v20_seg(1, T0, T0 + 1)}, 1);  // after the bad key: not reached
    d.keys.back().end = 3;
    d.add_recording(3, 1, {v20_seg(1, T0, T0 + 1)}, 4);  // another GUID: searched
    V20Mount m(GetParam(), d);
    set_last_error(0);
    int rc = -1;
    EXPECT_EQ(ids(search(m, 3, 0, nullptr, nullptr, &rc)),
              (std::vector<std::pair<uint32_t, unsigned>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(last_error(), 0u);
  }
}

}  // namespace
}  // namespace volrec

namespace volrec {
namespace {

// A block's records are read a few at a time, not one by one: whatever the count, every
// segment record is found once, in order, and a block cut short gives the records before the
// cut. Blocks of 6, 7, 8 and 300 segments lie around the size of the first read.
TEST_P(V20SearchForms, EverySegmentRecordOfABlockIsReadOnce) {
  V20Disk d;
  const uint32_t counts[] = {6, 7, 8, 300, 300};
  std::vector<std::pair<uint32_t, unsigned>> want;
  for (uint32_t f = 0; f < std::size(counts); ++f) {
    std::vector<test::V20Segment> segs;
    for (uint32_t i = 0; i < counts[f]; ++i)
      segs.push_back(v20_seg(i % 3 == 2 ? 2 : 1, T0 + 10 * i, T0 + 10 * i + 10, 100 * i, 100 * i + 100));
    d.add_recording(3, f, segs);
    d.keys.back().end = f;  // keys in block order
    for (uint32_t i = 0; i < counts[f]; ++i)
      if (i % 3 != 2 && (f < 4 || i < 200)) want.emplace_back(f, i);  // block 4 is cut at 200
  }
  V20Mount m(GetParam(), d);
  const uint64_t cut = test::v20_file_record_offset(d, 4, m.raw()) + 512 * (1 + 200) + 300;
  test::truncate_to(m.raw() ? m.image() : test::v20_block_file(m.folder(), 4), cut);
  const auto r = search(m, 3, 1);
  EXPECT_EQ(ids(r), want);
  ASSERT_FALSE(r.empty());
  const _FileList& last = r.back();  // block 4, segment 199
  EXPECT_EQ(last.start_time, T0 + 1990);
  EXPECT_EQ(last.end_time, T0 + 2000);
  EXPECT_EQ(last.start_offset, (m.raw() ? d.address(4) : 0) + 19900);
  EXPECT_EQ(last.size, 100u);
}

// A block's first read takes as many records as the block before it named. Blocks of few
// segments after many, of more than the last, one being recorded and one cut short give
// every record once, in order; on a disk where no read of more than eight records succeeds,
// every block gives what a first read of eight and one of the rest give, whatever block came
// before: all its records when they are 16 at most, else those of its first eight.
TEST_P(V20SearchForms, FirstReadsSizedByTheBlockBeforeGiveTheRecordsOfEachBlockAlone) {
  V20Disk d;
  const uint32_t records[] = {300, 2, 9, 300, 41, 1, 300};  // block 4: count 40, being recorded
  constexpr uint32_t kCutBlock = 6, kCutAt = 50;
  for (uint32_t f = 0; f < std::size(records); ++f) {
    std::vector<test::V20Segment> segs;
    for (uint32_t i = 0; i < records[f]; ++i)
      segs.push_back(v20_seg(1, T0 + 10 * i, T0 + 10 * i + 10, 100 * i, 100 * i + 100));
    auto& b = d.add_recording(3, f, segs);
    if (f == 4) {
      b.state = 21;
      b.segment_count = records[f] - 1;
    }
    d.keys.back().end = f;  // keys in block order
  }
  auto want = [&](bool large_reads_fail) {
    std::vector<std::pair<uint32_t, unsigned>> w;
    for (uint32_t f = 0; f < std::size(records); ++f) {
      uint32_t n = f == kCutBlock ? kCutAt : records[f];
      if (large_reads_fail && records[f] + 1 > 16) n = 7;
      for (uint32_t i = 0; i < n; ++i) w.emplace_back(f, i);
    }
    return w;
  };
  for (const bool large_reads_fail : {false, true}) {
    SCOPED_TRACE(large_reads_fail);
    runtime::Hooks hooks;
    if (large_reads_fail) {
      const bool raw = GetParam() != V20Form::Folder;
      const uint64_t file_area = d.file_area_start;
      hooks.fail_read_if = [=](const std::string& path, uint64_t offset, uint64_t size) {
        const bool block = raw ? offset >= file_area : path.find("vyd") != std::string::npos;
        return block && size > 8 * 512;
      };
    }
    V20Mount m(GetParam(), d, hooks);
    const uint64_t cut = test::v20_file_record_offset(d, kCutBlock, m.raw()) + 512 * (1 + kCutAt) + 300;
    test::truncate_to(m.raw() ? m.image() : test::v20_block_file(m.folder(), kCutBlock), cut);
    const auto r = search(m, 3, 0);
    EXPECT_EQ(ids(r), want(large_reads_fail));
    const auto being_recorded =
        std::count_if(r.begin(), r.end(), [](const _FileList& n) { return n.being_recorded != 0; });
    EXPECT_EQ(being_recorded, large_reads_fail ? 0 : 1);
  }
}

}  // namespace
}  // namespace volrec

namespace volrec {
namespace {

// Byte order of two GUIDs, written out: GCC 12 at -O3 warns falsely inside std::vector's <.
bool guid_less(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return a.size() < b.size();
}

// In a folder the block's file is gone, which ends its GUID's walk; on a raw disk the block
// is there but holds no records: no segments, and the walk goes on.
void lose_block(const V20Mount& m, const V20Disk& d, uint32_t f) {
  if (m.raw())
    test::write_at(m.image(), test::v20_file_record_offset(d, f, true), test::Bytes(512 * 3, 0));
  else
    std::filesystem::remove(test::v20_block_file(m.folder(), f));
}

// A database of many GUIDs over many leaves: channel 3's among others, some spread over
// several leaves, some with keys of kinds below the recordings' (never read as blocks), one
// whose block is missing (the rest of that GUID is skipped), and the all-zero GUID (never
// searched). The results are those of a walk GUID by GUID in key order, as a model gives them.
TEST_P(V20SearchForms, ManyGuidsOverManyLeavesGiveTheResultsOfAWalkGuidByGuid) {
  V20Disk d;
  d.db_capacity = 4000;
  uint32_t next_block = 0;
  struct Planned {
    std::vector<uint8_t> guid;
    uint32_t status, end;
    uint64_t id;
    int block;  // -1: no block
  };
  std::vector<Planned> plan;
  auto add = [&](const std::vector<uint8_t>& guid, uint32_t status, uint32_t end, bool with_block) {
    V20Key k;
    k.guid = guid;
    k.status = status;
    k.end = end;
    int block = -1;
    if (with_block) {
      block = static_cast<int>(next_block++);
      d.blocks.push_back({static_cast<uint32_t>(block), 0, test::kAutoCount,
                          {v20_seg(1, T0 + end, T0 + end + 1), v20_seg(1, T0 + end + 1, T0 + end + 2)},
                          {}});
      k.address = d.address(static_cast<uint32_t>(block));
    } else {
      k.address = d.address(100000);  // never read: another channel, or a kind below
    }
    d.keys.push_back(k);
    plan.push_back({guid, status, end, k.address, block});
  };
  for (uint32_t serial = 0; serial < 900; ++serial) {
    if (serial % 7 == 3) {  // channel 3: a few keys, some of kinds below the recordings'
      const auto g = make_guid(3, 0, serial);
      add(g, 0, 5, false);
      const unsigned keys = serial % 49 == 3 ? 120 : 2;  // one GUID over several leaves
      for (unsigned i = 0; i < keys; ++i) add(g, i % 2 ? 32 : 16, i + 1, true);
    } else {
      add(make_guid(serial % 2 ? 1 : 5, 0, serial), 16, 1, false);
    }
  }
  add(make_guid(3, 1, 7), 16, 1, false);   // sub-number 1: not searched
  add(make_guid(0, 0, 0), 16, 1, false);   // the all-zero GUID
  // The 60th key of the GUID spread over several leaves (serial 3) names the missing block.
  int missing = -1;
  for (size_t i = 0, seen = 0; i < plan.size() && missing < 0; ++i)
    if (plan[i].guid == make_guid(3, 0, 3) && plan[i].block >= 0 && ++seen == 60)
      missing = plan[i].block;
  ASSERT_GE(missing, 0);

  V20Mount m(GetParam(), d);
  lose_block(m, d, static_cast<uint32_t>(missing));

  // The model: keys in tree order; per GUID of channel 3, sub 0, the keys above
  // (GUID, 16, 0, 0) until a block cannot be read.
  std::vector<Planned> order = plan;
  std::sort(order.begin(), order.end(), [](const Planned& a, const Planned& b) {
    if (a.guid != b.guid) return guid_less(a.guid, b.guid);
    if (a.status != b.status) return a.status < b.status;
    if (a.end != b.end) return a.end < b.end;
    return a.id < b.id;
  });
  std::vector<std::pair<uint32_t, unsigned>> want;
  bool stopped = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const Planned& k = order[i];
    if (i == 0 || k.guid != order[i - 1].guid) stopped = false;
    const bool searched = k.guid[9] == 3 && k.guid[10] == 0 && k.guid[11] == 0 && k.guid[12] == 0;
    if (!searched || stopped || k.block < 0) continue;
    if (k.block == missing) {
      stopped = !m.raw();
      continue;
    }
    want.emplace_back(k.block, 0);
    want.emplace_back(k.block, 1);
  }
  const auto r = search(m, 3);
  EXPECT_EQ(ids(r), want);
  EXPECT_GT(want.size(), 400u);
}

// A database of one key a GUID over many leaves laid out in address order: the walk takes
// the leaf chain in a few reads of growing runs, each leaf once, and the results are those of
// a walk GUID by GUID (GUIDs in byte order), whichever form the disk has.
TEST_P(V20SearchForms, ALeafChainInAddressOrderIsReadInFewReads) {
  V20Disk d;
  d.db_capacity = 6000;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> recordings;  // GUID, block
  for (uint32_t serial = 0; serial < 6000; ++serial) {
    if (serial % 10 == 7) {
      const uint32_t block = static_cast<uint32_t>(recordings.size());
      d.add_recording(3, block, {v20_seg(1, T0 + serial, T0 + serial + 1)}, serial);
      recordings.emplace_back(make_guid(3, 0, serial), block);
    } else {
      d.add_key(make_guid(serial % 2 ? 1 : 5, 0, serial), 0);
    }
  }
  std::sort(recordings.begin(), recordings.end(),
            [](const auto& a, const auto& b) { return guid_less(a.first, b.first); });
  std::vector<std::pair<uint32_t, unsigned>> want;
  for (const auto& r : recordings) want.emplace_back(r.second, 0);

  V20Mount m(GetParam(), d);
  if (m.raw()) {
    EXPECT_EQ(ids(search(m, 3)), want);
    return;
  }
  // The leaf chain, from the first copy's bytes.
  const writers::Bytes tree = writers::read_file(m.folder() + "/INDEX00.bin");
  uint64_t leaves = 0;
  bool in_order = true;
  for (uint64_t leaf = get_u64(tree.data() + 88), last = 0; leaf != ~uint64_t{0}; ++leaves) {
    ASSERT_LE(leaf + 4096, tree.size());
    in_order = in_order && leaf > last;
    last = leaf;
    leaf = get_u64(tree.data() + leaf + 32);
  }
  ASSERT_GT(leaves, 100u);
  ASSERT_TRUE(in_order);

  runtime::Hooks h = runtime::installed_hooks();
  auto reads = std::make_shared<uint64_t>(0);
  h.on_read = [reads, before = h.on_read](const std::string& path, uint64_t off, uint64_t n) {
    if (before) before(path, off, n);
    if (path.find("INDEX00.bin") != std::string::npos) ++*reads;
  };
  runtime::ScopedHooks scoped(h);
  EXPECT_EQ(ids(search(m, 3)), want);
  // The open's scan, a descent, and runs doubling up to 256 leaves: far fewer than a read a
  // leaf.
  EXPECT_LT(*reads, leaves / 4) << leaves << " leaves";
}

// A three-level tree of thousands of GUIDs in which channel 3's are few: most leaves hold
// only GUIDs of other channels (1, 5, FE FE, FF FF, and channel 3 with sub-number 1), which
// the walk passes by what the open read of them; channel 3's GUIDs sit at leaf ends and
// starts, one spreads over several leaves, one's block is missing. The results are the
// model's, GUID by GUID in key order, also when the first copy has a leaf failing its check
// (the second copy is then searched).
TEST_P(V20SearchForms, FewGuidsOfTheChannelAmongThousandsGiveTheModelsResults) {
  V20Disk d;
  d.db_capacity = 6000;
  struct Planned {
    std::vector<uint8_t> guid;
    uint32_t status, end;
    int block;  // -1: none
  };
  std::vector<Planned> plan;
  uint32_t next_block = 0;
  for (uint32_t serial = 0; serial < 4500; ++serial) {
    if (serial % 97 == 11) {
      const auto g = make_guid(3, 0, serial);
      const unsigned keys = serial == 205 ? 150 : 1 + serial % 3;
      if (serial % 2) {  // a kind below the recordings': never read as a block
        d.add_key(g, 0, 0);
        plan.push_back({g, 0, 0, -1});
      }
      for (unsigned k = 0; k < keys; ++k) {
        const uint32_t block = next_block++;
        d.add_recording(3, block, {v20_seg(1, T0 + block, T0 + block + 1)}, serial);
        d.keys.back().status = k % 2 ? 32 : 16;
        d.keys.back().end = k + 1;
        plan.push_back({g, d.keys.back().status, k + 1, static_cast<int>(block)});
      }
    } else {
      static const uint16_t kOther[] = {1, 5, 0xFEFE, 0xFFFF, 3};
      const uint16_t channel = kOther[serial % 5];
      d.add_key(make_guid(channel, channel == 3 ? 1 : 0, serial), 0);
    }
  }
  // The 40th key of the GUID over several leaves names a block that is gone.
  int missing = -1;
  for (size_t i = 0, seen = 0; i < plan.size() && missing < 0; ++i)
    if (plan[i].guid == make_guid(3, 0, 205) && ++seen == 40) missing = plan[i].block;
  ASSERT_GE(missing, 0);

  std::vector<Planned> order = plan;
  std::stable_sort(order.begin(), order.end(), [](const Planned& a, const Planned& b) {
    if (a.guid != b.guid) return guid_less(a.guid, b.guid);
    if (a.status != b.status) return a.status < b.status;
    return a.end < b.end;
  });

  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "first copy damaged" : "sound");
    V20Mount m(GetParam(), d);
    lose_block(m, d, static_cast<uint32_t>(missing));
    const std::string index0 = m.raw() ? m.image() : m.folder() + "/INDEX00.bin";
    const uint64_t start = m.raw() ? d.index0_offset : 0;
    const uint64_t blocks = get_u64(writers::read_at(index0, start, 4096).data() + 96);
    const writers::Bytes all = writers::read_at(index0, start, blocks * 4096);  // the first copy
    auto block_at = [&](uint64_t addr) { return all.data() + (addr - start); };
    unsigned depth = 1;
    for (uint64_t n = get_u64(block_at(start) + 80); get_u64(block_at(n) + 24) != ~uint64_t{0}; ++depth)
      n = get_u64(block_at(n) + 24);
    ASSERT_EQ(depth, 3u);
    // Leaves of other channels only, in chain order.
    std::vector<uint64_t> other_only;
    uint64_t leaves = 0;
    for (uint64_t leaf = get_u64(block_at(start) + 88); leaf != ~uint64_t{0}; ++leaves) {
      const unsigned char* b = block_at(leaf);
      bool wanted = false;
      for (uint32_t i = 0; i < get_u32(b + 16); ++i) {
        const unsigned char* g = b + 96 + 48 * i + 8;
        wanted = wanted || (g[9] == 3 && g[10] == 0 && g[11] == 0 && g[12] == 0);
      }
      if (!wanted) other_only.push_back(leaf);
      leaf = get_u64(b + 32);
    }
    ASSERT_GT(other_only.size(), leaves / 2);
    if (damaged) test::write_at(index0, other_only[other_only.size() / 2] + 500, test::Bytes{0x5A, 0xA5});

    std::vector<std::pair<uint32_t, unsigned>> want;
    bool stopped = false;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || order[i].guid != order[i - 1].guid) stopped = false;
      if (stopped || order[i].block < 0 || order[i].status < 16) continue;
      if (order[i].block == missing) {
        stopped = !m.raw();  // raw: the block is there, without records
        continue;
      }
      want.emplace_back(order[i].block, 0);
    }
    testing::internal::CaptureStdout();
    int rc = -1;
    const auto r = search(m, 3, 0, nullptr, nullptr, &rc);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ids(r), want);
    EXPECT_GT(want.size(), 100u);
    for (const auto& n : r) EXPECT_EQ(n.start_time, T0 + n.file_number);
  }
}

}  // namespace
}  // namespace volrec

namespace volrec {
namespace {

// Through the engine a raw disk is opened once for its recognition, its index database (both
// copies) and its blocks, and the results handed out are the direct search's, in order,
// with the time texts printf would write, over days of segments. Each open failed in turn
// still fails the search with its own error.
TEST(V20Search, EngineSearchOfARawDiskOpensItOnceAndHandsOutTheDirectSearchsResults) {
  V20Disk d;
  for (uint32_t f = 0; f < 3; ++f) {
    std::vector<test::V20Segment> segs;
    for (uint32_t i = 0; i < 300; ++i) {
      const uint32_t t = T0 - 86400 + (f * 300 + i) * 701;  // across midnights, from 2009
      segs.push_back(v20_seg(1, t, t + 700, 100 * i, 100 * i + 100));
    }
    d.add_recording(3, f, segs);
    d.keys.back().end = f;
  }
  V20Mount m(V20Form::Image, d);
  const std::vector<_FileList> want = search(m, 3);
  ASSERT_EQ(want.size(), 900u);

  struct Run {
    int rc = -1;
    uint32_t error = 0;
    std::vector<FIND_DATA> found;
    int image_opens = 0;
  };
  auto run = [&](uint64_t fail_open_at) {
    Run r;
    runtime::Hooks h;
    h.fail_open_at = fail_open_at;
    h.on_open = [&](const char* path, unsigned) { r.image_opens += m.path() == path; };
    runtime::ScopedHooks scoped(h);
    set_last_error(0);
    CFindFileEngine engine;
    const int handle = engine.CreateFindFileHandle(m.path().c_str());
    CFindFile* s = engine.GetFindFileObject(handle);
    if (s != nullptr) r.rc = s->FindVideoFile(m.path().c_str(), 3, 0, nullptr, nullptr);
    FIND_DATA fd{};
    while (r.rc == 0 && s->FindNextFile(&fd) == 0) r.found.push_back(fd);
    r.error = last_error();
    return r;
  };
  const Run clean = run(0);
  ASSERT_EQ(clean.rc, 0);
  EXPECT_EQ(clean.image_opens, 1);
  ASSERT_EQ(clean.found.size(), want.size());
  auto digits = [](uint32_t seconds) {
    const TIME_PARA t = g_TimetToTimepara(static_cast<int32_t>(seconds));
    char s[16] = {};
    std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return std::string(s, sizeof s);
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const FIND_DATA& fd = clean.found[i];
    ASSERT_STREQ(fd.file_name, want[i].file_name);
    ASSERT_EQ(std::string(fd.start_time, sizeof fd.start_time), digits(want[i].start_time));
    ASSERT_EQ(std::string(fd.end_time, sizeof fd.end_time), digits(want[i].end_time));
    ASSERT_EQ(fd.file_size, 100u);
  }

  // Every open failed in turn: the first is the ZELWS probe (nothing lost), then the
  // recognition's open of the image (no recorder disk); there is no other.
  std::vector<std::pair<int, uint32_t>> outcomes;
  for (uint64_t at = 1; at <= 6; ++at) {
    const Run failed = run(at);
    SCOPED_TRACE(at);
    if (failed.rc == 0) {
      EXPECT_EQ(failed.found.size(), want.size());
      continue;
    }
    EXPECT_TRUE(failed.found.empty());
    outcomes.emplace_back(static_cast<int>(at), failed.error);
  }
  EXPECT_EQ(outcomes, (std::vector<std::pair<int, uint32_t>>{{2, VOLREC_ERR_PATH}}));
}

// However its index copies fare, a raw disk's search opens the disk once: both copies are read
// through that open (the reads are the disk's, under its path, for the hooks as for anyone),
// so a copy with a torn block gives way to the other through it, and the disk is closed once,
// after the database let go of it. The results are the sound disk's, in order.
TEST(V20Search, ARawDiskIsOpenedOnceAndBothIndexCopiesAreReadThroughThatOpen) {
  struct Case {
    const char* what;
    int torn;  // the copy with a torn leaf, -1 for none
    const char* says;
  };
  const Case cases[] = {{"both copies sound", -1, ""},
                        {"first copy torn", 0, "first tree is damaged, skip it. second tree is ok.\n"},
                        {"second copy torn", 1, "second tree is damaged, skip it. first tree is ok.\n"}};
  const V20Disk d = mixed_disk();
  auto describe = [](const V20Mount& m, const FIND_DATA& fd) {  // the disk's path left out
    return std::string(fd.file_name).substr(m.path().size()) + " " + fd.start_time + " " +
           fd.end_time + " " + std::to_string(fd.file_size);
  };
  for (V20Form form : {V20Form::Image, V20Form::Device}) {
    std::vector<std::string> sound;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << test::to_string(form) << ", " << c.what);
      V20Mount m(form, d);
      if (c.torn >= 0) {
        const uint64_t at = c.torn == 0 ? d.index0_offset : d.index1_offset;
        test::set_byte(m.image(), test::leaf_address(m.image(), at, 0) + 3000, 0x5A);
      }
      std::multiset<std::string> opened;
      std::set<int> copies_read;
      runtime::Hooks h = runtime::installed_hooks();  // the mount's, for the device form
      h.on_open = [&](const char* path, unsigned) { opened.insert(path); };
      h.on_read = [&](const std::string& path, uint64_t off, uint64_t) {
        if (path != m.path() || off < d.index0_offset || off >= kDiskInfoRawCopy2) return;
        copies_read.insert(off < d.index1_offset ? 0 : 1);
      };
      std::vector<std::string> found;
      int rc = -1;
      uint64_t open_files = 0;
      testing::internal::CaptureStdout();
      {
        runtime::ScopedHooks scoped(h);
        CFindFileEngine engine;
        const int handle = engine.CreateFindFileHandle(m.path().c_str());
        CFindFile* s = engine.GetFindFileObject(handle);
        rc = s != nullptr ? s->FindVideoFile(m.path().c_str(), 3, 0, nullptr, nullptr) : -1;
        open_files = runtime::counts().open_files;
        FIND_DATA fd{};
        while (rc == 0 && s->FindNextFile(&fd) == 0) found.push_back(describe(m, fd));
      }
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(open_files, 0u) << "a leak or a second close";
      EXPECT_EQ(opened, (std::multiset<std::string>{m.path() + "//ZELWS", m.path()}));
      EXPECT_EQ(copies_read, (std::set<int>{0, 1}));
      EXPECT_NE(out.find(c.says), std::string::npos) << out;
      ASSERT_EQ(found.size(), 8u);
      if (c.torn < 0) sound = found;
      EXPECT_EQ(found, sound);
    }
  }
}

}  // namespace
}  // namespace volrec

namespace volrec {
namespace {

// What the index names and cannot be read is passed over as before and named: a block file
// cut short of its file record, segment records whose read fails, and more lacks than are
// kept, of which the first are named and all counted.
TEST_P(V20SearchForms, WhatTheIndexNamesButCannotBeReadIsNamed) {
  V20Disk d;
  std::vector<writers::V20Segment> many;
  for (uint32_t i = 0; i < 20; ++i) many.push_back(v20_seg(1, T0 + i, T0 + i + 1));
  d.add_recording(3, 0, {v20_seg(1, T0, T0 + 1)}, 1);
  d.keys.back().end = 1;
  d.add_recording(3, 1, {v20_seg(1, T0 + 1, T0 + 2)}, 1);
  d.keys.back().end = 2;
  d.add_recording(3, 2, many, 2);
  const uint64_t area = d.block_size - 1048576;  // where a block's index area starts in it
  auto block_at = [&](const V20Mount& m, uint32_t f) { return (m.raw() ? d.address(f) : 0) + area; };
  auto file_of = [&](const V20Mount& m, uint32_t f) {
    char name[32];
    std::snprintf(name, sizeof name, "//vyd%05u.mp4", f);
    return m.raw() ? m.path() : m.path() + name;
  };
  using Ids = std::vector<std::pair<uint32_t, unsigned>>;
  Ids block2;
  for (unsigned i = 0; i < 20; ++i) block2.push_back({2, i});

  if (GetParam() == V20Form::Folder) {
    SCOPED_TRACE("a block file cut short of its file record");
    V20Mount m(GetParam(), d);
    writers::truncate_to(writers::v20_block_file(m.folder(), 1), 1000);
    std::vector<std::string> lacks;
    Ids expect = {{0, 0}};
    expect.insert(expect.end(), block2.begin(), block2.end());
    EXPECT_EQ(ids(search(m, 3, 0, nullptr, nullptr, nullptr, &lacks)), expect);
    EXPECT_EQ(lacks, std::vector<std::string>{lack_line(VOLREC_LACK_FILE_RECORD, 1, 1, VOLREC_LACK_NONE, 1,
                                                        area, d.address(1), file_of(m, 1))});
  }
  {
    SCOPED_TRACE("segment records whose read fails");
    V20Mount m(GetParam(), d);
    // The first read of block 2 takes its file record and 7 segment records; the read of
    // the other 13 fails.
    const uint64_t rest = block_at(m, 2) + 8 * 512;
    runtime::Hooks h = runtime::installed_hooks();
    h.fail_read_if = [rest](const std::string&, uint64_t at, uint64_t size) {
      return at == rest && size == 13 * 512;
    };
    runtime::ScopedHooks scoped(h);
    std::vector<std::string> lacks;
    Ids expect = {{0, 0}, {1, 0}};
    expect.insert(expect.end(), block2.begin(), block2.begin() + 7);
    EXPECT_EQ(ids(search(m, 3, 0, nullptr, nullptr, nullptr, &lacks)), expect);
    EXPECT_EQ(lacks, std::vector<std::string>{lack_line(VOLREC_LACK_SEGMENTS, 2, 2, 7, 13, rest,
                                                        d.address(2), file_of(m, 2))});
  }
  {
    SCOPED_TRACE("more lacks than are kept");
    V20Disk ruined = d;
    // Blocks that are not there: missing files in a folder, past the end of an image.
    const uint32_t gone = SearchLacks::kKept + 6;
    for (uint32_t k = 0; k < gone; ++k) ruined.add_key(make_guid(3, 0, 100 + k), 10 + k);
    V20Mount m(GetParam(), ruined);
    CFindFile_V20_HardDisk s;
    const auto r = test::run_search(s, m.path(), 3, 0);
    EXPECT_EQ(r.size(), 22u);  // blocks 0, 1 and 2 as before
    EXPECT_EQ(s.lacks().total(), gone);
    ASSERT_EQ(s.lacks().kept(), SearchLacks::kKept);
    const uint32_t why = m.raw() ? VOLREC_LACK_FILE_RECORD : VOLREC_LACK_BLOCK_MISSING;
    for (uint32_t k : {0u, SearchLacks::kKept - 1}) {
      const VOLREC_FIND_LACK& l = s.lacks().at(k);
      EXPECT_EQ(lack_line(l.reason, get_be32(l.guid), l.file_number, l.segment, l.count, l.offset, l.address, l.path),
                lack_line(why, 100 + k, 10 + k, VOLREC_LACK_NONE, 1, m.raw() ? block_at(m, 10 + k) : 0,
                          d.address(10 + k), file_of(m, 10 + k)));
    }
  }
}

}  // namespace
}  // namespace volrec
