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
// Stand-ins for a thread's record: before it is asked for, and where the thread has none.
// Each is always lent (to itself), so a borrow that finds one takes its slow way, and the
// quick way tests one field.
extern BorrowRecord g_unasked_borrow_record;
extern BorrowRecord g_no_borrow_record;
// Constant-initialised and trivial, and one variable: found at one lookup a borrow.
inline thread_local BorrowRecord* t_borrow_record = &g_unasked_borrow_record;
// The calling thread's record, asked for on its first borrow: never null, g_no_borrow_record
// where there is none (and again once the thread has given its record back as it ends).
inline BorrowRecord* this_thread_borrow_record() {
  BorrowRecord* r = t_borrow_record;
  if (r == &g_unasked_borrow_record) [[unlikely]] {
    r = take_borrow_record();
    if (r == nullptr) r = &g_no_borrow_record;
    t_borrow_record = r;
  }
  return r;
}
// The first record of all (each links the next), for a close to read.
BorrowRecord* first_borrow_record();

}  // namespace volrec
