#include "stream/cross_waits.h"

#include <unordered_map>

#include "runtime/mutex_lock.h"

namespace volrec {
namespace {

thread_local const CGetStream* t_worker = nullptr;

struct Waits {
  OSAL_MUTEX mutex;
  // A waiting worker's stream -> the stream whose worker it waits for.
  std::unordered_map<const CGetStream*, const CGetStream*> edges GUARDED_BY(mutex);
};

// Never destroyed: workers may still be registering while the library's statics go away.
Waits& waits() {
  static Waits* w = new Waits;
  return *w;
}

}  // namespace

const CGetStream* current_worker() { return t_worker; }

void set_current_worker(const CGetStream* stream) { t_worker = stream; }

CrossWait::CrossWait(const CGetStream* target) : self_(t_worker) {
  if (self_ == nullptr) return;  // nothing of ours ever waits for a caller's thread
  if (target == self_) {
    may_wait_ = false;
    return;
  }
  Waits& w = waits();
  MutexLock lock(w.mutex);
  for (const CGetStream* s = target; s != nullptr;) {
    if (s == self_) {
      may_wait_ = false;
      return;
    }
    auto it = w.edges.find(s);
    s = it == w.edges.end() ? nullptr : it->second;
  }
  w.edges[self_] = target;
  registered_ = true;
}

CrossWait::~CrossWait() {
  if (!registered_) return;
  Waits& w = waits();
  MutexLock lock(w.mutex);
  w.edges.erase(self_);
}

}  // namespace volrec
