#include "indexdb/format.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "indexdb/io.h"

namespace volrec::idx {

uint32_t signed_byte_sum(const unsigned char* b, size_t from, size_t to) {
  uint32_t sum = 0;
  size_t i = from;
#if defined(__SSE2__)
  // The open verifies every block of both copies, so this sum bounds its speed. A signed
  // byte s is (s ^ 0x80) - 128 read unsigned; psadbw sums 16 unsigned bytes at a time.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), flip);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
  }
  sum = static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) +
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
  sum -= static_cast<uint32_t>(128 * (i - from));
#endif
  for (; i < to; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b[i])));
  return sum;
}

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
  g.struKey = decode_key(view.subspan<kOffKey, kKeySize>());
  return g;
}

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

STOR_BTREE_HEAD_T fresh_head(uint64_t start, uint32_t levels, uint64_t blocks, uint64_t key_count) {
  STOR_BTREE_HEAD_T h{};
  h.iNodeType = kTypeHead;
  std::memcpy(h.szMagic, kMagic, sizeof kMagic);
  std::memcpy(h.szVersion, kVersion, sizeof kVersion);
  h.iNodeSize = kBlockSize;
  h.iLevel = levels;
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
  put_u32(b + kOffCheckSum, stor_get_check_sum_by_type(b, kTypeFree));
}

}  // namespace volrec::idx

namespace volrec {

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

int stor_btree_compare(const STOR_BTREE_KEY_T* a, const STOR_BTREE_KEY_T* b) {
  unsigned char ea[idx::kKeySize], eb[idx::kKeySize];
  idx::encode_key(*a, ea);
  idx::encode_key(*b, eb);
  return idx::compare_key_bytes(ea, eb);
}

int stor_btree_compare_guid(const unsigned char* a, const unsigned char* b, size_t n) {
  int c = std::memcmp(a, b, n);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

}  // namespace volrec
