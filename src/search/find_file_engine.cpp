/*
 * Opens and closes searches by handle. Creating one checks the path, learns the disk's layout
 * number, picks that layout's factory and lets the handle table run it for a slot. One
 * CheckedIndex passes through all these steps and ends up in the new search.
 */
#include "search/find_file_engine.h"

#include <new>

#include "core/debug.h"
#include "core/last_error.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "search/find_file_moro.h"
#include "search/find_file_saba.h"
#include "search/find_file_v20.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

using SearchFactory = CFindFile* (*)();

// A shortage of memory gives null rather than an exception, which the creation code below relies
// on.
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

}  // namespace

int CFindFileEngine::CreateFindFileHandle(const char* path) {
  CheckedIndex checked;  // handed to the search, which reads what the checks opened
  if (CheckDirName(path, &checked) < 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The name[%s] is error! when checking dir name\n",
                   path ? path : "");
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  const int version = GetHDVerion(path, &checked);
  if (version == -1) return -1;  // GetHDVerion has said why
  // The range is tested before the table is indexed; 0 and numbers past 3 both end as a null
  // factory.
  const SearchFactory make =
      version >= 0 && version < kLayoutCount ? kSearchFactories[version] : nullptr;
  if (make == nullptr) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The version is error!");
    return -1;
  }

  const int h = m_Table.create([make, &checked](int) {
    CFindFile* search = make();
    // The index is moved only into a search that exists; a null goes back to the table as it is.
    if (search != nullptr) search->adopt_checked_index(std::move(checked));
    return search;
  });
  // Only a full table sets a code here; other negative results become a plain -1.
  if (h == HandleTable<CFindFile>::kFull) set_last_error(VOLREC_ERR_NO_HANDLE);
  return h < 0 ? -1 : h;
}

int CFindFileEngine::DeleteFindFileHandle(int handle) {
  if (!m_Table.remove(handle)) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  return 0;
}

}  // namespace volrec
