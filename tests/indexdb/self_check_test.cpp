// The structural check and the printers.
#include <gtest/gtest.h>

#include <functional>

#include "indexdb/format.h"
#include "indexdb/tree.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;

// Runs stor_db_self_check with standard output captured and hands back both the printed text and,
// through result, the return code. gtest allows one stdout capture at a time, so the capture ends
// before a caller asserts or captures again. The text holds tree dumps and some fault messages;
// other diagnostics go to the log that FaultSeam records, so the tests below look in both places.
std::string check(STOR_DATABASE_T* db, int mode, int* result) {
  testing::internal::CaptureStdout();
  *result = stor_db_self_check(db, mode);
  return testing::internal::GetCapturedStdout();
}

TEST(SelfCheck, AnEmptyTree) {
  test::TestDb t;
  t.create(100);
  test::FaultSeam seam;
  seam.capture_log();
  auto db = t.open(STOR_DB_OPEN_READ);
  // -9 is neither result the tests expect (0 or -1), so a 0 afterwards must have come from the
  // check.
  int r = -9;
  check(db.get(), 0, &r);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(seam.logged("that's a Empty tree.\n"));
  EXPECT_TRUE(seam.logged("End of tree level 0.\n"));
  stor_db_close(db.get());
  EXPECT_EQ(stor_db_self_check(nullptr, 0), -1);
}

TEST(SelfCheck, OneLeafInMode1) {
  test::TestDb t;
  t.build(1000, "3");
  test::FaultSeam seam;
  seam.capture_log();
  auto db = t.open(STOR_DB_OPEN_READ);
  int r = -9;
  const std::string out = check(db.get(), 1, &r);
  EXPECT_EQ(r, 0);
  // The dump mixes bases: NODE SIZE, NODES and MAXKEYS are decimal, while the addresses are
  // hexadecimal. FIRST NODE 1000 is byte 4096, block 1, and LAST FREE 1b000 is block 27, the last
  // of 28. LEVEL 2 is the depth the tree was sized for with 1000 keys, not the single level now in
  // use.
  EXPECT_NE(out.find("\n\nTREE INFO ==>\n   STATUS      :0\n   LEVEL       :2\n   NODE SIZE   :4096\n"
                     "   NODES       :28\n   MAXKEYS     :1000\n   FIRST NODE  :1000\n   ROOT  NODE  :1000\n"
                     "   FIRST FREE  :2000\n   LAST  FREE  :1b000\n"),
            std::string::npos)
      << out;
  // FREEPOS is the end of the used slots: 96 bytes before the first slot plus 3 groups of 48 gives
  // 240. A lone leaf has no neighbours, so both links print as "--".
  EXPECT_NE(out.find("\nLEVEL: 0  NODE ID:1000  TOTALS:3  FREEPOS:240  LEFT NODE:--  SIBLING NODE:--\n("),
            std::string::npos)
      << out;
  // Three keys, one per line, each a leaf group ending in "--)".
  EXPECT_NE(out.find("0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 , 16,  0-100000      , , ,--)\n("), std::string::npos) << out;
  EXPECT_TRUE(seam.logged("lFirstNode 4096 struBTHead.lFirstNode 4096\n"));
  EXPECT_TRUE(seam.logged("End of tree level 1.\n"));
  stor_db_close(db.get());
}

// Six leaves, two inner nodes and the root make the 9 nodes that mode 1 must print.
TEST(SelfCheck, DeepTreesPassAndMode2PrintsOnlyTheNewestNodes) {
  test::TestDb t;
  t.build(4000, "[[41 42 41] [41 50 60]]");
  test::FaultSeam seam;
  auto db = t.open(STOR_DB_OPEN_WRITE);
  int r = -9;
  const std::string all = check(db.get(), 1, &r);
  EXPECT_EQ(r, 0);
  size_t printed = 0;
  for (size_t at = all.find("\nLEVEL: "); at != std::string::npos; at = all.find("\nLEVEL: ", at + 1)) ++printed;
  EXPECT_EQ(printed, 9u);
  // A change stamps its leaf, and only that node is printed in mode 2 after a reopen.
  const auto kg = test::key_n(1000);
  ASSERT_EQ(stor_db_insert(db.get(), &kg), 0);
  stor_db_close(db.get());
  db = t.open(STOR_DB_OPEN_READ);
  const std::string newest = check(db.get(), 2, &r);
  EXPECT_EQ(r, 0);
  // Equal first and last positions mean at most one node was printed; the next expectation rules
  // out none. The node is at level 2, a leaf, because the last leaf's 60 keys leave room for one
  // more without a split.
  EXPECT_EQ(newest.find("\nLEVEL: "), newest.rfind("\nLEVEL: "));
  EXPECT_NE(newest.find("\nLEVEL: 2"), std::string::npos);
  EXPECT_EQ(check(db.get(), 0, &r), "");
  stor_db_close(db.get());
}

