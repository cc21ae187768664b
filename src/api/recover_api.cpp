// The exported recovery searches: argument checks, then a table of finished item lists.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/handle_table.h"
#include "core/last_error.h"
#include "core/time.h"
#include "recover/recover.h"
#include "volrec/recover.h"

namespace {

using namespace volrec;

constexpr size_t kMaxDiskPath = 70;  // as the live searches: the names must fit 100 bytes
constexpr unsigned kMaxChannel = 64;

// A finished search: its items and how many were handed out.
// A finished search: its items and how many were handed out (guarded by mu: a handle may be
// read from two threads at once).
template <class Item>
struct Results {
  std::mutex mu;
  std::vector<Item> items;
  size_t next = 0;
  uint32_t flags = 0;  // VOLREC_SCANNED_*
};

// The one handle table type, holding finished item lists.
template <class Item>
class ResultTable {
 public:
  int put(std::unique_ptr<Results<Item>> r) {
    const int h = table_.create([&](int) { return r.release(); });
    if (h == HandleTable<Results<Item>>::kFull) set_last_error(VOLREC_ERR_NO_HANDLE);
    return h < 0 ? -1 : h;
  }
  // 1 with *out, or 0 with the code for "no more" (code_empty) or a bad handle.
  int next(int handle, Item* out, uint32_t code_empty) {
    const auto r = out == nullptr ? nullptr : table_.acquire(handle);
    if (r == nullptr) {
      set_last_error(VOLREC_ERR_ARGUMENT);
      return 0;
    }
    std::lock_guard<std::mutex> lock(r->mu);
    if (r->next >= r->items.size()) {
      set_last_error(code_empty);
      return 0;
    }
    *out = r->items[r->next++];
    return 1;
  }
  int flags(int handle) {
    const auto r = table_.acquire(handle);
    if (r == nullptr) {
      set_last_error(VOLREC_ERR_ARGUMENT);
      return -1;
    }
    return static_cast<int>(r->flags);
  }
  int close(int handle) {
    if (table_.remove(handle) == nullptr) {
      set_last_error(VOLREC_ERR_ARGUMENT);
      return 0;
    }
    return 1;
  }

 private:
  HandleTable<Results<Item>> table_;
};

ResultTable<VOLREC_RECOVERED_FILE> g_RecoveredFiles;
ResultTable<VOLREC_RECOVERED_LOG> g_RecoveredLogs;

bool window(const TIME_PARA* start, const TIME_PARA* stop, uint32_t* from, uint32_t* to) {
  if (start != nullptr && stop != nullptr && CompareTime(start, stop) > 0) return false;
  const long a = start ? g_TimeparaToTimet(start) : 0;
  const long b = stop ? g_TimeparaToTimet(stop) : 0xFFFFFFFFL;
  if (a < 0 || b < 0) return false;
  *from = static_cast<uint32_t>(a);
  *to = b > 0xFFFFFFFFL ? 0xFFFFFFFFu : static_cast<uint32_t>(b);
  return true;
}

bool path_ok(const char* path) {
  if (path == nullptr || std::strlen(path) > kMaxDiskPath) {
    set_last_error(VOLREC_ERR_PATH);
    return false;
  }
  return true;
}

// The scans allocate as they go; memory running out is a failed search, not an exception
// that crosses the C boundary.
template <class Item, class Scan>
int run(ResultTable<Item>& table, Scan scan) {
  try {
    auto r = std::make_unique<Results<Item>>();
    if (scan(&r->items, &r->flags) == -1) return -1;
    return table.put(std::move(r));
  } catch (const std::bad_alloc&) {
    set_last_error(VOLREC_ERR_NO_MEMORY);
    return -1;
  }
}

}  // namespace

extern "C" {

VOLREC_API int VOLREC_FindRecoveredFile(const char* disk_path, unsigned int channel,
                                        const TIME_PARA* start, const TIME_PARA* stop) {
  if (!path_ok(disk_path)) return -1;
  uint32_t from = 0, to = 0;
  if ((channel > kMaxChannel && channel != VOLREC_CHANNEL_UNKNOWN) || !window(start, stop, &from, &to)) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  return run(g_RecoveredFiles, [&](std::vector<VOLREC_RECOVERED_FILE>* items, uint32_t* flags) {
    return recover::find_recovered_files(disk_path, channel, from, to, items, flags);
  });
}

VOLREC_API int VOLREC_FindNextRecoveredFile(int handle, VOLREC_RECOVERED_FILE* item) {
  return g_RecoveredFiles.next(handle, item, VOLREC_ERR_NO_MORE_FILES);
}

VOLREC_API int VOLREC_FindRecoveredFileClose(int handle) { return g_RecoveredFiles.close(handle); }

VOLREC_API int VOLREC_GetRecoveredFileFlags(int handle) { return g_RecoveredFiles.flags(handle); }

VOLREC_API int VOLREC_FindRecoveredLog(const char* disk_path, const TIME_PARA* start,
                                       const TIME_PARA* stop) {
  if (!path_ok(disk_path)) return -1;
  uint32_t from = 0, to = 0;
  if (!window(start, stop, &from, &to)) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  return run(g_RecoveredLogs, [&](std::vector<VOLREC_RECOVERED_LOG>* items, uint32_t* flags) {
    return recover::find_recovered_logs(disk_path, from, to, items, flags);
  });
}

VOLREC_API int VOLREC_FindNextRecoveredLog(int handle, VOLREC_RECOVERED_LOG* item) {
  return g_RecoveredLogs.next(handle, item, VOLREC_ERR_NO_MORE_LOGS);
}

VOLREC_API int VOLREC_FindRecoveredLogClose(int handle) { return g_RecoveredLogs.close(handle); }

VOLREC_API int VOLREC_GetRecoveredLogFlags(int handle) { return g_RecoveredLogs.flags(handle); }

}  // extern "C"
