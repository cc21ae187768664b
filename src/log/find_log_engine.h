// The log-search handle table: 128 slots, a handle is a slot index. It recognises the disk's
// layout and creates the search of that layout (see HandleTable for the threads).
#pragma once

#include "core/handle_table.h"
#include "log/find_log.h"

namespace volrec {

constexpr int kLogHandles = 128;

class CFindLogEngine {
 public:
  CFindLogEngine() = default;
  ~CFindLogEngine() = default;
  CFindLogEngine(const CFindLogEngine&) = delete;
  CFindLogEngine& operator=(const CFindLogEngine&) = delete;

  // A new search for the disk at path: its handle, or -1.
  int CreateFindLogHandle(const char* path);
  // The search under a handle, or null (also outside 0..127).
  CFindLog* GetFindLogObject(int handle) const { return m_Table.get(handle); }
  // The same with a reference held for the caller's call.
  HandleTable<CFindLog>::Ref AcquireFindLogObject(int handle) const {
    return m_Table.acquire(handle);
  }
  // Destroys the search under a handle (once no call uses it): 0, or -1 when none is open.
  int DeleteFindLogHandle(int handle) { return m_Table.remove(handle) ? 0 : -1; }

 private:
  HandleTable<CFindLog, kLogHandles> m_Table;
};

}  // namespace volrec
