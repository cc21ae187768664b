#include "media/ps_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "support/ps_model.h"
#include "writers/media_ps_writer.h"
#include "writers/media_time.h"
#include "media_fixture.h"

namespace volrec {
namespace {

using writers::Bytes;
using writers::PsWriter;
using test::RecordingFile;
using test::model_position;

constexpr uint32_t kWindow = 262144;
constexpr uint32_t kMapMargin = 10;  // a map is looked for where 10 bytes remain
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
  // region's end. Each byte is read about once, not once per key frame, and in reads of
  // many key frames each.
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
    uint64_t bytes = 0;
    runtime::Hooks h;
    h.on_read = [&bytes](const std::string&, uint64_t, uint64_t n) { bytes += n; };
    runtime::ScopedHooks hooks(h);
    uint64_t pos = 0;
    EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), c.low, high, at_second(5), c.mode, &pos), 0);
    EXPECT_EQ(pos, c.want);
    EXPECT_LE(bytes, (2 * windows + 4) * kWindow);
    EXPECT_LE(runtime::counts().reads, 4 * (2 * windows + 4));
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

// The searches back from a key frame read about as far as the last two key frames lay
// apart. Every third gap here differs from the others by a shift swept from far nearer to
// farther than the reads expect, and gaps beyond the most one read takes, with maps without
// a time close above some key frames: each position as the model finds it.
TEST(PreciseFileByTimePs, KeyFramesNearerAndFartherThanTheGapExpected) {
  constexpr uint64_t kPack = 14;
  const std::pair<uint64_t, int64_t> cases[] = {
      {120000, -60000}, {120000, -3000}, {120000, -1}, {120000, 0},    {120000, 1},
      {120000, 3749},   {120000, 3750},  {120000, 3751}, {120000, 9000}, {120000, 200000},
      {300000, 0},      {300000, -250000},
  };
  for (const auto& [gap, shift] : cases) {
    SCOPED_TRACE(::testing::Message() << gap << " shifted " << shift);
    PsWriter w;
    uint64_t map_at = 1000;
    const int frames = gap > 200000 ? 6 : 10;
    for (int s = 1; s <= frames; ++s) {
      w.fill_to(map_at - kPack);
      w.key_frame(at_second(s), 100);
      if (s % 4 == 1) w.map(writers::descriptor(0x41, {1, 2, 3}));
      map_at += s % 3 == 0 ? static_cast<uint64_t>(static_cast<int64_t>(gap) + shift) : gap;
    }
    stream_until(w, map_at + 50000);
    RecordingFile rec(w.bytes());
    for (int s = 0; s <= frames + 1; ++s) {
      for (int mode : {1, 2}) {
        uint64_t want = 0, got = 0;
        const int want_rc = model_position(rec.c_path(), 0, w.size(), at_second(s), mode, &want);
        EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, w.size(), at_second(s), mode, &got), want_rc);
        EXPECT_EQ(got, want) << s << " mode " << mode;
      }
    }
  }
}

// Key frames 200 KB apart but for one only 10 KB before the time asked for: the search
// back from that time's key frame, expecting the gap it learned, reads far below the key
// frame it needs. Bytes that read fails on there must not fail the positioning; a failure
// in the bytes it needs still does.
TEST(PreciseFileByTimePs, ReadsBeyondTheBytesNeededFailNothing) {
  PsWriter w;
  std::vector<uint64_t> packs;
  for (int s = 1; s <= 10; ++s) {
    w.fill_to(s == 1 ? 0 : s == 2 ? 390000 : (s - 1) * 200000);
    packs.push_back(w.key_frame(at_second(s)));
  }
  stream_until(w, 1900000);
  RecordingFile rec(w.bytes());
  const uint64_t high = w.size();
  struct Case {
    const char* what;
    uint64_t bad_from, bad_to;  // reads touching these bytes fail
    int rc;
  } cases[] = {
      {"unreadable bytes the search does not need", 250000, 260000, 0},
      {"unreadable bytes of the key frame before", packs[1] + 20, packs[1] + 30, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool touched = false;
    runtime::Hooks h;
    h.fail_read_if = [&c, &touched](const std::string&, uint64_t at, uint64_t n) {
      const bool bad = at < c.bad_to && at + n > c.bad_from;
      touched = touched || bad;
      return bad;
    };
    runtime::ScopedHooks hooks(h);
    uint64_t pos = 0;
    EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(3), 1, &pos), c.rc);
    EXPECT_TRUE(touched);
    if (c.rc == 0) {
      EXPECT_EQ(pos, packs[2]);
    }
  }
}

