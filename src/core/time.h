// The three forms of recorder time: the caller's TIME_PARA, 32-bit seconds counts as stored
// on disk (read without any zone shift), and the packed calendar value
//   bits 31..26 year-2000 | 25..22 month | 21..17 day | 16..12 hour | 11..6 minute | 5..0 second
// that compares chronologically as one unsigned integer.
#pragma once

#include <cstdint>

#include "volrec/volrec.h"

namespace volrec {

extern const TIME_PARA g_struMinTime;  // 2000-01-01 00:00:00, packed 0x00420000
extern const TIME_PARA g_struMaxTime;  // 2063-01-01 00:00:00, packed 0xFC420000

constexpr uint32_t kPackedMinTime = 0x00420000u;
constexpr uint32_t kPackedMaxTime = 0xFC420000u;

// The packed bits of a reading: (year - 2000) in bits 31..26, month 25..22, day 21..17, hour
// 16..12, minute 11..6, second 5..0, each field cut to its bits. Unsigned arithmetic
// throughout: any year, INT_MIN included, keeps the low 6 bits of year - 2000 without
// overflowing. Inline: a search packs two times for every segment it examines.
inline uint32_t pack_time(int year, int month, int day, int hour, int minute, int second) {
  return ((static_cast<uint32_t>(year) - 2000u) << 26) | ((static_cast<uint32_t>(month) & 15u) << 22) |
         ((static_cast<uint32_t>(day) & 31u) << 17) | ((static_cast<uint32_t>(hour) & 31u) << 12) |
         ((static_cast<uint32_t>(minute) & 63u) << 6) | (static_cast<uint32_t>(second) & 63u);
}

void g_timestrutoDWORD(const TIME_PARA* in, unsigned int* out);
void g_timettoDWORD(unsigned int seconds, unsigned int* out, int local);
long g_ZeltimeToTimet(unsigned int packed);
long g_TimeparaToTimet(const TIME_PARA* t);
TIME_PARA g_TimetToTimepara(long seconds);
int CompareTime(const TIME_PARA* a, const TIME_PARA* b);
int SetMinTimeByUInt(unsigned int* out);
int SetMaxTimeByUInt(unsigned int* out);

// Field decoding of a packed time, without any calendar check.
TIME_PARA unpack_time(uint32_t packed);

}  // namespace volrec
