// Collects what a stream delivers to its callback, for tests of the stream family (the
// recorder's address is the callback's user value, in either form), and the small waits
// those tests need.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/hooks.h"
#include "support/fs.h"
#include "volrec/volrec.h"

namespace volrec::test {

struct StreamCall {
  long handle = -1;
  unsigned long type = 0;
  writers::Bytes data;
  std::thread::id thread;
};

class StreamRecorder {
 public:
  static void callback(long handle, unsigned long type, unsigned char* data,
                       unsigned long length, unsigned long user) {
    reinterpret_cast<StreamRecorder*>(user)->record(handle, type, data, length);
  }
  static void callback_ex(long handle, unsigned long type, unsigned char* data,
                          unsigned long length, void* user) {
    static_cast<StreamRecorder*>(user)->record(handle, type, data, length);
  }
  unsigned long user() { return reinterpret_cast<unsigned long>(this); }

  // Runs inside every call, after it was recorded (on the calling thread, without the
  // recorder's lock).
  void set_on_call(std::function<void(const StreamCall&)> f) {
    std::lock_guard<std::mutex> lk(mu_);
    on_call_ = std::move(f);
  }

  std::vector<StreamCall> calls() const {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_.size();
  }
  // The bytes of all data calls, in order.
  writers::Bytes data() const {
    std::lock_guard<std::mutex> lk(mu_);
    writers::Bytes out;
    for (const auto& c : calls_)
      if (c.type == STREAM_TYPE_DATA) out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
  }
  uint64_t data_bytes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return bytes_;
  }
  // Waits (a generous bound, so a broken stream fails the test instead of hanging it)
  // until pred(calls) holds; returns whether it did.
  bool wait_until(const std::function<bool(const std::vector<StreamCall>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(calls_); });
  }
  bool wait_for_bytes(uint64_t n) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return bytes_ >= n; });
  }
  bool wait_for_calls(size_t n) const {
    return wait_until([n](const std::vector<StreamCall>& c) { return c.size() >= n; });
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.clear();
    bytes_ = 0;
  }

 private:
  void record(long handle, unsigned long type, const unsigned char* data, unsigned long length) {
    StreamCall c;
    c.handle = handle;
    c.type = type;
    c.data.assign(data, data + length);
    c.thread = std::this_thread::get_id();
    std::function<void(const StreamCall&)> hook;
    {
      std::lock_guard<std::mutex> lk(mu_);
      calls_.push_back(c);
      if (type == STREAM_TYPE_DATA) bytes_ += length;
      hook = on_call_;
    }
    cv_.notify_all();
    if (hook) hook(c);
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<StreamCall> calls_;
  uint64_t bytes_ = 0;
  std::function<void(const StreamCall&)> on_call_;
};

// Hooks whose sleep only yields, so that a test need not wait the runtime's milliseconds.
inline runtime::Hooks fast_sleep() {
  runtime::Hooks h;
  h.sleep = [](unsigned) { std::this_thread::yield(); };
  return h;
}

// Polls what a stream cannot signal (its worker's end), with a generous bound.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 20000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace volrec::test
