// Crash consistency: changes on databases of a few thousand keys (an insert that splits a
// leaf, the root or an internal node, a delete that rebalances, and both renews with their
// two flushes per copy), with the power lost at every write of both copies, the write either
// not happening or torn in half.
// A read-only open must at once serve the copy that was not being written, writing nothing;
// a read-write reopen (with a repair when a torn block fails the open) must always give two
// equal, sound copies holding the change wholly or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "support/debug_capture.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using test::DbForm;
using test::key_n;

constexpr uint64_t kSizedFor = 4000;
constexpr uint64_t kKeys = 3000;

using Op = test::Change;

// Key numbers per leaf, in order, through a walk of the whole database.
std::vector<std::vector<uint64_t>> leaves_of(STOR_DATABASE_T* db) {
  std::vector<std::vector<uint64_t>> out;
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  uint64_t leaf = ~0ull;
  while (stor_btree_get_key_by_db(db, &s) == 0) {
    if (s.lNodeId != leaf) out.emplace_back(), leaf = s.lNodeId;
    out.back().push_back(test::key_number(s.pstruKeyGroup->struKey));
  }
  return out;
}

// A database before the change swept, and the keys the change is about.
struct Base {
  Base(DbForm form, uint64_t start1, uint64_t sized) : db(form, 0x10000, start1), sized_for(sized) {}
  test::TestDb db;
  uint64_t sized_for;
  std::set<uint64_t> keys;
  uint64_t target = 0;   // inserted, deleted, or the new key of a renew
  uint64_t old_key = 0;  // the key a renew replaces
  uint64_t min_writes = 6;  // of both copies: the change is the split or rebalancing wanted
};

// Filled through the library itself in random order, then one leaf brought to the edge so
// that the change splits it (a full leaf) or rebalances it (a leaf at the minimum load).
enum class Edge { FullLeaf, MinimalLeaf };

std::unique_ptr<Base> random_base(DbForm form, Edge edge) {
  auto b = std::make_unique<Base>(form, 0x80000, kSizedFor);
  b->db.create(kSizedFor);
  test::FaultSeam seam;
  auto db = b->db.open(STOR_DB_OPEN_WRITE);
  auto change = [&](bool insert, uint64_t n) {
    const auto kg = key_n(n);
    if ((insert ? stor_db_insert(db.get(), &kg) : stor_db_delete(db.get(), &kg)) != 0)
      throw std::runtime_error("base change failed");
    if (insert)
      b->keys.insert(n);
    else
      b->keys.erase(n);
  };
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < kKeys; ++i) order.push_back(i * 2);  // odd numbers stay free
  std::mt19937 rng(5);
  std::shuffle(order.begin(), order.end(), rng);
  for (uint64_t n : order) change(true, n);
  auto leaves = leaves_of(db.get());
  auto by_size = [](const auto& a, const auto& c) { return a.size() < c.size(); };
  if (edge == Edge::FullLeaf) {
    // Fill the fullest leaf with odd keys between its first and last.
    const auto leaf = *std::max_element(leaves.begin(), leaves.end(), by_size);
    uint64_t n = leaf.front() + 1;
    for (size_t have = leaf.size(); have < 83; ++have, n += 2) change(true, n);
    b->target = n;
  } else {
    // Empty the emptiest leaf other than the first down to the minimum load.
    const auto leaf = *std::min_element(leaves.begin() + 1, leaves.end(), by_size);
    for (size_t i = 1; i + 40 <= leaf.size(); ++i) change(false, leaf[i]);
    b->target = leaf.back();
  }
  // A renew replaces the first key (first leaf) by the target (in the full leaf).
  b->old_key = *b->keys.begin();
  stor_db_close(db.get());
  return b;
}

