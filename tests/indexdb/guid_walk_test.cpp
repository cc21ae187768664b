// The filtered identifier walk: identifiers the filter refuses passed inside their leaf, and
// leaves holding only such identifiers passed by what the open read of them. Whatever the
// state of the tree, it meets the identifiers, keys and end that a walk reading every leaf
// and asking about every identifier meets, with fewer reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "indexdb/format.h"
#include "indexdb/guid_walk.h"
#include "indexdb/tree.h"
#include "runtime/hooks.h"
#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using writers::make_guid;
using writers::make_key;

// Channel 3 with sub-number 0, as the file search takes them.
bool wanted(const uint8_t* g) { return g[9] == 3 && g[10] == 0 && g[11] == 0 && g[12] == 0; }
const GuidFilter kFilter{[](const uint8_t* g, const void*) { return wanted(g); }, nullptr};
// The same, with the word that says as much for the open's record to test inline.
const GuidFilter kWordFilter{kFilter.wanted, nullptr, 9, 3};

struct Seen {
  std::vector<std::vector<uint8_t>> guids;  // the wanted identifiers met, in order
  std::vector<uint64_t> keys;               // their keys' lKeyId, in order
  int end = 0;
  bool operator==(const Seen& o) const { return guids == o.guids && keys == o.keys && end == o.end; }
};

// The walk of the file search: every identifier in turn, the keys of a wanted one until one
// of them is `stop` (its block would not read) or the keys end.
Seen walk(STOR_DATABASE_T* db, const GuidFilter* filter, const PassableNodes* passable,
          uint64_t stop) {
  Seen seen;
  uint8_t guid[16] = {};
  STOR_BTREE_SEARCH_T s;
  stor_btree_init_search(&s);
  LeafReadAhead ahead;
  for (int guard = 0; guard < 100000; ++guard) {
    seen.end = stor_btree_next_guid(db, &s, guid, &ahead, filter, filter ? passable : nullptr);
    if (seen.end != 0) return seen;
    if (!wanted(guid)) continue;
    seen.guids.emplace_back(guid, guid + 16);
    for (;;) {
      const STOR_BTREE_KEY_T& k = s.pstruKeyGroup->struKey;
      if (std::memcmp(k.byGuid, guid, 16) != 0) break;
      seen.keys.push_back(k.lKeyId);
      if (k.lKeyId == stop) break;
      if (stor_btree_next_key_ahead(db, &s, &ahead) != 0) {
        stor_btree_init_search(&s);
        break;
      }
    }
  }
  ADD_FAILURE() << "the walk does not end";
  return seen;
}

uint64_t key_id(uint32_t serial, unsigned k) { return uint64_t{serial} * 1000 + k; }

// 3000 identifiers of one or two keys: one in 150 wanted, one of them over several leaves; the
// others of channels 1 and 5, the skipped channel FE FE, and channel 3 with sub-number 1.
void fill(const test::TestDb& t) {
  t.create(6000);
  auto db = t.open(STOR_DB_OPEN_WRITE);
  for (uint32_t serial = 0; serial < 3000; ++serial) {
    std::vector<uint8_t> g;
    unsigned keys = 1 + serial % 2;
    if (serial % 150 == 17) {
      g = make_guid(3, 0, serial);
      if (serial == 917) keys = 200;
    } else {
      static const uint16_t kOther[] = {1, 5, 0xFEFE, 3};
      const uint16_t channel = kOther[serial % 4];
      g = make_guid(channel, channel == 3 ? 1 : 0, serial);
    }
    for (unsigned k = 0; k < keys; ++k) {
      const auto kg = make_key(g, k % 3 == 2 ? 32 : 16, 0, k + 1, key_id(serial, k));
      ASSERT_EQ(stor_db_insert(db.get(), &kg), 0);
    }
  }
  stor_db_close(db.get());
}

// Leaves (chain order) that hold no wanted identifier, from a copy's bytes.
std::vector<size_t> unwanted_leaves(const test::TestDb& t) {
  const writers::Bytes tree = t.tree_bytes(0);
  std::vector<size_t> out;
  size_t n = 0;
  for (uint64_t leaf = get_u64(tree.data() + idx::kOffFirstNode); leaf != idx::kNone; ++n) {
    const unsigned char* b = tree.data() + leaf;
    bool any = false;
    for (int32_t i = 0; i < idx::key_count(b); ++i) any = any || wanted(idx::group_key(idx::slot(b, i)));
    if (!any) out.push_back(n);
    leaf = idx::sibling_node(b);
  }
  return out;
}

