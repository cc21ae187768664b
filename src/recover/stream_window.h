// Forward reads through a byte range of a recording in windows, so that a walk of small units
// (program stream packets, frame-group headers) or a search for start codes costs one read
// per window, not one per unit, and never holds more than a window in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "disk/hd_file.h"

namespace volrec::recover {

constexpr uint32_t kStreamWindow = 256 * 1024;

class StreamWindow {
 public:
  StreamWindow(_FILE_HANDLE* file, uint64_t end);
  bool ok() const { return buf_ != nullptr; }
  // At least n bytes from pos (n <= kStreamWindow), or null when the range or the file ends
  // first.
  const unsigned char* at(uint64_t pos, uint32_t n);
  // What the window holds from pos on, at least `least` bytes (read from pos when it holds
  // fewer); 0 when the range or the file ends before pos + least.
  size_t from(uint64_t pos, uint32_t least, const unsigned char** p);

 private:
  bool fill(uint64_t pos);
  _FILE_HANDLE* file_;
  uint64_t end_;
  std::unique_ptr<unsigned char[]> buf_;
  uint64_t base_ = 0;
  uint32_t size_ = 0;
};

// Length of the program stream unit (pack header, system header, map, packet, program end)
// at pos, or 0 when pos does not begin one inside the window's range.
uint32_t program_stream_unit_length(StreamWindow& w, uint64_t pos);

}  // namespace volrec::recover
