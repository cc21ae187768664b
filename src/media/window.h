// The read window of the stream searches: a heap buffer of 256 KiB filled from a 64-bit
// file position through the disk layer. Each top-level search owns its own window, so the
// searches are reentrant and take no locks.
#pragma once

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

// Opens a recording read-only for a search; null (with the usual debug line) on failure.
std::unique_ptr<_FILE_HANDLE, HdCloser> open_recording(const char* path);

}  // namespace volrec
