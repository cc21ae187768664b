#include "runtime/osal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "runtime/hook_calls.h"
#include "runtime/hooks.h"
#include "runtime/source.h"

namespace volrec {
namespace {

struct FileInfo {
  std::string path;  // as the library asked for it
  bool device = false;
  uint64_t position = 0;  // kept here so that the hooks need no system call to know it
};

// Hook state. `g_active` is the fast path: with no hooks the layer never takes the lock.
std::atomic<bool> g_active{false};
std::mutex g_hook_mu;
runtime::Hooks g_hooks;                          // guarded by g_hook_mu
std::unordered_map<long long, FileInfo> g_files;  // guarded by g_hook_mu; only while active
uint64_t g_nopen = 0, g_nseek = 0, g_nread = 0;  // guarded by g_hook_mu

std::atomic<uint64_t> g_opens{0}, g_seeks{0}, g_reads{0}, g_closes{0}, g_open_files{0},
    g_threads{0};

bool hits(uint64_t at, uint64_t n) { return at != 0 && at == n; }

bool is_device_name(const char* path) { return std::strncmp(path, "//dev//sd", 9) == 0; }

// Opened without blocking (a FIFO would wait for a writer for ever), then kept only if it is
// something a disk can be: a file, a folder or a device. -1 otherwise.
int open_disk_file(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) ||
        S_ISCHR(st.st_mode)) ||
      // Of the status flags only O_NONBLOCK was set: clearing them all needs no F_GETFL.
      ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// For a file only ever read at offsets: a FIFO or a directory fails such a read by itself, and
// O_NONBLOCK changes nothing for a file or a block device, so neither the type check nor the
// clearing of the flag is needed.
// `name` in the folder held as `folder` when that is not -1, else `path`.
int open_for_reads_at(int folder, const char* path, const char* name) {
  int fd;
  do {
    fd = folder >= 0 ? ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                     : ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What a file open is asked for: `path`, or for reads at offsets alone `name` in a folder held
// (-1: none) that `path` names the same file as.
struct OpenRequest {
  const char* path;
  bool reads_at_only = false;
  int folder = -1;
  const char* name = nullptr;
};

OSAL_FILE open_file(const OpenRequest& req, unsigned flags) {
  const char* path = req.path;
  if (path == nullptr) return OSAL_INVALID_FILE;
  g_opens++;
  // The path map's target is copied out from under the hooks' lock; no copy otherwise.
  std::string mapped;
  const char* real = path;
  int folder = req.folder;
  bool device = false;
  if (g_active.load(std::memory_order_acquire)) {
    std::function<void(const char*, unsigned)> audit;
    {
      std::lock_guard<std::mutex> lk(g_hook_mu);
      if (hits(g_hooks.fail_open_at, ++g_nopen)) return OSAL_INVALID_FILE;
      auto it = g_hooks.path_map.find(path);
      if (it != g_hooks.path_map.end()) {
        mapped = it->second;
        real = mapped.c_str();
        folder = -1;  // a mapped file is where the map says, not in the folder
        device = is_device_name(path);
      }
      audit = g_hooks.on_open;
    }
    if (audit) audit(path, flags);
  }
  // Only reading is ever asked for; anything else is refused rather than widened.
  if (flags != OSAL_OPEN_READ) return OSAL_INVALID_FILE;
  long long fd;
  if (runtime::is_source_path(real)) {
    fd = runtime::source_open(real);
  } else if (req.reads_at_only) {
    fd = open_for_reads_at(folder, real, req.name);
  } else {
    fd = open_disk_file(real);
  }
  if (fd < 0) return OSAL_INVALID_FILE;
  g_open_files++;
  if (g_active.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(g_hook_mu);
    g_files[fd] = FileInfo{path, device};
  }
  return fd;
}

}  // namespace

OSAL_FILE OSAL_OpenFile(const char* path, unsigned flags, unsigned mode) {
  (void)mode;
  return open_file({path}, flags);
}

int OSAL_OpenFolder(const char* path) {
  // An image's disk paths lie below a prefix no real folder has; they open by path.
  if (path == nullptr || runtime::is_source_path(path)) return -1;
  int fd;
  do {
    // O_PATH: opening files in it needs only the search right a path walk needs.
    fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void OSAL_CloseFolder(int folder) {
  if (folder >= 0) ::close(folder);
}

OSAL_FILE OSAL_OpenFileForReadsIn(int folder, const char* path, const char* name) {
  if (name == nullptr) folder = -1;
  return open_file({path, true, folder, name}, OSAL_OPEN_READ);
}

int OSAL_PathKindIn(int folder, const char* path, const char* name) {
  if (path == nullptr) return OSAL_PATH_UNKNOWN;
  std::string mapped;
  const char* real = path;
  if (name == nullptr) folder = -1;
  if (g_active.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(g_hook_mu);
    auto it = g_hooks.path_map.find(path);
    if (it != g_hooks.path_map.end()) {
      mapped = it->second;
      real = mapped.c_str();
      folder = -1;
    }
  }
  if (runtime::is_source_path(real)) return OSAL_PATH_UNKNOWN;
  struct stat st;
  const int r = folder >= 0 ? ::fstatat(folder, name, &st, 0) : ::stat(real, &st);
  if (r != 0) return errno == ENOENT || errno == ENOTDIR ? OSAL_PATH_MISSING : OSAL_PATH_UNKNOWN;
  return S_ISREG(st.st_mode) ? OSAL_PATH_FILE : OSAL_PATH_OTHER;
}

namespace {

std::atomic<uint64_t> g_misaligned{0};

// What the installed hooks make of a read of size bytes: false when they fail it (strict
// sectors included); *want is cut to a short read's limit. offset is where a positioned read
// reads, null for a read at the file's position.
bool hooks_admit_read(OSAL_FILE file, const uint64_t* offset, unsigned size, unsigned* want) {
  if (!g_active.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lk(g_hook_mu);
  ++g_nread;
  if (hits(g_hooks.fail_read_at, g_nread)) return false;
  if (g_hooks.fail_reads_from != 0 && g_nread >= g_hooks.fail_reads_from) return false;
  auto it = g_files.find(file);
  const bool known = it != g_files.end();
  const bool strict = known && it->second.device && g_hooks.strict_sectors;
  const auto& observe = g_hooks.on_read;
  // A file opened before the hooks were installed has no kept position.
  uint64_t at = 0;
  if (offset)
    at = *offset;
  else if (known)
    at = it->second.position;
  else if (observe)
    at = static_cast<uint64_t>(::lseek(static_cast<int>(file), 0, SEEK_CUR));
  if (strict && (at % 512 != 0 || size % 512 != 0)) {
    if (offset) g_misaligned++;
    return false;
  }
  const std::string path = known ? it->second.path : std::string();
  if (g_hooks.max_read != 0 && *want > g_hooks.max_read) *want = g_hooks.max_read;
  if (observe) observe(path, at, size);
  return !(g_hooks.fail_read_if && g_hooks.fail_read_if(path, at, size));
}

// Reads until want bytes came, the file ended or a read failed (false); *done counts what
// came either way. At offset on, leaving the position alone, when offset is given.
bool read_fully(OSAL_FILE file, void* buffer, unsigned want, const uint64_t* offset,
                unsigned* done) {
  auto* p = static_cast<unsigned char*>(buffer);
  const bool source = runtime::is_source_file(file);
  const int fd = static_cast<int>(file);
  *done = 0;
  while (*done < want) {
    unsigned char* to = p + *done;
    const size_t n = want - *done;
    long long got;
    if (offset) {
      const uint64_t at = *offset + *done;
      got = source ? runtime::source_pread(file, to, n, at)
                   : ::pread(fd, to, n, static_cast<off_t>(at));
    } else {
      got = source ? runtime::source_read(file, to, n) : ::read(fd, to, n);
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    *done += static_cast<unsigned>(got);
  }
  return true;
}

// Whether a seek of fd to offset would succeed. A read there delivers nothing either way,
// but a seek refuses an offset past what the device or the file system can hold, and the
// positioned read keeps that refusal. Asked of a description of its own, so that the file's
// position stays where it is; only reads that found nothing ask.
bool seek_reaches(int fd, uint64_t offset) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode) && offset <= static_cast<uint64_t>(st.st_size)) return true;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return true;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int again;
  do {
    again = ::open(self, O_RDONLY | O_CLOEXEC);
  } while (again < 0 && errno == EINTR);
  if (again < 0) return true;  // nothing to ask: the read's own answer stands
  const bool reached = ::lseek(again, static_cast<off_t>(offset), SEEK_SET) >= 0;
  ::close(again);
  return reached;
}

}  // namespace

int OSAL_ReadFile(OSAL_FILE file, void* buffer, unsigned size, unsigned* count) {
  if (count) *count = 0;
  if (file < 0 || (buffer == nullptr && size != 0)) return -1;
  g_reads++;
  unsigned want = size;
  if (!hooks_admit_read(file, nullptr, size, &want)) return -1;
  unsigned done = 0;
  const bool ok = read_fully(file, buffer, want, nullptr, &done);
  // What was read before a failure moved the file on all the same.
  if (done != 0 && g_active.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(g_hook_mu);
    auto it = g_files.find(file);
    if (it != g_files.end()) it->second.position += done;
  }
  if (!ok) return -1;
  if (count) *count = done;
  return 0;
}

int OSAL_ReadFileAt(OSAL_FILE file, void* buffer, unsigned size, unsigned long long offset,
                    unsigned* count) {
  if (count) *count = 0;
  // An offset no seek could reach is refused before any read, as a failed seek was.
  if (file < 0 || (buffer == nullptr && size != 0) || offset > static_cast<uint64_t>(INT64_MAX))
    return -1;
  g_reads++;
  unsigned want = size;
  const uint64_t at = offset;
  if (!hooks_admit_read(file, &at, size, &want)) return -1;
  unsigned done = 0;
  if (!read_fully(file, buffer, want, &at, &done)) return -1;
  if (done == 0 && !runtime::is_source_file(file) && !seek_reaches(static_cast<int>(file), at)) {
    errno = EINVAL;
    return -1;
  }
  if (count) *count = done;
  return 0;
}

int OSAL_FileSeek(OSAL_FILE file, long long offset, unsigned origin, long long* new_pos) {
  if (file < 0) return -1;
  g_seeks++;
  if (g_active.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(g_hook_mu);
    if (hits(g_hooks.fail_seek_at, ++g_nseek)) return -1;
    auto it = g_files.find(file);
    if (it != g_files.end() && it->second.device && g_hooks.strict_sectors &&
        origin == OSAL_SEEK_SET && offset % 512 != 0)
      return -1;
  }
  int whence;
  switch (origin) {
    case OSAL_SEEK_SET: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case OSAL_SEEK_END: whence = SEEK_END; break;
    default: return -1;
  }
  off_t r = runtime::is_source_file(file)
                ? runtime::source_seek(file, offset, whence)
                : ::lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
  if (r < 0) return -1;
  if (new_pos) *new_pos = r;
  if (g_active.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(g_hook_mu);
    auto it = g_files.find(file);
    if (it != g_files.end()) it->second.position = static_cast<uint64_t>(r);
  }
  return 0;
}

int OSAL_CloseFile(OSAL_FILE file) {
  if (file < 0) return -1;
  if (g_active.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(g_hook_mu);
    g_files.erase(file);
  }
  runtime::source_forget(file);
  g_closes++;
  g_open_files--;
  return ::close(static_cast<int>(file)) == 0 ? 0 : -1;
}

int OSAL_MutexCreate(OSAL_MUTEX* mutex, int) { return mutex ? 0 : -1; }
// The lock primitives themselves: what the analysis checks everywhere else.
int OSAL_MutexLock(OSAL_MUTEX* mutex) NO_THREAD_SAFETY_ANALYSIS {
  if (!mutex) return -1;
  mutex->m.lock();
  return 0;
}
int OSAL_MutexUnlock(OSAL_MUTEX* mutex) NO_THREAD_SAFETY_ANALYSIS {
  if (!mutex) return -1;
  mutex->m.unlock();
  return 0;
}
int OSAL_MutexDestroy(OSAL_MUTEX* mutex) { return mutex ? 0 : -1; }

// One lock and condition for all events: waits on several events at once stay simple and
// the library only ever has a few waiters.
namespace {
std::mutex g_ev_mu;
// Never destroyed, and not on the heap: the stream table is torn down at unload, possibly
// after this file's statics, and a library unloaded with dlclose must leave no block behind.
std::condition_variable& event_cv() {
  alignas(std::condition_variable) static unsigned char storage[sizeof(std::condition_variable)];
  static std::condition_variable* cv = new (storage) std::condition_variable;
  return *cv;
}
}  // namespace

struct OsalEvent {
  bool set = false;  // guarded by g_ev_mu
};

OSAL_EVENT OSAL_CreateEvent(int initially_set) {
  auto* ev = new (std::nothrow) OsalEvent;
  if (ev) ev->set = initially_set != 0;
  return ev;
}

int OSAL_SetEvent(OSAL_EVENT ev) {
  if (!ev) return -1;
  {
    std::lock_guard<std::mutex> lk(g_ev_mu);
    ev->set = true;
  }
  event_cv().notify_all();
  return 0;
}

int OSAL_ResetEvent(OSAL_EVENT ev) {
  if (!ev) return -1;
  std::lock_guard<std::mutex> lk(g_ev_mu);
  ev->set = false;
  return 0;
}

int OSAL_CloseEvent(OSAL_EVENT ev) {
  delete ev;
  return 0;
}

unsigned OSAL_WaitForSingleObject(OSAL_EVENT ev, unsigned timeout_ms) {
  return OSAL_WaitForMultipleObjects(1, &ev, 0, timeout_ms);
}

unsigned OSAL_WaitForMultipleObjects(unsigned count, const OSAL_EVENT* events, int wait_all,
                                     unsigned timeout_ms) {
  if (events == nullptr || count == 0 || wait_all != 0) return OSAL_WAIT_TIMEOUT;
  auto first_set = [&]() -> unsigned {
    for (unsigned i = 0; i < count; ++i)
      if (events[i] && events[i]->set) return i;
    return OSAL_WAIT_TIMEOUT;
  };
  std::unique_lock<std::mutex> lk(g_ev_mu);
  unsigned r = first_set();
  if (r != OSAL_WAIT_TIMEOUT || timeout_ms == 0) return r;
  if (timeout_ms == OSAL_INFINITE) {
    event_cv().wait(lk, [&] { return (r = first_set()) != OSAL_WAIT_TIMEOUT; });
    return r;
  }
  event_cv().wait_for(lk, std::chrono::milliseconds(timeout_ms),
                   [&] { return (r = first_set()) != OSAL_WAIT_TIMEOUT; });
  return r;
}

void OSAL_CondWait(OSAL_COND* cond, OSAL_MUTEX* mutex) {
  std::unique_lock<std::mutex> lk(mutex->m, std::adopt_lock);
  cond->cv.wait(lk);
  lk.release();  // the caller's lock still holds it
}

bool OSAL_CondWaitFor(OSAL_COND* cond, OSAL_MUTEX* mutex, unsigned timeout_ms) {
  std::unique_lock<std::mutex> lk(mutex->m, std::adopt_lock);
  const bool woke = cond->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms)) ==
                    std::cv_status::no_timeout;
  lk.release();
  return woke;
}

void OSAL_CondBroadcast(OSAL_COND* cond) { cond->cv.notify_all(); }

namespace {

uintptr_t create_thread(OSAL_THREAD_ROUTINE routine, void* arg, bool detached) {
  if (!routine) return 0;
  if (g_active.load(std::memory_order_acquire)) {
    std::function<bool()> fail;
    {
      std::lock_guard<std::mutex> lk(g_hook_mu);
      fail = g_hooks.fail_thread_create;
    }
    if (fail && fail()) return 0;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  pthread_t t;
  int rc = pthread_create(&t, &attr, routine, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return 0;
  g_threads++;
  static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));
  return static_cast<uintptr_t>(t) ? static_cast<uintptr_t>(t) : 1;
}

}  // namespace

uintptr_t OSAL_ThreadDetached_Create(OSAL_THREAD_ROUTINE routine, void* arg, int) {
  return create_thread(routine, arg, true);
}

uintptr_t OSAL_ThreadJoinable_Create(OSAL_THREAD_ROUTINE routine, void* arg) {
  return create_thread(routine, arg, false);
}

int OSAL_ThreadJoin(uintptr_t thread) {
  if (thread == 0) return -1;
  return pthread_join(static_cast<pthread_t>(thread), nullptr) == 0 ? 0 : -1;
}

int OSAL_ThreadDetach(uintptr_t thread) {
  if (thread == 0) return -1;
  return pthread_detach(static_cast<pthread_t>(thread)) == 0 ? 0 : -1;
}

bool OSAL_ThreadIsCurrent(uintptr_t thread) {
  return thread != 0 && pthread_equal(static_cast<pthread_t>(thread), pthread_self()) != 0;
}

void OSAL_Sleep(unsigned ms) {
  if (g_active.load(std::memory_order_acquire)) {
    std::function<void(unsigned)> hook;
    {
      std::lock_guard<std::mutex> lk(g_hook_mu);
      hook = g_hooks.sleep;
    }
    if (hook) {
      hook(ms);
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void OSAL_ZeroMemory(void* p, unsigned long long n) {
  if (p && n) std::memset(p, 0, n);
}

char* OSAL_Strcpy(char* dst, const char* src) { return std::strcpy(dst, src); }

int32_t OSAL_Atoi32(const char* digits) {
  if (!digits) return 0;
  return static_cast<int32_t>(std::strtol(digits, nullptr, 10));
}

uint32_t OSAL_Ntohl(uint32_t v) { return ntohl(v); }

namespace {
struct DebugOutput {
  runtime::DebugOutputFn fn;
  void* user;
};
std::mutex g_out_mu;
DebugOutput g_out{nullptr, nullptr};  // guarded by g_out_mu
std::atomic<bool> g_out_set{false};
}  // namespace

void OSAL_OutputDebug(const char* format, ...) {
  const bool hooked = g_active.load(std::memory_order_acquire);
  if (!hooked && !g_out_set.load(std::memory_order_acquire)) return;
  std::function<void(const char*)> sink;
  if (hooked) {
    std::lock_guard<std::mutex> lk(g_hook_mu);
    sink = g_hooks.debug_sink;
  }
  char line[1100];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (sink) sink(line);
  std::lock_guard<std::mutex> lk(g_out_mu);
  if (g_out.fn) g_out.fn(line, g_out.user);
}

// ---- The hooks as the runtime's other files reach them (hook_calls.h) --------------------

namespace {
uint64_t g_nwrite = 0;  // guarded by g_hook_mu
std::atomic<uint64_t> g_writes{0}, g_syncs{0};
}  // namespace

namespace runtime::detail {

bool with_hooks(const std::function<void(HookCalls&)>& f) {
  if (!g_active.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lk(g_hook_mu);
  if (!g_active.load(std::memory_order_relaxed)) return false;
  HookCalls calls{g_hooks, g_nopen, g_nread, g_nwrite};
  f(calls);
  return true;
}

void count(Counted what) {
  switch (what) {
    case Counted::Open: g_opens++, g_open_files++; break;
    case Counted::Read: g_reads++; break;
    case Counted::Close: g_closes++, g_open_files--; break;
    case Counted::Write: g_writes++; break;
    case Counted::Sync: g_syncs++; break;
    case Counted::Misaligned: g_misaligned++; break;
  }
}

bool osal_file(long long file, std::string* path, bool* device) {
  if (!g_active.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lk(g_hook_mu);
  auto it = g_files.find(file);
  if (it == g_files.end()) return false;
  *path = it->second.path;
  *device = it->second.device;
  return true;
}

void output_info(const char* line) {
  std::function<void(const char*)> sink;
  with_hooks([&](HookCalls& c) {
    if (c.hooks.info_lines) sink = c.hooks.debug_sink;
  });
  if (sink) sink(line);
}

bool info_output_active() {
  bool on = false;
  with_hooks([&](HookCalls& c) { on = c.hooks.info_lines && c.hooks.debug_sink; });
  return on;
}

}  // namespace runtime::detail

namespace runtime {

bool hooks_installed() { return g_active.load(std::memory_order_acquire); }

Hooks installed_hooks() {
  std::lock_guard<std::mutex> lk(g_hook_mu);
  return g_active.load(std::memory_order_relaxed) ? g_hooks : Hooks{};
}

bool debug_output_active() {
  return g_active.load(std::memory_order_acquire) || g_out_set.load(std::memory_order_acquire);
}

void set_debug_output(DebugOutputFn fn, void* user) {
  std::lock_guard<std::mutex> lk(g_out_mu);
  g_out = DebugOutput{fn, user};
  g_out_set.store(fn != nullptr, std::memory_order_release);
}

void install_hooks(const Hooks& hooks) {
  std::lock_guard<std::mutex> lk(g_hook_mu);
  g_hooks = hooks;
  g_nopen = g_nseek = g_nread = g_nwrite = 0;
  g_opens = g_seeks = g_reads = g_closes = 0;
  g_writes = g_syncs = g_misaligned = 0;
  g_threads = 0;
  g_active.store(true, std::memory_order_release);
}

void clear_hooks() {
  std::lock_guard<std::mutex> lk(g_hook_mu);
  g_active.store(false, std::memory_order_release);
  g_hooks = Hooks{};
  g_files.clear();
}

Counts counts() {
  Counts c;
  c.opens = g_opens;
  c.seeks = g_seeks;
  c.reads = g_reads;
  c.closes = g_closes;
  c.open_files = g_open_files;
  c.threads = g_threads;
  c.writes = g_writes;
  c.syncs = g_syncs;
  c.misaligned = g_misaligned;
  return c;
}

}  // namespace runtime
}  // namespace volrec
