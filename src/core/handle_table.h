// The table behind every handle the library hands out (file searches, log searches,
// streams): 128 slots, a handle is a slot's index. An object lives in its slot from its
// creation to its close; a caller that looks a handle up holds a reference for the length
// of its call, so a close racing that call never frees the object under it. A close takes
// the object out of its slot first (later lookups fail at once) and may keep the slot
// taken until it has finished with the object, so that a new object never shares a handle
// with work of the old one still on its way.
//
// Threads: one mutex guards the slots and is held only to take, fill, look up or empty a
// slot, never while an object is built, run or destroyed. A borrow (for calls as short as
// handing out one result) takes neither the mutex nor a reference: it names the slot in its
// thread's borrow record (core/borrow_records.h) with plain stores, or, where the system has
// no barrier of the process or it is nested in another borrow, counts itself in the slot; a
// close waits on a condition until the borrows under way have ended.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/borrow_records.h"
#include "runtime/asymmetric_fence.h"
#include "runtime/mutex_lock.h"
#include "runtime/osal.h"

namespace volrec {

template <class T, int N = 128>
class HandleTable {
 public:
  using Ref = std::shared_ptr<T>;
  static constexpr int kSlots = N;
  static constexpr int kFull = -1;     // create: every slot is in use
  static constexpr int kNotMade = -2;  // create: the maker gave no object

  HandleTable() { OSAL_MutexCreate(&mutex_, 0); }
  // Objects still open are destroyed with the table, unless a caller still holds them.
  ~HandleTable() {
    take_all();
    OSAL_MutexDestroy(&mutex_);
  }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  static bool in_range(int handle) { return static_cast<unsigned>(handle) < static_cast<unsigned>(N); }

  // Takes the lowest free slot, runs make(slot) outside the lock and stores what it gives
  // (owned from then on; null gives the slot back): the slot, kFull or kNotMade.
  template <class Make>
  int create(Make make) EXCLUDES(mutex_) {
    const int slot = reserve();
    if (slot < 0) return kFull;
    T* object = make(slot);
    MutexLock lock(mutex_);
    taken_[slot] = false;
    if (object == nullptr) return kNotMade;
    try {
      slots_[slot] = Ref(object);
    } catch (...) {  // no memory for the reference count: the object is already gone
      return kNotMade;
    }
    lent_[slot].object.store(object);
    return slot;
  }

  // The object under a handle, with a reference for the caller; null for a handle outside
  // the table or an empty slot.
  Ref acquire(int handle) const EXCLUDES(mutex_) {
    if (!in_range(handle)) return nullptr;
    MutexLock lock(mutex_);
    return slots_[handle];
  }
  // The object under a handle without a reference: for the one thread that owns the handle.
  T* get(int handle) const EXCLUDES(mutex_) { return acquire(handle).get(); }

  // Runs fn(object) on the object under a handle without the lock or a reference (a lookup
  // had cost as much as the call it served); a close of the handle waits until fn is done.
  // False, fn not run, for a handle outside the table or an empty slot.
  template <class Fn>
  bool borrow(int handle, Fn&& fn) EXCLUDES(mutex_) {
    if (!in_range(handle)) return false;
    Lent& s = lent_[handle];
    BorrowRecord* me = this_thread_borrow_record();
    if (me->lent.load(std::memory_order_relaxed) == nullptr) [[likely]] {
      // A close clears the object, makes every thread pass a barrier and only then reads
      // the records: either this borrow sees no object, or the close sees this record.
      me->lent.store(&s, std::memory_order_relaxed);
      runtime::light_fence();
      T* object = s.object.load(std::memory_order_acquire);
      if (object != nullptr) fn(*object);
      me->lent.store(nullptr, std::memory_order_release);
      runtime::light_fence();
      // A close that read this record before it was cleared passed the same barrier after
      // it marked the slot closing: this load sees the mark, and the close is woken.
      if (s.closing.load(std::memory_order_relaxed)) {
        MutexLock lock(mutex_);
        OSAL_CondBroadcast(&returned_);
      }
      return object != nullptr;
    }
    // Sequentially consistent, against a close's clearing of the object before it counts
    // the borrows: either this borrow sees no object, or the close sees this borrow.
    s.borrowers.fetch_add(1);
    T* object = s.object.load();
    if (object != nullptr) fn(*object);
    if (s.borrowers.fetch_sub(1) == 1 && s.closing.load()) {
      MutexLock lock(mutex_);
      OSAL_CondBroadcast(&returned_);
    }
    return object != nullptr;
  }

