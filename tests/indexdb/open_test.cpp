// Opening and closing, the two-copy decision, reconciliation and repair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "indexdb/format.h"
#include "indexdb/open_shared.h"
#include "indexdb/tree.h"
#include "runtime/hooks.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;
using test::key_n;

// Rewrites one head field of a copy and reseals the head.
void patch_head_u32(const std::string& path, uint64_t start, size_t field, uint32_t value) {
  // The head is read as a whole block because its checksum is computed from the block's bytes, not
  // from the one field that changes.
  writers::Bytes h(kBlockSize);
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(start), SEEK_SET);
  ASSERT_EQ(std::fread(h.data(), 1, kBlockSize, f), kBlockSize);
  put_u32(h.data() + field, value);
  // The sum is taken after the field is in place. Type 1 selects the head's sum, where nodes use
  // type 2. Without this reseal an open would meet a damaged head (status 3) instead of an intact
  // head with a refused value, which is a different path.
  put_u32(h.data() + idx::kOffCheckSum, stor_get_check_sum_by_type(h.data(), 1));
  // The read left the position one block further on, and stdio also needs a positioning call
  // between a read and a write on the same stream.
  std::fseek(f, static_cast<long>(start), SEEK_SET);
  std::fwrite(h.data(), 1, kBlockSize, f);
  std::fclose(f);
}

// A database of 83 keys in one full root leaf: the next insert splits the root and makes five
// writes per copy: the two new nodes at once, then at the flush the root, the new node that
// took the key, and the head.
struct SplitDb {
  test::TestDb t;
  explicit SplitDb(test::DbForm form = test::DbForm::Folder, uint64_t s0 = 0, uint64_t s1 = 0) : t(form, s0, s1) {
    // 83 keys are the most a leaf holds, while a tree sized for 1000 still has free blocks for the
    // split to take.
    t.build(1000, "83");
  }
  // Inserts key 83 with power lost at write `cut` (0: no loss); returns the insert's result.
  int insert_cut_at(uint64_t cut) {
    // Declared before the handle so that it is still in place when the handle is released.
    test::FaultSeam seam;
    auto db = t.open(STOR_DB_OPEN_WRITE);
    // The count runs through both copies, the first one first: writes 1 to 5 belong to the first
    // copy and 6 to 10 to the second. Cut 3 leaves just the two new nodes in the first copy, cut 6
    // leaves the first copy complete and the second untouched, and cut 8 adds the two new nodes to
    // the second while its root and head stay old.
    if (cut) seam.crash_at(cut, false);
    const auto kg = key_n(83);
    int r = stor_db_insert(db.get(), &kg);
    stor_db_close(db.get());
    return r;
  }
};

TEST(Open, MissingSecondCopyLeavesTheFirstOpenUntilClose) {
  test::TestDb t;
  t.build(1000, "10");
  std::filesystem::remove(t.path(1));
  test::FaultSeam seam;
  seam.capture_log();
  STOR_DATABASE_T db = t.entry();
  EXPECT_EQ(stor_db_open(&db), -1);
  // Error 2 is ENOENT, the removed file. The three lines come from successive levels of the same
  // failure.
  EXPECT_TRUE(seam.logged("open " + t.path(1) + " error 2.\n"));
  EXPECT_TRUE(seam.logged("open " + t.path(1) + " error\n"));
  EXPECT_TRUE(seam.logged("open btree error.\n"));
  // A failed open does not undo what it had already opened: the first copy keeps its descriptor
  // and buffers, so the caller has to close the handle after a failure too.
  EXPECT_GE(db.struTree[0].struBtree.iFd, 0);
  EXPECT_EQ(db.struTree[1].struBtree.iFd, -1);
  stor_db_close(&db);
  EXPECT_EQ(db.struTree[0].struBtree.iFd, -1);
  EXPECT_EQ(db.struTree[0].struBtree.pstruNodeList, nullptr);
  // A closed copy has status 2, distinct from 0 (usable) and 3 (damaged).
  EXPECT_EQ(db.struTree[0].struBtree.iBtreeStatus, 2u);
  stor_db_close(&db);  // a second close finds nothing to release
  EXPECT_EQ(db.struTree[0].struBtree.iFd, -1);
}

