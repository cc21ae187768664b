// Waits of one stream's worker for another's. A callback may steer other streams (pause
// them, swap their callbacks, stop them), and each of those waits for the other stream's
// worker, which may be inside a callback of its own that waits for the first. Before a
// worker begins such a wait it is registered here; a wait that would close a circle (or
// wait for the waiting thread itself) is not begun, so no combination of calls deadlocks.
#pragma once

namespace volrec {

class CGetStream;

// The stream whose worker runs on this thread, or null on a caller's thread.
const CGetStream* current_worker();
// Set by a worker for its own thread, cleared when it ends.
void set_current_worker(const CGetStream* stream);

// For the length of a wait of this thread for target's worker.
class CrossWait {
 public:
  explicit CrossWait(const CGetStream* target);
  ~CrossWait();
  CrossWait(const CrossWait&) = delete;
  CrossWait& operator=(const CrossWait&) = delete;

  // False when the wait could never end: target's worker is this thread, or it waits
  // (through others perhaps) for this thread's stream. The caller then does not wait.
  bool may_wait() const { return m_MayWait; }

 private:
  const CGetStream* m_Self = nullptr;  // the waiting worker's stream, null on a caller's thread
  bool m_MayWait = true;
  bool m_Registered = false;
};

}  // namespace volrec
