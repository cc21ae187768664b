// The index database's one door to the operating system: every open, positioned read and
// write, sync and close of a tree copy goes through the table below, and so does every
// diagnostic line. Production uses POSIX; a test installs its own table to fail or tear the
// n-th write, map a device name such as "//dev//sdz" to an image file, or collect the
// diagnostics (which the library's debug output discards at the info level).
#pragma once

#include <cstddef>
#include <cstdint>

namespace volrec::idx {

struct Seam {
  // As POSIX open(2): a descriptor, or -1 with errno set.
  int (*open)(const char* path, int flags, unsigned mode);
  // As pread(2)/pwrite(2) at an absolute 64-bit offset: a byte count, or -1 with errno set.
  long long (*pread)(int fd, void* buf, size_t size, uint64_t offset);
  long long (*pwrite)(int fd, const void* buf, size_t size, uint64_t offset);
  // Forces written data to the medium: 0, or -1 with errno set.
  int (*sync)(int fd);
  int (*close)(int fd);
  // Receives every diagnostic line of the database; null discards them without formatting.
  void (*log)(const char* line);
};

// The POSIX table.
Seam posix_seam();
// The table in use.
const Seam& seam();
// Installs a table (copied); null restores POSIX. Not for use while a database is open on
// another thread.
void set_seam(const Seam* s);

// A diagnostic line (the library's info level): goes to the seam's log, if any.
void db_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True when someone listens, so callers can skip building costly lines.
bool db_log_on();

}  // namespace volrec::idx

namespace volrec {

// Reads up to size bytes at off; returns the count (short or 0 are not errors) or -1.
int stor_atomic_read(int fd, void* buf, uint32_t size, uint64_t off);
// Writes size bytes at off; retries EIO up to 6 attempts with 1 s pauses. Returns the
// count of the last attempt or -1.
int stor_atomic_write(int fd, const void* buf, uint32_t size, uint64_t off);

}  // namespace volrec
