#include "media/ps_search.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "writers/media_ps_writer.h"
#include "writers/media_time.h"
#include "media_fixture.h"

namespace volrec {
namespace {

using writers::Bytes;
using writers::PsWriter;
using test::RecordingFile;

constexpr uint32_t kWindow = 262144;
const uint32_t kT0 = writers::packed_time(2011, 5, 6, 7, 8, 0);

uint32_t at_second(int s) { return writers::plus_seconds(kT0, static_cast<uint32_t>(s)); }

// Ordinary stream bytes up to at least `target`: packs of one video packet each.
void stream_until(PsWriter& w, uint64_t target) {
  while (w.size() < target) {
    w.pack();
    w.video(Bytes(2000, 0x55));
  }
}

struct Hit {
  int rc = -1;
  uint64_t position = 0;
  unsigned time = 0;
};

Hit forward(_FILE_HANDLE* f, uint64_t low, uint64_t high) {
  Hit h;
  h.rc = FindIFrameSequence_Ps(f, low, high, &h.position, &h.time);
  return h;
}

Hit reverse(_FILE_HANDLE* f, uint64_t low, uint64_t high) {
  Hit h;
  h.rc = FindIFrameReverse_Ps(f, low, high, &h.position, &h.time);
  return h;
}

TEST(KeyFrameSearch, ForwardWindowsOverlapSoNoMapIsMissed) {
  PsWriter w;
  w.fill_to(kWindow - 5);  // starts in the last 10 bytes of the first window
  const uint64_t late = w.timed_map(at_second(1));
  w.fill_to(2 * kWindow + 10 * 1000);
  RecordingFile rec(w.bytes());
  const Hit h = forward(rec.open(), 0, w.size());
  ASSERT_EQ(h.rc, 0);
  EXPECT_EQ(h.position, late);
  EXPECT_EQ(h.time, at_second(1));
}

TEST(KeyFrameSearch, AMapCutByTheWindowEndIsReadWhole) {
  PsWriter w;
  w.fill_to(kWindow - 20);  // 20 bytes of it in the first window, too few to parse
  const uint64_t cut = w.timed_map(at_second(2));
  w.fill_to(kWindow + 5000);
  RecordingFile rec(w.bytes());
  _FILE_HANDLE* f = rec.open();
  const Hit h = forward(f, 0, w.size());
  ASSERT_EQ(h.rc, 0);
  EXPECT_EQ(h.position, cut);
  // A map cut by the region's end is not a key frame.
  EXPECT_EQ(forward(f, 0, cut + 20).rc, -1);
}

TEST(KeyFrameSearch, MapsWithoutATimeArePassedInBothDirections) {
  PsWriter w;
  const uint64_t timeless_first = w.map(writers::descriptor(0x05, {1, 2, 3, 4}));  // at low
  w.fill_to(1000);
  w.map({});
  w.fill_to(5000);
  const uint64_t timed = w.timed_map(at_second(3));
  w.fill_to(9000);
  w.map(writers::descriptor(0x0A, Bytes(30, 0)));
  w.fill_to(12000);
  RecordingFile rec(w.bytes());
  _FILE_HANDLE* f = rec.open();
  EXPECT_EQ(timeless_first, 0u);
  EXPECT_EQ(forward(f, 0, w.size()).position, timed);
  EXPECT_EQ(reverse(f, 0, w.size()).position, timed);
  EXPECT_EQ(forward(f, timed + 1, w.size()).rc, -1);
  EXPECT_EQ(reverse(f, 0, timed).rc, -1);
}

TEST(KeyFrameSearch, BackwardWindowsOverlapAcrossWindowStarts) {
  PsWriter w;
  w.fill_to(100000);
  const uint64_t low_map = w.timed_map(at_second(4));
  w.fill_to(1000000);
  const uint64_t high = w.size();
  // A map that begins 3 bytes before the first backward window and ends inside it.
  PsWriter w2;
  w2.fill_to(high - kWindow - 3);
  const uint64_t straddling = w2.timed_map(at_second(5));
  w2.fill_to(high);
  for (auto [bytes, expected] : {std::pair{w.bytes(), low_map}, std::pair{w2.bytes(), straddling}}) {
    RecordingFile rec(bytes);
    const Hit h = reverse(rec.open(), 0, high);
    ASSERT_EQ(h.rc, 0);
    EXPECT_EQ(h.position, expected);
  }
}

TEST(KeyFrameSearch, FirstAndLastKeyFrameOfARange) {
  PsWriter w;
  std::vector<uint64_t> maps;
  for (int k = 0; k < 4; ++k) {
    stream_until(w, 30000 * (k + 1));
    uint64_t m = 0;
    w.key_frame(at_second(k), 500, &m);
    maps.push_back(m);
  }
  stream_until(w, w.size() + 20000);
  RecordingFile rec(w.bytes());
  _FILE_HANDLE* f = rec.open();
  EXPECT_EQ(forward(f, maps[1], w.size()).position, maps[1]);  // at low counts
  EXPECT_EQ(forward(f, maps[1] + 1, w.size()).position, maps[2]);
  EXPECT_EQ(reverse(f, 0, maps[2]).position, maps[1]);  // below high only
  EXPECT_EQ(reverse(f, 0, maps[2] + 40).position, maps[2]);
  EXPECT_EQ(reverse(f, maps[3], w.size()).time, at_second(3));
  // A range of 10 bytes or less holds no key frame.
  EXPECT_EQ(forward(f, maps[0], maps[0] + 10).rc, -1);
  EXPECT_EQ(reverse(f, maps[0], maps[0] + 10).rc, -1);
  EXPECT_EQ(forward(f, 500, 400).rc, -1);
}

TEST(PackSearch, FindsTheLastPackBelowAPosition) {
  PsWriter w;
  w.fill_to(5000);
  const uint64_t first = w.pack();
  w.fill_to(700000 - kWindow - 2);  // straddles the start of the first backward window
  const uint64_t second = w.pack();
  w.fill_to(700000);
  RecordingFile rec(w.bytes());
  _FILE_HANDLE* f = rec.open();
  uint64_t pos = 0;
  ASSERT_EQ(FindPSHReverse_Ps(f, 0, 700000, &pos), 0);
  EXPECT_EQ(pos, second);
  ASSERT_EQ(FindPSHReverse_Ps(f, 0, second + 3, &pos), 0);  // not wholly below high
  EXPECT_EQ(pos, first);
  EXPECT_EQ(FindPSHReverse_Ps(f, first + 1, second + 3, &pos), -1);
}

// The key frames of the bisection fixture, in seconds after kT0: several in one second,
// gaps of a few seconds.
const std::vector<int> kSeconds = {2, 3, 4, 5, 5, 5, 6, 8, 9, 10, 10, 11, 14, 15,
                                   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};

struct Recording {
  Bytes bytes;
  std::vector<uint64_t> packs;  // the pack of each key frame
};

Recording bisection_fixture() {
  PsWriter w;
  Recording r;
  stream_until(w, 10000);
  for (int s : kSeconds) {
    r.packs.push_back(w.key_frame(at_second(s), 3000));
    stream_until(w, w.size() + 70000);
  }
  r.bytes = w.bytes();
  return r;
}

// What a position of each mode means, on a sorted list of key frames.
uint64_t expected_start(const Recording& r, int s) {
  for (size_t k = 0; k < kSeconds.size(); ++k)
    if (kSeconds[k] == s) return r.packs[k];
  if (s < kSeconds.front()) return r.packs.front();
  size_t last_before = 0;
  for (size_t k = 0; k < kSeconds.size(); ++k)
    if (kSeconds[k] < s) last_before = k;
  return r.packs[last_before];
}

uint64_t expected_end(const Recording& r, int s, uint64_t high) {
  for (size_t k = 0; k < kSeconds.size(); ++k)
    if (kSeconds[k] > s) return r.packs[k];
  return high;
}

TEST(PreciseFileByTimePs, EveryTimeFindsThePackOfItsKeyFrame) {
  const Recording r = bisection_fixture();
  RecordingFile rec(r.bytes);
  const uint64_t high = r.bytes.size();
  for (int s = 0; s <= 30; ++s) {
    SCOPED_TRACE(s);
    uint64_t start = 1, end = 1;
    EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(s), 1, &start), 0);
    EXPECT_EQ(start, expected_start(r, s));
    EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(s), 2, &end), 0);
    EXPECT_EQ(end, expected_end(r, s, high));
  }
}

