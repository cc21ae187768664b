// Descents and level walks on one copy, and the iterations of the database with a
// caller-owned cursor. Every search reads the copy the open chose (normally the first).
#include <cstdio>
#include <cstring>
#include <utility>

#include "indexdb/guid_walk.h"
#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec {

using idx::db_log;
using idx::kBlockSize;
using idx::kNone;
using ull = unsigned long long;

namespace {

// The search key of a database-level operation.
void make_search_key(unsigned char* key, const uint8_t* guid, uint32_t status, uint32_t end,
                     uint64_t key_id) {
  // Zeroed first, so key bytes that none of the four fields covers have a fixed value instead of
  // whatever was on the stack.
  std::memset(key, 0, idx::kKeySize);
  std::memcpy(key + idx::kKeyGuid, guid, idx::kGuidSize);
  put_u32(key + idx::kKeyEnd, end);
  put_u64(key + idx::kKeyId, key_id);
  put_u32(key + idx::kKeyStatus, status);
}

// Makes pstruKeyGroup point at the decoded copy of slot iKeyPos of the cursor's leaf.
void expose(STOR_BTREE_SEARCH_T* s) {
  // The decoded group lives inside the cursor and pstruKeyGroup points at it, so the next step
  // overwrites what a caller reads through that pointer. A cursor copied as a whole would still
  // point into the original.
  s->struKeyGroup = idx::decode_group(record_view<idx::kGroupSize>(idx::slot(s->struNode, s->iKeyPos)));
  s->pstruKeyGroup = &s->struKeyGroup;
}

// The per-operation messages of the keyed searches.
struct KeyedMessages {
  // All three cases reach the caller as -3: no key to start from, the leaf chain ran out, or the
  // next key failed the test. The text logged is what tells them apart.
  const char* first_none;
  const char* step_none;
  const char* test_fails;
};

// Shared body of the keyed searches: position on the first call, then step and test.
template <class Test>
int keyed_step(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, const uint8_t* guid, uint32_t status,
               uint32_t end, const KeyedMessages& m, Test accept) {
  STOR_BTREE_MEM_T* tree = idx::search_tree(db);
  // bFirst is cleared after a successful positioning, so a call that ends in -1 or -3 before that
  // locates again next time. Later calls ignore the search key and continue from the cursor.
  if (s->bFirst == 1) {
    int r = stor_locate_next_valid_key(db, guid, status, end, 0);
    if (r == -1) {
      db_log("locate key error.\n");
      return -1;
    }
    if (r == -3) {
      db_log("%s", m.first_none);
      return -3;
    }
    // The leaf is copied out of the tree because other descents reuse the tree's path cache; from
    // here on the cursor stands on its own.
    std::memcpy(s->struNode, tree->pstruActiveNode, kBlockSize);
    s->lNodeId = idx::active_addr(tree);
    // One slot back, since the step below advances before it exposes a key. Located at slot 5, the
    // cursor stores 4 and the step delivers 5; located at slot 0, it stores -1.
    s->iKeyPos = tree->iKeyPos - 1;
    s->bFirst = 0;
  }
  int r = stor_btree_get_next_key(db, s);
  if (r == -1) {
    db_log("get key error.\n");
    return -1;
  }
  if (r == -3) {
    db_log("%s", m.step_none);
    return -3;
  }
  // The search ends at the first key that fails; it does not filter. The cursor has already moved
  // onto the rejected key, so a caller must stop at -3: another call would go on with the key
  // after it.
  if (!accept(idx::slot(s->struNode, s->iKeyPos) + idx::kOffKey)) {
    db_log("%s", m.test_fails);
    return -3;
  }
  return 0;
}

bool same_guid(const unsigned char* key, const uint8_t* guid) {
  return std::memcmp(key + idx::kKeyGuid, guid, idx::kGuidSize) == 0;
}

// Kinds a search by kind accepts: a data table.
constexpr uint32_t kStatusKinds[] = {16, 32, 48, 21};
// Kind 21 is accepted by the search by status but refused by the search by time.
constexpr uint32_t kTimeKinds[] = {16, 32, 48};

template <size_t N>
bool listed(const uint32_t (&kinds)[N], uint32_t status) {
  for (uint32_t k : kinds)
    if (k == status) return true;
  return false;
}

}  // namespace

