/*
 * Carries out positioned opens, reads, writes, syncs and closes on POSIX descriptors, and lets the
 * test hooks watch or fail the first four. Such a call copies its orders out of the hooks inside
 * with_hooks, then calls the observer, and only after that fails or goes on to the system. Reads
 * of image sources are handed to the source calls, and writes to them are refused. The calls share
 * a table from descriptor to path, filled by file_open while hooks are installed and cleared by
 * file_close, so that later calls can be reported under the path first asked for.
 */
#include "runtime/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/hook_calls.h"
#include "runtime/osal.h"
#include "runtime/source.h"

namespace volrec::runtime {
namespace {

using detail::Counted;
using detail::HookCalls;

// What the hooks need to know of a descriptor opened while they were installed.
struct Opened {
  std::string path;  // as the library asked for it
  // file_open sets this when the path map redirects a path starting with "//dev//sd"; the
  // strict_sectors check applies to such descriptors alone.
  bool device = false;
};
std::mutex g_mu;
std::unordered_map<int, Opened> g_opened;  // guarded by g_mu

// Returns a copy, so the path stays valid after the lock is dropped, even if another thread
// changes the table.
Opened opened(int fd) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_opened.find(fd);
    if (it != g_opened.end()) return it->second;
  }
  // A file the OSAL_ calls opened and a caller reads here through the descriptor it shares:
  // the hooks see these reads under its path, as they see its other reads.
  Opened o;
  detail::osal_file(fd, &o.path, &o.device);
  return o;
}

bool whole_sectors(uint64_t offset, size_t size) { return offset % 512 == 0 && size % 512 == 0; }

unsigned audit_flags(int flags) {
  unsigned f = OSAL_OPEN_READ;
  if ((flags & O_ACCMODE) != O_RDONLY) f |= OSAL_OPEN_WRITE;
  if (flags & O_CREAT) f |= OSAL_OPEN_CREATE;
  return f;
}

}  // namespace

