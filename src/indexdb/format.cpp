/*
 * Converts index tree blocks between raw bytes and structs, orders keys and computes block
 * checksums. The encoders and decoders work field by field at the fixed offsets, a key group
 * handing its inner key to the key functions. A checksum request picks the covered range by block
 * type and passes it to the byte sum, which chooses a vector or plain loop by CPU. The sum is
 * taken over encoded bytes, so a block must be filled in before its checksum is computed and
 * stored.
 */
#include "indexdb/format.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "indexdb/io.h"

namespace volrec::idx {

uint32_t sum_bytewise(const unsigned char* b, size_t from, size_t to) {
  uint32_t sum = 0;
  // The int8_t cast sign-extends the byte and the unsigned add wraps modulo 2^32: byte 0xFF adds
  // 0xFFFFFFFF, which is the same as subtracting 1.
  for (size_t i = from; i < to; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b[i])));
  return sum;
}

#if defined(__x86_64__)
// The open verifies every block of both copies, so this sum bounds its speed. A signed byte
// s is (s ^ 0x80) - 128 read unsigned; psadbw sums 8 unsigned bytes into a 64-bit lane.
// Two accumulators keep the adds from waiting on each other.
__attribute__((target("avx2"))) uint32_t sum_avx2(const unsigned char* b, size_t from, size_t to) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc0 = zero, acc1 = zero;
  size_t i = from;
  for (; i + 64 <= to; i += 64) {
    const __m256i v0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), flip);
    const __m256i v1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32)), flip);
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(v0, zero));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(v1, zero));
  }
  // Fewer than 64 bytes remain here, so this runs at most once.
  for (; i + 32 <= to; i += 32) {
    const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), flip);
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(v, zero));
  }
  const __m256i acc = _mm256_add_epi64(acc0, acc1);
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  // Taking only the low 32 bits of each lane loses nothing, because the result is defined modulo
  // 2^32.
  uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
                 static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
  // Removes the bias of 128 for each byte the vector loops took, and for those only, since
  // sum_bytewise already reads the tail as signed. In the node block case that is 128 * 4064 =
  // 520192.
  sum -= static_cast<uint32_t>(128 * (i - from));
  return sum + sum_bytewise(b, i, to);
}

// Same method as sum_avx2 with 16-byte registers. For a head, bytes 8 to 111, the first loop takes
// 96 bytes and the tail 8.
uint32_t sum_sse2(const unsigned char* b, size_t from, size_t to) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = zero, acc1 = zero;
  size_t i = from;
  for (; i + 32 <= to; i += 32) {
    const __m128i v0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), flip);
    const __m128i v1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16)), flip);
    acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(v0, zero));
    acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(v1, zero));
  }
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), flip);
    acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(v, zero));
  }
  const __m128i acc = _mm_add_epi64(acc0, acc1);
  uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) +
                 static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
  sum -= static_cast<uint32_t>(128 * (i - from));
  return sum + sum_bytewise(b, i, to);
}

