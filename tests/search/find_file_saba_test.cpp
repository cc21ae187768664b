/*
 * Checks CFindFile_Saba on disks written by the Saba index builder: what a result takes over from
 * its segment record, and which record types a caller type selects. Both tests place files in the
 * ring, write the disk to a temporary folder and compare the list from run_search.
 */
#include "search/find_file_saba.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "search/run_search.h"
#include "support/fs.h"
#include "writers/saba_index_builder.h"
#include "support/times.h"

namespace volrec {
namespace {

using writers::file;
using writers::seg;

const uint32_t T0 = test::utc_seconds(2010, 6, 15, 12, 30, 45);

TEST(SabaSearch, ResultsCarryTheSegmentRecord) {
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = 200;
  auto s = seg(1, T0, T0 + 60, 1000, 5000);
  s.encoder = 0x21;
  s.info_start = 6000;
  s.info_end = 7000;
  // Two segments come before the wanted one and must be passed over: the first has type 2 and ends
  // before the search begins, the second has zero times.
  spec.place_ring(0, {file(125, 3, {seg(2, T0 - 99, T0 - 90), seg(1, 0, 0), s})});
  writers::write_saba_disk(d.path(), spec);

  CFindFile_Saba search;
  EXPECT_EQ(search.layout(), 2);
  const TIME_PARA from = test::time_para_of(T0);
  auto r = test::run_search(search, d.path(), 3, 1, &from, nullptr);
  ASSERT_EQ(r.size(), 1u);
  const _FileList& n = r[0];
  EXPECT_EQ(std::string(n.file_name), d.path() + "//ch03_00000000125000201.mp4");
  EXPECT_EQ(n.file_number, 125u);
  EXPECT_EQ(n.start_time, 0x299EC7ADu);  // 2010-06-15 12:30:45
  // Minutes start at bit 6 of the packed time, so 60 seconds later adds 64 to the number, not 60.
  EXPECT_EQ(n.end_time, 0x299EC7ADu + (1u << 6));
  EXPECT_EQ(n.start_offset, 1000u);
  EXPECT_EQ(n.end_offset, 5000u);
  EXPECT_EQ(n.size, 4000u);
  EXPECT_EQ(n.header_offset, 0u);
  EXPECT_EQ(n.frame_info_start, 6000u);
  EXPECT_EQ(n.frame_info_end, 7000u);
  EXPECT_EQ(n.layout, 2);
  EXPECT_EQ(n.encoding, 0x21);
  EXPECT_EQ(search.record_type(), 1u);
  EXPECT_EQ(search.start_time(), 0x299EC7ADu);
  // The null end time was replaced by a far upper limit: year bits 63, month 1, day 1, which is
  // the start of 2063.
  EXPECT_EQ(search.stop_time(), 0xFC420000u);
}

TEST(SabaSearch, CallerTypesSelectRecordTypes) {
  // File f holds one segment of record type kTypes[f].
  const uint8_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 200};
  test::TempDir d;
  writers::IndexPlan spec;
  spec.file_count = 10;
  std::vector<writers::IdxFilePlan> files;
  for (uint32_t f = 0; f < 10; ++f) files.push_back(file(f, 1, {seg(kTypes[f], T0, T0 + 1)}));
  spec.place_ring(0, files);
  // Ten files fill a ring of ten, so start and end coincide. The search must take that as full,
  // not empty, or the cases below would find nothing.
  ASSERT_EQ(spec.ring_start, spec.ring_end);
  writers::write_saba_disk(d.path(), spec);

  const std::set<unsigned> all(std::begin(kTypes), std::end(kTypes));
  // Caller types 10 and 11 repeat 5 and 6. Values without a record type of their own, such as 12
  // and -1, select everything, which is also how record type 200 is reached.
  const std::pair<int, std::set<unsigned>> cases[] = {
      {0, all}, {1, {1}}, {2, {2}}, {3, {6}},  {4, {0}},  {5, {3}},  {6, {4}},
      {7, {5}}, {8, {7}}, {9, {8}}, {10, {3}}, {11, {4}}, {12, all}, {-1, all},
  };
  for (const auto& [type, expect] : cases) {
    SCOPED_TRACE(type);
    CFindFile_Saba search;
    std::set<unsigned> got;
    for (const auto& n : test::run_search(search, d.path(), 1, type))
      got.insert(kTypes[n.file_number]);
    EXPECT_EQ(got, expect);
  }
}

}  // namespace
}  // namespace volrec
