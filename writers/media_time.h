// Packed recorder times for media fixtures, written out by field so a test reads as a
// calendar time.
#pragma once

#include <cstdint>

namespace volrec::writers {

constexpr uint32_t packed_time(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                               uint32_t minute, uint32_t second) {
  return ((year - 2000) << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) |
         second;
}

// t plus s seconds within the same hour (fixtures stay inside one hour).
constexpr uint32_t plus_seconds(uint32_t t, uint32_t s) {
  const uint32_t total = ((t >> 6) & 0x3F) * 60 + (t & 0x3F) + s;
  return (t & ~0xFFFu) | ((total / 60) << 6) | (total % 60);
}

}  // namespace volrec::writers