int file_open(const char* path, int flags, unsigned mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string real = path;
  bool device = false, fail = false;
  std::function<void(const char*, unsigned)> audit;
  const bool hooked = detail::with_hooks([&](HookCalls& c) {
    // Opens are counted only while fail_open_at is set, and exactly one fails: with 3, the third
    // does and the fourth succeeds.
    fail = c.hooks.fail_open_at != 0 && c.hooks.fail_open_at == ++c.opens;
    auto it = c.hooks.path_map.find(path);
    if (it != c.hooks.path_map.end()) {
      real = it->second;
      device = std::strncmp(path, "//dev//sd", 9) == 0;
    }
    audit = c.hooks.on_open;
  });
  // Called before the fault is applied, so an open made to fail is still reported, under the path
  // asked for and not the mapped one.
  if (audit) audit(path, audit_flags(flags));
  if (fail) {
    errno = EIO;
    return -1;
  }
  int fd;
  if (is_source_path(real.c_str())) {
    // A copy inside an open image is read through its source; images are never written.
    if ((flags & O_ACCMODE) != O_RDONLY) {
      errno = EROFS;
      return -1;
    }
    fd = static_cast<int>(source_open(real.c_str()));
    if (fd < 0) errno = ENOENT;
  } else {
    do {
      fd = ::open(real.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return -1;
  detail::count(Counted::Open);
  std::lock_guard<std::mutex> lk(g_mu);
  // The system reuses descriptor numbers, so an open without hooks drops any entry left under its
  // number; otherwise its reads would be reported under an older path.
  if (hooked)
    g_opened[fd] = Opened{path, device};
  else
    g_opened.erase(fd);
  return fd;
}

long long file_pread(int fd, void* buf, size_t size, uint64_t offset) {
  detail::count(Counted::Read);
  bool fail = false, refuse = false;
  std::function<void(const std::string&, uint64_t, uint64_t)> observe;
  const Opened o = opened(fd);
  detail::with_hooks([&](HookCalls& c) {
    const uint64_t n = ++c.reads;
    fail = (c.hooks.fail_read_at != 0 && c.hooks.fail_read_at == n) ||
           (c.hooks.fail_reads_from != 0 && n >= c.hooks.fail_reads_from);
    // Judged on the size the caller asked for, before max_read shortens it: a 512-byte read cut to
    // 100 is not misaligned.
    refuse = o.device && c.hooks.strict_sectors && !whole_sectors(offset, size);
    if (c.hooks.max_read != 0 && size > c.hooks.max_read) size = c.hooks.max_read;
    observe = c.hooks.on_read;
    if (!fail && c.hooks.fail_read_if) fail = c.hooks.fail_read_if(o.path, offset, size);
  });
  if (observe) observe(o.path, offset, size);
  if (refuse) detail::count(Counted::Misaligned);
  if (fail || refuse) {
    errno = refuse ? EINVAL : EIO;
    return -1;
  }
  if (is_source_file(fd)) return source_pread(fd, buf, size, offset);
  ssize_t n;
  do {
    n = ::pread(fd, buf, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

long long file_pwrite(int fd, const void* buf, size_t size, uint64_t offset) {
  detail::count(Counted::Write);
  int err = 0;
  bool torn = false, refuse = false;
  std::function<int(const std::string&, uint64_t, uint64_t)> observe;
  const Opened o = opened(fd);
  detail::with_hooks([&](HookCalls& c) {
    const uint64_t n = ++c.writes;
    const bool lost = c.hooks.fail_writes_from != 0 && n >= c.hooks.fail_writes_from;
    if ((c.hooks.fail_write_at != 0 && c.hooks.fail_write_at == n) || lost) err = c.hooks.write_errno;
    // Only the first of the lost writes is torn: with fail_writes_from at 4, write 4 leaves half
    // its data and write 5 leaves nothing.
    torn = c.hooks.torn_write && c.hooks.fail_writes_from != 0 && n == c.hooks.fail_writes_from;
    refuse = o.device && c.hooks.strict_sectors && !whole_sectors(offset, size);
    observe = c.hooks.on_write;
  });
  if (observe) {
    const int seen = observe(o.path, offset, size);
    // A negative answer means a torn write with that errno, a positive one a plain failure: -5
    // writes half and sets errno 5, while 5 writes nothing. This test must come before err is
    // assigned below, as an error already ordered by the hooks wins over the observer's.
    if (err == 0 && seen < 0) torn = true;
    if (err == 0) err = seen < 0 ? -seen : seen;
  }
  if (refuse) {
    detail::count(Counted::Misaligned);
    err = EINVAL;
  }
  if (err == 0 && is_source_file(fd)) err = EROFS;
  if (err != 0) {
    // Of 4096 bytes, the first 2048 reach the file. errno is set afterwards because this pwrite
    // may change it.
    if (torn && !is_source_file(fd)) ::pwrite(fd, buf, size / 2, static_cast<off_t>(offset));
    errno = err;
    return -1;
  }
  ssize_t n;
  do {
    n = ::pwrite(fd, buf, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

int file_sync(int fd) {
  detail::count(Counted::Sync);
  bool skip = false;
  std::function<int(const std::string&)> observe;
  detail::with_hooks([&](HookCalls& c) {
    skip = c.hooks.skip_syncs;
    observe = c.hooks.on_sync;
  });
  if (observe) {
    // Asked even when syncs are skipped; any non-zero answer becomes errno as it is, without the
    // sign rule of on_write.
    const int err = observe(opened(fd).path);
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  // fdatasync is enough: a tree never changes its file's size after creation, and a raw
  // device has no metadata of its own to keep.
  return skip ? 0 : ::fdatasync(fd);
}

int file_close(int fd) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    // The entry and the source handle must go before close: once the descriptor is closed, another
    // thread's open may receive the same number, and a late erase would remove the new file's
    // entry.
    g_opened.erase(fd);
  }
  detail::count(Counted::Close);
  source_forget(fd);
  return ::close(fd);
}

bool info_active() { return detail::info_output_active(); }

void output_info(const char* line) { detail::output_info(line); }

}  // namespace volrec::runtime
