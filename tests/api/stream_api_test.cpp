// The exported stream functions: argument checks in order, and their answers on handles
// that are not open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

constexpr uint32_t kUntouched = 99;  // a code no stream function sets

// The call is a std::function so that lambdas with and without captures fit in one table.
struct Case {
  const char* what;
  std::function<int()> call;
  int result;
  uint32_t error;  // kUntouched: the last error must stay as it was
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Set again before each row, so a row that expects kUntouched proves that the call set no
    // code, which a start value of 0 could not tell from a call that clears it.
    set_last_error(kUntouched);
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
  }
}

// The two callback forms differ only in the user value: an unsigned long here, a pointer in the Ex
// form.
void cb(long, unsigned long, unsigned char*, unsigned long, unsigned long) {}
void cb_ex(long, unsigned long, unsigned char*, unsigned long, void*) {}

TEST(StreamApi, OpenArgumentChecks) {
  // The prefix has 14 characters, and 14 + 86 = 100, the longest path accepted. One more 'x' makes
  // the shortest one refused.
  const std::string path100 = "/nonexistent//" + std::string(86, 'x');
  const std::string path101 = path100 + "x";
  ASSERT_EQ(path100.size(), 100u);
  const TIME_PARA t0{2010, 1, 1, 0, 0, 0}, t1{2010, 1, 2, 0, 0, 0};
  // The by-time functions take four paths, of which null ones are allowed as long as one is set.
  // This array passes the path check, so its rows reach the checks on channel, block size and
  // times.
  const char* const one[4] = {"/nonexistent", nullptr, nullptr, nullptr};
  const char* const none[4] = {nullptr, nullptr, nullptr, nullptr};
  const char* p100 = path100.c_str();
  const char* p101 = path101.c_str();
  // Code 14 stands for a bad path, 1 for another bad argument and 4 for a disk that is not
  // recognised. The row with both a long path and block 0 expects 14, so the path is looked at
  // first. Block sizes run from 1 to 100, and ~0u is -1 seen as unsigned, far above that. A
  // missing stop time counts as 2063 and is refused although it lies after the start.
  run_cases({
      {"by file, null path", [] { return VOLREC_GetStreamByFile(nullptr, 1, 0, cb, 0); }, -1, 14},
      {"by file, 101 characters", [&] { return VOLREC_GetStreamByFile(p101, 1, 0, cb, 0); }, -1, 14},
      {"by file, path before block size", [&] { return VOLREC_GetStreamByFile(p101, 0, 0, cb, 0); }, -1, 14},
      {"by file, block 0", [&] { return VOLREC_GetStreamByFile(p100, 0, 0, cb, 0); }, -1, 1},
      {"by file, block 101", [&] { return VOLREC_GetStreamByFile(p100, 101, 0, cb, 0); }, -1, 1},
      {"by file, block -1", [&] { return VOLREC_GetStreamByFile(p100, ~0u, 0, cb, 0); }, -1, 1},
      // 100 characters and block 100 pass the checks; the disk is then not recognised.
      {"by file, limits accepted", [&] { return VOLREC_GetStreamByFile(p100, 100, 0, cb, 0); }, -1, 4},
      {"by file ex, null path", [] { return VOLREC_GetStreamByFileEx(nullptr, 1, 0, cb_ex, nullptr); }, -1, 14},
      {"by file ex, 101 characters", [&] { return VOLREC_GetStreamByFileEx(p101, 1, 0, cb_ex, nullptr); }, -1, 14},
      {"by file ex, block 0", [&] { return VOLREC_GetStreamByFileEx(p100, 0, 0, cb_ex, nullptr); }, -1, 1},
      {"by file ex, block 101", [&] { return VOLREC_GetStreamByFileEx(p100, 101, 0, cb_ex, nullptr); }, -1, 1},
      {"by time, no array", [&] { return VOLREC_GetStreamByTime(nullptr, &t0, &t1, 1, 1, cb, 0); }, -1, 14},
      {"by time, four nulls", [&] { return VOLREC_GetStreamByTime(none, &t0, &t1, 1, 1, cb, 0); }, -1, 14},
      {"by time, channel 65", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, 65, 1, cb, 0); }, -1, 1},
      {"by time, channel -1", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, -1, 1, cb, 0); }, -1, 1},
      {"by time, block 0", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, 1, 0, cb, 0); }, -1, 1},
      {"by time, block 101", [&] { return VOLREC_GetStreamByTime(one, &t0, &t1, 1, 101, cb, 0); }, -1, 1},
      {"by time, start after stop", [&] { return VOLREC_GetStreamByTime(one, &t1, &t0, 1, 1, cb, 0); }, -1, 1},
      {"by time, no stop (2063)", [&] { return VOLREC_GetStreamByTime(one, &t0, nullptr, 1, 1, cb, 0); }, -1, 1},
      {"by time ex, no array", [&] { return VOLREC_GetStreamByTimeEx(nullptr, &t0, &t1, 1, 1, cb_ex, nullptr); }, -1, 14},
      {"by time ex, channel 65", [&] { return VOLREC_GetStreamByTimeEx(one, &t0, &t1, 65, 1, cb_ex, nullptr); }, -1, 1},
      {"by time ex, block 0", [&] { return VOLREC_GetStreamByTimeEx(one, &t0, &t1, 1, 0, cb_ex, nullptr); }, -1, 1},
      {"by time ex, block 101", [&] { return VOLREC_GetStreamByTimeEx(one, &t0, &t1, 1, 101, cb_ex, nullptr); }, -1, 1},
      {"by time ex, start after stop", [&] { return VOLREC_GetStreamByTimeEx(one, &t1, &t0, 1, 1, cb_ex, nullptr); }, -1, 1},
  });
}

