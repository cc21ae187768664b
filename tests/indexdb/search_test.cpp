// Descents, identifier enumeration and the key iterations with their end conditions.
#include <gtest/gtest.h>

#include <cstring>

#include "indexdb/format.h"
#include "indexdb/tree.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;
using writers::make_guid;
using writers::make_key;

const std::vector<uint8_t> kA = make_guid(1, 0, 1);
const std::vector<uint8_t> kB = make_guid(1, 0, 2);

// Under a FaultSeam of the caller (syncs are skipped).
void insert_all(const test::TestDb& t, const std::vector<STOR_BTREE_KEYGROUP_T>& keys) {
  auto db = t.open(STOR_DB_OPEN_WRITE);
  for (const auto& k : keys) ASSERT_EQ(stor_db_insert(db.get(), &k), 0);
  stor_db_close(db.get());
}

// Runs an iteration to its end; returns the key ids found and the final result.
template <class Step>
std::pair<std::vector<uint64_t>, int> collect(Step step) {
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  std::vector<uint64_t> ids;
  int r;
  while ((r = step(&s)) == 0) ids.push_back(s.pstruKeyGroup->struKey.lKeyId);
  return {ids, r};
}

class Search : public testing::Test {
 protected:
  void SetUp() override {
    t.create(1000);
    insert_all(t, {
                      make_key(kB, 16, 5, 50, 1),
                      make_key(kA, 32, 10, 20, 2),
                      make_key(kA, 16, 0, 0, 0),   // equals the identifier search's own key
                      make_key(kA, 16, 10, 30, 4),
                      make_key(kA, 16, 40, 60, 5),
                      make_key(kA, 21, 1, 2, 6),
                      make_key(kA, 48, 70, 80, 7),
                  });
    db = t.open(STOR_DB_OPEN_READ);
    seam.capture_log();
  }
  void TearDown() override { stor_db_close(db.get()); }

  test::TestDb t;
  std::unique_ptr<STOR_DATABASE_T> db;
  test::FaultSeam seam;
};

TEST_F(Search, IdentifiersInAscendingOrder) {
  uint8_t guid[16];
  stor_btree_fill_first_guid(guid);
  EXPECT_EQ(std::vector<uint8_t>(guid, guid + 16), std::vector<uint8_t>(16, 0));
  ASSERT_EQ(stor_btree_get_guid_in_turn(db.get(), guid), 0);
  EXPECT_EQ(std::vector<uint8_t>(guid, guid + 16), kA);
  ASSERT_EQ(stor_btree_get_guid_in_turn(db.get(), guid), 0);
  EXPECT_EQ(std::vector<uint8_t>(guid, guid + 16), kB);
  EXPECT_EQ(stor_btree_get_guid_in_turn(db.get(), guid), -3);
  EXPECT_TRUE(seam.logged("no more guid.\n"));
  EXPECT_EQ(stor_btree_get_guid_in_turn(nullptr, guid), -1);
}

TEST_F(Search, KeysOfOneIdentifierAndTheirEnds) {
  auto a = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_guid(db.get(), s, kA.data()); });
  // Key order: status, then end time; the (16, 0, 0) key is the search key itself.
  EXPECT_EQ(a.first, (std::vector<uint64_t>{4, 5, 6, 2, 7}));
  EXPECT_EQ(a.second, -3);
  EXPECT_TRUE(seam.logged("no more key 4.\n"));  // the next key belongs to B
  auto b = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_guid(db.get(), s, kB.data()); });
  EXPECT_EQ(b.first, (std::vector<uint64_t>{1}));
  EXPECT_TRUE(seam.logged("no more key 3.\n"));  // B's key is the last of the tree
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  EXPECT_EQ(stor_btree_get_key_by_guid(db.get(), &s, nullptr), -1);
}

