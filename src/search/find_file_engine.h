// The table of open file searches: 128 slots, a handle is a slot's index. Creating a search
// recognises the disk's layout and builds that layout's search class in the lowest free
// slot. The exported functions use g_FindFileEngine; a by-time stream keeps a table of its
// own, one search per disk.
//
// Threads: the mutex is held only while a free slot is taken and filled. Lookups and
// deletions take no lock: a handle is used by one thread at a time and not closed while
// another call on it is under way. Slots are atomic so that a lookup on one handle and a
// creation on another never race.
#pragma once

#include <atomic>

#include "runtime/osal.h"
#include "search/find_file.h"

namespace volrec {

class CFindFileEngine {
 public:
  static constexpr int kMaxHandles = 128;

  CFindFileEngine();
  ~CFindFileEngine();  // destroys every search still open
  CFindFileEngine(const CFindFileEngine&) = delete;
  CFindFileEngine& operator=(const CFindFileEngine&) = delete;

  // A new search for the disk at `path`: its handle, or -1 with VOLREC_ERR_PATH (not a recorder
  // disk), the error of GetHDVerion (VOLREC_ERR_OPEN, VOLREC_ERR_READ), VOLREC_ERR_NO_HANDLE (every
  // slot in use), or no code (a layout without a search class, or no memory for the object).
  int CreateFindFileHandle(const char* path);
  // The slot's search, or null (an empty slot, or a handle outside 0..127).
  CFindFile* GetFindFileObject(int handle) const;
  // Destroys the slot's search: 0, or -1 with VOLREC_ERR_ARGUMENT when the slot is empty.
  int DeleteFindFileHandle(int handle);

 private:
  OSAL_MUTEX m_mutex;  // guards the taking of a free slot
  std::atomic<CFindFile*> m_slots[kMaxHandles] = {};
};

// The table of the exported file-search functions (defined with the other tables, in the
// order they are built).
extern CFindFileEngine g_FindFileEngine;

}  // namespace volrec
