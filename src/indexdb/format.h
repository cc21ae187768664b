// The on-disk format of one tree copy of the index database: the head block, node blocks,
// free blocks, the key group and the key, their checksums and the order of keys.
//
// A tree is `lNodes` consecutive 4096-byte blocks from the tree's start offset; block 0 is
// the head. Every block address stored in the tree is the absolute byte offset of the block
// in its file or device (start offset included); all ones means none.
//
// Common prefix of every block:
//   offset | size | meaning
//   -------+------+----------------------------------------------------------------
//        0 |    4 | iNodeType: 1 head, 2 node, 3 free block
//        4 |    4 | iCheckSum: signed-byte sum of the covered bytes (see block_sum)
//        8 |    8 | lModifyId: modification number of the write that last wrote the block
//
// Head block (only bytes 0..111 are meaningful; the rest is zero):
//   offset | size | meaning
//   -------+------+----------------------------------------------------------------
//       16 |   16 | szMagic "ZELBTREE" + NUL, rest zero
//       32 |   16 | szVersion "ZEL.2010.11.09" + NUL, rest zero
//       48 |    4 | iHeadStatus: 0; 2 is refused at open
//       52 |    4 | iNodeSize: 4096
//       56 |    4 | iLevel: tree levels provided for (depth of the path cache)
//       60 |    4 | iCreateTime: seconds since 1970 UTC
//       64 |    8 | lFirstFreeNodeAddr (all ones: free list empty)
//       72 |    8 | lLastFreeNodeAddr
//       80 |    8 | lRootNode (all ones while the tree holds no key)
//       88 |    8 | lFirstNode: leftmost leaf (all ones while empty)
//       96 |    8 | lNodes: blocks of the tree, head included
//      104 |    8 | lMaxKeys: key count the tree was sized for
//
// Node block (leaf or internal):
//   offset | size | meaning
//   -------+------+----------------------------------------------------------------
//       16 |    4 | keyCount: key groups in the node, 0..83 (signed)
//       20 |    4 | nextFreePos: 96 + 48 * keyCount
//       24 |    8 | lLeftNode: internal: child below the first key; leaf: all ones
//       32 |    8 | lSiblingNode: leaf: next leaf to the right; internal: all ones
//       40 |   56 | reserved, zero
//       96 | 3984 | 83 key-group slots of 48 bytes, ascending; unused slots zero
//     4080 |   16 | reserved, zero
//
// Free block:
//   offset | size | meaning
//   -------+------+----------------------------------------------------------------
//       16 |    8 | lPreviousNode (all ones: none)
//       24 |    8 | lNextNode (all ones: last)
//       32 | 4064 | reserved, zero
//
// Key group (48 bytes, in a node's slots):
//   offset | size | meaning
//   -------+------+----------------------------------------------------------------
//        0 |    8 | lChildNodeId: internal: child of keys >= this key; leaf: all ones
//        8 |   40 | the key, below
//
// Key (40 bytes):
//   offset | size | meaning
//   -------+------+----------------------------------------------------------------
//        0 |   16 | byGuid: identifier; first ordering field (unsigned bytes)
//       16 |    4 | dwStartTime: not ordered; upper bound of the time search
//       20 |    4 | dwEndTime: third ordering field
//       24 |    8 | lKeyId: fourth ordering field
//       32 |    4 | iStatus: record kind; second ordering field
//       36 |    4 | dwReserved: not interpreted
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "volrec/indexdb.h"

