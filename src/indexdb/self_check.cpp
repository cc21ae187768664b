// The structural check of the searched copy, level by level, and the printers of nodes and
// keys for inspection (standard output).
#include <cstdio>

#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec {

using idx::db_log;
using idx::kBlockSize;
using idx::kNone;
using ull = unsigned long long;

namespace {

// The printers also take blocks whose count nobody has checked; clamping it to 0..kMaxGroups keeps
// their loops within the slots of a block.
int32_t printable_count(const unsigned char* n) {
  const int32_t c = idx::key_count(n);
  return c < 0 ? 0 : (c > idx::kMaxGroups ? idx::kMaxGroups : c);
}

// Children are shown as block numbers, the address divided by the block size, whereas
// print_node_head and stor_btree_print_key show addresses undivided.
void print_children(const unsigned char* n) {
  for (int32_t i = 0; i < printable_count(n); ++i) {
    const unsigned char* g = idx::slot(n, i);
    std::putchar('\n');
    std::printf(" (%llx,", static_cast<ull>(idx::key_id(idx::group_key(g))));
    const uint64_t child = idx::group_child(g);
    if (child == kNone)
      std::printf("--)");
    else
      std::printf("%llx)", static_cast<ull>(child / kBlockSize));
  }
  std::putchar('\n');
}

void print_address(const char* label, uint64_t a) {
  if (a == kNone)
    std::printf("  %s:--", label);
  else
    std::printf("  %s:%llx", label, static_cast<ull>(a));
}

void print_node_head(int level, uint64_t addr, const unsigned char* n) {
  std::printf("\nLEVEL: %d", level);
  print_address("NODE ID", addr);
  std::printf("  TOTALS:%d", idx::key_count(n));
  std::printf("  FREEPOS:%d", static_cast<int>(idx::next_free_pos(n)));
  print_address("LEFT NODE", idx::left_node(n));
  if (idx::sibling_node(n) == kNone)
    std::puts("  SIBLING NODE:--");
  else
    std::printf("  SIBLING NODE:%llx\n", static_cast<ull>(idx::sibling_node(n)));
}

// Keys ascend strictly inside the node; printed one per line when asked.
bool keys_ascend(const unsigned char* n, bool print) {
  // Compares each key with its neighbour, and equality fails as well, so a duplicate counts as
  // damage. For 10, 20, 20 with printing on, 10 and the first 20 appear before the failure. Nodes
  // with no key or a single one pass.
  const int32_t count = idx::key_count(n);
  if (print && count > 0) stor_btree_print_key(idx::slot(n, 0));
  for (int32_t i = 1; i < count; ++i) {
    if (idx::compare_key_bytes(idx::group_key(idx::slot(n, i - 1)), idx::group_key(idx::slot(n, i))) >= 0) {
      db_log("p1 >= p2 should't happen.\n");
      return false;
    }
    if (print) {
      std::putchar('\n');
      stor_btree_print_key(idx::slot(n, i));
    }
  }
  if (print) std::putchar('\n');
  return true;
}

// The separators around X in its parent bracket X's keys.
bool parent_brackets(const unsigned char* parent, uint64_t paddr, const unsigned char* x, uint64_t xaddr) {
  // `sep` is the parent's key to the left of X and `next` the slot of the key to its right. For a
  // parent with leftmost child A and slots k0 to B and k1 to C: A has no sep and next 0, B has k0
  // and next 1, C has k1 and next 2, which equals the count and means no upper bound.
  const int32_t pc = idx::key_count(parent);
  const int32_t count = idx::key_count(x);
  int32_t next = -1;
  const unsigned char* sep = nullptr;
  if (idx::left_node(parent) == xaddr) {
    next = 0;
  } else {
    for (int32_t j = 0; j < pc && sep == nullptr; ++j)
      if (idx::group_child(idx::slot(parent, j)) == xaddr) sep = idx::slot(parent, j), next = j + 1;
    if (sep == nullptr) {
      db_log("can't find child in parent,is error.\n");
      return false;
    }
  }
  // Only the root may be empty: every descent refuses an empty node below it.
  if (count <= 0) {
    db_log("Empty node, should't happen !!\n");
    return false;
  }
  // The left separator may equal X's first key, but the right one must be strictly above X's last.
  // This mirrors stor_locate_insert, which passes equal keys and so looks for them in the
  // right-hand child.
  if (sep != nullptr && idx::compare_key_bytes(idx::group_key(sep), idx::group_key(idx::slot(x, 0))) > 0) {
    std::puts("rightChild MinKey < partent Key,is error.");
    return false;
  }
  if (next < pc &&
      idx::compare_key_bytes(idx::group_key(idx::slot(parent, next)), idx::group_key(idx::slot(x, count - 1))) <= 0) {
    std::printf("leftChild %llx MaxKey > partent %llx Key is error.\n", static_cast<ull>(xaddr),
                static_cast<ull>(paddr));
    return false;
  }
  return true;
}

}  // namespace

