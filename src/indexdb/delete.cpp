// Deletion from one copy with bottom-up rebalancing (borrow from or merge with a neighbour,
// remove or collapse an emptied root), and the database delete and renew operations.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec {

using idx::db_log;
using idx::kBlockSize;
using idx::kGroupSize;
using idx::kNone;
using ull = unsigned long long;

namespace {

// A node below this many keys borrows from a neighbour that has more than it, or merges.
constexpr int32_t kBorrowFrom = 41;

// ---- Group arrays of node images (every copy is checked against the 83 slots) -------------

int append_groups(unsigned char* dst, const unsigned char* groups, int32_t n) {
  // Groups are copied whole, so each child address travels with its key. Both limits, bytes moved
  // and slots filled, are tested before anything is written, so a refused append leaves dst as it
  // was.
  const int32_t count = idx::key_count(dst);
  if (n < 0 || static_cast<size_t>(n) * kGroupSize >= 4000 || count + n > idx::kMaxGroups) {
    db_log("fatal error:memcpy overleap!!\n");
    return -1;
  }
  std::memcpy(idx::slot(dst, count), groups, kGroupSize * static_cast<size_t>(n));
  idx::set_key_count(dst, count + n);
  return 0;
}

// Touches only the slots: the leftmost child address stays, so a caller working on an internal
// node must first move slot 0's child there or lose that subtree.
int remove_first_group(unsigned char* node) {
  const int32_t count = idx::key_count(node);
  if (count <= 0) {
    db_log("fatal error:memmove overleap!!\n");
    return -1;
  }
  std::memmove(idx::slot(node, 0), idx::slot(node, 1), kGroupSize * static_cast<size_t>(count - 1));
  // The move leaves the old last group in place twice; the spare copy is zeroed so that no stale
  // key stays beyond the count.
  std::memset(idx::slot(node, count - 1), 0, kGroupSize);
  idx::set_key_count(node, count - 1);
  return 0;
}

// Has no check for an empty node: its caller comes here only with at least kBorrowFrom keys.
void remove_last_group(unsigned char* node) {
  const int32_t count = idx::key_count(node);
  std::memset(idx::slot(node, count - 1), 0, kGroupSize);
  idx::set_key_count(node, count - 1);
}

// Opens slot 0 by moving every group up one slot.
int shift_groups_up(unsigned char* node) {
  const int32_t count = idx::key_count(node);
  if (count + 1 > idx::kMaxGroups) {
    db_log("fatal error:memmove overleap!!\n");
    return -1;
  }
  std::memmove(idx::slot(node, 1), idx::slot(node, 0), kGroupSize * static_cast<size_t>(count));
  // The count already includes slot 0, which still holds its old group until the caller overwrites
  // it.
  idx::set_key_count(node, count + 1);
  return 0;
}

// Leaves the child address of dst_group alone, so a separator can change its key and still lead to
// the same subtree.
void copy_key(unsigned char* dst_group, const unsigned char* src_group) {
  std::memcpy(idx::group_key(dst_group), idx::group_key(src_group), idx::kKeySize);
}

// ---- Rebalancing ---------------------------------------------------------------------------

// What one rebalancing step works on: X (path entry xpos, under-full), its parent P (the
// active node), the separator S in P and the neighbour, read into a buffer of its own.
struct Combine {
  STOR_BTREE_MEM_T* tree;
  unsigned char* x;
  int xpos;
  // Taken while X is still the active node; it identifies X among P's children and is the block
  // freed when X merges into its left neighbour.
  uint64_t xaddr;
  unsigned char* p;
  int32_t sep;  // slot of S in P
  unsigned char* s() const { return idx::slot(p, sep); }
};

// Logs the failure from the innermost step outwards. step is null where the failing helper has
// already logged its own message.
int fail_chain(const char* step, const char* kind, const char* side) {
  if (step) db_log("%s", step);
  db_log("%s", kind);
  db_log("%s", side);
  db_log("combine  error.\n");
  return -1;
}

// Removes S together with its child address, which is that of the right-hand node of the pair.
// That is why both merges empty the right node into the left one. Needs P to be the active node.
int delete_separator(const Combine& c) {
  idx::set_cursor(c.tree, c.sep);
  return stor_delete_node_btree(c.tree);
}

// X is no longer the active node once its parent has been made active, so it is marked through its
// path entry.
void mark_x_dirty(const Combine& c) { c.tree->pstruNodeList[c.xpos].bDirty = 1; }

// Fills X from its right neighbour R, the child of S. With fewer than kBorrowFrom keys R is
// absorbed whole, otherwise it lends one group. With 20 keys in X, a leaf R of 40 gives one node
// of 60 (61 for internal nodes, as S comes down too), while an R of 41 leaves 21 and 40. X changes
// only in its path image here; R is written at once.
int combine_right(const Combine& c, unsigned char* r) {
  const bool leaf = idx::is_leaf(c.x);
  const char* kind = leaf ? "combine right leaf error.\n" : "combine right internal error.\n";
  const char* side = "combine right error.\n";
  const uint64_t raddr = idx::group_child(c.s());
  if (idx::read_tree_node(c.tree, r, raddr) == -1) return fail_chain("read node error.\n", kind, side);
  const int32_t rc = idx::key_count(r);
  if (!leaf) {
    // S comes down into X with R's leftmost child.
    unsigned char g[kGroupSize];
    std::memcpy(g, c.s(), kGroupSize);
    idx::set_group_child(g, idx::left_node(r));
    if (append_groups(c.x, g, 1) != 0) return fail_chain(nullptr, kind, side);
  }
  mark_x_dirty(c);
  if (rc < kBorrowFrom) {
    if (append_groups(c.x, idx::slot(r, 0), rc) != 0) return fail_chain(nullptr, kind, side);
    // R leaves the leaf chain, so X takes over its link to the next leaf.
    if (leaf) idx::set_sibling_node(c.x, idx::sibling_node(r));
    if (stor_free_block_btree(c.tree, raddr) == -1) return fail_chain("free block error.\n", kind, side);
    if (delete_separator(c) != 0) return fail_chain("delete parent data error.\n", kind, side);
    return 0;
  }
  if (leaf) {
    if (append_groups(c.x, idx::slot(r, 0), 1) != 0 || remove_first_group(r) != 0)
      return fail_chain(nullptr, kind, side);
    // A leaf separator repeats the first key of the leaf to its right, so it must follow R's new
    // first key.
    copy_key(c.s(), idx::slot(r, 0));
  } else {
    // S has already come down into X, so R's first key replaces it in P, and that group's child
    // becomes R's leftmost. Both must be read before the group is removed.
    copy_key(c.s(), idx::slot(r, 0));
    idx::set_left_node(r, idx::group_child(idx::slot(r, 0)));
    if (remove_first_group(r) != 0) return fail_chain(nullptr, kind, side);
  }
  // P is the active node here, and the key of S in it has just changed.
  idx::mark_active_dirty(c.tree);
  if (stor_btree_write_node(c.tree, r, raddr) == -1) return fail_chain("write node error.\n", kind, side);
  return 0;
}

// Fills X from its left neighbour L, used when X is P's last child. It mirrors combine_right,
// except that in a merge X is the right-hand node and disappears, so its path entry has to be
// switched to L.
int combine_left(const Combine& c, unsigned char* l, uint64_t laddr) {
  const bool leaf = idx::is_leaf(c.x);
  const char* kind = leaf ? "combine left leaf error.\n" : "combine left internal error.\n";
  const char* side = "combine left error.\n";
  if (idx::read_tree_node(c.tree, l, laddr) == -1) return fail_chain("read node error.\n", kind, side);
  const int32_t lc = idx::key_count(l);
  if (lc < kBorrowFrom) {
    // X goes into L; L's address survives, X's block is freed.
    if (!leaf) {
      unsigned char g[kGroupSize];
      std::memcpy(g, c.s(), kGroupSize);
      // X's leftmost child has no key of its own; S comes down as that key, so the subtree keeps
      // its place between L's groups and X's.
      idx::set_group_child(g, idx::left_node(c.x));
      if (append_groups(l, g, 1) != 0) return fail_chain(nullptr, kind, side);
    }
    if (append_groups(l, idx::slot(c.x, 0), idx::key_count(c.x)) != 0) return fail_chain(nullptr, kind, side);
    if (leaf) idx::set_sibling_node(l, idx::sibling_node(c.x));
    // The merged image exists only in the local buffer, so it is written before the path entry is
    // loaded again from L's address.
    if (stor_btree_write_node(c.tree, l, laddr) == -1) return fail_chain("write node error.\n", kind, side);
    if (stor_free_block_btree(c.tree, c.xaddr) == -1) return fail_chain("free block error.\n", kind, side);
    // The entry still holds the freed X. It is replaced by L at the same level, which
    // stor_btree_rebuild relies on when the root has lost its last key and its remaining child
    // must be in entry 1.
    if (stor_btree_erase_node_by_pos(c.tree, c.xpos) != 0)
      return fail_chain("erase node by pos error.\n", kind, side);
    if (stor_btree_load_node_by_pos(c.tree, laddr, c.xpos) != 0)
      return fail_chain("load node by pos error.\n", kind, side);
    if (delete_separator(c) != 0) return fail_chain("delete parent data error.\n", kind, side);
    return 0;
  }
  if (shift_groups_up(c.x) != 0) return fail_chain(nullptr, kind, side);
  unsigned char* last = idx::slot(l, lc - 1);
  if (leaf) {
    // The leaf group moves over unchanged and, being X's new first key, also becomes the
    // separator.
    std::memcpy(idx::slot(c.x, 0), last, kGroupSize);
    copy_key(c.s(), idx::slot(c.x, 0));
  } else {
    // S comes down as X's first key over X's old leftmost child; L's last key goes up.
    std::memcpy(idx::slot(c.x, 0), c.s(), kGroupSize);
    // X's old leftmost child is saved into slot 0 before the next line overwrites it with the
    // child of L's last group.
    idx::set_group_child(idx::slot(c.x, 0), idx::left_node(c.x));
    idx::set_left_node(c.x, idx::group_child(last));
    copy_key(c.s(), last);
  }
  // Clears the slot that `last` points to, so it has to come after the copies from it.
  remove_last_group(l);
  mark_x_dirty(c);
  idx::mark_active_dirty(c.tree);
  if (stor_btree_write_node(c.tree, l, laddr) == -1) return fail_chain("write node error.\n", kind, side);
  return 0;
}

// One rebalancing step for the under-full non-root active node; leaves its parent active.
int rebalance(STOR_BTREE_MEM_T* tree) {
  // X's image, path position and address are captured now, because stor_parent_btree makes the
  // parent the active node.
  Combine c{tree, tree->pstruActiveNode, tree->iListPos, idx::active_addr(tree), nullptr, 0};
  tree->pstruSavedKeyGroup = nullptr;
  if (stor_parent_btree(tree) != 0) {
    db_log("parent  error.\n");
    db_log("combine  error.\n");
    return -1;
  }
  c.p = tree->pstruActiveNode;
  const int32_t pc = idx::key_count(c.p);
  int32_t jx = -2;  // X's place among P's children: -1 is lLeftNode, j the child of slot j
  if (idx::left_node(c.p) == c.xaddr) {
    jx = -1;
  } else {
    for (int32_t j = 0; j < pc && jx == -2; ++j)
      if (idx::group_child(idx::slot(c.p, j)) == c.xaddr) jx = j;
  }
  if (jx == -2) {
    db_log("should't happen.\n");
    db_log("combine  error.\n");
    return -1;
  }
  auto other = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kBlockSize]);
  if (!other) {
    db_log("malloc error.\n");
    return -1;
  }
  // The right neighbour is preferred; only P's last child turns left. With three keys in P, jx -1
  // pairs with the child of slot 0 through separator 0, and jx 1 with the child of slot 2 through
  // separator 2. jx 2 has nothing to its right and uses the child of slot 1, with separator 2.
  if (jx < pc - 1) {
    c.sep = jx + 1;
    tree->pstruSavedKeyGroup = c.s();
    return combine_right(c, other.get());
  }
  // jx is below zero here only when P has no keys, so X has no neighbour at all and the step
  // fails.
  const uint64_t laddr = jx < 0 ? kNone : (jx == 0 ? idx::left_node(c.p) : idx::group_child(idx::slot(c.p, jx - 1)));
  if (laddr == kNone) {
    db_log("should't happen.\n");
    db_log("combine  error.\n");
    return -1;
  }
  c.sep = jx;
  tree->pstruSavedKeyGroup = c.s();
  return combine_left(c, other.get(), laddr);
}

}  // namespace

