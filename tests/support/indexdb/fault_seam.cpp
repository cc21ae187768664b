#include "support/indexdb/fault_seam.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "indexdb/io.h"

namespace volrec::test {
namespace {

FaultSeam* g_active = nullptr;

int s_open(const char* path, int flags, unsigned mode) { return g_active->on_open(path, flags, mode); }
long long s_pread(int fd, void* buf, size_t size, uint64_t offset) {
  return g_active->on_pread(fd, buf, size, offset);
}
long long s_pwrite(int fd, const void* buf, size_t size, uint64_t offset) {
  return g_active->on_pwrite(fd, buf, size, offset);
}
int s_sync(int fd) { return g_active->on_sync(fd); }
void s_log(const char* line) { g_active->on_log(line); }

}  // namespace

FaultSeam::FaultSeam(bool real_sync) : real_sync_(real_sync) {
  if (g_active != nullptr) throw std::logic_error("one FaultSeam at a time");
  g_active = this;
  idx::Seam s = idx::posix_seam();
  s.open = s_open;
  s.pread = s_pread;
  s.pwrite = s_pwrite;
  s.sync = s_sync;
  s.log = s_log;
  idx::set_seam(&s);
}

FaultSeam::~FaultSeam() {
  idx::set_seam(nullptr);
  g_active = nullptr;
}

void FaultSeam::crash_at(uint64_t n, bool torn) {
  crash_at_ = writes_ + n;
  torn_ = torn;
  crashed_ = false;
}

void FaultSeam::fail_writes(int err, uint64_t count) {
  fail_errno_ = err;
  fail_count_ = count;
}

bool FaultSeam::logged(const std::string& text) const {
  for (const auto& l : log_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void FaultSeam::reset() {
  writes_ = syncs_ = reads_ = 0;
  write_log_.clear();
  log_.clear();
}

int FaultSeam::on_open(const char* path, int flags, unsigned mode) {
  auto it = map_.find(path);
  return idx::posix_seam().open(it == map_.end() ? path : it->second.c_str(), flags, mode);
}

long long FaultSeam::on_pread(int fd, void* buf, size_t size, uint64_t offset) {
  ++reads_;
  return idx::posix_seam().pread(fd, buf, size, offset);
}

long long FaultSeam::on_pwrite(int fd, const void* buf, size_t size, uint64_t offset) {
  ++writes_;
  write_log_.push_back({fd, offset, size});
  if (crashed_ || (crash_at_ != 0 && writes_ >= crash_at_)) {
    if (!crashed_ && torn_) idx::posix_seam().pwrite(fd, buf, size / 2, offset);
    crashed_ = true;
    errno = EPERM;  // not EIO: the library must not wait for a retry
    return -1;
  }
  if (fail_at_ != 0 && writes_ == fail_at_) {
    errno = fail_at_errno_;
    return -1;
  }
  if (fail_count_ > 0) {
    --fail_count_;
    errno = fail_errno_;
    return -1;
  }
  return idx::posix_seam().pwrite(fd, buf, size, offset);
}

int FaultSeam::on_sync(int fd) {
  ++syncs_;
  if (fail_sync_ || crashed_) {
    errno = EIO;
    return -1;
  }
  return real_sync_ ? idx::posix_seam().sync(fd) : 0;
}

void FaultSeam::on_log(const char* line) {
  if (capture_) log_.emplace_back(line);
}

}  // namespace volrec::test
