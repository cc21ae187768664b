#include "indexdb/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "runtime/osal.h"
#include "runtime/source.h"

namespace volrec::idx {
namespace {

int posix_open(const char* path, int flags, unsigned mode) {
  // A copy inside an open image is read through the runtime; images are never written.
  if (runtime::is_source_path(path)) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
      errno = EROFS;
      return -1;
    }
    return static_cast<int>(runtime::source_open(path));
  }
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

long long posix_pread(int fd, void* buf, size_t size, uint64_t offset) {
  if (runtime::is_source_file(fd)) return runtime::source_pread(fd, buf, size, offset);
  ssize_t n;
  do {
    n = ::pread(fd, buf, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

long long posix_pwrite(int fd, const void* buf, size_t size, uint64_t offset) {
  ssize_t n;
  do {
    n = ::pwrite(fd, buf, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

// fdatasync is enough: the tree never changes its file's size after creation, and a raw
// device has no metadata of its own to keep.
int posix_sync(int fd) { return ::fdatasync(fd); }

int posix_close(int fd) {
  runtime::source_forget(fd);
  return ::close(fd);
}

Seam g_seam = posix_seam();
std::atomic<void (*)(const char*)> g_log{nullptr};

}  // namespace

Seam posix_seam() {
  return Seam{posix_open, posix_pread, posix_pwrite, posix_sync, posix_close, nullptr};
}

const Seam& seam() { return g_seam; }

void set_seam(const Seam* s) {
  g_seam = s ? *s : posix_seam();
  g_log.store(g_seam.log, std::memory_order_release);
}

bool db_log_on() { return g_log.load(std::memory_order_acquire) != nullptr; }

void db_log(const char* format, ...) {
  auto sink = g_log.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  sink(text);
}

}  // namespace volrec::idx

namespace volrec {

using idx::db_log;
using idx::seam;

int stor_atomic_read(int fd, void* buf, uint32_t size, uint64_t off) {
  db_log("read lOff %llx", static_cast<unsigned long long>(off));
  if (buf == nullptr || fd < 0) {
    db_log("input error.\n");
    return -1;
  }
  long long n = seam().pread(fd, buf, size, off);
  if (n != 0 && n != static_cast<long long>(size))
    db_log("read iRet %lld  iSize %u error errno(%d).\n", n, size, errno);
  return n < 0 ? -1 : static_cast<int>(n);
}

int stor_atomic_write(int fd, const void* buf, uint32_t size, uint64_t off) {
  db_log("write lOff %llx\n", static_cast<unsigned long long>(off));
  if (buf == nullptr || fd < 0) {
    db_log("input error.\n");
    return -1;
  }
  constexpr int kAttempts = 6;
  long long n = -1;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    n = seam().pwrite(fd, buf, size, off);
    if (n == static_cast<long long>(size)) break;
    int err = errno;
    std::printf("write error iFd(%d) errno(%d) iRet(%lld) iSize(%u) pBuf(%p).\n", fd, err, n, size,
                buf);
    if (err != EIO || attempt == kAttempts) break;
    OSAL_Sleep(1000);
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace volrec
