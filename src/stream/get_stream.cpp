/*
 * Runs a stream's worker thread and lets other threads steer it through events, a pause handshake
 * and atomic callback slots. start_worker launches worker_main, which marks the thread as this
 * stream's worker and runs the routine it was given; the routine reports its end through
 * worker_finished. stop_worker signals stop, waits for finished and then joins. Pausing and
 * stopping both ask CrossWait first, and skip the wait when it could never end.
 */
#include "stream/get_stream.h"

#include "core/debug.h"
#include "core/last_error.h"
#include "stream/cross_waits.h"

namespace volrec {

namespace {
// An idle worker is woken by every change it waits for; the time-out only bounds how long a
// missed wake-up could cost.
constexpr unsigned kIdleWaitMs = 50;
}  // namespace

CGetStream::CGetStream(int stream_handle) : m_StreamHandle(stream_handle) {
  OSAL_MutexCreate(&m_JoinMutex, 0);
  m_StopEvent = OSAL_CreateEvent(0);
  // Starts signalled, so that stopping a stream whose worker was never started returns at once.
  m_FinishedEvent = OSAL_CreateEvent(1);
  m_RunEvent = OSAL_CreateEvent(0);
  m_WakeEvent = OSAL_CreateEvent(0);
}

CGetStream::~CGetStream() {
  if (!stop_worker()) {
    // Only a teardown on the worker itself gets here (the stream table never lets go of a
    // stream elsewhere before its worker was joined): let the thread go its own way.
    MutexLock lock(m_JoinMutex);
    if (m_WorkerThread != 0) OSAL_ThreadDetach(m_WorkerThread);
    m_WorkerThread = 0;
  }
  OSAL_CloseEvent(m_StopEvent);
  OSAL_CloseEvent(m_FinishedEvent);
  OSAL_CloseEvent(m_RunEvent);
  OSAL_CloseEvent(m_WakeEvent);
  OSAL_MutexDestroy(&m_JoinMutex);
}

bool CGetStream::events_ok() const {
  return m_StopEvent && m_FinishedEvent && m_RunEvent && m_WakeEvent;
}

int CGetStream::StartGetStream() { return 0; }

int CGetStream::SetPosByTime(const TIME_PARA*) {
  set_last_error(VOLREC_ERR_STREAM_TIME);
  return -1;
}

int CGetStream::GetPos() { return -1; }

int CGetStream::SetPos(int) { return -1; }

template <class Callback, class User>
int CGetStream::swap_callback(Callback callback, std::atomic<Callback>& slot,
                              const std::atomic<User>& user) {
  PauseGetStream(1);  // when it could not wait, the worker is inside a callback meanwhile
  HD_OutputDebug(HD_LOG_DEBUG, "mox---Set get stream callback.\n");
  // The header goes out before the slot is stored, so the worker cannot hand the new callback a
  // data block first. The user value is the one set at this moment, so it has to be in place
  // before the swap.
  if (callback != nullptr)
    callback(m_StreamHandle, STREAM_TYPE_HEADER, m_MediaHeader, kMediaHeaderSize, user.load());
  slot.store(callback);
  PauseGetStream(0);
  return 0;
}

int CGetStream::SetGetStreamCallBacklong(GET_STREAM_CALLBACK callback) {
  return swap_callback(callback, m_LongCallback, m_LongUser);
}

int CGetStream::SetGetStreamCallBacklong(GET_STREAM_CALLBACK_EX callback) {
  return swap_callback(callback, m_PointerCallback, m_PointerUser);
}

void CGetStream::SetUseData(void* user) { m_PointerUser.store(user); }

void CGetStream::SetStreamCallBack(GET_STREAM_CALLBACK_EX callback) {
  m_PointerCallback.store(callback);
  // A worker without a callback sits idle; this lets it notice the new one without waiting out its
  // time-out.
  wake_worker();
}

int CGetStream::StopGetStream() {
  stop_worker();
  return 0;
}

void CGetStream::signal_stop() {
  m_Pause.Stopping();
  if (m_StopEvent == nullptr) return;
  // The flag is set before the event. Once run is set, wait_stop_or_run looks only at the flags,
  // so a worker woken by the event alone would go through one more pass.
  m_StopSignalled.store(true, std::memory_order_release);
  OSAL_SetEvent(m_StopEvent);
}

bool CGetStream::stop_worker() {
  signal_stop();
  // A stream whose events could not all be made never started a worker.
  if (!events_ok()) return true;
  // Lives until the return, so that the registration covers the join as well as the wait for
  // finished.
  const CrossWait wait(this);
  if (!wait.may_wait()) return false;
  // The worker sets finished while its thread still has the end of worker_main to run, so the join
  // is needed too. The event stays set: a second stop also gets past this wait, then finds
  // m_WorkerThread 0 and joins nothing.
  OSAL_WaitForSingleObject(m_FinishedEvent, OSAL_INFINITE);
  MutexLock lock(m_JoinMutex);
  if (m_WorkerThread != 0) OSAL_ThreadJoin(m_WorkerThread);
  m_WorkerThread = 0;
  return true;
}

bool CGetStream::worker_done() const {
  return !events_ok() || OSAL_WaitForSingleObject(m_FinishedEvent, 0) == 0;
}

int CGetStream::PauseGetStream(int pause) {
  if (pause == 0) {
    m_Pause.Unfreeze();
    return 0;
  }
  m_Pause.Freeze(m_WakeEvent, false);
  const CrossWait wait(this);
  if (wait.may_wait()) m_Pause.WaitFrozen();
  return 0;
}

bool CGetStream::deliver(unsigned long data_type, unsigned char* data, unsigned long length) {
  // The slot is loaded once and tested and called through that copy, so a swap to null in between
  // cannot lead to a null call.
  if (GET_STREAM_CALLBACK cb = m_LongCallback.load()) {
    cb(m_StreamHandle, data_type, data, length, m_LongUser.load());
    return true;
  }
  if (GET_STREAM_CALLBACK_EX cb = m_PointerCallback.load()) {
    cb(m_StreamHandle, data_type, data, length, m_PointerUser.load());
    return true;
  }
  return false;
}

bool CGetStream::has_callback() const {
  return m_LongCallback.load() != nullptr || m_PointerCallback.load() != nullptr;
}

unsigned CGetStream::wait_stop_or_run(unsigned timeout_ms) const {
  // Stop is tested before run because run stays set: in the other order a running worker would
  // never see the stop.
  if (m_StopSignalled.load(std::memory_order_acquire)) return kStopSignalled;
  if (m_RunSignalled.load(std::memory_order_acquire)) return kRunSignalled;
  // The order matters: the index of the signalled event is the result, 0 for kStopSignalled and 1
  // for kRunSignalled.
  const OSAL_EVENT events[2] = {m_StopEvent, m_RunEvent};
  return OSAL_WaitForMultipleObjects(2, events, 0, timeout_ms);
}

void CGetStream::idle_wait() const {
  const OSAL_EVENT events[2] = {m_StopEvent, m_WakeEvent};
  OSAL_WaitForMultipleObjects(2, events, 0, kIdleWaitMs);
}

void CGetStream::wake_worker() const {
  if (m_WakeEvent) OSAL_SetEvent(m_WakeEvent);
}

void* CGetStream::worker_main(void* self) {
  auto* stream = static_cast<CGetStream*>(self);
  set_current_worker(stream);
  // The stream is not used after this returns, as worker_finished was the routine's last act on
  // it.
  stream->m_Routine(stream);
  set_current_worker(nullptr);
  return nullptr;
}

int CGetStream::start_worker(OSAL_THREAD_ROUTINE routine) {
  if (!events_ok()) return -1;
  // Finished is reset before the thread exists; done later, it could erase the signal of a worker
  // that ended at once, and a stop would wait for ever.
  OSAL_ResetEvent(m_FinishedEvent);
  OSAL_SetEvent(m_RunEvent);
  m_RunSignalled.store(true, std::memory_order_release);
  m_Routine = routine;
  // Held across the creation, so that a stop on another thread cannot read m_WorkerThread before
  // the handle is stored and miss the join.
  MutexLock lock(m_JoinMutex);
  m_WorkerThread = OSAL_ThreadJoinable_Create(&CGetStream::worker_main, this);
  if (m_WorkerThread == 0) {
    // No worker will ever set finished: do it here, or the destructor would wait for ever.
    m_Pause.WorkerEnded();
    OSAL_SetEvent(m_FinishedEvent);
    set_last_error(VOLREC_ERR_THREAD);
    return -1;
  }
  return 0;
}

void CGetStream::worker_finished() {
  m_Pause.WorkerEnded();
  OSAL_SetEvent(m_FinishedEvent);
}

}  // namespace volrec
