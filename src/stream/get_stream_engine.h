// The table of stream handles: 128 slots, a handle is a slot index. The table mutex is held
// only while a free slot is found and filled; lookups and deletions take no lock, so one
// handle is used by one caller thread at a time (a rule for the caller).
#pragma once

#include <atomic>

#include "runtime/osal.h"
#include "stream/get_stream.h"
#include "volrec/volrec.h"

namespace volrec {

constexpr int kStreamSlots = 128;

// The layout of the disk that holds a recording path "folder//name": GetHDVerion of the
// folder (1 Moro, 2 Saba, 3 v2.0), or -1.
int GetHDVerionByFile(const char* path);

class CGetStreamEngine {
 public:
  CGetStreamEngine();
  // Stops and destroys every stream still open.
  ~CGetStreamEngine();
  CGetStreamEngine(const CGetStreamEngine&) = delete;
  CGetStreamEngine& operator=(const CGetStreamEngine&) = delete;

  // A by-file stream of the recording's layout in the lowest free slot: the slot, or -1
  // (error 7 when the table is full; the layout's own error when it is not recognised).
  int CreateGetByFileObject(const char* path, unsigned block_size_kb, unsigned start_offset,
                            GET_STREAM_CALLBACK callback, unsigned long user);
  // A by-time stream in the lowest free slot: the slot, or -1 (error 7 when full).
  int CreateGetByTimeObject(const char* const paths[4], const TIME_PARA* start,
                            const TIME_PARA* stop, int channel, unsigned block_size_kb,
                            GET_STREAM_CALLBACK callback, unsigned long user);
  // Null for a handle outside 0..127 or an empty slot. No lock.
  CGetStream* GetStreamObject(int handle) const;
  // Destroys the slot's stream (which waits for its worker): 0, or -1 for an empty slot.
  // No lock; the caller tests the range.
  int DeleteGetStreamObject(int handle);

  // Under the table mutex: takes the lowest free slot and stores make(slot) in it. Error 7
  // when there is none; -1 without a code when make gives null.
  template <class Make>
  int create_stream_object(Make make) {
    OSAL_MutexLock(&mutex_);
    int slot = -1;
    for (int i = 0; i < kStreamSlots; ++i) {
      if (slots_[i].load() == nullptr) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      OSAL_MutexUnlock(&mutex_);
      set_table_full();
      return -1;
    }
    CGetStream* stream = make(slot);
    if (stream != nullptr) slots_[slot].store(stream);
    OSAL_MutexUnlock(&mutex_);
    return stream != nullptr ? slot : -1;
  }

 private:
  static void set_table_full();

  OSAL_MUTEX mutex_;
  // Filled under mutex_, emptied by DeleteGetStreamObject; read without a lock.
  std::atomic<CGetStream*> slots_[kStreamSlots] = {};
};

}  // namespace volrec
