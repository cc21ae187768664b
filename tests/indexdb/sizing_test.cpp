// Sizing a tree for a key count and creating both copies of a database.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "indexdb/format.h"
#include "indexdb/tree.h"
#include "runtime/hooks.h"
#include "support/fs.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;

// The expected values follow from dividing the key count by 40, rounding down, until nothing is
// left: the levels are the number of nonzero values, starting with the count itself, and the
// blocks are the sum of the quotients plus 3. For 100000 keys the values are 100000, 2500, 62 and
// 1, so 4 levels and 2500 + 62 + 1 + 3 = 2566 blocks. With 39 keys the first quotient is already
// 0, which leaves one level and 3 blocks.
TEST(Sizing, LevelsBlocksAndBytes) {
  struct Case {
    uint64_t keys;
    uint32_t levels;
    uint64_t blocks, bytes;
  } cases[] = {
      {0, 0, 3, 12288},
      {39, 1, 3, 12288},
      {40, 2, 4, 16384},
      {100000, 4, 2566, 10510336},
      {20447199, 5, 524287, 2147479552ull},
      // Beyond 2 GiB per tree the arithmetic stays 64-bit.
      {20447200, 5, 524288, 2147483648ull},
      {100000000, 5, 2564104, 2564104ull * 4096},
      {5000000000ull, 7, 128205130, 128205130ull * 4096},
  };
  for (const auto& c : cases) {
    uint32_t levels = 99;
    uint64_t blocks = 0;
    EXPECT_EQ(stor_get_Btree_size(c.keys, &levels, &blocks), c.bytes) << c.keys;
    EXPECT_EQ(levels, c.levels) << c.keys;
    EXPECT_EQ(blocks, c.blocks) << c.keys;
  }
  // A size that does not fit 64 bits is no size.
  EXPECT_EQ(stor_get_Btree_size(~0ull, nullptr, nullptr), 0u);
}

// Block 0 of each copy is the head, and the other 2565 blocks form one chain of free blocks in
// ascending address order. The root and first node stay kNone until a key is inserted.
TEST(Creation, HeadAndFreeChainOfBothCopies) {
  test::TestDb t;
  t.create(100000);
  for (int copy = 0; copy < 2; ++copy) {
    const writers::Bytes head = t.tree_bytes(copy);
    ASSERT_EQ(head.size(), 2566u * kBlockSize);
    const STOR_BTREE_HEAD_T h = idx::decode_head(record_view<idx::kHeadSize>(head.data()));
    EXPECT_STREQ(h.szMagic, "ZELBTREE");
    EXPECT_STREQ(h.szVersion, "ZEL.2010.11.09");
    EXPECT_EQ(h.iNodeType, 1u);
    EXPECT_EQ(h.iNodeSize, kBlockSize);
    EXPECT_EQ(h.iLevel, 4u);
    EXPECT_EQ(h.lNodes, 2566u);
    EXPECT_EQ(h.lMaxKeys, 100000u);
    EXPECT_EQ(h.lRootNode, kNone);
    EXPECT_EQ(h.lFirstNode, kNone);
    EXPECT_EQ(h.lFirstFreeNodeAddr, 4096u);
    EXPECT_EQ(h.lLastFreeNodeAddr, 2565u * 4096);
    EXPECT_NE(h.iCreateTime, 0u);
    EXPECT_EQ(stor_get_check_sum_by_type(head.data(), 1), h.iCheckSum);
    for (size_t i = idx::kHeadSize; i < kBlockSize; ++i) ASSERT_EQ(head[i], 0) << i;
    const auto list = test::free_list(t.path(copy), 0);
    ASSERT_EQ(list.size(), 2565u);
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], (i + 1) * kBlockSize);
  }
  // Block 1 has no previous block; block 2 names block 1.
  const writers::Bytes b = t.tree_bytes(0);
  EXPECT_EQ(get_u64(b.data() + kBlockSize + idx::kOffPrevious), kNone);
  EXPECT_EQ(get_u64(b.data() + 2 * kBlockSize + idx::kOffPrevious), kBlockSize);
  // The last block ends the chain.
  EXPECT_EQ(get_u64(b.data() + 2565 * kBlockSize + idx::kOffNext), kNone);
}

// Kinds 0 and 1 pause once for each started thousand blocks: 2566 blocks give 3 pauses and 3
// blocks give 1. Kinds 4 and 5 pause at every block, so 39 keys (3 blocks) give 3 and 40 keys (4
// blocks) give 4.
TEST(Creation, PausesEveryThousandBlocksOrEveryBlockOnSlowDisks) {
  struct Case {
    uint8_t kind;
    uint64_t keys;
    int pauses;
  } cases[] = {{0, 100000, 3}, {4, 39, 3}, {5, 40, 4}, {1, 39, 1}};
  for (const auto& c : cases) {
    test::TestDb t;
    int pauses = 0;
    runtime::Hooks hooks;
    // The hook stands in for the real sleep, so the pauses are counted without waiting for them.
    hooks.sleep = [&](unsigned ms) {
      EXPECT_EQ(ms, 1000u);
      ++pauses;
    };
    runtime::ScopedHooks scoped(hooks);
    STOR_DATABASE_T db = t.entry();
    db.struTree[0].struBtree.byDiskType = c.kind;
    db.struTree[1].struBtree.byDiskType = c.kind;
    ASSERT_EQ(stor_db_init(&db, c.keys), 0);
    // The count doubles because stor_db_init creates both copies.
    EXPECT_EQ(pauses, 2 * c.pauses) << int(c.kind);
  }
}

