/*
 * Checks how frame group headers are recognised, how they are found forward and backward in a byte
 * range, and how a time is turned into a file position. The recordings are made by
 * FrameGroupWriter, whose frame() returns where each frame landed, and those positions are what
 * the searches must return. PreciseFileByTime_Zel is tried in mode 1, which gives the start of a
 * piece, and in mode 2, which gives its end. Times are whole seconds counted from kT0.
 */
#include "media/frame_group_search.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "writers/media_frame_group_writer.h"
#include "writers/media_time.h"
#include "media_fixture.h"

namespace volrec {
namespace {

using writers::Bytes;
using writers::FrameGroupWriter;
using writers::kFrameKey;
using writers::kFrameP;
using test::RecordingFile;

// The window size in bytes that the boundary positions and the read budget below are worked out
// from. If the search reads in another size, those cases no longer land on its boundaries.
constexpr uint32_t kWindow = 262144;
const uint32_t kT0 = writers::packed_time(2009, 11, 12, 13, 14, 0);
uint32_t at_second(int s) { return writers::plus_seconds(kT0, static_cast<uint32_t>(s)); }

// Each case changes one 32-bit field of a valid header, so a refusal can come only from that
// field. The values sit on both sides of a limit: frame type 0x1007 passes and 0x1008 fails, field
// 7 passes at 0x101E and fails at 0x101F.
TEST(GroupHeader, FourRulesMakeAHeader) {
  struct Case {
    const char* name;
    size_t field;
    uint32_t value;
    int valid;
  } cases[] = {
      {"as written", 6, kFrameKey, 1},       {"frame type 0x1007", 6, 0x1007, 1},
      {"frame type 0x1000", 6, 0x1000, 0},   {"frame type 0x1008", 6, 0x1008, 0},
      {"stream kind 0x1001", 3, 0x1001, 1},  {"stream kind 0x1002", 3, 0x1002, 0},
      {"stream kind 0x0FFF", 3, 0x0FFF, 0},  {"field 7 at 0x101E", 7, 0x101E, 1},
      {"field 7 at 0x101F", 7, 0x101F, 0},   {"marker 2", 0, 2, 0},
      {"marker 0", 0, 0, 0},                 {"unread field changed", 9, 0xFFFFFFFF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes h = writers::group_header(kFrameKey, kT0);
    // Fields are numbered in 4-byte words, so field 6 is overwritten at byte 24.
    writers::le32(h, c.field * 4, c.value);
    const VIDEO_GROUP_HEADER_STRU s = decode_group_header(record_view<kGroupHeaderSize>(h.data()));
    EXPECT_EQ(CheckVideoGroupHeader_Zel(&s), c.valid);
    // The check on the decoded structure and the check on the raw bytes must agree, or two callers
    // could judge the same header differently.
    EXPECT_EQ(is_group_header(record_view<kGroupHeaderSize>(h.data())), c.valid == 1);
  }
  EXPECT_EQ(CheckVideoGroupHeader_Zel(nullptr), 0);
}

struct Hit {
  int rc = -1;
  uint64_t position = 0;
  VIDEO_GROUP_HEADER_STRU header{};
};

Hit forward(_FILE_HANDLE* f, uint64_t low, uint64_t high) {
  Hit h;
  h.rc = FindFrameSequence_Zel(f, low, high, &h.position, &h.header);
  return h;
}
Hit reverse(_FILE_HANDLE* f, uint64_t low, uint64_t high) {
  Hit h;
  h.rc = FindFrameReverse_Zel(f, low, high, &h.position, &h.header);
  return h;
}

// A header is 48 bytes long. At kWindow - 48 it ends exactly on the boundary, at -24 and -4 it is
// split across two windows, and at kWindow it opens the second one. A search that treated each
// window on its own would miss the split ones.
TEST(FrameSearch, HeadersAtAndAcrossWindowBoundariesAreFound) {
  for (uint64_t at : {uint64_t{kWindow} - 48, uint64_t{kWindow} - 24, uint64_t{kWindow} - 4,
                      uint64_t{kWindow}}) {
    SCOPED_TRACE(at);
    FrameGroupWriter w;
    w.fill_to(at);
    w.frame(kFrameP, kT0);
    // The total of 524388 bytes is a multiple of 4, which the backward search below relies on.
    w.fill_to(2 * kWindow + 100);
    RecordingFile rec(w.bytes());
    _FILE_HANDLE* f = rec.open();
    const Hit fw = forward(f, 0, w.size());
    ASSERT_EQ(fw.rc, 0);
    EXPECT_EQ(fw.position, at);
    EXPECT_EQ(fw.header.time(), kT0);
    // Backward with high - low a multiple of 4 tests the same positions.
    const Hit bw = reverse(f, 0, w.size());
    ASSERT_EQ(bw.rc, 0);
    EXPECT_EQ(bw.position, at);
  }
}

// Both ends of the range are strict: a header counts only if all 48 bytes lie between low and
// high.
TEST(FrameSearch, OnlyHeadersWhollyInsideTheRangeCount) {
  FrameGroupWriter w;
  const uint64_t a = w.frame(kFrameKey, kT0, 100);
  const uint64_t b = w.frame(kFrameP, at_second(1), 100);
  w.fill_to(1000);
  RecordingFile rec(w.bytes());
  _FILE_HANDLE* f = rec.open();
  // Starting 4 bytes into the first header rules it out, so the next frame is the answer.
  EXPECT_EQ(forward(f, a + 4, w.size()).position, b);
  EXPECT_EQ(reverse(f, 0, b + 47).position, a);  // b sticks out of the range
  EXPECT_EQ(reverse(f, 0, b + 48).position, b);
  EXPECT_EQ(forward(f, a, a + 47).rc, -1);  // 47 bytes hold no header
  EXPECT_EQ(reverse(f, a, a + 47).rc, -1);
  // The forward search steps by 4 from low. From a + 2 it passes over both a and b without ever
  // testing them, so callers must keep low in phase with the frames.
  EXPECT_EQ(forward(f, a + 2, b + 48).rc, -1);  // off the 4-byte phase of low
}

// A Moro segment: media header, then groups (key frame and P frames) with these seconds.
struct Segment {
  Bytes bytes;
  std::vector<uint64_t> at;  // position of every frame
  std::vector<int> second;
  std::vector<bool> key;
};

// Fills three parallel vectors, where index i describes the same frame in each. The 40-byte media
// header comes first, so frame 0 does not start at position 0.
Segment segment(const std::vector<std::pair<bool, int>>& frames, uint32_t payload = 3000) {
  FrameGroupWriter w;
  Segment s;
  w.media_header(Bytes(40, 0x42));
  for (auto [key, sec] : frames) {
    s.at.push_back(w.frame(key ? kFrameKey : kFrameP, at_second(sec), payload));
    s.second.push_back(sec);
    s.key.push_back(key);
  }
  s.bytes = w.bytes();
  return s;
}

//                           0           1          2           3
const std::vector<std::pair<bool, int>> kGroups = {{true, 10},  {false, 10}, {false, 11},
                                                   {false, 11}, {true, 12},  {false, 12},
                                                   {false, 13}, {true, 15},  {false, 15},
                                                   {false, 16}};

// Mode 1 goes to the last key frame at or before the time, because decoding cannot begin at a P
// frame. Second 11 gives frame 0, the key frame of second 10, and second 14, which no frame has,
// gives frame 4 of second 12. A time before all frames gives the first key frame.
TEST(PreciseFileByTimeZel, StartIsTheKeyFrameOpeningTheGroup) {
  const Segment s = segment(kGroups, 90000);  // frames spread over several windows
  RecordingFile rec(s.bytes);
  const uint64_t high = s.bytes.size();
  struct Case {
    int second;
    size_t frame;
  } cases[] = {{5, 0}, {10, 0}, {11, 0}, {12, 4}, {13, 4}, {14, 4}, {15, 7}, {16, 7}, {30, 7}};
  for (const Case& c : cases) {
    uint64_t pos = 0;
    EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), 0, high, at_second(c.second), 1, &pos), 0);
    EXPECT_EQ(pos, s.at[c.frame]) << c.second;
  }
}