TEST_F(Search, ByStatusByTimeAndSecondKey) {
  auto st = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_status(db.get(), s, kA.data(), 16); });
  EXPECT_EQ(st.first, (std::vector<uint64_t>{4, 5}));
  EXPECT_TRUE(seam.logged("no more key 7.\n"));
  auto k21 = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_status(db.get(), s, kA.data(), 21); });
  EXPECT_EQ(k21.first, (std::vector<uint64_t>{6}));
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  EXPECT_EQ(stor_btree_get_key_by_status(db.get(), &s, kA.data(), 99), -1);
  EXPECT_TRUE(seam.logged("stor_btree_get_key_by_status input param error status 99.\n"));
  EXPECT_EQ(stor_btree_get_key_by_status(db.get(), nullptr, kA.data(), 16), -1);
  EXPECT_TRUE(seam.logged("1stor_btree_get_key_by_status input param error(NULL).\n"));

  // Ends after 25, in end order, stopping at the first that starts after 35.
  auto tm = collect([&](STOR_BTREE_SEARCH_T* s) {
    return stor_btree_get_key_by_time(db.get(), s, kA.data(), 16, 25, 35);
  });
  EXPECT_EQ(tm.first, (std::vector<uint64_t>{4}));
  EXPECT_TRUE(seam.logged("no more key 10.\n"));
  EXPECT_EQ(stor_btree_get_key_by_time(db.get(), &s, kA.data(), 21, 0, 100), -1);
  EXPECT_TRUE(seam.logged("stor_btree_get_key_by_time input param error.\n"));
  // Later than every end: no key on the first call.
  stor_btree_init_search(&s);
  EXPECT_EQ(stor_btree_get_key_by_time(db.get(), &s, kA.data(), 48, 90, 100), -3);
  EXPECT_TRUE(seam.logged("no more key 10.\n"));  // B's key follows
  stor_btree_init_search(&s);
  EXPECT_EQ(stor_btree_get_key_by_time(db.get(), &s, kB.data(), 16, 90, 100), -3);
  EXPECT_TRUE(seam.logged("no more key 8.\n"));  // nothing follows at all

  testing::internal::CaptureStdout();
  EXPECT_EQ(stor_btree_get_second_key_by_status(db.get(), &s, kA.data(), 16), 0);
  EXPECT_EQ(s.pstruKeyGroup->struKey.lKeyId, 5u);
  EXPECT_EQ(stor_btree_get_second_key_by_status(db.get(), &s, kB.data(), 16), -3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "get second key status 16\nget second key status 16\n");
}

TEST_F(Search, EveryKeyOfTheDatabase) {
  auto all = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_db(db.get(), s); });
  EXPECT_EQ(all.first, (std::vector<uint64_t>{0, 4, 5, 6, 2, 7, 1}));
  EXPECT_TRUE(seam.logged("no more key 1.\n"));
  // After the end, further calls end again.
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  while (stor_btree_get_key_by_db(db.get(), &s) == 0) {
  }
  EXPECT_EQ(stor_btree_get_key_by_db(db.get(), &s), -3);
  EXPECT_EQ(stor_btree_get_next_key(db.get(), &s), -3);
}

TEST(SearchEmpty, EveryIterationEndsAtOnce) {
  test::TestDb t;
  t.create(100);
  auto db = t.open(STOR_DB_OPEN_READ);
  test::FaultSeam seam;
  seam.capture_log();
  uint8_t guid[16] = {};
  EXPECT_EQ(stor_btree_get_guid_in_turn(db.get(), guid), -3);
  EXPECT_TRUE(seam.logged("Tree is empty"));
  EXPECT_TRUE(seam.logged("no more guid.\n"));
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  EXPECT_EQ(stor_btree_get_key_by_guid(db.get(), &s, guid), -3);
  EXPECT_TRUE(seam.logged("no more key 2.\n"));
  EXPECT_EQ(stor_btree_get_key_by_db(db.get(), &s), -3);
  EXPECT_TRUE(seam.logged("db is empty.\n"));
  EXPECT_EQ(s.bFirst, 1u);
  stor_db_close(db.get());
}

TEST(SearchWalk, CrossesLeavesThroughTheSiblingChain) {
  test::TestDb t;
  t.build(4000, "[[41 42 41] [41 50]]");
  auto db = t.open(STOR_DB_OPEN_READ);
  test::FaultSeam seam;
  auto got = collect([&](STOR_BTREE_SEARCH_T* s) {
    return stor_btree_get_key_by_guid(db.get(), s, writers::make_guid(1).data());
  });
  ASSERT_EQ(got.first.size(), 215u);
  for (size_t i = 0; i < got.first.size(); ++i) ASSERT_EQ(got.first[i], i * 0x100000);
  // One descent (the path cache is empty after open), then one read per further leaf.
  EXPECT_EQ(seam.reads(), 3u + 4u);
  stor_db_close(db.get());
}

