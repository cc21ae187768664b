// What the reliability suites watch: every file of a disk (content hash, size, change time),
// and the index database's file calls through its seam (opens with their flags, reads,
// writes, open descriptors), with faults for the sweep.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "indexdb/io.h"

namespace volrec::test {

// ---- Disk snapshots ------------------------------------------------------------------------

struct FileState {
  uint64_t size = 0;
  uint64_t hash = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

// FNV-1a over the data regions with their offsets; holes (sparse images) are skipped, so a
// byte written into one shows up as a new region.
inline uint64_t hash_file(const std::string& path) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<unsigned char> buf(1 << 20);
  off_t at = 0;
  for (;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    mix(static_cast<uint64_t>(data));
    for (off_t p = data; p < hole;) {
      const size_t want = static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buf.size())));
      const ssize_t n = ::pread(fd, buf.data(), want, p);
      if (n <= 0) break;
      // Words at a time: the images are tens of megabytes.
      size_t i = 0;
      for (; i + 8 <= static_cast<size_t>(n); i += 8) {
        uint64_t w;
        std::memcpy(&w, buf.data() + i, 8);
        h = (h ^ w) * 1099511628211ull;
      }
      for (; i < static_cast<size_t>(n); ++i) h = (h ^ buf[i]) * 1099511628211ull;
      p += n;
    }
    at = hole;
  }
  ::close(fd);
  return h;
}

using DiskSnapshot = std::map<std::string, FileState>;

inline DiskSnapshot snapshot(const std::string& root) {
  DiskSnapshot s;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    const std::string p = e.path().string();
    if (::stat(p.c_str(), &st) != 0) continue;
    s[p] = FileState{static_cast<uint64_t>(st.st_size), hash_file(p),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return s;
}

// ---- The index database's seam ---------------------------------------------------------------

struct DbOpen {
  std::string path;
  int flags;
};

// Installs itself into the database's seam; one at a time. Writes are refused (EROFS) and
// counted: a read operation that tries one has broken the read-only promise either way.
class DbAudit {
 public:
  DbAudit() {
    state() = State{};
    idx::Seam s = idx::posix_seam();
    s.open = &on_open;
    s.pread = &on_pread;
    s.pwrite = &on_pwrite;
    s.sync = &on_sync;
    s.close = &on_close;
    s.log = nullptr;
    idx::set_seam(&s);
  }
  ~DbAudit() { idx::set_seam(nullptr); }
  DbAudit(const DbAudit&) = delete;
  DbAudit& operator=(const DbAudit&) = delete;

  void map(const std::string& from, const std::string& to) { state().device_map[from] = to; }
  // Fail the n-th open or read (1-based, counted from now); 0 = never.
  void fail_open_at(uint64_t n) { state().fail_open_at = n; }
  void fail_read_at(uint64_t n) { state().fail_read_at = n; }
  void short_reads(size_t max) { state().max_read = max; }
  void reset_counts() {
    auto& st = state();
    st.opens.clear();
    st.reads = st.writes = st.syncs = 0;
  }

  const std::vector<DbOpen>& opens() const { return state().opens; }
  uint64_t reads() const { return state().reads; }
  uint64_t writes() const { return state().writes; }
  uint64_t syncs() const { return state().syncs; }
  int64_t open_descriptors() const { return state().open_fds; }

 private:
  struct State {
    std::map<std::string, std::string> device_map;
    std::vector<DbOpen> opens;
    uint64_t reads = 0, writes = 0, syncs = 0;
    int64_t open_fds = 0;
    uint64_t fail_open_at = 0, fail_read_at = 0;
    size_t max_read = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
  static idx::Seam& posix() {
    static idx::Seam s = idx::posix_seam();
    return s;
  }

  static int on_open(const char* path, int flags, unsigned mode) {
    auto& st = state();
    st.opens.push_back({path, flags});
    if (st.fail_open_at != 0 && st.opens.size() == st.fail_open_at) {
      errno = EIO;
      return -1;
    }
    auto it = st.device_map.find(path);
    // Never let a write open through, whatever a broken caller asks for.
    const int fd = posix().open(it == st.device_map.end() ? path : it->second.c_str(),
                                (flags & ~O_ACCMODE) | O_RDONLY, mode);
    if (fd >= 0) ++st.open_fds;
    return fd;
  }
  static long long on_pread(int fd, void* buf, size_t size, uint64_t offset) {
    auto& st = state();
    if (++st.reads == st.fail_read_at) {
      errno = EIO;
      return -1;
    }
    if (st.max_read != 0 && size > st.max_read) size = st.max_read;
    return posix().pread(fd, buf, size, offset);
  }
  static long long on_pwrite(int, const void*, size_t, uint64_t) {
    ++state().writes;
    errno = EROFS;
    return -1;
  }
  static int on_sync(int) {
    ++state().syncs;
    return 0;
  }
  static int on_close(int fd) {
    --state().open_fds;
    return posix().close(fd);
  }
};

}  // namespace volrec::test
