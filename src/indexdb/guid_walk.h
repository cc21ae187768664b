// The identifier walk of a search that reads the keys of some identifiers and passes over
// the others: the next identifier is taken from the cursor's leaf where it lies there, and
// found from the root only where it does not. A database of many identifiers then costs a
// descent a leaf, not one an identifier; in a sound tree both find the same key.
#pragma once

#include <cstdint>
#include <memory>

#include "volrec/indexdb.h"

namespace volrec {

// Reads the leaves a walk steps to through the sibling chain in growing runs of blocks: a
// run starts as the one leaf asked for and doubles (up to 1 MiB) each time the chain goes on
// where the last run ended, so a chain laid out in address order costs a few large reads,
// and a scattered one no more bytes than one read a leaf. Each leaf is checked when it is
// taken, as a read of that leaf alone checks it; the first read of a run is a read of
// exactly that leaf, so a failure of it is the failure the leaf's own read would give.
// For copies opened read-only (nothing writes them while the bytes are held).
class LeafReadAhead {
 public:
  // As idx::read_tree_node: the leaf at addr into buf (4096 bytes), 4096 or -1.
  int read(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr);

 private:
  static constexpr uint32_t kMaxRunBlocks = 256;
  std::unique_ptr<unsigned char[]> m_Bytes;  // kMaxRunBlocks blocks, made on first use
  const STOR_BTREE_MEM_T* m_Tree = nullptr;  // the copy m_Bytes holds bytes of
  uint64_t m_Start = 0;                      // [m_Start, m_Start + m_Size) of that copy
  uint32_t m_Size = 0;
  uint32_t m_RunBlocks = 1;  // the next run's length
};

// stor_btree_get_next_key, reading the next leaf through `ahead` (null: a read a leaf).
int stor_btree_next_key_ahead(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, LeafReadAhead* ahead);

// Moves the cursor `s` to the first key of the identifier after `guid` and copies that
// identifier into `guid`: 0; -3 when there is none; -1 on an error, as
// stor_btree_get_guid_in_turn, which it is where the cursor holds no such key (a cursor
// fresh from stor_btree_init_search, or one whose leaf ends first). Keys of the cursor's leaf
// from its position on are read; after 0 the cursor walks on with stor_btree_get_next_key
// (or stor_btree_next_key_ahead with the same `ahead`).
int stor_btree_next_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, uint8_t* guid,
                         LeafReadAhead* ahead = nullptr);

}  // namespace volrec
