// The exported file-search functions over g_FindFileEngine.
#include <cstring>

#include "core/last_error.h"
#include "core/time.h"
#include "api/engines.h"
#include "volrec/volrec.h"

namespace {

constexpr size_t kMaxSearchPath = 70;
constexpr unsigned kMaxChannel = 64;
constexpr unsigned kMaxType = 11;

bool handle_in_range(int handle) {
  return static_cast<unsigned>(handle) <
         static_cast<unsigned>(volrec::CFindFileEngine::kMaxHandles);
}

}  // namespace

extern "C" VOLREC_API int VOLREC_FindFile(const char* disk_path, unsigned int channel,
                                          unsigned int type, const TIME_PARA* start,
                                          const TIME_PARA* stop) {
  using namespace volrec;
  if (disk_path == nullptr || std::strlen(disk_path) > kMaxSearchPath) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  if (channel > kMaxChannel || type > kMaxType || CompareTime(start, stop) > 0) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  const int handle = g_FindFileEngine.CreateFindFileHandle(disk_path);
  const auto search = g_FindFileEngine.AcquireFindFileObject(handle);
  if (search == nullptr) return -1;
  const uint64_t failures = failures_recorded();
  if (search->FindVideoFile(disk_path, static_cast<int>(channel), static_cast<int>(type), start,
                            stop) == -1) {
    // A failure always says something: a disk whose records could not be read or used.
    if (failures_recorded() == failures) set_last_error(VOLREC_ERR_READ);
    g_FindFileEngine.DeleteFindFileHandle(handle);  // frees the partial results
    return -1;
  }
  return handle;
}

namespace {

// One result handed out, borrowed rather than referenced: a drain makes this call once a
// result. The full way, for whatever the quick one below left: out of line, so that the
// quick way keeps no frame.
[[gnu::noinline]] int next_file_fully(int handle, FIND_DATA* data, uint32_t* flags, int quick) {
  using namespace volrec;
  using Quick = HandleTable<CFindFile>;
  if (quick & Quick::kQuickWake) g_FindFileEngine.WakeClose();
  if (quick & Quick::kQuickDone) return 1;
  if (!handle_in_range(handle) || data == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  int handed_out = 0;
  g_FindFileEngine.BorrowFindFileObject(handle, [&](CFindFile& search) {
    handed_out = search.hand_out(data, flags) == 0 ? 1 : 0;
  });
  return handed_out;
}

// Inline in both exported forms, so the one without flags tests none; every call it makes
// is the last thing it does.
inline int next_file(int handle, FIND_DATA* data, uint32_t* flags) {
  using namespace volrec;
  if (!handle_in_range(handle) || data == nullptr) [[unlikely]]
    return next_file_fully(handle, data, flags, HandleTable<CFindFile>::kQuickNotDone);
  return g_FindFileEngine.BorrowFindFileObjectQuick(
      handle, [&](CFindFile& search) { return search.hand_out_quick(data, flags); },
      [&](int slot, int quick) { return next_file_fully(slot, data, flags, quick); });
}

}  // namespace

extern "C" VOLREC_API int VOLREC_FindNextFile(int handle, FIND_DATA* data) {
  return next_file(handle, data, nullptr);
}

extern "C" VOLREC_API int VOLREC_FindNextFileEx(int handle, FIND_DATA* data, uint32_t* flags) {
  return next_file(handle, data, flags);
}

extern "C" VOLREC_API int VOLREC_FindClose(int handle) {
  using namespace volrec;
  if (!handle_in_range(handle)) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  return g_FindFileEngine.DeleteFindFileHandle(handle) == 0 ? 1 : 0;
}

extern "C" VOLREC_API int VOLREC_FindFileLacks(int handle, uint32_t index, VOLREC_FIND_LACK* lack,
                                               uint64_t* total) {
  using namespace volrec;
  const auto search = handle_in_range(handle) ? g_FindFileEngine.AcquireFindFileObject(handle)
                                              : nullptr;
  if (search == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  // Written by the search before its handle was handed out, read only from then on.
  const SearchLacks& lacks = search->lacks();
  if (total != nullptr) *total = lacks.total();
  if (lack == nullptr) return 1;
  if (index >= lacks.kept()) {
    set_last_error(VOLREC_ERR_NO_MORE_FILES);
    return 0;
  }
  *lack = lacks.at(index);
  return 1;
}
