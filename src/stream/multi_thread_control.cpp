#include "stream/multi_thread_control.h"

namespace volrec {

MultiThreadControl::MultiThreadControl() { OSAL_MutexCreate(&mutex_, 0); }

MultiThreadControl::~MultiThreadControl() { OSAL_MutexDestroy(&mutex_); }

bool MultiThreadControl::parked_or_gone() const {
  return frozen_.load() != 0 || worker_active_.load() == 0 || stopping_ ||
         freeze_requested_.load() == 0;
}

bool MultiThreadControl::Freeze(OSAL_EVENT wake_worker, bool wait) {
  {
    MutexLock lock(mutex_);
    if (freeze_requested_.load() != 0 || frozen_.load() != 0) return false;
    freeze_requested_.store(1);
  }
  if (wake_worker != nullptr) OSAL_SetEvent(wake_worker);
  if (wait) WaitFrozen();
  return true;
}

void MultiThreadControl::WaitFrozen() {
  MutexLock lock(mutex_);
  while (!parked_or_gone()) OSAL_CondWait(&changed_, &mutex_);
}

void MultiThreadControl::Unfreeze() {
  MutexLock lock(mutex_);
  if (freeze_requested_.load() == 0) return;
  freeze_requested_.store(0);
  ++resumes_;
  OSAL_CondBroadcast(&changed_);
  if (frozen_.load() == 0) return;
  const uint64_t left = parks_left_;
  while (parks_left_ == left && worker_active_.load() != 0) OSAL_CondWait(&changed_, &mutex_);
}

void MultiThreadControl::CheckFreeze() {
  // The common pass: nothing asked for, no lock taken. A request posted meanwhile is seen
  // on the next pass, before the next delivery.
  if (freeze_requested_.load(std::memory_order_acquire) == 0) return;
  MutexLock lock(mutex_);
  if (freeze_requested_.load() == 0 || frozen_.load() != 0 || stopping_) return;
  frozen_.store(1);
  OSAL_CondBroadcast(&changed_);
  const uint64_t resumes = resumes_;
  while (resumes_ == resumes && !stopping_) OSAL_CondWait(&changed_, &mutex_);
  frozen_.store(0);
  ++parks_left_;
  OSAL_CondBroadcast(&changed_);
}

void MultiThreadControl::Stopping() {
  MutexLock lock(mutex_);
  stopping_ = true;
  OSAL_CondBroadcast(&changed_);
}

void MultiThreadControl::WorkerEnded() {
  MutexLock lock(mutex_);
  worker_active_.store(0);
  OSAL_CondBroadcast(&changed_);
}

}  // namespace volrec
