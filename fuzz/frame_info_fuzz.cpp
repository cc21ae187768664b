// The frame-information area of a segment: the walk to its first key-frame entry, the walk
// by time along the key-frame chain, and the move of a result's offsets it drives.
#include "media/frame_info.h"

#include <cstring>

#include "media_fuzz.h"
#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  const fuzz::MediaInput m = fuzz::parse_media_input(data, size);
  fuzz::MediaDisk disk(m);
  if (auto f = disk.open()) {
    uint64_t first = 0, offset = 0;
    if (FindFirstIFrame(f.get(), m.low, m.high, &first) == 0)
      SeekIFrameByTime(f.get(), first, m.high, m.time, m.mode(), &offset);
  }
  _FileList record{};
  record.layout = 2;
  record.frame_info_start = m.low;
  record.frame_info_end = m.high;
  record.start_offset = m.low / 2;
  record.end_offset = m.high;
  const _FileList before = record;
  const int rc = SeekIFrameInAddFile(disk.path(), &record, m.time, m.mode());
  if (rc == 0) {
    // A start moves to a key frame inside the segment, an end at most to its end.
    const bool moved_inside =
        m.mode() == 1
            ? record.start_offset >= before.start_offset && record.start_offset < before.end_offset &&
                  record.end_offset == before.end_offset
            : record.end_offset >= before.start_offset && record.end_offset <= before.end_offset &&
                  record.start_offset == before.start_offset;
    fuzz::require(moved_inside, "a narrowed result lies inside the result it narrowed");
  } else {
    fuzz::require(std::memcmp(&record, &before, sizeof record) == 0,
                  "a failed narrowing leaves the result as it was");
  }
  return 0;
}
