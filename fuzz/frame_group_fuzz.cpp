// Moro frame-group recordings: the group-header searches in both directions, the time
// bisection and the media header a segment carries.
#include "media/frame_group_search.h"
#include "media/media_header.h"
#include "core/bytes.h"
#include "media_fuzz.h"
#include "oracle.h"

// Turns one input into a region, a time and a recording, then runs the group-header searches, the
// time bisection and the media-header read on it in turn. Positions handed back are checked
// against the recording bytes in memory, not against another search. The disk object has to
// outlive all these calls, as its hooks map the raw device name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  using fuzz::require;
  const fuzz::MediaInput m = fuzz::parse_media_input(data, size);
  const fuzz::Bytes& r = m.recording;
  // A group header wholly inside [low, high) and the recording.
  auto header_at = [&](uint64_t pos) {
    // Each bound is compared before it is subtracted, or the unsigned difference would wrap: pos
    // 10 with high 8 stops at pos <= m.high.
    return pos >= m.low && pos <= m.high && m.high - pos >= kGroupHeaderSize && pos <= r.size() &&
           r.size() - pos >= kGroupHeaderSize &&
           is_group_header(record_view<kGroupHeaderSize>(r.data() + pos));
  };
  fuzz::MediaDisk disk(m);
  if (auto f = disk.open()) {
    uint64_t pos = 0;
    VIDEO_GROUP_HEADER_STRU h{};
    if (FindFrameSequence_Zel(f.get(), m.low, m.high, &pos, &h) == 0)
      require(header_at(pos) && (pos - m.low) % kGroupHeaderStep == 0,
              "a forward frame is a header inside [low, high) at the phase of low");
    // The subtraction cannot wrap, because header_at has already shown that a whole header fits
    // between pos and high.
    if (FindFrameReverse_Zel(f.get(), m.low, m.high, &pos, &h) == 0)
      require(header_at(pos) && (m.high - kGroupHeaderSize - pos) % kGroupHeaderStep == 0,
              "a backward frame is a header inside [low, high) at the phase of high");
  }
  // No region reaches this value: high stays below 2^41, so an untouched result is recognisable.
  constexpr uint64_t kUnset = ~uint64_t{0};
  uint64_t result = kUnset;
  const int rc = PreciseFileByTime_Zel(disk.path(), m.low, m.high, m.time, m.mode(), &result);
  require(result == kUnset || (m.mode() == 2 && result == m.high) || header_at(result),
          "a time's position is a group header inside [low, high), or high for an end");
  if (rc == 0 && m.mode() == 1)
    require(get_u32(r.data() + result + kGroupFrameTypeOffset) == kFrameTypeKey,
            "the start of a time is a key frame");
  _FileList record{};
  record.layout = 1;
  char header[kMediaHeaderSize];
  GetVideoFileHead(disk.path(), static_cast<int64_t>(m.low), &record, header);
  return 0;
}