TEST(StreamApi, HandleChecksAndHandlesThatAreNotOpen) {
  const TIME_PARA t{2010, 1, 1, 0, 0, 0};
  // Opens take the lowest free slot, so 77 is empty as long as the tests that open streams also
  // stop them.
  const int empty = 77;  // no stream is open in this test program's slot 77
  // A handle out of range or a bad value gives code 1. An empty slot in range mostly fails without
  // touching the last error, but VOLREC_SetGetStreamCallBack and VOLREC_Stop report 1 for it as
  // well. The rows with percent 101, pause value 2 and no time use the empty slot and still expect
  // 1, so arguments are tested before the slot. VOLREC_GetPos fails with -1 because 0 is a
  // position.
  run_cases({
      {"callback, handle 128", [] { return VOLREC_SetGetStreamCallBack(128, cb); }, 0, 1},
      {"callback, empty slot", [&] { return VOLREC_SetGetStreamCallBack(empty, cb); }, 0, 1},
      {"callback ex, handle -1", [] { return VOLREC_SetStreamCallBackEx(-1, cb_ex); }, 0, 1},
      {"callback ex, empty slot", [&] { return VOLREC_SetStreamCallBackEx(empty, cb_ex); }, 0, kUntouched},
      {"pos by time, handle 128", [&] { return VOLREC_SetPosByTime(128, &t); }, 0, 1},
      {"pos by time, no time", [&] { return VOLREC_SetPosByTime(empty, nullptr); }, 0, 1},
      {"pos by time, empty slot", [&] { return VOLREC_SetPosByTime(empty, &t); }, 0, kUntouched},
      {"set pos, handle 128", [] { return VOLREC_SetPos(128, 0); }, 0, 1},
      {"set pos, percent 101", [&] { return VOLREC_SetPos(empty, 101); }, 0, 1},
      {"set pos, empty slot", [&] { return VOLREC_SetPos(empty, 100); }, 0, kUntouched},
      {"get pos, handle 128", [] { return VOLREC_GetPos(128); }, -1, 1},
      {"get pos, handle -1", [] { return VOLREC_GetPos(-1); }, -1, 1},
      {"get pos, empty slot", [&] { return VOLREC_GetPos(empty); }, -1, kUntouched},
      {"pause, handle 128", [] { return VOLREC_GetStreamPause(128, 1); }, 0, 1},
      {"pause, value 2", [&] { return VOLREC_GetStreamPause(empty, 2); }, 0, 1},
      {"pause, empty slot", [&] { return VOLREC_GetStreamPause(empty, 1); }, 0, kUntouched},
      {"stop, handle 128", [] { return VOLREC_Stop(128); }, 0, 1},
      {"stop, empty slot", [&] { return VOLREC_Stop(empty); }, 0, 1},
  });
}


using test::StreamRecorder;

