// What the reliability suites watch of a disk: every file (content hash, size, change
// time). The calls themselves (the index database's included) they watch through the
// runtime's hooks.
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

}  // namespace volrec::test
