#include "search/index_walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/corrupt.h"
#include "core/last_error.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/recording_names.h"
#include "search/packed_clock.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

constexpr uint64_t kMaxReadChunk = 1u << 30;

// Reads len bytes at offset as far as the file allows: the bytes read, from the start.
// Failures are not errors here: what could not be read stays as the caller filled it.
uint64_t read_at(_FILE_HANDLE* h, uint64_t offset, unsigned char* buf, uint64_t len) {
  uint64_t done = 0;
  while (done < len) {
    const int64_t got = hd_read_at(h, offset + done, buf + done, std::min(len - done, kMaxReadChunk));
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

std::unique_ptr<unsigned char[]> zeroed(uint64_t n) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n ? n : 1]());
}

// Segment areas read at once at most: 120 KiB of Saba areas, as a plain read's block.
constexpr uint64_t kAreasPerRead = 6;

struct Visit {
  IdxFileRecord file;
  uint32_t count = 0;  // segment records to hand on
};

struct RingPiece {
  uint64_t first = 0;
  uint64_t count = 0;
};

}  // namespace

HdPtr open_checked_index(const char* folder, int kind, CheckedIndex* adopted,
                         char (*copy_path)[kDiskPathSize]) {
  CheckedIndex checked;
  if (adopted != nullptr) checked = std::exchange(*adopted, CheckedIndex{});  // used once
  if (checked.kind != kind ||
      std::strncmp(checked.folder, folder ? folder : "", sizeof checked.folder) != 0)
    check_index_copies(folder, kind, &checked);
  if (copy_path != nullptr) {
    const char* name = sound_index_name(checked.sound);
    if (name == nullptr || !compose_path(*copy_path, sizeof *copy_path, folder, name))
      (*copy_path)[0] = '\0';
  }
  HdPtr h = checked.take_chosen();  // the other copy is closed on the way out
  if (!h) report_corrupt(VOLREC_ERR_CHECK, "no index copy is sound");
  return h;
}