// A second place for calls, for the callbacks that VOLREC_SetGetStreamCallBack installs (they
// get the user value given at the open, which points at the first recorder).
StreamRecorder g_swapped;
// Drops the user value it is given and passes on that of g_swapped, otherwise the calls would land
// in the first recorder and the swap could not be seen.
void swapped(long h, unsigned long type, unsigned char* data, unsigned long len, unsigned long) {
  StreamRecorder::callback(h, type, data, len, g_swapped.user());
}
// Records in the same place as swapped, so a test tells the two apart only by which one is
// installed at the time.
void swapped_ex(long h, unsigned long type, unsigned char* data, unsigned long len, void*) {
  StreamRecorder::callback(h, type, data, len, g_swapped.user());
}

// Gives each test its own disk with one segment of 1 MiB (1 << 20 bytes) of pattern data. Tests
// stop their streams before they end, as the folder goes away with the fixture.
class StreamApiDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    writers::StreamSegmentPlan spec;
    spec.segment = writers::pattern(5, 1 << 20);
    disk = writers::write_saba_stream_disk(dir.path(), spec);
    // The recorder is global and outlives a test, so both its calls and the slow hook of an
    // earlier test have to be removed.
    g_swapped.clear();
    g_swapped.set_on_call(nullptr);
  }
  test::TempDir dir;
  writers::StreamDisk disk;
};

TEST_F(StreamApiDisk, ByFileStreamFromOpenToStop) {
  StreamRecorder rec;
  const int h = VOLREC_GetStreamByFile(disk.name.c_str(), 64, 0, &StreamRecorder::callback, rec.user());
  ASSERT_GE(h, 0);
  // Callbacks arrive on another thread, so the test waits for the byte count before it looks at
  // the recorded calls.
  ASSERT_TRUE(rec.wait_for_bytes(disk.segment.size()));
  for (const auto& c : rec.calls()) EXPECT_EQ(c.handle, h);
  EXPECT_EQ(rec.data(), disk.segment);
  // The position moves past a block once its callback has returned: seeing every byte does
  // not yet mean position 100.
  EXPECT_TRUE(test::eventually([&] { return VOLREC_GetPos(h) == 100; })) << VOLREC_GetPos(h);
  // Reaching the end does not close the stream. Going back to 50 plays the second half again,
  // which makes one and a half segments in all.
  EXPECT_EQ(VOLREC_SetPos(h, 50), 1);
  ASSERT_TRUE(rec.wait_for_bytes(disk.segment.size() * 3 / 2));
  EXPECT_EQ(VOLREC_Stop(h), 1);
  set_last_error(0);
  // The first stop emptied the slot, so the handle now counts as a bad argument.
  EXPECT_EQ(VOLREC_Stop(h), 0);
  EXPECT_EQ(last_error(), 1u);
}

TEST_F(StreamApiDisk, ExOpenUsesThePointerUserValue) {
  // Set up before the open, because the text it looks for is written when the stream starts.
  test::DebugCapture cap;
  StreamRecorder rec;
  // The 1000 is the byte offset to start from: the first 1000 bytes of the segment are never
  // delivered.
  const int h = VOLREC_GetStreamByFileEx(disk.name.c_str(), 100, 1000, &StreamRecorder::callback_ex, &rec);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(rec.wait_for_bytes(disk.segment.size() - 1000));
  EXPECT_EQ(rec.data(), writers::Bytes(disk.segment.begin() + 1000, disk.segment.end()));
  EXPECT_TRUE(cap.contains("mox---Start get Stream, " + disk.name));
  EXPECT_EQ(VOLREC_Stop(h), 1);
}

