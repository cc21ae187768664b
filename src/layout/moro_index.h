// The Moro index file (layout 1): index00.bin and its copy index01.bin in the disk folder.
// Organised as the Saba index (saba_index.h) with smaller records. All numbers
// little-endian; "seconds" fields are seconds counts since 1970.
//
// File (N = the header's file count; exactly 512 + 8208 x N bytes):
//   offset          | size       | meaning
//   ----------------+------------+----------------------------------------------------
//   0               | 512        | IdxFileHeader
//   512             | 16 x N     | file records 0..N-1, a ring
//   512 + 16 x N    | 8192 x N   | segment areas: area f = 256 segment records of file f
// Segment record s of file f lies at 512 + 16 x N + 32 x (256 x f + s).
//
// IdxFileHeader (512 bytes):
//   offset | size    | meaning
//   -------+---------+------------------------------------------------------------------
//        0 |       8 | not read
//        8 |       4 | layout version, 1
//       12 |       4 | not read
//       16 |       4 | N, the number of recording files
//       20 |       4 | ring start, below N
//       24 |       4 | ring end (exclusive), below N
//       28 |       4 | not read
//       32 | 33 x 12 | channel entries, entry k (channel k) at 32 + 12 x k, as in
//          |         | index_records.h; channels 33 and above have none
//      428 |      80 | not read
//      508 |       4 | checksum: byte sum of header bytes 0..507 plus the 33 segment
//          |         | records the channel entries name (index_check.h)
//
// File record (16 bytes): as in index_records.h.
//
// Segment record (32 bytes):
//   offset | size | meaning
//   -------+------+-------------------------------------------------------------------------
//        0 |    1 | record type
//        1 |    1 | sub-type of record type 2 (2, 4, 8 or 16 select a kind of it)
//        2 |   14 | not read
//       16 |    4 | segment start, seconds
//       20 |    4 | segment end, seconds
//       24 |    4 | start offset of the segment's bytes in its recording file
//       28 |    4 | end offset (exclusive)
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "layout/index_records.h"

namespace volrec {

constexpr uint32_t kMoroVersion = 1;
constexpr uint32_t kMoroHeaderSize = 512;
static_assert(kMoroHeaderSize <= kMaxIdxHeaderSize);
constexpr uint32_t kMoroFileCountOffset = 16;
constexpr uint32_t kMoroRingStartOffset = 20;
constexpr uint32_t kMoroRingEndOffset = 24;
constexpr uint32_t kMoroEntriesOffset = 32;
constexpr uint32_t kMoroEntryCount = 33;
constexpr uint32_t kMoroEntrySize = 12;
constexpr uint32_t kMoroChecksumOffset = 508;
constexpr uint32_t kMoroFileRecordSize = 16;
constexpr uint32_t kMoroSegmentSize = 32;

constexpr unsigned kMoroSegTypeOffset = 0;
constexpr unsigned kMoroSegSubTypeOffset = 1;
constexpr unsigned kMoroSegStartOffset = 16;
constexpr unsigned kMoroSegEndOffset = 20;
constexpr unsigned kMoroSegDataStartOffset = 24;
constexpr unsigned kMoroSegDataEndOffset = 28;

constexpr IndexGeometry kMoroIndex = {
    kMoroHeaderSize,    kMoroFileCountOffset, kMoroRingStartOffset, kMoroRingEndOffset,
    kMoroEntriesOffset, kMoroEntryCount,      kMoroEntrySize,       kMoroFileRecordSize,
    kMoroSegmentSize,   kMoroChecksumOffset,
};
static_assert(kMoroIndex.bytes_per_file() == 8208);
static_assert(kMoroIndex.segment_area_size() == 8192);
static_assert(kMoroIndex.entry_offset(kMoroEntryCount) == 428);

struct MoroSegmentRecord {
  uint8_t type = 0;
  uint8_t sub_type = 0;
  uint32_t start = 0;         // seconds
  uint32_t end = 0;           // seconds
  uint32_t start_offset = 0;  // in the recording file
  uint32_t end_offset = 0;    // exclusive
};

inline MoroSegmentRecord decode_moro_segment(RecordView<kMoroSegmentSize> r) {
  MoroSegmentRecord s;
  s.type = byte_at<kMoroSegTypeOffset>(r);
  s.sub_type = byte_at<kMoroSegSubTypeOffset>(r);
  s.start = le32_at<kMoroSegStartOffset>(r);
  s.end = le32_at<kMoroSegEndOffset>(r);
  s.start_offset = le32_at<kMoroSegDataStartOffset>(r);
  s.end_offset = le32_at<kMoroSegDataEndOffset>(r);
  return s;
}

}  // namespace volrec