TEST(PreciseFileByTimePs, AWindowEndingAfterTheRegionKeepsItsLastGroup) {
  const Recording r = bisection_fixture();
  RecordingFile rec(r.bytes);
  // A region from the key frame of second 8 to the pack of second 16.
  const uint64_t low = r.packs[7], high = r.packs[14];
  uint64_t pos = 0;
  ASSERT_EQ(PreciseFileByTime_Ps(rec.c_path(), low, high, at_second(1), 1, &pos), 0);
  EXPECT_EQ(pos, low);
  ASSERT_EQ(PreciseFileByTime_Ps(rec.c_path(), low, high, at_second(15), 2, &pos), 0);
  EXPECT_EQ(pos, high);
  ASSERT_EQ(PreciseFileByTime_Ps(rec.c_path(), low, high, at_second(40), 2, &pos), 0);
  EXPECT_EQ(pos, high);
  ASSERT_EQ(PreciseFileByTime_Ps(rec.c_path(), low, high, at_second(40), 1, &pos), 0);
  EXPECT_EQ(pos, r.packs[13]);  // the last key frame of the region
}

TEST(PreciseFileByTimePs, WithoutAPackTheKeyFrameItselfIsReported) {
  PsWriter w;
  w.fill_to(100);
  const uint64_t map = w.timed_map(at_second(1));
  w.fill_to(5000);
  RecordingFile rec(w.bytes());
  uint64_t pos = 0;
  EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, w.size(), at_second(1), 1, &pos), -1);
  EXPECT_EQ(pos, map);
}

