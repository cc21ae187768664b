// What a stream delivers, counted for a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "volrec/volrec.h"

namespace volrec::bench {

// Counts what a stream delivers; the benchmark thread is woken once, when all has arrived,
// so the figures are the stream's and not those of waking the harness for every block.
struct Sink {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<uint64_t> bytes{0};
  uint64_t target = 0;
  explicit Sink(uint64_t want = 0) : target(want) {}
  static void callback(long, unsigned long type, unsigned char*, unsigned long len,
                       unsigned long user) {
    auto* s = reinterpret_cast<Sink*>(user);
    if (type != STREAM_TYPE_DATA) return;
    if (s->bytes.fetch_add(len) + len >= s->target) {
      std::lock_guard<std::mutex> lk(s->mu);
      s->cv.notify_all();
    }
  }
  // True once every byte has come; false as soon as the stream has ended or failed short of
  // them (its position 100 or 200, given only after the last callback returned), so that a
  // broken stream fails the run instead of hanging it.
  bool wait(int handle) {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      if (cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return bytes.load() >= target; }))
        return true;
      lk.unlock();  // the worker may hold the stream's lock while it waits for ours
      const int pos = VOLREC_GetPos(handle);
      lk.lock();
      if (handle < 0 || pos < 0 || pos == 100 || pos == 200) return bytes.load() >= target;
    }
  }
  unsigned long user() { return reinterpret_cast<unsigned long>(this); }
  static void callback_ex(long h, unsigned long type, unsigned char* data, unsigned long len, void* user) {
    callback(h, type, data, len, reinterpret_cast<unsigned long>(user));
  }
};

// Streams the segment `name` by file to its end (`bytes` of it) on every iteration.
inline void stream_segment(benchmark::State& state, const std::string& name, uint64_t bytes, unsigned block_kb) {
  for (auto _ : state) {
    Sink sink(bytes);
    const int h = VOLREC_GetStreamByFile(name.c_str(), block_kb, 0, &Sink::callback, sink.user());
    if (h < 0) {
      state.SkipWithError("the stream did not open");
      return;
    }
    const bool whole = sink.wait(h);
    VOLREC_Stop(h);
    if (!whole) {
      state.SkipWithError("the stream ended before the whole segment came");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace volrec::bench
