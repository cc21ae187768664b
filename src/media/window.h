// The read window of the stream searches: a heap buffer of 256 KiB filled from a 64-bit
// file position through the disk layer. Each top-level search owns its own window, so the
// searches are reentrant and take no locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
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

 private:
  std::unique_ptr<unsigned char[]> bytes_;
};

// Reads exactly n bytes at pos; a failed seek, a failed read and a short read all fail.
inline bool read_exact(_FILE_HANDLE* file, uint64_t pos, void* buffer, uint32_t n) {
  if (file == nullptr || pos > static_cast<uint64_t>(std::numeric_limits<long long>::max()))
    return false;
  if (HD_FileSeek(file, static_cast<long long>(pos), OSAL_SEEK_SET, nullptr) != 0) return false;
  unsigned got = 0;
  return HD_ReadFile(file, buffer, n, &got) == 0 && got == n;
}

// How a file search ended, for callers that must tell "nothing there" from a failed read.
enum class Found { Yes, No, IoError };

// Walks windows of up to 256 KiB through [low, high) while more than `margin` bytes are
// left: forward from low, or backward from high. `scan(data, n, start, next)` looks at the
// window of n bytes read at `start`; it returns Found::Yes when it found what was sought, or
// Found::No after setting `next` to where the following window starts (forward) or ends
// (backward).
template <typename Scan>
Found walk_forward(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                   uint32_t margin, Scan scan) {
  for (uint64_t p = low; p < high && high - p > margin;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(high - p, kSearchWindow));
    if (!read_exact(file, p, w.data(), n)) return Found::IoError;
    if (scan(w.data(), n, p, p) == Found::Yes) return Found::Yes;
  }
  return Found::No;
}

template <typename Scan>
Found walk_backward(_FILE_HANDLE* file, SearchWindow& w, uint64_t low, uint64_t high,
                    uint32_t margin, Scan scan) {
  for (uint64_t e = high; e > low && e - low > margin;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(e - low, kSearchWindow));
    if (!read_exact(file, e - n, w.data(), n)) return Found::IoError;
    if (scan(w.data(), n, e - n, e) == Found::Yes) return Found::Yes;
  }
  return Found::No;
}

// The shared start of a time bisection: checks the arguments and opens the recording
// (with the usual debug line when it cannot be opened). False on failure.
struct TimeSearch {
  std::unique_ptr<_FILE_HANDLE, HdCloser> file;
  SearchWindow window;
};
bool open_time_search(const char* path, int mode, const uint64_t* result, TimeSearch& search);

}  // namespace volrec
