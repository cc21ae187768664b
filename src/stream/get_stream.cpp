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

CGetStream::CGetStream(int stream_handle) : stream_handle_(stream_handle) {
  OSAL_MutexCreate(&join_mutex_, 0);
  stop_event_ = OSAL_CreateEvent(0);
  finished_event_ = OSAL_CreateEvent(1);
  run_event_ = OSAL_CreateEvent(0);
  wake_event_ = OSAL_CreateEvent(0);
}

CGetStream::~CGetStream() {
  if (!stop_worker()) {
    // Only a teardown on the worker itself gets here (the stream table never lets go of a
    // stream elsewhere before its worker was joined): let the thread go its own way.
    MutexLock lock(join_mutex_);
    if (worker_thread_ != 0) OSAL_ThreadDetach(worker_thread_);
    worker_thread_ = 0;
  }
  OSAL_CloseEvent(stop_event_);
  OSAL_CloseEvent(finished_event_);
  OSAL_CloseEvent(run_event_);
  OSAL_CloseEvent(wake_event_);
  OSAL_MutexDestroy(&join_mutex_);
}

bool CGetStream::events_ok() const {
  return stop_event_ && finished_event_ && run_event_ && wake_event_;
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
  if (callback != nullptr)
    callback(stream_handle_, STREAM_TYPE_HEADER, media_header_, kMediaHeaderSize, user.load());
  slot.store(callback);
  PauseGetStream(0);
  return 0;
}

int CGetStream::SetGetStreamCallBacklong(GET_STREAM_CALLBACK callback) {
  return swap_callback(callback, long_callback_, long_user_);
}

int CGetStream::SetGetStreamCallBacklong(GET_STREAM_CALLBACK_EX callback) {
  return swap_callback(callback, pointer_callback_, pointer_user_);
}

void CGetStream::SetUseData(void* user) { pointer_user_.store(user); }

void CGetStream::SetStreamCallBack(GET_STREAM_CALLBACK_EX callback) {
  pointer_callback_.store(callback);
  wake_worker();
}

int CGetStream::StopGetStream() {
  stop_worker();
  return 0;
}

void CGetStream::signal_stop() {
  pause_.Stopping();
  if (stop_event_ == nullptr) return;
  stop_signalled_.store(true, std::memory_order_release);
  OSAL_SetEvent(stop_event_);
}

bool CGetStream::stop_worker() {
  signal_stop();
  // A stream whose events could not all be made never started a worker.
  if (!events_ok()) return true;
  const CrossWait wait(this);
  if (!wait.may_wait()) return false;
  OSAL_WaitForSingleObject(finished_event_, OSAL_INFINITE);
  MutexLock lock(join_mutex_);
  if (worker_thread_ != 0) OSAL_ThreadJoin(worker_thread_);
  worker_thread_ = 0;
  return true;
}

bool CGetStream::worker_done() const {
  return !events_ok() || OSAL_WaitForSingleObject(finished_event_, 0) == 0;
}

int CGetStream::PauseGetStream(int pause) {
  if (pause == 0) {
    pause_.Unfreeze();
    return 0;
  }
  pause_.Freeze(wake_event_, false);
  const CrossWait wait(this);
  if (wait.may_wait()) pause_.WaitFrozen();
  return 0;
}

bool CGetStream::deliver(unsigned long data_type, unsigned char* data, unsigned long length) {
  if (GET_STREAM_CALLBACK cb = long_callback_.load()) {
    cb(stream_handle_, data_type, data, length, long_user_.load());
    return true;
  }
  if (GET_STREAM_CALLBACK_EX cb = pointer_callback_.load()) {
    cb(stream_handle_, data_type, data, length, pointer_user_.load());
    return true;
  }
  return false;
}

bool CGetStream::has_callback() const {
  return long_callback_.load() != nullptr || pointer_callback_.load() != nullptr;
}

unsigned CGetStream::wait_stop_or_run(unsigned timeout_ms) const {
  if (stop_signalled_.load(std::memory_order_acquire)) return kStopSignalled;
  if (run_signalled_.load(std::memory_order_acquire)) return kRunSignalled;
  const OSAL_EVENT events[2] = {stop_event_, run_event_};
  return OSAL_WaitForMultipleObjects(2, events, 0, timeout_ms);
}

void CGetStream::idle_wait() const {
  const OSAL_EVENT events[2] = {stop_event_, wake_event_};
  OSAL_WaitForMultipleObjects(2, events, 0, kIdleWaitMs);
}

void CGetStream::wake_worker() const {
  if (wake_event_) OSAL_SetEvent(wake_event_);
}

void* CGetStream::worker_main(void* self) {
  auto* stream = static_cast<CGetStream*>(self);
  set_current_worker(stream);
  stream->routine_(stream);
  set_current_worker(nullptr);
  return nullptr;
}

int CGetStream::start_worker(OSAL_THREAD_ROUTINE routine) {
  if (!events_ok()) return -1;
  OSAL_ResetEvent(finished_event_);
  OSAL_SetEvent(run_event_);
  run_signalled_.store(true, std::memory_order_release);
  routine_ = routine;
  MutexLock lock(join_mutex_);
  worker_thread_ = OSAL_ThreadJoinable_Create(&CGetStream::worker_main, this);
  if (worker_thread_ == 0) {
    // No worker will ever set finished: do it here, or the destructor would wait for ever.
    pause_.WorkerEnded();
    OSAL_SetEvent(finished_event_);
    set_last_error(VOLREC_ERR_THREAD);
    return -1;
  }
  return 0;
}

void CGetStream::worker_finished() {
  pause_.WorkerEnded();
  OSAL_SetEvent(finished_event_);
}

}  // namespace volrec
