// The index records a v2.0 file block carries in its own last mebibyte. All numbers are
// little-endian; "seconds" fields are seconds counts since 1970.
//
// File block f (size B, the disk information's file-block size) lies at S + f x B on a raw
// disk (S = the file-area start) or is the file "vyd%05d.mp4" of a disk folder:
//   block offset              | size         | meaning
//   --------------------------+--------------+---------------------------------------------
//   0                         | B - 1048576  | recording data (the segments' bytes)
//   B - 1048576               | 512          | fileIdxRecord_V20
//   B - 1048576 + 512 x (1+i) | 512          | segIdxRecord_V20 of segment i (i < 2047)
//
// fileIdxRecord_V20 (512 bytes):
//   offset | size | meaning
//   -------+------+-------------------------------------------------------------------------
//        0 |   20 | not read
//       20 |    4 | segment count
//       24 |   16 | not read
//       40 |    4 | block state: 16 or 21 = records 0..count are valid (one more than the
//          |      | count, the segment being recorded), otherwise 0..count-1
//       44 |  468 | not read
//
// segIdxRecord_V20 (512 bytes):
//   offset | size | meaning
//   -------+------+-------------------------------------------------------------------------
//        0 |   36 | not read
//       36 |    1 | record type
//       37 |    1 | not read
//       38 |    1 | encoder byte: low 4 bits video encoder, high 4 bits audio encoder
//       39 |    1 | not read
//       40 |    4 | segment start, seconds
//       44 |    4 | not read
//       48 |    4 | segment end, seconds
//       52 |   20 | not read
//       72 |    4 | start offset of the segment's bytes within the block
//       76 |    4 | end offset within the block (exclusive)
//       80 |   28 | not read
//      108 |    4 | end offset of the segment's frame-information area within the block
//      112 |    4 | start offset of the frame-information area
//      116 |  396 | not read
// (the frame-information end comes before its start).
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace volrec {

constexpr uint64_t kV20BlockIndexArea = 1048576;  // the last MiB of every file block
constexpr unsigned kV20RecordSize = 512;
// Segment records that fit in the last MiB after the file record.
constexpr uint32_t kV20MaxSegments = (kV20BlockIndexArea - kV20RecordSize) / kV20RecordSize;
static_assert(kV20MaxSegments == 2047);

constexpr unsigned kV20FileSegCountOffset = 20;
constexpr unsigned kV20FileStateOffset = 40;
// Block states whose segment being recorded has a record of its own after the count.
constexpr uint32_t kV20OpenBlockStates[] = {16, 21};

constexpr unsigned kV20SegTypeOffset = 36;
constexpr unsigned kV20SegEncoderOffset = 38;
constexpr unsigned kV20SegStartOffset = 40;
constexpr unsigned kV20SegEndOffset = 48;
constexpr unsigned kV20SegDataStartOffset = 72;
constexpr unsigned kV20SegDataEndOffset = 76;
constexpr unsigned kV20SegInfoEndOffset = 108;
constexpr unsigned kV20SegInfoStartOffset = 112;

struct fileIdxRecord_V20 {
  uint32_t segment_count;
  uint32_t state;
};

struct segIdxRecord_V20 {
  uint8_t type;
  uint8_t encoder;
  uint32_t start;       // seconds
  uint32_t end;         // seconds
  uint32_t data_start;  // within the block
  uint32_t data_end;    // exclusive
  uint32_t info_start;  // frame-information area within the block
  uint32_t info_end;
};

inline fileIdxRecord_V20 decode_v20_file_record(RecordView<kV20RecordSize> r) {
  return {le32_at<kV20FileSegCountOffset>(r), le32_at<kV20FileStateOffset>(r)};
}

inline segIdxRecord_V20 decode_v20_segment_record(RecordView<kV20RecordSize> r) {
  segIdxRecord_V20 s;
  s.type = byte_at<kV20SegTypeOffset>(r);
  s.encoder = byte_at<kV20SegEncoderOffset>(r);
  s.start = le32_at<kV20SegStartOffset>(r);
  s.end = le32_at<kV20SegEndOffset>(r);
  s.data_start = le32_at<kV20SegDataStartOffset>(r);
  s.data_end = le32_at<kV20SegDataEndOffset>(r);
  s.info_end = le32_at<kV20SegInfoEndOffset>(r);
  s.info_start = le32_at<kV20SegInfoStartOffset>(r);
  return s;
}

// Where segment record `segment` of a block of `block_size` bytes lies, from the block's
// start: the file record opens the block's last mebibyte, one record per segment follows.
// False when the block cannot hold its index area or the record lies outside it.
inline bool v20_segment_record_offset(uint64_t block_size, uint64_t segment, uint64_t* offset) {
  if (block_size < kV20BlockIndexArea || segment >= kV20MaxSegments) return false;
  *offset = block_size - kV20BlockIndexArea + kV20RecordSize * (1 + segment);
  return true;
}

// Whether the segment's bytes and its frame-information area lie in the block's data area
// (before its index area): a record reaching past it would name bytes of the next block,
// another recording.
inline bool v20_segment_in_data_area(const segIdxRecord_V20& s, uint64_t block_size) {
  if (block_size < kV20BlockIndexArea) return false;
  const uint64_t data_area = block_size - kV20BlockIndexArea;
  for (uint32_t offset : {s.data_start, s.data_end, s.info_start, s.info_end})
    if (offset > data_area) return false;
  return true;
}

// The segment records a block names: one more than the count while a segment is being
// recorded, and never more than fit in the block's index area (a larger count would name
// records in the next block).
inline uint32_t v20_valid_segments(const fileIdxRecord_V20& f) {
  uint64_t n = f.segment_count;
  for (uint32_t open : kV20OpenBlockStates)
    if (f.state == open) ++n;
  return n > kV20MaxSegments ? kV20MaxSegments : static_cast<uint32_t>(n);
}

}  // namespace volrec
