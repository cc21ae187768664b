// The stream object's common machinery (events, callbacks, pause handshake, worker start
// and end) and the stream table, driven through a small stream over bytes in memory whose
// worker follows the same pattern as the disk streams.
#include "stream/get_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "stream/get_stream_engine.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "support/stream_recorder.h"

namespace volrec {
namespace {

using writers::Bytes;
using test::StreamRecorder;

// Raised just before a worker signals that it has finished, so a thread that has waited for that
// signal finds the worker already counted. All tests of the process share it, so a test compares
// it with a value taken beforehand.
std::atomic<int> g_workers_ended{0};

// A consumer slow enough that a stream is still running when the test steers it.
constexpr auto kSlowConsumer = std::chrono::microseconds(100);

// The position is atomic so that GetPos can read it without waiting. The mutex makes the worker's
// read, callback and advance one step as far as SetPos is concerned.
class MemoryStream : public CGetStream {
 public:
  // Only fills the fields the worker will use. The thread starts in StartGetStream, so the worker
  // never sees a half-built object.
  MemoryStream(int slot, Bytes data, unsigned block_kb, GET_STREAM_CALLBACK cb = nullptr,
               unsigned long user = 1)
      : CGetStream(slot), data_(std::move(data)) {
    m_BlockSizeKb = block_kb;
    m_LongCallback.store(cb);
    m_LongUser.store(user);
    // Copies the 18 characters without the terminating zero; tests look only at the first four.
    std::memcpy(m_MediaHeader, "RTVB-memory-stream", 18);
  }
  // The stop has to happen here and not be left to the base class: the worker uses the data, the
  // mutex and the position, which are destroyed before the base destructor runs.
  ~MemoryStream() override { StopGetStream(); }

  int StartGetStream() override { return start_worker(&MemoryStream::worker); }
  // A failed read takes precedence as 200. The percentage is rounded down, so 1024 of 2500 bytes
  // gives 40, and 100 appears only once the position reaches the end. Empty data counts as 100,
  // which also avoids a division by zero.
  int GetPos() override {
    if (m_ReadFailed.load()) return 200;
    return data_.empty() ? 100 : static_cast<int>(pos_.load() * 100 / data_.size());
  }
  // Takes the lock to wait for a block in progress; without it the worker's own store after the
  // callback would overwrite the new position. The wake-up ends an idle wait at the end of the
  // data. A callback must not call this, because the worker holds the same mutex while delivering.
  int SetPos(int percent) override {
    std::lock_guard<std::mutex> lk(pos_mu_);
    pos_.store(data_.size() * static_cast<unsigned>(percent) / 100);
    wake_worker();
    return 0;
  }

  std::atomic<uint64_t> idle_passes{0};

 private:
  // The stream may be destroyed as soon as the finished signal is given, so nothing touches it
  // after that call, and the count comes before it.
  static void* worker(void* arg) {
    auto* s = static_cast<MemoryStream*>(arg);
    s->run();
    g_workers_ended++;
    s->worker_finished();
    return nullptr;
  }
  void run() {
    // Waits without limit for the first run or stop signal. A stop that comes first ends the
    // worker before even the header is delivered.
    if (wait_stop_or_run(OSAL_INFINITE) == kStopSignalled) return;
    deliver(STREAM_TYPE_HEADER, m_MediaHeader, kMediaHeaderSize);
    const size_t block = m_BlockSizeKb * 1024u;
    for (;;) {
      // The wait is bounded so that the loop comes round to the pause check even when no run
      // signal is present.
      const unsigned r = wait_stop_or_run(100);
      if (r == kStopSignalled) return;
      m_Pause.CheckFreeze();
      if (r != kRunSignalled) continue;
      std::unique_lock<std::mutex> lk(pos_mu_);  // held over the read and the callback
      const size_t pos = pos_.load();
      if (!has_callback() || pos >= data_.size()) {
        // The lock is released before idling; otherwise SetPos would block on it and could never
        // wake the worker.
        lk.unlock();
        idle_passes++;
        // The condition is tested afresh, with the position read again, so a callback or a
        // position set since the check above counts as a change.
        idle_until_change([&] { return !has_callback() || pos_.load() >= data_.size(); });
        continue;
      }
      // The last block is cut to what is left: 2500 bytes in blocks of 1024 end with one of 452.
      const size_t n = std::min(block, data_.size() - pos);
      deliver(STREAM_TYPE_DATA, data_.data() + pos, n);
      // Advanced only after the callback has returned, so a GetPos of 100 means that the last
      // block has been handed over completely.
      pos_.store(pos + n);
    }
  }

