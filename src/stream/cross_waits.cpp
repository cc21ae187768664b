#include "stream/cross_waits.h"

#include "runtime/mutex_lock.h"
#include "stream/get_stream.h"

namespace volrec {
namespace {

thread_local const CGetStream* t_worker = nullptr;

// Guards every stream's m_CrossWaitTarget. Static storage only: a library unloaded with
// dlclose leaves no block behind.
OSAL_MUTEX g_cross_waits;

}  // namespace

const CGetStream* current_worker() { return t_worker; }

void set_current_worker(const CGetStream* stream) { t_worker = stream; }

CrossWait::CrossWait(const CGetStream* target) : m_Self(t_worker) {
  if (m_Self == nullptr) return;  // nothing of ours ever waits for a caller's thread
  if (target == m_Self) {
    m_MayWait = false;
    return;
  }
  MutexLock lock(g_cross_waits);
  for (const CGetStream* s = target; s != nullptr; s = s->m_CrossWaitTarget) {
    if (s == m_Self) {
      m_MayWait = false;
      return;
    }
  }
  m_Self->m_CrossWaitTarget = target;
  m_Registered = true;
}

CrossWait::~CrossWait() {
  if (!m_Registered) return;
  MutexLock lock(g_cross_waits);
  m_Self->m_CrossWaitTarget = nullptr;
}

}  // namespace volrec