// Descends from the root and leaves the cursor on the first key greater than `key`, with the path
// in pstruNodeList. `level` stops the descent at that depth, the root being 0; -1 matches no depth
// and so runs down to a leaf.
int stor_locate_insert(STOR_BTREE_MEM_T* tree, const unsigned char* key, int level) {
  if (tree == nullptr || key == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  // A load moves iListPos one further, so starting at -1 puts the root at depth 0.
  tree->iListPos = -1;
  uint64_t addr = tree->struBTHead.lRootNode;
  db_log("while lNextNode %llx\n", static_cast<ull>(addr));
  // Each step goes one level down; the path cache bounds the depth.
  for (;;) {
    db_log("load hierarchy_node (%llx)\n", static_cast<ull>(addr));
    if (stor_btree_load_hierarchy_node(tree, addr) != 0) {
      db_log("load node error.\n");
      return -1;
    }
    db_log("b+ tree leftChild (%llx)\n", static_cast<ull>(tree->lCurChild));
    unsigned char* n = tree->pstruActiveNode;
    const int32_t count = idx::key_count(n);
    if (count <= 0) {
      // An empty root is a valid position, left behind when every key was deleted. An empty node
      // further down is an error.
      if (tree->iListPos == 0) {
        db_log("locate at rootnode,after the tree delete all.\n");
        return 0;
      }
      db_log("Empty node, should't happen !!\n");
      return -1;
    }
    // Equal keys are passed too. With keys 10, 20, 30 and a search for 20, the cursor stops at
    // slot 2 and lCurChild is the child of 20, the subtree that holds 20 and above. A search for 5
    // moves nothing and keeps the leftmost child set by the load. The count is tested first so
    // that no group past the last is compared.
    while (tree->iKeyPos < count && idx::compare_key_bytes(idx::group_key(tree->pstruKeyGroup), key) <= 0) {
      tree->lCurChild = idx::group_child(tree->pstruKeyGroup);
      idx::set_cursor(tree, tree->iKeyPos + 1);
    }
    if (tree->lCurChild == kNone || tree->lCurChild == 0 || tree->iListPos == level) return 0;
    addr = tree->lCurChild;
  }
}

// Moves from the active node to its right neighbour on the same level by way of the parents, using
// the path the earlier loads left. It climbs until an ancestor has a further child, then takes the
// leftmost way down to `level`. Returns -3 when there is no parent left to climb to, which ends
// the level.
int stor_btree_locate_level_next_node(STOR_BTREE_MEM_T* tree, int level) {
  if (tree == nullptr) {
    db_log("input error.\n");
    return -1;
  }
  for (;;) {
    db_log("iListPos %d\n", tree->iListPos);
    // Taken before the climb, which makes the parent the active node.
    const uint64_t x = idx::active_addr(tree);
    if (stor_parent_btree(tree) != 0) return -3;
    const int32_t count = idx::key_count(tree->pstruActiveNode);
    // Finds x among the parent's children. For a parent with leftmost child A and slots leading to
    // B and C, x = B is met after one move: lCurChild is B, iKeyPos is 1, and slot 1 then gives
    // the neighbour C.
    while (tree->lCurChild != x) {
      if (tree->iKeyPos >= count) {
        db_log("can't find child in parent,is error.\n");
        return -1;
      }
      tree->lCurChild = idx::group_child(tree->pstruKeyGroup);
      idx::set_cursor(tree, tree->iKeyPos + 1);
      db_log("lChildNodeId %llx node leftNode %llx\n", static_cast<ull>(x), static_cast<ull>(tree->lCurChild));
    }
    if (tree->iKeyPos >= count) continue;  // x is the last child: one level higher
    uint64_t next = idx::group_child(tree->pstruKeyGroup);
    for (;;) {
      if (stor_btree_load_hierarchy_node(tree, next) != 0) {
        db_log("load node error.\n");
        return -1;
      }
      if (tree->iListPos >= level) return 0;
      // Right after a load lCurChild is the leftmost child, so following it keeps to the left edge
      // of the subtree.
      next = tree->lCurChild;
    }
  }
}

// Finds the first key strictly greater than the one built from the arguments. The result is the
// tree's own cursor (active node, iKeyPos, pstruKeyGroup), so callers must use or copy it before
// anything else moves that tree. Returns -3 when no greater key exists.
int stor_locate_next_valid_key(STOR_DATABASE_T* db, const uint8_t* guid, uint32_t status,
                               uint32_t end, uint64_t key_id) {
  if (db == nullptr || guid == nullptr) {
    db_log("input param error.\n");
    return -1;
  }
  STOR_BTREE_MEM_T* tree = idx::search_tree(db);
  if (tree->struBTHead.lRootNode == kNone) {
    db_log("Tree is empty");
    return -3;
  }
  unsigned char key[idx::kKeySize];
  make_search_key(key, guid, status, end, key_id);
  if (stor_locate_insert(tree, key, -1) != 0) {
    db_log("locate insert error.\n");
    return -1;
  }
  if (tree->iKeyPos < idx::key_count(tree->pstruActiveNode)) return 0;
  // The greater key, if any, opens the next leaf.
  tree->iListPos--;
  // iListPos has just been stepped back, so +1 still names the old leaf, and the load below puts
  // its sibling at the same depth. The ancestors in the path remain those of the old leaf and may
  // not be the sibling's.
  const uint64_t sibling = idx::sibling_node(tree->pstruNodeList[tree->iListPos + 1].struNode);
  if (sibling == kNone) {
    db_log("no more valid key.\n");
    return -3;
  }
  if (stor_btree_load_hierarchy_node(tree, sibling) != 0) {
    db_log("load node error.\n");
    return -1;
  }
  if (idx::key_count(tree->pstruActiveNode) <= 0) {
    db_log("Empty node, should't happen !!\n");
    return -1;
  }
  // The next leaf's keys all lie above the search key in a sound tree; a chain that leads
  // back would hand out keys already passed, and an identifier walk would never end.
  if (idx::compare_key_bytes(idx::group_key(idx::slot(tree->pstruActiveNode, 0)), key) <= 0) {
    db_log("leaf chain leads back.\n");
    return -1;
  }
  return 0;
}

}  // namespace volrec