  Bytes data_;
  std::mutex pos_mu_;
  std::atomic<size_t> pos_{0};
};

// The stream keeps a bare reference to the recorder as its user value, so the recorder must
// outlive the returned stream. Callers declare it first.
std::unique_ptr<MemoryStream> started(StreamRecorder& rec, Bytes data, unsigned block_kb = 1,
                                      int slot = 3) {
  auto s = std::make_unique<MemoryStream>(slot, std::move(data), block_kb,
                                          &StreamRecorder::callback, rec.user());
  EXPECT_EQ(s->StartGetStream(), 0);
  return s;
}

TEST(GetStream, HeaderFirstThenBlocksWithLastBlockShortened) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder rec;
  const Bytes data = writers::pattern(7, 2500);
  auto s = started(rec, data);
  ASSERT_TRUE(rec.wait_for_bytes(data.size()));
  const auto calls = rec.calls();
  // One header call and three blocks: 1024, 1024 and 452 bytes.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].type, static_cast<unsigned long>(STREAM_TYPE_HEADER));
  ASSERT_EQ(calls[0].data.size(), 40u);
  EXPECT_EQ(std::memcmp(calls[0].data.data(), "RTVB", 4), 0);
  EXPECT_EQ(calls[1].data.size(), 1024u);
  EXPECT_EQ(calls[3].data.size(), 2500u - 2048u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.handle, 3);
    EXPECT_NE(c.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(rec.data(), data);
  // The recorder can have all the bytes before the worker has stored the final position. Stopping
  // first lets the worker get there, so the check for 100 does not race.
  EXPECT_EQ(s->StopGetStream(), 0);
  EXPECT_EQ(s->GetPos(), 100);
}

TEST(GetStream, LongCallbackWinsOverPointerCallback) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder by_long, by_pointer;
  MemoryStream s(0, writers::pattern(1, 100), 1, &StreamRecorder::callback, by_long.user());
  s.SetUseData(&by_pointer);
  s.SetStreamCallBack(&StreamRecorder::callback_ex);
  ASSERT_EQ(s.StartGetStream(), 0);
  ASSERT_TRUE(by_long.wait_for_bytes(100));
  EXPECT_EQ(by_pointer.count(), 0u);
}

TEST(GetStream, WithoutCallbackNothingMovesAndTheWorkerIdles) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder rec;
  MemoryStream s(9, writers::pattern(2, 3000), 1);
  ASSERT_EQ(s.StartGetStream(), 0);
  // A worker that waited instead of polling makes only a handful of passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(s.idle_passes.load(), 50u);
  EXPECT_EQ(s.GetPos(), 0);

  // Setting a callback delivers the header on this thread, then the stream plays on.
  s.SetUseData(&rec);
  // The user value has to be set before this call, which itself already invokes the callback with
  // the header.
  ASSERT_EQ(s.SetGetStreamCallBacklong(&StreamRecorder::callback_ex), 0);
  const auto first = rec.calls();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].type, static_cast<unsigned long>(STREAM_TYPE_HEADER));
  EXPECT_EQ(first[0].thread, std::this_thread::get_id());
  ASSERT_TRUE(rec.wait_for_bytes(3000));
  EXPECT_EQ(rec.data(), writers::pattern(2, 3000));
}