// Laid out in an exact shape (see build_tree); the change inserts a key above all others,
// into the last leaf, which is full.
std::unique_ptr<Base> shaped_base(DbForm form, const std::string& shape, uint64_t sized_for) {
  auto b = std::make_unique<Base>(form, 0x1000000, sized_for);
  const uint64_t count = b->db.build(sized_for, shape);
  for (uint64_t n = 0; n < count; ++n) b->keys.insert(n);
  b->target = count;
  b->old_key = 0;
  return b;
}

// "40 40 ... 40" with n leaves.
std::string leaves_of_40(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "40 ";
  return s;
}

enum class Kind { FullLeaf, MinimalLeaf, RootLeaf, FullRoot, FullInner, OneLeaf };

// Built once per form and kind; every sweep step works on a fresh copy.
const Base& base(DbForm form, Kind kind) {
  static std::unique_ptr<Base> bases[2][6];
  auto& b = bases[form == DbForm::Folder ? 0 : 1][static_cast<int>(kind)];
  if (b) return *b;
  switch (kind) {
    case Kind::FullLeaf:
      b = random_base(form, Edge::FullLeaf);
      break;
    case Kind::MinimalLeaf:
      b = random_base(form, Edge::MinimalLeaf);
      break;
    case Kind::RootLeaf:  // the root is a full leaf: it splits into two new leaves
      b = shaped_base(form, "83", 1000);
      b->min_writes = 10;
      break;
    case Kind::FullRoot:  // a full internal root over full last leaf: both split
      b = shaped_base(form, std::string("[").append(leaves_of_40(83)).append("83]"), kSizedFor);
      b->min_writes = 16;
      break;
    case Kind::FullInner:  // the last leaf's full parent splits below a root with room
      b = shaped_base(form, "[[40 40] [" + leaves_of_40(83) + "83]]", kSizedFor);
      b->min_writes = 16;
      break;
    case Kind::OneLeaf:  // a renew within the last leaf: both flushes write that leaf
      b = shaped_base(form, "[41 42]", 1000);
      b->old_key = 50;
      b->min_writes = 3;
      break;
  }
  return *b;
}

// A fresh copy of a database.
std::unique_ptr<test::TestDb> copy_of(const test::TestDb& from, DbForm) { return from.clone(); }
std::unique_ptr<test::TestDb> copy_of(const Base& b, DbForm form) { return copy_of(b.db, form); }

int apply(STOR_DATABASE_T* db, Op op, const Base& b) {
  return test::apply_change(db, op, b.target, b.old_key);
}

// The keys once the change is wholly done.
std::set<uint64_t> keys_after(const Base& b, Op op) {
  std::set<uint64_t> k = b.keys;
  if (op == Op::Delete)
    k.erase(b.target);
  else
    k.insert(b.target);
  if (op == Op::Renew || op == Op::RenewV2) k.erase(b.old_key);
  return k;
}

int run(const test::TestDb& t, Op op, const Base& b, test::FaultSeam& seam, uint64_t cut, bool torn) {
  auto db = t.open(STOR_DB_OPEN_WRITE);
  seam.reset();
  if (cut) seam.crash_at(cut, torn);
  testing::internal::CaptureStdout();  // the refused writes are reported there
  const int r = apply(db.get(), op, b);
  testing::internal::GetCapturedStdout();
  stor_db_close(db.get());
  seam.power_on();
  return r;
}

std::set<uint64_t> key_set(STOR_DATABASE_T* db, size_t* count) {
  const auto keys = test::all_key_numbers(db);
  *count = keys.size();
  return std::set<uint64_t>(keys.begin(), keys.end());
}

