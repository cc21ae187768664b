// Positioned block I/O, verified reads, stamped writes, the sync and the path cache.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "indexdb/format.h"
#include "indexdb/io.h"
#include "indexdb/tree.h"
#include "runtime/hooks.h"
#include "support/fs.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;

// Exercises the layer between the tree and its file: raw positioned reads and writes, node reads
// checked by checksum, writes that stamp the block, the sync, and the path cache used by descents.
// Each case starts with a fresh two-level tree, a root over leaves of 41 and 42 keys, opened for
// writing, and works on its first copy. Faults and call counts come from the seam, and failures
// are told apart by the tree's status: 2 for a refused request, 3 for a block that fails its
// check.
class NodeIo : public testing::Test {
 protected:
  void SetUp() override {
    t.build(1000, "[41 42]");
    db = t.open(STOR_DB_OPEN_WRITE);
    tree = &db->struTree[0].struBtree;
    seam.capture_log();
  }
  // Closing here comes before the members are destroyed, while the database structure, the seam
  // and the files are still there.
  void TearDown() override { stor_db_close(db.get()); }

  test::TestDb t;
  test::FaultSeam seam;
  std::unique_ptr<STOR_DATABASE_T> db;
  // Points into *db and owns nothing, so it is valid only as long as db is.
  STOR_BTREE_MEM_T* tree = nullptr;
  unsigned char buf[kBlockSize] = {};
};

TEST_F(NodeIo, ReadsOnlyWholeBlocksOfTheRegion) {
  const uint64_t last = tree->lEndOff - kBlockSize;
  EXPECT_EQ(stor_btree_read_node(tree, buf, last), static_cast<int>(kBlockSize));
  EXPECT_EQ(tree->iBtreeStatus, 0u);
  // The three are an unaligned address past the last block, the end of the region itself, and
  // 4104, which lies inside the region but not on a block boundary.
  for (uint64_t bad : {last + 1, last + kBlockSize, uint64_t{kBlockSize} + 8}) {
    // A failed read leaves its status behind, so without this reset the check below could pass on
    // the previous round's 2.
    tree->iBtreeStatus = 0;
    EXPECT_EQ(stor_btree_read_node(tree, buf, bad), -1) << bad;
    EXPECT_EQ(tree->iBtreeStatus, 2u) << bad;
  }
  char want[96];
  std::snprintf(want, sizeof want, "read lOff (%llx) [0 %llx]error.\n", static_cast<unsigned long long>(last + 1),
                static_cast<unsigned long long>(last));
  EXPECT_TRUE(seam.logged(want));
  tree->iBtreeStatus = 0;
  EXPECT_EQ(stor_btree_read_node(tree, nullptr, kBlockSize), -1);
  EXPECT_EQ(tree->iBtreeStatus, 2u);
  EXPECT_EQ(stor_btree_write_node(tree, buf, last + 1), -1);
  EXPECT_EQ(seam.writes(), 0u);
}

TEST_F(NodeIo, AChecksumOffByOneIsRejected) {
  const uint64_t leaf = test::leaf_address(t.path(0), 0, 0);
  ASSERT_EQ(stor_btree_read_node(tree, buf, leaf), static_cast<int>(kBlockSize));
  const uint32_t sum = idx::block_sum(buf);
  // The stored field is changed in the file directly, because stor_btree_write_node would stamp a
  // matching sum over it.
  writers::set_u32(t.path(0), leaf + idx::kOffCheckSum, sum + 1);
  EXPECT_EQ(stor_btree_read_node(tree, buf, leaf), -1);
  EXPECT_EQ(tree->iBtreeStatus, 3u);
  char want[96];
  // The stored sum is printed first and the computed one second.
  std::snprintf(want, sizeof want, "read Node (%llx) checkSum (%u) error (%u).\n",
                static_cast<unsigned long long>(leaf), sum + 1, sum);
  EXPECT_TRUE(seam.logged(want));
}

