#include "stream/multi_thread_control.h"

namespace volrec {

namespace {
constexpr unsigned kPollMs = 1;
}

MultiThreadControl::MultiThreadControl() { OSAL_MutexCreate(&mutex_, 0); }

MultiThreadControl::~MultiThreadControl() { OSAL_MutexDestroy(&mutex_); }

void MultiThreadControl::Freeze(OSAL_EVENT wake_worker) {
  OSAL_MutexLock(&mutex_);
  if (freeze_requested_.load() != 0 || frozen_.load() != 0) {
    OSAL_MutexUnlock(&mutex_);
    return;
  }
  freeze_requested_.store(1);
  OSAL_MutexUnlock(&mutex_);
  if (wake_worker != nullptr) OSAL_SetEvent(wake_worker);
  while (!frozen() && worker_active()) OSAL_Sleep(kPollMs);
}

void MultiThreadControl::Unfreeze() {
  OSAL_MutexLock(&mutex_);
  if (freeze_requested_.load() == 0) {
    OSAL_MutexUnlock(&mutex_);
    return;
  }
  freeze_requested_.store(0);
  if (frozen_.load() == 0) {
    OSAL_MutexUnlock(&mutex_);
    return;
  }
  OSAL_MutexUnlock(&mutex_);
  while (frozen() && worker_active()) OSAL_Sleep(kPollMs);
}

void MultiThreadControl::CheckFreeze() {
  OSAL_MutexLock(&mutex_);
  if (freeze_requested_.load() == 0 || frozen_.load() != 0) {
    OSAL_MutexUnlock(&mutex_);
    return;
  }
  frozen_.store(1);
  OSAL_MutexUnlock(&mutex_);
  while (freeze_requested_.load(std::memory_order_acquire) != 0) OSAL_Sleep(kPollMs);
  OSAL_MutexLock(&mutex_);
  frozen_.store(0);
  OSAL_MutexUnlock(&mutex_);
}

void MultiThreadControl::WorkerEnded() {
  OSAL_MutexLock(&mutex_);
  worker_active_.store(0);
  OSAL_MutexUnlock(&mutex_);
}

}  // namespace volrec
