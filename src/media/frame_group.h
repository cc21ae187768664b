// The frame-group stream of Moro recordings: each segment opens with the 40-byte media
// header, and every frame is introduced by a 48-byte group header, twelve little-endian
// 32-bit fields at 4-byte aligned positions. Only four fields are read:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------
//        0 |    4 | marker, must be 1
//        4 |    8 | not read
//       12 |    4 | stream kind, must be 0x1000 or 0x1001
//       16 |    8 | not read
//       24 |    4 | frame type, 0x1001..0x1007; 0x1001 is a key frame
//       28 |    4 | must be at most 0x101E
//       32 |   12 | not read
//       44 |    4 | the frame's time, packed recorder time
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace volrec {

constexpr uint32_t kGroupHeaderSize = 48;
constexpr uint32_t kGroupHeaderStep = 4;  // headers are tested at this alignment

constexpr uint32_t kGroupMarkerOffset = 0;
constexpr uint32_t kGroupKindOffset = 12;
constexpr uint32_t kGroupFrameTypeOffset = 24;
constexpr uint32_t kGroupLimitOffset = 28;
constexpr uint32_t kGroupTimeOffset = 44;

constexpr uint32_t kGroupMarker = 1;
constexpr uint32_t kGroupKindFirst = 0x1000, kGroupKindLast = 0x1001;
constexpr uint32_t kFrameTypeKey = 0x1001, kFrameTypeLast = 0x1007;
constexpr uint32_t kGroupLimitMax = 0x101E;

// The twelve fields of a group header, as decoded from the recording.
struct VIDEO_GROUP_HEADER_STRU {
  uint32_t field[12];
  uint32_t frame_type() const { return field[kGroupFrameTypeOffset / 4]; }
  uint32_t time() const { return field[kGroupTimeOffset / 4]; }
};

VIDEO_GROUP_HEADER_STRU decode_group_header(RecordView<kGroupHeaderSize> r);

// 1 when the four rules of a group header hold, else 0 (also for null).
int CheckVideoGroupHeader_Zel(const VIDEO_GROUP_HEADER_STRU* header);
// The same test on a header's raw bytes.
bool is_group_header(RecordView<kGroupHeaderSize> r);

}  // namespace volrec