TEST(PreciseFileByTimePs, RefusesBadArgumentsAndEmptyRegions) {
  const Recording r = bisection_fixture();
  RecordingFile rec(r.bytes);
  const uint64_t high = r.bytes.size();
  uint64_t pos = 77;
  EXPECT_EQ(PreciseFileByTime_Ps(nullptr, 0, high, kT0, 1, &pos), -1);
  EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, kT0, 0, &pos), -1);
  EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, kT0, 3, &pos), -1);
  EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, kT0, 1, nullptr), -1);
  EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, r.packs[0], kT0, 1, &pos), -1);  // no key frame
  EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), high, high, kT0, 1, &pos), -1);
  EXPECT_EQ(pos, 77u);
  test::DebugCapture debug;
  EXPECT_EQ(PreciseFileByTime_Ps((rec.path() + ".missing").c_str(), 0, high, kT0, 1, &pos), -1);
  EXPECT_TRUE(debug.contains("[Debug]mox --- Can't open the file located!"));
}

TEST(PreciseFileByTimePs, AFailedReadIsAFailureNotTheRegionsEnd) {
  Recording r = bisection_fixture();
  // More than a window after the last key frame, so the walk after it has to read.
  r.bytes.resize(r.bytes.size() + 300000, 0);
  RecordingFile rec(r.bytes);
  const uint64_t high = r.bytes.size();
  uint64_t pos = 0;
  {
    // The first key frame, then two windows back to the last; the fourth read is the walk
    // after the last.
    runtime::Hooks h;
    h.fail_reads_from = 4;
    runtime::ScopedHooks hooks(h);
    EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(40), 2, &pos), -1);
  }
  {
    runtime::Hooks h;
    h.max_read = 4096;
    runtime::ScopedHooks hooks(h);
    EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(10), 1, &pos), -1);
  }
  EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(40), 2, &pos), 0);
  EXPECT_EQ(pos, high);
}

TEST(PreciseFileByTimePs, ARunOfOneSecondIsSteppedThroughTheWindowsRead) {
  // 2 MB of key frames all stamped with second 5, after one of second 4: mode 1 walks back
  // over the run to its first key frame, mode 2 from the run's start forward over it to the
  // region's end. Each window is read about once, not once per key frame.
  PsWriter w;
  const uint64_t before = w.key_frame(at_second(4));
  const uint64_t first = w.key_frame(at_second(5));
  while (w.size() < 2000000) w.key_frame(at_second(5));
  RecordingFile rec(w.bytes());
  const uint64_t high = w.size(), windows = high / kWindow + 1;
  struct Case {
    int mode;
    uint64_t low, want;
  } cases[] = {{1, before, first}, {2, first, high}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    runtime::ScopedHooks hooks(runtime::Hooks{});
    uint64_t pos = 0;
    EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), c.low, high, at_second(5), c.mode, &pos), 0);
    EXPECT_EQ(pos, c.want);
    EXPECT_LE(runtime::counts().reads, 2 * windows + 4);
  }
}

TEST(PreciseFileByTimePs, RegionsAcrossAndBeyondFourGiB) {
  const Recording r = bisection_fixture();
  for (uint64_t base : {(uint64_t{4} << 30) - 700000, (uint64_t{5} << 30) + 4}) {
    SCOPED_TRACE(base);
    RecordingFile rec(r.bytes, base);
    const uint64_t high = base + r.bytes.size();
    _FILE_HANDLE* f = rec.open();
    EXPECT_EQ(forward(f, base + r.packs[12], high).time, at_second(kSeconds[12]));
    EXPECT_EQ(reverse(f, base, high).time, at_second(kSeconds.back()));
    for (int s : {1, 5, 12, 19, 27, 30}) {
      uint64_t pos = 0;
      EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), base, high, at_second(s), 1, &pos), 0);
      EXPECT_EQ(pos, base + expected_start(r, s)) << s;
      EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), base, high, at_second(s), 2, &pos), 0);
      EXPECT_EQ(pos, s >= kSeconds.back() ? high : base + expected_end(r, s, 0)) << s;
    }
  }
}

}  // namespace
}  // namespace volrec
