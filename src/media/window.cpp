#include "media/window.h"

#include "core/debug.h"

namespace volrec {

std::unique_ptr<_FILE_HANDLE, HdCloser> open_recording(const char* path) {
  std::unique_ptr<_FILE_HANDLE, HdCloser> file(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!file) HD_OutputDebug(HD_LOG_DEBUG, "mox --- Can't open the file located!");
  return file;
}

}  // namespace volrec
