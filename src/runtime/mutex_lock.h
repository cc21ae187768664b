// The one way the library holds a runtime mutex: for a scope. Early returns cannot leave a
// mutex locked, and clang's thread-safety analysis sees every acquisition and release.
// Condition waits go through the runtime's condition (osal.h) with the lock held.
#pragma once

#include "runtime/osal.h"

namespace volrec {

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(OSAL_MUTEX& mutex) ACQUIRE(mutex) : mutex_(mutex) { OSAL_MutexLock(&mutex_); }
  ~MutexLock() RELEASE() { OSAL_MutexUnlock(&mutex_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  OSAL_MUTEX& mutex_;
};

}  // namespace volrec
