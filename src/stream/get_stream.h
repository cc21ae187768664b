// The stream object: what every stream has in common. The caller's threads steer it (pause,
// positions, callbacks, stop); one worker thread per stream reads the disk and calls the
// caller's callback. The by-file and by-time streams derive from it.
//
// Start and end of a worker go through three manual-reset events: stop (set by
// StopGetStream), run (set when the worker may run; stays set) and finished (set by the
// worker when it is done with the object). The worker is joined, not detached: once
// StopGetStream has returned no code of ours runs on it. Pausing is the handshake of
// MultiThreadControl. A fourth event, wake, lets an idle worker sleep until something it
// waits for changes (a position, a callback, a pause request).
//
// Waits for the worker (pause, callback swap, stop) that could never end, because they are
// made on the worker itself or on a worker that waits for the caller's own stream, are not
// begun (cross_waits.h): the request is posted and takes effect before the next delivery.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/media_header.h"
#include "runtime/mutex_lock.h"
#include "runtime/osal.h"
#include "stream/multi_thread_control.h"
#include "volrec/volrec.h"

namespace volrec {

constexpr unsigned kMaxBlockSizeKb = 100;
constexpr unsigned kMaxReadSize = kMaxBlockSizeKb * 1024;  // 102400: the largest block

class CGetStream {
 public:
  explicit CGetStream(int stream_handle);
  // Stops the worker if it still runs (wake, signal stop, join it), then releases the
  // events. Subclasses whose worker uses their own members stop it in their own destructor
  // first.
  virtual ~CGetStream();
  CGetStream(const CGetStream&) = delete;
  CGetStream& operator=(const CGetStream&) = delete;

  virtual int StartGetStream();                      // base: 0, nothing started
  virtual int SetPosByTime(const TIME_PARA* time);   // base: error 18, -1
  virtual int GetPos();                              // base: -1
  virtual int SetPos(int percent);                   // base: -1

  // Swap the callback while the worker is parked (or, where that wait could never end,
  // between two of its calls); a non-null callback first receives the stream's media
  // header on the calling thread. Also resumes a paused stream. 0.
  int SetGetStreamCallBacklong(GET_STREAM_CALLBACK callback);
  int SetGetStreamCallBacklong(GET_STREAM_CALLBACK_EX callback);

  // Store the pointer user value / pointer callback as they are (no pause, no call).
  void SetUseData(void* user);
  void SetStreamCallBack(GET_STREAM_CALLBACK_EX callback);

  // Wake a paused worker, signal stop and join the worker. 0.
  int StopGetStream();
  // As StopGetStream; true once the worker has been joined (or never ran), false when the
  // join could never end here (see above) and was left to a later call.
  bool stop_worker();
  // Wakes a paused worker and signals stop, without waiting.
  void signal_stop();
  // True once the worker has ended (or never started); does not wait.
  bool worker_done() const;
  // Non-zero: returns once the worker is parked between two blocks (or has ended);
  // zero: lets it run again. 0.
  int PauseGetStream(int pause);

  int stream_handle() const { return m_StreamHandle; }

 protected:
  static constexpr unsigned kStopSignalled = 0;  // results of wait_stop_or_run
  static constexpr unsigned kRunSignalled = 1;

  // Long callback with the long user value if set, else the pointer callback with the
  // pointer user value. Returns false (nothing called) when neither is set.
  bool deliver(unsigned long data_type, unsigned char* data, unsigned long length);
  bool has_callback() const;
  // The worker's wait on stop and run: kStopSignalled, kRunSignalled or OSAL_WAIT_TIMEOUT.
  unsigned wait_stop_or_run(unsigned timeout_ms) const;
  // Worker side: while still_idle() holds (the caller has just found nothing to do), sleep
  // until stop, a wake-up or a short time-out, whichever comes first. The wake event is
  // armed before the condition is looked at again, so a change made meanwhile is not lost.
  template <class StillIdle>
  void idle_until_change(StillIdle still_idle) {
    OSAL_ResetEvent(m_WakeEvent);
    if (still_idle() && !m_Pause.freeze_requested()) idle_wait();
  }
  // Caller side: something an idle worker may be waiting for has changed.
  void wake_worker() const;

  // Resets finished, sets run and creates the worker with this object as its argument.
  // If the thread cannot be created the worker counts as ended, finished is set again (so
  // nothing waits for ever), error 5 is set and -1 returned.
  int start_worker(OSAL_THREAD_ROUTINE routine);
  // The worker's last act on the object: clears the worker-active flag and sets finished.
  void worker_finished();

  // Written before the worker starts, read by it afterwards.
  unsigned m_BlockSizeKb = 1;
  int m_StreamHandle = -1;

  // Written by callers (while the worker is parked, or before it starts), read by the
  // worker for every block.
  std::atomic<unsigned long> m_LongUser{1};
  std::atomic<GET_STREAM_CALLBACK> m_LongCallback{nullptr};
  std::atomic<void*> m_PointerUser{nullptr};
  std::atomic<GET_STREAM_CALLBACK_EX> m_PointerCallback{nullptr};

  OSAL_EVENT m_StopEvent = nullptr;      // not signalled at creation
  OSAL_EVENT m_FinishedEvent = nullptr;  // signalled at creation
  OSAL_EVENT m_RunEvent = nullptr;       // not signalled at creation
  OSAL_EVENT m_WakeEvent = nullptr;      // set by callers, armed by the idle worker

  MultiThreadControl m_Pause;

  // Mirrors of the stop and run events for the worker's every pass, which then takes no
  // lock: stop is set only by signal_stop, run only by start_worker, and neither is reset.
  std::atomic<bool> m_StopSignalled{false};
  std::atomic<bool> m_RunSignalled{false};

  // Set to 1 by the worker when a seek or read of the recording fails; read by GetPos.
  std::atomic<int> m_ReadFailed{0};

  // The media header of the current recording. Written by the worker (by-time streams,
  // between recordings) or before the worker starts; read by the worker and, while the
  // worker is parked (or inside a callback, where the swap could not wait for the park), by
  // SetGetStreamCallBacklong on the caller's thread.
  unsigned char m_MediaHeader[kMediaHeaderSize] = {};

 private:
  // Parks the worker, gives a new callback the media header, stores it, resumes.
  template <class Callback, class User>
  int swap_callback(Callback callback, std::atomic<Callback>& slot, const std::atomic<User>& user);
  void idle_wait() const;
  bool events_ok() const;
  // Runs m_Routine on the worker thread, known there as this stream's worker.
  static void* worker_main(void* self);

  friend class CrossWait;
  // The stream whose worker this stream's worker waits for, while it does (cross_waits.h);
  // written and followed under that module's mutex, by the worker itself and by others.
  mutable const CGetStream* m_CrossWaitTarget = nullptr;

  OSAL_THREAD_ROUTINE m_Routine = nullptr;  // written before the worker starts
  // Held by whoever starts or joins the worker: one join per thread, and a second stop
  // waits for the first one's join.
  OSAL_MUTEX m_JoinMutex;
  uintptr_t m_WorkerThread GUARDED_BY(m_JoinMutex) = 0;  // 0: none, or joined
};

}  // namespace volrec