// ---- The C interface ----------------------------------------------------------------

using namespace volrec;

// Must run before a cursor's first search and again before a different one: bFirst = 1 is what
// makes a search position itself, and lLeafSteps keeps adding up until it is reset here.
void stor_btree_init_search(STOR_BTREE_SEARCH_T* s) {
  if (s == nullptr) return;
  s->pstruKeyGroup = nullptr;
  s->iKeyPos = -1;
  std::memset(s->struNode, 0, sizeof s->struNode);
  s->lNodeId = kNone;
  s->bFirst = 1;
  std::memset(&s->struKeyGroup, 0, sizeof s->struKeyGroup);
  s->lLeafSteps = 0;
}

void stor_btree_fill_first_guid(uint8_t* guid) {
  if (guid != nullptr) std::memset(guid, 0, idx::kGuidSize);
}

// `guid` is both input and output and is the whole state of the walk; each call makes a new
// descent. If A has 500 keys and B follows, a call with A passes all 500 and writes B. On -1 or -3
// the buffer is unchanged.
int stor_btree_get_guid_in_turn(STOR_DATABASE_T* db, uint8_t* guid) {
  if (db == nullptr || guid == nullptr) {
    db_log("stor_btree_get_key_by_db input param error.\n");
    return -1;
  }
  // Positioned after the greatest possible key of this identifier, so the step always
  // reaches the next identifier whatever the kinds stored under this one.
  int r = stor_locate_next_valid_key(db, guid, ~0u, ~0u, ~0ull);
  if (r == -1) {
    db_log("locate key error.\n");
    return -1;
  }
  if (r == -3) {
    db_log("no more guid.\n");
    return -3;
  }
  std::memcpy(guid, idx::group_key(idx::search_tree(db)->pstruKeyGroup) + idx::kKeyGuid, idx::kGuidSize);
  return 0;
}