// Each head here carries a valid checksum but a value the open does not accept. That is treated as
// a copy of something else, so unlike a damaged block it must not lead to a repair that would
// overwrite it.
TEST(Open, RefusedHeads) {
  struct Case {
    const char* name;
    size_t field;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"magic", idx::kOffMagic, 0x4B4C4544, "BTree head error\n"},
      {"version", idx::kOffVersion + 4, 0x31, "BTree head error\n"},
      {"head status", idx::kOffHeadStatus, 2, "BTree status(2) error\n"},
      {"node size", idx::kOffNodeSize, 8192, "BTree head error\n"},
      {"levels", idx::kOffLevel, 0xFFFFFFFF, "BTree head error\n"},
      {"no blocks", idx::kOffNodes, 0, "BTree head error\n"},
  };
  for (const auto& c : cases) {
    for (int copy = 0; copy < 2; ++copy) {
      test::TestDb t;
      t.build(1000, "10");
      patch_head_u32(t.path(copy), 0, c.field, c.value);
      // The block count is a 64-bit field and the helper writes 32 bits, so the upper half is
      // cleared separately to make the whole count zero.
      if (c.field == idx::kOffNodes) patch_head_u32(t.path(copy), 0, c.field + 4, 0);
      test::FaultSeam seam;
      seam.capture_log();
      // Refused, not damaged: neither open serves the other copy nor rebuilds this one.
      for (uint32_t mode : {STOR_DB_OPEN_READ, STOR_DB_OPEN_WRITE}) {
        SCOPED_TRACE(testing::Message() << c.name << ", copy " << copy << ", mode " << mode);
        STOR_DATABASE_T db = t.entry(mode);
        EXPECT_EQ(stor_db_open(&db), -1);
        EXPECT_TRUE(seam.logged(c.message));
        EXPECT_EQ(db.struTree[copy].struBtree.iFd, -1);
        // Status 3 is what stor_db_repair acts on, so a refused copy must not carry it.
        EXPECT_NE(db.struTree[copy].struBtree.iBtreeStatus, 3u);
        stor_db_close(&db);
      }
      // The seam covers both modes, so this one check shows that neither the read-only nor the
      // read-write attempt wrote to the copy.
      EXPECT_EQ(seam.writes(), 0u);
    }
  }
}

TEST(Open, AnUnknownOpenModeIsRefused) {
  test::TestDb t;
  t.build(1000, "10");
  STOR_DATABASE_T db = t.entry(7);
  EXPECT_EQ(stor_db_open(&db), -1);
  // 0 is the value the entry started with. A copy whose open was tried and failed has -1 instead,
  // so this shows the mode is checked before either path is touched.
  EXPECT_EQ(db.struTree[0].struBtree.iFd, 0);  // nothing was opened
  stor_db_close(&db);
  EXPECT_EQ(stor_db_open(nullptr), -1);
}

// A block failing its check in one copy, as power lost in the middle of its write leaves it.
struct DamageCase {
  const char* name;
  int copy;
  // A plain function pointer, so the lambdas in the tables cannot capture; the database and the
  // copy index come in as arguments.
  void (*damage)(const test::TestDb& t, int copy);
};

