// Receives what a stream delivers and writes the output file: by default a file players
// take (for program-stream recordings the data without the 40-byte media headers), with
// --raw exactly the callback bytes, headers included. Hashes and counts as it writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sha256.h"

namespace volrec::cli {

// One recording as it arrived: from its media header to the next one.
struct TakenSegment {
  std::optional<uint64_t> header_at;  // where its header lies in the output (raw form only)
  uint64_t data_begin = 0;            // output offset of its first data byte
  uint64_t data_bytes = 0;
};

class StreamSink {
 public:
  // Creates the output file (Failure kUsage when it cannot be created).
  StreamSink(const std::string& path, bool raw);
  ~StreamSink();
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  static void callback(long handle, unsigned long type, unsigned char* data,
                       unsigned long length, void* user);

  // Flushes and closes; false when a write failed at any point.
  bool close();
  const std::string& path() const { return path_; }
  uint64_t bytes() const { return written_.load(); }
  uint64_t calls() const { return calls_.load(); }
  bool failed() const { return failed_.load(); }
  // "mpeg-ps" when headers were dropped from a program stream, else "raw".
  std::string format() const;
  std::string sha256();
  // Only once the stream is stopped.
  const std::vector<TakenSegment>& segments() const { return segments_; }

 private:
  void on_header(const unsigned char* data, unsigned long length);
  void on_data(const unsigned char* data, unsigned long length);
  void put(const unsigned char* data, size_t length);

  std::string path_;
  bool raw_;
  std::FILE* file_;
  std::mutex mu_;  // the worker's calls and a callback swap's call on another thread
  Sha256 sha_;
  std::optional<bool> program_stream_;  // decided by the first data bytes
  std::vector<unsigned char> pending_header_;
  std::vector<TakenSegment> segments_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> calls_{0};
  std::atomic<bool> failed_{false};
  std::string digest_;
};

}  // namespace volrec::cli
