#include "writers/saba_index_builder.h"

namespace volrec::writers {
namespace {

// type 0, encoder 2, start 8, end 16, data 40..44, frame information: end 72, start 76.
void write_saba_segment(Bytes& b, uint64_t at, const IdxSegmentPlan& s) {
  b[at] = s.type;
  b[at + 2] = s.encoder;
  le32(b, at + 8, s.start);
  le32(b, at + 16, s.end);
  le32(b, at + 40, s.start_offset);
  le32(b, at + 44, s.end_offset);
  le32(b, at + 72, s.info_end);
  le32(b, at + 76, s.info_start);
}

}  // namespace

const IndexFormat kSabaFormat = {
    /*version=*/2,        /*header_size=*/1280,
    /*file_count_at=*/12, /*ring_start_at=*/16,
    /*ring_end_at=*/20,   /*entries_at=*/24,
    /*entry_count=*/49,   /*entry_size=*/24,
    /*record_size=*/32,   /*segment_size=*/80,
    /*checksum_at=*/1276, write_saba_segment,
};

}  // namespace volrec::writers
