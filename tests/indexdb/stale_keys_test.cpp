// The keys a tree copy still holds outside its live tree: in freed blocks that kept their
// node bytes and in node blocks no link reaches. Corrupt links (cycles, addresses outside the
// tree, counts past the node) end the walk without inventing keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "indexdb/format.h"
#include "indexdb/stale_keys.h"
#include "support/indexdb/db_builder.h"

namespace volrec::test {
namespace {

constexpr uint64_t kBlock = 4096;

// A tree over two leaves (keys 0..39 and 40..80), and a free block at the end of the tree.
struct Tree {
  TempDir dir;
  std::string path = dir.file("INDEX00.bin");
  Tree() { build_tree(path, 0, 200, "[40 41]"); }
  uint64_t root() const { return get_u64(read_at(path, idx::kOffRoot, 8).data()); }
  uint64_t leaf(size_t n) const { return leaf_address(path, 0, n); }
  uint64_t free_block() const { return (tree_blocks(path, 0) - 1) * kBlock; }
  // Bytes from the block at `from` (past a free block's links) over the free block.
  void leave_node_bytes_in_free_block(uint64_t from) const {
    const Bytes node = read_at(path, from + 32, kBlock - 32);
    write_at(path, free_block() + 32, node);
  }
};

std::vector<uint64_t> stale_numbers(const Tree& t, std::vector<uint64_t>* blocks = nullptr) {
  std::vector<idx::StaleKey> keys;
  EXPECT_EQ(idx::collect_stale_keys(t.path.c_str(), 0, [](const STOR_BTREE_KEY_T&) { return true; }, &keys), 0);
  std::vector<uint64_t> out;
  for (const idx::StaleKey& k : keys) {
    out.push_back(key_number(k.key));
    // Its key group lies in a slot of its block, and holds it.
    const uint64_t in_block = k.offset - k.block * kBlock;
    EXPECT_TRUE(in_block >= 96 && in_block < 96 + 83 * 48 && (in_block - 96) % 48 == 0) << in_block;
    EXPECT_EQ(get_u64(read_at(t.path, k.offset + 8 + 24, 8).data()), k.key.lKeyId);
    if (blocks != nullptr) blocks->push_back(k.block);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint64_t> numbers(uint64_t from, uint64_t to) {
  std::vector<uint64_t> v;
  for (uint64_t n = from; n < to; ++n) v.push_back(n);
  return v;
}

struct Case {
  const char* name;
  void (*damage)(const Tree& t);
  std::vector<uint64_t> want;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"SoundTree", [](const Tree&) {}, {}},
    // The first leaf freed without being wiped: its keys, and the free block's place.
    {"FreedLeafKeptItsKeys", [](const Tree& t) { t.leave_node_bytes_in_free_block(t.leaf(0)); }, numbers(0, 40)},
    // Noise in a free block is no node.
    {"NoiseInAFreeBlock",
     [](const Tree& t) { write_at(t.path, t.free_block() + 32, pattern(9, kBlock - 32)); }, {}},
    // The root and the head no longer lead to the first leaf; the root's left link names a
    // block far past the tree.
    {"UnreachableLeafBehindABadChildNumber",
     [](const Tree& t) {
       const uint64_t second = t.leaf(1);
       patch_u64(t.path, t.root(), idx::kOffLeftNode, 0x7FFFFFFF000ull);
       patch_u64(t.path, 0, idx::kOffFirstNode, second);
     },
     numbers(0, 40)},
    // Leaves linked in a cycle, and one back to the root: every block is still visited once.
    {"Cycles",
     [](const Tree& t) {
       patch_u64(t.path, t.leaf(1), idx::kOffSiblingNode, t.leaf(0));
       patch_u64(t.path, t.leaf(0), idx::kOffSiblingNode, t.root());
     },
     {}},
    // A count past the node's room makes no sound node; reached from the root, its keys are
    // not taken, and no slot past the block is read.
    {"CountPastTheNode", [](const Tree& t) { patch_u32(t.path, t.leaf(1), idx::kOffKeyCount, 5000); }, {}},
};

class StaleKeys : public ::testing::TestWithParam<Case> {};

TEST_P(StaleKeys, AreTheKeysOfBlocksTheLiveTreeDoesNotReach) {
  Tree t;
  GetParam().damage(t);
  EXPECT_EQ(stale_numbers(t), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Trees, StaleKeys, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StaleKeys, NameTheirBlockAndKeepOnlyTheWantedOnes) {
  Tree t;
  t.leave_node_bytes_in_free_block(t.leaf(1));
  std::vector<uint64_t> blocks;
  EXPECT_EQ(stale_numbers(t, &blocks), numbers(40, 81));
  for (uint64_t b : blocks) EXPECT_EQ(b * kBlock, t.free_block());
  std::vector<idx::StaleKey> some;
  ASSERT_EQ(idx::collect_stale_keys(t.path.c_str(), 0,
                                    [](const STOR_BTREE_KEY_T& k) { return key_number(k) % 2 == 0; }, &some),
            0);
  EXPECT_EQ(some.size(), 21u);
  EXPECT_EQ(idx::collect_stale_keys(t.dir.file("none").c_str(), 0, [](const STOR_BTREE_KEY_T&) { return true; }, &some), -1);
  truncate_to(t.path, t.free_block());  // shorter than its head says
  EXPECT_EQ(idx::collect_stale_keys(t.path.c_str(), 0, [](const STOR_BTREE_KEY_T&) { return true; }, &some), -1);
  EXPECT_EQ(some.size(), 21u) << "a failed pass adds nothing";
}

}  // namespace
}  // namespace volrec::test
