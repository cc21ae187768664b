// Positioned file calls for the part of the library that reads and writes whole blocks at
// absolute offsets and may open for writing: the index database. They are POSIX open,
// pread, pwrite, fdatasync and close, made through the runtime so that the test hooks
// (hooks.h) reach them as they reach the OSAL_ file calls: one path map, one fault sweep, one
// count of open files, one debug sink.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volrec {

// Open flags as the hooks' on_open sees them: OSAL_OPEN_READ (osal.h) alone for a read-only
// open, with these added for one that may write or create.
constexpr unsigned OSAL_OPEN_WRITE = 2;
constexpr unsigned OSAL_OPEN_CREATE = 4;

namespace runtime {

// As open(2) with O_CLOEXEC: a descriptor, or -1 with errno set.
int file_open(const char* path, int flags, unsigned mode);
// As pread(2)/pwrite(2) at an absolute 64-bit offset: a byte count, or -1 with errno set.
// file_pread also reads a file OSAL_OpenFile opened (its OSAL_FILE is such a descriptor)
// without moving its position, so that one open file can serve several readers.
long long file_pread(int fd, void* buf, size_t size, uint64_t offset);
long long file_pwrite(int fd, const void* buf, size_t size, uint64_t offset);
// Forces written data to the medium: 0, or -1 with errno set.
int file_sync(int fd);
int file_close(int fd);

// The info level of the debug output (the index database's diagnostics): only a test's
// debug sink that asked for it sees these lines, no host does. info_active() says whether
// anyone listens, so that callers can skip formatting.
bool info_active();
void output_info(const char* line);

}  // namespace runtime
}  // namespace volrec