TEST_F(NodeIo, WritesStampTheModificationNumberAndChecksum) {
  const uint64_t leaf = test::leaf_address(t.path(0), 0, 1);
  ASSERT_EQ(stor_btree_read_node(tree, buf, leaf), static_cast<int>(kBlockSize));
  // The number is set on the tree, not in the buffer; reading 77 back from the file shows that the
  // write put it into the block.
  tree->lCurModifyId = 77;
  EXPECT_EQ(stor_btree_write_node(tree, buf, leaf), static_cast<int>(kBlockSize));
  unsigned char back[kBlockSize];
  ASSERT_EQ(stor_btree_read_node(tree, back, leaf), static_cast<int>(kBlockSize));
  EXPECT_EQ(idx::block_modify_id(back), 77u);
  // The test writer leaves a block every read rejects.
  EXPECT_EQ(stor_btree_write_node_4_test(tree, buf, leaf), static_cast<int>(kBlockSize));
  EXPECT_EQ(stor_btree_read_node(tree, back, leaf), -1);
  EXPECT_EQ(tree->iBtreeStatus, 3u);
  // A write that does not take the whole block is a failure, not a byte count.
  seam.crash_at(1, true);
  EXPECT_EQ(stor_btree_write_node(tree, buf, leaf), -1);
}

TEST_F(NodeIo, ShortReadsAreJudgedByTheChecksum) {
  writers::truncate_to(t.path(0), 2 * kBlockSize + 1000);  // cuts the second block short
  // The file ends at 9192, which leaves 1000 bytes from offset 8192. A short read returns its
  // count, and one past the end returns 0; neither is -1.
  EXPECT_EQ(stor_atomic_read(tree->iFd, buf, kBlockSize, 2 * kBlockSize), 1000);
  EXPECT_EQ(stor_atomic_read(tree->iFd, buf, kBlockSize, 9 * kBlockSize), 0);
  EXPECT_EQ(stor_btree_read_node(tree, buf, 2 * kBlockSize), -1);
  // Status 3, not 2: the address is valid, and it is the checksum over the incomplete block that
  // fails.
  EXPECT_EQ(tree->iBtreeStatus, 3u);
  EXPECT_EQ(stor_atomic_read(-1, buf, kBlockSize, 0), -1);
  EXPECT_EQ(stor_atomic_read(tree->iFd, nullptr, kBlockSize, 0), -1);
}

TEST_F(NodeIo, WriteRetriesOnlyIoErrors) {
  int pauses = 0;
  runtime::Hooks hooks = runtime::installed_hooks();  // the fixture's seam stays
  // Replacing the sleep spares the test the real waits and counts just the pauses of one second.
  hooks.sleep = [&](unsigned ms) { pauses += ms == 1000; };
  runtime::ScopedHooks scoped(hooks);
  std::memset(buf, 0, sizeof buf);
  testing::internal::CaptureStdout();
  seam.fail_writes(EIO, 10);
  EXPECT_EQ(stor_atomic_write(tree->iFd, buf, kBlockSize, 5 * kBlockSize), -1);
  // One attempt and five retries make six writes with five pauses between them; no pause follows
  // the last failure.
  EXPECT_EQ(seam.writes(), 6u);
  EXPECT_EQ(pauses, 5);
  // This replaces the four failures still left of the ten. Two attempts fail and the third
  // succeeds, taking the writes to 9 and the pauses to 7.
  seam.fail_writes(EIO, 2);
  EXPECT_EQ(stor_atomic_write(tree->iFd, buf, kBlockSize, 5 * kBlockSize), static_cast<int>(kBlockSize));
  EXPECT_EQ(seam.writes(), 9u);
  // A descriptor opened for reading only fails at once.
  const int ro = ::open(t.path(0).c_str(), O_RDONLY);
  EXPECT_EQ(stor_atomic_write(ro, buf, kBlockSize, 5 * kBlockSize), -1);
  ::close(ro);
  EXPECT_EQ(seam.writes(), 10u);
  // The bad descriptor cost one write and no pause, so the count stays at 7.
  EXPECT_EQ(pauses, 7);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("errno(9) iRet(-1) iSize(4096)"), std::string::npos);
}

TEST_F(NodeIo, FlushWithNothingDirtyWritesNothingAndSyncs) {
  EXPECT_EQ(stor_btree_flush_hierarchy(tree), 0);
  EXPECT_EQ(seam.writes(), 0u);
  // The sync is made even when no block was written, so its failure must fail the flush as well.
  EXPECT_EQ(seam.syncs(), 1u);
  EXPECT_EQ(stor_db_sync_data(tree), 0);
  seam.fail_syncs(true);
  EXPECT_EQ(stor_btree_flush_hierarchy(tree), -1);
  EXPECT_TRUE(seam.logged("sync btree data error.\n"));
}