// Puts a block at the front of the free list by overwriting it with a free-block image, so
// whatever is still needed from it must have been copied out. Success returns the result of the
// node write, not necessarily 0; callers compare with -1.
int stor_free_block_btree(STOR_BTREE_MEM_T* tree, uint64_t addr) {
  if (tree == nullptr || addr == kNone) {
    db_log("input error.\n");
    return -1;
  }
  STOR_BTREE_HEAD_T& h = tree->struBTHead;
  unsigned char buf[kBlockSize];
  // With an empty list the block becomes both first and last; otherwise it links to the old first
  // block and the last one stays.
  const bool empty = h.lLastFreeNodeAddr == kNone;
  idx::make_free_block(buf, kNone, empty ? kNone : h.lFirstFreeNodeAddr);
  if (empty) h.lLastFreeNodeAddr = addr;
  const int n = stor_btree_write_node(tree, buf, addr);
  if (n == -1) {
    db_log("write node error.\n");
    return -1;
  }
  h.lFirstFreeNodeAddr = addr;
  tree->bHeadDirty = 1;
  return n;
}

// Restores the minimum load from the active node upwards after a key was removed. A merge takes a
// key from the parent, which may leave that under-full in turn; the loop ends at the first node
// with enough keys or at the root.
int stor_btree_rebuild(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  // Each pass rebalances the active node and leaves its parent active: one level per pass.
  for (;;) {
    unsigned char* x = tree->pstruActiveNode;
    const int32_t count = idx::key_count(x);
    if (static_cast<uint32_t>(count) > static_cast<uint32_t>(idx::kMinLoad - 1)) return 0;
    if (tree->iListPos > 0) {
      if (rebalance(tree) != 0) return -1;
      continue;
    }
    // The root has no neighbour to borrow from and may hold any number of keys above zero.
    if (count > 0) return 0;
    const uint64_t root = idx::active_addr(tree);
    const uint64_t child = idx::left_node(x);
    db_log("pstruActiveNode->lLeftNode %llx\n", static_cast<ull>(child / kBlockSize));
    // An empty root without a child was the last leaf: the tree is now empty, and the head loses
    // both its root and its first leaf.
    if (child == kNone) {
      db_log("delete root node.\n");
      if (stor_free_block_btree(tree, root) == -1) {
        db_log("free block error.\n");
        return -1;
      }
      stor_btree_erase_node_by_pos(tree, 0);
      tree->struBTHead.lRootNode = tree->struBTHead.lFirstNode = kNone;
      tree->bHeadDirty = 1;
      return 0;
    }
    db_log("combine root node and first node.\n");
    // The root's only child is in path entry 1 after the merge below it.
    if (tree->iLevelNum < 2 || tree->pstruNodeList[1].lNodeId != child) {
      db_log("should't happen.\n");
      return -1;
    }
    // The child's contents move into the root's block, so the root address in the head stays valid
    // and the tree loses a level. The path image is used because a merge into X has changed only
    // that image. The copy must precede freeing the child.
    std::memcpy(tree->pstruNodeList[0].struNode, tree->pstruNodeList[1].struNode, kBlockSize);
    tree->pstruNodeList[0].bDirty = 1;
    // If the child was the first leaf, that leaf now lives at the root's address.
    if (tree->struBTHead.lFirstNode == child) tree->struBTHead.lFirstNode = root;
    tree->bHeadDirty = 1;
    if (stor_free_block_btree(tree, child) == -1) {
      db_log("free block error.\n");
      return -1;
    }
    stor_btree_erase_node_by_pos(tree, 1);
    tree->iMode = 2;
    return 0;
  }
}

