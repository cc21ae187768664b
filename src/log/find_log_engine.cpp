#include "log/find_log_engine.h"

#include <new>

#include "core/debug.h"
#include "core/last_error.h"
#include "layout/disk_info.h"
#include "log/find_log_moro.h"
#include "log/find_log_saba.h"
#include "log/find_log_v20.h"

namespace volrec {

namespace {

CFindLog* new_search(int layout) {
  switch (layout) {
    case LAYOUT_MORO:
      return new (std::nothrow) CFindLog_Moro;
    case LAYOUT_SABA:
      return new (std::nothrow) CFindLog_Saba;
    default:
      return new (std::nothrow) CFindLog_V20_HardDisk;
  }
}

}  // namespace

int CFindLogEngine::CreateFindLogHandle(const char* path) {
  if (CheckDirName(path) < 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The name is error when checking dir name!");
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  const int layout = GetHDVerion(path);
  if (layout == -1) return -1;
  if (layout < LAYOUT_MORO || layout > LAYOUT_V20) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The version is error!");
    return -1;
  }
  const int handle = m_Table.create([layout](int) { return new_search(layout); });
  if (handle == HandleTable<CFindLog>::kFull) set_last_error(VOLREC_ERR_NO_HANDLE);
  return handle < 0 ? -1 : handle;
}

}  // namespace volrec
