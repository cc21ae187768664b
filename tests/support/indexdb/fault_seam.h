// Faults for the index database's file calls, on the runtime's hooks: crash or tear the n-th
// write, fail writes or syncs with an errno, map device names to image files, count what
// happens, and collect the database's diagnostic lines. It extends the hooks installed when
// it is made (a debug capture, say) and puts them back when it goes; hooks installed inside
// its life should extend runtime::installed_hooks() in turn, or its faults stop meanwhile.
// One instance at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/hooks.h"

namespace volrec::test {

struct WriteRecord {
  std::string path;  // as the library named it
  uint64_t offset;
  uint64_t size;
};

class FaultSeam {
 public:
  // Syncs are counted but not performed unless real_sync: tests need no durability and a
  // real fdatasync per change would make them slow.
  explicit FaultSeam(bool real_sync = false);
  ~FaultSeam();
  FaultSeam(const FaultSeam&) = delete;
  FaultSeam& operator=(const FaultSeam&) = delete;

  // Power is lost at the n-th write from now (1-based): that write does not happen, or with
  // `torn` only its first half reaches the file, and every later write fails.
  void crash_at(uint64_t n, bool torn);
  // Power is back: writes work again.
  void power_on() { crash_at_ = 0, crashed_ = false; }
  // The next `count` writes fail with errno `err` (nothing written); later ones succeed.
  void fail_writes(int err, uint64_t count);
  // Only the n-th write from now (1-based) fails with errno `err`, nothing written.
  void fail_write_at(uint64_t n, int err) { fail_at_ = writes_ + n, fail_at_errno_ = err; }
  void fail_syncs(bool fail) { fail_sync_ = fail; }
  // Opens of `from` open `to` instead (a device name standing for an image file).
  void map(const std::string& from, const std::string& to);
  // Keeps the diagnostic lines from now on.
  void capture_log() { capture_ = true; }

  uint64_t writes() const { return writes_; }  // attempted since construction or reset
  uint64_t syncs() const { return syncs_; }
  uint64_t reads() const { return reads_; }
  const std::vector<WriteRecord>& write_log() const { return write_log_; }
  const std::vector<std::string>& log() const { return log_; }
  bool logged(const std::string& text) const;
  void reset();  // counters, the write log and the captured lines

 private:
  int on_write(const std::string& path, uint64_t offset, uint64_t size);
  int on_sync();
  void on_line(const char* line);

  bool had_;                 // hooks were installed before this seam
  runtime::Hooks before_;    // and these were they
  uint64_t writes_ = 0, syncs_ = 0, reads_ = 0;
  uint64_t crash_at_ = 0;
  bool torn_ = false;
  bool crashed_ = false;
  int fail_errno_ = 0;
  uint64_t fail_count_ = 0;
  uint64_t fail_at_ = 0;
  int fail_at_errno_ = 0;
  bool fail_sync_ = false;
  bool capture_ = false;
  std::vector<WriteRecord> write_log_;
  std::vector<std::string> log_;
};

}  // namespace volrec::test
