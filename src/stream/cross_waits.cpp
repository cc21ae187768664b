#include "stream/cross_waits.h"

#include "runtime/mutex_lock.h"
#include "stream/get_stream.h"

namespace volrec {
namespace {

thread_local const CGetStream* t_worker = nullptr;

// Guards every stream's cross_wait_target_. Static storage only: a library unloaded with
// dlclose leaves no block behind.
OSAL_MUTEX g_cross_waits;

}  // namespace

const CGetStream* current_worker() { return t_worker; }

void set_current_worker(const CGetStream* stream) { t_worker = stream; }

CrossWait::CrossWait(const CGetStream* target) : self_(t_worker) {
  if (self_ == nullptr) return;  // nothing of ours ever waits for a caller's thread
  if (target == self_) {
    may_wait_ = false;
    return;
  }
  MutexLock lock(g_cross_waits);
  for (const CGetStream* s = target; s != nullptr; s = s->cross_wait_target_) {
    if (s == self_) {
      may_wait_ = false;
      return;
    }
  }
  self_->cross_wait_target_ = target;
  registered_ = true;
}

CrossWait::~CrossWait() {
  if (!registered_) return;
  MutexLock lock(g_cross_waits);
  self_->cross_wait_target_ = nullptr;
}

}  // namespace volrec