// Mode 2 gives the position where the last frame at or before the time begins: second 11 gives
// frame 3 and the empty second 14 gives frame 6. A time before all frames gives frame 0.
TEST(PreciseFileByTimeZel, EndIsTheLastFrameOfTheTimeOrTheRegionsEnd) {
  const Segment s = segment(kGroups, 90000);
  RecordingFile rec(s.bytes);
  const uint64_t high = s.bytes.size();
  // All ones cannot be a frame index, so it can stand for the region's end in the table.
  const uint64_t kHigh = ~uint64_t{0};
  struct Case {
    int second;
    uint64_t frame;  // kHigh: the region's end
  } cases[] = {{5, 0},  {10, 1}, {11, 3}, {12, 5}, {13, 6},
               {14, 6}, {15, 8},
               {16, kHigh},   // the time of the last frame runs to the end
               {30, kHigh}};  // a time after the last key frame keeps its group
  for (const Case& c : cases) {
    uint64_t pos = 0;
    EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), 0, high, at_second(c.second), 2, &pos), 0);
    EXPECT_EQ(pos, c.frame == kHigh ? high : s.at[c.frame]) << c.second;
  }
}

// Second 12 gives frame 4, which keeps the frame of second 13 outside the piece. Seconds 13 and 20
// leave no later frame to keep out, so they give the region's end.
TEST(PreciseFileByTimeZel, EndStopsAtTheTimeAfterTheLastKeyFrame) {
  // The stop lies after the last key frame but before later frames: those stay out.
  const Segment s = segment({{true, 10}, {false, 10}, {true, 11}, {false, 11}, {false, 12},
                             {false, 13}});
  RecordingFile rec(s.bytes);
  const uint64_t high = s.bytes.size();
  const uint64_t kHigh = ~uint64_t{0};
  struct Case {
    int second;
    uint64_t frame;
  } cases[] = {{11, 3}, {12, 4}, {13, kHigh}, {20, kHigh}};
  for (const Case& c : cases) {
    uint64_t pos = 0;
    EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), 0, high, at_second(c.second), 2, &pos), 0);
    EXPECT_EQ(pos, c.frame == kHigh ? high : s.at[c.frame]) << c.second;
  }
}