// Removes one exact key from the path images and rebalances. Returns 0 when done, -3 when the key
// is absent and -1 on failure. Flushing is left to the caller.
int stor_delete_btree(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg) {
  if (tree == nullptr || kg == nullptr) {
    db_log("input error.\n");
    db_log("locate extact error.\n");
    return -1;
  }
  auto not_found = [&] {
    std::printf("db can't find key [%llx, %d]\n", static_cast<ull>(kg->struKey.lKeyId),
                static_cast<int>(kg->struKey.iStatus));
    return -3;
  };
  unsigned char want[idx::kKeySize];
  idx::encode_key(kg->struKey, want);
  // The search state of an earlier operation is dropped, so a separator remembered then cannot be
  // rewritten below.
  tree->pstruSavedKeyGroup = nullptr;
  tree->iSavedListPos = -1;
  tree->iListPos = -1;
  uint64_t addr = tree->struBTHead.lRootNode;
  if (addr == kNone) return not_found();
  for (;;) {
    if (stor_btree_load_hierarchy_node(tree, addr) != 0) {
      db_log("load node error.\n");
      db_log("locate extact error.\n");
      return -1;
    }
    const int32_t count = idx::key_count(tree->pstruActiveNode);
    if (count <= 0) {
      if (tree->iListPos == 0) {
        db_log("locate at rootnode,after the tree delete all.\n");
        return not_found();
      }
      db_log("Empty node, should't happen !!\n");
      db_log("locate extact error.\n");
      return -1;
    }
    bool found = false;
    // Keys ascend, so the scan stops at the first greater one, with lCurChild the child of the
    // last key not above the wanted one. Among 10, 20, 30 a search for 20 descends through the
    // child of 20. In a leaf lCurChild is kNone, and only there does an equal key count as found.
    while (tree->iKeyPos < count) {
      const int c = idx::compare_key_bytes(idx::group_key(tree->pstruKeyGroup), want);
      if (c > 0) break;
      if (c == 0) {
        if (tree->lCurChild == kNone) {
          found = true;
          break;
        }
        // A separator equal to the key: it must follow the key's successor.
        tree->pstruSavedKeyGroup = tree->pstruKeyGroup;
        tree->iSavedListPos = tree->iListPos;
      }
      tree->lCurChild = idx::group_child(tree->pstruKeyGroup);
      idx::set_cursor(tree, tree->iKeyPos + 1);
    }
    if (found) break;
    if (tree->lCurChild == kNone) return not_found();
    addr = tree->lCurChild;
  }
  if (stor_delete_node_btree(tree) != 0) {
    db_log("delete node active key error.\n");
    return -1;
  }
  // A separator equal to the key means the key was the first of its leaf, and the successor now
  // stands in its slot. The copy has to happen before the rebuild, which moves groups between
  // nodes and resets the saved pointer.
  if (tree->pstruSavedKeyGroup != nullptr) {
    copy_key(tree->pstruSavedKeyGroup, tree->pstruKeyGroup);
    tree->pstruNodeList[tree->iSavedListPos].bDirty = 1;
  }
  const int r = stor_btree_rebuild(tree);
  if (r == -1) {
    db_log("btree rebuild error.\n");
    return -1;
  }
  return r;
}

