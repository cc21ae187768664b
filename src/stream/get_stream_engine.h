// The table of stream handles: 128 slots, a handle is a slot index (see HandleTable). A
// stream is opened outside the table's lock, so that the searches of one open never hold
// up another. Stopping takes the stream out of its slot first, then stops and joins its
// worker, and only then gives the slot back; where the join could never end on the
// calling thread (a callback stopping a stream whose worker waits for the callback's own
// stream), the stream waits in a list of retired streams until its worker has ended, and
// is joined by a later call or when the table goes.
#pragma once

#include <utility>
#include <vector>

#include "core/handle_table.h"
#include "runtime/mutex_lock.h"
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
  using Ref = HandleTable<CGetStream>::Ref;

  CGetStreamEngine();
  // Stops and destroys every stream still open. On a stream's own worker (a callback that
  // ends the process) that stream is signalled to stop and left alone: nothing may wait
  // for the thread that is tearing down.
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
  // Null for a handle outside 0..127 or an empty slot; no reference is held.
  CGetStream* GetStreamObject(int handle) const { return m_Table.get(handle); }
  // The same with a reference held for the caller's call.
  Ref AcquireStreamObject(int handle) const { return m_Table.acquire(handle); }
  // Takes the stream out of its slot, stops and joins its worker and frees the slot: 0,
  // or -1 for an empty slot or a handle outside 0..127.
  int DeleteGetStreamObject(int handle);

  // Takes the lowest free slot and stores make(slot) in it (make runs without the table's
  // lock). Error 7 when there is none; -1 without a code when make gives null.
  template <class Make>
  int create_stream_object(Make make) {
    reap();
    const int slot = m_Table.create(make);
    if (slot == HandleTable<CGetStream>::kFull) set_table_full();
    return slot < 0 ? -1 : slot;
  }

 private:
  static void set_table_full();
  // Joins and frees the retired streams whose workers have ended.
  void reap();

  HandleTable<CGetStream, kStreamSlots> m_Table;
  OSAL_MUTEX m_RetiredMutex;
  std::vector<std::pair<int, Ref>> m_Retired GUARDED_BY(m_RetiredMutex);  // slot, stream
};

}  // namespace volrec
