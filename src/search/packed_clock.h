// Seconds counts from the disk as packed times, exactly as g_timettoDWORD(seconds, out, 0)
// gives them, but with the calendar date of the last day asked for remembered: a search
// converts two times per segment, and the segments of a file fall on very few days.
#pragma once

#include <cstdint>

#include "core/time.h"
#include "volrec/volrec.h"

namespace volrec {

class PackedClock {
 public:
  uint32_t pack(uint32_t seconds) {
    // Counts are signed on disk; anything before 2000 packs to the earliest time, which
    // the full conversion says best.
    const int64_t s = static_cast<int32_t>(seconds);
    if (s < kSeconds2000) {
      uint32_t packed = 0;
      g_timettoDWORD(seconds, &packed, 0);
      return packed;
    }
    const int64_t day = s / kSecondsPerDay;
    if (day != day_) {
      g_timettoDWORD(static_cast<uint32_t>(day * kSecondsPerDay), &date_, 0);
      day_ = day;
    }
    const int tod = static_cast<int>(s - day * kSecondsPerDay);
    // Only the time-of-day fields: year 2000, month and day 0 pack to zero bits.
    const TIME_PARA time_of_day{2000, 0, 0, tod / 3600, tod / 60 % 60, tod % 60};
    uint32_t bits = 0;
    g_timestrutoDWORD(&time_of_day, &bits);
    return date_ | bits;
  }

 private:
  static constexpr int64_t kSecondsPerDay = 86400;
  static constexpr int64_t kSeconds2000 = 946684800;  // 2000-01-01 00:00:00 UTC
  int64_t day_ = -1;
  uint32_t date_ = 0;
};

}  // namespace volrec
