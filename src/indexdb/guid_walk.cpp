#include "indexdb/guid_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec {

namespace {

// memcmp's sign for two 16-byte identifiers: byte order is the order of their big-endian
// halves. The walk compares every key it passes, so this stays out of the library call.
int compare_guid(const unsigned char* a, const unsigned char* b) {
  for (size_t half = 0; half < idx::kGuidSize; half += 8) {
    const uint64_t x = (uint64_t{get_be32(a + half)} << 32) | get_be32(a + half + 4);
    const uint64_t y = (uint64_t{get_be32(b + half)} << 32) | get_be32(b + half + 4);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

int LeafReadAhead::read(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr) {
  using idx::kBlockSize;
  if (tree == nullptr || buf == nullptr || tree->bWritable != 0 || !idx::in_region(tree, addr)) {
    m_Size = 0;
    m_RunBlocks = 1;
    return idx::read_tree_node(tree, buf, addr);
  }
  if (m_Tree == tree && addr >= m_Start && addr - m_Start < m_Size) {
    std::memcpy(buf, m_Bytes.get() + (addr - m_Start), kBlockSize);
    return idx::verify_block(tree, buf, kBlockSize, addr) == 0 && idx::is_tree_node(tree, buf, addr)
               ? static_cast<int>(kBlockSize)
               : -1;
  }
  // The chain goes on where the last run ended: read twice as far ahead. Anywhere else it
  // starts again from the one leaf.
  const bool goes_on = m_Tree == tree && m_Size > 0 && addr == m_Start + m_Size;
  m_RunBlocks = goes_on ? std::min(2 * m_RunBlocks, kMaxRunBlocks) : 1;
  const uint64_t left = (tree->lEndOff - addr) / kBlockSize;  // addr is in the region
  const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(m_RunBlocks, left));
  if (run > 1 && !m_Bytes) m_Bytes.reset(new (std::nothrow) unsigned char[size_t{kMaxRunBlocks} * kBlockSize]);
  m_Tree = tree;
  m_Start = addr;
  m_Size = 0;
  if (run <= 1 || !m_Bytes) {
    const int n = idx::read_tree_node(tree, buf, addr);
    m_Size = n == -1 ? 0 : kBlockSize;
    return n;
  }
  const int got = stor_atomic_read(tree->iFd, m_Bytes.get(), run * kBlockSize, addr);
  if (got == -1) {
    // As the leaf's own read failing.
    idx::db_log("read error.\n");
    tree->iBtreeStatus = 2;
    m_RunBlocks = 1;
    return -1;
  }
  const uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(got), kBlockSize);
  std::memcpy(buf, m_Bytes.get(), first);
  // Only whole blocks are held; a block cut off by a short read is read again on its own.
  m_Size = static_cast<uint32_t>(got) / kBlockSize * kBlockSize;
  if (idx::verify_block(tree, buf, first, addr) != 0 || !idx::is_tree_node(tree, buf, addr)) {
    m_Size = 0;
    return -1;
  }
  return static_cast<int>(first);
}

int stor_btree_next_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, uint8_t* guid,
                         LeafReadAhead* ahead) {
  if (db == nullptr || s == nullptr || guid == nullptr) return -1;
  // Along the leaves from the cursor's key; a leaf out of order, or one that cannot be
  // read, leaves it to the root.
  while (s->bFirst == 0 && s->iKeyPos >= 0) {
    const int32_t count = std::min<int32_t>(idx::key_count(s->struNode), idx::kMaxGroups);
    bool disorder = false;
    for (int32_t i = s->iKeyPos; i < count; ++i) {
      const unsigned char* key = idx::group_key(idx::slot(s->struNode, i));
      const int c = compare_guid(key + idx::kKeyGuid, guid);
      if (c < 0) {
        disorder = true;
        break;
      }
      if (c > 0) {
        s->iKeyPos = i;
        s->struKeyGroup = idx::decode_group(record_view<idx::kGroupSize>(idx::slot(s->struNode, i)));
        s->pstruKeyGroup = &s->struKeyGroup;
        std::memcpy(guid, key + idx::kKeyGuid, idx::kGuidSize);
        return 0;
      }
    }
    // The leaf ends within this identifier: on to the next leaf's first key.
    s->iKeyPos = count - 1;
    if (disorder || count <= 0 || stor_btree_next_key_ahead(db, s, ahead) != 0) break;
  }
  stor_btree_init_search(s);
  const int r = stor_btree_get_guid_in_turn(db, guid);
  if (r != 0) return r;
  // The cursor takes the place the descent found.
  STOR_BTREE_MEM_T* tree = idx::search_tree(db);
  // The slot the descent stopped at (stor_btree_get_guid_in_turn read the identifier there).
  const ptrdiff_t at = (tree->pstruKeyGroup - idx::slot(tree->pstruActiveNode, 0)) /
                       static_cast<ptrdiff_t>(idx::kGroupSize);
  if (at < 0 || at >= idx::key_count(tree->pstruActiveNode)) return -1;
  std::memcpy(s->struNode, tree->pstruActiveNode, idx::kBlockSize);
  s->lNodeId = idx::active_addr(tree);
  s->iKeyPos = static_cast<int32_t>(at);
  s->bFirst = 0;
  s->struKeyGroup = idx::decode_group(record_view<idx::kGroupSize>(idx::slot(s->struNode, s->iKeyPos)));
  s->pstruKeyGroup = &s->struKeyGroup;
  return 0;
}

}  // namespace volrec