TEST_F(StreamApiDisk, PauseTwiceResumeSwapCallbacksAndStopWhilePaused) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder rec;
  // Slow consumers, so that the segment is still playing when each step is taken.
  auto slow = [](const test::StreamCall&) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  // Each callback takes at least 200 microseconds, and block size 1 is the smallest accepted.
  // Without this the segment could run out before the pauses and swaps below are made.
  rec.set_on_call(slow);
  g_swapped.set_on_call(slow);
  const int h = VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, &StreamRecorder::callback, rec.user());
  ASSERT_GE(h, 0);
  ASSERT_TRUE(rec.wait_for_bytes(8192));
  EXPECT_EQ(VOLREC_GetStreamPause(h, 1), 1);
  // Pausing a paused stream succeeds and changes nothing, and so does resuming a running one
  // further down.
  EXPECT_EQ(VOLREC_GetStreamPause(h, 1), 1);
  // Read after the pause has returned. The equal count 20 ms later shows that no callback is still
  // on its way by then.
  const uint64_t paused_at = rec.data_bytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rec.data_bytes(), paused_at);
  EXPECT_EQ(VOLREC_GetStreamPause(h, 0), 1);
  EXPECT_EQ(VOLREC_GetStreamPause(h, 0), 1);
  ASSERT_TRUE(rec.wait_for_bytes(paused_at + 8192));

  // Swapping the callback of a paused stream: one header call on this thread, then the
  // stream runs on into the new callback without a resume.
  ASSERT_EQ(VOLREC_GetStreamPause(h, 1), 1);
  ASSERT_EQ(VOLREC_SetGetStreamCallBack(h, &swapped), 1);
  // No wait is needed: the header call is made inside VOLREC_SetGetStreamCallBack, on this thread,
  // before it returns.
  auto calls = g_swapped.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].type, static_cast<unsigned long>(STREAM_TYPE_HEADER));
  EXPECT_EQ(calls[0].data.size(), 40u);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  ASSERT_TRUE(g_swapped.wait_for_bytes(4096));
  // The header has only 40 bytes, so after 4096 there must be a second call. It comes from the
  // stream's own thread.
  EXPECT_NE(g_swapped.calls()[1].thread, std::this_thread::get_id());

  // The Ex callback is used only once the long one is cleared.
  ASSERT_EQ(VOLREC_SetStreamCallBackEx(h, &swapped_ex), 1);
  ASSERT_EQ(VOLREC_SetGetStreamCallBack(h, nullptr), 1);
  // Both callbacks feed g_swapped, so the count is taken after the long one is cleared. The 4096
  // bytes on top of it show that the stream has moved on to the Ex callback.
  const uint64_t before = g_swapped.data_bytes();
  ASSERT_TRUE(g_swapped.wait_for_bytes(before + 4096));

  ASSERT_EQ(VOLREC_GetStreamPause(h, 1), 1);
  EXPECT_EQ(VOLREC_Stop(h), 1);  // a paused stream stops
}

TEST_F(StreamApiDisk, PositionByTimeFailureIsError11) {
  // Opened without a callback. The position read right after the seek must be exactly 50, so the
  // test relies on such a stream not playing on.
  const int h = VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0);
  ASSERT_GE(h, 0);
  const TIME_PARA t{2010, 6, 15, 12, 30, 5};
  set_last_error(0);
  EXPECT_EQ(VOLREC_SetPosByTime(h, &t), 0);  // a segment without key frames
  EXPECT_EQ(last_error(), 11u);
  // The failed seek by time leaves the stream open and still able to move by percent.
  EXPECT_EQ(VOLREC_SetPos(h, 50), 1);
  EXPECT_EQ(VOLREC_GetPos(h), 50);
  EXPECT_EQ(VOLREC_Stop(h), 1);
}

TEST_F(StreamApiDisk, AllHandlesInUseAndTheLowestFreeSlotIsReused) {
  std::vector<int> handles;
  for (int i = 0; i < 128; ++i) {
    const int h = VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0);
    // Expects the table to be empty at the start. The streams have no callback, as only their
    // slots matter here.
    ASSERT_EQ(h, i);
    handles.push_back(h);
  }
  set_last_error(0);
  // The arguments and the disk are good, so code 7 comes from the full table alone.
  EXPECT_EQ(VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0), -1);
  EXPECT_EQ(last_error(), 7u);
  EXPECT_EQ(VOLREC_Stop(40), 1);
  EXPECT_EQ(VOLREC_Stop(9), 1);
  // Slots 9 and 40 are both free, and 9 is taken although 40 was freed first.
  EXPECT_EQ(VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0), 9);
  for (int h : handles) {
    // Slot 40 was never filled again, so stopping it would return 0. The 9 in the list now names
    // the new stream.
    if (h != 40) {
      EXPECT_EQ(VOLREC_Stop(h), 1);
    }
  }
}