  // What borrow_quick did.
  enum Quick : int {
    kQuickNotDone = 0,  // nothing: the caller takes its full way, through borrow
    kQuickDone = 1,
    kQuickWake = 2,     // with kQuickDone or not: a close waits, to be woken by wake_close
  };
  // borrow's record way alone, for the quick way of a call made very often, which then needs
  // no frame: fn(object) is true when it has done the call's work, false when it has changed
  // nothing. Gives true when fn did; else the result of rest(handle, quick), called last,
  // where quick says what was done. Where the thread's record is not free (not yet asked
  // for, none to be had, or already lent by an outer borrow) nothing is. The handle must be
  // in the table.
  template <class Fn, class Rest>
  auto borrow_quick(int handle, Fn&& fn, Rest&& rest) {
    Lent* s = &lent_[handle];
    // The handle is found again from the slot on the rare ways, rather than held throughout.
    asm("" : "+r"(s));
    BorrowRecord* me = t_borrow_record;
    if (me->lent.load(std::memory_order_relaxed) != nullptr) [[unlikely]]
      return rest(static_cast<int>(s - lent_), kQuickNotDone);
    // As in borrow.
    me->lent.store(s, std::memory_order_relaxed);
    runtime::light_fence();
    T* object = s->object.load(std::memory_order_acquire);
    const bool done = object != nullptr && fn(*object);
    me->lent.store(nullptr, std::memory_order_release);
    runtime::light_fence();
    const bool woken = s->closing.load(std::memory_order_relaxed);
    if (done && !woken) [[likely]] return decltype(rest(0, 0)){true};
    return rest(static_cast<int>(s - lent_), (done ? kQuickDone : kQuickNotDone) | (woken ? kQuickWake : 0));
  }
  // Wakes a close waiting for borrows to end, after borrow_quick said kQuickWake.
  void wake_close() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    OSAL_CondBroadcast(&returned_);
  }

  // Empties the slot and hands its object to the caller, the slot staying taken until
  // release(handle): null (slot untouched) when it holds none.
  Ref take(int handle) EXCLUDES(mutex_) {
    if (!in_range(handle)) return nullptr;
    MutexLock lock(mutex_);
    Ref object = std::move(slots_[handle]);
    slots_[handle] = nullptr;
    if (object) {
      taken_[handle] = true;
      end_borrows(handle);
    }
    return object;
  }
  // Gives a slot emptied by take back to new objects.
  void release(int handle) EXCLUDES(mutex_) {
    if (!in_range(handle)) return;
    MutexLock lock(mutex_);
    taken_[handle] = false;
  }
  // take and release at once: for objects whose close needs no wait.
  Ref remove(int handle) EXCLUDES(mutex_) {
    Ref object = take(handle);
    if (object) release(handle);
    return object;
  }
  // Every object still open, each slot emptied and given back.
  std::vector<Ref> take_all() EXCLUDES(mutex_) {
    std::vector<Ref> all;
    MutexLock lock(mutex_);
    for (int i = 0; i < N; ++i) {
      if (!slots_[i]) continue;
      all.push_back(std::move(slots_[i]));
      slots_[i] = nullptr;
      const bool was_taken = taken_[i];
      taken_[i] = true;  // not refilled while its borrows end
      end_borrows(i);
      taken_[i] = was_taken;
    }
    return all;
  }

 private:
  int reserve() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (int i = 0; i < N; ++i) {
      if (slots_[i] || taken_[i]) continue;
      taken_[i] = true;
      return i;
    }
    return kFull;
  }

  // Stops new borrows of an emptied slot and waits until those under way have ended.
  void end_borrows(int handle) REQUIRES(mutex_) {
    Lent& s = lent_[handle];
    s.closing.store(true);
    s.object.store(nullptr);
    while (s.borrowers.load() != 0) OSAL_CondWait(&returned_, &mutex_);
    if (runtime::asymmetric_fences()) {
      runtime::heavy_fence();
      for (const BorrowRecord* r = first_borrow_record(); r != nullptr; r = r->next)
        while (r->lent.load(std::memory_order_acquire) == &s) OSAL_CondWait(&returned_, &mutex_);
    }
    s.closing.store(false);
  }

  // What a borrow reads: the slot's object and the borrows under way.
  struct Lent {
    std::atomic<T*> object{nullptr};  // written under mutex_, read by borrows without it
    std::atomic<unsigned> borrowers{0};
    std::atomic<bool> closing{false};  // a close waits for the borrows to end
  };

  Lent lent_[N];  // first: a borrow finds its slot at the table's address
  mutable OSAL_MUTEX mutex_;
  OSAL_COND returned_;  // a borrow ended while a close waited (with mutex_)
  Ref slots_[N] GUARDED_BY(mutex_);
  bool taken_[N] GUARDED_BY(mutex_) = {};  // being filled, or emptied and not yet released
};

}  // namespace volrec