bool cpu_has_avx2() {
  // The function-local static is initialised once, even with several threads calling, so later
  // calls only read the stored answer.
  static const bool has = [] {
    __builtin_cpu_init();  // may run before the compiler's own start-up code
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

uint32_t signed_byte_sum(const unsigned char* b, size_t from, size_t to) {
  if (to <= from) return 0;
#if defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline, so the fallback needs no CPU check.
  return cpu_has_avx2() ? sum_avx2(b, from, to) : sum_sse2(b, from, to);
#else
  return sum_bytewise(b, from, to);
#endif
}

// Start time and the reserved field are left out, so keys differing only there compare equal.
// Numbers are decoded first to compare by value, and status goes before end time although it is
// stored after it.
int compare_key_bytes(const unsigned char* a, const unsigned char* b) {
  int c = std::memcmp(a + kKeyGuid, b + kKeyGuid, kGuidSize);
  if (c != 0) return c > 0 ? 1 : -1;
  uint32_t sa = key_status(a), sb = key_status(b);
  if (sa != sb) return sa > sb ? 1 : -1;
  uint32_t ea = key_end(a), eb = key_end(b);
  if (ea != eb) return ea > eb ? 1 : -1;
  uint64_t ia = key_id(a), ib = key_id(b);
  if (ia != ib) return ia > ib ? 1 : -1;
  return 0;
}

// The six fields fill all 40 bytes without a gap, so out needs no clearing beforehand.
void encode_key(const STOR_BTREE_KEY_T& k, unsigned char* out) {
  std::memcpy(out + kKeyGuid, k.byGuid, kGuidSize);
  put_u32(out + kKeyStart, k.dwStartTime);
  put_u32(out + kKeyEnd, k.dwEndTime);
  put_u64(out + kKeyId, k.lKeyId);
  put_u32(out + kKeyStatus, k.iStatus);
  put_u32(out + kKeyReserved, k.dwReserved);
}

STOR_BTREE_KEY_T decode_key(RecordView<kKeySize> view) {
  const unsigned char* in = view.data();
  STOR_BTREE_KEY_T k{};
  std::memcpy(k.byGuid, in + kKeyGuid, kGuidSize);
  k.dwStartTime = get_u32(in + kKeyStart);
  k.dwEndTime = get_u32(in + kKeyEnd);
  k.lKeyId = get_u64(in + kKeyId);
  k.iStatus = get_u32(in + kKeyStatus);
  k.dwReserved = get_u32(in + kKeyReserved);
  return k;
}

void encode_group(const STOR_BTREE_KEYGROUP_T& g, unsigned char* out) {
  put_u64(out + kOffChild, g.lChildNodeId);
  encode_key(g.struKey, out + kOffKey);
}

STOR_BTREE_KEYGROUP_T decode_group(RecordView<kGroupSize> view) {
  const unsigned char* in = view.data();
  STOR_BTREE_KEYGROUP_T g{};
  g.lChildNodeId = get_u64(in + kOffChild);
  // The key takes bytes 8 to 47, the rest of the 48-byte group after the child address.
  g.struKey = decode_key(view.subspan<kOffKey, kKeySize>());
  return g;
}

// Writes bytes 0 to 111 only, so the remainder of a 4096-byte block is the caller's to zero.
// iCheckSum is stored as given. Storing a new sum afterwards does not alter it, because coverage
// starts at byte 8.
void encode_head(const STOR_BTREE_HEAD_T& h, unsigned char* out) {
  std::memset(out, 0, kHeadSize);
  put_u32(out + kOffType, h.iNodeType);
  put_u32(out + kOffCheckSum, h.iCheckSum);
  put_u64(out + kOffModifyId, h.lModifyId);
  std::memcpy(out + kOffMagic, h.szMagic, kTextSize);
  std::memcpy(out + kOffVersion, h.szVersion, kTextSize);
  put_u32(out + kOffHeadStatus, h.iHeadStatus);
  put_u32(out + kOffNodeSize, h.iNodeSize);
  put_u32(out + kOffLevel, h.iLevel);
  put_u32(out + kOffCreateTime, h.iCreateTime);
  put_u64(out + kOffFirstFree, h.lFirstFreeNodeAddr);
  put_u64(out + kOffLastFree, h.lLastFreeNodeAddr);
  put_u64(out + kOffRoot, h.lRootNode);
  put_u64(out + kOffFirstNode, h.lFirstNode);
  put_u64(out + kOffNodes, h.lNodes);
  put_u64(out + kOffMaxKeys, h.lMaxKeys);
}

// Copies the fields as stored and checks none of them, so magic, node size and level still have to
// be validated by the caller.
STOR_BTREE_HEAD_T decode_head(RecordView<kHeadSize> view) {
  const unsigned char* in = view.data();
  STOR_BTREE_HEAD_T h{};
  h.iNodeType = get_u32(in + kOffType);
  h.iCheckSum = get_u32(in + kOffCheckSum);
  h.lModifyId = get_u64(in + kOffModifyId);
  std::memcpy(h.szMagic, in + kOffMagic, kTextSize);
  std::memcpy(h.szVersion, in + kOffVersion, kTextSize);
  h.iHeadStatus = get_u32(in + kOffHeadStatus);
  h.iNodeSize = get_u32(in + kOffNodeSize);
  h.iLevel = get_u32(in + kOffLevel);
  h.iCreateTime = get_u32(in + kOffCreateTime);
  h.lFirstFreeNodeAddr = get_u64(in + kOffFirstFree);
  h.lLastFreeNodeAddr = get_u64(in + kOffLastFree);
  h.lRootNode = get_u64(in + kOffRoot);
  h.lFirstNode = get_u64(in + kOffFirstNode);
  h.lNodes = get_u64(in + kOffNodes);
  h.lMaxKeys = get_u64(in + kOffMaxKeys);
  return h;
}

// The checksum, modification number, creation time and head status stay zero here.
STOR_BTREE_HEAD_T fresh_head(uint64_t start, uint32_t levels, uint64_t blocks, uint64_t key_count) {
  STOR_BTREE_HEAD_T h{};
  h.iNodeType = kTypeHead;
  std::memcpy(h.szMagic, kMagic, sizeof kMagic);
  std::memcpy(h.szVersion, kVersion, sizeof kVersion);
  h.iNodeSize = kBlockSize;
  h.iLevel = levels;
  // The free list spans block 1 to the last block. With start 8192 and 4 blocks, the first free
  // address is 12288 and the last 8192 + 4096 * 3 = 20480. A tree with just the head gets an empty
  // list.
  h.lFirstFreeNodeAddr = blocks > 1 ? start + kBlockSize : kNone;
  h.lLastFreeNodeAddr = blocks > 1 ? start + kBlockSize * (blocks - 1) : kNone;
  h.lRootNode = h.lFirstNode = kNone;
  h.lNodes = blocks;
  h.lMaxKeys = key_count;
  return h;
}

void make_free_block(unsigned char* b, uint64_t previous, uint64_t next) {
  std::memset(b, 0, kBlockSize);
  put_u32(b + kOffType, kTypeFree);
  put_u64(b + kOffPrevious, previous);
  put_u64(b + kOffNext, next);
  // Must come last: the sum covers bytes 8 to 31, which include both links. Any later change to a
  // link or to the modification number needs a new sum.
  put_u32(b + kOffCheckSum, stor_get_check_sum_by_type(b, kTypeFree));
}

}  // namespace volrec::idx

namespace volrec {

// The range follows the type argument, not the type stored in the block. A new block kind needs a
// row in kSumCovers, or it ends in the error return.
uint32_t stor_get_check_sum_by_type(const unsigned char* block, uint32_t type) {
  if (block == nullptr) {
    idx::db_log("input error.\n");
    return 0xFFFFFFFFu;
  }
  for (const auto& c : idx::kSumCovers)
    if (c.type == type) return idx::signed_byte_sum(block, idx::kSumFrom, c.end);
  idx::db_log("!! have't this type(%d) node. \n", static_cast<int>(type));
  return 0xFFFFFFFFu;
}

// Encodes both keys so that structs and stored keys share a single ordering rule. Both pointers
// must be non-null.
int stor_btree_compare(const STOR_BTREE_KEY_T* a, const STOR_BTREE_KEY_T* b) {
  unsigned char ea[idx::kKeySize], eb[idx::kKeySize];
  idx::encode_key(*a, ea);
  idx::encode_key(*b, eb);
  return idx::compare_key_bytes(ea, eb);
}

int stor_btree_compare_guid(const unsigned char* a, const unsigned char* b, size_t n) {
  // memcmp promises only the sign of its result, hence the mapping to 1, -1 or 0. With n of 0 the
  // result is 0.
  int c = std::memcmp(a, b, n);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

}  // namespace volrec