// A map whose descriptor loop is about `length` bytes, with a time descriptor at its end or
// none.
Bytes long_map(uint32_t length, const uint32_t* time) {
  Bytes loop;
  const Bytes last = time ? writers::time_descriptor(*time) : writers::descriptor(0x41, Bytes(9, 7));
  while (loop.size() + last.size() + 3 <= length) {
    const size_t body = std::min<size_t>(255, length - last.size() - loop.size() - 2);
    Bytes filler(body, 0x40);  // tag-like bytes, and now and then a start code inside
    if (body >= 40 && loop.size() % 3 == 0) {
      const unsigned char code[] = {0, 0, 1, 0xBC};
      std::copy(code, code + 4, filler.begin() + 30);
    }
    const Bytes d = writers::descriptor(0x41, filler);
    loop.insert(loop.end(), d.begin(), d.end());
  }
  loop.insert(loop.end(), last.begin(), last.end());
  const unsigned char head[] = {0, 0, 1, 0xBC, 0x00, 0x06, 0x80, 0xFF,
                                static_cast<unsigned char>(loop.size() >> 8),
                                static_cast<unsigned char>(loop.size())};
  Bytes m(sizeof head + loop.size());
  std::copy(head, head + sizeof head, m.begin());
  std::copy(loop.begin(), loop.end(), m.begin() + sizeof head);
  return m;
}

// Streams of key frames whose times go back and forth and repeat, with maps without a time,
// maps whose descriptors run for tens of KiB across window edges, stray and adjacent start
// codes, and gaps of more than a window: for every time around theirs, both modes and regions
// inside the file and past its end, PreciseFileByTime_Ps gives what the model gives.
TEST(PreciseFileByTimePs, AgreesWithTheWindowSearchesOnDisorderedStreams) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    PsWriter w;
    while (w.size() < 1200000) {
      const uint32_t kind = pick(100);
      const uint32_t second = at_second(static_cast<int>(pick(14)));
      if (kind < 30) {
        w.pack();
        Bytes b(100 + pick(40000));
        for (auto& c : b) c = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
        w.video(b);
      } else if (kind < 50) {
        w.key_frame(second, 500 + pick(3000));
      } else if (kind < 58) {
        w.map(writers::descriptor(0x41, {1, 2, 3}));
      } else if (kind < 64) {
        w.pack();
        w.raw(long_map(1000 + pick(64000), pick(3) ? &second : nullptr));
      } else if (kind < 68) {
        w.raw({0, 0, 1, 0xBC, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0xBC, 0, 0, 1, 0xBA});
      } else if (kind < 69) {
        // Start codes packed close: every place a window could start or end at meets one.
        Bytes b;
        const uint32_t period = 4 + pick(10);
        while (b.size() < 4000 + pick(30000)) {
          const Bytes code = {0, 0, 1, static_cast<unsigned char>(pick(4) ? 0xBC : 0xBA)};
          b.insert(b.end(), code.begin(), code.end());
          b.resize(b.size() + period - 4, static_cast<unsigned char>(pick(3)));
        }
        w.raw(b);
      } else if (kind < 71) {
        w.pack();
        w.video(Bytes(100000 + pick(300000), 0x33));
      } else {
        w.pack();
        w.padding(6 + pick(3000));
      }
    }
    RecordingFile rec(w.bytes());
    const uint64_t size = w.size();
    const uint64_t lo = pick(300000), hi = size - pick(300000);
    const std::pair<uint64_t, uint64_t> regions[] = {{0, size}, {lo, hi}, {lo, size + 500000}};
    for (const auto& [low, high] : regions) {
      for (int s = -1; s <= 14; ++s) {
        for (int mode : {1, 2}) {
          SCOPED_TRACE(::testing::Message() << low << ".." << high << " second " << s << " mode " << mode);
          const unsigned t = s < 0 ? kT0 - 1 : at_second(s);
          uint64_t want = 0, got = 0;
          const int want_rc = model_position(rec.c_path(), low, high, t, mode, &want);
          EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), low, high, t, mode, &got), want_rc);
          if (want_rc == 0) {
            EXPECT_EQ(got, want);
          }
        }
      }
    }
  }
}

