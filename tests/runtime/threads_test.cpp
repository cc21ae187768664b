// Joinable threads and conditions of the runtime: what a stream's worker and its pause
// handshake are built on.
#include <gtest/gtest.h>

#include <atomic>

#include "runtime/hooks.h"
#include "runtime/mutex_lock.h"
#include "runtime/osal.h"

namespace volrec {
namespace {

struct Shared {
  OSAL_MUTEX mutex;
  OSAL_COND cond;
  bool ready = false;  // guarded by mutex
  std::atomic<bool> ran_on_itself{false};
  uintptr_t self = 0;
};

void* wait_for_ready(void* p) {
  auto* s = static_cast<Shared*>(p);
  MutexLock lock(s->mutex);
  while (!s->ready) OSAL_CondWait(&s->cond, &s->mutex);
  return nullptr;
}

void* note_self(void* p) {
  auto* s = static_cast<Shared*>(p);
  uintptr_t self = 0;
  MutexLock lock(s->mutex);  // the creator stores the handle under it before letting go
  self = s->self;
  s->ran_on_itself = OSAL_ThreadIsCurrent(self);
  return nullptr;
}

TEST(RuntimeThreads, JoinableThreadsAreJoinedAndKnowThemselves) {
  Shared s;
  const uintptr_t t = OSAL_ThreadJoinable_Create(&wait_for_ready, &s);
  ASSERT_NE(t, 0u);
  EXPECT_FALSE(OSAL_ThreadIsCurrent(t));
  {
    MutexLock lock(s.mutex);
    EXPECT_FALSE(OSAL_CondWaitFor(&s.cond, &s.mutex, 1));  // nobody broadcasts: a time-out
    s.ready = true;
  }
  OSAL_CondBroadcast(&s.cond);
  EXPECT_EQ(OSAL_ThreadJoin(t), 0);  // returns once the thread has ended

  Shared other;
  uintptr_t u;
  {
    MutexLock lock(other.mutex);
    u = OSAL_ThreadJoinable_Create(&note_self, &other);
    ASSERT_NE(u, 0u);
    other.self = u;
  }
  EXPECT_EQ(OSAL_ThreadJoin(u), 0);
  EXPECT_TRUE(other.ran_on_itself.load());
  EXPECT_EQ(OSAL_ThreadJoin(0), -1);
  EXPECT_FALSE(OSAL_ThreadIsCurrent(0));
}

TEST(RuntimeThreads, JoinableCreationCanBeMadeToFail) {
  runtime::Hooks h;
  h.fail_thread_create = [] { return true; };
  runtime::ScopedHooks scoped(h);
  Shared s;
  EXPECT_EQ(OSAL_ThreadJoinable_Create(&wait_for_ready, &s), 0u);
  EXPECT_EQ(OSAL_ThreadJoinable_Create(nullptr, &s), 0u);
}

}  // namespace
}  // namespace volrec
