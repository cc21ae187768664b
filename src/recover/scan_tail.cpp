// The runs are found by start codes, not by stepping: a pack header's 0xBA or a group
// header's kind byte is looked for with memchr, so zeros and noise cost little more than
// their reading. A run then follows the stream unit by unit (program streams: each unit's
// length; frame groups: the next header, at the group alignment) and ends where the stream
// stops parsing, where its key-frame times stop making sense, or where other bytes begin.
#include "recover/scan_tail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"
#include "media/frame_group.h"
#include "media/ps_format.h"
#include "recover/evidence.h"
#include "recover/stream_window.h"

namespace volrec::recover {

namespace {

// The recorder addresses its recording files in 32 bits: nothing of its own lies beyond.
constexpr uint64_t kAddressable = uint64_t{1} << 32;
constexpr uint32_t kPackHeaderMin = 14;

// A packed recorder time whose fields are a real date and time in the recorder's range.
bool valid_packed(uint32_t packed, uint32_t* seconds) {
  const uint32_t month = (packed >> 22) & 0xF, day = (packed >> 17) & 0x1F;
  const uint32_t hour = (packed >> 12) & 0x1F, minute = (packed >> 6) & 0x3F, second = packed & 0x3F;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  *seconds = packed_to_seconds(packed);
  return plausible_seconds(*seconds);
}

// The key-frame times of one run, in stream order. A time that goes back further than the
// slack, or leaps more than a day, is another recording's: the run ends before it.
struct KeyTimes {
  uint32_t first = 0, last = 0, count = 0;
  bool fits(uint32_t t) const {
    return count == 0 || (uint64_t{t} + kKeyTimeSlackSeconds >= last &&
                          uint64_t{t} <= uint64_t{first} + kLongestSegmentSeconds);
  }
  void add(uint32_t t) {
    if (count++ == 0) first = t;
    last = std::max(last, t);
  }
};

struct Run {
  uint64_t start = 0, end = 0;
  uint64_t intact_end = 0;  // up to here every unit is attested by the stream itself
  KeyTimes keys;
};

// Program stream from the pack at `start`: unit after unit up to `end`. The run ends before
// the pack of a key frame whose time does not follow, so that frame can open the next run.
Run walk_program_stream(StreamWindow& w, uint64_t start, uint64_t end) {
  Run r;
  r.start = start;
  uint64_t pos = start, last_pack = start;
  while (pos < end) {
    const uint32_t n = program_stream_unit_length(w, pos);
    if (n == 0 || n > end - pos) break;
    const unsigned char* p = w.at(pos, 4);
    if (p[3] == kStreamIdPack) last_pack = pos;
    if (p[3] == kStreamIdMap) {
      const unsigned char* map = w.at(pos, n);
      unsigned packed = 0;
      uint32_t t = 0;
      if (map != nullptr && ParsePSM_Ps(map, n, &packed) == 0 && valid_packed(packed, &t)) {
        if (!r.keys.fits(t)) {
          pos = last_pack > start ? last_pack : start;
          break;
        }
        r.keys.add(t);
      }
    }
    pos += n;
  }
  r.end = r.intact_end = pos;
  return r;
}

// The first pack start code at or after pos below end, or end.
uint64_t next_pack(StreamWindow& w, uint64_t pos, uint64_t end) {
  while (pos + kPackHeaderMin <= end) {
    const unsigned char* p = nullptr;
    const size_t n = w.from(pos, kPackHeaderMin, &p);
    if (n < kPackHeaderMin) return end;
    // 0xBA at index 3 of a start code; the code's first three bytes are tested after.
    const unsigned char* q = p + 3;
    while (true) {
      q = static_cast<const unsigned char*>(std::memchr(q, kStreamIdPack, static_cast<size_t>(p + n - q)));
      if (q == nullptr) break;
      const size_t at = static_cast<size_t>(q - p) - 3;
      if (at + kPackHeaderMin > n) break;  // read again from here with a full header
      if (p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) return pos + at;
      ++q;
    }
    // Everything before the last header's worth was searched.
    pos += n - kPackHeaderMin + 1;
  }
  return end;
}

bool plausible_group(const unsigned char* p, uint32_t* seconds) {
  if (!is_group_header(record_view<kGroupHeaderSize>(p))) return false;
  return valid_packed(decode_group_header(record_view<kGroupHeaderSize>(p)).time(), seconds);
}

// The first plausible group header at or after pos, at any alignment, or end.
uint64_t next_group(StreamWindow& w, uint64_t pos, uint64_t end) {
  // The kind field's second byte is 0x10 for both kinds, and rare in zeros and noise.
  constexpr size_t kKindByte = kGroupKindOffset + 1;
  while (pos + kGroupHeaderSize <= end) {
    const unsigned char* p = nullptr;
    const size_t n = w.from(pos, kGroupHeaderSize, &p);
    if (n < kGroupHeaderSize) return end;
    const unsigned char* q = p + kKindByte;
    while (true) {
      q = static_cast<const unsigned char*>(std::memchr(q, 0x10, static_cast<size_t>(p + n - q)));
      if (q == nullptr) break;
      const size_t at = static_cast<size_t>(q - p) - kKindByte;
      if (at + kGroupHeaderSize > n) break;
      uint32_t t = 0;
      if (plausible_group(p + at, &t)) return pos + at;
      ++q;
    }
    pos += n - kGroupHeaderSize + 1;
  }
  return end;
}

// Frame groups from the header at `start`. Frames carry no length: the run goes on while
// headers keep following at the group alignment, no further apart than a window.
Run walk_frame_groups(StreamWindow& w, uint64_t start, uint64_t end) {
  Run r;
  r.start = start;
  uint64_t last_header = start, scan = start;
  while (true) {
    if (scan + kGroupHeaderSize > end) {
      // The last frame runs to where the other bytes begin, but nothing after it tells how
      // much of that is still the frame: it parses only to its header's end.
      r.intact_end = last_header + kGroupHeaderSize;
      r.end = end - last_header <= kStreamWindow ? end : r.intact_end;
      return r;
    }
    if (scan - last_header > kStreamWindow) break;
    const unsigned char* p = w.at(scan, kGroupHeaderSize);
    if (p == nullptr) break;
    uint32_t t = 0;
    if (!is_group_header(record_view<kGroupHeaderSize>(p))) {
      scan += kGroupHeaderStep;
      continue;
    }
    if (!plausible_group(p, &t) || !r.keys.fits(t)) {
      if (scan == start) break;
      r.end = r.intact_end = scan;  // the frame before ends here; this header may open the next run
      return r;
    }
    if (decode_group_header(record_view<kGroupHeaderSize>(p)).frame_type() == kFrameTypeKey)
      r.keys.add(t);
    last_header = scan;
    scan += kGroupHeaderSize;
  }
  // Lost: no header within a window. Only the last header is sure to be the stream's.
  r.end = r.intact_end = last_header + kGroupHeaderSize;
  return r;
}

// The channel a run is known by, moving the tail's chain when it continues it.
uint32_t channel_of_run(const Run& r, FileTail& chain) {
  if (chain.chain_channel == VOLREC_CHANNEL_UNKNOWN || r.start != chain.chain_from ||
      uint64_t{r.keys.first} + kKeyTimeSlackSeconds < chain.chain_time)
    return VOLREC_CHANNEL_UNKNOWN;
  chain.chain_from = r.end;
  chain.chain_time = r.keys.last;
  return chain.chain_channel;
}

void emit(const FileQuery& q, int layout, FileTail& tail, const Run& r,
          std::vector<VOLREC_RECOVERED_FILE>* out) {
  if (r.keys.count == 0 || r.end <= r.start) return;
  const uint32_t channel = channel_of_run(r, tail);
  // The last key frame's second is covered.
  if (!q.wants(channel, r.keys.first, r.keys.last + 1)) return;
  VOLREC_RECOVERED_FILE item{};
  item.channel = channel;
  item.layout = static_cast<uint32_t>(layout);
  item.file_number = tail.file_number;
  item.source = tail.source;
  // No record: its range is the stream's own. Nothing but the stream vouches for it, so the
  // grade is medium at most: with more than one key frame and a stream that parses whole.
  item.checks = VOLREC_CHECK_RANGE | VOLREC_CHECK_STREAM_START | VOLREC_CHECK_FIRST_TIME |
                VOLREC_CHECK_NOT_LIVE;
  if (r.keys.count > 1) item.checks |= VOLREC_CHECK_LAST_TIME;
  if (r.intact_end == r.end) item.checks |= VOLREC_CHECK_INTACT;
  item.confidence = r.keys.count > 1 && r.intact_end == r.end ? VOLREC_CONFIDENCE_MEDIUM
                                                              : VOLREC_CONFIDENCE_LOW;
  if (tail.record_file != nullptr)
    std::snprintf(item.record_file, sizeof item.record_file, "%s", tail.record_file);
  else if (!recording_file_name(item.record_file, sizeof item.record_file, tail.file_number))
    return;
  item.record_offset = r.start;
  item.data_start = r.start;
  item.data_end = r.end;
  item.intact_end = r.intact_end;
  if (!format_range_name(item.file_name, q.path, tail.file_number, r.start - tail.base, r.end - r.start))
    return;
  format_seconds(r.keys.first, item.start_time);
  format_seconds(r.keys.last, item.end_time);
  out->push_back(item);
}

void scan_gap(const FileQuery& q, int layout, StreamWindow& w, FileTail& tail, uint64_t pos,
              uint64_t end, std::vector<VOLREC_RECOVERED_FILE>* out) {
  const bool program_stream = layout != LAYOUT_MORO;
  while (pos < end) {
    const uint64_t at = program_stream ? next_pack(w, pos, end) : next_group(w, pos, end);
    if (at >= end) return;
    const Run r = program_stream ? walk_program_stream(w, at, end) : walk_frame_groups(w, at, end);
    emit(q, layout, tail, r, out);
    pos = r.end > at ? r.end : at + 1;
  }
}

}  // namespace

void scan_file_tail(const FileQuery& q, int layout, _FILE_HANDLE* recording, const FileTail& whole,
                    std::vector<VOLREC_RECOVERED_FILE>* out) {
  FileTail tail = whole;  // its chain moves as runs are found
  const uint64_t end = std::min(tail.size, tail.base + kAddressable);
  if (tail.from >= end) return;
  StreamWindow w(recording, end);
  if (!w.ok()) return;
  std::vector<ByteRange> taken = tail.taken;
  std::sort(taken.begin(), taken.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  uint64_t pos = tail.from;
  for (const ByteRange& t : taken) {
    if (t.end <= pos) continue;
    if (t.start >= end) break;
    if (t.start > pos) scan_gap(q, layout, w, tail, pos, t.start, out);
    pos = std::max(pos, t.end);
  }
  if (pos < end) scan_gap(q, layout, w, tail, pos, end, out);
}

}  // namespace volrec::recover
