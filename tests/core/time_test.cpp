/*
 * Checks the conversions between three forms of a time: broken-down fields, a packed 32-bit value
 * and a count of seconds since 1970 in UTC. Most tests send a value one way and compare it with a
 * known constant, with the way back or with the C library. CompareTime often serves as the
 * equality check, which works only up to 2037, since it returns 1 for later years even when both
 * sides are equal.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace volrec {
namespace {

TEST(PackedTime, PacksTheFixedPoints) {
  struct Case {
    TIME_PARA t;
    uint32_t packed;
  } cases[] = {
      {{2000, 1, 1, 0, 0, 0}, 0x00420000u},
      {{2063, 1, 1, 0, 0, 0}, 0xFC420000u},
      {{2010, 6, 15, 12, 30, 45}, 0x299EC7ADu},
  };
  for (const auto& c : cases) {
    unsigned out = 0;
    g_timestrutoDWORD(&c.t, &out);
    EXPECT_EQ(out, c.packed);
    const TIME_PARA back = unpack_time(out);
    // 2063 survives the round trip, yet compares as 1 because it lies past 2037.
    EXPECT_EQ(CompareTime(&back, &c.t), c.t.year > 2037 ? 1 : 0);
  }
  g_timestrutoDWORD(&cases[0].t, nullptr);  // a null out is ignored
  unsigned lo = 0, hi = 0;
  EXPECT_EQ(SetMinTimeByUInt(&lo), 0);
  EXPECT_EQ(SetMaxTimeByUInt(&hi), 0);
  EXPECT_EQ(lo, kPackedMinTime);
  EXPECT_EQ(hi, kPackedMaxTime);
  EXPECT_EQ(SetMinTimeByUInt(nullptr), -1);
  EXPECT_EQ(SetMaxTimeByUInt(nullptr), -1);
}

TEST(PackedTime, OutOfRangeFieldsAreCutToTheirMasks) {
  TIME_PARA t{2064, 17, 33, 40, 70, 70};
  unsigned out = 0;
  g_timestrutoDWORD(&t, &out);
  EXPECT_EQ(out >> 26, 0u);  // 64 keeps only its low 6 bits
  // 17 & 15 = 1: the month's excess bit is dropped and does not spill into the year.
  EXPECT_EQ((out >> 22) & 15u, 1u);
  EXPECT_EQ(out & 63u, 70u & 63u);
}

TEST(PackedTime, ExtremeYearsKeepTheirLowSixBitsWithoutOverflow) {
  // year - 2000 must not be computed in int: INT_MIN - 2000 is undefined behaviour.
  for (int year : {INT_MIN, INT_MIN + 1999, -1, 1999, 2064, INT_MAX}) {
    SCOPED_TRACE(year);
    const TIME_PARA t{year, 1, 1, 0, 0, 0};
    unsigned out = 0;
    g_timestrutoDWORD(&t, &out);
    // Unsigned subtraction wraps, so the result is defined for any int: 1999 gives 63, and INT_MIN
    // gives 48.
    EXPECT_EQ(out >> 26, (static_cast<uint32_t>(year) - 2000u) & 63u);
    EXPECT_EQ(out & 0x03FFFFFFu, 0x00420000u);
    EXPECT_EQ(CompareTime(&t, &t), year > 2037 ? 1 : 0);
  }
}

TEST(PackedTime, SecondsCountsBreakDownInUtcWhateverTheZone) {
  const char* old = std::getenv("TZ");
  // Copied before the loop, because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  for (const char* tz : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    setenv("TZ", tz, 1);
    tzset();
    unsigned out = 1;
    g_timettoDWORD(1276605045u, &out, 0);  // 2010-06-15 12:30:45 UTC
    EXPECT_EQ(out, 0x299EC7ADu) << tz;
    TIME_PARA p{2010, 6, 15, 12, 30, 45};
    EXPECT_EQ(g_TimeparaToTimet(&p), 1276605045L) << tz;
    // Packed times are read without a zone too.
    EXPECT_EQ(g_ZeltimeToTimet(0x299EC7ADu), 1276605045L) << tz;
  }
  // The zone belongs to the whole process, so it is put back for later tests, and unset again if
  // it was unset before.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(PackedTime, CountsBefore2000AndWithTheTopBitBecomeTheMinimum) {
  unsigned out = 0;
  g_timettoDWORD(0, &out, 0);
  EXPECT_EQ(out, kPackedMinTime);
  g_timettoDWORD(0x80000000u, &out, 0);
  EXPECT_EQ(out, kPackedMinTime);
  // The largest count without the top bit is still converted: 2038-01-19 03:14:07.
  g_timettoDWORD(0x7FFFFFFFu, &out, 0);
  TIME_PARA last{2038, 1, 19, 3, 14, 7};
  unsigned want = 0;
  g_timestrutoDWORD(&last, &want);
  EXPECT_EQ(out, want);
  // A null out must be tolerated here as well.
  g_timettoDWORD(0, nullptr, 0);
}

TEST(SecondsCount, RoundTripsEveryDayFrom2000To2037) {
  // Each step is a day plus 1:01:11, so the time of day shifts as the dates advance. The end bound
  // is 2038-01-01, past which CompareTime could not return 0.
  for (long s = 946684800L; s < 2145916800L; s += 86400L + 3671L) {
    const TIME_PARA p = g_TimetToTimepara(s);
    EXPECT_EQ(g_TimeparaToTimet(&p), s);
    const TIME_PARA q = g_TimetToTimepara(g_TimeparaToTimet(&p));
    EXPECT_EQ(CompareTime(&p, &q), 0);
  }
  TIME_PARA last{2037, 12, 31, 23, 59, 59};
  const TIME_PARA back = g_TimetToTimepara(g_TimeparaToTimet(&last));
  EXPECT_EQ(CompareTime(&back, &last), 0);
  const TIME_PARA first = g_TimetToTimepara(1262304000L);
  EXPECT_EQ(first.year, 2010);
  EXPECT_EQ(first.month, 1);
  EXPECT_EQ(first.day, 1);
}

// The breakdown is the C library's UTC breakdown for every count a disk can hold (signed and
// unsigned 32-bit) and well beyond, on day boundaries and between them.
TEST(SecondsCount, BreakdownIsTheUtcCalendarsAcrossTheRange) {
  // Negative counts need division that rounds down: -1 is 1969-12-31 23:59:59, not a time in 1970.
  // The 2100 entry catches a rule that makes every fourth year a leap year.
  std::vector<long> counts = {0L, -1L, 86399L, 86400L, -86400L, -86401L, 951782400L /* 2000-02-29 */,
                              4107542400L /* 2100-03-01 */, -2208988800L /* 1900-01-01 */,
                              (1L << 40) - 1, -(1L << 40) + 1, 1L << 40, -(1L << 40)};
  // A week and a bit per step, from the lowest signed to the highest unsigned 32-bit count, so
  // that times within the day vary too.
  for (long s = -2147483648L; s < 4294967296L; s += 86400L * 7 + 3607L) counts.push_back(s);
  for (long s = -(1L << 40); s < (1L << 40); s += (1L << 33) + 12345L) counts.push_back(s);
  for (const long s : counts) {
    const time_t t = static_cast<time_t>(s);
    struct tm tm {};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr) << s;
    const TIME_PARA p = g_TimetToTimepara(s);
    EXPECT_EQ(p.year, tm.tm_year + 1900) << s;
    EXPECT_EQ(p.month, tm.tm_mon + 1) << s;
    EXPECT_EQ(p.day, tm.tm_mday) << s;
    EXPECT_EQ(p.hour, tm.tm_hour) << s;
    EXPECT_EQ(p.minute, tm.tm_min) << s;
    EXPECT_EQ(p.second, tm.tm_sec) << s;
  }
}