// A read-only open serves every search from the other copy, writes nothing, and keeps the
// damaged copy's status 3, which is what stor_db_repair looks at.
TEST(OneDamagedCopy, ReadOnlyOpenServesTheSoundCopy) {
  const DamageCase cases[] = {
      {"free block checksum", 1,
       [](const test::TestDb& t, int c) {
         // The last block of the copy is a free one, as 83 keys use few of the blocks of a tree
         // sized for 1000. The open therefore checks blocks that no search would reach.
         test::set_byte(t.path(c), (test::tree_blocks(t.path(c), 0) - 1) * kBlockSize + 20, 0x55);
       }},
      {"node checksum", 0, [](const test::TestDb& t, int c) { test::set_byte(t.path(c), 2 * kBlockSize + 200, 0x77); }},
      {"head torn in half", 0, [](const test::TestDb& t, int c) { test::set_byte(t.path(c), 60, 0x12); }},
      {"key count beyond the block", 1,
       [](const test::TestDb& t, int c) {
         // patch_u32 reseals the block, so its checksum matches and the range check on the count
         // has to catch this: 84 is one more than a leaf can hold.
         test::patch_u32(t.path(c), test::leaf_address(t.path(c), 0, 1), idx::kOffKeyCount, 84);
       }},
      // A short read is zero-filled, so the cut blocks fail rather than keep stale bytes.
      {"copy cut short", 0, [](const test::TestDb& t, int c) { writers::truncate_to(t.path(c), 5 * kBlockSize + 100); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDb t;
    // A root over two leaves of 41 and 42 keys, which gives the 83 keys counted below.
    t.build(1000, "[41 42]");
    c.damage(t, c.copy);
    test::FaultSeam seam;
    seam.capture_log();
    STOR_DATABASE_T db = t.entry(STOR_DB_OPEN_READ);
    // The verdict on the copies goes to standard output during the open, so the capture has to
    // start before the call.
    testing::internal::CaptureStdout();
    ASSERT_EQ(stor_db_open(&db), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.copy == 0 ? "first tree is damaged, skip it. second tree is ok.\n"
                                   : "second tree is damaged, skip it. first tree is ok.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(db.iSearchTree, 1 - c.copy);
    // The damaged copy is closed again, but its status stays behind for the repair further down.
    EXPECT_EQ(db.struTree[c.copy].struBtree.iFd, -1);
    EXPECT_EQ(db.struTree[c.copy].struBtree.iBtreeStatus, 3u);
    EXPECT_EQ(test::all_key_numbers(&db).size(), 83u);
    EXPECT_EQ(stor_db_self_check(&db, 0), 0);
    uint8_t guid[16];
    // This sets the identifier below every stored one, so the next call returns the first
    // identifier in the tree.
    stor_btree_fill_first_guid(guid);
    EXPECT_EQ(stor_btree_get_guid_in_turn(&db, guid), 0);
    const auto kg = key_n(100);
    EXPECT_EQ(stor_db_insert(&db, &kg), -1);
    EXPECT_EQ(seam.writes(), 0u);
    // The damaged copy's status is kept, so a maintenance program can still repair from here.
    testing::internal::CaptureStdout();
    // The read-only mode that refused the insert does not stop an explicit repair. The key count
    // must be the 1000 the database was built with, because the number of blocks to copy follows
    // from it.
    EXPECT_EQ(stor_db_repair(&db, 1000), 0);
    testing::internal::GetCapturedStdout();
    stor_db_close(&db);
    EXPECT_TRUE(t.copies_equal());
  }
}

// A read-write open repairs the damaged copy from the sound one, says so, and opens.
TEST(OneDamagedCopy, ReadWriteOpenRepairsFromTheSoundCopy) {
  const DamageCase cases[] = {
      {"node checksum", 1,
       [](const test::TestDb& t, int c) { test::set_byte(t.path(c), t.start(c) + 2 * kBlockSize + 200, 0x77); }},
      {"head torn in half", 0, [](const test::TestDb& t, int c) { test::set_byte(t.path(c), t.start(c) + 60, 0x12); }},
      {"copy cut short", 1,
       [](const test::TestDb& t, int c) { test::truncate_to(t.path(c), t.start(c) + 5 * kBlockSize + 100); }},
  };
  for (test::DbForm form : {test::DbForm::Folder, test::DbForm::Image}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (form == test::DbForm::Image ? ", image" : ", folder"));
      // In the image form the copies start at different offsets in one file. Block addresses
      // depend on the start, so a repair there has to relocate them and not just copy bytes.
      test::TestDb t(form, 0x2000, 0x100000);
      t.build(1000, "[41 42]");
      if (form == test::DbForm::Image && std::string(c.name) == "copy cut short") continue;
      c.damage(t, c.copy);
      test::FaultSeam seam;
      test::DebugCapture debug;
      STOR_DATABASE_T db = t.entry(STOR_DB_OPEN_WRITE);
      ASSERT_EQ(stor_db_open(&db), 0);
      EXPECT_TRUE(debug.contains(std::string("index database: the ") + (c.copy == 0 ? "first" : "second") +
                                 " copy had a damaged block, repaired from the"));
      // One write for each block of the sound copy, used or free, head included: the repair
      // replaces the whole copy, not just the block that failed.
      EXPECT_EQ(seam.writes(), test::tree_blocks(t.path(1 - c.copy), t.start(1 - c.copy)));
      // Searches go to the first copy again, even when it was the damaged one, because both are
      // equal after the repair.
      EXPECT_EQ(db.iSearchTree, 0);
      for (const auto& e : db.struTree) EXPECT_EQ(e.struBtree.iBtreeStatus, 0u);
      EXPECT_EQ(test::all_key_numbers(&db).size(), 83u);
      const auto kg = key_n(100);
      EXPECT_EQ(stor_db_insert(&db, &kg), 0);
      stor_db_close(&db);
      EXPECT_TRUE(t.copies_equal());
    }
  }
}

// A copy that cannot be opened or is not this database's still fails a read-only open
// (MissingSecondCopy..., RefusedHeads); so do two damaged copies.
TEST(OneDamagedCopy, BothCopiesDamagedFailTheOpen) {
  test::TestDb t;
  t.build(1000, "[41 42]");
  test::set_byte(t.path(0), 2 * kBlockSize + 200, 0x77);
  // A different block from the one damaged in the first copy. Every block is still intact in one
  // copy or the other, yet the open does not piece a tree together from both.
  test::set_byte(t.path(1), 3 * kBlockSize + 200, 0x77);
  test::FaultSeam seam;
  seam.capture_log();
  for (uint32_t mode : {STOR_DB_OPEN_READ, STOR_DB_OPEN_WRITE}) {
    test::DebugCapture debug;
    STOR_DATABASE_T db = t.entry(mode);
    EXPECT_EQ(stor_db_open(&db), -1);
    EXPECT_TRUE(seam.logged("open btree error.\n"));
    EXPECT_TRUE(debug.contains("[Error]index database: both copies have a damaged block (" + t.path(0) + ", " +
                               t.path(1) + ")"));
    // The failed open leaves both statuses at 3, so the caller can tell damage from a refused or
    // missing copy.
    EXPECT_EQ(db.struTree[0].struBtree.iBtreeStatus, 3u);
    EXPECT_EQ(db.struTree[1].struBtree.iBtreeStatus, 3u);
    stor_db_close(&db);
    EXPECT_EQ(seam.writes(), 0u);
  }
}

TEST(Open, SlowDiskKindsPauseAfterEveryBlock) {
  test::TestDb t;
  t.build(100, "5");
  int pauses = 0;
  runtime::Hooks hooks;
  // The comparison adds 1 for a pause of exactly 500 ms and 0 for other sleeps, so unrelated waits
  // do not disturb the count.
  hooks.sleep = [&](unsigned ms) { pauses += ms == 500; };
  runtime::ScopedHooks scoped(hooks);
  STOR_DATABASE_T db = t.entry();
  // The kind is set on the first copy alone, so the expected number of pauses is the block count
  // of one tree, not of two.
  db.struTree[0].struBtree.byDiskType = 4;
  ASSERT_EQ(stor_db_open(&db), 0);
  EXPECT_EQ(pauses, static_cast<int>(test::tree_blocks(t.path(0), 0)));
  stor_db_close(&db);
}

TEST(Open, DeviceNamesOpenThroughTheSeamsPathMap) {
  test::TestDb t(test::DbForm::Image, 0x100000, 0x900000);
  t.build(1000, "[41 42]");
  test::FaultSeam seam;
  // Both entries use the same device name, which the seam leads to the image file. Only lStartOff
  // tells the copies apart, so the offsets set below must repeat those of the build.
  seam.map("//dev//sdz", t.path(0));
  STOR_DATABASE_T db{};
  std::snprintf(db.struTree[0].szPath, 256, "//dev//sdz");
  std::snprintf(db.struTree[1].szPath, 256, "//dev//sdz");
  db.struTree[0].lStartOff = 0x100000;
  db.struTree[1].lStartOff = 0x900000;
  ASSERT_EQ(stor_db_open(&db), 0);
  EXPECT_EQ(test::all_key_numbers(&db).size(), 83u);
  stor_db_close(&db);
}

// ---- Disagreeing copies --------------------------------------------------------------------

TEST(TwoCopies, ChangeThatNeverReachedTheSecondCopy) {
  SplitDb s;
  // The insert reports failure although the first copy holds the whole change: it succeeds only
  // when both copies have it.
  ASSERT_EQ(s.insert_cut_at(6), -1);  // the first copy's five writes happened
  {
    // Read-only: the verdict, no writes, and every search reads the older, whole copy.
    test::FaultSeam seam;
    seam.capture_log();
    testing::internal::CaptureStdout();
    auto db = s.t.open(STOR_DB_OPEN_READ);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("second tree is ok.\n"), std::string::npos);
    // The five writes touch four different blocks (the root, two new nodes and the head), since
    // the node that took the key is written twice. That matches the 4 here.
    EXPECT_TRUE(seam.logged("first tree modify[2 4]\n"));
    EXPECT_TRUE(seam.logged("second tree modify[1 "));
    // With no trace of the change in the second copy, that copy is the whole one from before the
    // insert, and the insert was reported as failed. Choosing it gives the same 83 keys that a
    // read-write open restores.
    EXPECT_EQ(db->iSearchTree, 1);
    EXPECT_EQ(test::all_key_numbers(db.get()).size(), 83u);
    EXPECT_EQ(stor_db_self_check(db.get(), 0), 0);
    const auto kg = key_n(1);
    EXPECT_EQ(stor_db_insert(db.get(), &kg), -1);  // read-only: refused before any write
    EXPECT_EQ(seam.writes(), 0u);
    stor_db_close(db.get());
  }
  // Read-write: the first copy is rolled back to the second.
  auto db = s.t.open(STOR_DB_OPEN_WRITE);
  EXPECT_EQ(db->iSearchTree, 0);
  // Equal modify ids are what make the next open see the copies as agreeing.
  EXPECT_EQ(db->struTree[0].struBtree.lCurModifyId, db->struTree[1].struBtree.lCurModifyId);
  EXPECT_EQ(test::all_key_numbers(db.get()).size(), 83u);
  // One full root leaf again: the split itself is undone, not just the key removed.
  EXPECT_EQ(test::tree_shape(s.t.path(0), 0), "83");
  stor_db_close(db.get());
  EXPECT_TRUE(s.t.copies_equal());
}