// Key frames exactly where one read of the searches ends and the next begins (a whole
// window forward from the region's start, a whole window back from its end), and a last map
// whose descriptor loop ends one byte past the region: each as the model finds it.
TEST(PreciseFileByTimePs, KeyFramesAtTheSeamsOfTheReads) {
  struct Case {
    const char* what;
    uint64_t map_at;  // the seam key frame's map
    int second;       // its time
    int asked;        // the time asked for
    bool cut;         // the region ends one byte before the stream
  } cases[] = {
      {"first place of the second forward read", kWindow - kMapMargin + 1, 1, 0, false},
      {"last place of the first forward read", kWindow - kMapMargin, 1, 0, false},
      {"first place below the first backward read", 0, 9, 20, false},
      {"last map's descriptors cut by the region's end", 0, 9, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsWriter w;
    uint64_t seam = 0;
    if (c.map_at != 0) {
      w.fill_to(c.map_at - 14);
      w.key_frame(at_second(c.second), 100, &seam);
      stream_until(w, 600000);
      w.key_frame(at_second(c.second + 1));
      stream_until(w, 700000);
    } else {
      w.key_frame(at_second(1));
      stream_until(w, 300000);
      w.pack();
      seam = w.timed_map(at_second(c.second));  // the stream's last bytes
      if (!c.cut) w.fill_to(seam + kWindow + 1);  // the first backward read starts just above
    }
    RecordingFile rec(w.bytes());
    // Cut: the region ends one byte before the map's descriptor loop does (10 + 11 bytes).
    const uint64_t high = c.cut ? seam + 20 : w.size();
    ASSERT_TRUE(c.cut || c.map_at == 0 || seam == c.map_at);
    for (int mode : {1, 2}) {
      uint64_t want = 0, got = 0;
      const int want_rc = model_position(rec.c_path(), 0, high, at_second(c.asked), mode, &want);
      EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(c.asked), mode, &got), want_rc);
      EXPECT_EQ(got, want) << mode;
    }
  }
}

// Key frames swept across the places where the positioning's reads of a quarter window
// meet, and where they outgrow the bytes kept of earlier reads: the first key frame a
// distance above the region's start, the last one the same distance below its end (a long
// descriptor loop for the far ones), one between. Each position as the model finds it.
TEST(PreciseFileByTimePs, KeyFramesSweptAcrossTheSeamsOfShortReads) {
  for (uint64_t seam : {uint64_t{kWindow / 4}, uint64_t{kWindow / 2}, uint64_t{kWindow}}) {
    for (int d = -36; d <= 8; d += 4) {
      SCOPED_TRACE(::testing::Message() << "seam " << seam << " shift " << d);
      const uint32_t late = at_second(5);
      const Bytes far_map = long_map(seam == kWindow ? 30000 : 40, &late);
      PsWriter w;
      const auto shifted = [d](uint64_t at) { return static_cast<uint64_t>(static_cast<int64_t>(at) + d); };
      w.fill_to(shifted(seam - 14));
      w.key_frame(at_second(1), 100);
      stream_until(w, seam + 300000);
      w.key_frame(at_second(3), 100);
      stream_until(w, w.size() + 200000);
      w.pack();
      w.raw(far_map);
      const uint64_t high = shifted(w.size() + seam);
      w.fill_to(high);
      RecordingFile rec(w.bytes());
      for (int s : {1, 3, 5}) {
        for (int mode : {1, 2}) {
          uint64_t want = 0, got = 0;
          const int want_rc = model_position(rec.c_path(), 0, high, at_second(s), mode, &want);
          EXPECT_EQ(PreciseFileByTime_Ps(rec.c_path(), 0, high, at_second(s), mode, &got), want_rc);
          EXPECT_EQ(got, want) << s << " mode " << mode;
        }
      }
    }
  }
}

}  // namespace
}  // namespace volrec
