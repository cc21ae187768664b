/*
 * Turns a disk path into a search handle. The path check and the layout detection share one
 * CheckedIndex, so a raw v2.0 disk opened during recognition can be handed on to the new search.
 * The search is built inside the table's create call, and each failure comes back as -1.
 */
#include "log/find_log_engine.h"

#include <new>

#include "core/debug.h"
#include "core/last_error.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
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
    // Takes every other value, so the caller must range-check the layout first.
    default:
      return new (std::nothrow) CFindLog_V20_HardDisk;
  }
}

}  // namespace

int CFindLogEngine::CreateFindLogHandle(const char* path) {
  CheckedIndex checked;  // a raw v2.0 disk recognised here is searched through this open
  if (CheckDirName(path, &checked) < 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The name is error when checking dir name!");
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  const int layout = GetHDVerion(path, &checked);
  if (layout == -1) return -1;
  if (layout < LAYOUT_MORO || layout > LAYOUT_V20) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The version is error!");
    return -1;
  }
  const int handle = m_Table.create([layout, &checked](int) {
    CFindLog* search = new_search(layout);
    // The cast holds because new_search builds the v2.0 class for this layout.
    if (search != nullptr && layout == LAYOUT_V20 && checked.raw_v20)
      static_cast<CFindLog_V20_HardDisk*>(search)->adopt_raw_disk(
          checked.folder, std::move(checked.raw_v20), checked.raw_v20_info);
    return search;
  });
  if (handle == HandleTable<CFindLog>::kFull) set_last_error(VOLREC_ERR_NO_HANDLE);
  return handle < 0 ? -1 : handle;
}

}  // namespace volrec