TEST_F(StreamApiDisk, StartFailuresLeaveNoStreamBehind) {
  {
    runtime::Hooks h;
    // Makes thread creation fail while the disk itself is good, so the open gets as far as
    // starting the stream and gives code 5. The inner block ends the hook before the next failures
    // are tried.
    h.fail_thread_create = [] { return true; };
    runtime::ScopedHooks hooks(h);
    set_last_error(0);
    EXPECT_EQ(VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0), -1);
    EXPECT_EQ(last_error(), 5u);
    EXPECT_EQ(VOLREC_GetStreamByFileEx(disk.name.c_str(), 1, 0, nullptr, nullptr), -1);
  }
  // The same byte is changed in both index files, and the open then fails with 4, as it does for a
  // disk that is not recognised.
  test::set_byte(dir.file("index00.bin"), 1276, 0x5A);
  test::set_byte(dir.file("index01.bin"), 1276, 0x5A);
  set_last_error(0);
  EXPECT_EQ(VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0), -1);
  EXPECT_EQ(last_error(), 4u);
  EXPECT_EQ(VOLREC_GetStreamByFile("no-slash", 1, 0, nullptr, 0), -1);
  // Slot 0 is the one a lone open would get, so a stream left by a failed start would answer here
  // with a position.
  EXPECT_EQ(VOLREC_GetPos(0), -1);  // nothing was left in the table
}

TEST(StreamApiByTime, OpensStreamsEndsAndRefusesPositions) {
  test::TempDir a, b;
  constexpr uint32_t T0 = 1276605000;  // 2010-06-15 12:30:00 UTC
  const writers::TimedDisk first = writers::write_saba_timed_disk(a.path(), 2, {{1, {{T0, 5}}}});
  // The second disk has another layout and begins 5 seconds after the first, so one stream has to
  // carry on from a Saba disk to a Moro disk.
  const writers::TimedDisk second = writers::write_moro_timed_disk(b.path(), 2, {{1, {{T0 + 5, 5}}}});
  // The null entries between and after the two paths are passed over and do not end the list.
  const char* const paths[4] = {a.path().c_str(), nullptr, b.path().c_str(), nullptr};
  const TIME_PARA start{2010, 6, 15, 12, 29, 0}, stop{2010, 6, 15, 12, 31, 0};
  StreamRecorder rec;
  const int h = VOLREC_GetStreamByTimeEx(paths, &start, &stop, 2, 100, &StreamRecorder::callback_ex, &rec);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(rec.wait_for_bytes(first.segments[0].bytes.size() + second.segments[0].bytes.size() - 40));
  // Position 100 can come later than the last byte, so it is polled for up to 20000 rounds of at
  // least 1 ms.
  for (int i = 0; i < 20000 && VOLREC_GetPos(h) != 100; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(VOLREC_GetPos(h), 100);
  size_t headers = 0;
  for (const auto& c : rec.calls()) {
    EXPECT_EQ(c.handle, h);
    // The comparison adds 1 for a header call and 0 for others. Two are expected, one for each
    // disk.
    headers += c.type == STREAM_TYPE_HEADER;
  }
  EXPECT_EQ(headers, 2u);
  const TIME_PARA t{2010, 6, 15, 12, 30, 1};
  set_last_error(kUntouched);
  // Streams opened by time refuse both kinds of seek, but differently: by percent the last error
  // stays as it was, by time it becomes 11.
  EXPECT_EQ(VOLREC_SetPos(h, 10), 0);
  EXPECT_EQ(last_error(), kUntouched);
  EXPECT_EQ(VOLREC_SetPosByTime(h, &t), 0);
  EXPECT_EQ(last_error(), 11u);
  EXPECT_EQ(VOLREC_Stop(h), 1);

  const char* const none[4] = {nullptr, nullptr, nullptr, nullptr};
  set_last_error(0);
  EXPECT_EQ(VOLREC_GetStreamByTimeEx(none, &start, &stop, 2, 1, nullptr, nullptr), -1);
  EXPECT_EQ(last_error(), 14u);
  const int plain = VOLREC_GetStreamByTime(paths, &start, &stop, 2, 1, nullptr, 0);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(VOLREC_Stop(plain), 1);
}

// GoogleTest runs suites whose name ends in DeathTest before the others, which keeps the child
// process apart from threads those tests start.
class StreamApiDeathTest : public StreamApiDisk {};

// EXPECT_EXIT runs its block in a child process, so the streams it leaves open never reach this
// process's table. std::exit is needed because it runs the destructors of static objects, and the
// code 3 shows that the child got to that line and then ended normally.
TEST_F(StreamApiDeathTest, UnloadStopsTheStreamsStillOpen) {
  // The table is destroyed at exit: open streams, paused or running, are stopped, and the
  // process ends instead of hanging.
  EXPECT_EXIT(
      {
        VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0);
        const int h = VOLREC_GetStreamByFile(disk.name.c_str(), 1, 0, nullptr, 0);
        VOLREC_GetStreamPause(h, 1);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace volrec
