// Deletion with rebalancing on both sides, leaf and internal; the free list; renew.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "indexdb/format.h"
#include "indexdb/tree.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;
using test::key_n;

// n leaves of k keys each, in the shape notation.
std::string leaves(int n, int k) {
  // Leaves are joined by single spaces with none at either end, so the result can be set between
  // brackets or next to another list: leaves(3, 40) gives "40 40 40", and n = 0 gives an empty
  // string.
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += std::to_string(k);
  }
  return s;
}

// Nodes in a shape: every leaf count and every bracket.
size_t nodes_of(const std::string& shape) {
  // A run of digits counts once, at its first digit, since in_number remembers whether the
  // previous character was one. "[41 42]" gives 3: the root and two leaves.
  size_t n = 0;
  bool in_number = false;
  for (char c : shape) {
    if (c == '[') ++n;
    const bool digit = c >= '0' && c <= '9';
    if (digit && !in_number) ++n;
    in_number = digit;
  }
  return n;
}

// After a change: the tree is sound, both copies agree, and every block is a node of the
// tree or on the free list.
void expect_sound(const test::TestDb& t, STOR_DATABASE_T* db) {
  // The count balances as free blocks + nodes + 1, where the 1 is block 0, which is neither a node
  // nor free. Without the last check a block listed twice could hide one that was lost, as the sum
  // would still fit. Shape and free list are read from the first copy alone; copies_equal extends
  // the result to the second.
  EXPECT_EQ(stor_db_self_check(db, 0), 0);
  EXPECT_TRUE(t.copies_equal());
  const std::string shape = test::tree_shape(t.path(0), 0);
  const size_t used = shape == "-" ? 0 : nodes_of(shape);
  const auto free = test::free_list(t.path(0), 0);
  EXPECT_EQ(free.size() + used + 1, test::tree_blocks(t.path(0), 0)) << shape;
  EXPECT_EQ(std::set<uint64_t>(free.begin(), free.end()).size(), free.size());
}

// In shape and after, a number is a leaf holding that many keys and brackets enclose the children
// of an internal node: "[41 42]" is a root over two leaves, "79" a root that is itself a leaf.
struct Case {
  const char* name;
  std::string shape;
  int64_t remove;  // key number; -1: the last key
  std::string after;
};

TEST(Delete, RebalancesOnBothSidesOfLeavesAndInternalNodes) {
  const std::string l40 = leaves(40, 40), l39 = leaves(39, 40);
  // A leaf may not fall below 40 keys, nor an internal node other than the root below 41 children.
  // At 39 keys a leaf takes one from a neighbour of 41, giving 40 and 40, or merges with a
  // neighbour of 40 into 79. A leaf merge costs the parent a child: 41 become 40, and it then
  // borrows from a neighbour of 42 or merges with one of 41 into 81 children, the 79 and eighty
  // 40s of the sixth case.
  const Case cases[] = {
      {"no rebalance above the minimum load", "[41 42]", 0, "[40 42]"},
      {"leaf merges with its right neighbour", "[40 40 41]", 0, "[79 41]"},
      {"leaf borrows from its right neighbour", "[40 41 41]", 0, "[40 40 41]"},
      {"last leaf borrows from its left neighbour", "[41 40]", -1, "[40 40]"},
      {"last leaf merges left, the root absorbs its child", "[40 40]", -1, "79"},
      {"internal merge right, the root absorbs its child", "[[" + leaves(41, 40) + "] [" + leaves(41, 40) + "]]", 0,
       "[79 " + leaves(80, 40) + "]"},
      {"internal borrow from the right", "[[" + leaves(41, 40) + "] [" + leaves(42, 40) + "]]", 0,
       "[[79 " + l40 + "] [" + leaves(41, 40) + "]]"},
      {"internal merge left", "[[" + leaves(41, 40) + "] [" + leaves(41, 40) + "]]", -1,
       "[" + leaves(41, 40) + " " + l39 + " 79]"},
      {"internal borrow from the left", "[[" + leaves(42, 40) + "] [" + leaves(41, 40) + "]]", -1,
       "[[" + leaves(41, 40) + "] [" + l40 + " 79]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDb t;
    const uint64_t total = t.build(4000, c.shape);
    // Built keys are numbered from 0 without gaps, so the last one is total - 1.
    const uint64_t gone = c.remove < 0 ? total - 1 : static_cast<uint64_t>(c.remove);
    test::FaultSeam seam;
    auto db = t.open(STOR_DB_OPEN_WRITE);
    // Noted before the delete: when the root absorbs its last child the tree loses a level, yet
    // the root must keep its block address.
    const uint64_t root = db->struTree[0].struBtree.struBTHead.lRootNode;
    const auto kg = key_n(gone);
    ASSERT_EQ(stor_db_delete(db.get(), &kg), 0);
    EXPECT_EQ(test::tree_shape(t.path(0), 0), c.after);
    EXPECT_EQ(db->struTree[0].struBtree.struBTHead.lRootNode, root);  // the root stays put
    const auto keys = test::all_key_numbers(db.get());
    EXPECT_EQ(keys.size(), total - 1);
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), gone) == keys.end());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    expect_sound(t, db.get());
    stor_db_close(db.get());
  }
}

