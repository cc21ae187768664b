#include "writers/moro_index_builder.h"

namespace volrec::writers {
namespace {

// type 0, sub-type 1, start 16, end 20, data 24..28.
void write_moro_segment(Bytes& b, uint64_t at, const IdxSegmentPlan& s) {
  b[at] = s.type;
  b[at + 1] = s.sub_type;
  le32(b, at + 16, s.start);
  le32(b, at + 20, s.end);
  le32(b, at + 24, s.start_offset);
  le32(b, at + 28, s.end_offset);
}

}  // namespace

const IndexFormat kMoroFormat = {
    /*version=*/1,      /*header_size=*/512, /*file_count_at=*/16, /*ring_start_at=*/20,
    /*ring_end_at=*/24, /*entries_at=*/32,   /*entry_count=*/33,   /*entry_size=*/12,
    /*record_size=*/16, /*segment_size=*/32, /*checksum_at=*/508,  write_moro_segment,
};

}  // namespace volrec::writers
