/*
 * Keeps a list of borrow records that only grows, without a lock. A thread claims a free record or
 * pushes a new one at the head; when it ends, it switches to the fallback record and then frees
 * its own for reuse.
 */
#include "core/borrow_records.h"

#include <new>

#include "runtime/asymmetric_fence.h"

namespace volrec {

constinit BorrowRecord g_unasked_borrow_record{&g_unasked_borrow_record};
constinit BorrowRecord g_no_borrow_record{&g_no_borrow_record};

namespace {

std::atomic<BorrowRecord*> g_first{nullptr};

// Gives the thread's record back when the thread ends.
struct RecordRelease {
  BorrowRecord* record = nullptr;
  ~RecordRelease() {
    t_borrow_record = &g_no_borrow_record;  // a borrow made later as the thread ends fences itself
    if (record != nullptr) record->in_use.store(false, std::memory_order_release);
  }
};

}  // namespace

BorrowRecord* first_borrow_record() { return g_first.load(std::memory_order_acquire); }

BorrowRecord* take_borrow_record() {
  if (!runtime::asymmetric_fences()) return nullptr;
  BorrowRecord* record = nullptr;
  for (BorrowRecord* r = first_borrow_record(); r != nullptr && record == nullptr; r = r->next) {
    bool free = false;
    // The exchange succeeds for one thread only, so two threads scanning at once cannot claim the
    // same record.
    if (r->in_use.compare_exchange_strong(free, true)) record = r;
  }
  if (record == nullptr) {
    record = new (std::nothrow) BorrowRecord;
    if (record == nullptr) return nullptr;
    record->in_use.store(true, std::memory_order_relaxed);
    BorrowRecord* head = g_first.load(std::memory_order_relaxed);
    do {
      record->next = head;
    } while (!g_first.compare_exchange_weak(head, record, std::memory_order_release,
                                            std::memory_order_relaxed));
  }
  // Constructed on a thread's first pass here, so threads that never take a record have nothing to
  // release.
  static thread_local RecordRelease release;
  release.record = record;
  return record;
}

}  // namespace volrec