TEST(SearchWalk, IdentifierStepPassesKeysOfAnyStatus) {
  test::TestDb t;
  t.create(1000);
  test::FaultSeam seam;
  const auto zero = std::vector<uint8_t>(16, 0);
  insert_all(t, {make_key(zero, 100, 0, 0, 1), make_key(kA, 64, 0, 5, 2), make_key(kA, 0xFFFFFFFF, 9, 9, 3),
                 make_key(kB, 16, 0, 0, 4)});
  auto db = t.open(STOR_DB_OPEN_READ);
  uint8_t guid[16] = {};
  std::vector<std::vector<uint8_t>> seen;
  int r;
  while ((r = stor_btree_get_guid_in_turn(db.get(), guid)) == 0 && seen.size() < 10)
    seen.emplace_back(guid, guid + 16);
  EXPECT_EQ(r, -3);
  EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{kA, kB}));
  stor_db_close(db.get());
}

TEST(SearchWalk, ACyclicLeafChainEndsWithAnError) {
  test::TestDb t;
  t.build(1000, "[41 42 41]");
  const uint64_t first = test::leaf_address(t.path(0), 0, 0);
  const uint64_t last = test::leaf_address(t.path(0), 0, 2);
  for (int copy = 0; copy < 2; ++copy) test::patch_u64(t.path(copy), last, idx::kOffSiblingNode, first);
  auto db = t.open(STOR_DB_OPEN_READ);
  auto all = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_db(db.get(), s); });
  EXPECT_EQ(all.second, -1);
  EXPECT_LE(all.first.size(), (test::tree_blocks(t.path(0), 0) + 1) * 83);
  auto one = collect([&](STOR_BTREE_SEARCH_T* s) {
    return stor_btree_get_key_by_guid(db.get(), s, writers::make_guid(1).data());
  });
  EXPECT_EQ(one.second, -1);
  stor_db_close(db.get());
}

// A leaf below the root emptied (its count and free position resealed, in both copies): a
// descent that reaches it fails, for a search and for a delete, and the self-check does not
// call the tree consistent; the leaf walk steps over it.
TEST(SearchWalk, AnEmptyNonRootNodeFailsEveryDescentToIt) {
  test::TestDb t;
  t.build(1000, "[41 42]");
  const uint64_t leaf = test::leaf_address(t.path(0), 0, 1);
  for (int copy = 0; copy < 2; ++copy) {
    test::patch_u32(t.path(copy), leaf, idx::kOffKeyCount, 0);
    test::patch_u32(t.path(copy), leaf, idx::kOffNextFreePos, idx::kOffSlots);
  }
  test::FaultSeam seam;
  seam.capture_log();
  {
    auto db = t.open(STOR_DB_OPEN_READ);
    const auto guid = test::make_guid(1);
    // From key 60's end on: the descent goes to the emptied leaf.
    auto late = collect([&](STOR_BTREE_SEARCH_T* s) {
      return stor_btree_get_key_by_time(db.get(), s, guid.data(), 16, test::key_n(60).struKey.dwEndTime, ~0u);
    });
    EXPECT_EQ(late.second, -1);
    EXPECT_TRUE(late.first.empty());
    EXPECT_TRUE(seam.logged("Empty node, should't happen !!\n"));
    seam.reset();
    EXPECT_EQ(stor_db_self_check(db.get(), 0), -1);
    EXPECT_TRUE(seam.logged("Empty node, should't happen !!\n"));
    auto all = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_db(db.get(), s); });
    EXPECT_EQ(all.second, -3);
    EXPECT_EQ(all.first.size(), 41u);
    stor_db_close(db.get());
  }
  auto db = t.open(STOR_DB_OPEN_WRITE);
  seam.reset();
  const auto kg = test::key_n(60);
  EXPECT_EQ(stor_db_delete(db.get(), &kg), -1);
  EXPECT_TRUE(seam.logged("Empty node, should't happen !!\n"));
  EXPECT_EQ(seam.writes(), 0u);
  stor_db_close(db.get());
}

