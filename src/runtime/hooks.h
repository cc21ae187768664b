// Test seam of the runtime layer, in the role of a test Env or VFS: fault injection on file
// opens, seeks, reads, writes and syncs, a path map so an image file can stand in for a raw
// device, an audit of what is opened, a sleep hook, thread-creation failure and a
// debug-output sink. It reaches the OSAL_ file calls and the positioned file calls of the
// index database (posix_file.h) alike. With nothing installed the runtime is plain POSIX.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace volrec::runtime {

enum class FileOp { Open, Seek, Read };

struct Hooks {
  // Fail the n-th call of each kind (1-based, counted since install); 0 = never.
  uint64_t fail_open_at = 0;
  uint64_t fail_seek_at = 0;
  uint64_t fail_read_at = 0;
  // Fail every call of a kind from the n-th on (sticky faults); 0 = never.
  uint64_t fail_reads_from = 0;
  // A read delivers at most this many bytes (a short read); 0 = unlimited.
  unsigned max_read = 0;
  // Opened path -> real file, e.g. "//dev//sdz" -> an image file.
  std::map<std::string, std::string> path_map;
  // Refuse any read or seek of a file opened under a mapped "//dev//sd" name whose offset
  // or length is not a multiple of 512, as a real device would.
  bool strict_sectors = false;
  // Sees every open with the path as the library asked for it and the flags.
  std::function<void(const char* path, unsigned flags)> on_open;
  // Sees every read of a file: its path (as asked for), offset and length.
  std::function<void(const std::string& path, uint64_t offset, uint64_t length)> on_read;
  // Fails the reads it returns true for (called under the hooks' lock: it must not call
  // the runtime).
  std::function<bool(const std::string& path, uint64_t offset, uint64_t length)> fail_read_if;
  // Replaces OSAL_Sleep (so pauses do not slow tests).
  std::function<void(unsigned ms)> sleep;
  // Receives every formatted debug line.
  std::function<void(const char* line)> debug_sink;
  // Return true to make OSAL_ThreadDetached_Create fail.
  std::function<bool()> fail_thread_create;

  // ---- Writes and syncs (only the index database's maintenance operations make them) ----
  // Fail the n-th write (1-based, counted since install), or every write from the n-th on
  // (power lost: with torn_write the first of them puts its first half on the file).
  uint64_t fail_write_at = 0;
  uint64_t fail_writes_from = 0;
  bool torn_write = false;
  // The errno of the writes failed above (the database would retry an EIO, pausing).
  int write_errno = ENOSPC;
  // Sees every write: its path (as asked for), offset and length. A positive result fails
  // the write with that errno, nothing written; a negative one -e puts the first half of it
  // on the file and then fails it with errno e (power lost in the middle of the write).
  std::function<int(const std::string& path, uint64_t offset, uint64_t length)> on_write;
  // Sees every sync; a non-zero result fails it with that errno.
  std::function<int(const std::string& path)> on_sync;
  // Syncs succeed without reaching the medium (tests need no durability).
  bool skip_syncs = false;
  // debug_sink also receives the info-level lines, marked "[Info]": the index database's
  // diagnostics and the corruption reports naming where damaged data was refused. No host
  // ever sees them.
  bool info_lines = false;
};

struct Counts {
  uint64_t opens = 0, seeks = 0, reads = 0, closes = 0;
  uint64_t open_files = 0;  // opened and not yet closed
  uint64_t threads = 0;     // worker threads started
  uint64_t writes = 0, syncs = 0;  // of the positioned file calls
  uint64_t misaligned = 0;         // positioned calls refused by strict_sectors
};

// Where debug lines go outside tests (a host that wants to see them); null discards them.
using DebugOutputFn = void (*)(const char* line, void* user);
void set_debug_output(DebugOutputFn fn, void* user);
// True when a debug line would reach anyone; lets callers skip formatting otherwise.
bool debug_output_active();

// Installs hooks (replacing any before) and resets the counters.
void install_hooks(const Hooks& hooks);
void clear_hooks();
Counts counts();
// Whether hooks are installed, and a copy of them (empty hooks when none are).
bool hooks_installed();
Hooks installed_hooks();

// Installs on construction; on destruction puts back what was installed before (nothing,
// or the hooks of an enclosing scope, which then start counting afresh).
class ScopedHooks {
 public:
  explicit ScopedHooks(const Hooks& hooks) : had_(hooks_installed()), before_(installed_hooks()) {
    install_hooks(hooks);
  }
  ~ScopedHooks() {
    if (had_)
      install_hooks(before_);
    else
      clear_hooks();
  }
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  bool had_;
  Hooks before_;
};

}  // namespace volrec::runtime
