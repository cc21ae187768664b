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