int walk_index(_FILE_HANDLE* index, const IndexGeometry& g, int channel, uint32_t window_start,
               uint32_t window_stop, const IndexFileVisitor& visit, SearchLacks* lacks,
               const char* index_path) {
  // A read that came up short: what it did not reach is passed over, and said so.
  auto note_short = [&](uint32_t reason, uint64_t offset, uint64_t asked, uint64_t got,
                        uint64_t record_size, uint32_t file_number) {
    if (got >= asked || lacks == nullptr) return;
    const uint64_t first = got / record_size;
    VOLREC_FIND_LACK lack = SearchLacks::make(reason);
    lack.file_number = file_number;
    if (reason == VOLREC_LACK_SEGMENTS) lack.segment = static_cast<uint32_t>(first);
    lack.count = static_cast<uint32_t>((asked + record_size - 1) / record_size - first);
    lack.offset = offset + first * record_size;
    SearchLacks::set_path(&lack, index_path);
    lacks->note(lack);
  };
  unsigned char header[kMaxIdxHeaderSize] = {};
  if (g.header_size > sizeof header) return -1;
  if (!hd_read_exact(index, 0, header, g.header_size)) return -1;
  const IdxFileHeader hdr = decode_idx_header(g, header);
  const uint64_t n = hdr.file_count;

  // The check that chose this copy bounds N by the file's length; the copy is read again
  // here, so every size derived from N is bounded by the length the file really has.
  long long length = 0;
  if (HD_FileSeek(index, 0, OSAL_SEEK_END, &length) == -1 || length < 0) return -1;
  if (g.file_record_offset(n) > static_cast<uint64_t>(length)) {
    report_corrupt(VOLREC_ERR_NO_MEMORY, "file count beyond the index file's length");
    return -1;
  }
  if (hdr.ring_start >= n || hdr.ring_end >= n) {
    report_corrupt(VOLREC_ERR_CHECK, "index ring beyond its file count");
    return -1;
  }

  // The ring in age order, in at most two pieces.
  RingPiece pieces[2];
  if (hdr.ring_start < hdr.ring_end) {
    pieces[0] = {hdr.ring_start, hdr.ring_end - hdr.ring_start};
  } else {
    unsigned char first[kFileRecDecodedSize] = {};
    read_at(index, g.file_record_offset(hdr.ring_start), first, sizeof first);
    if (decode_file_record(record_view<kFileRecDecodedSize>(first)).channel == kUnusedChannel) {
      pieces[0] = {0, hdr.ring_end};  // not wrapped yet: the records before ring end
    } else {
      pieces[0] = {hdr.ring_start, n - hdr.ring_start};
      pieces[1] = {0, hdr.ring_end};
    }
  }
  // Every collected record is examined, however long the ring: a large disk holds
  // thousands of recording files, and the newest come last.
  const uint64_t examined = pieces[0].count + pieces[1].count;

  auto ring = zeroed(examined * g.file_record_size);
  // The files to visit, in order, are found first: their segment areas are then read a few
  // at a time where their file numbers follow on, in reads of the size a plain read of the
  // file takes, as one read per file had cost more than the bytes it read.
  const uint64_t most_visits = examined + g.entry_count;
  std::unique_ptr<Visit[]> visits(new (std::nothrow) Visit[most_visits]);
  auto segments = zeroed(kAreasPerRead * g.segment_area_size());
  if (!ring || !segments || !visits) {
    set_last_error(VOLREC_ERR_NO_MEMORY);
    return -1;
  }
  unsigned char* piece_bytes = ring.get();
  for (const RingPiece& piece : pieces) {
    const uint64_t at = g.file_record_offset(piece.first), asked = piece.count * g.file_record_size;
    note_short(VOLREC_LACK_INDEX_RECORDS, at, asked, read_at(index, at, piece_bytes, asked),
               g.file_record_size, VOLREC_LACK_NONE);
    piece_bytes += asked;
  }

  PackedClock clock;
  uint64_t visit_count = 0;
  auto examine = [&](const IdxFileRecord& rec) {
    if (rec.file_number == kUnusedFileNumber || rec.channel == kUnusedChannel ||
        static_cast<int16_t>(rec.channel) != channel)
      return;
    const uint32_t start = clock.pack(rec.start), end = clock.pack(rec.end);
    if (!(window_start <= end && start <= window_stop)) return;
    // A file has 256 segment records: a larger last index is clamped, so the read stays
    // inside the file's part of the buffer.
    visits[visit_count++] = {rec, std::min<uint32_t>(rec.last_segment, kLastSegmentIndex) + 1};
  };
  for (uint64_t i = 0; i < examined; ++i)
    examine(decode_file_record(record_view<kFileRecDecodedSize>(ring.get() + i * g.file_record_size)));
  for (uint32_t k = 0; k < g.entry_count; ++k) {
    const IdxChannelEntry e = decode_channel_entry(record_view<kEntryDecodedSize>(header + g.entry_offset(k)));
    examine(entry_as_record(e, static_cast<uint16_t>(k)));
  }

  const uint64_t area = g.segment_area_size();
  for (uint64_t i = 0; i < visit_count;) {
    // A run of files whose areas lie one after another, each read whole but the last.
    uint64_t j = i + 1;
    while (j < visit_count && j - i < kAreasPerRead && visits[j - 1].count == kSegmentsPerFile &&
           uint64_t{visits[j].file.file_number} == uint64_t{visits[j - 1].file.file_number} + 1)
      ++j;
    auto bytes_of = [&](uint64_t k) { return uint64_t{visits[k].count} * g.segment_size; };
    const uint64_t bytes = (j - 1 - i) * area + bytes_of(j - 1);
    const uint64_t got = read_at(index, g.segment_area_offset(n, visits[i].file.file_number),
                                 segments.get(), bytes);
    for (uint64_t k = i; k < j; ++k) {
      unsigned char* segs = segments.get() + (k - i) * area;
      // Short: each area is read by itself, so what one read gives is what it gave alone.
      const uint64_t at = g.segment_area_offset(n, visits[k].file.file_number);
      const uint64_t have = got == bytes ? bytes_of(k) : read_at(index, at, segs, bytes_of(k));
      std::memset(segs + have, 0, bytes_of(k) - have);  // what could not be read is zeros
      note_short(VOLREC_LACK_SEGMENTS, at, bytes_of(k), have, g.segment_size,
                 visits[k].file.file_number);
    }
    for (uint64_t k = i; k < j; ++k)
      if (visit(visits[k].file, segments.get() + (k - i) * area, visits[k].count) != 0) return -1;
    i = j;
  }
  return 0;
}

}  // namespace volrec