TEST_F(NodeIo, ThePathCacheKeepsImagesAcrossDescents) {
  const uint64_t root = tree->struBTHead.lRootNode;
  const uint64_t leaf = test::leaf_address(t.path(0), 0, 1);
  // A descent starts at -1, and each load moves one entry down: the root goes to entry 0 and the
  // leaf to entry 1.
  tree->iListPos = -1;
  ASSERT_EQ(stor_btree_load_hierarchy_node(tree, root), 0);
  ASSERT_EQ(stor_btree_load_hierarchy_node(tree, leaf), 0);
  const uint64_t reads = seam.reads();
  tree->iListPos = -1;
  ASSERT_EQ(stor_btree_load_hierarchy_node(tree, root), 0);
  ASSERT_EQ(stor_btree_load_hierarchy_node(tree, leaf), 0);
  EXPECT_EQ(seam.reads(), reads);  // both were cached
  // A load served from the cache still puts the cursor back on slot 0, and a leaf offers no child
  // to descend to.
  EXPECT_EQ(tree->iKeyPos, 0);
  EXPECT_EQ(tree->lCurChild, kNone);
  // The cache is only as deep as the tree provides for.
  EXPECT_EQ(stor_btree_load_hierarchy_node(tree, leaf), -1);
  EXPECT_TRUE(seam.logged("ooh, should't happen that.\n"));
  EXPECT_EQ(stor_btree_load_hierarchy_node(tree, kNone), -1);
  // Up to the root, and no further.
  tree->iListPos = 1;
  EXPECT_EQ(stor_parent_btree(tree), 0);
  EXPECT_EQ(tree->iListPos, 0);
  EXPECT_EQ(stor_parent_btree(tree), -1);
  EXPECT_EQ(tree->iListPos, 0);
}

TEST_F(NodeIo, AFailedLoadLeavesNoEntryClaimingTheNode) {
  const uint64_t leaf = test::leaf_address(t.path(0), 0, 1);
  // Byte 300 lies among the key groups, which the node checksum covers, so the stored sum no
  // longer matches.
  test::set_byte(t.path(0), leaf + 300, 0x99);
  tree->iListPos = 0;
  EXPECT_EQ(stor_btree_load_hierarchy_node(tree, leaf), -1);
  // If the entry kept the leaf's address, a later load would take the rejected image for a cached
  // one and skip the read.
  EXPECT_EQ(tree->pstruNodeList[1].lNodeId, kNone);
  EXPECT_EQ(tree->pstruActiveNode, nullptr);
  EXPECT_EQ(stor_btree_load_node_by_pos(tree, leaf, 1), -1);
  EXPECT_EQ(stor_btree_load_node_by_pos(tree, kNone, 1), -1);
  EXPECT_EQ(stor_btree_load_node_by_pos(tree, leaf, 5), -1);
  EXPECT_EQ(stor_btree_erase_node_by_pos(tree, -1), -1);
  EXPECT_EQ(stor_btree_erase_node_by_pos(tree, 1), 0);
  // A free block is not a node: a descent that reaches one fails.
  tree->iListPos = 0;
  EXPECT_EQ(stor_btree_load_hierarchy_node(tree, tree->lEndOff - kBlockSize), -1);
}

TEST_F(NodeIo, DirtyEntriesAreWrittenBackBeforeReuse) {
  const uint64_t leaf0 = test::leaf_address(t.path(0), 0, 0);
  const uint64_t leaf1 = test::leaf_address(t.path(0), 0, 1);
  tree->iListPos = 0;
  ASSERT_EQ(stor_btree_load_hierarchy_node(tree, leaf0), 0);
  // The load left the cursor on slot 0, so the leaf's first key goes; until the entry is written
  // back, the change exists in memory alone.
  ASSERT_EQ(stor_delete_node_btree(tree), 0);  // marks entry 1 dirty
  EXPECT_EQ(tree->pstruNodeList[1].bDirty, 1u);
  // Stepping back to the root makes the next load reuse entry 1, whose changed image would be lost
  // if it were not written first.
  tree->iListPos = 0;
  ASSERT_EQ(stor_btree_load_hierarchy_node(tree, leaf1), 0);
  EXPECT_EQ(seam.writes(), 1u);
  // The shape is read from the file: 41 - 1 = 40 keys in the first leaf show that the single write
  // carried the deletion.
  EXPECT_EQ(test::tree_shape(t.path(0), 0), "[40 42]");
}

}  // namespace
}  // namespace volrec
