// Times for fixtures: seconds counts as the disks store them (UTC, computed here without the
// library) and the callers' TIME_PARA records.
#pragma once

#include <cstdint>
#include <ctime>

#include "volrec/volrec.h"

namespace volrec::test {

inline uint32_t utc_seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<uint32_t>(timegm(&tm));
}

inline TIME_PARA time_para(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return TIME_PARA{y, mo, d, h, mi, s};
}

// The TIME_PARA of a seconds count (UTC).
inline TIME_PARA time_para_of(uint32_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return TIME_PARA{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace volrec::test