int stor_btree_get_next_key(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s) {
  return stor_btree_next_key_ahead(db, s, nullptr);
}

int volrec::stor_btree_next_key_ahead(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s,
                                      LeafReadAhead* ahead) {
  if (db == nullptr || s == nullptr) {
    db_log("stor_btree_get_key_by_db input param error.\n");
    return -1;
  }
  // Served from the cursor's copy without a read while keys remain. A cursor at -1 gets slot 0; in
  // a leaf of 3 keys, position 2 fails the test and the next leaf is read.
  if (s->iKeyPos + 1 < idx::key_count(s->struNode)) {
    s->iKeyPos++;
    expose(s);
    return 0;
  }
  // The last key passed: the next leaf must start above it, or the chain leads back.
  const int32_t count = idx::key_count(s->struNode);
  return stor_btree_step_leaf(db, s, ahead, idx::sibling_node(s->struNode),
                              count > 0 ? idx::group_key(idx::slot(s->struNode, count - 1)) : nullptr);
}

// Loads the leaf at `next`, or the first one after it that has keys, and exposes its first key. A
// null last_key means there is no lower bound to check against.
int volrec::stor_btree_step_leaf(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, LeafReadAhead* ahead,
                                 uint64_t next, const unsigned char* last_key,
                                 const unsigned char* held) {
  STOR_BTREE_MEM_T* tree = idx::search_tree(db);
  unsigned char last[idx::kKeySize];
  const bool have_last = last_key != nullptr;
  // last_key may point into s->struNode, which the read below overwrites.
  if (have_last) std::memcpy(last, last_key, sizeof last);
  // Leaves without a key (never in a sound tree) are stepped over like used-up ones.
  for (;;) {
    if (next == kNone) {
      db_log("db travesal complete.\n");
      return -3;
    }
    // A sound chain visits each block once at most: anything longer is a cycle.
    if (++s->lLeafSteps > tree->struBTHead.lNodes) {
      db_log("leaf chain longer than the tree (%llu blocks).\n", static_cast<ull>(tree->struBTHead.lNodes));
      return -1;
    }
    // `held` goes to the first read alone; the exchange leaves null for further rounds of the
    // loop.
    const int got = ahead != nullptr
                        ? ahead->read(tree, s->struNode, next, std::exchange(held, nullptr))
                        : idx::read_tree_node(tree, s->struNode, next);
    if (got == -1) {
      db_log("read node %llx error.\n", static_cast<ull>(next));
      return -1;
    }
    const int32_t count = idx::key_count(s->struNode);
    if (count > 0 && have_last &&
        idx::compare_key_bytes(idx::group_key(idx::slot(s->struNode, 0)), last) < 0) {
      db_log("leaf chain leads back at %llx.\n", static_cast<ull>(next));
      return -1;
    }
    // Set after the checks, while struNode was replaced before them, so a cursor that got -1 has
    // to be initialised again.
    s->lNodeId = next;
    s->iKeyPos = -1;
    if (count > 0) break;
    next = idx::sibling_node(s->struNode);
  }
  s->iKeyPos++;
  expose(s);
  return 0;
}

