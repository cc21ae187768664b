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
    // A recording's segments follow on without a gap: a segment starts when the last ended.
    if (seconds == last_seconds_) return last_packed_;
    last_seconds_ = seconds;
    return last_packed_ = pack_afresh(seconds);
  }

 private:
  uint32_t pack_afresh(uint32_t seconds) {
    // Counts are signed on disk; anything before 2000 packs to the earliest time, which
    // the full conversion says best.
    const int64_t s = static_cast<int32_t>(seconds);
    if (s < kSeconds2000) {
      uint32_t packed = 0;
      g_timettoDWORD(seconds, &packed, 0);
      return packed;
    }
    uint64_t tod = static_cast<uint64_t>(s - day_start_);
    if (tod >= kSecondsPerDay) {
      day_start_ = s / kSecondsPerDay * kSecondsPerDay;
      g_timettoDWORD(static_cast<uint32_t>(day_start_), &date_, 0);
      tod = static_cast<uint64_t>(s - day_start_);
    }
    const unsigned t = static_cast<unsigned>(tod);
    // Only the time-of-day fields: year 2000, month and day 0 pack to zero bits.
    return date_ | pack_time(2000, 0, 0, t / 3600, t / 60 % 60, t % 60);
  }

  static constexpr int64_t kSecondsPerDay = 86400;
  static constexpr int64_t kSeconds2000 = 946684800;  // 2000-01-01 00:00:00 UTC
  int64_t day_start_ = -kSecondsPerDay;  // of the day remembered; none before 2000
  uint32_t date_ = 0;
  uint64_t last_seconds_ = uint64_t{1} << 32;  // of the last time asked for; none yet
  uint32_t last_packed_ = 0;
};

}  // namespace volrec