void stor_btree_print_node(STOR_BTREE_MEM_T* tree, uint64_t addr) {
  unsigned char buf[kBlockSize];
  if (stor_btree_read_node(tree, buf, addr) == -1) {
    db_log("read node error.\n");
    return;
  }
  // A block of any other type prints nothing, and no error is reported.
  if (idx::block_type(buf) == idx::kTypeNode) print_children(buf);
}

void stor_btree_print_buf(const unsigned char* node) {
  if (node == nullptr) {
    db_log("input error.\n");
    return;
  }
  if (idx::block_type(node) == idx::kTypeNode) print_children(node);
}

void print_btree_key(const unsigned char* key) {
  if (key == nullptr) return;
  for (size_t i = 0; i < idx::kGuidSize; ++i) std::printf("%d ", key[idx::kKeyGuid + i]);
}

// Takes a whole group, not a bare key as print_btree_key does, because it also prints the child
// address.
void stor_btree_print_key(const unsigned char* group) {
  if (group == nullptr) return;
  const unsigned char* k = idx::group_key(group);
  std::printf("(");
  print_btree_key(k);
  std::printf(", %d,", static_cast<int>(idx::key_status(k)));
  // The id appears twice: its bits from 30 upward in decimal, then the whole in hexadecimal. An id
  // of 0xC0000005 prints as 3-c0000005, padded on the right.
  std::printf("  %llu-%-12llx,", static_cast<ull>(idx::key_id(k) >> 30), static_cast<ull>(idx::key_id(k)));
  std::printf(" %s,", "");
  std::printf(" %s,", "");
  const uint64_t child = idx::group_child(group);
  if (child == kNone)
    std::printf("--)");
  else
    std::printf("%llx)", static_cast<ull>(child));
}

}  // namespace volrec

// ---- The C interface ----------------------------------------------------------------

using namespace volrec;

