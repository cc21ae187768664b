#include "media/window.h"

#include "core/debug.h"

namespace volrec {

bool open_time_search(const char* path, int mode, const uint64_t* result, TimeSearch& search) {
  if (path == nullptr || result == nullptr || (mode != 1 && mode != 2)) return false;
  search.file.reset(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!search.file) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox --- Can't open the file located!");
    return false;
  }
  return search.window.ok();
}

}  // namespace volrec
