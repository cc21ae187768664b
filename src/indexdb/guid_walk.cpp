#include "indexdb/guid_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec {

int stor_btree_next_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, uint8_t* guid) {
  if (db == nullptr || s == nullptr || guid == nullptr) return -1;
  // Along the leaves from the cursor's key; a leaf out of order, or one that cannot be
  // read, leaves it to the root.
  while (s->bFirst == 0 && s->iKeyPos >= 0) {
    const int32_t count = std::min<int32_t>(idx::key_count(s->struNode), idx::kMaxGroups);
    bool disorder = false;
    for (int32_t i = s->iKeyPos; i < count; ++i) {
      const unsigned char* key = idx::group_key(idx::slot(s->struNode, i));
      const int c = std::memcmp(key + idx::kKeyGuid, guid, idx::kGuidSize);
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
    if (disorder || count <= 0 || stor_btree_get_next_key(db, s) != 0) break;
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