// Each case damages one place in copy 0 of a sound two-leaf tree, with keys 0..40 on the left and
// 41..82 on the right. The check must return -1 and report that fault.
TEST(SelfCheck, FindsTheFaults) {
  struct Case {
    const char* name;
    std::function<void(const test::TestDb&)> damage;
    const char* message;  // in the diagnostics, or on standard output when it starts with '>'
  } cases[] = {
      {"keys not ascending",
       [](const test::TestDb& t) {
         const uint64_t leaf = test::leaf_address(t.path(0), 0, 0);
         // Slot 5 gets an end of 0, so it no longer sorts above slot 4.
         test::patch_u32(t.path(0), leaf, idx::kOffSlots + 5 * idx::kGroupSize + idx::kOffKey + idx::kKeyEnd, 0);
       },
       "p1 >= p2 should't happen.\n"},
      {"separator above its right child",
       [](const test::TestDb& t) {
         const uint64_t leaf = test::leaf_address(t.path(0), 0, 1);
         // The root's separator equals the right leaf's first key. Changing the id in slot 0 drops
         // that key below the separator, while the leaf itself stays in ascending order.
         test::patch_u64(t.path(0), leaf, idx::kOffSlots + idx::kOffKey + idx::kKeyId, 1);
       },
       ">rightChild MinKey < partent Key,is error."},
      {"left child reaching its separator",
       [](const test::TestDb& t) {
         const uint64_t leaf = test::leaf_address(t.path(0), 0, 0);
         // Slot 40 is the last of the left leaf's 41 keys, so raising its end breaks no order
         // inside the leaf and only collides with the separator.
         test::patch_u32(t.path(0), leaf, idx::kOffSlots + 40 * idx::kGroupSize + idx::kOffKey + idx::kKeyEnd, 5000);
       },
       ">leftChild "},
      {"first leaf not where the head says",
       [](const test::TestDb& t) { test::patch_u64(t.path(0), 0, idx::kOffFirstNode, 3 * kBlockSize); },
       "locate first node error.\n"},
  };
  for (const auto& c : cases) {
    test::TestDb t;
    t.build(1000, "[41 42]");
    // The damage is done before the open, so the opened tree is read from the patched file.
    c.damage(t);
    test::FaultSeam seam;
    seam.capture_log();
    auto db = t.open(STOR_DB_OPEN_READ);
    int r = 0;
    const std::string out = check(db.get(), 0, &r);
    EXPECT_EQ(r, -1) << c.name;
    if (c.message[0] == '>')
      EXPECT_NE(out.find(c.message + 1), std::string::npos) << c.name << out;
    else
      EXPECT_TRUE(seam.logged(c.message)) << c.name;
    EXPECT_TRUE(seam.logged("btree(" + t.path(0) + ") check error .\n")) << c.name;
    stor_db_close(db.get());
  }
}

TEST(Printers, NodesAndKeys) {
  test::TestDb t;
  t.build(1000, "[41 42]");
  auto db = t.open(STOR_DB_OPEN_READ);
  STOR_BTREE_MEM_T* tree = &db->struTree[0].struBtree;
  testing::internal::CaptureStdout();
  stor_btree_print_node(tree, tree->struBTHead.lRootNode);
  const std::string root = testing::internal::GetCapturedStdout();
  // The root's one key: its key id and its child's block number.
  char want[64];
  // The pair names the right leaf, whose first key is key 41; the left child is not part of the
  // printed text.
  std::snprintf(want, sizeof want, "\n (%llx,%llx)\n", static_cast<unsigned long long>(test::key_n(41).struKey.lKeyId),
                static_cast<unsigned long long>(test::leaf_address(t.path(0), 0, 1) / kBlockSize));
  EXPECT_EQ(root, want);
  unsigned char leaf[kBlockSize];
  ASSERT_GT(stor_btree_read_node(tree, leaf, test::leaf_address(t.path(0), 0, 0)), 0);
  testing::internal::CaptureStdout();
  stor_btree_print_buf(leaf);
  print_btree_key(idx::group_key(idx::slot(leaf, 0)));
  stor_btree_print_node(tree, 0);  // the head: not a node, nothing printed
  const std::string out = testing::internal::GetCapturedStdout();
  // In a leaf the child half of each pair is "--", and key 0 has id 0.
  EXPECT_EQ(out.substr(0, 10), "\n (0,--)\n ");
  EXPECT_NE(out.find("0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 "), std::string::npos);
  stor_db_close(db.get());
}

}  // namespace
}  // namespace volrec
