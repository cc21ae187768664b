/*
 * Serves small reads of a file range from one buffered window and measures MPEG program stream
 * units through it. A request the window does not wholly hold refills it from the requested
 * position, so a pointer handed out earlier is good only until the next refill.
 */
#include "recover/stream_window.h"

#include <algorithm>
#include <new>

#include "core/bytes.h"

namespace volrec::recover {

StreamWindow::StreamWindow(_FILE_HANDLE* file, uint64_t end)
    : file_(file), end_(end), buf_(new (std::nothrow) unsigned char[kStreamWindow]) {}

bool StreamWindow::fill(uint64_t pos) {
  const uint64_t want = std::min<uint64_t>(kStreamWindow, end_ - pos);
  const int64_t got = hd_read_at(file_, pos, buf_.get(), want);
  // An error empties the window, so later requests read again instead of using old bytes.
  if (got == -1) {
    size_ = 0;
    return false;
  }
  base_ = pos;
  size_ = static_cast<uint32_t>(got);
  return true;
}

const unsigned char* StreamWindow::at(uint64_t pos, uint32_t n) {
  if (pos > end_ || n > end_ - pos) return nullptr;
  if (pos < base_ || pos + n > base_ + size_) {
    if (!fill(pos) || n > size_) return nullptr;
  }
  return buf_.get() + (pos - base_);
}

size_t StreamWindow::from(uint64_t pos, uint32_t least, const unsigned char** p) {
  if (at(pos, least) == nullptr) return 0;
  *p = buf_.get() + (pos - base_);
  return static_cast<size_t>(base_ + size_ - pos);
}

uint32_t program_stream_unit_length(StreamWindow& w, uint64_t pos) {
  // The end code is the only unit of four bytes: it may be the last thing in a range.
  const unsigned char* p = w.at(pos, 4);
  if (p == nullptr || p[0] != 0 || p[1] != 0 || p[2] != 1) return 0;
  // Copied now, because the longer at() calls below may refill the buffer under p.
  const unsigned char id = p[3];
  if (id == 0xB9) return 4;  // program end
  if (id == 0xBA) {
    const unsigned char* h = w.at(pos, 14);
    if (h == nullptr) return 0;
    if ((h[4] >> 6) == 1) return 14 + (h[13] & 7);  // MPEG-2 pack
    if ((h[4] >> 4) == 2) return 12;                 // MPEG-1 pack
    return 0;
  }
  if (id < 0xBB) return 0;
  p = w.at(pos, 6);
  if (p == nullptr) return 0;
  // The length field counts the bytes after these six: 0x0010 gives 22.
  return 6 + uint32_t{get_be16(p + 4)};
}

}  // namespace volrec::recover
