// Crash consistency: an insert and a delete on a database of a few thousand keys, with the
// power lost at every write of both copies, the write either not happening or torn in half.
// A read-only open must at once serve the copy that was not being written, writing nothing;
// a read-write reopen (with a repair when a torn block fails the open) must always give two
// equal, sound copies holding the key wholly or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using test::key_n;

constexpr uint64_t kSizedFor = 4000;
constexpr uint64_t kKeys = 3000;

enum class Op { Insert, Delete };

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

struct Base {
  test::TestDb db;
  std::set<uint64_t> keys;
  uint64_t target = 0;  // the key of the change swept
};

// Built once per form and change: a database filled through the library itself in random
// order, then one leaf brought to the edge so that the change splits it (insert: a full
// leaf) or rebalances it (delete: a leaf at the minimum load).
const Base& base(test::DbForm form, Op op) {
  static std::unique_ptr<Base> bases[4];
  auto& b = bases[(form == test::DbForm::Folder ? 0 : 2) + (op == Op::Insert ? 0 : 1)];
  if (b) return *b;
  b = std::make_unique<Base>(Base{test::TestDb(form, 0x10000, 0x80000), {}, 0});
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
  if (op == Op::Insert) {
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
  stor_db_close(db.get());
  return *b;
}

// A fresh copy of the base database.
std::unique_ptr<test::TestDb> copy_of(const Base& b, test::DbForm form) {
  auto t = std::make_unique<test::TestDb>(form, b.db.start(0), b.db.start(1));
  for (int c = 0; c < 2; ++c)
    std::filesystem::copy_file(b.db.path(c), t->path(c), std::filesystem::copy_options::overwrite_existing);
  return t;
}

int run(const test::TestDb& t, Op op, uint64_t n, test::FaultSeam& seam, uint64_t cut, bool torn) {
  auto db = t.open(STOR_DB_OPEN_WRITE);
  seam.reset();
  if (cut) seam.crash_at(cut, torn);
  const auto kg = key_n(n);
  testing::internal::CaptureStdout();  // the refused writes are reported there
  const int r = op == Op::Insert ? stor_db_insert(db.get(), &kg) : stor_db_delete(db.get(), &kg);
  testing::internal::GetCapturedStdout();
  stor_db_close(db.get());
  seam.power_on();
  return r;
}

void sweep(test::DbForm form, Op op) {
  const Base& b = base(form, op);
  const uint64_t n = b.target;
  uint64_t writes = 0, first_copy_writes = 0;
  {
    auto t = copy_of(b, form);
    test::FaultSeam seam;
    ASSERT_EQ(run(*t, op, n, seam, 0, false), 0);
    writes = seam.writes();
    const auto& log = seam.write_log();
    while (first_copy_writes < log.size() && log[first_copy_writes].fd == log[0].fd) ++first_copy_writes;
  }
  // A split or a rebalancing: a new or neighbour node written at once, then the flush of
  // the changed path, per copy.
  ASSERT_GE(writes, 6u);
  std::set<uint64_t> with = b.keys, without = b.keys;
  with.insert(n);
  without.erase(n);
  const std::set<uint64_t>& after = op == Op::Insert ? with : without;
  int damaged_seen[2] = {0, 0};
  for (uint64_t cut = 1; cut <= writes; ++cut) {
    for (bool torn : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << cut << " of " << writes << (torn ? " torn" : " not done"));
      auto t = copy_of(b, form);
      test::FaultSeam seam;
      EXPECT_EQ(run(*t, op, n, seam, cut, torn), -1);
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
        const auto keys = test::all_key_numbers(&db);
        const std::set<uint64_t>& expect = before ? b.keys : after;
        EXPECT_TRUE(std::set<uint64_t>(keys.begin(), keys.end()) == expect);
        EXPECT_EQ(keys.size(), expect.size());
        stor_db_close(&db);
        EXPECT_EQ(seam.writes(), 0u);
      }
      // The reconciliation's and the repair's progress lines go to standard output.
      testing::internal::CaptureStdout();
      STOR_DATABASE_T db = t->entry(STOR_DB_OPEN_WRITE);
      int opened = stor_db_open(&db);
      bool repaired = false;
      if (opened != 0) {
        // Only a torn block fails the open; the repair takes the sound copy.
        repaired = stor_db_repair(&db, kSizedFor) == 0;
        stor_db_close(&db);
        db = t->entry(STOR_DB_OPEN_WRITE);
        opened = stor_db_open(&db);
      }
      const std::string out = testing::internal::GetCapturedStdout();
      if (repaired || opened != 0) {
        EXPECT_TRUE(torn) << out;
      }
      ASSERT_EQ(opened, 0) << out;
      EXPECT_EQ(stor_db_self_check(&db, 0), 0);
      const auto keys = test::all_key_numbers(&db);
      const std::set<uint64_t> got(keys.begin(), keys.end());
      EXPECT_EQ(got.size(), keys.size());
      EXPECT_TRUE(got == with || got == without);
      stor_db_close(&db);
      EXPECT_TRUE(t->copies_equal());
    }
  }
  // Power lost while either copy was written left a block that fails its check.
  EXPECT_GT(damaged_seen[0], 0);
  EXPECT_GT(damaged_seen[1], 0);
}

TEST(Crash, InsertInAFolder) { sweep(test::DbForm::Folder, Op::Insert); }
TEST(Crash, DeleteInAFolder) { sweep(test::DbForm::Folder, Op::Delete); }
TEST(Crash, InsertOnARawImage) { sweep(test::DbForm::Image, Op::Insert); }
TEST(Crash, DeleteOnARawImage) { sweep(test::DbForm::Image, Op::Delete); }

}  // namespace
}  // namespace volrec
