// One recording streamed by file and handed to a reader (the thumbnail decoder) as a plain
// byte source, while every delivered byte is counted and hashed whether the reader still
// wants it or not: the report says of each recording how much of it could be read.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sha256.h"

namespace volrec::cli {

struct FeedEnd {
  bool opened = false;       // the library started the stream
  std::string open_error;    // why not
  bool read_failed = false;  // the library reported a recording it could not open or read
  bool stalled = false;      // nothing arrived for the whole timeout
  uint64_t delivered = 0;    // data bytes the stream delivered
  std::string sha256;        // of those bytes ("" for a stream left behind)
};

class RecordingFeed {
 public:
  // Starts a by-file stream of the recording the library names library_name.
  RecordingFeed(const std::string& library_name, double timeout_s);
  ~RecordingFeed();
  RecordingFeed(const RecordingFeed&) = delete;
  RecordingFeed& operator=(const RecordingFeed&) = delete;

  bool opened() const { return handle_ >= 0; }
  // The media header the stream sent first (empty until it came).
  std::vector<unsigned char> header();
  // Copies up to n bytes of the recording into buf; 0 once the stream is over.
  size_t read(unsigned char* buf, size_t n);
  // The reader needs no more bytes; the stream runs on to its end for the count and hash.
  void release_reader();
  // Waits for the stream's end, stops it and says how it ended. A stalled stream is left
  // running: the object must then outlive the process (its worker may still call it).
  // on_wait, when given, is called with the bytes delivered so far while it waits.
  FeedEnd finish(const std::function<void(uint64_t)>& on_wait = {});
  bool abandoned() const { return finished_ && end_.stalled; }
  uint64_t delivered() const { return delivered_.load(); }

 private:
  static void callback(long handle, unsigned long type, unsigned char* data,
                       unsigned long length, void* user);
  void on_data(const unsigned char* data, unsigned long length);
  bool stream_over();  // the library says the stream ended (by its position)
  bool wait_for_activity(std::unique_lock<std::mutex>& lock);

  const double timeout_s_;
  int handle_ = -1;
  std::string open_error_;
  FeedEnd end_;
  bool finished_ = false;

  // The worker's callback fills the queue; the reader's thread empties it. Both under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<unsigned char>> queue_;
  size_t queued_bytes_ = 0;
  size_t front_used_ = 0;  // bytes of queue_.front() already read
  bool reader_gone_ = false;
  std::vector<unsigned char> header_;
  // Touched by the worker only until the stream is stopped.
  Sha256 sha_;
  std::atomic<uint64_t> delivered_{0};
};

}  // namespace volrec::cli
