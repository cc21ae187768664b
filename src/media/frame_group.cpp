/*
 * Decodes a 48-byte group header into its twelve fields and tests it in decoded or raw form. Both
 * tests go through one shared predicate, so they agree on what counts as a header.
 */
#include "media/frame_group.h"

#include "core/bytes.h"

namespace volrec {

namespace {

bool rules_hold(uint32_t marker, uint32_t kind, uint32_t frame_type, uint32_t limit) {
  return marker == kGroupMarker && kind >= kGroupKindFirst && kind <= kGroupKindLast &&
         frame_type >= kFrameTypeKey && frame_type <= kFrameTypeLast && limit <= kGroupLimitMax;
}

}  // namespace

VIDEO_GROUP_HEADER_STRU decode_group_header(RecordView<kGroupHeaderSize> r) {
  static_assert(sizeof(VIDEO_GROUP_HEADER_STRU::field) == kGroupHeaderSize);
  VIDEO_GROUP_HEADER_STRU h{};
  for (uint32_t i = 0; i < 12; ++i) h.field[i] = get_u32(r.data() + 4 * i);
  return h;
}

int CheckVideoGroupHeader_Zel(const VIDEO_GROUP_HEADER_STRU* h) {
  if (h == nullptr) return 0;
  // Dividing a byte offset by 4 gives the field index: the limit at byte 28 is field[7].
  const auto& f = h->field;
  return rules_hold(f[kGroupMarkerOffset / 4], f[kGroupKindOffset / 4],
                    f[kGroupFrameTypeOffset / 4], f[kGroupLimitOffset / 4])
             ? 1
             : 0;
}

// The marker is compared first, so a mismatch skips the other three reads.
bool is_group_header(RecordView<kGroupHeaderSize> r) {
  return le32_at<kGroupMarkerOffset>(r) == kGroupMarker &&
         rules_hold(kGroupMarker, le32_at<kGroupKindOffset>(r), le32_at<kGroupFrameTypeOffset>(r),
                    le32_at<kGroupLimitOffset>(r));
}

}  // namespace volrec