TEST(GetStream, PauseTwiceResumeAndStopWhilePaused) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder rec;
  std::atomic<bool> paused{false};
  std::atomic<int> calls_while_paused{0};
  rec.set_on_call([&](const test::StreamCall&) {
    if (paused.load()) calls_while_paused++;
    std::this_thread::sleep_for(kSlowConsumer);
  });
  // At 100 microseconds or more a call, 4096 blocks take at least 0.4 seconds, so the stream is
  // still playing when it is paused.
  auto s = started(rec, writers::pattern(3, 1 << 22));  // 4 MiB in 1 KiB blocks
  ASSERT_TRUE(rec.wait_for_bytes(10 * 1024));
  EXPECT_EQ(s->PauseGetStream(1), 0);
  // Set only after the pause call has returned, by which time the worker must be parked; any call
  // counted from here on breaks the handshake.
  paused = true;
  EXPECT_EQ(s->PauseGetStream(1), 0);  // the second request returns at once
  const uint64_t at_pause = rec.data_bytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rec.data_bytes(), at_pause);
  EXPECT_EQ(calls_while_paused.load(), 0);
  // Cleared before the resume, since the worker may deliver again before that call returns.
  paused = false;
  EXPECT_EQ(s->PauseGetStream(0), 0);
  EXPECT_EQ(s->PauseGetStream(0), 0);  // resuming a running stream returns at once
  ASSERT_TRUE(rec.wait_for_bytes(at_pause + 10 * 1024));
  s->PauseGetStream(1);
  EXPECT_EQ(s->StopGetStream(), 0);  // wakes the parked worker first
  const uint64_t at_stop = rec.data_bytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rec.data_bytes(), at_stop);
}

TEST(GetStream, SettingACallbackResumesAPausedStream) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder first, second;
  first.set_on_call([](const test::StreamCall&) { std::this_thread::sleep_for(kSlowConsumer); });
  auto s = started(first, writers::pattern(4, 1 << 20));
  ASSERT_TRUE(first.wait_for_bytes(4096));
  s->PauseGetStream(1);
  s->SetUseData(&second);
  // The long callback is still set and wins; clear it, then set the pointer one.
  ASSERT_EQ(s->SetGetStreamCallBacklong(static_cast<GET_STREAM_CALLBACK>(nullptr)), 0);
  // Pauses once more so that the pointer callback, too, is set on a paused stream.
  s->PauseGetStream(1);
  ASSERT_EQ(s->SetGetStreamCallBacklong(&StreamRecorder::callback_ex), 0);
  const auto c = second.calls();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].type, static_cast<unsigned long>(STREAM_TYPE_HEADER));
  EXPECT_EQ(c[0].data.size(), 40u);
  EXPECT_EQ(c[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(second.wait_for_bytes(4096));  // no resume call was needed
}

TEST(GetStream, IdleAtTheEndWakesOnAPositionChange) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder rec;
  const Bytes data = writers::pattern(5, 2048);
  auto s = started(rec, data, 2);
  ASSERT_TRUE(rec.wait_for_bytes(2048));
  // The worker may still be inside the callback that satisfied the wait. SetPos waits for the
  // lock, so 50 percent of 2048, position 1024, is stored last and the remaining 1024 bytes bring
  // the total to 3072.
  s->SetPos(50);
  ASSERT_TRUE(rec.wait_for_bytes(3072));
  EXPECT_EQ(rec.calls().back().data, Bytes(data.begin() + 1024, data.end()));
}

TEST(GetStream, BaseOperationsRefuse) {
  CGetStream s(0);
  // The base class reports success without starting a worker.
  EXPECT_EQ(s.StartGetStream(), 0);
  set_last_error(0);
  TIME_PARA t{2010, 1, 1, 0, 0, 0};
  EXPECT_EQ(s.SetPosByTime(&t), -1);
  EXPECT_EQ(last_error(), 18u);
  EXPECT_EQ(s.GetPos(), -1);
  EXPECT_EQ(s.SetPos(10), -1);
  EXPECT_EQ(s.StopGetStream(), 0);  // never started: finished is signalled from the start
}

TEST(GetStream, WorkerThatCannotBeCreatedLeavesFinishedSignalled) {
  runtime::Hooks h = test::fast_sleep();
  h.fail_thread_create = [] { return true; };
  runtime::ScopedHooks hooks(h);
  set_last_error(0);
  StreamRecorder rec;
  auto s = std::make_unique<MemoryStream>(0, writers::pattern(1, 10), 1, &StreamRecorder::callback,
                                          rec.user());
  EXPECT_EQ(s->StartGetStream(), -1);
  EXPECT_EQ(last_error(), 5u);
  s->PauseGetStream(1);  // the worker counts as ended: returns at once
  s.reset();             // and destruction does not wait for ever
  EXPECT_EQ(rec.count(), 0u);
}

