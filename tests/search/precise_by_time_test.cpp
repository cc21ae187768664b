// Narrowing the first and last results of a search to the key frames of a window's start and
// stop: Saba and v2.0 through the frame-information area or the program stream, Moro through
// the frame groups with the media header's place kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "search/find_file_moro.h"
#include "search/find_file_saba.h"
#include "search/find_file_v20.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/media_frame_info_writer.h"
#include "writers/stream_disk_builder.h"
#include "support/v20/v20_disk.h"

namespace volrec {
namespace {

using writers::TimedDisk;

constexpr uint32_t T0 = 1276605000;  // 2010-06-15 12:30:00 UTC

TIME_PARA at(unsigned seconds_after_t0) {
  return TIME_PARA{2010, 6, 15, 12, 30 + static_cast<int>(seconds_after_t0 / 60),
                   static_cast<int>(seconds_after_t0 % 60)};
}

std::vector<_FileList> nodes(const CFindFile& s) {
  std::vector<_FileList> out;
  _FileList n{};
  for (uint32_t i = 0; s.peek_result(i, &n); ++i) out.push_back(n);
  return out;
}

// Searches the disk with all types over [start, stop], narrows, and returns the results.
template <class Search>
std::vector<_FileList> narrowed(const std::string& disk, int channel, const TIME_PARA& start,
                                const TIME_PARA& stop) {
  Search s;
  EXPECT_EQ(s.FindVideoFile(disk.c_str(), channel, 0, &start, &stop), 0);
  EXPECT_EQ(s.PreciseByTime(&start, &stop), 0);
  return nodes(s);
}

TEST(PreciseByTime, SabaFirstAndLastAreNarrowedAtBothEnds) {
  test::TempDir d;
  const TimedDisk disk = writers::write_saba_timed_disk(
      d.path(), 1, {{1, {{T0, 10}, {T0 + 10, 10}, {T0 + 20, 10}}}});
  const auto r = narrowed<CFindFile_Saba>(d.path(), 1, at(3), at(25));
  ASSERT_EQ(r.size(), 3u);
  const auto& seg = disk.segments;
  EXPECT_EQ(r[0].start_offset, seg[0].keys[3]);  // the key frame of 12:30:03
  EXPECT_EQ(r[0].end_offset, seg[0].end);        // no key frame after the stop in it
  EXPECT_EQ(r[1].start_offset, seg[1].start);    // the middle is left whole
  EXPECT_EQ(r[1].end_offset, seg[1].end);
  EXPECT_EQ(r[2].start_offset, seg[2].start);    // starts before the window's start
  EXPECT_EQ(r[2].end_offset, seg[2].keys[6]);    // the first key frame after 12:30:25
  EXPECT_EQ(r[0].size, seg[0].end - seg[0].start);  // the size stays the search's
}

TEST(PreciseByTime, ASingleResultIsNarrowedOnce) {
  test::TempDir d;
  const TimedDisk disk = writers::write_saba_timed_disk(d.path(), 1, {{1, {{T0, 10}}}});
  const auto r = narrowed<CFindFile_Saba>(d.path(), 1, at(3), at(7));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].start_offset, disk.segments[0].keys[3]);
  EXPECT_EQ(r[0].end_offset, disk.segments[0].keys[8]);
}

TEST(PreciseByTime, SabaFrameInformationAreaSparesTheStreamScan) {
  test::TempDir d;
  writers::StreamSegmentPlan spec;
  spec.segment = writers::ps_key_frames(T0, 10).bytes;
  writers::FrameInfoWriter info;
  for (uint32_t i = 10; i-- > 0;) info.key_frame(T0 + i, 1000 + 7 * i);  // latest first
  spec.frame_info = info.build();
  spec.start_seconds = T0;
  spec.end_seconds = T0 + 10;
  const writers::StreamDisk disk = writers::write_saba_stream_disk(d.path(), spec);
  const TIME_PARA start = at(3), stop = at(7);
  CFindFile_Saba s;
  ASSERT_EQ(s.FindVideoFile(d.path().c_str(), 1, 0, &start, &stop), 0);
  std::vector<uint64_t> segment_reads;
  runtime::Hooks h;
  h.on_read = [&](const std::string& path, uint64_t offset, uint64_t) {
    if (path == disk.recording && offset >= disk.start && offset < disk.end)
      segment_reads.push_back(offset);
  };
  {
    runtime::ScopedHooks hooks(h);
    ASSERT_EQ(s.PreciseByTime(&start, &stop), 0);
  }
  EXPECT_TRUE(segment_reads.empty());
  const auto r = nodes(s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].start_offset, disk.start + 1000 + 7 * 3);
  EXPECT_EQ(r[0].end_offset, disk.start + 1000 + 7 * 8);
}

