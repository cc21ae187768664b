/*
 * Checks fixed-width integer reads in both byte orders, from raw pointers and from views whose
 * size is a template argument.
 */
#include "core/bytes.h"

#include <gtest/gtest.h>

namespace volrec {
namespace {

TEST(ByteReaders, BothOrdersAndBoundedViews) {
  const unsigned char b[6] = {0x01, 0x02, 0x03, 0x84, 0xFF, 0x00};
  EXPECT_EQ(get_u16(b), 0x0201u);
  EXPECT_EQ(get_u32(b), 0x84030201u);
  EXPECT_EQ(get_be16(b + 3), 0x84FFu);  // a high first byte stays unsigned
  EXPECT_EQ(get_be32(b + 2), 0x0384FF00u);
  const RecordView<6> r(b);
  EXPECT_EQ((le32_at<2>(r)), 0x00FF8403u);
  EXPECT_EQ(byte_at<5>(r), 0x00u);
  // The view points at the caller's bytes, not at a copy.
  EXPECT_EQ(record_view<6>(b).data(), b);
}

}  // namespace
}  // namespace volrec
