// Verified block reads, stamped block writes, the path cache and node editing at the cursor.
#include <cstring>

#include "indexdb/io.h"
#include "runtime/posix_file.h"
#include "indexdb/tree.h"

namespace volrec {

using idx::db_log;
using idx::kBlockSize;
using idx::kNone;

using idx::in_region;

namespace {

using ull = unsigned long long;

// Used for the log lines alone; in_region does its own check. With three blocks the result is
// lStartOff plus two block sizes.
ull last_block(const STOR_BTREE_MEM_T* t) { return static_cast<ull>(t->lEndOff - kBlockSize); }

// Changes the caller's buffer: the modification number and the checksum are written into it before
// it goes to disk. The message must take three long long values: the address, the region start and
// the last block.
int write_stamped(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr, bool with_sum,
                  const char* region_msg) {
  if (tree == nullptr || buf == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (!in_region(tree, addr)) {
    db_log(region_msg, static_cast<ull>(addr), static_cast<ull>(tree->lStartOff), last_block(tree));
    return -1;
  }
  // The number goes in before the checksum is computed, so that the sum is taken over the block as
  // it will be stored.
  put_u64(buf + idx::kOffModifyId, tree->lCurModifyId);
  put_u32(buf + idx::kOffCheckSum,
          with_sum ? stor_get_check_sum_by_type(buf, idx::block_type(buf)) : 0);
  idx::note_write(tree, addr);
  int n = stor_atomic_write(tree->iFd, buf, kBlockSize, addr);
  // A short write leaves a partly written block, so it counts as a failure just like -1.
  return n == static_cast<int>(kBlockSize) ? n : -1;
}

STOR_BTREE_PATH_T* entry(STOR_BTREE_MEM_T* t, int pos) { return &t->pstruNodeList[pos]; }

// No I/O and no bounds check: pos must be a loaded level. The active node has to be set before
// set_cursor, which derives the key group pointer from it.
void make_active(STOR_BTREE_MEM_T* t, int pos) {
  t->iListPos = pos;
  t->pstruActiveNode = entry(t, pos)->struNode;
  idx::set_cursor(t, 0);
  t->lCurChild = idx::left_node(t->pstruActiveNode);
}

}  // namespace

// The status tells failures apart: 2 for bad arguments, a bad address or a failed read, 3 (set by
// verify_block) for bad contents. The open relies on this to recognise a damaged block. Head and
// free blocks are accepted too; use read_tree_node where only a node will do.
int stor_btree_read_node(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr) {
  if (tree == nullptr || buf == nullptr) {
    db_log("input error.\n");
    if (tree) tree->iBtreeStatus = 2;
    return -1;
  }
  if (!in_region(tree, addr)) {
    db_log("read lOff (%llx) [%llx %llx]error.\n", static_cast<ull>(addr),
           static_cast<ull>(tree->lStartOff), last_block(tree));
    tree->iBtreeStatus = 2;
    return -1;
  }
  int n = stor_atomic_read(tree->iFd, buf, kBlockSize, addr);
  if (n == -1) {
    db_log("read error.\n");
    tree->iBtreeStatus = 2;
    return -1;
  }
  // A short read is not refused here. verify_block zero-fills the rest and the checksum decides,
  // so the returned count can be below the block size.
  return idx::verify_block(tree, buf, static_cast<uint32_t>(n), addr) == 0 ? n : -1;
}

int stor_btree_write_node(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr) {
  return write_stamped(tree, buf, addr, true, "write lOff (%llx) [%llx %llx]error.\n");
}

// Stores 0 as the checksum but still stamps the modification number. Reading the block back fails
// with status 3 unless its computed sum happens to be 0.
int stor_btree_write_node_4_test(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr) {
  return write_stamped(tree, buf, addr, false, "write lOff (%llu) [%llu %llu]error.\n");
}

int stor_db_sync_data(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr || tree->iFd < 0) {
    db_log("input error.\n");
    return -1;
  }
  return runtime::file_sync(tree->iFd) == 0 ? 0 : -1;
}

// Goes one level down the path, from iListPos -1 to entry 0 for the root. An entry that already
// holds addr is reused without a read, with its unsaved edits. iListPos moves before any I/O and
// is not moved back when a later step fails.
int stor_btree_load_hierarchy_node(STOR_BTREE_MEM_T* tree, uint64_t addr) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (tree->pstruNodeList == nullptr) {
    db_log("nodelist error (%d).\n", tree->iLevelNum);
    return -1;
  }
  if (addr == kNone) return -1;
  // -1 is valid: it means that no level is loaded yet, as after an open or discard_changes.
  if (tree->iListPos < -1) {
    db_log("invalid hierarchy node pos.\n");
    return -1;
  }
  tree->iListPos++;
  if (tree->iListPos > tree->iLevelNum - 1) {
    db_log("ooh, should't happen that.\n");
    return -1;
  }
  STOR_BTREE_PATH_T* e = entry(tree, tree->iListPos);
  // The entry's buffer is about to be overwritten by another node, so its unsaved edits must reach
  // the disk first.
  if (e->bDirty && e->lNodeId != addr) {
    if (stor_btree_write_node(tree, e->struNode, e->lNodeId) == -1) {
      db_log("write node error.\n");
      return -1;
    }
    e->bDirty = 0;
  }
  if (e->lNodeId != addr) {
    if (idx::read_tree_node(tree, e->struNode, addr) == -1) {
      db_log("read node error.\n");
      tree->pstruActiveNode = nullptr;
      // The buffer may now hold part of the failed block. Forgetting the address keeps a later
      // load from taking it for a cached copy.
      e->lNodeId = kNone;
      e->bDirty = 0;
      return -1;
    }
    e->lNodeId = addr;
    e->bDirty = 0;
  }
  make_active(tree, tree->iListPos);
  return 0;
}

