// Insertion into one copy with node splits and the free list, and the database insert that
// applies it to the first copy and then to the second: the order the two-copy decision of
// the open relies on.
#include <cstring>
#include <memory>
#include <new>

#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec {

using idx::db_log;
using idx::kBlockSize;
using idx::kNone;
using ull = unsigned long long;

namespace {

std::unique_ptr<unsigned char[]> node_buffer() {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kBlockSize]);
}

void log_node(const char* what, const unsigned char* n) {
  db_log("after %s node key(%d) nextFreePos(%d)\n", what, idx::key_count(n),
         static_cast<int>(idx::next_free_pos(n)));
}

// The first key of an empty tree: a leaf of its own, written at once.
int insert_first_leaf(STOR_BTREE_MEM_T* tree, const unsigned char* group) {
  auto leaf = node_buffer();
  if (!leaf) {
    db_log("malloc error.\n");
    return -1;
  }
  stor_memset_node_btree(leaf.get());
  tree->pstruActiveNode = leaf.get();
  tree->iListPos = -1;
  idx::set_cursor(tree, 0);
  const int r = stor_insert_node_btree(tree, group);
  tree->pstruActiveNode = nullptr;
  tree->pstruKeyGroup = nullptr;
  if (r != 0) {
    db_log("insert keyGroup to node error.\n");
    return -1;
  }
  log_node("insert", leaf.get());
  const uint64_t a = stor_new_block_btree(tree);
  if (a == kNone) {
    db_log("new btree node error.\n");
    return -1;
  }
  tree->struBTHead.lRootNode = tree->struBTHead.lFirstNode = a;
  const int n = stor_btree_write_node(tree, leaf.get(), a);
  if (n == -1) {
    db_log("write node error.\n");
    return -1;
  }
  log_node("write", leaf.get());
  return n;
}

int move_groups(STOR_BTREE_MEM_T* tree, unsigned char* spare, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (stor_move_key_to_spare_node(tree, spare) != 0) {
      db_log("move key to spare node error.\n");
      return -1;
    }
  }
  return 0;
}

// The root keeps its address and becomes the parent of two new nodes L and R.
int split_root(STOR_BTREE_MEM_T* tree, unsigned char* spare, int32_t h) {
  unsigned char* root = tree->pstruActiveNode;
  const uint64_t l = stor_new_block_btree(tree);
  const uint64_t r = l == kNone ? kNone : stor_new_block_btree(tree);
  if (l == kNone || r == kNone) {
    db_log("split node allocate new block error.\n");
    return -1;
  }
  if (move_groups(tree, spare, h) != 0) return -1;
  idx::set_left_node(spare, idx::left_node(root));
  if (idx::is_leaf(root)) {
    tree->struBTHead.lFirstNode = l;
    idx::set_sibling_node(spare, r);
  }
  idx::set_left_node(root, l);
  idx::mark_active_dirty(tree);
  if (stor_btree_write_node(tree, spare, l) == -1) {
    db_log("write left node error.\n");
    return -1;
  }
  // The group now first in the root is the middle one.
  unsigned char sep[idx::kGroupSize];
  std::memcpy(sep, tree->pstruKeyGroup, sizeof sep);
  idx::set_group_child(sep, r);
  stor_memset_node_btree(spare);
  const uint64_t middle_child = idx::group_child(tree->pstruKeyGroup);
  if (middle_child != kNone) {
    // Internal: the middle key moves up; in a leaf it stays as R's first key.
    idx::set_left_node(spare, middle_child);
    if (stor_delete_node_btree(tree) != 0) {
      db_log("delete key from split node error.\n");
      return -1;
    }
  }
  if (move_groups(tree, spare, idx::key_count(root)) != 0) return -1;
  if (stor_insert_node_btree(tree, sep) != 0) {
    db_log("insert root node error.\n");
    return -1;
  }
  idx::set_cursor(tree, 0);
  if (stor_btree_write_node(tree, spare, r) == -1) {
    db_log("write right node error.\n");
    return -1;
  }
  tree->iMode = 1;
  return 0;
}

