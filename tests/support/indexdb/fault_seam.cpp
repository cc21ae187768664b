/*
 * Replaces the runtime's hooks with lambdas that count writes, syncs and reads, and lets a write
 * or sync fail before the earlier hook hears of it. Write faults are judged against one running
 * counter, which crash_at and fail_write_at aim at by absolute number. The destructor puts back
 * the hooks saved at construction, which also drops the mappings added by map.
 */
#include "support/indexdb/fault_seam.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace volrec::test {
namespace {

FaultSeam* g_active = nullptr;

constexpr char kInfo[] = "[Info]";

}  // namespace

FaultSeam::FaultSeam(bool real_sync) : had_(runtime::hooks_installed()), before_(runtime::installed_hooks()) {
  if (g_active != nullptr) throw std::logic_error("one FaultSeam at a time");
  g_active = this;
  runtime::Hooks h = before_;
  auto write_before = before_.on_write;
  h.on_write = [this, write_before](const std::string& path, uint64_t offset, uint64_t size) {
    const int mine = on_write(path, offset, size);
    if (mine != 0) return mine;
    return write_before ? write_before(path, offset, size) : 0;
  };
  auto sync_before = before_.on_sync;
  h.on_sync = [this, sync_before](const std::string& path) {
    const int mine = on_sync();
    if (mine != 0) return mine;
    return sync_before ? sync_before(path) : 0;
  };
  auto read_before = before_.on_read;
  h.on_read = [this, read_before](const std::string& path, uint64_t offset, uint64_t length) {
    ++reads_;
    if (read_before) read_before(path, offset, length);
  };
  h.skip_syncs = before_.skip_syncs || !real_sync;
  auto sink_before = before_.debug_sink;
  const bool info_before = before_.info_lines;
  // Info lines are forced on below so that the log can catch them; the earlier sink still gets
  // them only if it had asked for them itself.
  h.debug_sink = [this, sink_before, info_before](const char* line) {
    const bool info = std::strncmp(line, kInfo, sizeof kInfo - 1) == 0;
    if (info) on_line(line + sizeof kInfo - 1);
    if (sink_before && (!info || info_before)) sink_before(line);
  };
  h.info_lines = true;
  runtime::install_hooks(h);
}

FaultSeam::~FaultSeam() {
  if (had_)
    runtime::install_hooks(before_);
  else
    runtime::clear_hooks();
  g_active = nullptr;
}

void FaultSeam::map(const std::string& from, const std::string& to) {
  runtime::Hooks h = runtime::installed_hooks();
  h.path_map[from] = to;
  runtime::install_hooks(h);
}

void FaultSeam::crash_at(uint64_t n, bool torn) {
  // With 5 writes counted, n = 3 stores 8, and on_write counts before it compares, so the third
  // write from now is hit. reset zeroes the counter but not this number, so arm the crash after a
  // reset.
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

int FaultSeam::on_write(const std::string& path, uint64_t offset, uint64_t size) {
  ++writes_;
  write_log_.push_back({path, offset, size});
  // Not EIO: the library must not wait for a retry.
  if (crashed_ || (crash_at_ != 0 && writes_ >= crash_at_)) {
    // Only the write that starts the crash can be torn, told by a negative errno; later ones get
    // the plain positive errno and write nothing.
    const bool tear = !crashed_ && torn_;
    crashed_ = true;
    return tear ? -EPERM : EPERM;
  }
  if (fail_at_ != 0 && writes_ == fail_at_) return fail_at_errno_;
  if (fail_count_ > 0) {
    --fail_count_;
    return fail_errno_;
  }
  return 0;
}

int FaultSeam::on_sync() {
  ++syncs_;
  return fail_sync_ || crashed_ ? EIO : 0;
}

void FaultSeam::on_line(const char* line) {
  if (capture_) log_.emplace_back(line);
}

}  // namespace volrec::test