// A read-write open succeeds, repairing a damaged copy first when it must, and leaves two
// equal, sound copies holding the keys before the change or after it. Returns whether the
// open repaired a copy.
bool reopen_sound(const test::TestDb& t, const Base& b, const std::set<uint64_t>& after) {
  test::DebugCapture debug;
  // The reconciliation's progress lines go to standard output.
  testing::internal::CaptureStdout();
  STOR_DATABASE_T db = t.entry(STOR_DB_OPEN_WRITE);
  const int opened = stor_db_open(&db);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(opened, 0) << out;
  if (opened != 0) {
    stor_db_close(&db);
    return false;
  }
  EXPECT_EQ(stor_db_self_check(&db, 0), 0);
  size_t count = 0;
  const std::set<uint64_t> got = key_set(&db, &count);
  EXPECT_EQ(count, got.size());
  EXPECT_TRUE(got == b.keys || got == after);
  stor_db_close(&db);
  EXPECT_TRUE(t.copies_equal());
  return debug.contains("had a damaged block, repaired from the");
}

void sweep(DbForm form, Kind kind, Op op) {
  SCOPED_TRACE(form == DbForm::Folder ? "folder" : "raw image");
  const Base& b = base(form, kind);
  uint64_t writes = 0, first_copy_writes = 0;
  {
    auto t = copy_of(b, form);
    test::FaultSeam seam;
    ASSERT_EQ(run(*t, op, b, seam, 0, false), 0);
    writes = seam.writes();
    // The second copy starts where its path and offset say (one image holds both in order).
    const auto second = [&](const test::WriteRecord& w) {
      return w.path == t->path(1) && (t->path(0) != t->path(1) || w.offset >= t->start(1));
    };
    for (const auto& w : seam.write_log()) {
      if (second(w)) break;
      ++first_copy_writes;
    }
  }
  ASSERT_GE(writes, b.min_writes);
  const std::set<uint64_t> after = keys_after(b, op);
  int damaged_seen[2] = {0, 0};
  for (uint64_t cut = 1; cut <= writes; ++cut) {
    for (bool torn : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << cut << " of " << writes << (torn ? " torn" : " not done"));
      auto t = copy_of(b, form);
      test::FaultSeam seam;
      EXPECT_EQ(run(*t, op, b, seam, cut, torn), -1);
      {
        // Read-only, the database is searchable at once and unchanged: it serves the copy
        // that was not being written, the whole state before or after the change.
        seam.reset();
        testing::internal::CaptureStdout();
        STOR_DATABASE_T db = t->entry(STOR_DB_OPEN_READ);
        const int opened = stor_db_open(&db);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, 0) << out;
        // The state before the change until a block of it reached the second copy; a torn
        // first block there is either refused or already names the change.
        const int written = cut <= first_copy_writes ? 0 : 1;
        const bool before = cut <= first_copy_writes + (torn ? 0 : 1);
        if (cut > 1 || torn) {
          EXPECT_EQ(db.iSearchTree, before ? 1 : 0);
        }
        if (db.struTree[written].struBtree.iBtreeStatus == 3) {
          EXPECT_TRUE(torn);
          EXPECT_EQ(db.iSearchTree, 1 - written);
          EXPECT_NE(out.find("tree is damaged, skip it."), std::string::npos) << out;
          ++damaged_seen[written];
        }
        size_t count = 0;
        const std::set<uint64_t> got = key_set(&db, &count);
        EXPECT_TRUE(got == (before ? b.keys : after));
        EXPECT_EQ(count, got.size());
        stor_db_close(&db);
        EXPECT_EQ(seam.writes(), 0u);
      }
      // Read-write, the open itself repairs a torn copy from the sound one.
      const bool repaired = reopen_sound(*t, b, after);
      if (repaired) {
        EXPECT_TRUE(torn);
      }
    }
  }
  // Power lost while either copy was written left a block that fails its check.
  EXPECT_GT(damaged_seen[0], 0);
  EXPECT_GT(damaged_seen[1], 0);
}

void sweep_both_forms(Kind kind, Op op) {
  for (DbForm form : {DbForm::Folder, DbForm::Image}) sweep(form, kind, op);
}

