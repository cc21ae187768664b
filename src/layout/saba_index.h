// The Saba index file (layout 2): index00.bin and its copy index01.bin in the disk folder.
// All numbers little-endian; "seconds" fields are seconds counts since 1970.
//
// File (N = the header's file count; exactly 1280 + 20512 x N bytes):
//   offset           | size        | meaning
//   -----------------+-------------+---------------------------------------------------
//   0                | 1280        | IdxFileHeader
//   1280             | 32 x N      | file records 0..N-1, a ring
//   1280 + 32 x N    | 20480 x N   | segment areas: area f = 256 segment records of file f
// Segment record s of file f lies at 1280 + 32 x N + 20480 x f + 80 x s.
//
// IdxFileHeader (1280 bytes):
//   offset | size    | meaning
//   -------+---------+------------------------------------------------------------------
//        0 |       8 | not read
//        8 |       4 | layout version, 2
//       12 |       4 | N, the number of recording files (file records, segment areas)
//       16 |       4 | ring start: index of the oldest file record, below N
//       20 |       4 | ring end (exclusive), below N
//       24 | 49 x 24 | channel entries, entry k (channel k) at 24 + 24 x k; the first 12
//          |         | bytes as in index_records.h, the other 12 not read
//     1200 |      76 | not read
//     1276 |       4 | checksum: byte sum of header bytes 0..1275 plus the 49 segment
//          |         | records the channel entries name (index_check.h)
//
// File record (32 bytes): the first 16 bytes as in index_records.h, 16 not read.
//
// Segment record (80 bytes):
//   offset | size | meaning
//   -------+------+-------------------------------------------------------------------------
//        0 |    1 | record type
//        1 |    1 | not read
//        2 |    1 | encoder byte: low 4 bits video encoder, high 4 bits audio encoder
//        3 |    5 | not read
//        8 |    4 | segment start, seconds
//       12 |    4 | not read
//       16 |    4 | segment end, seconds
//       20 |   20 | not read
//       40 |    4 | start offset of the segment's bytes in its recording file
//       44 |    4 | end offset (exclusive)
//       48 |   24 | not read
//       72 |    4 | end offset of the segment's frame-information area
//       76 |    4 | start offset of the frame-information area
// (the frame-information end comes before its start).
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "layout/index_records.h"

namespace volrec {

constexpr uint32_t kSabaVersion = 2;
constexpr uint32_t kSabaHeaderSize = 1280;
static_assert(kSabaHeaderSize <= kMaxIdxHeaderSize);
constexpr uint32_t kSabaFileCountOffset = 12;
constexpr uint32_t kSabaRingStartOffset = 16;
constexpr uint32_t kSabaRingEndOffset = 20;
constexpr uint32_t kSabaEntriesOffset = 24;
constexpr uint32_t kSabaEntryCount = 49;
constexpr uint32_t kSabaEntrySize = 24;
constexpr uint32_t kSabaChecksumOffset = 1276;
constexpr uint32_t kSabaFileRecordSize = 32;
constexpr uint32_t kSabaSegmentSize = 80;

constexpr unsigned kSabaSegTypeOffset = 0;
constexpr unsigned kSabaSegEncoderOffset = 2;
constexpr unsigned kSabaSegStartOffset = 8;
constexpr unsigned kSabaSegEndOffset = 16;
constexpr unsigned kSabaSegDataStartOffset = 40;
constexpr unsigned kSabaSegDataEndOffset = 44;
constexpr unsigned kSabaSegInfoEndOffset = 72;
constexpr unsigned kSabaSegInfoStartOffset = 76;

constexpr IndexGeometry kSabaIndex = {
    kSabaHeaderSize,    kSabaFileCountOffset, kSabaRingStartOffset, kSabaRingEndOffset,
    kSabaEntriesOffset, kSabaEntryCount,      kSabaEntrySize,       kSabaFileRecordSize,
    kSabaSegmentSize,   kSabaChecksumOffset,
};
static_assert(kSabaIndex.bytes_per_file() == 20512);
static_assert(kSabaIndex.segment_area_size() == 20480);
static_assert(kSabaIndex.entry_offset(kSabaEntryCount) == 1200);

struct SabaSegmentRecord {
  uint8_t type = 0;
  uint8_t encoder = 0;
  uint32_t start = 0;         // seconds
  uint32_t end = 0;           // seconds
  uint32_t start_offset = 0;  // in the recording file
  uint32_t end_offset = 0;    // exclusive
  uint32_t info_start = 0;    // frame-information area
  uint32_t info_end = 0;
};

inline SabaSegmentRecord decode_saba_segment(RecordView<kSabaSegmentSize> r) {
  SabaSegmentRecord s;
  s.type = byte_at<kSabaSegTypeOffset>(r);
  s.encoder = byte_at<kSabaSegEncoderOffset>(r);
  s.start = le32_at<kSabaSegStartOffset>(r);
  s.end = le32_at<kSabaSegEndOffset>(r);
  s.start_offset = le32_at<kSabaSegDataStartOffset>(r);
  s.end_offset = le32_at<kSabaSegDataEndOffset>(r);
  s.info_end = le32_at<kSabaSegInfoEndOffset>(r);
  s.info_start = le32_at<kSabaSegInfoStartOffset>(r);
  return s;
}

}  // namespace volrec
