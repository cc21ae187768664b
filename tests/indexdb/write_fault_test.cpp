// One failed write, then further use: a sequence of changes (splits, merges, both renews) is
// run with one write failing, at every write of every change. The failed change fails, every
// later change is refused without a write until the database is reopened, searches meanwhile
// see a committed state, and a read-write reopen leaves two copies that each pass the
// self-check and hold the same committed state of a model; the rest of the sequence then
// works and a last reopen holds the model's final state.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using test::key_n;

using Op = test::Change;

struct Step {
  Op op;
  uint64_t key;      // inserted, deleted, or the new key of a renew
  uint64_t old = 0;  // the key a renew replaces
};

// On "[41 40 83]" (keys 0..163): a split of the full last leaf, a merge of the first two
// leaves, both renews, a delete and an insert.
const std::vector<Step>& sequence() {
  static const std::vector<Step> s = {
      {Op::Insert, 200},       {Op::Insert, 201},       {Op::Delete, 1},   {Op::Delete, 2},
      {Op::Renew, 300, 5},     {Op::RenewV2, 301, 6},   {Op::Delete, 200}, {Op::Insert, 202},
  };
  return s;
}

using Model = std::multiset<uint64_t>;

// What the change does to the model, and the result the database must give for it.
int apply_model(Model& m, const Step& c) {
  auto erase_one = [&](uint64_t k) {
    auto it = m.find(k);
    if (it == m.end()) return false;
    m.erase(it);
    return true;
  };
  switch (c.op) {
    case Op::Insert:
      m.insert(c.key);
      return 0;
    case Op::Delete:
      return erase_one(c.key) ? 0 : -3;
    case Op::Renew:
      if (!erase_one(c.old)) return -3;
      m.insert(c.key);
      return 0;
    case Op::RenewV2:
      m.insert(c.key);
      erase_one(c.old);
      return 0;
  }
  return -1;
}

int apply_db(STOR_DATABASE_T* db, const Step& c) { return test::apply_change(db, c.op, c.key, c.old); }

Model keys_of(STOR_DATABASE_T* db) {
  const auto k = test::all_key_numbers(db);
  return Model(k.begin(), k.end());
}

// Each copy opened on its own: the self-check passes and its keys are returned.
Model copy_alone(const test::TestDb& t, int copy) {
  SCOPED_TRACE(testing::Message() << "copy " << copy << " alone");
  STOR_DATABASE_T db = t.entry(STOR_DB_OPEN_READ);
  db.struTree[1 - copy] = db.struTree[copy];
  EXPECT_EQ(stor_db_open(&db), 0);
  EXPECT_EQ(stor_db_self_check(&db, 0), 0);
  Model got = keys_of(&db);
  stor_db_close(&db);
  return got;
}

// Keeps standard output (refused writes and carried blocks are reported there) for the
// scope, whichever way the scope is left, and shows it when the scope brought a failure
// (whose report went there too).
struct QuietStdout {
  QuietStdout() : failed_before(testing::Test::HasFailure()) { testing::internal::CaptureStdout(); }
  ~QuietStdout() {
    const std::string out = testing::internal::GetCapturedStdout();
    if (!failed_before && testing::Test::HasFailure()) std::fputs(out.c_str(), stdout);
  }
  bool failed_before;
};

// A read-write open that reports its failure instead of throwing.
std::unique_ptr<STOR_DATABASE_T> open_rw(const test::TestDb& t) {
  auto db = std::make_unique<STOR_DATABASE_T>(t.entry(STOR_DB_OPEN_WRITE));
  if (stor_db_open(db.get()) == 0) return db;
  ADD_FAILURE() << "the read-write open failed";
  stor_db_close(db.get());
  return nullptr;
}

class WriteFault : public ::testing::TestWithParam<test::DbForm> {
 protected:
  void SetUp() override {
    base_ = std::make_unique<test::TestDb>(GetParam(), 0x4000, 0x40000);
    const uint64_t n = base_->build(1000, "[41 40 83]");
    for (uint64_t k = 0; k < n; ++k) start_.insert(k);
  }

  std::unique_ptr<test::TestDb> fresh() const { return base_->clone(); }

  std::unique_ptr<test::TestDb> base_;
  Model start_;
};

TEST_P(WriteFault, AtEveryWriteOfEveryChange) {
  const auto& seq = sequence();
  // The writes each change makes, both copies together, in a run without faults.
  std::vector<uint64_t> writes;
  {
    auto t = fresh();
    test::FaultSeam seam;
    auto db = t->open(STOR_DB_OPEN_WRITE);
    Model m = start_;
    for (const Step& c : seq) {
      const uint64_t before = seam.writes();
      ASSERT_EQ(apply_db(db.get(), c), apply_model(m, c));
      writes.push_back(seam.writes() - before);
      ASSERT_GE(writes.back(), 2u);  // every change of the sequence writes both copies
    }
    EXPECT_EQ(keys_of(db.get()), m);
    stor_db_close(db.get());
  }
  for (size_t i = 0; i < seq.size(); ++i) {
    for (uint64_t w = 1; w <= writes[i]; ++w) {
      SCOPED_TRACE(testing::Message() << "change " << i << ", write " << w << " of " << writes[i]);
      auto t = fresh();
      test::FaultSeam seam;
      QuietStdout quiet;
      Model before = start_;
      {
        auto db = t->open(STOR_DB_OPEN_WRITE);
        for (size_t j = 0; j < i; ++j) ASSERT_EQ(apply_db(db.get(), seq[j]), apply_model(before, seq[j]));
        Model after = before;
        apply_model(after, seq[i]);
        seam.fail_write_at(w, ENOSPC);
        EXPECT_EQ(apply_db(db.get(), seq[i]), -1);
        // Failed until reopened: nothing more is written, whatever is asked.
        const uint64_t at_fault = seam.writes();
        for (size_t j = i + 1; j < seq.size(); ++j) EXPECT_EQ(apply_db(db.get(), seq[j]), -1);
        EXPECT_EQ(apply_db(db.get(), seq[i]), -1);
        EXPECT_EQ(seam.writes(), at_fault);
        const Model seen = keys_of(db.get());
        EXPECT_TRUE(seen == before || seen == after) << "searches see a half-made change";
        stor_db_close(db.get());
      }
      Model now;
      {
        auto db = open_rw(*t);
        ASSERT_TRUE(db);
        now = keys_of(db.get());
        stor_db_close(db.get());
      }
      Model after = before;
      apply_model(after, seq[i]);
      ASSERT_TRUE(now == before || now == after) << "not a committed state";
      EXPECT_TRUE(t->copies_equal());
      EXPECT_EQ(copy_alone(*t, 0), now);
      EXPECT_EQ(copy_alone(*t, 1), now);
      // The database works on from the state it kept.
      {
        auto db = open_rw(*t);
        ASSERT_TRUE(db);
        for (size_t j = i + 1; j < seq.size(); ++j) EXPECT_EQ(apply_db(db.get(), seq[j]), apply_model(now, seq[j]));
        stor_db_close(db.get());
      }
      EXPECT_EQ(copy_alone(*t, 0), now);
      EXPECT_EQ(copy_alone(*t, 1), now);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, WriteFault, ::testing::Values(test::DbForm::Folder, test::DbForm::Image),
                         [](const auto& info) { return info.param == test::DbForm::Folder ? "Folder" : "Image"; });

}  // namespace
}  // namespace volrec
