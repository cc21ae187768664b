// By-time streams: up to four disks of any layouts merged by start time, each segment with
// its own header, the first and last of every disk narrowed to the window, and a worker that
// ends by itself.
#include "stream/get_stream_by_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"
#include "support/v20/v20_disk.h"

namespace volrec {
namespace {

using writers::Bytes;
using test::StreamRecorder;
using writers::TimedDisk;

constexpr uint32_t T0 = 1276605000;  // 2010-06-15 12:30:00 UTC

TIME_PARA at(unsigned s) { return TIME_PARA{2010, 6, 15, 12, 30 + static_cast<int>(s / 60), static_cast<int>(s % 60)}; }

// One segment as it should arrive: its header call, then its bytes.
struct Expected {
  Bytes header;  // empty: any 40 bytes starting "RTVB"
  Bytes data;
};

Bytes range(const Bytes& b, uint64_t from, uint64_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}
// Bytes [from, to) of a timed segment, in recording-file positions.
Bytes part(const TimedDisk::Segment& s, uint64_t from, uint64_t to) {
  return range(s.bytes, from - s.start, to - s.start);
}

// Splits the calls into segments at each header call.
std::vector<Expected> received(const StreamRecorder& rec) {
  std::vector<Expected> out;
  for (const auto& c : rec.calls()) {
    if (c.type == STREAM_TYPE_HEADER) {
      out.push_back({c.data, {}});
    } else if (!out.empty()) {
      out.back().data.insert(out.back().data.end(), c.data.begin(), c.data.end());
    }
  }
  return out;
}

std::unique_ptr<CGetStreamByTime> start_by_time(std::vector<const char*> paths, const TIME_PARA* start,
                                                const TIME_PARA* stop, int channel,
                                                StreamRecorder* rec, unsigned block_kb = 8) {
  paths.resize(4, nullptr);
  auto s = std::make_unique<CGetStreamByTime>(paths.data(), start, stop, channel, block_kb,
                                              rec ? &StreamRecorder::callback : nullptr,
                                              rec ? rec->user() : 0, 2);
  return s;
}

// Streams [start, stop] of channel 1 from the disks until the worker ends by itself.
std::vector<Expected> run_to_end(std::vector<const char*> paths, unsigned start, unsigned stop) {
  const TIME_PARA from = at(start), to = at(stop);
  StreamRecorder rec;
  auto s = start_by_time(std::move(paths), &from, &to, 1, &rec);
  EXPECT_EQ(s->StartGetStream(), 0);
  EXPECT_TRUE(test::eventually([&] { return s->GetPos() == 100; }));
  return received(rec);
}

TEST(ByTime, MergesDisksByStartTimeAndNarrowsEachDisksEnds) {
  test::TempDir a, b;
  const TimedDisk saba = writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 10}, {T0 + 20, 10}}}});
  const TimedDisk moro =
      writers::write_moro_timed_disk(b.path(), 1, {{3, {{T0 + 10, 10}, {T0 + 30, 10}}}});
  const TIME_PARA start = at(2), stop = at(35);
  StreamRecorder rec;
  auto s = start_by_time({a.path().c_str(), nullptr, b.path().c_str(), nullptr}, &start, &stop, 1, &rec);
  ASSERT_EQ(s->StartGetStream(), 0);
  EXPECT_EQ(s->disk_count(), 2);
  EXPECT_EQ(s->search_count(), 2);
  EXPECT_STREQ(s->opened_disk(1), b.path().c_str());
  ASSERT_TRUE(test::eventually([&] { return s->GetPos() == 100; }));  // ends by itself

  const auto& A = saba.segments;
  const auto& M = moro.segments;
  const auto got = received(rec);
  ASSERT_EQ(got.size(), 4u);
  // Saba's first from its key frame of 12:30:02; Moro's from its first frame, with the
  // media header each Moro segment carries at its first byte; Moro's last up to the last
  // frame of 12:30:35.
  const std::vector<Expected> want = {
      {{}, part(A[0], A[0].keys[2], A[0].end)},
      {range(M[0].bytes, 0, 40), part(M[0], M[0].keys[0], M[0].end)},
      {{}, part(A[1], A[1].start, A[1].end)},
      {range(M[1].bytes, 0, 40), part(M[1], M[1].keys[0], M[1].keys[5] + 448 + 348)},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].header.size(), 40u);
    if (want[i].header.empty())
      EXPECT_EQ(std::memcmp(got[i].header.data(), "RTVB", 4), 0);
    else
      EXPECT_EQ(got[i].header, want[i].header);
    EXPECT_EQ(got[i].data.size(), want[i].data.size());
    EXPECT_TRUE(got[i].data == want[i].data);
  }
  for (const auto& c : rec.calls()) {
    EXPECT_EQ(c.handle, 2);
    EXPECT_LE(c.data.size(), 8192u);
  }
  EXPECT_EQ(s->StopGetStream(), 0);
}

