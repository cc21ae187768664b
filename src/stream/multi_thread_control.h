// The pause handshake between caller threads and a stream's worker: a caller asks for a
// freeze and (unless told not to) waits until the worker has parked itself between two
// blocks; the worker looks for the request once per pass, before each delivery. Both sides
// sleep on one condition, so a parked worker and a waiting caller cost nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/mutex_lock.h"
#include "runtime/osal.h"

namespace volrec {

class MultiThreadControl {
 public:
  MultiThreadControl();
  ~MultiThreadControl();
  MultiThreadControl(const MultiThreadControl&) = delete;
  MultiThreadControl& operator=(const MultiThreadControl&) = delete;

  // Caller side: posts a freeze request and, with wait set, returns once the worker is
  // parked, has ended, is stopping or the request was withdrawn. A second request while
  // one is pending (or the worker is parked) returns at once: false; true when this call
  // posted it. wake_worker, when given, is set right after the request is posted, so that
  // a worker idling on it notices at once.
  bool Freeze(OSAL_EVENT wake_worker = nullptr, bool wait = true) EXCLUDES(m_Mutex);
  // Waits, after a Freeze that did not, until the worker is parked (or ended, stopping,
  // the request withdrawn).
  void WaitFrozen() EXCLUDES(m_Mutex);
  // Caller side: clears the request; if the worker was parked, returns once it has left
  // the park (or has ended). The worker needs only this control's mutex to leave, so this
  // wait always ends.
  void Unfreeze() EXCLUDES(m_Mutex);
  // Worker side, once per pass: parks while a freeze is requested.
  void CheckFreeze() EXCLUDES(m_Mutex);
  // Stop: releases a parked worker and every waiter; no freeze parks the worker again.
  void Stopping() EXCLUDES(m_Mutex);
  // Worker side, on every way out of the worker.
  void WorkerEnded() EXCLUDES(m_Mutex);

  bool freeze_requested() const { return m_FreezeRequested.load(std::memory_order_acquire) != 0; }
  bool frozen() const { return m_Frozen.load(std::memory_order_acquire) != 0; }
  bool worker_active() const { return m_WorkerActive.load(std::memory_order_acquire) != 0; }

 private:
  bool parked_or_gone() const REQUIRES(m_Mutex);

  OSAL_MUTEX m_Mutex;
  OSAL_COND m_Changed;  // broadcast on every change of the state below
  // Written under m_Mutex; atomic because the worker's idle check reads them without it.
  std::atomic<int> m_FreezeRequested{0};  // written by callers
  std::atomic<int> m_Frozen{0};            // written by the worker
  std::atomic<int> m_WorkerActive{1};     // set from construction; cleared by the worker
  bool m_Stopping GUARDED_BY(m_Mutex) = false;
  // Counts of resumes asked for and of parks left: a resume followed at once by a new
  // freeze still lets the worker out once, and the resuming caller sees that it did.
  uint64_t m_Resumes GUARDED_BY(m_Mutex) = 0;
  uint64_t m_ParksLeft GUARDED_BY(m_Mutex) = 0;
};

}  // namespace volrec