TEST(Delete, ASeparatorEqualToTheKeyTakesTheNextKey) {
  test::TestDb t;
  // The leaves start at keys 0, 41, 83 and 124, so key 83 opens the third leaf and is also copied
  // in the root, two levels up. That leaf goes from 41 keys to 40, still the minimum, so no
  // rebalancing touches the separator and the delete itself has to replace it.
  t.build(4000, "[[41 42] [41 41]]");  // the root's separator is key 83
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  const auto kg = key_n(83);
  ASSERT_EQ(stor_db_delete(db.get(), &kg), 0);
  writers::Bytes root = t.tree_bytes(0);
  // The root's address is a byte offset within the tree, so it indexes the bytes read above
  // directly.
  const uint64_t raddr = db->struTree[0].struBtree.struBTHead.lRootNode;
  const unsigned char* sep = idx::slot(root.data() + raddr, 0);
  EXPECT_EQ(idx::key_id(idx::group_key(sep)), key_n(84).struKey.lKeyId);
  expect_sound(t, db.get());
  stor_db_close(db.get());
}

TEST(Delete, TheOnlyKeyEmptiesTheTree) {
  test::TestDb t;
  t.create(1000);
  const auto free_before = test::free_list(t.path(0), 0);
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  const auto kg = key_n(1);
  ASSERT_EQ(stor_db_insert(db.get(), &kg), 0);
  ASSERT_EQ(stor_db_delete(db.get(), &kg), 0);
  // Both copies must forget the root and the first leaf; a stale address here would point into a
  // block that is now free.
  for (const auto& e : db->struTree) {
    EXPECT_EQ(e.struBtree.struBTHead.lRootNode, kNone);
    EXPECT_EQ(e.struBtree.struBTHead.lFirstNode, kNone);
  }
  const auto free_after = test::free_list(t.path(0), 0);
  // Compared as sets because the order of the free list may change when a block is taken and given
  // back.
  EXPECT_EQ(std::set<uint64_t>(free_after.begin(), free_after.end()),
            std::set<uint64_t>(free_before.begin(), free_before.end()));
  EXPECT_EQ(test::tree_shape(t.path(0), 0), "-");
  expect_sound(t, db.get());
  stor_db_close(db.get());
}