TEST(FilteredGuidWalk, MeetsWhatAWalkOfEveryLeafMeetsWhateverTheTreesState) {
  test::FaultSeam seam;
  test::TestDb sound;
  fill(sound);
  const std::vector<size_t> plain = unwanted_leaves(sound);
  ASSERT_GT(plain.size(), 20u);
  const size_t a = plain[plain.size() / 2], b = plain[plain.size() / 2 + 1];
  auto leaf = [&](const test::TestDb& t, size_t n) { return test::leaf_address(t.path(0), 0, n); };

  struct Case {
    const char* name;
    void (*damage)(const test::TestDb& t, uint64_t leaf_a, uint64_t leaf_b, uint64_t first);
    uint64_t stop = 0;
  };
  const Case cases[] = {
      {"sound", [](const test::TestDb&, uint64_t, uint64_t, uint64_t) {}},
      {"a wanted identifier's walk stops early", [](const test::TestDb&, uint64_t, uint64_t, uint64_t) {}, key_id(917, 5)},
      {"chain leads back",
       [](const test::TestDb& t, uint64_t la, uint64_t, uint64_t first) {
         test::patch_u64(t.path(0), la, idx::kOffSiblingNode, first);
       }},
      {"chain leads to the head",
       [](const test::TestDb& t, uint64_t la, uint64_t, uint64_t) { test::patch_u64(t.path(0), la, idx::kOffSiblingNode, 0); }},
      {"chain leaves the tree",
       [](const test::TestDb& t, uint64_t la, uint64_t, uint64_t) {
         test::patch_u64(t.path(0), la, idx::kOffSiblingNode, 1ull << 40);
       }},
      {"chain skips a leaf",
       [](const test::TestDb& t, uint64_t la, uint64_t lb, uint64_t) {
         test::patch_u64(t.path(0), la, idx::kOffSiblingNode, idx::sibling_node(t.tree_bytes(0).data() + lb));
       }},
      {"a leaf emptied",
       [](const test::TestDb& t, uint64_t la, uint64_t, uint64_t) {
         test::patch_u32(t.path(0), la, idx::kOffKeyCount, 0);
         test::patch_u32(t.path(0), la, idx::kOffNextFreePos, idx::kOffSlots);
       }},
      {"identifiers out of order in a leaf",
       [](const test::TestDb& t, uint64_t la, uint64_t, uint64_t) {
         test::patch_u64(t.path(0), la, idx::kOffSlots + idx::kGroupSize + idx::kOffKey, 0);
       }},
      {"a leaf's identifier wanted after all",
       [](const test::TestDb& t, uint64_t la, uint64_t, uint64_t) {
         test::patch_u32(t.path(0), la, idx::kOffSlots + idx::kOffKey + 9, 3);
       }},
      {"the first copy fails its check: the second is walked",
       [](const test::TestDb& t, uint64_t la, uint64_t, uint64_t) { test::set_byte(t.path(0), la + 200, 0x5A); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = sound.clone();
    const uint64_t la = leaf(*t, a), lb = leaf(*t, b);
    c.damage(*t, la, lb, leaf(*t, plain[0]));  // back to a leaf passed before

    for (const GuidFilter* filter : {&kFilter, &kWordFilter}) {
      SCOPED_TRACE(filter == &kFilter ? "called" : "word");
      testing::internal::CaptureStdout();
      STOR_DATABASE_T db = t->entry();
      PassableNodes passable(*filter);
      int opened;
      {
        PassableNodes::Recording recording(&passable);
        opened = stor_db_open(&db);
      }
      // A record keeping the bytes of a few nodes only: the walk reads the others.
      STOR_DATABASE_T again = t->entry();
      PassableNodes few(*filter, 3 * idx::kBlockSize);
      {
        PassableNodes::Recording recording(&few);
        ASSERT_EQ(stor_db_open(&again), 0);
      }
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(opened, 0);
      // Bytes the walks read of the copies.
      runtime::Hooks h = runtime::installed_hooks();
      auto bytes = std::make_shared<uint64_t>(0);
      h.on_read = [bytes, before = h.on_read](const std::string& path, uint64_t off, uint64_t n) {
        if (before) before(path, off, n);
        *bytes += n;
      };
      runtime::ScopedHooks counted(h);
      const Seen want = walk(&db, nullptr, nullptr, c.stop);
      const uint64_t read_all = std::exchange(*bytes, 0);
      const Seen got = walk(&db, filter, &passable, c.stop);
      const uint64_t read_passing = *bytes;
      EXPECT_TRUE(got == want) << got.guids.size() << " " << want.guids.size() << " "
                               << got.keys.size() << " " << want.keys.size() << " " << got.end
                               << " " << want.end;
      EXPECT_GT(want.guids.size(), 5u);
      EXPECT_LT(read_passing, read_all / 2);
      // The same walks of a copy whose record kept the bytes of a few nodes only: the nodes come
      // to after nodes passed were taken as the open kept them, not read.
      walk(&again, nullptr, nullptr, c.stop);
      *bytes = 0;
      EXPECT_TRUE(walk(&again, filter, &few, c.stop) == want);
      EXPECT_LT(read_passing, *bytes);
      // A walk with the filter but no record of the open reads what the plain walk reads.
      EXPECT_TRUE(walk(&db, filter, nullptr, c.stop) == want);
      stor_db_close(&db);
      stor_db_close(&again);
    }
  }
}

}  // namespace
}  // namespace volrec
