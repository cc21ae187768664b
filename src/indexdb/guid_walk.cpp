#include "indexdb/guid_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "indexdb/io.h"
#include "indexdb/tree.h"
#include "runtime/large_memory.h"

namespace volrec {

namespace {

// memcmp's sign for two 16-byte identifiers: byte order is the order of their big-endian
// halves. The walk compares every key it passes, so this stays out of the library call.
inline __attribute__((always_inline)) int compare_guid(const unsigned char* a, const unsigned char* b) {
  for (size_t half = 0; half < idx::kGuidSize; half += 8) {
    const uint64_t x = (uint64_t{get_be32(a + half)} << 32) | get_be32(a + half + 4);
    const uint64_t y = (uint64_t{get_be32(b + half)} << 32) | get_be32(b + half + 4);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

thread_local PassableNodes* t_passable = nullptr;

}  // namespace

PassableNodes::Recording::Recording(PassableNodes* nodes) : m_Outer(t_passable) { t_passable = nodes; }
PassableNodes::Recording::~Recording() { t_passable = m_Outer; }

PassableNodes::~PassableNodes() {
  for (void* b : m_Memory) runtime::give_large_block(b);
}

void PassableNodes::forget() {
  m_Nodes.clear();
  m_Kept.clear();
  m_KeptBytes = 0;  // the blocks stay for the next copy's bytes
}

void PassableNodes::keep(uint64_t addr, const unsigned char* block) {
  if (m_KeptBytes + idx::kBlockSize > m_KeepBytes) return;
  const size_t n = m_KeptBytes / runtime::kLargeBlock;
  try {
    if (n == m_Memory.size()) {
      void* b = runtime::take_large_block();
      if (b == nullptr) {
        m_KeptBytes = m_KeepBytes;  // none given: the walk reads the rest
        return;
      }
      m_Memory.push_back(b);
    }
    unsigned char* at =
        static_cast<unsigned char*>(m_Memory[n]) + m_KeptBytes % runtime::kLargeBlock;
    m_Kept.push_back({addr, at});
    std::memcpy(at, block, idx::kBlockSize);
    m_KeptBytes += idx::kBlockSize;
  } catch (...) {
    m_KeptBytes = m_KeepBytes;
  }
}

void PassableNodes::scan_start(const STOR_BTREE_MEM_T* tree) {
  if (m_Complete || m_Failed || tree->bWritable != 0) return;
  m_Tree = tree;
  m_Start = tree->lStartOff;
  m_Blocks = tree->struBTHead.lNodes;
  forget();
}

void PassableNodes::scanned(const STOR_BTREE_MEM_T* tree, uint64_t addr, const unsigned char* block) {
  if (tree != m_Tree || m_Complete || m_Failed || idx::block_type(block) != idx::kTypeNode) return;
  // The scan goes up the copy block by block; anything else is not recorded.
  if (addr < m_Start || (addr - m_Start) / idx::kBlockSize >= m_Blocks ||
      (!m_Nodes.empty() && addr <= m_Nodes.back().addr) ||
      (!m_Kept.empty() && addr <= m_Kept.back().addr))
    return;
  const int32_t count = idx::key_count(block);  // verified: 0..83
  // Identifiers must ascend (a walk passing through meets no disorder), and none of them be
  // wanted; a run of one identifier is asked about once. Any other node a walk reads.
  for (int32_t k = 0; k < count; ++k) {
    const unsigned char* guid = idx::group_key(idx::slot(block, k)) + idx::kKeyGuid;
    const int c = k == 0 ? 1 : compare_guid(guid, guid - idx::kGroupSize);
    if (c < 0 || (c > 0 && m_Filter(guid))) {
      keep(addr, block);
      return;
    }
  }
  Node n{};
  n.addr = addr;
  n.sibling = idx::sibling_node(block);
  n.empty = count == 0;
  if (count > 0) {
    std::memcpy(n.first, idx::group_key(idx::slot(block, 0)), idx::kKeySize);
    std::memcpy(n.last, idx::group_key(idx::slot(block, count - 1)), idx::kKeySize);
  }
  try {
    m_Nodes.push_back(n);
  } catch (...) {
    m_Failed = true;
  }
}

void PassableNodes::scan_end(const STOR_BTREE_MEM_T* tree, bool complete) {
  if (tree != m_Tree || m_Complete || m_Failed) return;
  if (complete) {
    m_Complete = true;
    return;
  }
  m_Tree = nullptr;
  forget();
}

bool PassableNodes::holds(const STOR_BTREE_MEM_T* tree, uint64_t addr) const {
  return m_Complete && !m_Failed && tree == m_Tree && tree->lStartOff == m_Start &&
         tree->struBTHead.lNodes == m_Blocks && idx::in_region(tree, addr);
}

const PassableNodes::Node* PassableNodes::at(const STOR_BTREE_MEM_T* tree, uint64_t addr) const {
  if (!holds(tree, addr)) return nullptr;
  const auto it = std::lower_bound(m_Nodes.begin(), m_Nodes.end(), addr,
                                   [](const Node& n, uint64_t a) { return n.addr < a; });
  return it != m_Nodes.end() && it->addr == addr ? &*it : nullptr;
}

const unsigned char* PassableNodes::kept(const STOR_BTREE_MEM_T* tree, uint64_t addr) const {
  if (!holds(tree, addr)) return nullptr;
  const auto it = std::lower_bound(m_Kept.begin(), m_Kept.end(), addr,
                                   [](const KeptNode& n, uint64_t a) { return n.addr < a; });
  return it != m_Kept.end() && it->addr == addr ? it->bytes : nullptr;
}

int LeafReadAhead::read(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr,
                        const unsigned char* held) {
  using idx::kBlockSize;
  if (tree == nullptr || buf == nullptr || tree->bWritable != 0 || !idx::in_region(tree, addr)) {
    m_Size = 0;
    m_RunBlocks = 1;
    return idx::read_tree_node(tree, buf, addr);
  }
  // Bytes held are checked as a read of the leaf checks what it read.
  if (held == nullptr && m_Tree == tree && addr >= m_Start && addr - m_Start < m_Size)
    held = m_Bytes.get() + (addr - m_Start);
  if (held != nullptr) {
    std::memcpy(buf, held, kBlockSize);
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

namespace {

// The step from a used-up leaf of the walk (its last key identifier in `guid`) to the next leaf
// that holds a key: the leaves the walk would only pass through are passed where `passable`
// names them, as scanning each would pass them (its identifiers ascend from the last one
// passed, none wanted; `guid` ends as the identifier of its last key), and the first other
// one is read with every check.
int step_past(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, LeafReadAhead* ahead, uint8_t* guid,
              const PassableNodes* passable) {
  const int32_t count = idx::key_count(s->struNode);
  uint64_t next = idx::sibling_node(s->struNode);
  const unsigned char* last = count > 0 ? idx::group_key(idx::slot(s->struNode, count - 1)) : nullptr;
  const unsigned char* held = nullptr;
  if (passable != nullptr) {
    const STOR_BTREE_MEM_T* tree = idx::search_tree(db);
    bool passed = false;
    while (next != idx::kNone && s->lLeafSteps < tree->struBTHead.lNodes) {
      const PassableNodes::Node* n = passable->at(tree, next);
      if (n == nullptr) break;
      if (!n->empty) {
        // A chain that leads back is read, and fails, as before.
        if (last != nullptr && idx::compare_key_bytes(n->first, last) < 0) break;
        last = n->last;
        std::memcpy(guid, n->last + idx::kKeyGuid, idx::kGuidSize);
      }
      ++s->lLeafSteps;
      next = n->sibling;
      passed = true;
    }
    // The node come to after nodes passed unread is taken as the open read it, too; a leaf
    // right after one read is read again.
    if (passed && ahead != nullptr) held = passable->kept(tree, next);
  }
  return stor_btree_step_leaf(db, s, ahead, next, last, held);
}

}  // namespace

int stor_btree_next_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, uint8_t* guid,
                         LeafReadAhead* ahead, const GuidFilter* filter,
                         const PassableNodes* passable) {
  if (db == nullptr || s == nullptr || guid == nullptr) return -1;
  auto wanted = [&] { return filter == nullptr || (*filter)(guid); };
  for (;;) {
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
          std::memcpy(guid, key + idx::kKeyGuid, idx::kGuidSize);
          // Refused: its keys are passed over from here, as a call for the next one would.
          if (!wanted()) continue;
          s->iKeyPos = i;
          s->struKeyGroup = idx::decode_group(record_view<idx::kGroupSize>(idx::slot(s->struNode, i)));
          s->pstruKeyGroup = &s->struKeyGroup;
          return 0;
        }
      }
      // The leaf ends within this identifier: on to the next leaf's first key.
      s->iKeyPos = count - 1;
      if (disorder || count <= 0) break;
      // Nodes are passed unread only for the filter they were recorded with.
      if (step_past(db, s, ahead, guid, filter != nullptr ? passable : nullptr) != 0) break;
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
    if (wanted()) return 0;
    // Refused: the walk goes on from its first key, as a call for the next one would.
  }
}

}  // namespace volrec

namespace volrec::idx {

void note_scan_start(const STOR_BTREE_MEM_T* tree) {
  if (t_passable != nullptr) t_passable->scan_start(tree);
}
void note_scanned(const STOR_BTREE_MEM_T* tree, uint64_t addr, const unsigned char* block) {
  if (t_passable != nullptr) t_passable->scanned(tree, addr, block);
}
void note_scan_end(const STOR_BTREE_MEM_T* tree, bool complete) {
  if (t_passable != nullptr) t_passable->scan_end(tree, complete);
}

}  // namespace volrec::idx
