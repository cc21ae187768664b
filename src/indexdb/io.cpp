/*
 * Positioned block reads and writes on an index copy's descriptor, traced through a logger that
 * does nothing while info output is off. Reads are tried once; writes repeat on EIO.
 */
#include "indexdb/io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/osal.h"
#include "runtime/posix_file.h"

namespace volrec::idx {

bool db_log_on() { return runtime::info_active(); }

void db_log(const char* format, ...) {
  if (!runtime::info_active()) return;
  char text[1024];
  // Copied without a terminator: vsnprintf writes on from byte 6 and ends the string, cutting the
  // message to 1017 characters.
  std::memcpy(text, "[Info]", 6);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + 6, sizeof text - 6, format, ap);
  va_end(ap);
  runtime::output_info(text);
}

}  // namespace volrec::idx

namespace volrec {

using idx::db_log;

int stor_atomic_read(int fd, void* buf, uint32_t size, uint64_t off) {
  db_log("read lOff %llx", static_cast<unsigned long long>(off));
  if (buf == nullptr || fd < 0) {
    db_log("input error.\n");
    return -1;
  }
  long long n = runtime::file_pread(fd, buf, size, off);
  if (n != 0 && n != static_cast<long long>(size))
    db_log("read iRet %lld  iSize %u error errno(%d).\n", n, size, errno);
  // A short read returns its smaller count, not -1, so callers must check how much of buf was
  // filled.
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
    n = runtime::file_pwrite(fd, buf, size, off);
    if (n == static_cast<long long>(size)) break;
    // Saved first, since printf may change errno before the retry test.
    int err = errno;
    std::printf("write error iFd(%d) errno(%d) iRet(%lld) iSize(%u) pBuf(%p).\n", fd, err, n, size,
                buf);
    // The last attempt leaves before the sleep: six EIO failures wait five times.
    if (err != EIO || attempt == kAttempts) break;
    OSAL_Sleep(1000);
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace volrec
