/*
 * Writes disks with the Moro index builder and checks what CFindFile_Moro finds on them. Each test
 * describes its files and segments in an IndexPlan, has it written to a temporary folder, and
 * compares the list that run_search returns for a channel and a caller type. Files can be placed
 * in the ring or in the plan's entry for a channel, and a search has to consider both places.
 */
#include "search/find_file_moro.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/last_error.h"
#include "search/run_search.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/moro_index_builder.h"
#include "support/times.h"

namespace volrec {
namespace {

using writers::file;
using writers::seg;

const uint32_t T0 = test::utc_seconds(2010, 6, 15, 12, 30, 45);

TEST(MoroSearch, ResultsCarryOffsetsOnly) {
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = 4;
  auto s = seg(1, T0, T0 + 60, 1000, 5000);
  s.encoder = 0x21;  // Moro records have neither encoder nor frame-information area
  s.info_start = 6000;
  spec.place_ring(0, {file(3, 7, {s})});
  writers::write_moro_disk(d.path(), spec);

  CFindFile_Moro search;
  EXPECT_EQ(search.layout(), 1);
  test::DebugCapture cap;
  auto r = test::run_search(search, d.path(), 7, 0);
  EXPECT_TRUE(cap.contains("[Debug]mox---FindVideoFile_Moro\n"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(std::string(r[0].file_name), d.path() + "//ch07_00000000003000001.mp4");
  // A packed time, from the low bits up: 6 bits of seconds (45), 6 of minutes (30), 5 of hours
  // (12), 5 of day (15), 4 of month (6), then the years since 2000 (10).
  EXPECT_EQ(r[0].start_time, 0x299EC7ADu);
  EXPECT_EQ(r[0].start_offset, 1000u);
  EXPECT_EQ(r[0].end_offset, 5000u);
  EXPECT_EQ(r[0].size, 4000u);
  EXPECT_EQ(r[0].layout, 1);
  EXPECT_EQ(r[0].encoding, 0);
  EXPECT_EQ(r[0].frame_info_start, 0u);
  EXPECT_EQ(r[0].frame_info_end, 0u);
}

TEST(MoroSearch, CallerTypesAndSubTypeMasks) {
  // File f holds one segment of (record type, sub-type) kKinds[f].
  const std::pair<uint8_t, uint8_t> kKinds[] = {{2, 0},  {2, 1}, {2, 2}, {2, 4}, {2, 8},
                                                {2, 16}, {2, 3}, {0, 2}, {1, 0}, {3, 0},
                                                {4, 0},  {5, 0}, {6, 16}};
  constexpr uint32_t n = sizeof kKinds / sizeof kKinds[0];
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = n + 1;
  std::vector<writers::IdxFilePlan> files;
  for (uint32_t f = 0; f < n; ++f) {
    auto s = seg(kKinds[f].first, T0, T0 + 1);
    s.sub_type = kKinds[f].second;
    files.push_back(file(f, 1, {s}));
  }
  spec.place_ring(0, files);
  writers::write_moro_disk(d.path(), spec);

  // Files 0 to 6 have record type 2, and caller type 2 takes them whatever their sub-type.
  const std::set<uint32_t> type2 = {0, 1, 2, 3, 4, 5, 6};
  std::set<uint32_t> all;
  for (uint32_t f = 0; f < n; ++f) all.insert(f);
  // Caller types 5, 6, 8 and 9 want record type 2 with one exact sub-type: 5 finds file 2
  // (sub-type 2) but not file 6, whose sub-type 3 merely includes that bit. Caller type 13 selects
  // everything, as 0 does.
  const std::pair<int, std::set<uint32_t>> cases[] = {
      {0, all},  {1, {8}}, {2, type2}, {3, {12}}, {4, {7}},   {5, {2}},  {6, {3}},
      {7, {11}}, {8, {4}}, {9, {5}},   {10, {9}}, {11, {10}}, {13, all},
  };
  for (const auto& [type, expect] : cases) {
    SCOPED_TRACE(type);
    CFindFile_Moro search;
    std::set<uint32_t> got;
    for (const auto& r : test::run_search(search, d.path(), 1, type)) got.insert(r.file_number);
    EXPECT_EQ(got, expect);
  }
}

TEST(MoroSearch, AFileWhoseEndTimeIsZeroYieldsNothing) {
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = 4;
  auto ring = file(0, 1, {seg(1, T0, T0 + 10)});
  // Only the file's own end time is cleared; its segment keeps valid times, so the segment alone
  // would have matched.
  ring.end = 0;
  spec.place_ring(0, {ring, file(1, 1, {seg(1, T0, T0 + 10)})});
  spec.entries[1] = file(2, 1, {seg(1, T0, T0 + 10)});
  spec.entries[1].end = 0;
  writers::write_moro_disk(d.path(), spec);
  // The null start admits a file ending at time 0 to the segment test; there it is refused.
  CFindFile_Moro search;
  auto r = test::run_search(search, d.path(), 1, 0);
  ASSERT_EQ(r.size(), 1u);
  // Files 0 and 2 are left out, one from the ring and one from the channel's entry; only file 1
  // kept its end time.
  EXPECT_EQ(r[0].file_number, 1u);
}

TEST(MoroSearch, ChannelsFrom33OnHaveNoEntry) {
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = 6;
  spec.place_ring(0, {file(0, 40, {seg(1, T0, T0 + 10)})});
  spec.entries[32] = file(1, 32, {seg(1, T0, T0 + 10)});
  spec.entries[33] = file(2, 33, {seg(1, T0, T0 + 10)});  // lands in unread header bytes
  writers::write_moro_disk(d.path(), spec);
  // Channel 40 has no entry but is found through the ring, 32 is the last channel whose entry is
  // read, and 33 finds nothing although its file was written.
  const std::pair<int, std::vector<uint32_t>> cases[] = {{40, {0}}, {32, {1}}, {33, {}}};
  for (const auto& [channel, files] : cases) {
    SCOPED_TRACE(channel);
    CFindFile_Moro search;
    std::vector<uint32_t> got;
    for (const auto& r : test::run_search(search, d.path(), channel, 0))
      got.push_back(r.file_number);
    EXPECT_EQ(got, files);
  }
}

}  // namespace
}  // namespace volrec
