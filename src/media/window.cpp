/*
 * Fills the search buffer from a file, and gives the time searches their common argument check and
 * file open.
 */
#include "media/window.h"

#include "core/debug.h"

namespace volrec {

bool SearchWindow::load(_FILE_HANDLE* file, uint64_t pos, uint32_t n) {
  // Forgotten before the read, so after a failure held_from and held_before return 0.
  file_ = nullptr;
  if (!hd_read_exact(file, pos, bytes_.get(), n)) return false;
  file_ = file, start_ = pos, size_ = n;
  return true;
}

bool open_time_search(const char* path, int mode, const uint64_t* result, HdPtr& file) {
  if (path == nullptr || result == nullptr || (mode != 1 && mode != 2)) return false;
  file.reset(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!file) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox --- Can't open the file located!");
    return false;
  }
  return true;
}

}  // namespace volrec
