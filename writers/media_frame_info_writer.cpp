/*
 * Collects records and turns them into bytes in two passes: the first fixes where each record
 * starts, the second writes the fields with distances taken from those starts. Records can be
 * edited through the returned references until build runs, and a changed extra moves the records
 * after it.
 */
#include "writers/media_frame_info_writer.h"

#include <vector>

namespace volrec::writers {

namespace {

uint32_t record_size(const InfoRecord& r) { return 24 + (r.key_frame ? 32 : 0) + r.extra; }

}  // namespace

InfoRecord& FrameInfoWriter::key_frame(uint32_t seconds, uint32_t offset) {
  InfoRecord r;
  r.seconds = seconds;
  r.offset = offset;
  records_.push_back(r);
  return records_.back();
}

InfoRecord& FrameInfoWriter::other(uint32_t extra) {
  InfoRecord r;
  r.key_frame = false;
  r.extra = extra;
  records_.push_back(r);
  return records_.back();
}

Bytes FrameInfoWriter::build() const {
  std::vector<uint32_t> at;
  uint32_t total = 0;
  for (const InfoRecord& r : records_) {
    at.push_back(total);
    total += record_size(r);
  }
  Bytes b(total, 0x00);
  for (size_t i = 0; i < records_.size(); ++i) {
    const InfoRecord& r = records_[i];
    const size_t p = at[i];
    // Distances count from the start of the current record. For a key frame (56 bytes), another
    // record with 8 extra (32) and a key frame, the first gets next 56 and next_key 88.
    uint32_t next = i + 1 < records_.size() ? at[i + 1] - at[i] : 0;
    uint32_t next_key = 0;
    for (size_t j = i + 1; j < records_.size(); ++j)
      if (records_[j].key_frame) {
        next_key = at[j] - at[i];
        break;
      }
    le32(b, p, r.tag);
    le32(b, p + 4, r.next.value_or(next));
    le32(b, p + 8, 0x77777777);
    le32(b, p + 12, 0x77777777);
    le32(b, p + 16, r.key_frame ? 0x10011001 : 0x20022002);
    le32(b, p + 20, r.next_key.value_or(next_key));
    if (r.key_frame) {
      le32(b, p + 24, r.seconds);
      le32(b, p + 28, 0x66666666);
      le32(b, p + 36, r.offset);
    }
  }
  return b;
}

}  // namespace volrec::writers
