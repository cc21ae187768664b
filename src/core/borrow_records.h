// What each thread is borrowing from a handle table now, where a close can see it: one record
// a thread, written by that thread alone with plain stores and a compiler fence, read by a
// close after a heavy fence (runtime/asymmetric_fence.h). A borrow, made once a result
// handed out, then costs no locked instruction; a close costs one barrier of the process.
//
// Records are never freed: a thread's is given back when the thread ends and taken again by a
// later one, so a close may read every record at any time without a lock.
#pragma once

#include <atomic>

namespace volrec {

struct BorrowRecord {
  std::atomic<const void*> lent{nullptr};  // the slot being borrowed, null between borrows
  std::atomic<bool> in_use{false};         // held by a live thread
  BorrowRecord* next = nullptr;            // set before the record is published, never changed
};

// The calling thread's record, taken on its first borrow; null where the heavy fence is not
// to be had (or no memory for a record), when borrows must fence themselves.
BorrowRecord* take_borrow_record();
// Constant-initialised and trivial, and one variable: found at one lookup a borrow. Null
// again, and asked, once the thread has given its record back as it ends.
struct ThreadBorrowRecord {
  BorrowRecord* record;
  bool asked;
};
inline thread_local ThreadBorrowRecord t_borrow_record{nullptr, false};
inline BorrowRecord* this_thread_borrow_record() {
  ThreadBorrowRecord& t = t_borrow_record;
  if (!t.asked) [[unlikely]] {
    t.record = take_borrow_record();
    t.asked = true;
  }
  return t.record;
}
// The first record of all (each links the next), for a close to read.
BorrowRecord* first_borrow_record();

}  // namespace volrec