TEST(TwoCopies, ChangeThatReachedTheSecondCopyInPart) {
  SplitDb s;
  // The second copy now has both new nodes but still its old root and head, so it is a mixture.
  // Since the second copy is written after the first, the first must be complete, and the change
  // is carried forward instead of rolled back.
  ASSERT_EQ(s.insert_cut_at(8), -1);  // two of the second copy's five writes happened
  {
    test::FaultSeam seam;
    testing::internal::CaptureStdout();
    auto db = s.t.open(STOR_DB_OPEN_READ);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("first tree is ok.\n"), std::string::npos);
    EXPECT_EQ(db->iSearchTree, 0);
    EXPECT_EQ(test::all_key_numbers(db.get()).size(), 84u);
    EXPECT_EQ(seam.writes(), 0u);
    stor_db_close(db.get());
  }
  auto db = s.t.open(STOR_DB_OPEN_WRITE);
  // The split divides 83 keys into 41 and 42, and key 83, the highest, goes to the right leaf,
  // making 43.
  EXPECT_EQ(test::tree_shape(s.t.path(1), 0), "[41 43]");
  stor_db_close(db.get());
  EXPECT_TRUE(s.t.copies_equal());
  // The reconciled database takes further changes in both copies.
  auto again = s.t.open(STOR_DB_OPEN_WRITE);
  const auto kg = key_n(84);
  EXPECT_EQ(stor_db_insert(again.get(), &kg), 0);
  stor_db_close(again.get());
  EXPECT_TRUE(s.t.copies_equal());
}