TEST(Creation, FreshDatabaseOpensWithBothCopiesComplete) {
  test::TestDb t;
  t.create(1000);
  test::FaultSeam seam;
  seam.capture_log();
  STOR_DATABASE_T db = t.entry();
  ASSERT_EQ(stor_db_open(&db), 0);
  EXPECT_TRUE(seam.logged("both tree are ok. need't copy\n"));
  const uint64_t blocks = test::tree_blocks(t.path(0), 0);
  for (auto& e : db.struTree) {
    EXPECT_EQ(e.struBtree.lCurModifyId, 1u);
    // On a new tree the modify count equals the number of blocks in the tree, the head included.
    // Both copies match in this, so the open has nothing to copy and writes nothing.
    EXPECT_EQ(e.struBtree.lModifyCount, blocks);
    EXPECT_EQ(e.struBtree.iBtreeStatus, 0u);
  }
  EXPECT_EQ(seam.writes(), 0u);
  stor_db_close(&db);
}

TEST(Creation, AtLargeOffsetsOfOneImage) {
  // Two trees beyond 4 GiB of a sparse image: every offset is 64-bit.
  const uint64_t s0 = 5ull << 30, s1 = (9ull << 30) + 512 * 1024;
  test::TestDb t(test::DbForm::Image, s0, s1);
  t.create(5000);
  auto db = t.open(STOR_DB_OPEN_READ);
  // Node addresses count from the start of the image, not of the tree, so the first free block is
  // the tree's start plus one block.
  EXPECT_EQ(db->struTree[1].struBtree.struBTHead.lFirstFreeNodeAddr, s1 + kBlockSize);
  EXPECT_EQ(test::free_list(t.path(0), s0).front(), s0 + kBlockSize);
  stor_db_close(db.get());
}

TEST(Creation, ATreeForNoKeyIsRefused) {
  test::TestDb t;
  test::FaultSeam seam;
  seam.capture_log();
  STOR_DATABASE_T db = t.entry();
  EXPECT_EQ(stor_db_init(&db, 0), -1);
  EXPECT_TRUE(seam.logged("key count 0: a tree must be sized for at least one key.\n"));
  // The refusal comes before any file is created, so a bad key count leaves nothing behind on
  // disk.
  EXPECT_EQ(seam.writes(), 0u);
  EXPECT_FALSE(std::filesystem::exists(t.path(0)));
  EXPECT_FALSE(std::filesystem::exists(t.path(1)));
  // One key is enough for a leaf, which a walk reaches.
  t.create(1);
  auto rw = t.open(STOR_DB_OPEN_WRITE);
  // Any count from 1 to 39 gives a single level, where the root is itself a leaf.
  EXPECT_EQ(rw->struTree[0].struBtree.struBTHead.iLevel, 1u);
  const auto kg = test::key_n(3);
  ASSERT_EQ(stor_db_insert(rw.get(), &kg), 0);
  EXPECT_EQ(test::all_key_numbers(rw.get()), std::vector<uint64_t>{3});
  stor_db_close(rw.get());
  // A tree of no level made by another program opens (it is empty) but takes no key.
  test::TestDb z;
  z.create(1);
  // Both copies are patched, so that neither still offers a usable level when the database is
  // opened.
  test::patch_u32(z.path(0), 0, idx::kOffLevel, 0);
  test::patch_u32(z.path(1), 0, idx::kOffLevel, 0);
  auto db0 = z.open(STOR_DB_OPEN_WRITE);
  // The insert into the first database went through the same seam, so the write count has to start
  // again from zero for the check below.
  seam.reset();
  EXPECT_EQ(stor_db_insert(db0.get(), &kg), -1);
  EXPECT_TRUE(seam.logged("btree has no level, it can hold no key.\n"));
  EXPECT_EQ(seam.writes(), 0u);
  EXPECT_TRUE(test::all_key_numbers(db0.get()).empty());
  stor_db_close(db0.get());
}

TEST(Creation, Failures) {
  test::TempDir dir;
  test::FaultSeam seam;
  seam.capture_log();
  // A descriptor that cannot write.
  writers::write_file(dir.file("ro.bin"), writers::Bytes(16, 0));
  int fd = ::open(dir.file("ro.bin").c_str(), O_RDONLY);
  runtime::Hooks hooks = runtime::installed_hooks();  // the seam stays
  // Creation pauses even for a small tree, so an empty sleep keeps the test quick.
  hooks.sleep = [](unsigned) {};
  runtime::ScopedHooks scoped(hooks);
  EXPECT_EQ(stor_init_btree(fd, 0, 10, 0), kNone);
  EXPECT_TRUE(seam.logged("write error\n"));
  ::close(fd);
  EXPECT_EQ(stor_init_btree(-1, 0, 10, 0), kNone);
  // A folder that does not exist: the first copy cannot be created.
  STOR_DATABASE_T db{};
  // Only the first copy's folder is missing; the second path is usable, yet the whole creation
  // must still fail.
  std::snprintf(db.struTree[0].szPath, 256, "%s/none/INDEX00.bin", dir.path().c_str());
  std::snprintf(db.struTree[1].szPath, 256, "%s/INDEX01.bin", dir.path().c_str());
  EXPECT_EQ(stor_db_init(&db, 10), -1);
  EXPECT_TRUE(seam.logged("open "));
  EXPECT_EQ(stor_db_init(nullptr, 10), -1);
  // A tree that would end beyond 64 bits.
  fd = ::open(dir.file("big.bin").c_str(), O_RDWR | O_CREAT, 0644);
  // Ten keys need 3 blocks, 12288 bytes, but only about 8192 remain between this start and the top
  // of the 64-bit range, so the end address would wrap around.
  EXPECT_EQ(stor_init_btree(fd, ~0ull - 8192, 10, 0), kNone);
  ::close(fd);
}

}  // namespace
}  // namespace volrec
