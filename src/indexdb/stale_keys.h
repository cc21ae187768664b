// The keys a tree copy still holds in blocks its live tree no longer uses: free blocks whose
// node bytes were not wiped when they were freed, and node blocks no link from the root or
// the leftmost leaf reaches. Read-only: the copy is opened (or read through the caller's
// open), read once block by block in address order, and closed; nothing of the database's open state is used or changed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "volrec/indexdb.h"

namespace volrec::idx {

struct StaleKey {
  STOR_BTREE_KEY_T key;
  uint64_t block;   // block number in its copy (0 is the head)
  uint64_t offset;  // byte offset of its key group in the copy's file or device
};

// Appends to `out` every stale key of the copy at `start` in `path` for which `wanted` is
// true (called once per key found, so a caller can drop keys it already knows). A block is a
// stale key's home when it is not reached from the head's root and first leaf through sound
// node blocks, and either is a sound node (its counted key groups) or holds, where a node's
// reserved bytes lie, zeros and then key groups in strictly ascending order (a run from the
// first slot, each with a child link a node may hold and a key kind the searches accept).
// Every block is read at most once; the walk of links visits each block at most once.
// 0, or -1 when the copy or its head cannot be read. With shared_fd (a raw disk the caller
// holds open) the copy is read through that descriptor, by positioned reads, instead of
// opening path; it is never closed here.
// With every_sound_leaf, the keys of every leaf that passes its own checks are taken instead,
// reached or not, and no other block's: for a copy whose tree cannot be walked, what its
// sound leaves still say.
int collect_stale_keys(const char* path, uint64_t start,
                       const std::function<bool(const STOR_BTREE_KEY_T&)>& wanted,
                       std::vector<StaleKey>* out, int shared_fd = -1, bool every_sound_leaf = false);

}  // namespace volrec::idx