TEST(TwoCopies, ReconciliationRelocatesBetweenTreesAtDifferentOffsets) {
  // Cut 3 stops inside the first copy and is rolled back; cut 8 stops inside the second and is
  // carried forward. The two values cover both directions of relocation.
  for (uint64_t cut : {3u, 8u}) {
    // The starts must differ, as a block moved between equal starts is left unconverted and the
    // lines looked for below would not appear.
    SplitDb s(test::DbForm::Image, 0x20000, 0x800000);
    ASSERT_EQ(s.insert_cut_at(cut), -1);
    testing::internal::CaptureStdout();
    auto db = s.t.open(STOR_DB_OPEN_WRITE);
    const std::string out = testing::internal::GetCapturedStdout();
    // Rolled back, the first copy gets the second's free blocks back; carried forward, the
    // second gets the new nodes and head.
    for (const char* kind : cut == 3 ? std::vector<const char*>{"convert free to ==> \n"}
                                     : std::vector<const char*>{"convert node to ==> \n", "convert head to ==> \n"})
      EXPECT_NE(out.find(kind), std::string::npos) << kind;
    // 83 keys after the rollback, 84 after the change is carried forward.
    EXPECT_EQ(test::all_key_numbers(db.get()).size(), cut == 3 ? 83u : 84u);
    EXPECT_EQ(stor_db_self_check(db.get(), 0), 0);
    stor_db_close(db.get());
    EXPECT_TRUE(s.t.copies_equal()) << cut;
  }
}

// The first copy is written before the second, so lost power can leave the first newer but not the
// second. When the order is reversed there is no rule for which copy to keep, and the open refuses
// instead of choosing.
TEST(TwoCopies, ASecondCopyNewerThanTheFirstIsImpossible) {
  SplitDb s;
  ASSERT_EQ(s.insert_cut_at(6), -1);
  // The files are swapped through a third name, as a direct rename would replace the other copy.
  // Both trees start at offset 0, so each file is still a valid tree in the other's place.
  std::filesystem::rename(s.t.path(0), s.t.dir() + "/tmp.bin");
  std::filesystem::rename(s.t.path(1), s.t.path(0));
  std::filesystem::rename(s.t.dir() + "/tmp.bin", s.t.path(1));
  test::FaultSeam seam;
  seam.capture_log();
  for (uint32_t mode : {STOR_DB_OPEN_READ, STOR_DB_OPEN_WRITE}) {
    STOR_DATABASE_T db = s.t.entry(mode);
    EXPECT_EQ(stor_db_open(&db), -1);
    EXPECT_TRUE(seam.logged("that stiuation should't happend!!\n"));
    EXPECT_TRUE(seam.logged("check consistency error\n"));
    stor_db_close(&db);
  }
  EXPECT_EQ(seam.writes(), 0u);
}

