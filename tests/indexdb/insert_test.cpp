// Insertion: the first leaf, leaf, internal and root splits, the free list, equal keys and
// the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "indexdb/format.h"
#include "indexdb/tree.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;
using test::key_n;

// Drives insertion from an empty tree up to three levels and checks the result both in memory and
// in the files. Most cases build or create a database, open it for writing, insert through
// stor_db_insert and then compare the tree's shape, its key sequence and the two copies. The
// failure cases use the fault seam to read the log, count writes or make the sync fail, and check
// the status left on the tree. The last case edits bare node buffers with no database behind them.
TEST(Insert, FirstKeyOfAnEmptyTree) {
  test::TestDb t;
  t.create(1000);
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  STOR_BTREE_MEM_T* tree = &db->struTree[0].struBtree;
  const auto free_before = test::free_list(t.path(0), 0);
  unsigned char g[idx::kGroupSize];
  idx::encode_group(key_n(7), g);
  // The first key goes into a leaf, so its group carries no child address.
  idx::set_group_child(g, kNone);
  EXPECT_EQ(stor_insert_btree(tree, g, -1), static_cast<int>(kBlockSize));  // written at once
  // The first block of the free list becomes the leaf, and as the sole node it is both the root
  // and the start of the leaf chain.
  EXPECT_EQ(tree->struBTHead.lRootNode, free_before[0]);
  EXPECT_EQ(tree->struBTHead.lFirstNode, free_before[0]);
  // The leaf is already written by now; the flush still has to write the head, without which the
  // file would not lead to the new root.
  EXPECT_EQ(stor_btree_flush_hierarchy(tree), 0);  // the head; the sync succeeds
  EXPECT_EQ(test::tree_shape(t.path(0), 0), "1");
  EXPECT_EQ(test::free_list(t.path(0), 0).size(), free_before.size() - 1);
  stor_db_close(db.get());
}

TEST(Insert, SplitOfAFullRootLeaf) {
  test::TestDb t;
  t.build(1000, "83");
  const uint64_t root = test::leaf_address(t.path(0), 0, 0);
  const auto free_before = test::free_list(t.path(0), 0);
  auto db = t.open(STOR_DB_OPEN_WRITE);
  test::FaultSeam seam;
  seam.capture_log();
  const auto kg = key_n(1000);
  ASSERT_EQ(stor_db_insert(db.get(), &kg), 0);
  EXPECT_TRUE(seam.logged("split pos 41 totalNodekeys 83\n"));
  EXPECT_TRUE(seam.logged("db insert sucessfully.\n"));
  for (int copy = 0; copy < 2; ++copy) {
    // Of the 83 keys, 0 to 40 go left and 41 to 82 go right. Key 1000 sorts last and joins the
    // right leaf, making 42 + 1 = 43.
    EXPECT_EQ(test::tree_shape(t.path(copy), 0), "[41 43]");
    const STOR_BTREE_MEM_T& tree = db->struTree[copy].struBtree;
    EXPECT_EQ(tree.struBTHead.lRootNode, root);  // the root keeps its address
    // Because the root stays in its block, both halves move to new ones: the left leaf takes the
    // first free block and the right leaf the second.
    EXPECT_EQ(tree.struBTHead.lFirstNode, free_before[0]);
    EXPECT_EQ(test::leaf_address(t.path(copy), 0, 1), free_before[1]);
    EXPECT_EQ(tree.lCurModifyId, 2u);
  }
  // The root's only key is a copy of the right leaf's first key.
  auto keys = test::all_key_numbers(db.get());
  // The count is 83 + 1, so the copy of key 41 held in the root is not met as a key of its own.
  ASSERT_EQ(keys.size(), 84u);
  EXPECT_EQ(keys[41], 41u);
  EXPECT_EQ(stor_db_self_check(db.get(), 0), 0);
  stor_db_close(db.get());
  EXPECT_TRUE(t.copies_equal());
}

