/*
 * Judges whether a byte range of a recording holds the stream its record claims, and grades the
 * result. Both examine functions require the right opening bytes, walk the range to see how far it
 * parses, and compare key frame times with the record's start and end. They return check bits,
 * which the caller merges with its own before it admits an item and asks file_confidence for a
 * grade.
 */
#include "recover/evidence.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/time.h"
#include "media/frame_group.h"
#include "media/ps_search.h"
#include "recover/stream_window.h"

namespace volrec::recover {

namespace {

constexpr uint32_t kWindow = kStreamWindow;
constexpr uint32_t kMediaHeaderSize = 40;
using Window = StreamWindow;

bool starts_unit(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
uint32_t unit_length(Window& w, uint64_t pos) { return program_stream_unit_length(w, pos); }

bool time_near(uint32_t key_seconds, uint32_t from, uint32_t to) {
  // Clamped at 0 because the unsigned subtraction would wrap for a small from; the upper bound is
  // widened to 64 bits for the same reason.
  const uint64_t lo = from > kKeyTimeSlackSeconds ? from - kKeyTimeSlackSeconds : 0;
  return key_seconds >= lo && static_cast<uint64_t>(key_seconds) <= uint64_t{to} + kKeyTimeSlackSeconds;
}

}  // namespace

bool plausible_segment(uint8_t type, uint32_t start, uint32_t end, uint64_t data_start,
                       uint64_t data_end) {
  // end > start has to be tested before end - start, which would otherwise wrap. A segment of
  // exactly 86400 seconds still passes.
  return type <= kMaxRecordTypeCode && plausible_seconds(start) && plausible_seconds(end) && end > start &&
         end - start <= kLongestSegmentSeconds && data_end > data_start;
}

uint32_t packed_to_seconds(uint32_t packed) {
  TIME_PARA t{};
  // The top six bits count years from 2000, so 24 there gives 2024; the other fields follow
  // downwards to the seconds in the lowest six.
  t.year = 2000 + static_cast<int32_t>(packed >> 26);
  t.month = static_cast<int32_t>((packed >> 22) & 0xF);
  t.day = static_cast<int32_t>((packed >> 17) & 0x1F);
  t.hour = static_cast<int32_t>((packed >> 12) & 0x1F);
  t.minute = static_cast<int32_t>((packed >> 6) & 0x3F);
  t.second = static_cast<int32_t>(packed & 0x3F);
  const long s = g_TimeparaToTimet(&t);
  return s < 0 ? 0 : static_cast<uint32_t>(s);
}

StreamEvidence examine_program_stream(_FILE_HANDLE* file, uint64_t start, uint64_t end,
                                      uint32_t start_seconds, uint32_t end_seconds) {
  StreamEvidence ev;
  ev.intact_end = start;
  Window w(file, end);
  if (!w.ok()) return ev;
  const unsigned char* first = w.at(start, 4);
  // A pack header, 00 00 01 BA, must stand at start itself; otherwise no check bit is set and
  // intact_end stays at start.
  if (first == nullptr || !starts_unit(first) || first[3] != 0xBA) return ev;
  ev.checks |= VOLREC_CHECK_STREAM_START;

  uint64_t pos = start;
  while (pos < end) {
    const uint32_t n = unit_length(w, pos);
    // A unit that crosses end is not counted: with end 1000, pos 900 and n 200 the walk stops and
    // intact_end is 900.
    if (n == 0 || pos + n > end) break;
    pos += n;
  }
  ev.intact_end = pos;
  if (pos == end) ev.checks |= VOLREC_CHECK_INTACT;

  // Times only from the part that parses: bytes past it may belong to anything.
  uint64_t key_at = 0;
  unsigned packed = 0;
  // The first key frame must be near the record's start, not merely inside its span: for a record
  // from 1000 to 2000 it must lie in 990 to 1010, and the last one in 1990 to 2010.
  if (FindIFrameSequence_Ps(file, start, ev.intact_end, &key_at, &packed) == 0 &&
      time_near(packed_to_seconds(packed), start_seconds, end_seconds) &&
      packed_to_seconds(packed) <= uint64_t{start_seconds} + kKeyTimeSlackSeconds)
    ev.checks |= VOLREC_CHECK_FIRST_TIME;
  if (FindIFrameReverse_Ps(file, start, ev.intact_end, &key_at, &packed) == 0 &&
      time_near(packed_to_seconds(packed), start_seconds, end_seconds) &&
      uint64_t{packed_to_seconds(packed)} + kKeyTimeSlackSeconds >= end_seconds)
    ev.checks |= VOLREC_CHECK_LAST_TIME;
  return ev;
}

StreamEvidence examine_frame_groups(_FILE_HANDLE* file, uint64_t start, uint64_t end,
                                    uint32_t start_seconds, uint32_t end_seconds) {
  StreamEvidence ev;
  ev.intact_end = start;
  Window w(file, end);
  if (!w.ok()) return ev;
  const unsigned char* head = w.at(start, kMediaHeaderSize + kGroupHeaderSize);
  // The recording's own media header comes first; its bytes are the recorder's, not checked.
  if (head == nullptr || !is_group_header(record_view<kGroupHeaderSize>(head + kMediaHeaderSize)))
    return ev;
  ev.checks |= VOLREC_CHECK_STREAM_START;

  // Frames carry no length: the stream parses as far as group headers keep following each
  // other with times inside the record (no header within a window means foreign bytes).
  uint64_t last_header = start + kMediaHeaderSize, scan = last_header;
  uint32_t first_time = 0, last_time = 0;
  bool have_first = false, lost = false;
  while (scan + kGroupHeaderSize <= end) {
    if (scan - last_header > kWindow) {
      lost = true;
      break;
    }
    const unsigned char* p = w.at(scan, kGroupHeaderSize);
    if (p == nullptr) {
      lost = true;
      break;
    }
    if (!is_group_header(record_view<kGroupHeaderSize>(p))) {
      scan += kGroupHeaderStep;
      continue;
    }
    const VIDEO_GROUP_HEADER_STRU h = decode_group_header(record_view<kGroupHeaderSize>(p));
    const uint32_t t = packed_to_seconds(h.time());
    // Leaving before last_header moves keeps a header with a foreign time out of the intact part.
    if (!time_near(t, start_seconds, end_seconds)) {
      lost = true;
      break;
    }
    if (h.frame_type() == kFrameTypeKey) {
      if (!have_first) first_time = t;
      have_first = true;
      last_time = t;
    }
    last_header = scan;
    scan += kGroupHeaderSize;
  }
  // The last frame's bytes run to the next header or to the range's end.
  ev.intact_end = lost ? last_header + kGroupHeaderSize : end;
  if (ev.intact_end == end) ev.checks |= VOLREC_CHECK_INTACT;
  // Without a key frame both times are still 0, hence the have_first guard.
  if (have_first && first_time <= uint64_t{start_seconds} + kKeyTimeSlackSeconds)
    ev.checks |= VOLREC_CHECK_FIRST_TIME;
  if (have_first && uint64_t{last_time} + kKeyTimeSlackSeconds >= end_seconds)
    ev.checks |= VOLREC_CHECK_LAST_TIME;
  return ev;
}

uint32_t file_confidence(uint32_t checks) {
  const bool last = checks & VOLREC_CHECK_LAST_TIME, intact = checks & VOLREC_CHECK_INTACT;
  if (last && intact) return VOLREC_CONFIDENCE_HIGH;
  if (last || intact) return VOLREC_CONFIDENCE_MEDIUM;
  return VOLREC_CONFIDENCE_LOW;
}

}  // namespace volrec::recover
