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

CFindLogEngine::CFindLogEngine() {
  OSAL_MutexCreate(&m_Mutex, 0);
  for (auto& slot : m_pFindLog) slot.store(nullptr);
}

CFindLogEngine::~CFindLogEngine() {
  for (auto& slot : m_pFindLog) delete slot.exchange(nullptr);
  OSAL_MutexDestroy(&m_Mutex);
}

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
  OSAL_MutexLock(&m_Mutex);
  int handle = -1;
  for (int i = 0; i < kLogHandles; ++i) {
    if (m_pFindLog[i].load() == nullptr) {
      handle = i;
      break;
    }
  }
  if (handle == -1) {
    set_last_error(VOLREC_ERR_NO_HANDLE);
    OSAL_MutexUnlock(&m_Mutex);
    return -1;
  }
  CFindLog* search = new_search(layout);
  m_pFindLog[handle].store(search);
  OSAL_MutexUnlock(&m_Mutex);
  return search ? handle : -1;
}

CFindLog* CFindLogEngine::GetFindLogObject(int handle) const { return m_pFindLog[handle].load(); }

int CFindLogEngine::DeleteFindLogHandle(int handle) {
  CFindLog* search = m_pFindLog[handle].exchange(nullptr);
  if (search == nullptr) return -1;
  delete search;
  return 0;
}

}  // namespace volrec
