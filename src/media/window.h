// The read window of the stream searches: a heap buffer of 256 KiB filled from a 64-bit
// file position through the disk layer. Each top-level search owns its own window, so the
// searches are reentrant and take no locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "disk/hd_file.h"

namespace volrec {

constexpr uint32_t kSearchWindow = 262144;

class SearchWindow {
 public:
  SearchWindow() : bytes_(new (std::nothrow) unsigned char[kSearchWindow]) {}
  bool ok() const { return bytes_ != nullptr; }
  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }

  // Fills the window with n bytes of file at pos (exactly, see hd_read_exact); on failure it holds nothing.
  bool load(_FILE_HANDLE* file, uint64_t pos, uint32_t n);
  // How many bytes the window holds of file from pos on, and from where it starts up to end.
  uint32_t held_from(const _FILE_HANDLE* file, uint64_t pos) const {
    return file == file_ && pos >= start_ && pos - start_ < size_
               ? static_cast<uint32_t>(start_ + size_ - pos)
               : 0;
  }
  uint32_t held_before(const _FILE_HANDLE* file, uint64_t end) const {
    return file == file_ && end > start_ && end - start_ <= size_
               ? static_cast<uint32_t>(end - start_)
               : 0;
  }
  const unsigned char* at(uint64_t pos) const { return bytes_.get() + (pos - start_); }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  // What the window holds: bytes [start_, start_ + size_) of file_.
  const _FILE_HANDLE* file_ = nullptr;
  uint64_t start_ = 0;
  uint32_t size_ = 0;
};

// How a file search ended, for callers that must tell "nothing there" from a failed read.
enum class Found { Yes, No, IoError };

// Walks windows of up to 256 KiB through [low, high) while more than `margin` bytes are
// left: forward from low, or backward from high. `scan(data, n, start, next)` looks at the
// n bytes at `start`; it returns Found::Yes when it found what was sought, or Found::No
// after setting `next` to where the following window starts (forward) or ends (backward).
//
// A search that steps from one find to the next (every key frame of a second, say) starts
// each step inside the bytes the last one read: those are scanned where they lie, cut to a
// multiple of `step` so that positions keep their phase, and only what lies beyond them is
// read. A scan that cannot move on within them (a map cut off by their end) gets a full
// window read afresh at the same place.
template <typename Scan>
Found walk_forward(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                   uint32_t margin, uint32_t step, Scan scan) {
  bool afresh = false;
  for (uint64_t p = low; p < high && high - p > margin;) {
    uint64_t n = afresh ? 0 : std::min<uint64_t>(w.held_from(file, p), high - p);
    if (n < high - p) n -= n % step;
    const bool read = n <= margin;
    if (read) {
      n = std::min<uint64_t>(high - p, kSearchWindow);
      if (!w.load(file, p, static_cast<uint32_t>(n))) return Found::IoError;
    }
    uint64_t next = p;
    if (scan(w.at(p), static_cast<uint32_t>(n), p, next) == Found::Yes) return Found::Yes;
    afresh = next <= p && !read;
    if (afresh) continue;
    p = std::max(next, p + step);  // a window read afresh always moves on: never a hang
  }
  return Found::No;
}

template <typename Scan>
Found walk_backward(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                    uint32_t margin, uint32_t step, Scan scan) {
  bool afresh = false;
  for (uint64_t e = high; e > low && e - low > margin;) {
    uint64_t n = afresh ? 0 : std::min<uint64_t>(w.held_before(file, e), e - low);
    if (n < e - low) n -= n % step;
    const bool read = n <= margin;
    if (read) {
      n = std::min<uint64_t>(e - low, kSearchWindow);
      if (!w.load(file, e - n, static_cast<uint32_t>(n))) return Found::IoError;
    }
    uint64_t end = e;
    if (scan(w.at(e - n), static_cast<uint32_t>(n), e - n, end) == Found::Yes) return Found::Yes;
    afresh = end >= e && !read;
    if (afresh) continue;
    e = std::min(end, e - step);  // a window read afresh always moves on: never a hang
  }
  return Found::No;
}

// The shared start of a time bisection: checks the arguments and opens the recording
// (with the usual debug line when it cannot be opened). False on failure.
bool open_time_search(const char* path, int mode, const uint64_t* result, HdPtr& file);

}  // namespace volrec