// N keeps its first h groups; the rest go to a new right node N', whose separator is then
// inserted one level up (which may split the parent in turn).
int split_inner(STOR_BTREE_MEM_T* tree, unsigned char* spare, int32_t h) {
  unsigned char* n = tree->pstruActiveNode;
  const uint64_t right = stor_new_block_btree(tree);
  if (right == kNone) {
    db_log("split node allocate new block error.\n");
    return -1;
  }
  for (int32_t i = 0; i < h; ++i) {
    if (tree->iKeyPos >= idx::key_count(n)) {
      db_log("increment error.\n");
      return -1;
    }
    tree->lCurChild = idx::group_child(tree->pstruKeyGroup);
    idx::set_cursor(tree, tree->iKeyPos + 1);
  }
  unsigned char sep[idx::kGroupSize];
  std::memcpy(sep, tree->pstruKeyGroup, sizeof sep);
  idx::set_group_child(sep, right);
  const uint64_t middle_child = idx::group_child(tree->pstruKeyGroup);
  if (middle_child == kNone) {
    idx::set_sibling_node(spare, idx::sibling_node(n));
    idx::set_sibling_node(n, right);
    idx::mark_active_dirty(tree);
  } else {
    idx::set_left_node(spare, middle_child);
    if (stor_delete_node_btree(tree) != 0) {
      db_log("delete key from split node error.\n");
      return -1;
    }
  }
  if (move_groups(tree, spare, idx::key_count(n) - tree->iKeyPos) != 0) return -1;
  if (stor_btree_write_node(tree, spare, right) == -1) {
    db_log("write right node error.\n");
    return -1;
  }
  tree->iListPos--;
  return stor_insert_btree(tree, sep, tree->iListPos) == -1 ? -1 : 0;
}

int split_active(STOR_BTREE_MEM_T* tree) {
  if (tree->iListPos < 0) {
    db_log("no node to split.\n");
    return -1;
  }
  unsigned char* n = tree->pstruActiveNode;
  idx::set_cursor(tree, 0);
  tree->lCurChild = idx::left_node(n);
  const int32_t h = idx::key_count(n) / 2;
  db_log("split pos %d totalNodekeys %d\n", h, idx::key_count(n));
  auto spare = node_buffer();
  if (!spare) {
    db_log("malloc error.\n");
    return -1;
  }
  stor_memset_node_btree(spare.get());
  return tree->iListPos == 0 ? split_root(tree, spare.get(), h) : split_inner(tree, spare.get(), h);
}

}  // namespace

uint64_t stor_new_block_btree(STOR_BTREE_MEM_T* tree) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return kNone;
  }
  STOR_BTREE_HEAD_T& h = tree->struBTHead;
  const uint64_t a = h.lFirstFreeNodeAddr;
  if (a == kNone) {
    db_log("no free block, should't happen that!!!\n");
    return kNone;
  }
  db_log("new block lBlockAddr %llu\n", static_cast<ull>(a));
  db_log("new block lFirstFreeNodeAddr %llu\n", static_cast<ull>(h.lFirstFreeNodeAddr));
  db_log("new block lLastFreeNodeAddr %llu\n", static_cast<ull>(h.lLastFreeNodeAddr));
  if (a == h.lLastFreeNodeAddr) {
    h.lFirstFreeNodeAddr = h.lLastFreeNodeAddr = kNone;
  } else {
    unsigned char buf[kBlockSize];
    // Only a free block may be handed out: a list that leads into a live node is corrupt.
    if (stor_btree_read_node(tree, buf, a) == -1 || idx::block_type(buf) != idx::kTypeFree) {
      db_log("read node error.\n");
      return kNone;
    }
    h.lFirstFreeNodeAddr = get_u64(buf + idx::kOffNext);
  }
  tree->bHeadDirty = 1;
  return a;
}

