// The table of open file searches: 128 slots, a handle is a slot's index. Creating a search
// recognises the disk's layout and builds that layout's search class in the lowest free
// slot. The exported functions use g_FindFileEngine; a by-time stream keeps a table of its
// own, one search per disk.
//
// Threads: see HandleTable; a lookup from the exported functions holds a reference for
// the length of its call, except the hand-out of a result, which borrows the search.
#pragma once

#include <utility>

#include "core/handle_table.h"
#include "search/find_file.h"

namespace volrec {

class CFindFileEngine {
 public:
  static constexpr int kMaxHandles = 128;

  CFindFileEngine() = default;
  ~CFindFileEngine() = default;  // destroys every search still open
  CFindFileEngine(const CFindFileEngine&) = delete;
  CFindFileEngine& operator=(const CFindFileEngine&) = delete;

  // A new search for the disk at `path`: its handle, or -1 with VOLREC_ERR_PATH (not a recorder
  // disk), the error of GetHDVerion (VOLREC_ERR_OPEN, VOLREC_ERR_READ), VOLREC_ERR_NO_HANDLE (every
  // slot in use), or no code (a layout without a search class, or no memory for the object).
  int CreateFindFileHandle(const char* path);
  // The slot's search, or null (an empty slot, or a handle outside 0..127).
  CFindFile* GetFindFileObject(int handle) const { return m_Table.get(handle); }
  // The same with a reference held for the caller's call.
  HandleTable<CFindFile>::Ref AcquireFindFileObject(int handle) const {
    return m_Table.acquire(handle);
  }
  // Runs fn(search) on the slot's search without a reference (see HandleTable::borrow): for
  // handing out one result. False when the slot is empty or the handle outside 0..127.
  template <class Fn>
  bool BorrowFindFileObject(int handle, Fn&& fn) {
    return m_Table.borrow(handle, std::forward<Fn>(fn));
  }
  // The quick way of a hand-out (see HandleTable::borrow_quick), and the wake it may ask for.
  template <class Fn, class Rest>
  auto BorrowFindFileObjectQuick(int handle, Fn&& fn, Rest&& rest) {
    return m_Table.borrow_quick(handle, std::forward<Fn>(fn), std::forward<Rest>(rest));
  }
  void WakeClose() { m_Table.wake_close(); }
  // Destroys the slot's search (once no call uses it): 0, or -1 with VOLREC_ERR_ARGUMENT when
  // the slot is empty.
  int DeleteFindFileHandle(int handle);

 private:
  HandleTable<CFindFile, kMaxHandles> m_Table;
};

}  // namespace volrec