// Month 13 of 2009 carries into January 2010, and day 0 of March steps back to the last day of
// February.
TEST(SecondsCount, NormalisesFieldsOutOfRange) {
  TIME_PARA thirteenth{2009, 13, 1, 0, 0, 0};
  TIME_PARA jan{2010, 1, 1, 0, 0, 0};
  EXPECT_EQ(g_TimeparaToTimet(&thirteenth), g_TimeparaToTimet(&jan));
  TIME_PARA day0{2010, 3, 0, 0, 0, 0};
  TIME_PARA feb28{2010, 2, 28, 0, 0, 0};
  EXPECT_EQ(g_TimeparaToTimet(&day0), g_TimeparaToTimet(&feb28));
}

// The result is not symmetric: a year after 2037 on either side gives 1, as do two nulls, so
// swapping the arguments need not flip the sign. Otherwise a null sorts before a real time.
TEST(CompareTimeTest, OrdersAndRejectsYearsAfter2037) {
  TIME_PARA a{2010, 1, 1, 0, 0, 0};
  TIME_PARA b{2010, 1, 1, 0, 0, 1};
  TIME_PARA y2038{2038, 1, 1, 0, 0, 0};
  EXPECT_EQ(CompareTime(nullptr, nullptr), 1);
  EXPECT_EQ(CompareTime(&a, &a), 0);
  EXPECT_EQ(CompareTime(&a, &b), -1);
  EXPECT_EQ(CompareTime(&b, &a), 1);
  EXPECT_EQ(CompareTime(&y2038, &a), 1);
  EXPECT_EQ(CompareTime(&a, &y2038), 1);
  EXPECT_EQ(CompareTime(nullptr, &a), -1);
  EXPECT_EQ(CompareTime(&a, nullptr), 1);
}

TEST(ZelTime, OrdersLikeThePackedValue) {
  TIME_PARA a{2010, 6, 15, 12, 30, 45}, b{2010, 6, 15, 12, 30, 46};
  unsigned pa, pb;
  g_timestrutoDWORD(&a, &pa);
  g_timestrutoDWORD(&b, &pb);
  // The packed values differ by one in the lowest field, the seconds, and so do the counts.
  EXPECT_EQ(g_ZeltimeToTimet(pb) - g_ZeltimeToTimet(pa), 1);
}

}  // namespace
}  // namespace volrec
