// Receives what a stream delivers and writes the output file: by default a file players
// take (for program-stream recordings the data without the 40-byte media headers), with
// --raw exactly the callback bytes, headers included. Hashes and counts as it writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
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
  uint64_t data_bytes = 0;            // bytes the stream delivered
  // The stream's position when its header arrived: 200 means a recording before this one
  // failed. -2 for data that came without a header.
  int pos_at_header = -2;
  bool dropped = false;     // a copy already taken: hashed and counted, not written
  std::string sha256;       // of the delivered data bytes (once the stream is stopped)
  std::optional<bool> starts_with_pack;  // its first data bytes are a pack header
  // A recording of a layout that records program streams (Saba, v2.0) whose bytes are not
  // one where they begin: damaged or overwritten on the disk, and no player will take it.
  bool not_a_program_stream(int layout) const { return (layout == 2 || layout == 3) && starts_with_pack == false; }
};

// What a manifest and the tool say of such a recording.
inline constexpr const char* kNotAProgramStream =
    "its layout records program streams, but its bytes do not begin with a pack header "
    "(damaged or overwritten on the disk; written as delivered)";

class StreamSink {
 public:
  // Creates the output file: Failure kUsage when it cannot be created, or when it exists
  // and overwrite is false. "-" is the tool's standard output.
  StreamSink(const std::string& path, bool raw, bool overwrite);
  ~StreamSink();
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  // The stream's callback; its user value is user(), never the sink itself, so that a stream
  // left behind (abandon) can still call after the sink is gone.
  static void callback(long handle, unsigned long type, unsigned char* data,
                       unsigned long length, void* user);
  void* user() { return link_; }

  // Flushes and closes; false when a write failed at any point.
  bool close();
  // Closes while the stream may still call (a stalled stream that cannot be stopped): later
  // calls are ignored, also once the sink is gone. False when a write failed, or when a call
  // is under way (a write to the output that does not return): then nothing is changed.
  bool abandon();
  const std::string& path() const { return path_; }
  uint64_t bytes() const { return written_.load(); }
  uint64_t calls() const { return calls_.load(); }
  bool failed() const { return failed_.load(); }
  // "mpeg-ps" when headers were dropped from a program stream, else "raw".
  std::string format() const;
  std::string sha256();
  // Only once the stream is stopped.
  const std::vector<TakenSegment>& segments();
  // The recordings (by the order of their headers, from 0) whose bytes are not to be
  // written: copies of footage the output already holds. Set before the stream starts.
  void drop_segments(std::vector<bool> dropped) { drop_ = std::move(dropped); }

 private:
  void on_header(long handle, const unsigned char* data, unsigned long length);
  void begin_segment(TakenSegment seg);
  void on_data(const unsigned char* data, unsigned long length);
  void put(const unsigned char* data, size_t length);

  std::string path_;
  bool raw_;
  std::FILE* file_;
  // What the stream's calls reach the sink through: owner is cleared when the sink is
  // abandoned, and the link then outlives it (a stream left behind may still call).
  struct Link {
    std::mutex mu;  // the worker's calls, a callback swap's call on another thread, abandon
    StreamSink* owner;
  };
  Link* link_;
  Sha256 sha_;
  std::optional<bool> program_stream_;  // decided by the first data bytes
  std::vector<unsigned char> pending_header_;
  std::vector<TakenSegment> segments_;
  std::vector<std::unique_ptr<Sha256>> segment_sha_;  // one per segment, while it runs
  std::vector<bool> drop_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> calls_{0};
  std::atomic<bool> failed_{false};
  std::string digest_;
};

}  // namespace volrec::cli
