// Block checksums and the order of keys.
#include "indexdb/format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace volrec {
namespace {

using idx::kBlockSize;
using idx::kNone;

// Pins down the byte-level rules that stored blocks depend on: which bytes the checksum of a head,
// node or free block covers, how two keys are ordered, and where a key group's fields lie. A
// checksum adds up bytes as signed values from offset 8 onwards and is returned as an unsigned
// 32-bit number. The cases work on local buffers and structures, with no database file, and none
// relies on another having run.
TEST(Checksum, FreeBlockOfTheWorkedExample) {
  unsigned char b[kBlockSize] = {};
  put_u32(b, idx::kTypeFree);
  put_u64(b + idx::kOffPrevious, kNone);
  put_u64(b + idx::kOffNext, 0x2000);
  // Offsets 8 to 31 hold eight 0xFF bytes, worth -8, and a single 0x20, worth 32, so the sum is
  // 24.
  EXPECT_EQ(stor_get_check_sum_by_type(b, idx::kTypeFree), 24u);
  // Bytes past the free block's 32-byte prefix are not covered.
  b[100] = 7;
  EXPECT_EQ(stor_get_check_sum_by_type(b, idx::kTypeFree), 24u);
}

TEST(Checksum, EachKindCoversItsOwnBytes) {
  unsigned char b[kBlockSize] = {};
  b[7] = 50;           // before offset 8: never covered
  b[111] = 1;          // last head byte
  b[112] = 2;          // first byte past the head
  b[4095] = 0xFF;      // last node byte, counted as -1
  EXPECT_EQ(stor_get_check_sum_by_type(b, idx::kTypeHead), 1u);
  EXPECT_EQ(stor_get_check_sum_by_type(b, idx::kTypeNode), 1u + 2u - 1u);
  EXPECT_EQ(stor_get_check_sum_by_type(b, idx::kTypeFree), 0u);
}

TEST(Checksum, FreshHeadCountsAllOnesAddressesAsMinusOne) {
  STOR_BTREE_HEAD_T h{};
  h.lRootNode = h.lFirstNode = kNone;
  unsigned char b[kBlockSize] = {};
  idx::encode_head(h, b);
  // Two addresses of eight 0xFF bytes each give 16 times -1, so the other covered bytes of a fresh
  // head must add up to zero.
  EXPECT_EQ(stor_get_check_sum_by_type(b, idx::kTypeHead), static_cast<uint32_t>(-16));
}

TEST(Checksum, AgreesWithAByteByByteSumAtAnyLengthAndAlignment) {
  unsigned char b[kBlockSize + 64];
  uint32_t x = 12345;
  for (auto& c : b) c = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
  for (size_t from : {0u, 1u, 8u, 13u}) {
    // Lengths fall on and beside 16, 32 and 64, where a vector loop hands over to its tail; 24,
    // 104 and 4088 are what free, head and node blocks cover. The furthest end, 13 + 4100 = 4113,
    // stays inside the 4160-byte buffer.
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 63u, 64u, 65u, 104u, 4088u, 4100u}) {
      int32_t want = 0;
      for (size_t i = from; i < from + len; ++i) want += static_cast<int8_t>(b[i]);
      EXPECT_EQ(idx::signed_byte_sum(b, from, from + len), static_cast<uint32_t>(want)) << from << " " << len;
      EXPECT_EQ(idx::sum_bytewise(b, from, from + len), static_cast<uint32_t>(want)) << from << " " << len;
#if defined(__x86_64__)
      EXPECT_EQ(idx::sum_sse2(b, from, from + len), static_cast<uint32_t>(want)) << from << " " << len;
      // SSE2 is part of x86-64 itself, but an AVX2 instruction faults on a processor without it,
      // so this test has to guard the call.
      if (idx::cpu_has_avx2()) {
        EXPECT_EQ(idx::sum_avx2(b, from, from + len), static_cast<uint32_t>(want)) << from << " " << len;
      }
#endif
    }
  }
}

