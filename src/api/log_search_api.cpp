// The exported log-search functions over g_FindLogEngine.
#include <cstring>

#include "core/last_error.h"
#include "core/time.h"
#include "api/engines.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

// Without the terminator: 70 characters pass, 71 are refused.
constexpr size_t kMaxFindLogPath = 70;

// Keeps a code that is already recorded, as it may be more exact than the general one given here.
void set_if_unset(uint32_t code) {
  if (last_error() == 0) set_last_error(code);
}

// Arguments are checked before a handle is taken, so a refused call uses no slot. The search runs
// before the handle is returned, and the caller must close that handle.
int find_log(const char* path, unsigned char mode, unsigned int major, unsigned int minor,
             TIME_PARA* start, TIME_PARA* end) {
  if (path == nullptr || std::strlen(path) > kMaxFindLogPath) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  // Equal times pass; only a start after the end is refused.
  if (mode > LOG_SEARCH_BY_TYPE_TIME || CompareTime(start, end) > 0) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  const int handle = g_FindLogEngine.CreateFindLogHandle(path);
  const auto search = g_FindLogEngine.AcquireFindLogObject(handle);
  if (search == nullptr) {
    set_if_unset(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  if (search->FindVideoLog(path, static_cast<char>(mode), major, minor, start, end) == -1) {
    // The caller gets -1 and so has nothing to close; the slot must be given back here.
    g_FindLogEngine.DeleteFindLogHandle(handle);
    set_if_unset(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  return handle;
}

// The cast turns a negative handle into a huge number, -1 into 4294967295, so one comparison
// covers both ends.
bool handle_in_range(int handle) { return static_cast<unsigned>(handle) < kLogHandles; }

}  // namespace
}  // namespace volrec

using namespace volrec;

extern "C" VOLREC_API int VOLREC_FindLog(const char* disk_path, unsigned char search_mode,
                                         unsigned int major_type, unsigned int minor_type,
                                         TIME_PARA* start, TIME_PARA* end) {
  try {
    return find_log(disk_path, search_mode, major_type, minor_type, start, end);
  } catch (...) {
    set_if_unset(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
}

extern "C" VOLREC_API int VOLREC_FindNextLog(int handle, DVRLOG* log) {
  if (!handle_in_range(handle) || log == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  const auto search = g_FindLogEngine.AcquireFindLogObject(handle);
  if (search == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  // The inner call reports success as 0, the exported one as 1.
  return search->FindNextLog(log) == 0 ? 1 : 0;
}

extern "C" VOLREC_API int VOLREC_FindLogClose(int handle) {
  if (!handle_in_range(handle)) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  return g_FindLogEngine.DeleteFindLogHandle(handle) == 0 ? 1 : 0;
}

// A null lack asks for the total alone. The index is bounded by kept(), not by total(), and total
// is written even when the index is refused.
extern "C" VOLREC_API int VOLREC_FindLogLacks(int handle, uint32_t index, VOLREC_LOG_LACK* lack,
                                              uint64_t* total) {
  const auto search = handle_in_range(handle) ? g_FindLogEngine.AcquireFindLogObject(handle) : nullptr;
  if (search == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  // Written by the search before its handle was handed out, read only from then on.
  const auto& lacks = search->lacks();
  if (total != nullptr) *total = lacks.total();
  if (lack == nullptr) return 1;
  if (index >= lacks.kept()) {
    set_last_error(VOLREC_ERR_NO_MORE_LOGS);
    return 0;
  }
  *lack = lacks.at(index);
  return 1;
}