TEST(Insert, ManyKeysSplitLeavesInternalNodesAndTheRoot) {
  test::TestDb t;
  t.create(20000);
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  // A root directly above the leaves reaches at most 84 leaves of 83 keys, 6972 keys in all, so
  // 8000 keys force a third level.
  std::vector<uint64_t> order(8000);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  for (uint64_t n : order) {
    const auto kg = key_n(n);
    ASSERT_EQ(stor_db_insert(db.get(), &kg), 0) << n;
  }
  // Three levels: root, internal nodes, leaves.
  const std::string shape = test::tree_shape(t.path(0), 0);
  EXPECT_EQ(shape.substr(0, 2), "[[");
  EXPECT_EQ(stor_db_self_check(db.get(), 0), 0);
  const auto keys = test::all_key_numbers(db.get());
  ASSERT_EQ(keys.size(), order.size());
  // The numbers 0 to 7999 were each inserted once, so position i must hold i; a lost, doubled or
  // misplaced key shows up here.
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], i);
  stor_db_close(db.get());
  EXPECT_TRUE(t.copies_equal());
  // A fresh open checks what reached the files, not the state the writing handle held in memory.
  auto ro = t.open(STOR_DB_OPEN_READ);
  EXPECT_EQ(stor_db_self_check(ro.get(), 0), 0);
  stor_db_close(ro.get());
}

TEST(Insert, AscendingKeysFillTheTreeItWasSizedFor) {
  test::TestDb t;
  t.create(4000);
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  // Ascending order is costly in blocks: a leaf split at 41 gets no more keys. 4000 keys end as 96
  // leaves of 41 and a last one of 64, where 49 full leaves would do.
  for (uint64_t n = 0; n < 4000; ++n) {
    const auto kg = key_n(n);
    ASSERT_EQ(stor_db_insert(db.get(), &kg), 0) << n;
  }
  EXPECT_EQ(stor_db_self_check(db.get(), 0), 0);
  EXPECT_EQ(test::all_key_numbers(db.get()).size(), 4000u);
  stor_db_close(db.get());
}

TEST(Insert, EqualKeysFollowTheirElders) {
  test::TestDb t;
  t.create(1000);
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  auto a = key_n(5), b = key_n(5);
  a.struKey.dwReserved = 1;  // not compared: equal keys
  b.struKey.dwReserved = 2;
  for (const auto* k : {&a, &b}) ASSERT_EQ(stor_db_insert(db.get(), k), 0);
  const auto keys = test::all_keys(db.get());
  ASSERT_EQ(keys.size(), 2u);
  // The reserved field takes no part in the order, so it can show which insert came first: the
  // newer equal key must land after the older.
  EXPECT_EQ(keys[0].dwReserved, 1u);
  EXPECT_EQ(keys[1].dwReserved, 2u);
  stor_db_close(db.get());
}

TEST(Insert, AnExhaustedFreeListFailsTheInsertAndTheCopy) {
  test::TestDb t;
  t.build(39, "83");  // three blocks: the head, the leaf and one free block
  test::FaultSeam seam;
  seam.capture_log();
  auto db = t.open(STOR_DB_OPEN_WRITE);
  const auto kg = key_n(100);
  // Splitting the root leaf takes two new blocks, since the root keeps its own, and here the
  // second allocation finds the list empty.
  EXPECT_EQ(stor_db_insert(db.get(), &kg), -1);
  EXPECT_TRUE(seam.logged("split node allocate new block error.\n"));
  EXPECT_TRUE(seam.logged("atomic insert error.\n"));
  EXPECT_EQ(db->struTree[0].struBtree.iBtreeStatus, 2u);
  // The failure comes before anything is written, so the file still holds the 83 keys.
  EXPECT_EQ(seam.writes(), 0u);
  // The failed change is forgotten: searches still see the tree on the disk.
  EXPECT_EQ(test::all_key_numbers(db.get()).size(), 83u);
  // Status 2 stays on the tree, so this insert is turned away by the status check and does not get
  // as far as a split.
  EXPECT_EQ(stor_db_insert(db.get(), &kg), -1);
  EXPECT_TRUE(seam.logged("btree status error.\n"));
  stor_db_close(db.get());
}