TEST(GetStreamEngine, Handles128StreamsAndReusesTheLowestSlot) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  set_last_error(0);
  StreamRecorder rec;  // outlives the engine and the streams that call it
  CGetStreamEngine engine;
  // The stream takes the slot it is given as its handle and as the seed of its data. The engine
  // owns the returned pointer and destroys the stream.
  auto make = [&](int slot) -> CGetStream* {
    auto* s = new MemoryStream(slot, writers::pattern(static_cast<uint32_t>(slot), 3000), 1,
                               &StreamRecorder::callback, rec.user());
    s->StartGetStream();
    return s;
  };
  for (int i = 0; i < kStreamSlots; ++i) ASSERT_EQ(engine.create_stream_object(make), i);
  EXPECT_EQ(engine.create_stream_object(make), -1);
  EXPECT_EQ(last_error(), 7u);
  ASSERT_TRUE(rec.wait_for_bytes(3000ull * kStreamSlots));
  for (const auto& c : rec.calls()) {
    if (c.type != STREAM_TYPE_DATA) continue;
    EXPECT_GE(c.handle, 0);
    EXPECT_LT(c.handle, kStreamSlots);
  }
  ASSERT_EQ(engine.GetStreamObject(5)->StopGetStream(), 0);
  EXPECT_EQ(engine.DeleteGetStreamObject(5), 0);
  EXPECT_EQ(engine.DeleteGetStreamObject(5), -1);
  EXPECT_EQ(engine.GetStreamObject(5), nullptr);
  EXPECT_EQ(engine.GetStreamObject(128), nullptr);
  EXPECT_EQ(engine.GetStreamObject(-1), nullptr);
  // The table is full except for slot 5, so the new stream must land there.
  EXPECT_EQ(engine.create_stream_object(make), 5);
  EXPECT_EQ(engine.create_stream_object([](int) -> CGetStream* { return nullptr; }), -1);
}

TEST(GetStreamEngine, DestructionStopsEveryRunningStream) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  StreamRecorder rec;
  const int before = g_workers_ended.load();
  {
    CGetStreamEngine engine;
    for (int i = 0; i < 4; ++i) {
      engine.create_stream_object([&](int slot) -> CGetStream* {
        auto* s = new MemoryStream(slot, writers::pattern(1, 1 << 24), 1, &StreamRecorder::callback,
                                   rec.user());
        s->StartGetStream();
        return s;
      });
    }
    // One stream is parked, so the engine's destructor has to wake a paused worker as well as stop
    // the running ones.
    engine.GetStreamObject(2)->PauseGetStream(1);
    ASSERT_TRUE(rec.wait_for_bytes(4096));
  }
  EXPECT_EQ(g_workers_ended.load(), before + 4);
}

TEST(GetHDVerionByFile, TakesTheFolderBeforeTheDoubleSlash) {
  test::TempDir d;
  writers::write_file(d.file("ZELWS"), std::string());
  // The version the function is to return, 2, is the 32-bit value at offset 8 of an otherwise zero
  // index.
  Bytes idx(1280, 0);
  writers::le32(idx, 8, 2);
  writers::write_file(d.file("index00.bin"), idx);
  // No recording of this name exists in the folder: only the part before the double slash is used.
  EXPECT_EQ(GetHDVerionByFile((d.path() + "//ch01_00000000001000001.mp4").c_str()), 2);
  // Names without a usable folder, a null pointer and an overlong folder all give -1.
  EXPECT_EQ(GetHDVerionByFile("no-slash-at-all"), -1);
  EXPECT_EQ(GetHDVerionByFile("/name"), -1);
  EXPECT_EQ(GetHDVerionByFile(nullptr), -1);
  EXPECT_EQ(GetHDVerionByFile((std::string(300, 'a') + "//x").c_str()), -1);
}

}  // namespace
}  // namespace volrec