TEST(PreciseFileByTimeZel, ARunOfOneSecondIsSteppedThroughTheWindowsRead) {
  // 2 MB of frames of second 5 (a key frame every tenth) after a group of second 4: mode 1
  // walks back over the run, mode 2 from its start forward, reading each window about once.
  std::vector<std::pair<bool, int>> frames = {{true, 4}, {false, 4}};
  // Frame 2 is both the first frame of second 5 and a key frame, since k = 0 is divisible by 10.
  for (int k = 0; k < 2000; ++k) frames.push_back({k % 10 == 0, 5});
  const Segment s = segment(frames, 1000);
  RecordingFile rec(s.bytes);
  // About 2 MB in windows of 256 KB makes some nine windows, so the limit below is around 22 reads
  // for 2002 frames. Reading a window anew for each frame would go far past it.
  const uint64_t high = s.bytes.size(), windows = high / kWindow + 1;
  struct Case {
    int mode;
    // Many key frames share second 5, and mode 1 must return the earliest of them, not the one
    // nearest the end.
    uint64_t low, want;
  } cases[] = {{1, 0, s.at[2]}, {2, s.at[2], high}};  // the last frame's time runs to the end
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    runtime::ScopedHooks hooks(runtime::Hooks{});
    uint64_t pos = 0;
    EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), c.low, high, at_second(5), c.mode, &pos), 0);
    EXPECT_EQ(pos, c.want);
    EXPECT_LE(runtime::counts().reads, 2 * windows + 4);
  }
}

// This failure still writes the position: the walk back stops at the first frame of the region,
// which is a P frame. Callers must therefore test the return code and not whether the position
// changed.
TEST(PreciseFileByTimeZel, NoKeyFrameBeforeTheTimeIsReportedWithThePositionReached) {
  const Segment s = segment(kGroups);
  RecordingFile rec(s.bytes);
  test::DebugCapture debug;
  uint64_t pos = 0;
  // From the first P frame on, the group of second 10 has no key frame in the region.
  EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), s.at[1], s.bytes.size(), at_second(11), 1, &pos), -1);
  EXPECT_EQ(pos, s.at[1]);
  EXPECT_TRUE(debug.contains("[Debug]mox --- Find the frame. But don't find the Iframe!"));
}

// Modes other than 1 and 2 are refused, as are a null path and a null result pointer. In contrast
// to a missing key frame, these failures leave the position as it was, which the final check on 5
// proves.
TEST(PreciseFileByTimeZel, RefusesBadArgumentsAndRegionsWithoutFrames) {
  const Segment s = segment(kGroups);
  RecordingFile rec(s.bytes);
  const uint64_t high = s.bytes.size();
  uint64_t pos = 5;
  EXPECT_EQ(PreciseFileByTime_Zel(nullptr, 0, high, kT0, 1, &pos), -1);
  EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), 0, high, kT0, 0, &pos), -1);
  EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), 0, high, kT0, 3, &pos), -1);
  EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), 0, high, kT0, 2, nullptr), -1);
  test::DebugCapture debug;
  EXPECT_EQ(PreciseFileByTime_Zel(rec.c_path(), 0, 40, kT0, 1, &pos), -1);  // media header only
  EXPECT_TRUE(debug.contains("[Debug]mox --- Can't find the frame which matched the time!"));
  EXPECT_EQ(PreciseFileByTime_Zel((rec.path() + "x").c_str(), 0, high, kT0, 1, &pos), -1);
  EXPECT_TRUE(debug.contains("[Debug]mox --- Can't open the file located!"));
  EXPECT_EQ(pos, 5u);
}

// With 40000-byte payloads frame 4 starts about 160000 bytes in, below the 4 GiB mark, and frame 8
// about 320000 bytes in, above it. The answers therefore fall on both sides, and a position cut to
// 32 bits would come out far too small.
TEST(PreciseFileByTimeZel, RegionsBeyondFourGiB) {
  const Segment s = segment(kGroups, 40000);
  const uint64_t base = (uint64_t{4} << 30) - 200000;  // the groups straddle 4 GiB
  RecordingFile rec(s.bytes, base);
  const uint64_t high = base + s.bytes.size();
  uint64_t pos = 0;
  ASSERT_EQ(PreciseFileByTime_Zel(rec.c_path(), base, high, at_second(13), 1, &pos), 0);
  EXPECT_EQ(pos, base + s.at[4]);
  ASSERT_EQ(PreciseFileByTime_Zel(rec.c_path(), base, high, at_second(15), 2, &pos), 0);
  EXPECT_EQ(pos, base + s.at[8]);
  EXPECT_GT(pos, uint64_t{4} << 30);
  ASSERT_EQ(PreciseFileByTime_Zel(rec.c_path(), base, high, at_second(40), 2, &pos), 0);
  EXPECT_EQ(pos, high);
}

}  // namespace
}  // namespace volrec
