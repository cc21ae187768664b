#include "search/packed_clock.h"

#include <gtest/gtest.h>

#include <random>

namespace volrec {
namespace {

uint32_t reference(uint32_t seconds) {
  uint32_t packed = 0;
  g_timettoDWORD(seconds, &packed, 0);
  return packed;
}

TEST(PackedClock, AgreesWithTheFullConversion) {
  PackedClock clock;
  const uint32_t edges[] = {0,          1,           946684799,   946684800,  946684801,
                            946771199,  946771200,   1276605045,  1276646399, 1276646400,
                            2147483647, 2147483648u, 4294967295u, 951782400 /* 2000-02-29 */};
  // Each asked twice in a row too, as a segment's start is the last one's end.
  for (uint32_t s : edges) {
    EXPECT_EQ(clock.pack(s), reference(s)) << s;
    EXPECT_EQ(clock.pack(s), reference(s)) << s;
  }
  // Runs of nearby times (as a file's segments are) and jumps between far ones.
  std::mt19937 rng(5);
  uint32_t t = 1262304000;
  for (int i = 0; i < 20000; ++i) {
    t = (i % 50 == 0) ? static_cast<uint32_t>(rng()) : t + rng() % 4000;
    ASSERT_EQ(clock.pack(t), reference(t)) << t;
    if (i % 3 == 0) {
      ASSERT_EQ(clock.pack(t), reference(t)) << t;
    }
  }
}

}  // namespace
}  // namespace volrec
