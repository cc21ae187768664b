/*
 * Checks the debug output's levels, prefixes, length limit and silence without a sink, then the
 * byte sum and the last-error code. The output tests read lines back through a capture that lives
 * as long as the test body.
 */
#include "core/debug.h"

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.h"
#include "core/last_error.h"
#include "support/debug_capture.h"

namespace volrec {
namespace {

TEST(DebugOutput, LevelsAndPrefixes) {
  test::DebugCapture cap;
  HD_OutputDebug(HD_LOG_INFO, "%s", "info");
  HD_OutputDebug(HD_LOG_DEBUG, "%s", "abc");
  HD_OutputDebug(HD_LOG_ERROR, "n=%d", 7);
  // Three calls leave two lines, as the info line does not reach this capture.
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[Debug]abc");
  EXPECT_EQ(lines[1], "[Error]n=7");
}

TEST(DebugOutput, LongMessagesAreCutTo1022Characters) {
  test::DebugCapture cap;
  const std::string longtext(3000, 'x');
  HD_OutputDebug(HD_LOG_DEBUG, "%s", longtext.c_str());
  ASSERT_EQ(cap.lines().size(), 1u);
  // The limit counts the message without its prefix, so the whole line has 7 + 1022 = 1029
  // characters.
  EXPECT_EQ(cap.lines()[0], "[Debug]" + std::string(1022, 'x'));
}

TEST(DebugOutput, NothingWithoutASink) {
  // With no sink installed the lines go nowhere: not to the host's standard streams.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  HD_OutputDebug(HD_LOG_DEBUG, "%s", "dropped");
  HD_OutputDebug(HD_LOG_ERROR, "%s", "dropped too");
  HD_OutputDebug(HD_LOG_INFO, "%s", "never shown");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(ByteSum, SumsUnsignedBytes) {
  EXPECT_EQ(g_checkByteSum("abc", 3), 294u);
  EXPECT_EQ(g_checkByteSum("abc", 0), 0u);
  const char high[2] = {static_cast<char>(0xFF), static_cast<char>(0x80)};
  // 255 + 128 = 383; summing as signed char would give a negative total.
  EXPECT_EQ(g_checkByteSum(high, 2), 0xFFu + 0x80u);
}

TEST(LastError, StartsAtZeroAndKeepsTheLastCode) {
  // Holds only while no earlier test in this process has left a code behind.
  EXPECT_EQ(last_error(), 0u);
  set_last_error(14);
  EXPECT_EQ(last_error(), 14u);
}

}  // namespace
}  // namespace volrec