int stor_insert_btree(STOR_BTREE_MEM_T* tree, const unsigned char* group, int level) {
  if (tree == nullptr || group == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (tree->struBTHead.lRootNode == kNone) return insert_first_leaf(tree, group);
  if (stor_locate_insert(tree, idx::group_key(group), level) != 0) {
    db_log("locate error.\n");
    return -1;
  }
  // The cursor stands on the first greater key: equal keys keep their order of insertion.
  if (stor_insert_node_btree(tree, group) == 0) {
    log_node("insert", tree->pstruActiveNode);
    db_log("insert ok.\n");
    return 0;
  }
  log_node("insert", tree->pstruActiveNode);
  if (split_active(tree) != 0) return -1;
  // A root split moved every level one step down.
  if (tree->iMode == 1 && level != -1) level += 1;
  const int r = stor_insert_btree(tree, group, level);
  if (r == -1) {
    db_log("retry insert data error.\n");
    return -1;
  }
  return r;
}

int stor_btree_insert_test(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg, int bump) {
  if (tree == nullptr || kg == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (!idx::may_change(tree)) return -1;
  tree->iMode = 0;
  unsigned char group[idx::kGroupSize];
  idx::encode_group(*kg, group);
  idx::set_group_child(group, kNone);
  if (stor_insert_btree(tree, group, -1) == -1) {
    db_log("atomic insert data error.\n");
    idx::fail_change(tree);
    return -1;
  }
  const int r = stor_btree_flush_hierarchy(tree);
  if (r == -1) {
    db_log("flush data error.\n");
    idx::fail_change(tree);
    return -1;
  }
  if (bump == 1) tree->lCurModifyId++;
  tree->iMode = 0;
  db_log("atomic insert sucessfully.\n");
  return r;
}

int stor_atomic_insert(STOR_BTREE_MEM_T* tree, const STOR_BTREE_KEYGROUP_T* kg) {
  return stor_btree_insert_test(tree, kg, 1);
}

}  // namespace volrec

namespace volrec::idx {

bool may_change(STOR_BTREE_MEM_T* tree) {
  if (tree->iBtreeStatus != 0) {
    db_log("btree status error.\n");
    return false;
  }
  // A read-only open (and a database never opened) is refused before anything moves.
  if (!tree->bWritable || tree->iFd < 0) {
    db_log("btree is opened read-only.\n");
    return false;
  }
  // A tree made elsewhere for no key has no level to descend: what went in could not be
  // found again.
  if (tree->iLevelNum < 1) {
    db_log("btree has no level, it can hold no key.\n");
    return false;
  }
  return true;
}

int change_both(STOR_DATABASE_T* db, const STOR_BTREE_KEYGROUP_T* kg,
                int (*change)(STOR_BTREE_MEM_T*, const STOR_BTREE_KEYGROUP_T*), const char* what,
                const char* done) {
  if (db == nullptr || kg == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  if (!both_may_change(db)) return -1;
  int r = 0;
  for (int i = 0; i < 2; ++i) {
    STOR_DB_TREE_T& e = db->struTree[i];
    db_log("index %s\n", e.szPath);
    r = change(&e.struBtree, kg);
    db_log("atomic_%s return %d\n", what, r);
    if (r == -1) {
      db_log("atomic %s error.\n", what);
      if (i == 0) first_copy_failed(db);
      return -1;
    }
  }
  if (r == 0) db_log("%s", done);
  return r;
}

bool both_may_change(STOR_DATABASE_T* db) {
  // Checked before either copy moves: a change applied to the first copy alone, while the
  // second is failed, would put the copies more than one change apart, which no open can
  // reconcile. A failed copy stays failed until the database is opened again.
  for (auto& e : db->struTree)
    if (!may_change(&e.struBtree)) {
      db_log("index %s refuses changes.\n", e.szPath);
      return false;
    }
  return true;
}

void first_copy_failed(STOR_DATABASE_T* db) {
  // The first copy may now hold part of the change; the second still holds the whole state
  // before it, so searches read that one until the next open reconciles them.
  db->iSearchTree = 1;
}

void fail_change(STOR_BTREE_MEM_T* tree) {
  tree->iBtreeStatus = 2;
  discard_changes(tree);
}

}  // namespace volrec::idx

// ---- The C interface ----------------------------------------------------------------

using namespace volrec;

int stor_db_insert(STOR_DATABASE_T* db, const STOR_BTREE_KEYGROUP_T* kg) {
  return idx::change_both(db, kg, stor_atomic_insert, "insert", "db insert sucessfully.\n");
}