int stor_btree_get_key_by_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, const uint8_t* guid) {
  if (db == nullptr || s == nullptr || guid == nullptr) {
    db_log("stor_btree_get_key_by_guid input param error.\n");
    return -1;
  }
  static constexpr KeyedMessages m{"no more key 2.\n", "no more key 3.\n", "no more key 4.\n"};
  // Kind 16 and end 0 merely choose where to start; the test looks at the identifier alone, so
  // keys of other kinds are delivered too.
  return keyed_step(db, s, guid, 16, 0, m, [&](const unsigned char* k) { return same_guid(k, guid); });
}

int stor_btree_get_key_by_status(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, const uint8_t* guid,
                                 uint32_t status) {
  if (s == nullptr) {
    db_log("1stor_btree_get_key_by_status input param error(NULL).\n");
    return -1;
  }
  if (db == nullptr) {
    db_log("2stor_btree_get_key_by_status input param error(NULL).\n");
    return -1;
  }
  if (guid == nullptr) {
    db_log("3stor_btree_get_key_by_status input param error(NULL).\n");
    return -1;
  }
  if (!listed(kStatusKinds, status)) {
    db_log("stor_btree_get_key_by_status input param error status %u.\n", status);
    return -1;
  }
  static constexpr KeyedMessages m{"no more key 5.\n", "no more key 6.\n", "no more key 7.\n"};
  return keyed_step(db, s, guid, status, 0, m, [&](const unsigned char* k) {
    return same_guid(k, guid) && idx::key_status(k) == status;
  });
}

int stor_btree_get_second_key_by_status(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s,
                                        const uint8_t* guid, uint32_t status) {
  std::printf("get second key status %u\n", status);
  if (db == nullptr || s == nullptr || guid == nullptr) {
    db_log("stor_btree_get_second_key_by_status input param error.\n");
    return -1;
  }
  // Drops whatever position the caller's cursor had. On success it stands on the second match;
  // with a single match the result is -3.
  stor_btree_init_search(s);
  int r = 0;
  for (int i = 0; i < 2; ++i) {
    r = stor_btree_get_key_by_status(db, s, guid, status);
    if (r == -1) {
      db_log("btree error.\n");
      return -1;
    }
    if (r == -3) return -3;
  }
  return r;
}

int stor_btree_get_key_by_time(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, const uint8_t* guid,
                               uint32_t status, uint32_t from, uint32_t to) {
  if (db == nullptr || s == nullptr || guid == nullptr || !listed(kTimeKinds, status)) {
    db_log("stor_btree_get_key_by_time input param error.\n");
    return -1;
  }
  static constexpr KeyedMessages m{"no more key 8.\n", "no more key 9.\n", "no more key 10.\n"};
  // `from` enters the search key as the end time, while `to` is held against a key's start. With
  // `to` 200, a key starting at 200 is accepted and one starting at 201 ends the search.
  return keyed_step(db, s, guid, status, from, m, [&](const unsigned char* k) {
    return same_guid(k, guid) && idx::key_status(k) == status && idx::key_start(k) <= to;
  });
}

int stor_btree_get_key_by_db(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s) {
  if (db == nullptr || s == nullptr) {
    db_log("stor_btree_get_key_by_db input param error.\n");
    return -1;
  }
  STOR_BTREE_MEM_T* tree = idx::search_tree(db);
  if (s->bFirst == 1) {
    const uint64_t first = tree->struBTHead.lFirstNode;
    if (first == kNone) {
      db_log("db is empty.\n");
      return -3;
    }
    s->bFirst = 0;
    // The first leaf is read here and not by the step, so it is counted by hand to keep the cycle
    // limit exact.
    s->lLeafSteps = 1;
    if (idx::read_tree_node(tree, s->struNode, first) == -1) {
      db_log("read node %llu error.\n", static_cast<ull>(first));
      return -1;
    }
    s->lNodeId = first;
    s->iKeyPos = -1;
  }
  int r = stor_btree_get_next_key(db, s);
  if (r == -1) {
    db_log("get key error.\n");
    return -1;
  }
  if (r == -3) {
    db_log("no more key 1.\n");
    return -3;
  }
  return 0;
}