TEST(TwoCopies, AFailedReconciliationWriteFailsTheOpen) {
  SplitDb s;
  // Cut 6 makes the open roll back, so the refused write is one to the first copy.
  ASSERT_EQ(s.insert_cut_at(6), -1);
  test::FaultSeam seam;
  seam.capture_log();
  seam.fail_writes(EROFS, 1);
  STOR_DATABASE_T db = s.t.entry(STOR_DB_OPEN_WRITE);
  testing::internal::CaptureStdout();
  EXPECT_EQ(stor_db_open(&db), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(seam.logged("write off("));
  EXPECT_TRUE(seam.logged("do consistency error\n"));
  stor_db_close(&db);
}

// The copies disagree and the first holds the whole change, but the carry to the second
// fails: the open fails, and the next one (with the fault gone) completes the change.
TEST(TwoCopies, AFailedCarryForwardFailsTheOpen) {
  struct Case {
    const char* name;
    void (*fault)(test::FaultSeam& seam);
    const char* message;
  } cases[] = {
      {"write refused", [](test::FaultSeam& s) { s.fail_writes(EROFS, 1); }, "write off("},
      {"sync refused", [](test::FaultSeam& s) { s.fail_syncs(true); }, "sync btree data error.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitDb s;
    ASSERT_EQ(s.insert_cut_at(8), -1);  // two of the second copy's five writes happened
    {
      // The seam lives in this inner block, so the fault is gone by the time the second open runs.
      test::FaultSeam seam;
      seam.capture_log();
      c.fault(seam);
      STOR_DATABASE_T db = s.t.entry(STOR_DB_OPEN_WRITE);
      testing::internal::CaptureStdout();
      EXPECT_EQ(stor_db_open(&db), -1);
      const std::string out = testing::internal::GetCapturedStdout();
      // The verdict is printed before any block is carried, so it appears even though the open
      // then fails.
      EXPECT_NE(out.find("first tree is ok.\n"), std::string::npos);
      EXPECT_TRUE(seam.logged(c.message));
      EXPECT_TRUE(seam.logged("do consistency error\n"));
      stor_db_close(&db);
    }
    test::FaultSeam seam;
    testing::internal::CaptureStdout();
    // The carry reads from the first copy and leaves it alone, so an interrupted attempt can
    // simply be repeated from the start.
    auto db = s.t.open(STOR_DB_OPEN_WRITE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::all_key_numbers(db.get()).size(), 84u);
    EXPECT_EQ(stor_db_self_check(db.get(), 0), 0);
    stor_db_close(db.get());
    EXPECT_TRUE(s.t.copies_equal());
  }
}

// Copies that disagree and differ in size (a head resealed with another block count): no
// block is carried either way, as the copies cannot both be this database.
TEST(TwoCopies, CopiesOfDifferentBlockCountsAreNotReconciled) {
  for (uint64_t cut : {6, 8}) {  // the change in the first copy only; in the second in part
    SCOPED_TRACE(testing::Message() << "cut at write " << cut);
    SplitDb s;
    ASSERT_EQ(s.insert_cut_at(cut), -1);
    const uint64_t blocks = test::tree_blocks(s.t.path(1), 0);
    // The head is resealed with one block fewer, so it passes its own checks and the mismatch only
    // shows when the two copies are compared.
    test::patch_u64(s.t.path(1), 0, idx::kOffNodes, blocks - 1);
    test::FaultSeam seam;
    seam.capture_log();
    STOR_DATABASE_T db = s.t.entry(STOR_DB_OPEN_WRITE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(stor_db_open(&db), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(seam.logged("input error.\n"));
    EXPECT_TRUE(seam.logged("do consistency error\n"));
    // The sizes are compared before the first block is carried, so neither copy is left half
    // changed.
    EXPECT_EQ(seam.writes(), 0u);
    stor_db_close(&db);
  }
}

// ---- Both copies read through the caller's file ----------------------------------------------

// A raw disk's two copies read through one file the caller opened give the verdict, lines,
// statuses and keys of opening each copy by its path, with no open or close of the
// database's own, and leave the file open where the caller had put it.
TEST(SharedFile, BothCopiesAreReadThroughTheCallersFile) {
  struct Case {
    const char* name;
    void (*damage)(const test::TestDb& t);
    // The result expected from both ways of opening: 0 when at least one copy can be used, -1
    // otherwise.
    int opened;
  } cases[] = {
      {"both sound", [](const test::TestDb&) {}, 0},
      {"first copy's node damaged",
       [](const test::TestDb& t) { test::set_byte(t.path(0), t.start(0) + 2 * kBlockSize + 200, 0x77); }, 0},
      {"second copy's head torn", [](const test::TestDb& t) { test::set_byte(t.path(1), t.start(1) + 60, 0x12); },
       0},
      {"both copies damaged",
       [](const test::TestDb& t) {
         test::set_byte(t.path(0), t.start(0) + 2 * kBlockSize + 200, 0x77);
         test::set_byte(t.path(1), t.start(1) + 3 * kBlockSize + 200, 0x77);
       },
       -1},
      {"second head refused",
       [](const test::TestDb& t) { patch_head_u32(t.path(1), t.start(1), idx::kOffMagic, 0x4B4C4544); }, -1},
  };
  // All that one run shows to its caller. Two runs on the same files are compared member by
  // member.
  struct Seen {
    int rc = 0;
    int32_t search_tree = 0;
    uint32_t status[2] = {};
    std::vector<uint64_t> keys;
    std::vector<std::string> log;
    std::string out;
    uint64_t opens = 0, closes = 0;
    off_t position = -1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDb t(test::DbForm::Image, 0x2000, 0x100000);
    t.build(1000, "[41 42]");
    c.damage(t);
    // The handle is opened read-only, so the first run leaves the damage as it was and the second
    // meets exactly the same files.
    auto open_with = [&](bool shared) {
      Seen s;
      test::FaultSeam seam;
      seam.capture_log();
      const OSAL_FILE file = shared ? OSAL_OpenFile(t.path(0).c_str(), OSAL_OPEN_READ, 0) : OSAL_INVALID_FILE;
      if (shared) {
        // A position that is neither 0 nor a block boundary, so a reader that moved the file and
        // did not put it back would show.
        EXPECT_EQ(OSAL_FileSeek(file, 12345, OSAL_SEEK_SET, nullptr), 0);
      }
      STOR_DATABASE_T db = t.entry();
      testing::internal::CaptureStdout();
      s.rc = shared ? stor_db_open_shared(&db, file) : stor_db_open(&db);
      s.out = testing::internal::GetCapturedStdout();
      s.search_tree = db.iSearchTree;
      for (int i = 0; i < 2; ++i) s.status[i] = db.struTree[i].struBtree.iBtreeStatus;
      if (s.rc == 0) s.keys = test::all_key_numbers(&db);
      stor_db_close(&db);
      // The second close repeats the first on a released handle and must not reach the caller's
      // file either.
      stor_db_close(&db);
      s.log = seam.log();
      // The counts are taken before the caller's own close below, so the shared run's closes are
      // those made by the database alone.
      s.opens = runtime::counts().opens;
      s.closes = runtime::counts().closes;
      if (shared) {
        // Seeking by 0 from the current place reads the position without changing it, and has to
        // happen while the file is still open.
        s.position = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
        EXPECT_EQ(OSAL_CloseFile(file), 0) << "the database closed the caller's file";
      }
      return s;
    };
    const Seen by_path = open_with(false), shared = open_with(true);
    EXPECT_EQ(by_path.rc, c.opened);
    EXPECT_EQ(shared.rc, by_path.rc);
    EXPECT_EQ(shared.search_tree, by_path.search_tree);
    EXPECT_EQ(shared.status[0], by_path.status[0]);
    EXPECT_EQ(shared.status[1], by_path.status[1]);
    EXPECT_EQ(shared.keys, by_path.keys);
    // Guards the next comparison, which two empty logs would also pass.
    EXPECT_FALSE(by_path.log.empty());
    EXPECT_EQ(shared.log, by_path.log);
    EXPECT_EQ(shared.out, by_path.out);
    if (c.opened == 0) {
      EXPECT_EQ(shared.keys.size(), 83u);
    }
    // One open per copy, although both paths name the same image. The shared run saves exactly
    // these two.
    EXPECT_EQ(by_path.opens, 2u);
    EXPECT_EQ(shared.opens, 1u) << "only the caller's own open";
    EXPECT_EQ(shared.closes, 0u);
    // The position is restored for refused and damaged copies too, not just after a successful
    // open.
    EXPECT_EQ(shared.position, 12345);
  }
}

TEST(SharedFile, AReadWriteOpenOrNoFileIsRefused) {
  test::TestDb t(test::DbForm::Image, 0x2000, 0x100000);
  t.build(1000, "10");
  test::FaultSeam seam;
  seam.capture_log();
  const OSAL_FILE file = OSAL_OpenFile(t.path(0).c_str(), OSAL_OPEN_READ, 0);
  ASSERT_NE(file, OSAL_INVALID_FILE);
  STOR_DATABASE_T write = t.entry(STOR_DB_OPEN_WRITE);
  // The caller's file was opened for reading, and a read-write open may have to repair or
  // reconcile, so this mode is turned away before anything is allocated.
  EXPECT_EQ(stor_db_open_shared(&write, file), -1);
  EXPECT_EQ(write.struTree[0].struBtree.pstruNodeList, nullptr);  // nothing was opened
  STOR_DATABASE_T read = t.entry();
  EXPECT_EQ(stor_db_open_shared(&read, OSAL_INVALID_FILE), -1);
  EXPECT_EQ(stor_db_open_shared(nullptr, file), -1);
  EXPECT_TRUE(seam.logged("input error.\n"));
  EXPECT_EQ(seam.writes(), 0u);
  // The refusals leave the file with its owner: it is still open here and closes normally.
  EXPECT_EQ(OSAL_CloseFile(file), 0);
}

// ---- Relocation, copy and repair -------------------------------------------------------------

TEST(Relocation, AddressesMoveAndChecksumsFollow) {
  unsigned char node[kBlockSize];
  stor_memset_node_btree(node);
  idx::set_left_node(node, 0x3000);
  unsigned char* g = idx::slot(node, 0);
  idx::set_group_child(g, 0x5000);
  // With a count of one, slot 0 is a live entry whose child address has to move with the block.
  idx::set_key_count(node, 1);
  put_u64(node + idx::kOffModifyId, 9);
  testing::internal::CaptureStdout();
  // Each address keeps its distance from the start of its tree: 0x3000 - 0x1000 + 0x100000 =
  // 0x102000, and in the same way 0x5000 becomes 0x104000.
  stor_btree_convert_offset(node, 2, 0x1000, 0x100000);
  EXPECT_EQ(idx::left_node(node), 0x102000u);
  // kNone marks a missing neighbour and is not an address, so it must not be shifted; a moved
  // value would look like a real block.
  EXPECT_EQ(idx::sibling_node(node), kNone);
  EXPECT_EQ(idx::group_child(g), 0x104000u);
  // The modify id stays as it was, because the open compares it between copies to decide which one
  // holds a change.
  EXPECT_EQ(idx::block_modify_id(node), 9u);
  EXPECT_EQ(idx::block_sum(node), stor_get_check_sum_by_type(node, 2));
  unsigned char same[kBlockSize];
  std::memcpy(same, node, kBlockSize);
  // Equal starts return early and leave every byte alone, including the checksum.
  stor_btree_convert_offset(node, 2, 0x4000, 0x4000);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::memcmp(same, node, kBlockSize), 0);
  EXPECT_NE(out.find("tree startoff is equ [4000, 4000],need't convert.\n"), std::string::npos);
  EXPECT_NE(out.find("convert node to ==> \n"), std::string::npos);
}

TEST(Repair, FromEitherCopy) {
  for (int bad : {0, 1}) {
    test::TestDb t;
    t.build(1000, "[41 42]");
    test::set_byte(t.path(bad), 2 * kBlockSize + 200, 0x77);  // a node of the tree
    STOR_DATABASE_T db = t.entry(STOR_DB_OPEN_READ);
    testing::internal::CaptureStdout();
    ASSERT_EQ(stor_db_open(&db), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(db.struTree[bad].struBtree.iBtreeStatus, 3u);
    testing::internal::CaptureStdout();
    // The repair picks its source from the statuses the open left: the copy with 3 is overwritten
    // from the other one.
    EXPECT_EQ(stor_db_repair(&db, 1000), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(bad == 0 ? "second tree is ok." : "first tree is ok."), std::string::npos);
    stor_db_close(&db);
    EXPECT_TRUE(t.copies_equal());
    auto ok = t.open(STOR_DB_OPEN_READ);
    EXPECT_EQ(test::all_key_numbers(ok.get()).size(), 83u);
    stor_db_close(ok.get());
  }
}

TEST(Repair, NothingToRepairAndWrongKeyCount) {
  test::TestDb t;
  t.build(1000, "[41 42]");
  test::FaultSeam seam;
  seam.capture_log();
  auto db = t.open(STOR_DB_OPEN_READ);
  // With both statuses at 0 there is nothing to copy. The call logs that and still returns
  // success.
  EXPECT_EQ(stor_db_repair(db.get(), 1000), 0);
  EXPECT_TRUE(seam.logged("shouldn't happend that (0 0).\n"));
  EXPECT_EQ(seam.writes(), 0u);
  stor_db_close(db.get());
  // A key count that names another tree size would copy the wrong number of blocks.
  test::set_byte(t.path(1), 2 * kBlockSize + 200, 0x77);
  STOR_DATABASE_T bad = t.entry(STOR_DB_OPEN_READ);
  testing::internal::CaptureStdout();
  ASSERT_EQ(stor_db_open(&bad), 0);
  EXPECT_EQ(bad.struTree[1].struBtree.iBtreeStatus, 3u);
  // 100000 keys would need a far larger tree than the 1000 this one was built for. The count is
  // checked before the first write, so the damaged copy stays as it was.
  EXPECT_EQ(stor_db_repair(&bad, 100000), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seam.writes(), 0u);
  stor_db_close(&bad);
  EXPECT_EQ(stor_db_repair(nullptr, 1), -1);
}

TEST(Repair, CopyTreeInputsAndFailures) {
  test::FaultSeam seam;
  EXPECT_EQ(stor_copy_btree(-1, 0, 3, 0, 1), -1);
  test::TestDb t;
  t.build(1000, "10");
  // Set after the build, so the database itself is complete. The read-only open writes nothing, so
  // the first write to fail is one of the repair's.
  seam.fail_writes(ENOSPC, 1);
  STOR_DATABASE_T db = t.entry(STOR_DB_OPEN_READ);
  test::set_byte(t.path(1), kBlockSize + 30, 0x77);
  testing::internal::CaptureStdout();
  ASSERT_EQ(stor_db_open(&db), 0);
  EXPECT_EQ(db.struTree[1].struBtree.iBtreeStatus, 3u);
  // A refused write is passed on as -1 rather than reported as a finished repair.
  EXPECT_EQ(stor_db_repair(&db, 1000), -1);
  testing::internal::GetCapturedStdout();
  stor_db_close(&db);
}

}  // namespace
}  // namespace volrec
