// The frame-information area of a segment: the walk to its first key-frame entry, the walk
// by time along the key-frame chain, and the move of a result's offsets it drives.
#include "media/frame_info.h"
#include "media_fuzz.h"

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
  SeekIFrameInAddFile(disk.path(), &record, m.time, m.mode());
  return 0;
}