TEST(ByTime, EqualStartsGoToTheLaterDiskFirst) {
  test::TempDir a, b;
  const TimedDisk first = writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 5}}}});
  const TimedDisk second = writers::write_saba_timed_disk(b.path(), 1, {{2, {{T0, 6}}}});
  const auto got = run_to_end({a.path().c_str(), b.path().c_str()}, 0, 59);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, second.segments[0].bytes);
  EXPECT_EQ(got[1].data, first.segments[0].bytes);
}

TEST(ByTime, WindowWithoutRecordingsEndsAtOnce) {
  test::TempDir a;
  writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 10}}}});
  EXPECT_TRUE(run_to_end({a.path().c_str()}, 100, 200).empty());
}

TEST(ByTime, DefaultsAndDisksThatCannotBeSearched) {
  test::TempDir a, not_a_disk;
  writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 10}}}});
  const std::string long_path(300, 'x');
  const TIME_PARA stop = at(30);
  auto s = start_by_time({not_a_disk.path().c_str(), long_path.c_str(), "", a.path().c_str()},
                         nullptr, &stop, 1, nullptr);
  EXPECT_EQ(s->disk_count(), 2);  // the empty and the too long path stay out
  const TIME_PARA& t = s->start_time();
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::vector<int>{2000, 1, 1, 0, 0, 1}));
  ASSERT_EQ(s->StartGetStream(), 0);
  EXPECT_EQ(s->search_count(), 1);
  EXPECT_STREQ(s->opened_disk(0), a.path().c_str());
  EXPECT_EQ(s->StopGetStream(), 0);

  set_last_error(0);
  test::DebugCapture cap;
  auto none = start_by_time({not_a_disk.path().c_str()}, nullptr, &stop, 1, nullptr);
  EXPECT_EQ(none->StartGetStream(), -1);
  EXPECT_EQ(last_error(), 14u);
  EXPECT_TRUE(cap.contains("mox---Can't create the findfile objects!"));
  TIME_PARA when = at(3);
  EXPECT_EQ(none->SetPosByTime(&when), -1);
  EXPECT_EQ(last_error(), 18u);
  EXPECT_EQ(none->SetPos(10), -1);
}

TEST(ByTime, ReadFailuresSkipToTheNextSegmentAndShortReadsLoseNothing) {
  test::TempDir a;
  const TimedDisk disk =
      writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 5}}}, {2, {{T0 + 5, 5}}}});
  const TIME_PARA start = at(0), stop = at(59);
  {
    // Without a callback the worker opens the first recording and waits; the first read
    // after the callback is set fails.
    StreamRecorder rec;
    auto s = start_by_time({a.path().c_str()}, &start, &stop, 1, nullptr);
    ASSERT_EQ(s->StartGetStream(), 0);
    runtime::Hooks h;
    h.fail_read_at = 1;
    runtime::ScopedHooks hooks(h);
    s->SetUseData(&rec);
    ASSERT_EQ(s->SetGetStreamCallBacklong(&StreamRecorder::callback_ex), 0);
    ASSERT_TRUE(test::eventually([&] { return s->GetPos() == 200; }));
    ASSERT_TRUE(rec.wait_for_bytes(disk.segments[1].bytes.size()));
    const auto got = received(rec);
    ASSERT_EQ(got.size(), 2u);  // the header call of the swap, then the second segment
    EXPECT_TRUE(got[0].data.empty());
    EXPECT_EQ(got[1].data, disk.segments[1].bytes);
  }
  {
    StreamRecorder rec;
    auto s = start_by_time({a.path().c_str()}, &start, &stop, 1, nullptr);
    ASSERT_EQ(s->StartGetStream(), 0);
    runtime::Hooks h;
    h.max_read = 100;  // every read of the recordings comes back short
    runtime::ScopedHooks hooks(h);
    s->SetUseData(&rec);
    ASSERT_EQ(s->SetGetStreamCallBacklong(&StreamRecorder::callback_ex), 0);
    ASSERT_TRUE(test::eventually([&] { return s->GetPos() == 100; }));
    // Short reads lose nothing: the reading goes on from where each one stopped.
    const auto got = received(rec);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, disk.segments[0].bytes);
    EXPECT_EQ(got[1].data, disk.segments[1].bytes);
  }
}