TEST(Delete, EverythingInRandomOrderRestoresTheFreeList) {
  test::TestDb t;
  const uint64_t total = t.build(4000, "[[" + leaves(30, 45) + "] [" + leaves(25, 60) + "] [" + leaves(20, 80) + "]]");
  // The byte offset of each block except block 0, which is what the free list must hold once no
  // node is left.
  const auto every = [&] {
    std::set<uint64_t> s;
    for (uint64_t b = 1; b < test::tree_blocks(t.path(0), 0); ++b) s.insert(b * kBlockSize);
    return s;
  }();
  std::vector<uint64_t> order(total);
  for (uint64_t i = 0; i < total; ++i) order[i] = i;
  // A fixed seed repeats the same order from run to run, so the index printed by a failing
  // assertion can be reproduced.
  std::mt19937 rng(11);
  std::shuffle(order.begin(), order.end(), rng);
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  std::set<uint64_t> model(order.begin(), order.end());
  for (size_t i = 0; i < order.size(); ++i) {
    const auto kg = key_n(order[i]);
    ASSERT_EQ(stor_db_delete(db.get(), &kg), 0) << i;
    model.erase(order[i]);
    // The full walk is costly, so it runs at the first deletion and then at each 500th. The model
    // iterates in ascending order, so comparing vectors checks the order of the keys as well as
    // their presence.
    if (i % 500 == 0) {
      ASSERT_EQ(stor_db_self_check(db.get(), 0), 0) << i;
      const auto keys = test::all_key_numbers(db.get());
      ASSERT_EQ(std::vector<uint64_t>(model.begin(), model.end()), keys) << i;
    }
  }
  EXPECT_EQ(test::tree_shape(t.path(0), 0), "-");
  const auto free = test::free_list(t.path(0), 0);
  EXPECT_EQ(std::set<uint64_t>(free.begin(), free.end()), every);
  stor_db_close(db.get());
  EXPECT_TRUE(t.copies_equal());
}

TEST(Delete, MixedChangesAgreeWithAModel) {
  test::TestDb t;
  t.create(6000);
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  std::set<uint64_t> model;
  std::mt19937 rng(3);
  for (int step = 0; step < 6000; ++step) {
    // Drawing 6000 times from 3000 numbers makes many keys come up again. A present key is deleted
    // and an absent one inserted, so neither a duplicate insert nor a missing delete arises and
    // each call must return 0.
    const uint64_t n = rng() % 3000;
    const auto kg = key_n(n);
    if (model.count(n)) {
      ASSERT_EQ(stor_db_delete(db.get(), &kg), 0) << step;
      model.erase(n);
    } else {
      ASSERT_EQ(stor_db_insert(db.get(), &kg), 0) << step;
      model.insert(n);
    }
  }
  EXPECT_EQ(stor_db_self_check(db.get(), 0), 0);
  EXPECT_EQ(test::all_key_numbers(db.get()), std::vector<uint64_t>(model.begin(), model.end()));
  stor_db_close(db.get());
  EXPECT_TRUE(t.copies_equal());
}

TEST(Delete, AnAbsentKeyChangesNothing) {
  test::TestDb t;
  t.build(1000, "[41 42]");
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  // The tree holds keys 0 to 82, so 500 is absent. Its id prints as 1f400000, which is 500 (hex
  // 1f4) shifted left by 20 bits.
  const auto kg = key_n(500);
  testing::internal::CaptureStdout();
  // A missing key has its own result, -3, distinct from the -1 of a change cut short by a failed
  // write; it must leave the files unwritten and the tree's status at 0.
  EXPECT_EQ(stor_db_delete(db.get(), &kg), -3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "db can't find key [1f400000, 16]\ndb can't find key [1f400000, 16]\n");
  EXPECT_EQ(seam.writes(), 0u);
  EXPECT_EQ(db->struTree[0].struBtree.iBtreeStatus, 0u);
  stor_db_close(db.get());
}