// Unlike the hierarchy load, this reads every time and drops unsaved edits of that entry without
// writing them. iListPos and the cursor stay put, so if pos is the active level, the active node's
// bytes change under the cursor.
int stor_btree_load_node_by_pos(STOR_BTREE_MEM_T* tree, uint64_t addr, int pos) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (tree->pstruNodeList == nullptr) {
    db_log("nodelist error.\n");
    return -1;
  }
  if (addr == kNone) {
    db_log("input node id error.\n");
    return -1;
  }
  if (pos < 0) {
    db_log("invalid hierarchy node pos.\n");
    return -1;
  }
  if (pos > tree->iLevelNum - 1) {
    db_log("ooh, should't happen that.\n");
    return -1;
  }
  STOR_BTREE_PATH_T* e = entry(tree, pos);
  if (idx::read_tree_node(tree, e->struNode, addr) == -1) {
    db_log("read node error.\n");
    e->lNodeId = kNone;
    e->bDirty = 0;
    return -1;
  }
  e->lNodeId = addr;
  e->bDirty = 0;
  return 0;
}

// Forgets the address and any unsaved edits; the next hierarchy load at this level must read from
// disk. The buffer's bytes stay as they are.
int stor_btree_erase_node_by_pos(STOR_BTREE_MEM_T* tree, int pos) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (pos < 0) {
    db_log("invalid hierarchy node pos.\n");
    return -1;
  }
  if (tree->pstruNodeList == nullptr || pos > tree->iLevelNum - 1) {
    db_log("ooh, should't happen that.\n");
    return -1;
  }
  entry(tree, pos)->lNodeId = kNone;
  entry(tree, pos)->bDirty = 0;
  return 0;
}

// Uses the parent still cached in the path, without I/O. The cursor restarts at slot 0, not at the
// group the descent went through, so callers must position it again.
int stor_parent_btree(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (tree->iListPos <= 0 || tree->pstruNodeList == nullptr) return -1;
  make_active(tree, tree->iListPos - 1);
  return 0;
}

// Writes the dirty nodes, then the head, then syncs; 0 means that all three succeeded. It stops at
// the first error, and since each flag is cleared only after its own write, another call resumes
// with what is still dirty.
int stor_btree_flush_hierarchy(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  for (int i = 0; tree->pstruNodeList != nullptr && i < tree->iLevelNum; ++i) {
    STOR_BTREE_PATH_T* e = entry(tree, i);
    if (e->bDirty) {
      if (stor_btree_write_node(tree, e->struNode, e->lNodeId) == -1) {
        db_log("write node error.\n");
        return -1;
      }
      e->bDirty = 0;
    }
    // The root absorbed its child: the shape changed under every cached level.
    if (tree->iMode == 2) e->lNodeId = kNone;
  }
  if (tree->bHeadDirty == 1) {
    unsigned char head[idx::kHeadSize];
    // The head is shorter than a block and bypasses write_stamped, so its number and checksum are
    // set here, in the same order: number, encoding, sum, then the sum patched into the encoded
    // bytes.
    tree->struBTHead.lModifyId = tree->lCurModifyId;
    idx::encode_head(tree->struBTHead, head);
    tree->struBTHead.iCheckSum = stor_get_check_sum_by_type(head, idx::kTypeHead);
    put_u32(head + idx::kOffCheckSum, tree->struBTHead.iCheckSum);
    idx::note_write(tree, tree->lStartOff);
    if (stor_atomic_write(tree->iFd, head, idx::kHeadSize, tree->lStartOff) !=
        static_cast<int>(idx::kHeadSize)) {
      db_log("write btree head error.\n");
      return -1;
    }
    tree->bHeadDirty = 0;
  }
  if (stor_db_sync_data(tree) != 0) {
    db_log("sync btree data error.\n");
    return -1;
  }
  return 0;
}

