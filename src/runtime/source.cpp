/*
 * Turns paths below the reserved prefix into open sources that are read through descriptor-like
 * handles. Two process-wide tables carry this: one from disk path to resolver, one from handle to
 * open source. source_open finds the resolver, calls it with the rest of the path and files the
 * result under a new /dev/null descriptor. Reads and seeks take a shared reference from the second
 * table, so a source outlives a source_forget that runs during the call.
 */
#include "runtime/source.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace volrec::runtime {
namespace {

struct OpenSource {
  std::shared_ptr<Source> source;
  // Held across a whole read or seek, so two threads reading through one handle get consecutive
  // ranges, not the same one.
  std::mutex mu;
  uint64_t position = 0;  // guarded by mu
};

std::shared_mutex g_reg_mu;
// The map is allocated once and never destroyed, as is the one in files(), so calls made while
// static objects are torn down at exit still find it.
std::map<std::string, SourceResolver>& registry() {  // guarded by g_reg_mu
  static auto* r = new std::map<std::string, SourceResolver>;
  return *r;
}

std::shared_mutex g_files_mu;
std::unordered_map<long long, std::shared_ptr<OpenSource>>& files() {  // guarded by g_files_mu
  static auto* f = new std::unordered_map<long long, std::shared_ptr<OpenSource>>;
  return *f;
}
std::atomic<long> g_open{0};

std::shared_ptr<OpenSource> find_file(long long file) {
  // A caller with a live handle got it after source_open raised the count, so a zero here cannot
  // hide its entry.
  if (g_open.load(std::memory_order_acquire) == 0) return nullptr;
  std::shared_lock lk(g_files_mu);
  auto it = files().find(file);
  return it == files().end() ? nullptr : it->second;
}

// The resolver of the registered disk path that path lies on, and what follows it.
SourceResolver resolver_for(std::string_view path, std::string_view* rest) {
  std::shared_lock lk(g_reg_mu);
  auto& reg = registry();
  // Disk paths never nest (each ends in its own number), so the candidate is the greatest key
  // not above the path.
  auto it = reg.upper_bound(std::string(path));
  while (it != reg.begin()) {
    --it;
    const std::string& key = it->first;
    if (path.compare(0, key.size(), key) != 0) {
      // A key that is no prefix of the path can still sort just below it: with disk1 and disk1-b
      // registered, disk1/x comes after disk1-b, as '-' sorts before '/', so the search steps back
      // once more. Keys outside the reserved prefix sort below all those inside it, so the first
      // one ends the search.
      if (key.compare(0, std::strlen(kSourcePrefix), kSourcePrefix) != 0) break;
      continue;
    }
    // The key must end where a path component ends: disk1 also begins disk12/x, but the next
    // character is '2', so it is passed over.
    if (path.size() > key.size() && path[key.size()] != '/') continue;
    std::string_view r = path.substr(key.size());
    while (!r.empty() && r.front() == '/') r.remove_prefix(1);
    *rest = r;
    return it->second;
  }
  return nullptr;
}

}  // namespace

void register_source(const std::string& disk_path, SourceResolver resolve) {
  std::unique_lock lk(g_reg_mu);
  registry()[disk_path] = std::move(resolve);
}

void unregister_source(const std::string& disk_path) {
  std::unique_lock lk(g_reg_mu);
  registry().erase(disk_path);
}

bool is_source_path(const char* path) {
  return path != nullptr && std::strncmp(path, kSourcePrefix, std::strlen(kSourcePrefix)) == 0;
}

long long source_open(const char* path) {
  if (!is_source_path(path)) return -1;
  std::string_view rest;
  // This is a copy, called with no lock held here, so unregister_source may return while it is
  // still running.
  SourceResolver resolve = resolver_for(path, &rest);
  if (!resolve) {
    errno = ENOENT;
    return -1;
  }
  std::shared_ptr<Source> source;
  // An exception from the resolver counts as finding nothing and ends in ENOENT, like a null
  // source.
  try {
    source = resolve(rest);
  } catch (...) {
    source = nullptr;
  }
  if (!source) {
    errno = ENOENT;
    return -1;
  }
  auto open = std::make_shared<OpenSource>();
  open->source = std::move(source);
  int fd;
  do {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  std::unique_lock lk(g_files_mu);
  files()[fd] = std::move(open);
  g_open.fetch_add(1, std::memory_order_release);
  return fd;
}

bool is_source_file(long long file) { return find_file(file) != nullptr; }

long long source_read(long long file, void* buf, size_t n) {
  auto f = find_file(file);
  if (!f) {
    errno = EBADF;
    return -1;
  }
  std::lock_guard<std::mutex> lk(f->mu);
  const long long got = f->source->read_at(f->position, buf, n);
  if (got < 0) errno = EIO;
  // A failed read or one at the end leaves the position alone; a short one advances it by what was
  // delivered.
  if (got > 0) f->position += static_cast<uint64_t>(got);
  return got;
}

long long source_pread(long long file, void* buf, size_t n, uint64_t offset) {
  auto f = find_file(file);
  if (!f) {
    errno = EBADF;
    return -1;
  }
  // No lock: the position is not touched, and a source serialises its own readers.
  const long long got = f->source->read_at(offset, buf, n);
  if (got < 0) errno = EIO;  // never a stale EINTR that a caller would retry on
  return got;
}

long long source_seek(long long file, long long offset, int whence) {
  auto f = find_file(file);
  if (!f) return -1;
  std::lock_guard<std::mutex> lk(f->mu);
  long long base = 0;
  if (whence == SEEK_CUR) base = static_cast<long long>(f->position);
  else if (whence == SEEK_END) base = static_cast<long long>(f->source->size());
  else if (whence != SEEK_SET) return -1;
  // The first test keeps base + offset from overflowing before the sum is formed. With a size of
  // 1000 and SEEK_END, -1001 is refused and the position stays, while 24 is accepted and gives
  // 1024, past the end.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  f->position = static_cast<uint64_t>(base + offset);
  return static_cast<long long>(f->position);
}

// Does nothing for a number that is not a source handle, so file_close can pass it every
// descriptor.
void source_forget(long long file) {
  if (g_open.load(std::memory_order_acquire) == 0) return;
  std::shared_ptr<OpenSource> gone;  // released outside the lock: it may close image files
  {
    std::unique_lock lk(g_files_mu);
    auto it = files().find(file);
    if (it == files().end()) return;
    gone = std::move(it->second);
    files().erase(it);
    g_open.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace volrec::runtime