TEST(Insert, RefusedWithoutAWritableOpen) {
  test::TestDb t;
  t.build(1000, "10");
  test::FaultSeam seam;
  seam.capture_log();
  const auto kg = key_n(100);
  auto ro = t.open(STOR_DB_OPEN_READ);
  EXPECT_EQ(stor_db_insert(ro.get(), &kg), -1);
  EXPECT_TRUE(seam.logged("btree is opened read-only.\n"));
  // A refusal for a read-only open leaves the status at 0, unlike a failed change, which sets it
  // to 2.
  EXPECT_EQ(ro->struTree[0].struBtree.iBtreeStatus, 0u);  // searches go on
  stor_db_close(ro.get());
  STOR_DATABASE_T never{};  // zero-filled, never opened
  EXPECT_EQ(stor_db_insert(&never, &kg), -1);
  EXPECT_EQ(stor_db_insert(nullptr, &kg), -1);
  EXPECT_EQ(seam.writes(), 0u);
}

TEST(Insert, AFailingSyncFailsTheChange) {
  test::TestDb t;
  t.build(1000, "10");
  test::FaultSeam seam;
  seam.capture_log();
  auto db = t.open(STOR_DB_OPEN_WRITE);
  seam.fail_syncs(true);
  const auto kg = key_n(100);
  EXPECT_EQ(stor_db_insert(db.get(), &kg), -1);
  EXPECT_TRUE(seam.logged("sync btree data error.\n"));
  EXPECT_TRUE(seam.logged("flush data error.\n"));
  EXPECT_EQ(db->struTree[0].struBtree.iBtreeStatus, 2u);
  // The copies are changed one after the other, and a failure in the first ends the insert before
  // the second is begun.
  EXPECT_EQ(db->struTree[1].struBtree.iBtreeStatus, 0u);  // the second copy was not touched
  stor_db_close(db.get());
}

TEST(NodeEditing, InsertIntoAFullNodeAndMoves) {
  STOR_BTREE_MEM_T tree{};
  unsigned char node[kBlockSize], spare[kBlockSize];
  stor_memset_node_btree(node);
  stor_memset_node_btree(spare);
  EXPECT_EQ(idx::next_free_pos(node), 96u);
  EXPECT_EQ(idx::left_node(node), kNone);
  // With no path entry current, the edits act on the local buffer that pstruActiveNode points to.
  tree.iListPos = -1;
  tree.pstruActiveNode = node;
  unsigned char g[idx::kGroupSize];
  for (int i = 0; i < 83; ++i) {
    idx::encode_group(key_n(static_cast<uint64_t>(i)), g);
    idx::set_cursor(&tree, i);
    ASSERT_EQ(stor_insert_node_btree(&tree, g), 0);
  }
  unsigned char before[kBlockSize];
  std::memcpy(before, node, kBlockSize);
  idx::set_cursor(&tree, 0);
  // 83 groups of 48 bytes after the 96-byte header end at 4080, and the 16 bytes left cannot take
  // another. The refusal must come before any group is shifted, so the node stays identical byte
  // for byte.
  EXPECT_EQ(stor_insert_node_btree(&tree, g), -1);
  EXPECT_EQ(std::memcmp(before, node, kBlockSize), 0);
  EXPECT_EQ(idx::next_free_pos(node), 96u + 48u * 83u);
  // Moving from slot 0 twice takes the two first groups in order.
  ASSERT_EQ(stor_move_key_to_spare_node(&tree, spare), 0);
  // Taking slot 0 out closes the gap, so the unmoved cursor now stands on what was the second
  // group.
  ASSERT_EQ(stor_move_key_to_spare_node(&tree, spare), 0);
  EXPECT_EQ(idx::key_count(spare), 2);
  EXPECT_EQ(idx::key_id(idx::group_key(idx::slot(spare, 1))), key_n(1).struKey.lKeyId);
  EXPECT_EQ(idx::key_count(node), 81);
  EXPECT_EQ(idx::key_id(idx::group_key(idx::slot(node, 0))), key_n(2).struKey.lKeyId);
  // The freed slot is zero again.
  for (size_t i = 0; i < idx::kGroupSize; ++i) ASSERT_EQ(idx::slot(node, 81)[i], 0);
  // The 81 groups left fill slots 0 to 80, so 81 is one past the last.
  idx::set_cursor(&tree, 81);
  EXPECT_EQ(stor_delete_node_btree(&tree), -1);  // nothing at the end of the node
}

}  // namespace
}  // namespace volrec
