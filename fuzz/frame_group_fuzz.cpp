// Moro frame-group recordings: the group-header searches in both directions, the time
// bisection and the media header a segment carries.
#include "media/frame_group_search.h"
#include "media/media_header.h"
#include "media_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  const fuzz::MediaInput m = fuzz::parse_media_input(data, size);
  fuzz::MediaDisk disk(m);
  if (auto f = disk.open()) {
    uint64_t pos = 0;
    VIDEO_GROUP_HEADER_STRU h{};
    FindFrameSequence_Zel(f.get(), m.low, m.high, &pos, &h);
    FindFrameReverse_Zel(f.get(), m.low, m.high, &pos, &h);
  }
  uint64_t result = 0;
  PreciseFileByTime_Zel(disk.path(), m.low, m.high, m.time, m.mode(), &result);
  _FileList record{};
  record.layout = 1;
  char header[kMediaHeaderSize];
  GetVideoFileHead(disk.path(), static_cast<int64_t>(m.low), &record, header);
  return 0;
}