// Deletes a key from one copy and flushes the change. An absent key returns -3 before any flush
// and without failing the copy; an error on the way marks the copy through fail_change.
int stor_atomic_delete(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg) {
  if (tree == nullptr || kg == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (!idx::may_change(tree)) return -1;
  tree->iMode = 0;
  const int r = stor_delete_btree(tree, kg);
  if (r == -1) {
    db_log("atomic delete data error.\n");
    idx::fail_change(tree);
    return -1;
  }
  if (r != 0) return r;
  const int f = stor_btree_flush_hierarchy(tree);
  if (f == -1) {
    db_log("flush data error.\n");
    idx::fail_change(tree);
    return -1;
  }
  // Advances only after a successful flush, so the next change carries a new number.
  tree->lCurModifyId++;
  tree->iMode = 0;
  db_log("atomic delete sucessfully.\n");
  return f;
}

namespace {

// The steps of a renew on one copy, in order; both flushes carry the same modification number.
enum class RenewOrder { DeleteFirst, InsertFirst };

int flush_or_fail(STOR_BTREE_MEM_T* t) {
  if (stor_btree_flush_hierarchy(t) == -1) {
    db_log("flush data error.\n");
    idx::fail_change(t);
    return -1;
  }
  return 0;
}

int insert_or_fail(STOR_BTREE_MEM_T* t, const STOR_BTREE_KEYGROUP_T* kg) {
  t->iMode = 0;
  unsigned char group[kGroupSize];
  idx::encode_group(*kg, group);
  // A new key enters at a leaf, where the absence of a child is also how the search recognises the
  // leaf level.
  idx::set_group_child(group, kNone);
  if (stor_insert_btree(t, group, -1) == -1) {
    db_log("atomic insert data error.\n");
    idx::fail_change(t);
    return -1;
  }
  return flush_or_fail(t);
}

// Makes both halves of a renew on one copy, each with its own flush. With DeleteFirst an absent
// old key returns -3 before anything is inserted; with InsertFirst the new key is already flushed
// by then, so the result is 0.
int renew_copy(STOR_BTREE_MEM_T* t, const STOR_BTREE_KEYGROUP_T* old_kg,
               const STOR_BTREE_KEYGROUP_T* new_kg, RenewOrder order) {
  if (!idx::may_change(t)) return -1;
  if (order == RenewOrder::InsertFirst && insert_or_fail(t, new_kg) != 0) return -1;
  t->iMode = 0;
  int r = stor_delete_btree(t, old_kg);
  if (r == -1) {
    db_log("atomic delete data error.\n");
    idx::fail_change(t);
    return -1;
  }
  if (order == RenewOrder::DeleteFirst) {
    if (r != 0) return r;
    if (flush_or_fail(t) != 0 || insert_or_fail(t, new_kg) != 0) return -1;
  } else if (flush_or_fail(t) != 0) {  // an absent old key still leaves the new one inserted
    return -1;
  }
  // Advances once for the two flushes, which together count as one change.
  t->lCurModifyId++;
  t->iMode = 0;
  db_log("atomic delete sucessfully.\n");
  return 0;
}

int renew(STOR_DATABASE_T* db, const STOR_BTREE_KEYGROUP_T* old_kg, const STOR_BTREE_KEYGROUP_T* new_kg,
          RenewOrder order) {
  if (db == nullptr || old_kg == nullptr || new_kg == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  // The first copy makes the change; the second gets the blocks it wrote (its two flushes
  // may write a block twice, which a replay on the second copy could not survive a cut of).
  STOR_BTREE_MEM_T* first = &db->struTree[0].struBtree;
  STOR_BTREE_MEM_T* second = &db->struTree[1].struBtree;
  if (!idx::both_may_change(db)) return -1;
  db_log("index %s\n", db->struTree[0].szPath);
  std::vector<uint64_t> written;
  int r;
  bool recorded;
  {
    // The recorder notes writes to the first copy for as long as it lives; the list is taken
    // before its destructor restores the outer one.
    idx::WriteRecorder recorder(first);
    r = renew_copy(first, old_kg, new_kg, order);
    recorded = recorder.take(&written);
  }
  db_log("atomic_delete return %d\n", r);
  // Only DeleteFirst gets here. Nothing was inserted, and the second copy has not been touched.
  if (r == -3) {
    std::puts("FATAL:can't delete key.");
    return -3;
  }
  if (r != 0) {
    if (r == -1) {
      db_log("atomic delete error.\n");
      idx::first_copy_failed(db);
    }
    return r;
  }
  db_log("index %s\n", db->struTree[1].szPath);
  // The first copy has changed already, but memory ran out while its writes were being noted. An
  // incomplete list would leave the second copy with part of the change, so that copy is failed
  // instead.
  if (!recorded) {
    db_log("malloc error.\n");
    idx::fail_change(second);
    r = -1;
  } else {
    r = idx::carry_blocks(first, second, written);
  }
  db_log("atomic_delete return %d\n", r);
  if (r == -1) {
    db_log("atomic delete error.\n");
    return -1;
  }
  db_log("db delete sucessfully.\n");
  return 0;
}

}  // namespace

}  // namespace volrec

// ---- The C interface ----------------------------------------------------------------

using namespace volrec;

// A delete flushes once per copy, so it goes through change_both with stor_atomic_delete instead
// of the block carrying that a renew needs.
int stor_db_delete(STOR_DATABASE_T* db, const STOR_BTREE_KEYGROUP_T* kg) {
  return idx::change_both(db, kg, stor_atomic_delete, "delete", "db delete sucessfully.\n");
}

// Returns -3 and inserts nothing when the old key is absent.
int stor_db_renew(STOR_DATABASE_T* db, const STOR_BTREE_KEYGROUP_T* old_kg, const STOR_BTREE_KEYGROUP_T* new_kg) {
  return renew(db, old_kg, new_kg, RenewOrder::DeleteFirst);
}

// Inserts the new key even when the old one is absent, so it returns 0 or -1 but not -3.
int stor_db_renew_v2(STOR_DATABASE_T* db, const STOR_BTREE_KEYGROUP_T* old_kg,
                     const STOR_BTREE_KEYGROUP_T* new_kg) {
  return renew(db, old_kg, new_kg, RenewOrder::InsertFirst);
}
