#include "recording_feed.h"

#include <chrono>
#include <cstring>

#include "cli.h"
#include "stream_job.h"
#include "volrec/volrec.h"

namespace volrec::cli {
namespace {

constexpr unsigned kBlockKiB = 100;
// The decoder reads far less than the disk delivers at once; a few MiB keep the worker busy
// without holding a whole recording in memory.
constexpr size_t kQueueLimit = 8u << 20;
// The library has no end-of-stream call: its position says when the stream is over.
constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

RecordingFeed::RecordingFeed(const std::string& library_name, double timeout_s)
    : timeout_s_(timeout_s) {
  const uint32_t before = VOLREC_GetLastError();
  handle_ = VOLREC_GetStreamByFileEx(library_name.c_str(), kBlockKiB, 0, &RecordingFeed::callback,
                                     this);
  if (handle_ < 0) open_error_ = reason_since(before);
}

RecordingFeed::~RecordingFeed() {
  if (!finished_ && !end_.stalled) {
    release_reader();
    if (handle_ >= 0) VOLREC_Stop(handle_);
  }
}

void RecordingFeed::callback(long, unsigned long type, unsigned char* data, unsigned long length,
                             void* user) {
  auto* self = static_cast<RecordingFeed*>(user);
  if (type == STREAM_TYPE_HEADER) {
    std::lock_guard<std::mutex> lock(self->mu_);
    if (self->header_.empty()) self->header_.assign(data, data + length);
    return;
  }
  if (type == STREAM_TYPE_DATA) self->on_data(data, length);
}

void RecordingFeed::on_data(const unsigned char* data, unsigned long length) {
  sha_.update(data, length);
  delivered_ += length;
  std::unique_lock<std::mutex> lock(mu_);
  // The worker waits for room rather than dropping bytes the reader still wants.
  cv_.wait(lock, [this] { return reader_gone_ || queued_bytes_ < kQueueLimit; });
  if (reader_gone_) return;
  queue_.emplace_back(data, data + length);
  queued_bytes_ += length;
  cv_.notify_all();
}

std::vector<unsigned char> RecordingFeed::header() {
  std::lock_guard<std::mutex> lock(mu_);
  return header_;
}

bool RecordingFeed::stream_over() {
  const int pos = VOLREC_GetPos(handle_);  // takes no lock of the stream
  return pos == 100 || pos == 200 || pos < 0;
}

// Waits a poll interval for the worker; false once nothing has arrived for the timeout.
bool RecordingFeed::wait_for_activity(std::unique_lock<std::mutex>& lock) {
  using Clock = std::chrono::steady_clock;
  const uint64_t seen = delivered_.load();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout_s_));
  while (delivered_.load() == seen) {
    if (stream_over()) return true;
    if (Clock::now() > deadline) return false;
    cv_.wait_for(lock, kPoll);
    if (!queue_.empty()) return true;
  }
  return true;
}

size_t RecordingFeed::read(unsigned char* buf, size_t n) {
  if (handle_ < 0 || n == 0) return 0;
  std::unique_lock<std::mutex> lock(mu_);
  while (queue_.empty()) {
    // The position reaches 100 only after the last block was delivered: an empty queue
    // then means every byte has been read.
    if (stream_over()) return 0;
    if (!wait_for_activity(lock)) {
      end_.stalled = true;
      return 0;
    }
  }
  size_t got = 0;
  while (got < n && !queue_.empty()) {
    auto& front = queue_.front();
    const size_t take = std::min(n - got, front.size() - front_used_);
    std::memcpy(buf + got, front.data() + front_used_, take);
    got += take;
    front_used_ += take;
    if (front_used_ == front.size()) {
      queued_bytes_ -= front.size();
      queue_.pop_front();
      front_used_ = 0;
    }
  }
  cv_.notify_all();
  return got;
}

void RecordingFeed::release_reader() {
  std::lock_guard<std::mutex> lock(mu_);
  reader_gone_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  front_used_ = 0;
  cv_.notify_all();
}

FeedEnd RecordingFeed::finish(const std::function<void(uint64_t)>& on_wait) {
  if (finished_) return end_;
  release_reader();
  end_.opened = handle_ >= 0;
  end_.open_error = open_error_;
  if (handle_ >= 0) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      while (!end_.stalled && !stream_over()) {
        if (!wait_for_activity(lock)) end_.stalled = true;
        if (on_wait) on_wait(delivered_.load());
      }
    }
    end_.read_failed = VOLREC_GetPos(handle_) == 200;
    if (end_.stalled) {
      // The worker may sit in a read the disk never answers, and VOLREC_Stop would wait for
      // it: the stream is left behind with this object (see abandoned()).
      mark_stream_abandoned();
      finished_ = true;
      end_.delivered = delivered_.load();
      return end_;
    }
    VOLREC_Stop(handle_);  // waits for the worker: the hash is complete after this
  }
  finished_ = true;
  end_.delivered = delivered_.load();
  end_.sha256 = sha_.hex();
  return end_;
}

}  // namespace volrec::cli
