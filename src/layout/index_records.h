// What the Moro and Saba index files (index00.bin and its copy index01.bin) share. Both are
// one header, a ring of N file records and N segment areas of 256 segment records each:
//
//   offset                 | size         | meaning
//   -----------------------+--------------+-----------------------------------------------
//   0                      | H            | IdxFileHeader (layout-specific, see below)
//   H                      | F x N        | file records 0..N-1, a ring (oldest at ring start)
//   H + F x N              | 256 x S x N  | segment areas: area f holds file f's segments
//
// so the file is exactly H + (F + 256 x S) x N bytes. The two layouts store the file record
// and the channel entry alike (Saba pads both with unread bytes):
//
// File record (F bytes):
//   offset | size | meaning
//   -------+------+---------------------------------------------------------------------
//        0 |    4 | file number: the segment area and "vyd%05d.mp4"; 0xFFFFFFFF = unused
//        4 |    2 | channel, compared as a signed 16-bit number; 0xFFFF = unused
//        6 |    2 | index of the file's last segment (segments 0..this are valid)
//        8 |    4 | file start, seconds
//       12 |    4 | file end, seconds
//
// Channel entry (one per channel k of the header; the file channel k is recording into):
//   offset | size | meaning
//   -------+------+---------------------------------------------------------------------
//        0 |    2 | file number; 0xFFFF = no file
//        2 |    2 | index of the last segment
//        4 |    4 | file start, seconds
//        8 |    4 | file end, seconds
//
// saba_index.h and moro_index.h give each layout's sizes and offsets as an IndexGeometry and
// its own segment record.
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace volrec {

constexpr uint32_t kSegmentsPerFile = 256;
constexpr uint32_t kLastSegmentIndex = kSegmentsPerFile - 1;
constexpr uint32_t kUnusedFileNumber = 0xFFFFFFFFu;
constexpr uint16_t kNoEntryFile = 0xFFFF;
constexpr uint16_t kUnusedChannel = 0xFFFF;
// The larger of the two layouts' headers (Saba's), room enough to read either.
constexpr uint32_t kMaxIdxHeaderSize = 1280;

constexpr unsigned kIdxVersionOffset = 8;  // u32 layout number, the same in both layouts

constexpr unsigned kFileRecNumberOffset = 0;
constexpr unsigned kFileRecChannelOffset = 4;
constexpr unsigned kFileRecLastSegmentOffset = 6;
constexpr unsigned kFileRecStartOffset = 8;
constexpr unsigned kFileRecEndOffset = 12;
constexpr unsigned kFileRecDecodedSize = 16;

constexpr unsigned kEntryNumberOffset = 0;
constexpr unsigned kEntryLastSegmentOffset = 2;
constexpr unsigned kEntryStartOffset = 4;
constexpr unsigned kEntryEndOffset = 8;
constexpr unsigned kEntryDecodedSize = 12;

// Sizes and offsets of one layout's index file.
struct IndexGeometry {
  uint32_t header_size;    // H
  uint32_t file_count_at;  // N, u32
  uint32_t ring_start_at;  // ring start, u32
  uint32_t ring_end_at;    // ring end (exclusive), u32
  uint32_t entries_at;     // channel entry 0
  uint32_t entry_count;    // E
  uint32_t entry_size;
  uint32_t file_record_size;  // F
  uint32_t segment_size;      // S
  uint32_t checksum_at;       // u32; bytes 0..checksum_at-1 of the header are summed

  constexpr uint64_t segment_area_size() const {
    return static_cast<uint64_t>(segment_size) * kSegmentsPerFile;
  }
  constexpr uint64_t bytes_per_file() const { return file_record_size + segment_area_size(); }
  constexpr uint64_t file_length(uint64_t n) const { return header_size + bytes_per_file() * n; }
  constexpr uint64_t file_record_offset(uint64_t i) const {
    return header_size + static_cast<uint64_t>(file_record_size) * i;
  }
  constexpr uint64_t segment_area_offset(uint64_t n, uint64_t f) const {
    return file_record_offset(n) + segment_area_size() * f;
  }
  constexpr uint64_t segment_offset(uint64_t n, uint64_t f, uint64_t s) const {
    return segment_area_offset(n, f) + static_cast<uint64_t>(segment_size) * s;
  }
  constexpr uint32_t entry_offset(uint32_t k) const { return entries_at + entry_size * k; }
};

// The header fields both layouts have (each at its layout's offset).
struct IdxFileHeader {
  uint32_t version = 0;
  uint32_t file_count = 0;  // N
  uint32_t ring_start = 0;
  uint32_t ring_end = 0;
  uint32_t checksum = 0;
};

struct IdxFileRecord {
  uint32_t file_number = kUnusedFileNumber;
  uint16_t channel = kUnusedChannel;
  uint16_t last_segment = 0;
  uint32_t start = 0;  // seconds
  uint32_t end = 0;    // seconds
  // Not a stored field: the record came from a channel entry, which names the file its
  // channel is recording into.
  bool being_recorded = false;
};

struct IdxChannelEntry {
  uint16_t file_number = kNoEntryFile;
  uint16_t last_segment = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};

// The header bytes a caller read; a view shorter than the layout's header gives an all-zero
// header, which no check passes.
inline IdxFileHeader decode_idx_header(const IndexGeometry& g, std::span<const unsigned char> bytes) {
  IdxFileHeader h;
  if (bytes.size() < g.header_size) return h;
  const unsigned char* p = bytes.data();
  h.version = get_u32(p + kIdxVersionOffset);
  h.file_count = get_u32(p + g.file_count_at);
  h.ring_start = get_u32(p + g.ring_start_at);
  h.ring_end = get_u32(p + g.ring_end_at);
  h.checksum = get_u32(p + g.checksum_at);
  return h;
}

inline IdxFileRecord decode_file_record(RecordView<kFileRecDecodedSize> v) {
  IdxFileRecord r;
  r.file_number = le32_at<kFileRecNumberOffset>(v);
  r.channel = le16_at<kFileRecChannelOffset>(v);
  r.last_segment = le16_at<kFileRecLastSegmentOffset>(v);
  r.start = le32_at<kFileRecStartOffset>(v);
  r.end = le32_at<kFileRecEndOffset>(v);
  return r;
}

inline IdxChannelEntry decode_channel_entry(RecordView<kEntryDecodedSize> v) {
  IdxChannelEntry e;
  e.file_number = le16_at<kEntryNumberOffset>(v);
  e.last_segment = le16_at<kEntryLastSegmentOffset>(v);
  e.start = le32_at<kEntryStartOffset>(v);
  e.end = le32_at<kEntryEndOffset>(v);
  return e;
}

// A channel entry seen as the file record of channel k, as the searches examine it.
inline IdxFileRecord entry_as_record(const IdxChannelEntry& e, uint16_t k) {
  IdxFileRecord r;
  r.file_number = e.file_number == kNoEntryFile ? kUnusedFileNumber : e.file_number;
  r.channel = k;
  r.last_segment = e.last_segment;
  r.start = e.start;
  r.end = e.end;
  r.being_recorded = true;
  return r;
}

}  // namespace volrec
