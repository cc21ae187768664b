// The identifier walk of a search that reads the keys of some identifiers and passes over
// the others: the next identifier is taken from the cursor's leaf where it lies there, and
// found from the root only where it does not. A database of many identifiers then costs a
// descent a leaf, not one an identifier; in a sound tree both find the same key.
#pragma once

#include <cstdint>

#include "volrec/indexdb.h"

namespace volrec {

// Moves the cursor `s` to the first key of the identifier after `guid` and copies that
// identifier into `guid`: 0; -3 when there is none; -1 on an error, as
// stor_btree_get_guid_in_turn, which it is where the cursor holds no such key (a cursor
// fresh from stor_btree_init_search, or one whose leaf ends first). Keys of the cursor's leaf
// from its position on are read; after 0 the cursor walks on with stor_btree_get_next_key.
int stor_btree_next_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, uint8_t* guid);

}  // namespace volrec