// Absent links must be kNone rather than 0, because relocate_block shifts every other value as an
// address. The checksum stays 0 until the node is written.
void stor_memset_node_btree(unsigned char* node) {
  if (node == nullptr) {
    db_log("input error.\n");
    return;
  }
  std::memset(node, 0, kBlockSize);
  put_u32(node + idx::kOffType, idx::kTypeNode);
  idx::set_key_count(node, 0);
  idx::set_left_node(node, kNone);
  idx::set_sibling_node(node, kNone);
}

// Inserts at the cursor, which then stands on the new group. With 5 groups and iKeyPos 2, groups 2
// to 4 move to 3 to 5 and the count becomes 6. iKeyPos equal to the count appends. A full node
// returns -1; splitting is left to the caller.
int stor_insert_node_btree(STOR_BTREE_MEM_T* tree, const unsigned char* group) {
  if (tree == nullptr || group == nullptr || tree->pstruActiveNode == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  unsigned char* n = tree->pstruActiveNode;
  int32_t count = idx::key_count(n);
  if (count < 0 || count >= idx::kMaxGroups || tree->iKeyPos < 0 || tree->iKeyPos > count)
    return -1;
  unsigned char* at = idx::slot(n, tree->iKeyPos);
  std::memmove(at + idx::kGroupSize, at, idx::kGroupSize * static_cast<size_t>(count - tree->iKeyPos));
  std::memcpy(at, group, idx::kGroupSize);
  idx::set_key_count(n, count + 1);
  idx::mark_active_dirty(tree);
  return 0;
}

// Removes the group at the cursor. With 5 groups and iKeyPos 1, groups 2 to 4 move to 1 to 3, slot
// 4 is zeroed and the count becomes 4. The cursor keeps its position and so stands on the
// following group, or just past the end if the last one went.
int stor_delete_node_btree(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr || tree->pstruActiveNode == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  unsigned char* n = tree->pstruActiveNode;
  int32_t count = idx::key_count(n);
  // Only a slot that holds a key group can be removed.
  if (tree->iKeyPos < 0 || tree->iKeyPos >= count) {
    db_log("can't dele at end of node.\n");
    return -1;
  }
  unsigned char* at = idx::slot(n, tree->iKeyPos);
  std::memmove(at, at + idx::kGroupSize, idx::kGroupSize * static_cast<size_t>(count - 1 - tree->iKeyPos));
  idx::set_key_count(n, count - 1);
  std::memset(idx::slot(n, count - 1), 0, idx::kGroupSize);
  idx::mark_active_dirty(tree);
  return 0;
}

// Appends the cursor's group to spare, then deletes it from the active node. The copy must come
// first, since the deletion slides the next group into the same slot. Repeated calls therefore
// move successive groups in order. Writing spare is up to the caller.
int stor_move_key_to_spare_node(STOR_BTREE_MEM_T* tree, unsigned char* spare) {
  if (tree == nullptr || spare == nullptr) {
    db_log("input error.\n");
    db_log("insert spare node error.\n");
    return -1;
  }
  int32_t count = idx::key_count(spare);
  if (count < 0 || count >= idx::kMaxGroups) {
    db_log("insert spare node error, node is full.\n");
    db_log("insert spare node error.\n");
    return -1;
  }
  std::memcpy(idx::slot(spare, count), tree->pstruKeyGroup, idx::kGroupSize);
  idx::set_key_count(spare, count + 1);
  if (stor_delete_node_btree(tree) == -1) {
    db_log("delete node error during split.\n");
    return -1;
  }
  return 0;
}

}  // namespace volrec