TEST(Checksum, UnknownKindAndMissingBlock) {
  test::FaultSeam seam;
  seam.capture_log();
  unsigned char b[kBlockSize] = {};
  EXPECT_EQ(stor_get_check_sum_by_type(b, 4), 0xFFFFFFFFu);
  EXPECT_TRUE(seam.logged("!! have't this type(4) node. \n"));
  EXPECT_EQ(stor_get_check_sum_by_type(nullptr, 2), 0xFFFFFFFFu);
  EXPECT_TRUE(seam.logged("input error.\n"));
}

STOR_BTREE_KEY_T key(uint8_t g0, uint32_t status, uint32_t end, uint64_t id, uint32_t start = 0,
                     uint32_t reserved = 0) {
  // Zero filling makes the 15 identifier bytes after the first equal in both keys, so byGuid[0]
  // alone decides between identifiers.
  STOR_BTREE_KEY_T k{};
  k.byGuid[0] = g0;
  k.iStatus = status;
  k.dwEndTime = end;
  k.lKeyId = id;
  k.dwStartTime = start;
  k.dwReserved = reserved;
  return k;
}

TEST(KeyOrder, FieldsDecideInTheirOrder) {
  struct Case {
    STOR_BTREE_KEY_T a, b;
    int want;
  } cases[] = {
      {key(0x80, 0, 0, 0), key(0x7F, 99, 99, 99), 1},   // identifier bytes are unsigned
      {key(1, 16, 500, 9), key(1, 32, 1, 0), -1},        // then the status, whatever the times
      {key(1, 16, 2, 0), key(1, 16, 1, 99), 1},          // then the end time
      {key(1, 16, 2, 5), key(1, 16, 2, 6), -1},          // then the key id
      {key(1, 16, 2, 5, 100, 1), key(1, 16, 2, 5, 7, 2), 0},  // start and reserved not compared
      {key(1, 16, 2, ~0ull), key(1, 16, 2, 1), 1},       // 64-bit unsigned key id
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stor_btree_compare(&c.a, &c.b), c.want);
    // Swapping the arguments must flip the sign, and equal keys must give 0 both ways.
    EXPECT_EQ(stor_btree_compare(&c.b, &c.a), -c.want);
  }
}

TEST(KeyOrder, GuidPrefixCompare) {
  const unsigned char a[] = {1, 2, 0x90}, b[] = {1, 2, 0x10};
  EXPECT_EQ(stor_btree_compare_guid(a, b, 2), 0);
  // The third bytes are 144 and 16 as unsigned values; read as signed, 0x90 would be -112 and the
  // order would turn round.
  EXPECT_EQ(stor_btree_compare_guid(a, b, 3), 1);
  EXPECT_EQ(stor_btree_compare_guid(b, a, 3), -1);
}

TEST(KeyGroup, EncodesLittleEndianAtItsOffsets) {
  STOR_BTREE_KEYGROUP_T g = writers::make_key(writers::make_guid(0x0102), 21, 0x11223344, 0x55667788,
                                           0x0102030405060708ull);
  g.lChildNodeId = 0xA000;
  unsigned char b[idx::kGroupSize];
  idx::encode_group(g, b);
  EXPECT_EQ(get_u64(b), 0xA000u);
  // The child address takes bytes 0 to 7 and the key starts at 8. Channel 0x0102 goes low byte
  // first into identifier bytes 9 and 10.
  EXPECT_EQ(b[8 + 9], 0x02);
  EXPECT_EQ(b[8 + 10], 0x01);
  EXPECT_EQ(get_u32(b + 8 + 16), 0x11223344u);
  EXPECT_EQ(get_u32(b + 8 + 20), 0x55667788u);
  EXPECT_EQ(get_u64(b + 8 + 24), 0x0102030405060708ull);
  EXPECT_EQ(get_u32(b + 8 + 32), 21u);
  const STOR_BTREE_KEYGROUP_T back = idx::decode_group(record_view<idx::kGroupSize>(b));
  EXPECT_EQ(std::memcmp(&back.struKey.byGuid, &g.struKey.byGuid, 16), 0);
  EXPECT_EQ(back.struKey.lKeyId, g.struKey.lKeyId);
  EXPECT_EQ(back.lChildNodeId, 0xA000u);
}

}  // namespace
}  // namespace volrec
