// The identifier walk of a search that reads the keys of some identifiers and passes over
// the others: the next identifier is taken from the cursor's leaf where it lies there, and
// found from the root only where it does not. A database of many identifiers then costs a
// descent a leaf, not one an identifier; in a sound tree both find the same key.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bytes.h"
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
  // As idx::read_tree_node: the leaf at addr into buf (4096 bytes), 4096 or -1. With `held`
  // (that leaf's bytes as read before), those are taken with the checks of a read.
  int read(STOR_BTREE_MEM_T* tree, unsigned char* buf, uint64_t addr,
           const unsigned char* held = nullptr);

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

// The identifiers a walk takes: wanted(guid, ctx) is true for those, and has no effect.
// Where `word_at` is set, wanted(guid) must be exactly "the 4 bytes at guid + word_at, read
// little-endian, equal `word`": the open's record of every identifier then tests that
// inline instead of calling for each one.
struct GuidFilter {
  bool (*wanted)(const uint8_t* guid, const void* ctx);
  const void* ctx;
  int word_at = -1;  // 0..12, or -1: only `wanted` says
  uint32_t word = 0;

  bool operator()(const uint8_t* guid) const {
    return word_at < 0 ? wanted(guid, ctx) : get_u32(guid + word_at) == word;
  }
};

// Steps the cursor `s`, standing on a used-up leaf whose sibling is `next` and whose last key
// is `last_key` (40 bytes; null when it held none), to the first key of the next leaf that
// holds one: as stor_btree_next_key_ahead from such a leaf. With `held`, the bytes of the
// block at `next` as read before (taken through `ahead`, which must then be given).
int stor_btree_step_leaf(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, LeafReadAhead* ahead,
                         uint64_t next, const unsigned char* last_key,
                         const unsigned char* held = nullptr);

// What the open's scan of a copy saw of the nodes a filtered identifier walk would only pass
// through: nodes whose keys ascend by identifier and hold none the filter wants, or no key at
// all. Such a node, once read and verified by the open, need not be read again to be passed:
// its sibling, its first and its last key are all the walk takes from it. Nodes holding a
// wanted identifier, and any block that is not such a node, are read as before, with every
// check. Only a copy opened read-only is recorded (nothing changes it while it is open).
// The bytes of the other nodes are kept as the open verified them (up to `keep_bytes`): a
// walk that passed nodes unread takes the one it comes to from those, with the checks of a
// read, instead of reading it once more.
class PassableNodes {
 public:
  // Enough for the leaves of a channel's identifiers among a few hundred thousand others,
  // little beside a search's results; beyond it the walk reads them.
  static constexpr size_t kKeptBytes = size_t{16} << 20;

  explicit PassableNodes(const GuidFilter& filter, size_t keep_bytes = kKeptBytes)
      : m_Filter(filter), m_KeepBytes(keep_bytes) {}
  ~PassableNodes();
  PassableNodes(const PassableNodes&) = delete;
  PassableNodes& operator=(const PassableNodes&) = delete;

  // While it lives, the copies the database opens on this thread scan are recorded: the first
  // copy whose scan completes is kept, the others are not.
  class Recording {
   public:
    explicit Recording(PassableNodes* nodes);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

   private:
    PassableNodes* m_Outer;
  };

  struct Node {
    uint64_t addr;
    uint64_t sibling;
    bool empty;                    // no key: passed without the chain's order check
    unsigned char first[40], last[40];  // encoded keys
  };
  // The node at addr of `tree` when it may be passed without a read, else null.
  const Node* at(const STOR_BTREE_MEM_T* tree, uint64_t addr) const;
  // The bytes (a block) the open read of the node at addr of `tree` when they were kept, else
  // null.
  const unsigned char* kept(const STOR_BTREE_MEM_T* tree, uint64_t addr) const;

  // Fed by the open's scan (through the functions of tree.h).
  void scan_start(const STOR_BTREE_MEM_T* tree);
  void scanned(const STOR_BTREE_MEM_T* tree, uint64_t addr, const unsigned char* block);
  void scan_end(const STOR_BTREE_MEM_T* tree, bool complete);

 private:
  GuidFilter m_Filter;
  const STOR_BTREE_MEM_T* m_Tree = nullptr;  // the copy recorded (or being recorded)
  uint64_t m_Start = 0, m_Blocks = 0;        // its region when it was scanned
  bool m_Complete = false;                   // its scan completed: the record is whole
  bool m_Failed = false;                     // memory ran out: nothing is passed
  std::vector<Node> m_Nodes;                 // in address order, as the scan reads them

  struct KeptNode {
    uint64_t addr;
    const unsigned char* bytes;
  };
  bool holds(const STOR_BTREE_MEM_T* tree, uint64_t addr) const;
  void keep(uint64_t addr, const unsigned char* block);
  void forget();
  std::vector<KeptNode> m_Kept;  // in address order
  std::vector<void*> m_Memory;   // the large blocks the bytes lie in
  size_t m_KeepBytes;            // at most
  size_t m_KeptBytes = 0;        // bytes of them used
};

// Moves the cursor `s` to the first key of the identifier after `guid` and copies that
// identifier into `guid`: 0; -3 when there is none; -1 on an error, as
// stor_btree_get_guid_in_turn, which it is where the cursor holds no such key (a cursor
// fresh from stor_btree_init_search, or one whose leaf ends first). Keys of the cursor's leaf
// from its position on are read; after 0 the cursor walks on with stor_btree_get_next_key
// (or stor_btree_next_key_ahead with the same `ahead`). With a filter, identifiers it refuses
// are passed over as a caller would pass them over by calling again, only without leaving
// the leaf for each one.
// With `passable` (recorded with the same filter while the database opened), the nodes it
// names are passed without a read where the walk would only pass through them, and the node
// come to after them is taken from the bytes it kept, where it kept them.
int stor_btree_next_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* s, uint8_t* guid,
                         LeafReadAhead* ahead = nullptr, const GuidFilter* filter = nullptr,
                         const PassableNodes* passable = nullptr);

}  // namespace volrec
