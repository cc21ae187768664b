/*
 * Lays out an index file in memory from a plan and writes it as up to two equal copies.
 * index_bytes fills the header, the channel entries, the ring records and the segment areas at the
 * offsets the IndexFormat gives, then signs the result. The checksum is worked out from the file's
 * bytes alone, by one template that reads either a buffer or a file on disk, so a file changed
 * after building is signed again by the same rule.
 */
#include "writers/index_builder.h"

#include <algorithm>
#include <fstream>

namespace volrec::writers {

// Needs file_count set beforehand. With N = 10, first = 8 and three files the slots are 8, 9 and
// 0, and ring_end becomes 1. Records already in other slots stay.
void IndexPlan::place_ring(uint32_t first, const std::vector<IdxFilePlan>& files) {
  ring_start = first;
  uint32_t slot = first;
  for (const auto& f : files) {
    records[slot] = f;
    slot = (slot + 1) % file_count;
  }
  ring_end = slot;
}

namespace {

uint16_t last_of(const IdxFilePlan& f) {
  if (f.last_segment) return *f.last_segment;
  return f.segments.empty() ? 0 : static_cast<uint16_t>(f.segments.size() - 1);
}
uint32_t start_of(const IdxFilePlan& f) {
  if (f.start) return *f.start;
  return f.segments.empty() ? 0 : f.segments.front().start;
}
uint32_t end_of(const IdxFilePlan& f) {
  if (f.end) return *f.end;
  uint32_t e = 0;
  // Takes the largest end, not the last segment's, as the plan need not list segments in time
  // order.
  for (const auto& s : f.segments) e = std::max(e, s.end);
  return e;
}

void write_segments(const IndexFormat& fmt, Bytes& b, uint32_t n, uint32_t f,
                    const std::vector<IdxSegmentPlan>& segs) {
  if (f >= n) return;  // no area for it: the file is out of the index's range
  // A file's area holds 256 records; a 257th would land in the next file's area.
  for (size_t s = 0; s < segs.size() && s < 256; ++s)
    fmt.write_segment(b, fmt.segment_offset(n, f, s), segs[s]);
}

}  // namespace

Bytes index_bytes(const IndexFormat& fmt, const IndexPlan& spec) {
  const uint32_t n = spec.file_count;
  Bytes b(fmt.length(n), 0);
  le32(b, 8, spec.version.value_or(fmt.version));
  le32(b, fmt.file_count_at, n);
  le32(b, fmt.ring_start_at, spec.ring_start);
  le32(b, fmt.ring_end_at, spec.ring_end);

  // 0xFFFF marks a channel without a file; left at zero, the entry would name file 0 and
  // checksum_of would add that file's first segment.
  for (uint32_t k = 0; k < fmt.entry_count; ++k) le16(b, fmt.entry_offset(k), 0xFFFF);
  for (const auto& [k, f] : spec.entries) {
    const uint64_t at = fmt.entry_offset(k);
    le16(b, at, static_cast<uint16_t>(f.file_number));
    le16(b, at + 2, last_of(f));
    le32(b, at + 4, start_of(f));
    le32(b, at + 8, end_of(f));
    write_segments(fmt, b, n, f.file_number, f.segments);
  }

  // Every slot is marked unused first, so the plan's records need only overwrite their own.
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = fmt.record_offset(i);
    le32(b, at, 0xFFFFFFFF);
    le16(b, at + 4, 0xFFFF);
  }
  for (const auto& [slot, f] : spec.records) {
    // Slot N would already lie in the first segment area.
    if (slot >= n) continue;
    const uint64_t at = fmt.record_offset(slot);
    le32(b, at, f.file_number);
    le16(b, at + 4, f.channel);
    le16(b, at + 6, last_of(f));
    le32(b, at + 8, start_of(f));
    le32(b, at + 12, end_of(f));
    write_segments(fmt, b, n, f.file_number, f.segments);
  }
  for (const auto& [f, segs] : spec.loose_segments) write_segments(fmt, b, n, f, segs);

  // Last, because the sum covers header fields and segment records written above.
  le32(b, fmt.checksum_at, index_checksum(fmt, b));
  return b;
}

namespace {

// The checksum rule over a file of `size` bytes that read(offset, length) gives bytes of.
template <class ReadAt>
uint32_t checksum_of(const IndexFormat& fmt, uint64_t size, ReadAt read) {
  const Bytes header = read(0, std::min<uint64_t>(size, fmt.header_size));
  uint32_t sum = byte_sum(header, 0, fmt.checksum_at);
  // Too short to hold all header fields, so the sum ends with the bytes there are.
  if (header.size() < fmt.header_size) return sum;
  auto u16 = [&](uint64_t at) { return static_cast<uint32_t>(header[at] | header[at + 1] << 8); };
  // N comes from the file, not from the plan, so a changed count moves the segment offsets here
  // too.
  const uint64_t n = u16(fmt.file_count_at) | static_cast<uint64_t>(u16(fmt.file_count_at + 2))
                                                  << 16;
  for (uint32_t k = 0; k < fmt.entry_count; ++k) {
    const uint64_t at = fmt.entry_offset(k);
    if (u16(at) == 0xFFFF) continue;
    // Of a named file only the last segment's record is summed, not the whole area.
    const uint64_t rec = fmt.segment_offset(n, u16(at), u16(at + 2));
    // A record past the end adds nothing, and one cut by the end adds the bytes it has.
    if (rec < size) {
      const Bytes r = read(rec, std::min<uint64_t>(fmt.segment_size, size - rec));
      sum += byte_sum(r, 0, r.size());
    }
  }
  return sum;
}

}  // namespace

uint32_t index_checksum(const IndexFormat& fmt, const Bytes& file) {
  return checksum_of(fmt, file.size(), [&](uint64_t at, uint64_t len) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + len));
  });
}

void fix_index_checksum(const IndexFormat& fmt, const std::string& path) {
  // Reads only the header and the named records, so re-signing a large index stays cheap.
  std::ifstream f(path, std::ios::binary);
  const uint32_t sum = checksum_of(fmt, file_size(path), [&](uint64_t at, uint64_t len) {
    Bytes b(len);
    // A failed read would otherwise block the seeks after it.
    f.clear();
    f.seekg(static_cast<std::streamoff>(at));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(len));
    return b;
  });
  set_u32(path, fmt.checksum_at, sum);
}

void write_marker(const std::string& folder) { write_file(folder + "/ZELWS", std::string()); }

void write_index_disk(const std::string& folder, const IndexFormat& fmt, const IndexPlan& spec,
                      bool copy00, bool copy01) {
  write_marker(folder);
  const Bytes b = index_bytes(fmt, spec);
  if (copy00) write_file(folder + "/index00.bin", b);
  if (copy01) write_file(folder + "/index01.bin", b);
}

IdxSegmentPlan seg(uint8_t type, uint32_t start, uint32_t end, uint32_t start_offset,
                   uint32_t end_offset) {
  IdxSegmentPlan s;
  s.type = type;
  s.start = start;
  s.end = end;
  s.start_offset = start_offset;
  s.end_offset = end_offset;
  return s;
}

IdxFilePlan file(uint32_t file_number, uint16_t channel, std::vector<IdxSegmentPlan> segments) {
  IdxFilePlan f;
  f.file_number = file_number;
  f.channel = channel;
  f.segments = std::move(segments);
  return f;
}

}  // namespace volrec::writers