TEST(Renew, ReplacesAKeyInBothCopies) {
  for (int v2 = 0; v2 < 2; ++v2) {
    test::TestDb t;
    t.build(1000, "[41 42]");
    test::FaultSeam seam;
    auto db = t.open(STOR_DB_OPEN_WRITE);
    // Deleting key 10 takes the first leaf from 41 keys to 40, so nothing merges, and 1000 sorts
    // after all the others. The count therefore stays 83 and the new key is last.
    const auto old_kg = key_n(10), new_kg = key_n(1000);
    ASSERT_EQ(v2 ? stor_db_renew_v2(db.get(), &old_kg, &new_kg) : stor_db_renew(db.get(), &old_kg, &new_kg), 0);
    auto keys = test::all_key_numbers(db.get());
    ASSERT_EQ(keys.size(), 83u);
    EXPECT_EQ(keys.back(), 1000u);
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), 10u) == keys.end());
    EXPECT_EQ(db->struTree[0].struBtree.lCurModifyId, 2u);  // one change, one number
    expect_sound(t, db.get());
    stor_db_close(db.get());
  }
}

// The second copy gets the blocks the first wrote, relocated; it then takes further changes
// like the first, and reopens with both copies complete.
TEST(Renew, TheSecondCopyGetsTheFirstCopysBlocks) {
  for (int v2 = 0; v2 < 2; ++v2) {
    // Both copies lie in one image at different offsets, so blocks carried from the first must
    // land relative to the start of the second.
    test::TestDb t(test::DbForm::Image, 0x10000, 0x400000);
    t.build(1000, "[41 42]");
    test::FaultSeam seam;
    seam.capture_log();
    auto db = t.open(STOR_DB_OPEN_WRITE);
    // Key 50 lies in the last leaf (41 to 82) and 1000 belongs there too, so delete and insert
    // touch the same block and one block is carried, not two.
    const auto old_kg = key_n(50), new_kg = key_n(1000), next = key_n(1001);
    ASSERT_EQ(v2 ? stor_db_renew_v2(db.get(), &old_kg, &new_kg) : stor_db_renew(db.get(), &old_kg, &new_kg), 0);
    EXPECT_TRUE(seam.logged("carried 1 blocks.\n"));  // both flushes wrote the one leaf
    EXPECT_EQ(db->struTree[1].struBtree.lCurModifyId, db->struTree[0].struBtree.lCurModifyId);
    EXPECT_TRUE(t.copies_equal());
    // A further insert through the same handle shows that the second copy's state in memory, and
    // not just its blocks, followed the renew.
    ASSERT_EQ(stor_db_insert(db.get(), &next), 0);
    stor_db_close(db.get());
    EXPECT_TRUE(t.copies_equal());
    seam.reset();
    auto again = t.open(STOR_DB_OPEN_WRITE);
    EXPECT_TRUE(seam.logged("both tree are ok. need't copy\n"));
    auto keys = test::all_key_numbers(again.get());
    // 83 built keys, less 50, plus 1000 and 1001.
    EXPECT_EQ(keys.size(), 84u);
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), 50u) == keys.end());
    EXPECT_EQ(stor_db_self_check(again.get(), 0), 0);
    stor_db_close(again.get());
  }
}

TEST(Renew, AnAbsentOldKey) {
  test::TestDb t;
  t.build(1000, "[41 42]");
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  const auto absent = key_n(500), new_kg = key_n(1000);
  testing::internal::CaptureStdout();
  // This form deletes first, so the missing old key ends it before the insert: still 83 keys and
  // no write. Key 1000 thus stays free for the second form below, which adds it and reaches 84.
  EXPECT_EQ(stor_db_renew(db.get(), &absent, &new_kg), -3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("FATAL:can't delete key.\n"), std::string::npos);
  EXPECT_EQ(test::all_key_numbers(db.get()).size(), 83u);
  EXPECT_EQ(seam.writes(), 0u);
  // The second form inserts first and goes on when the old key is missing.
  testing::internal::CaptureStdout();
  EXPECT_EQ(stor_db_renew_v2(db.get(), &absent, &new_kg), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(test::all_key_numbers(db.get()).size(), 84u);
  expect_sound(t, db.get());
  EXPECT_EQ(stor_db_renew(db.get(), nullptr, &new_kg), -1);
  stor_db_close(db.get());
}

}  // namespace
}  // namespace volrec