TEST(ByTime, ARecordingShorterThanItsRecordEndsWith200AfterWhatItHolds) {
  test::TempDir a;
  const TimedDisk disk =
      writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 5}}}, {2, {{T0 + 5, 5}}}});
  const auto& first = disk.segments[0];
  const uint64_t kept = first.bytes.size() / 2;
  writers::truncate_to(a.file("vyd00001.mp4"), first.start + kept);
  const TIME_PARA start = at(0), stop = at(59);
  StreamRecorder rec;
  auto s = start_by_time({a.path().c_str()}, &start, &stop, 1, &rec);
  ASSERT_EQ(s->StartGetStream(), 0);
  ASSERT_TRUE(test::eventually([&] { return s->GetPos() == 200; }));
  ASSERT_TRUE(rec.wait_for_bytes(kept + disk.segments[1].bytes.size()));
  const auto got = received(rec);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, range(first.bytes, 0, kept));
  EXPECT_EQ(got[1].data, disk.segments[1].bytes);
}

TEST(ByTime, ARecordingThatCannotBeOpenedEndsTheStreamWith200) {
  test::TempDir a;
  const TimedDisk disk =
      writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 5}}}, {2, {{T0 + 5, 5}}}});
  std::filesystem::remove(a.file("vyd00002.mp4"));
  const TIME_PARA start = at(0), stop = at(59);
  StreamRecorder rec;
  auto s = start_by_time({a.path().c_str()}, &start, &stop, 1, &rec);
  ASSERT_EQ(s->StartGetStream(), 0);
  ASSERT_TRUE(test::eventually([&] { return s->GetPos() == 200; }));
  const auto got = received(rec);
  ASSERT_EQ(got.size(), 2u);  // the second header went out before the open failed
  EXPECT_EQ(got[0].data, disk.segments[0].bytes);
  EXPECT_TRUE(got[1].data.empty());
}

TEST(ByTime, StopDuringTheBlocksEndsTheWorker) {
  test::TempDir a;
  writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 40}}}});
  const TIME_PARA start = at(0), stop = at(59);
  StreamRecorder rec;
  rec.set_on_call([](const test::StreamCall&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  auto s = start_by_time({a.path().c_str()}, &start, &stop, 1, &rec, 1);
  ASSERT_EQ(s->StartGetStream(), 0);
  ASSERT_TRUE(rec.wait_for_bytes(4096));
  EXPECT_EQ(s->StopGetStream(), 0);
  EXPECT_EQ(s->GetPos(), 100);
  const size_t n = rec.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rec.count(), n);
}

class ByTimeV20 : public ::testing::TestWithParam<test::V20Form> {};
INSTANTIATE_TEST_SUITE_P(Forms, ByTimeV20,
                         ::testing::Values(test::V20Form::Folder, test::V20Form::Image,
                                           test::V20Form::Device),
                         [](const auto& i) { return std::string(test::to_string(i.param)); });

// A v2.0 disk beside a Saba disk; on a raw disk (an image file or a device) the stream reads
// the disk itself at the device offsets its search found.
TEST_P(ByTimeV20, RawAndFolderFormsStreamWithTheOthers) {
  const writers::TimedStream ps = writers::ps_key_frames(T0 + 10, 10);
  writers::V20Disk v20;
  v20.add_recording(1, 3, {writers::v20_seg(1, T0 + 10, T0 + 20, 0, static_cast<uint32_t>(ps.bytes.size()))})
      .data = ps.bytes;
  test::V20Mount m(GetParam(), v20);
  test::TempDir a;
  const TimedDisk saba = writers::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 10}}}});
  const auto got = run_to_end({m.path().c_str(), a.path().c_str()}, 0, 15);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, saba.segments[0].bytes);
  // Up to the first key frame after 12:30:15.
  EXPECT_EQ(got[1].data, range(ps.bytes, 0, ps.keys[6]));
}

// Packed start times (Saba) and seconds counts (v2.0) interleave the same way whatever the
// host's zone: the exported bytes may not depend on where they were made.
TEST(ByTime, SabaAndV20InterleaveTheSameInEveryZone) {
  const test::TimedStream ps = test::ps_key_frames(T0 + 10, 10);
  test::V20Disk v20;
  v20.add_recording(1, 3, {test::v20_seg(1, T0 + 10, T0 + 20, 0, static_cast<uint32_t>(ps.bytes.size()))})
      .data = ps.bytes;
  test::V20Mount m(test::V20Form::Folder, v20);
  test::TempDir a;
  const TimedDisk saba = test::write_saba_timed_disk(a.path(), 1, {{1, {{T0, 10}, {T0 + 20, 10}}}});
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* tz : {"UTC", "Asia/Shanghai", "America/New_York"}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    tzset();
    const auto got = run_to_end({a.path().c_str(), m.path().c_str()}, 0, 59);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].data == saba.segments[0].bytes);
    EXPECT_TRUE(got[1].data == ps.bytes);
    EXPECT_TRUE(got[2].data == saba.segments[1].bytes);
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace volrec
