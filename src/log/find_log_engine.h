// The log-search handle table: 128 slots, a handle is a slot index. It recognises the disk's
// layout and creates the search of that layout. The table mutex is held only while a free
// slot is taken and filled; lookups and deletions take no lock (one handle is used by one
// thread at a time), and the slots are atomic so that work on different handles in
// different threads never races.
#pragma once

#include <atomic>

#include "log/find_log.h"
#include "runtime/osal.h"

namespace volrec {

constexpr int kLogHandles = 128;

class CFindLogEngine {
 public:
  CFindLogEngine();
  ~CFindLogEngine();
  CFindLogEngine(const CFindLogEngine&) = delete;
  CFindLogEngine& operator=(const CFindLogEngine&) = delete;

  // A new search for the disk at path: its handle, or -1.
  int CreateFindLogHandle(const char* path);
  // The search under a handle (0..127, unchecked), or null.
  CFindLog* GetFindLogObject(int handle) const;
  // Destroys the search under a handle (0..127, unchecked): 0, or -1 when none is open.
  int DeleteFindLogHandle(int handle);

 private:
  std::atomic<CFindLog*> m_pFindLog[kLogHandles];
  OSAL_MUTEX m_Mutex;
};

// The process-wide table, defined with the other handle tables of the exported interface.
extern CFindLogEngine g_FindLogEngine;

}  // namespace volrec
