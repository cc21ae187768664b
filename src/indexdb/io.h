// The index database's positioned block I/O and its diagnostic lines. Every open, read,
// write, sync and close of a tree copy goes through the runtime's positioned file calls
// (runtime/posix_file.h), where the runtime's test hooks reach them as they reach every
// other file call of the library; the diagnostics are the runtime's info level, which only
// a test's debug sink that asks for it sees.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volrec::idx {

// A diagnostic line (the library's info level).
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