TEST(SearchWalk, CorruptNodesFailTheSearch) {
  struct Case {
    const char* name;
    size_t field;
    uint32_t value;
  } cases[] = {
      {"key count beyond the block", idx::kOffKeyCount, 84},
      {"negative key count", idx::kOffKeyCount, 0xFFFFFFFF},
      {"free position disagrees", idx::kOffNextFreePos, 96},
  };
  for (const auto& c : cases) {
    test::TestDb t;
    t.build(1000, "[41 42]");
    // Only the first copy is damaged after the open has read both: the search meets it.
    auto db = t.open(STOR_DB_OPEN_READ);
    test::patch_u32(t.path(0), test::leaf_address(t.path(0), 0, 1), c.field, c.value);
    auto all = collect([&](STOR_BTREE_SEARCH_T* s) { return stor_btree_get_key_by_db(db.get(), s); });
    EXPECT_EQ(all.second, -1) << c.name;
    EXPECT_EQ(all.first.size(), 41u) << c.name;
    EXPECT_EQ(db->struTree[0].struBtree.iBtreeStatus, 3u) << c.name;
    stor_db_close(db.get());
    // At open the same block fails its copy: a read-only open reads the other copy, a
    // writing one repairs the copy from the other first.
    testing::internal::CaptureStdout();
    auto other = t.open(STOR_DB_OPEN_READ);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(other->iSearchTree, 1) << c.name;
    EXPECT_EQ(other->struTree[0].struBtree.iBtreeStatus, 3u) << c.name;
    EXPECT_EQ(test::all_key_numbers(other.get()).size(), 83u) << c.name;
    stor_db_close(other.get());
    STOR_DATABASE_T again = t.entry(STOR_DB_OPEN_WRITE);
    EXPECT_EQ(stor_db_open(&again), 0) << c.name;
    EXPECT_EQ(again.struTree[0].struBtree.iBtreeStatus, 0u) << c.name;
    EXPECT_EQ(test::all_key_numbers(&again).size(), 83u) << c.name;
    stor_db_close(&again);
    EXPECT_TRUE(t.copies_equal()) << c.name;
  }
}

TEST(TreeLevel, DescentAndLevelWalk) {
  test::TestDb t;
  t.build(4000, "[[41 42] [41 41 41]]");
  auto db = t.open(STOR_DB_OPEN_READ);
  STOR_BTREE_MEM_T* tree = &db->struTree[0].struBtree;
  unsigned char key[idx::kKeySize];
  idx::encode_key(test::key_n(41).struKey, key);  // first key of the second leaf
  ASSERT_EQ(stor_locate_insert(tree, key, -1), 0);
  EXPECT_EQ(tree->iListPos, 2);
  EXPECT_EQ(tree->iKeyPos, 1);  // an equal key is passed over
  EXPECT_EQ(idx::active_addr(tree), test::leaf_address(t.path(0), 0, 1));
  // The level walk visits the remaining leaves, crossing to the other internal node.
  int steps = 0;
  while (stor_btree_locate_level_next_node(tree, 2) == 0) ++steps;
  EXPECT_EQ(steps, 3);
  ASSERT_EQ(stor_locate_insert(tree, key, 1), 0);
  EXPECT_EQ(tree->iListPos, 1);
  EXPECT_EQ(stor_btree_locate_level_next_node(tree, 1), 0);
  EXPECT_EQ(stor_btree_locate_level_next_node(tree, 1), -3);
  stor_db_close(db.get());

  test::TestDb one;
  one.build(1000, "30");
  auto db1 = one.open(STOR_DB_OPEN_READ);
  ASSERT_EQ(stor_locate_insert(&db1->struTree[0].struBtree, key, -1), 0);
  EXPECT_EQ(stor_btree_locate_level_next_node(&db1->struTree[0].struBtree, 0), -3);
  stor_db_close(db1.get());
}

TEST(TreeLevel, ADescentDeeperThanThePathCacheFails) {
  test::TestDb t;
  t.build(1000, "[41 42]");
  for (int copy = 0; copy < 2; ++copy) test::patch_u32(t.path(copy), 0, idx::kOffLevel, 1);
  auto db = t.open(STOR_DB_OPEN_READ);
  test::FaultSeam seam;
  seam.capture_log();
  uint8_t guid[16] = {};
  EXPECT_EQ(stor_btree_get_guid_in_turn(db.get(), guid), -1);
  EXPECT_TRUE(seam.logged("ooh, should't happen that.\n"));
  stor_db_close(db.get());
}

}  // namespace
}  // namespace volrec
