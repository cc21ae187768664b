#include "search/find_file_engine.h"

#include <new>

#include "core/debug.h"
#include "core/last_error.h"
#include "layout/disk_info.h"
#include "search/find_file_moro.h"
#include "search/find_file_saba.h"
#include "search/find_file_v20.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

using SearchFactory = CFindFile* (*)();

template <class T>
CFindFile* make_search() {
  return new (std::nothrow) T;
}

// The search class of each layout number.
constexpr SearchFactory kSearchFactories[] = {
    nullptr,                      // 0: no layout
    make_search<CFindFile_Moro>,  // 1: Moro
    make_search<CFindFile_Saba>,  // 2: Saba
    make_search<CFindFile_V20_HardDisk>,  // 3: v2.0
};
constexpr int kLayoutCount = sizeof kSearchFactories / sizeof kSearchFactories[0];

bool in_range(int handle) { return handle >= 0 && handle < CFindFileEngine::kMaxHandles; }

class MutexLock {
 public:
  explicit MutexLock(OSAL_MUTEX* m) : m_(m) { OSAL_MutexLock(m_); }
  ~MutexLock() { OSAL_MutexUnlock(m_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  OSAL_MUTEX* m_;
};

}  // namespace

CFindFileEngine::CFindFileEngine() { OSAL_MutexCreate(&m_mutex, 0); }

CFindFileEngine::~CFindFileEngine() {
  for (auto& slot : m_slots) delete slot.exchange(nullptr);
  OSAL_MutexDestroy(&m_mutex);
}

int CFindFileEngine::CreateFindFileHandle(const char* path) {
  if (CheckDirName(path) < 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The name[%s] is error! when checking dir name\n",
                   path ? path : "");
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  const int version = GetHDVerion(path);
  if (version == -1) return -1;  // GetHDVerion has said why
  const SearchFactory make =
      version >= 0 && version < kLayoutCount ? kSearchFactories[version] : nullptr;
  if (make == nullptr) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The version is error!");
    return -1;
  }

  MutexLock lock(&m_mutex);
  for (int h = 0; h < kMaxHandles; ++h) {
    if (m_slots[h].load() != nullptr) continue;
    CFindFile* search = make();
    if (search == nullptr) return -1;
    m_slots[h].store(search);
    return h;
  }
  set_last_error(VOLREC_ERR_NO_HANDLE);
  return -1;
}

CFindFile* CFindFileEngine::GetFindFileObject(int handle) const {
  return in_range(handle) ? m_slots[handle].load() : nullptr;
}

int CFindFileEngine::DeleteFindFileHandle(int handle) {
  CFindFile* search = in_range(handle) ? m_slots[handle].exchange(nullptr) : nullptr;
  if (search == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  delete search;
  return 0;
}

}  // namespace volrec
