// The pause handshake between a caller thread and a stream's worker: the caller asks for a
// freeze and waits until the worker has parked itself between two blocks; the worker looks
// for the request once per pass. Polling is in 1 ms steps through the runtime's sleep.
#pragma once

#include <atomic>

#include "runtime/osal.h"

namespace volrec {

class MultiThreadControl {
 public:
  MultiThreadControl();
  ~MultiThreadControl();
  MultiThreadControl(const MultiThreadControl&) = delete;
  MultiThreadControl& operator=(const MultiThreadControl&) = delete;

  // Caller side: returns once the worker is parked or has ended. A second request while
  // one is pending (or the worker is parked) returns at once. wake_worker, when given, is
  // set right after the request is posted, so that a worker idling on it notices at once.
  void Freeze(OSAL_EVENT wake_worker = nullptr);
  // Caller side: clears the request; if the worker was parked, returns once it runs again
  // (or has ended).
  void Unfreeze();
  // Worker side, once per pass: parks while a freeze is requested.
  void CheckFreeze();
  // Worker side, on every way out of the worker.
  void WorkerEnded();

  bool freeze_requested() const { return freeze_requested_.load(std::memory_order_acquire) != 0; }
  bool frozen() const { return frozen_.load(std::memory_order_acquire) != 0; }
  bool worker_active() const { return worker_active_.load(std::memory_order_acquire) != 0; }

 private:
  // Each flag is decided under mutex_ and polled without it, hence atomic.
  std::atomic<int> freeze_requested_{0};  // written by callers
  std::atomic<int> frozen_{0};            // written by the worker
  std::atomic<int> worker_active_{1};     // set from construction; cleared by the worker
  OSAL_MUTEX mutex_;
};

}  // namespace volrec