TEST(PreciseByTime, MoroKeepsTheHeaderOffsetAtTheSegmentStart) {
  test::TempDir d;
  const TimedDisk disk =
      writers::write_moro_timed_disk(d.path(), 2, {{4, {{T0, 10}, {T0 + 10, 10}}}});
  const auto r = narrowed<CFindFile_Moro>(d.path(), 2, at(3), at(15));
  ASSERT_EQ(r.size(), 2u);
  const auto& seg = disk.segments;
  EXPECT_EQ(r[0].header_offset, seg[0].start);
  EXPECT_EQ(r[0].start_offset, seg[0].keys[3]);
  EXPECT_EQ(r[0].end_offset, seg[0].end);
  EXPECT_EQ(r[1].header_offset, seg[1].start);
  EXPECT_EQ(r[1].start_offset, seg[1].keys[0]);  // the first frame, after the media header
  EXPECT_EQ(r[1].end_offset, seg[1].keys[5] + 448 + 348);  // the last frame of 12:30:15
}

TEST(PreciseByTime, EmptyListAndFailures) {
  test::TempDir d;
  writers::write_saba_timed_disk(d.path(), 1, {{1, {{T0, 10}}}});
  const TIME_PARA late = at(100), later = at(110);
  {
    CFindFile_Saba s;
    ASSERT_EQ(s.FindVideoFile(d.path().c_str(), 1, 0, &late, &later), 0);
    test::DebugCapture cap;
    EXPECT_EQ(s.PreciseByTime(&late, &later), 0);
    EXPECT_TRUE(cap.contains("mox---"));
  }
  // A segment without key frames cannot be narrowed: -1, and the node is as it was.
  test::TempDir plain;
  writers::StreamSegmentPlan spec;
  spec.start_seconds = T0;
  spec.end_seconds = T0 + 10;
  const writers::StreamDisk disk = writers::write_saba_stream_disk(plain.path(), spec);
  const TIME_PARA start = at(3), stop = at(7);
  CFindFile_Saba s;
  ASSERT_EQ(s.FindVideoFile(plain.path().c_str(), 1, 0, &start, &stop), 0);
  EXPECT_EQ(s.PreciseByTime(&start, &stop), -1);
  _FileList first{};
  ASSERT_TRUE(s.peek_result(0, &first));
  EXPECT_EQ(first.start_offset, disk.start);
  EXPECT_EQ(first.end_offset, disk.end);
}

class PreciseByTimeV20 : public ::testing::TestWithParam<test::V20Form> {};
INSTANTIATE_TEST_SUITE_P(Forms, PreciseByTimeV20,
                         ::testing::Values(test::V20Form::Folder, test::V20Form::Device),
                         [](const auto& i) { return std::string(test::to_string(i.param)); });

TEST_P(PreciseByTimeV20, NarrowsInTheBlockOrOnTheDevice) {
  const writers::TimedStream ps = writers::ps_key_frames(T0, 10);
  writers::V20Disk disk;
  disk.add_recording(3, 1, {writers::v20_seg(1, T0, T0 + 10, 0, static_cast<uint32_t>(ps.bytes.size()))})
      .data = ps.bytes;
  test::V20Mount m(GetParam(), disk);
  const auto r = narrowed<CFindFile_V20_HardDisk>(m.path(), 3, at(3), at(7));
  ASSERT_EQ(r.size(), 1u);
  const uint64_t base = m.raw() ? disk.address(1) : 0;
  EXPECT_EQ(r[0].start_offset, base + ps.keys[3]);
  EXPECT_EQ(r[0].end_offset, base + ps.keys[8]);
}

}  // namespace
}  // namespace volrec
