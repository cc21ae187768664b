#include "disk_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace volrec::cli {
namespace {

uint64_t le(const unsigned char* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Reads exactly n bytes at an offset; false when the file is shorter or unreadable.
bool read_at(const std::string& path, uint64_t offset, unsigned char* buf, size_t n,
             bool* exists) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (exists) *exists = fd >= 0;
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == n;
}

CopyState read_info(const std::string& path, uint64_t offset, std::optional<DiskInfo>& out) {
  unsigned char rec[kDiskInfoSize];
  bool exists = false;
  if (!read_at(path, offset, rec, sizeof rec, &exists))
    return exists ? CopyState::Damaged : CopyState::Missing;
  uint32_t sum = 0;
  for (size_t i = 4; i < sizeof rec; ++i) sum += rec[i];
  if (sum != le(rec + kDiskInfoChecksumAt, 4)) return CopyState::Damaged;
  if (!out) {
    out = DiskInfo{le(rec + kMainLogAt, 8),        le(rec + kCurLogAt, 8),
                   le(rec + kFileAreaAt, 8),       le(rec + kFileBlockSizeAt, 8),
                   le(rec + kIndex0At, 8),         le(rec + kIndex1At, 8)};
  }
  return CopyState::Sound;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* copy_state_name(CopyState s) {
  switch (s) {
    case CopyState::Missing: return "missing";
    case CopyState::Damaged: return "damaged";
    case CopyState::Sound: return "sound";
  }
  return "unknown";
}

const char* layout_name(int layout) {
  static const char* const kNames[] = {"unknown", "Moro", "Saba", "v2.0"};
  return layout >= 1 && layout <= 3 ? kNames[layout] : kNames[0];
}

Probe probe_disk(const std::string& path) {
  Probe p;
  if (!is_dir(path)) {
    std::optional<DiskInfo> info;
    for (int c = 0; c < 2; ++c) p.info_copies[c] = read_info(path, kDiskInfoAt[c], info);
    if (info) {
      p.layout = 3;
      p.raw = true;
      p.info = info;
    }
    return p;
  }
  struct stat st;
  p.marker = stat((path + "/ZELWS").c_str(), &st) == 0;
  if (p.marker) {
    unsigned char head[12];
    if (read_at(path + "/index00.bin", 0, head, sizeof head, nullptr))
      p.layout = static_cast<int>(le(head + kLayoutNumberAt, 4));
    return p;
  }
  std::optional<DiskInfo> info;
  for (int c = 0; c < 2; ++c)
    p.info_copies[c] = read_info(path + "/ZELDISK0" + std::to_string(c) + ".bin", 0, info);
  // As the recorder's own reader: a missing first copy is not made up for by the second.
  if (info && p.info_copies[0] != CopyState::Missing) {
    p.layout = 3;
    p.info = info;
  }
  return p;
}

}  // namespace volrec::cli
