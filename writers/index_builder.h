// Builds the index files of Moro and Saba disk folders (index00.bin, index01.bin, and the
// marker ZELWS) from a small description: a ring of file records, the channel entries of the
// header, and each file's segment records. The checksum comes out right; tests damage the
// result afterwards with the helpers of fs.h at the offsets an IndexFormat gives.
//
//   writers::IndexPlan spec;
//   spec.file_count = 10;
//   spec.place_ring(5, {file(3, 0, {seg(...)}), ...});   // slots 5, 6, ...; wraps at N
//   spec.entries[3] = file(9, 3, {...});                   // channel 3's entry
//   writers::write_index_disk(dir.path(), writers::kSabaFormat, spec);
//
// The formats are written here from their own description, independently of the library's
// headers, so a wrong offset in either shows up in the tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "writers/fs.h"

namespace volrec::writers {

struct IdxSegmentPlan {
  uint8_t type = 1;
  uint32_t start = 0;  // seconds
  uint32_t end = 0;    // seconds
  uint32_t start_offset = 0;
  uint32_t end_offset = 0;
  uint8_t encoder = 0;      // Saba only
  uint32_t info_start = 0;  // Saba only: frame-information area
  uint32_t info_end = 0;    // Saba only
  uint8_t sub_type = 0;     // Moro only
};

// One recording file, as a ring record or as a channel entry.
struct IdxFilePlan {
  uint32_t file_number = 0;              // a ring record of 0xFFFFFFFF is unused
  uint16_t channel = 0;                  // ignored for an entry, whose channel is its place
  std::vector<IdxSegmentPlan> segments;  // written into segment area `file_number`
  // Defaults: last segment = segments.size() - 1 (0 for none); start and end = the first
  // segment's start and the largest segment end (0 for none).
  std::optional<uint16_t> last_segment;
  std::optional<uint32_t> start, end;
};

struct IndexPlan {
  uint32_t file_count = 16;  // N
  uint32_t ring_start = 0;
  uint32_t ring_end = 0;
  std::optional<uint32_t> version;          // default: the format's layout number
  std::map<uint32_t, IdxFilePlan> records;  // ring slot -> file; other slots are unused
  std::map<uint16_t, IdxFilePlan> entries;  // channel -> its entry; others name no file
  // Segment areas of files no record or entry names.
  std::map<uint32_t, std::vector<IdxSegmentPlan>> loose_segments;

  // Puts `files` into consecutive slots from `first` (wrapping at N) and sets ring start to
  // `first` and ring end to the slot after the last (so N files give start == end).
  void place_ring(uint32_t first, const std::vector<IdxFilePlan>& files);
};

// Sizes and offsets of one layout's index file, and how it writes a segment record.
struct IndexFormat {
  uint32_t version;
  uint32_t header_size;
  uint32_t file_count_at, ring_start_at, ring_end_at;
  uint32_t entries_at, entry_count, entry_size;
  uint32_t record_size, segment_size;
  uint32_t checksum_at;
  void (*write_segment)(Bytes& b, uint64_t at, const IdxSegmentPlan& s);

  uint64_t length(uint64_t n) const {
    return header_size + (record_size + 256ull * segment_size) * n;
  }
  uint64_t record_offset(uint64_t slot) const { return header_size + record_size * slot; }
  uint64_t entry_offset(uint64_t k) const { return entries_at + entry_size * k; }
  uint64_t segment_offset(uint64_t n, uint64_t f, uint64_t s) const {
    return header_size + record_size * n + 256ull * segment_size * f + segment_size * s;
  }
};

extern const IndexFormat kSabaFormat;
extern const IndexFormat kMoroFormat;

// The whole index file, checksum included.
Bytes index_bytes(const IndexFormat& fmt, const IndexPlan& spec);
// The checksum the file's header should hold, from the file's own bytes.
uint32_t index_checksum(const IndexFormat& fmt, const Bytes& file);
// Re-signs an index file after a test changed it.
void fix_index_checksum(const IndexFormat& fmt, const std::string& path);

// The empty marker file "ZELWS" of a Moro or Saba folder.
void write_marker(const std::string& folder);
// ZELWS plus index00.bin and index01.bin of the same content (either may be left out).
void write_index_disk(const std::string& folder, const IndexFormat& fmt, const IndexPlan& spec,
                      bool copy00 = true, bool copy01 = true);

// Shorthands for specs.
IdxSegmentPlan seg(uint8_t type, uint32_t start, uint32_t end, uint32_t start_offset = 0,
                   uint32_t end_offset = 0);
IdxFilePlan file(uint32_t file_number, uint16_t channel, std::vector<IdxSegmentPlan> segments);

}  // namespace volrec::writers
