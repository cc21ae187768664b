#include "recover/evidence.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/bytes.h"
#include "core/time.h"
#include "media/frame_group.h"
#include "media/ps_search.h"

namespace volrec::recover {

namespace {

constexpr uint32_t kWindow = 256 * 1024;
constexpr uint32_t kMediaHeaderSize = 40;

// Reads forward through a byte range in windows, so that a walk of small units costs one
// read per window, not one per unit.
class Window {
 public:
  Window(_FILE_HANDLE* file, uint64_t end) : file_(file), end_(end) {}
  bool ok() const { return buf_ != nullptr; }
  // At least n bytes from pos (n <= kWindow), or null when the range or the file ends first.
  const unsigned char* at(uint64_t pos, uint32_t n) {
    if (pos + n > end_) return nullptr;
    if (pos < base_ || pos + n > base_ + size_) {
      const uint64_t want = std::min<uint64_t>(kWindow, end_ - pos);
      const int64_t got = hd_read_at(file_, pos, buf_.get(), want);
      if (got == -1) return nullptr;
      base_ = pos;
      size_ = static_cast<uint32_t>(got);
      if (n > size_) return nullptr;
    }
    return buf_.get() + (pos - base_);
  }

 private:
  _FILE_HANDLE* file_;
  uint64_t end_;
  std::unique_ptr<unsigned char[]> buf_{new (std::nothrow) unsigned char[kWindow]};
  uint64_t base_ = 0;
  uint32_t size_ = 0;
};

bool starts_unit(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Length of the program stream unit (pack header, system header, map, packet) at p, or 0
// when p does not begin one. p holds at least 14 bytes or the range's rest is shorter.
uint32_t unit_length(Window& w, uint64_t pos) {
  const unsigned char* p = w.at(pos, 6);
  if (p == nullptr || !starts_unit(p)) return 0;
  const unsigned char id = p[3];
  if (id == 0xB9) return 4;  // program end
  if (id == 0xBA) {
    const unsigned char* h = w.at(pos, 14);
    if (h == nullptr) return 0;
    if ((h[4] >> 6) == 1) return 14 + (h[13] & 7);  // MPEG-2 pack
    if ((h[4] >> 4) == 2) return 12;                 // MPEG-1 pack
    return 0;
  }
  if (id < 0xBB) return 0;
  return 6 + uint32_t{get_be16(p + 4)};
}

bool time_near(uint32_t key_seconds, uint32_t from, uint32_t to) {
  const uint64_t lo = from > kKeyTimeSlackSeconds ? from - kKeyTimeSlackSeconds : 0;
  return key_seconds >= lo && static_cast<uint64_t>(key_seconds) <= uint64_t{to} + kKeyTimeSlackSeconds;
}

}  // namespace

bool plausible_segment(uint8_t type, uint32_t start, uint32_t end, uint64_t data_start,
                       uint64_t data_end) {
  return type <= kMaxRecordTypeCode && plausible_seconds(start) && plausible_seconds(end) && end > start &&
         end - start <= kLongestSegmentSeconds && data_end > data_start;
}

uint32_t packed_to_seconds(uint32_t packed) {
  TIME_PARA t{};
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
  if (first == nullptr || !starts_unit(first) || first[3] != 0xBA) return ev;
  ev.checks |= VOLREC_CHECK_STREAM_START;

  uint64_t pos = start;
  while (pos < end) {
    const uint32_t n = unit_length(w, pos);
    if (n == 0 || pos + n > end) break;
    pos += n;
  }
  ev.intact_end = pos;
  if (pos == end) ev.checks |= VOLREC_CHECK_INTACT;

  // Times only from the part that parses: bytes past it may belong to anything.
  uint64_t key_at = 0;
  unsigned packed = 0;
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
