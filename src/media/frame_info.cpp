#include "media/frame_info.h"

#include <memory>

#include "core/bytes.h"
#include "core/time.h"
#include "media/window.h"

namespace volrec {

namespace {

bool is_chain_end(uint32_t distance) { return distance == kInfoEndA || distance == kInfoEndB; }

struct Entry {
  uint32_t time;     // packed
  uint64_t offset;   // from the segment's start offset
};

}  // namespace

int FindFirstIFrame(_FILE_HANDLE* file, uint64_t start, uint64_t end, uint64_t* position) {
  if (position == nullptr || end < start || end - start < kInfoHeaderSize) return -1;
  for (uint64_t p = start; p < end && end - p > kInfoHeaderSize;) {
    unsigned char h[kInfoHeaderSize];
    if (!hd_read_exact(file, p, h, sizeof h)) return -1;
    if (get_u32(h + kInfoTagOffset) == kInfoTag && get_u32(h + kInfoKindOffset) == kInfoKindKeyFrame) {
      *position = p;
      return 0;
    }
    const uint32_t next = get_u32(h + kInfoNextOffset);
    if (is_chain_end(next) || next >= end - p) return -1;
    p += next;
  }
  return -1;
}

int SeekIFrameByTime(_FILE_HANDLE* file, uint64_t first, uint64_t end, unsigned time, int mode,
                     uint64_t* offset) {
  if (offset == nullptr) return -1;
  Entry previous{0xFFFFFFFFu, kNoKeyFrame};
  for (uint64_t p = first; p < end && end - p > kInfoHeaderSize + kInfoEntrySize - 1;) {
    unsigned char h[kInfoHeaderSize], e[kInfoEntrySize];
    if (!hd_read_exact(file, p, h, sizeof h)) return -1;
    if (get_u32(h + kInfoTagOffset) != kInfoTag || get_u32(h + kInfoKindOffset) != kInfoKindKeyFrame)
      return -1;
    if (!hd_read_exact(file, p + kInfoHeaderSize, e, sizeof e)) return -1;
    Entry entry{0, get_u32(e + kEntryFrameOffset)};
    g_timettoDWORD(get_u32(e + kEntryTimeOffset), &entry.time, 0);

    // The area lists its key frames latest first.
    if (mode == 1) {
      if (time == previous.time && time > entry.time) return *offset = previous.offset, 0;
      if (time < previous.time && time > entry.time) return *offset = entry.offset, 0;
    } else if (mode == 2) {
      if (time < previous.time && entry.time <= time) return *offset = previous.offset, 0;
    }
    previous = entry;
    const uint32_t next = get_u32(h + kInfoNextKeyOffset);
    if (is_chain_end(next) || next >= end - p) break;
    p += next;
  }
  *offset = previous.offset;
  return 0;
}

int SeekIFrameInAddFile(const char* path, _FileList* record, unsigned time, int mode) {
  if (path == nullptr || record == nullptr || (mode != 1 && mode != 2)) return -1;
  const uint64_t start = record->frame_info_start, end = record->frame_info_end;
  if (end < start || end - start < kInfoHeaderSize) return -1;
  // A segment that ends before it starts holds no key frame to move to.
  if (record->end_offset < record->start_offset) return -1;
  HdPtr file(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!file) return -1;
  uint64_t first = 0, offset = 0;
  if (FindFirstIFrame(file.get(), start, end, &first) != 0) return -1;
  if (SeekIFrameByTime(file.get(), first, end, time, mode, &offset) != 0) return -1;
  if (offset == kNoKeyFrame) {
    // No key frame for the time: a start is not known (let the caller search the stream);
    // an end is the segment's own end.
    return mode == 1 ? -1 : 0;
  }
  // A damaged entry may name a key frame outside the segment: a start must lie inside it,
  // an end at most at its end. Anything else is no answer, and the caller's stream search
  // stays inside the segment.
  const uint64_t length = record->end_offset - record->start_offset;
  if (mode == 1 ? offset >= length : offset > length) return -1;
  if (mode == 1)
    record->start_offset += offset;
  else
    record->end_offset = record->start_offset + offset;
  return 0;
}

}  // namespace volrec