// Power lost during the repair a read-write open makes of a torn copy, at every write of
// it, not done or torn: the next open still judges the copies, repairs again where a block
// still fails, and ends with two equal, sound copies.
void sweep_repair(DbForm form) {
  SCOPED_TRACE(form == DbForm::Folder ? "folder" : "raw image");
  const Base& b = base(form, Kind::RootLeaf);
  const std::set<uint64_t> after = keys_after(b, Op::Insert);
  uint64_t writes = 0;
  {
    auto t = copy_of(b, form);
    test::FaultSeam seam;
    ASSERT_EQ(run(*t, Op::Insert, b, seam, 0, false), 0);
    writes = seam.writes();
  }
  bool seen[2] = {false, false};
  for (uint64_t cut = 1; cut <= writes; ++cut) {
    auto damaged = copy_of(b, form);
    int copy = -1;
    {
      test::FaultSeam seam;
      run(*damaged, Op::Insert, b, seam, cut, true);
      testing::internal::CaptureStdout();
      STOR_DATABASE_T db = damaged->entry(STOR_DB_OPEN_READ);
      const int opened = stor_db_open(&db);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(opened, 0);
      for (int c = 0; c < 2; ++c)
        if (db.struTree[c].struBtree.iBtreeStatus == 3) copy = c;
      stor_db_close(&db);
    }
    if (copy < 0 || seen[copy]) continue;
    seen[copy] = true;
    uint64_t repair_writes = 0;
    {
      auto t = copy_of(*damaged, form);
      test::FaultSeam seam;
      EXPECT_TRUE(reopen_sound(*t, b, after));
      repair_writes = seam.writes();
    }
    ASSERT_GT(repair_writes, 0u);
    for (uint64_t at = 1; at <= repair_writes; ++at) {
      for (bool torn : {false, true}) {
        SCOPED_TRACE(testing::Message() << "copy " << copy << " torn at write " << cut << ", repair cut at write "
                                        << at << (torn ? " torn" : " not done"));
        auto t = copy_of(*damaged, form);
        test::FaultSeam seam;
        seam.crash_at(at, torn);
        {
          testing::internal::CaptureStdout();
          STOR_DATABASE_T db = t->entry(STOR_DB_OPEN_WRITE);
          EXPECT_EQ(stor_db_open(&db), -1);
          testing::internal::GetCapturedStdout();
          stor_db_close(&db);
        }
        seam.power_on();
        reopen_sound(*t, b, after);
      }
    }
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "no cut left each copy damaged";
}

TEST(Crash, RepairOfATornCopyOnOpen) {
  for (DbForm form : {DbForm::Folder, DbForm::Image}) sweep_repair(form);
}

TEST(Crash, InsertSplittingALeaf) { sweep_both_forms(Kind::FullLeaf, Op::Insert); }
TEST(Crash, DeleteRebalancingALeaf) { sweep_both_forms(Kind::MinimalLeaf, Op::Delete); }
TEST(Crash, InsertSplittingTheRootLeaf) { sweep_both_forms(Kind::RootLeaf, Op::Insert); }
TEST(Crash, InsertSplittingAnInternalRoot) { sweep_both_forms(Kind::FullRoot, Op::Insert); }
TEST(Crash, InsertSplittingAnInternalNode) { sweep_both_forms(Kind::FullInner, Op::Insert); }
// Two flushes on the first copy: the delete's, then the insert's splitting a leaf (or the
// reverse); and both writing the same leaf, which the second copy must not get half-way.
TEST(Crash, RenewDeletingThenInserting) {
  sweep_both_forms(Kind::FullLeaf, Op::Renew);
  sweep_both_forms(Kind::OneLeaf, Op::Renew);
}
TEST(Crash, RenewV2InsertingThenDeleting) {
  sweep_both_forms(Kind::FullLeaf, Op::RenewV2);
  sweep_both_forms(Kind::OneLeaf, Op::RenewV2);
}

}  // namespace
}  // namespace volrec