// Checks level after level from the root and returns 0 or -1. Mode 1 prints the head and every
// node visited, mode 2 just the nodes of one modification, other values nothing. It works through
// the tree's own path cache, so a position left there by an earlier locate is lost.
int stor_db_self_check(STOR_DATABASE_T* db, int mode) {
  if (db == nullptr) {
    db_log("input error.\n");
    db_log("btree(%s) check error .\n", "");
    return -1;
  }
  // Used for messages only; any value other than 1 names the first copy.
  const char* path = db->struTree[db->iSearchTree == 1 ? 1 : 0].szPath;
  STOR_BTREE_MEM_T* tree = idx::search_tree(db);
  const STOR_BTREE_HEAD_T& h = tree->struBTHead;
  db_log("index %s\n", path);
  // Failures from here on leave through this lambda, so the closing message with the path is
  // logged each time.
  auto fail = [&] {
    db_log("btree(%s) check error .\n", path);
    return -1;
  };
  if (mode == 1)
    std::printf(
        "\n\nTREE INFO ==>\n   STATUS      :%u\n   LEVEL       :%u\n   NODE SIZE   :%u\n"
        "   NODES       :%lld\n   MAXKEYS     :%lld\n   FIRST NODE  :%llx\n   ROOT  NODE  :%llx\n"
        "   FIRST FREE  :%llx\n   LAST  FREE  :%llx\n",
        h.iHeadStatus, h.iLevel, h.iNodeSize, static_cast<long long>(h.lNodes),
        static_cast<long long>(h.lMaxKeys), static_cast<ull>(h.lFirstNode), static_cast<ull>(h.lRootNode),
        static_cast<ull>(h.lFirstFreeNodeAddr), static_cast<ull>(h.lLastFreeNodeAddr));
  // The loop ends by a return alone. For a root with leaves below it, d = 0 checks the root, d = 1
  // the leaves, and d = 2 finds no child under the leftmost leaf, which is the successful end.
  for (int d = 0;; ++d) {
    db_log("check level %d\n", d);
    // d may equal iLevel because success is found one level past the leaves: with iLevel 2, d = 2
    // is still tried. A tree deeper than its head says fails here.
    if (static_cast<uint32_t>(d) > h.iLevel) {
      db_log("input error.\n");
      db_log("locate level[%d] first node error.\n", d);
      return fail();
    }
    if (h.lRootNode == kNone) {
      db_log("that's a Empty tree.\n");
      db_log("End of tree level %d.\n", d);
      db_log("db check sucessfully, it's OK:).\n");
      return 0;
    }
    // Leftmost node of level d.
    tree->iListPos = -1;
    // `last` trails one node behind `addr`, so when the descent runs out of children it holds the
    // leftmost leaf.
    uint64_t addr = h.lRootNode, last = kNone;
    for (int l = 0; l <= d; ++l) {
      db_log("l %d iListPos %d id %llx\n", l, tree->iListPos, static_cast<ull>(addr));
      if (addr == kNone) {
        // The leaves lie above level d: every level has been verified.
        db_log("lFirstNode %llu struBTHead.lFirstNode %llu\n", static_cast<ull>(last),
               static_cast<ull>(h.lFirstNode));
        // The leaf found by descent must be the one the head names, since stor_btree_get_key_by_db
        // starts its walk there without descending.
        if (last == h.lFirstNode) {
          db_log("End of tree level %d.\n", d);
          db_log("db check sucessfully, it's OK:).\n");
          return 0;
        }
        db_log("locate first node error.\n");
        db_log("locate level[%d] first node error.\n", d);
        return fail();
      }
      if (stor_btree_load_hierarchy_node(tree, addr) != 0) {
        db_log("locate level[%d] first node error.\n", d);
        return fail();
      }
      last = addr;
      addr = tree->lCurChild;
    }
    db_log("locate first node sucessfully.\n");
    // A sound level has fewer nodes than the tree has blocks.
    for (uint64_t visited = 1;; ++visited) {
      if (visited > h.lNodes) {
        db_log("check level[%d] node error.\n", d);
        return fail();
      }
      db_log("check level %d node:\n", d);
      const unsigned char* x = tree->pstruActiveNode;
      const uint64_t xaddr = idx::active_addr(tree);
      // Mode 2 picks the nodes whose modify id is one below the tree's current one.
      const bool print = mode == 1 || (mode == 2 && idx::block_modify_id(x) == tree->lCurModifyId - 1);
      if (print) print_node_head(d, xaddr, x);
      bool ok = keys_ascend(x, print);
      if (ok && tree->iListPos > 0) {
        // The entry before the active one is X's parent: both the descent above and
        // stor_btree_locate_level_next_node reach X through it.
        const STOR_BTREE_PATH_T& p = tree->pstruNodeList[tree->iListPos - 1];
        ok = parent_brackets(p.struNode, p.lNodeId, x, xaddr);
      }
      if (!ok) {
        db_log("check level[%d] node error.\n", d);
        return fail();
      }
      if (tree->iListPos <= 0) break;  // the root is level 0 alone
      const int r = stor_btree_locate_level_next_node(tree, d);
      // No right neighbour is left on this level, so the outer loop goes on to the next one,
      // starting again from the root.
      if (r == -3) break;
      if (r != 0) {
        db_log("locate level[%d] next node error.\n", d);
        return fail();
      }
    }
  }
}