namespace volrec::idx {

// Expects got to be no larger than a block. The checksum is chosen by the type stored in the block
// itself; the key count is checked for nodes only, so callers must still test the type.
int verify_block(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint32_t got, uint64_t addr) {
  // A short read leaves no stale bytes behind to pass the checksum by accident.
  if (got < kBlockSize) std::memset(buf + got, 0, kBlockSize - got);
  uint32_t stored = block_sum(buf);
  uint32_t type = block_type(buf);
  uint32_t computed = stor_get_check_sum_by_type(buf, type);
  if (stored != computed) {
    db_log("read Node (%llx) checkSum (%u) error (%u).\n", static_cast<unsigned long long>(addr),
           stored, computed);
    tree->iBtreeStatus = 3;
    return -1;
  }
  // A node whose count does not fit the block is as corrupt as one with a bad checksum.
  if (type == kTypeNode && !node_shape_ok(buf)) {
    db_log("read Node (%llx) keyCount (%d) nextFreePos (%u) error.\n",
           static_cast<unsigned long long>(addr), key_count(buf), next_free_pos(buf));
    tree->iBtreeStatus = 3;
    return -1;
  }
  return 0;
}

// The first test keeps the subtractions below from wrapping around. Alignment is counted from
// lStartOff, not from the start of the file, and lEndOff itself is already outside.
bool in_region(const STOR_BTREE_MEM_T* t, uint64_t addr) {
  if (t->lEndOff < t->lStartOff || t->lEndOff - t->lStartOff < kBlockSize) return false;
  return addr >= t->lStartOff && addr <= t->lEndOff - kBlockSize &&
         (addr - t->lStartOff) % kBlockSize == 0;
}

// A head or free block can pass its checksum and still be wrong where a link promised a node, so
// this is marked as corruption, status 3.
bool is_tree_node(STOR_BTREE_MEM_T* tree, const unsigned char* buf, uint64_t addr) {
  if (block_type(buf) == kTypeNode) return true;
  db_log("read Node (%llx) type (%u) is not a node.\n", static_cast<unsigned long long>(addr),
         block_type(buf));
  tree->iBtreeStatus = 3;
  return false;
}

int read_tree_node(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr) {
  int n = stor_btree_read_node(tree, buf, addr);
  if (n == -1) return -1;
  return is_tree_node(tree, buf, addr) ? n : -1;
}

// On failure struBTHead keeps its old contents. Only the head is refreshed: lEndOff, iLevelNum and
// lCurModifyId are not recomputed.
int reload_head(STOR_BTREE_MEM_T* tree) {
  unsigned char buf[kBlockSize];
  if (stor_btree_read_node(tree, buf, tree->lStartOff) == -1 || block_type(buf) != kTypeHead)
    return -1;
  tree->struBTHead = decode_head(record_view<kHeadSize>(buf));
  return 0;
}

// Drops all unsaved edits in memory. Every cached address is forgotten because the buffers may
// hold those edits, so later loads read from disk again.
void discard_changes(STOR_BTREE_MEM_T* tree) {
  for (int i = 0; tree->pstruNodeList != nullptr && i < tree->iLevelNum; ++i) {
    tree->pstruNodeList[i].lNodeId = kNone;
    tree->pstruNodeList[i].bDirty = 0;
  }
  tree->iListPos = -1;
  tree->pstruActiveNode = nullptr;
  tree->pstruKeyGroup = nullptr;
  tree->pstruSavedKeyGroup = nullptr;
  tree->bHeadDirty = 0;
  // reload_head can set the status itself; restoring it keeps the state that the caller had
  // before.
  uint32_t status = tree->iBtreeStatus;
  reload_head(tree);
  tree->iBtreeStatus = status;
}

// Needs an active node. iKeyPos and pstruKeyGroup must change together: inserts and deletes use
// the index, while stor_move_key_to_spare_node copies through the pointer.
void set_cursor(STOR_BTREE_MEM_T* tree, int32_t pos) {
  tree->iKeyPos = pos;
  tree->pstruKeyGroup = slot(tree->pstruActiveNode, pos);
}

// Does nothing when the active node is a buffer outside the path; no flush will write such a node.
void mark_active_dirty(STOR_BTREE_MEM_T* tree) {
  if (tree->iListPos >= 0 && tree->pstruNodeList != nullptr &&
      tree->pstruActiveNode == tree->pstruNodeList[tree->iListPos].struNode)
    tree->pstruNodeList[tree->iListPos].bDirty = 1;
}

// Returns kNone also when the entry at iListPos has been erased or its load failed.
uint64_t active_addr(const STOR_BTREE_MEM_T* tree) {
  if (tree->iListPos < 0 || tree->pstruNodeList == nullptr) return kNone;
  return tree->pstruNodeList[tree->iListPos].lNodeId;
}

// Any value other than 1 selects the first copy. The open sets 1 when a read-only database must be
// searched in its second copy.
STOR_BTREE_MEM_T* search_tree(STOR_DATABASE_T* db) {
  return &db->struTree[db->iSearchTree == 1 ? 1 : 0].struBtree;
}

}  // namespace volrec::idx
