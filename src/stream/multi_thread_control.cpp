/*
 * Keeps the handshake in flags and two counters, all changed under m_Mutex and announced by a
 * broadcast on m_Changed. A request travels from Freeze to CheckFreeze, which parks the worker;
 * Unfreeze ends the park and waits for the worker to leave it. Each wait loops over its condition,
 * since a wakeup may come for another change.
 */
#include "stream/multi_thread_control.h"

namespace volrec {

MultiThreadControl::MultiThreadControl() { OSAL_MutexCreate(&m_Mutex, 0); }

MultiThreadControl::~MultiThreadControl() { OSAL_MutexDestroy(&m_Mutex); }

bool MultiThreadControl::parked_or_gone() const {
  return m_Frozen.load() != 0 || m_WorkerActive.load() == 0 || m_Stopping ||
         m_FreezeRequested.load() == 0;
}

bool MultiThreadControl::Freeze(OSAL_EVENT wake_worker, bool wait) {
  {
    MutexLock lock(m_Mutex);
    if (m_FreezeRequested.load() != 0 || m_Frozen.load() != 0) return false;
    m_FreezeRequested.store(1);
  }
  if (wake_worker != nullptr) OSAL_SetEvent(wake_worker);
  if (wait) WaitFrozen();
  return true;
}

void MultiThreadControl::WaitFrozen() {
  MutexLock lock(m_Mutex);
  while (!parked_or_gone()) OSAL_CondWait(&m_Changed, &m_Mutex);
}

void MultiThreadControl::Unfreeze() {
  MutexLock lock(m_Mutex);
  if (m_FreezeRequested.load() == 0) return;
  m_FreezeRequested.store(0);
  ++m_Resumes;
  OSAL_CondBroadcast(&m_Changed);
  if (m_Frozen.load() == 0) return;
  // A counter, not m_Frozen: with 4 parks left before, the worker makes it 5 and may park again
  // for a new freeze before this thread wakes, yet 5 still ends the wait.
  const uint64_t left = m_ParksLeft;
  while (m_ParksLeft == left && m_WorkerActive.load() != 0) OSAL_CondWait(&m_Changed, &m_Mutex);
}

void MultiThreadControl::CheckFreeze() {
  // The common pass: nothing asked for, no lock taken. A request posted meanwhile is seen
  // on the next pass, before the next delivery.
  if (m_FreezeRequested.load(std::memory_order_acquire) == 0) return;
  MutexLock lock(m_Mutex);
  // Tested again under the lock, since Unfreeze or Stopping may have run after the unlocked look;
  // parking then would wait for a resume already gone by.
  if (m_FreezeRequested.load() == 0 || m_Frozen.load() != 0 || m_Stopping) return;
  m_Frozen.store(1);
  OSAL_CondBroadcast(&m_Changed);
  const uint64_t resumes = m_Resumes;
  while (m_Resumes == resumes && !m_Stopping) OSAL_CondWait(&m_Changed, &m_Mutex);
  m_Frozen.store(0);
  ++m_ParksLeft;
  OSAL_CondBroadcast(&m_Changed);
}

void MultiThreadControl::Stopping() {
  MutexLock lock(m_Mutex);
  m_Stopping = true;
  OSAL_CondBroadcast(&m_Changed);
}

void MultiThreadControl::WorkerEnded() {
  MutexLock lock(m_Mutex);
  m_WorkerActive.store(0);
  OSAL_CondBroadcast(&m_Changed);
}

}  // namespace volrec
