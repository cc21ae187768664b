#include "core/time.h"

#include <ctime>

namespace volrec {

const TIME_PARA g_struMinTime = {2000, 1, 1, 0, 0, 0};
const TIME_PARA g_struMaxTime = {2063, 1, 1, 0, 0, 0};

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month may be any integer); the
// arithmetic is our own so the result never depends on the machine's time zone.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Normalise the month into 1..12 first, carrying into the year.
  int64_t m0 = m - 1;
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 = ((m0 % 12) + 12) % 12;
  m = m0 + 1;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The proleptic Gregorian date of a day count since 1970-01-01 (the inverse of the above).
void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

// Beyond this many seconds from 1970 a year might not fit the calendar's int: the C
// library's breakdown (which refuses those) decides there.
constexpr int64_t kArithmeticSeconds = int64_t{1} << 40;

}  // namespace

TIME_PARA unpack_time(uint32_t packed) {
  TIME_PARA t;
  t.year = 2000 + static_cast<int>(packed >> 26);
  t.month = static_cast<int>((packed >> 22) & 15u);
  t.day = static_cast<int>((packed >> 17) & 31u);
  t.hour = static_cast<int>((packed >> 12) & 31u);
  t.minute = static_cast<int>((packed >> 6) & 63u);
  t.second = static_cast<int>(packed & 63u);
  return t;
}

void g_timestrutoDWORD(const TIME_PARA* in, unsigned int* out) {
  if (in == nullptr || out == nullptr) return;
  *out = pack_time(in->year, in->month, in->day, in->hour, in->minute, in->second);
}

void g_timettoDWORD(unsigned int seconds, unsigned int* out, int local) {
  // On disk the count is signed: 2^31 and above lie before 1970.
  const time_t t = static_cast<time_t>(static_cast<int32_t>(seconds));
  struct tm tm {};
  const bool ok = local ? localtime_r(&t, &tm) != nullptr : gmtime_r(&t, &tm) != nullptr;
  if (!ok) {
    if (out) *out = 0;
    return;
  }
  if (tm.tm_year + 1900 < 2000) {
    if (out) *out = kPackedMinTime;
    return;
  }
  if (out) *out = pack_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Read in UTC like every other conversion here: the same disks then order the same way on
// every host, and no zone database (nor its process-wide state) is consulted.
long g_ZeltimeToTimet(unsigned int packed) {
  const TIME_PARA p = unpack_time(packed);
  return g_TimeparaToTimet(&p);
}

long g_TimeparaToTimet(const TIME_PARA* t) {
  if (t == nullptr) return 0;
  const int64_t days = days_from_civil(t->year, t->month, t->day);
  return static_cast<long>(days * 86400 + static_cast<int64_t>(t->hour) * 3600 +
                           static_cast<int64_t>(t->minute) * 60 + t->second);
}

TIME_PARA g_TimetToTimepara(long seconds) {
  TIME_PARA r{};
  // A result list hands out two of these a result: our own arithmetic, without the C
  // library's zone lock, gives the same UTC breakdown.
  const int64_t all = seconds;
  if (all > -kArithmeticSeconds && all < kArithmeticSeconds) {
    int64_t days = all / 86400, rest = all % 86400;
    if (rest < 0) rest += 86400, --days;
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(days, &y, &m, &d);
    r.year = static_cast<int>(y);
    r.month = static_cast<int>(m);
    r.day = static_cast<int>(d);
    r.hour = static_cast<int>(rest / 3600);
    r.minute = static_cast<int>(rest % 3600 / 60);
    r.second = static_cast<int>(rest % 60);
    return r;
  }
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return r;
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  return r;
}

int CompareTime(const TIME_PARA* a, const TIME_PARA* b) {
  if (a == nullptr) a = &g_struMinTime;
  if (b == nullptr) b = &g_struMaxTime;
  if (b->year > 2037 || a->year > 2037) return 1;
  const int fa[6] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
  const int fb[6] = {b->year, b->month, b->day, b->hour, b->minute, b->second};
  for (int i = 0; i < 6; ++i) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

int SetMinTimeByUInt(unsigned int* out) {
  if (out == nullptr) return -1;
  g_timestrutoDWORD(&g_struMinTime, out);
  return 0;
}

int SetMaxTimeByUInt(unsigned int* out) {
  if (out == nullptr) return -1;
  g_timestrutoDWORD(&g_struMaxTime, out);
  return 0;
}

}  // namespace volrec
