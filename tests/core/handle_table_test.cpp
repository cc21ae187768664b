#include "core/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace volrec {
namespace {

// A borrow takes no reference: a close of its handle must wait until the borrowed call has
// ended, or the object would be destroyed under it.
TEST(HandleTable, ACloseWaitsForTheBorrowUnderWay) {
  struct Object {
    std::atomic<bool>* in_call;
    std::atomic<bool>* destroyed_in_call;
    ~Object() {
      if (in_call->load()) destroyed_in_call->store(true);
    }
  };
  std::atomic<bool> in_call{false}, destroyed_in_call{false};
  HandleTable<Object, 4> table;
  for (int round = 0; round < 50; ++round) {
    const int h = table.create([&](int) { return new Object{&in_call, &destroyed_in_call}; });
    ASSERT_GE(h, 0);
    std::atomic<bool> entered{false};
    std::thread borrower([&] {
      EXPECT_TRUE(table.borrow(h, [&](Object&) {
        in_call = true;
        entered = true;
        // Inside until the close has emptied the slot; the close then waits for this call.
        while (table.acquire(h) != nullptr) std::this_thread::yield();
        in_call = false;
      }));
    });
    while (!entered) std::this_thread::yield();
    EXPECT_NE(table.remove(h), nullptr);  // its object is destroyed here
    borrower.join();
    EXPECT_FALSE(destroyed_in_call.load()) << round;
    EXPECT_FALSE(table.borrow(h, [](Object&) { ADD_FAILURE() << "a closed handle was lent"; }));
  }
  EXPECT_FALSE(table.borrow(-1, [](Object&) {}));
  EXPECT_FALSE(table.borrow(4, [](Object&) {}));
}

// A borrow made inside another (the inner one counts itself in its slot rather than in its
// thread's record) is waited for as well, by a close of either handle; each round's thread
// ends, and the next takes its record again.
TEST(HandleTable, ACloseWaitsForABorrowNestedInAnother) {
  struct Object {
    std::atomic<int>* in_call;
    std::atomic<bool>* destroyed_in_call;
    int depth;
    ~Object() {
      if (in_call->load() >= depth) destroyed_in_call->store(true);
    }
  };
  std::atomic<int> in_call{0};
  std::atomic<bool> destroyed_in_call{false};
  HandleTable<Object, 4> table;
  for (int round = 0; round < 40; ++round) {
    const int outer = table.create([&](int) { return new Object{&in_call, &destroyed_in_call, 1}; });
    const int inner = table.create([&](int) { return new Object{&in_call, &destroyed_in_call, 2}; });
    ASSERT_GE(outer, 0);
    ASSERT_GE(inner, 0);
    const int first_closed = round % 2 ? outer : inner;
    std::atomic<bool> entered{false};
    std::thread borrower([&] {
      EXPECT_TRUE(table.borrow(outer, [&](Object&) {
        in_call = 1;
        EXPECT_TRUE(table.borrow(inner, [&](Object&) {
          in_call = 2;
          entered = true;
          while (table.acquire(first_closed) != nullptr) std::this_thread::yield();
          in_call = 1;
        }));
        in_call = 0;
      }));
    });
    while (!entered) std::this_thread::yield();
    EXPECT_NE(table.remove(first_closed), nullptr);
    borrower.join();
    EXPECT_NE(table.remove(first_closed == outer ? inner : outer), nullptr);
    EXPECT_FALSE(destroyed_in_call.load()) << round;
  }
}

}  // namespace
}  // namespace volrec