namespace volrec::idx {

constexpr uint64_t kNone = ~0ull;  // "all ones": no block
constexpr uint32_t kBlockSize = 4096;

constexpr uint32_t kTypeHead = 1;
constexpr uint32_t kTypeNode = 2;
constexpr uint32_t kTypeFree = 3;

// Common prefix.
constexpr size_t kOffType = 0;
constexpr size_t kOffCheckSum = 4;
constexpr size_t kOffModifyId = 8;
constexpr size_t kSumFrom = 8;  // every checksum starts here

// Head.
constexpr size_t kHeadSize = 112;
constexpr size_t kOffMagic = 16;
constexpr size_t kOffVersion = 32;
constexpr size_t kTextSize = 16;
constexpr size_t kOffHeadStatus = 48;
constexpr size_t kOffNodeSize = 52;
constexpr size_t kOffLevel = 56;
constexpr size_t kOffCreateTime = 60;
constexpr size_t kOffFirstFree = 64;
constexpr size_t kOffLastFree = 72;
constexpr size_t kOffRoot = 80;
constexpr size_t kOffFirstNode = 88;
constexpr size_t kOffNodes = 96;
constexpr size_t kOffMaxKeys = 104;
constexpr char kMagic[] = "ZELBTREE";          // 9 bytes with the NUL
constexpr char kVersion[] = "ZEL.2010.11.09";  // 15 bytes with the NUL
constexpr uint32_t kHeadStatusRefused = 2;
// Deepest tree a head may ask for: 40 keys per level reach 2^64 keys in 13 levels, so a
// larger iLevel is a corrupt head, not a path cache to allocate.
constexpr uint32_t kMaxLevels = 16;

// Node.
constexpr size_t kOffKeyCount = 16;
constexpr size_t kOffNextFreePos = 20;
constexpr size_t kOffLeftNode = 24;
constexpr size_t kOffSiblingNode = 32;
constexpr size_t kOffSlots = 96;
constexpr size_t kGroupSize = 48;
constexpr int32_t kMaxGroups = 83;  // (4096 - 96) / 48
constexpr int32_t kMinLoad = 40;    // below this a node is rebalanced; sizing assumes it

// Free block.
constexpr size_t kOffPrevious = 16;
constexpr size_t kOffNext = 24;
constexpr size_t kFreePrefix = 32;

// Key group and key.
constexpr size_t kOffChild = 0;
constexpr size_t kOffKey = 8;
constexpr size_t kKeySize = 40;
constexpr size_t kKeyGuid = 0;
constexpr size_t kGuidSize = 16;
constexpr size_t kKeyStart = 16;
constexpr size_t kKeyEnd = 20;
constexpr size_t kKeyId = 24;
constexpr size_t kKeyStatus = 32;
constexpr size_t kKeyReserved = 36;
// The record kinds (iStatus) the searches accept.
constexpr uint32_t kKeyKinds[] = {16, 21, 32, 48};

// Covered bytes of each block kind's checksum: data table by iNodeType.
struct SumCover {
  uint32_t type;
  size_t end;  // exclusive
};
constexpr SumCover kSumCovers[] = {
    {kTypeHead, kHeadSize},
    {kTypeNode, kBlockSize},
    {kTypeFree, kFreePrefix},
};

// ---- Blocks ------------------------------------------------------------------------------

inline uint32_t block_type(const unsigned char* b) { return get_u32(b + kOffType); }
inline uint32_t block_sum(const unsigned char* b) { return get_u32(b + kOffCheckSum); }
inline uint64_t block_modify_id(const unsigned char* b) { return get_u64(b + kOffModifyId); }

// Signed-byte 32-bit wrapping sum of b[from, to), in the fastest form the CPU runs.
uint32_t signed_byte_sum(const unsigned char* b, size_t from, size_t to);
// Its forms, each giving the same sum for any range (the vector forms only where the CPU has
// their instructions).
uint32_t sum_bytewise(const unsigned char* b, size_t from, size_t to);
#if defined(__x86_64__)
uint32_t sum_sse2(const unsigned char* b, size_t from, size_t to);
__attribute__((target("avx2"))) uint32_t sum_avx2(const unsigned char* b, size_t from, size_t to);
bool cpu_has_avx2();
#endif

// ---- Nodes -------------------------------------------------------------------------------

inline int32_t key_count(const unsigned char* n) { return get_i32(n + kOffKeyCount); }
inline uint32_t next_free_pos(const unsigned char* n) { return get_u32(n + kOffNextFreePos); }
inline uint64_t left_node(const unsigned char* n) { return get_u64(n + kOffLeftNode); }
inline uint64_t sibling_node(const unsigned char* n) { return get_u64(n + kOffSiblingNode); }
inline void set_key_count(unsigned char* n, int32_t c) {
  put_u32(n + kOffKeyCount, static_cast<uint32_t>(c));
  put_u32(n + kOffNextFreePos, static_cast<uint32_t>(kOffSlots + kGroupSize * static_cast<uint32_t>(c)));
}
inline void set_left_node(unsigned char* n, uint64_t a) { put_u64(n + kOffLeftNode, a); }
inline void set_sibling_node(unsigned char* n, uint64_t a) { put_u64(n + kOffSiblingNode, a); }

// Slot i of a node image; i may be kMaxGroups (the end position of a full node).
inline unsigned char* slot(unsigned char* n, int32_t i) {
  return n + kOffSlots + kGroupSize * static_cast<size_t>(i);
}
inline const unsigned char* slot(const unsigned char* n, int32_t i) {
  return n + kOffSlots + kGroupSize * static_cast<size_t>(i);
}
inline bool is_leaf(const unsigned char* n) { return left_node(n) == kNone; }

// A node image whose count and free position agree and fit the block.
inline bool node_shape_ok(const unsigned char* n) {
  int32_t c = key_count(n);
  return c >= 0 && c <= kMaxGroups &&
         next_free_pos(n) == kOffSlots + kGroupSize * static_cast<uint32_t>(c);
}

// ---- Key groups --------------------------------------------------------------------------

inline uint64_t group_child(const unsigned char* g) { return get_u64(g + kOffChild); }
inline void set_group_child(unsigned char* g, uint64_t a) { put_u64(g + kOffChild, a); }
inline const unsigned char* group_key(const unsigned char* g) { return g + kOffKey; }
inline unsigned char* group_key(unsigned char* g) { return g + kOffKey; }

inline uint32_t key_status(const unsigned char* k) { return get_u32(k + kKeyStatus); }
inline uint32_t key_start(const unsigned char* k) { return get_u32(k + kKeyStart); }
inline uint32_t key_end(const unsigned char* k) { return get_u32(k + kKeyEnd); }
inline uint64_t key_id(const unsigned char* k) { return get_u64(k + kKeyId); }

// Order of two encoded keys: byGuid (unsigned bytes), iStatus, dwEndTime, lKeyId.
int compare_key_bytes(const unsigned char* a, const unsigned char* b);

void encode_key(const STOR_BTREE_KEY_T& k, unsigned char* out);
STOR_BTREE_KEY_T decode_key(RecordView<kKeySize> in);
void encode_group(const STOR_BTREE_KEYGROUP_T& g, unsigned char* out);
STOR_BTREE_KEYGROUP_T decode_group(RecordView<kGroupSize> in);

// ---- Head --------------------------------------------------------------------------------

void encode_head(const STOR_BTREE_HEAD_T& h, unsigned char* out);  // 112 bytes
STOR_BTREE_HEAD_T decode_head(RecordView<kHeadSize> in);
// The head of a new tree of `blocks` blocks at `start`, before any key: every other block free.
STOR_BTREE_HEAD_T fresh_head(uint64_t start, uint32_t levels, uint64_t blocks, uint64_t key_count);

// ---- Fresh blocks ------------------------------------------------------------------------

// A free block image (4096 bytes): zero except the prefix and its two links.
void make_free_block(unsigned char* b, uint64_t previous, uint64_t next);

}  // namespace volrec::idx

namespace volrec {

// Checksum of a block for the given kind; 0xFFFFFFFF for an unknown kind or no block.
uint32_t stor_get_check_sum_by_type(const unsigned char* block, uint32_t type);
// 1 when a > b, -1 when a < b, 0 when equal (key order above).
int stor_btree_compare(const STOR_BTREE_KEY_T* a, const STOR_BTREE_KEY_T* b);
// Compares the first n bytes as unsigned bytes: 1, -1 or 0.
int stor_btree_compare_guid(const unsigned char* a, const unsigned char* b, size_t n);

}  // namespace volrec
