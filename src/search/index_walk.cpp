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

struct RingPiece {
  uint64_t first = 0;
  uint64_t count = 0;
};

}  // namespace

HdPtr open_checked_index(const char* folder, int kind, CheckedIndex* adopted) {
  CheckedIndex checked;
  if (adopted != nullptr) checked = std::exchange(*adopted, CheckedIndex{});  // used once
  if (checked.kind != kind ||
      std::strncmp(checked.folder, folder ? folder : "", sizeof checked.folder) != 0)
    check_index_copies(folder, kind, &checked);
  HdPtr h = checked.take_chosen();  // the other copy is closed on the way out
  if (!h) report_corrupt(VOLREC_ERR_CHECK, "no index copy is sound");
  return h;
}

int walk_index(_FILE_HANDLE* index, const IndexGeometry& g, int channel, uint32_t window_start,
               uint32_t window_stop, const IndexFileVisitor& visit) {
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
  auto segments = zeroed(g.segment_area_size());
  if (!ring || !segments) {
    set_last_error(VOLREC_ERR_NO_MEMORY);
    return -1;
  }
  read_at(index, g.file_record_offset(pieces[0].first), ring.get(),
          pieces[0].count * g.file_record_size);
  read_at(index, g.file_record_offset(pieces[1].first),
          ring.get() + pieces[0].count * g.file_record_size, pieces[1].count * g.file_record_size);

  PackedClock clock;
  auto examine = [&](const IdxFileRecord& rec) -> int {
    if (rec.file_number == kUnusedFileNumber || rec.channel == kUnusedChannel ||
        static_cast<int16_t>(rec.channel) != channel)
      return 0;
    const uint32_t start = clock.pack(rec.start), end = clock.pack(rec.end);
    if (!(window_start <= end && start <= window_stop)) return 0;
    // A file has 256 segment records: a larger last index is clamped, so the read stays
    // inside the one-file buffer.
    const uint32_t count = std::min<uint32_t>(rec.last_segment, kLastSegmentIndex) + 1;
    const uint64_t bytes = static_cast<uint64_t>(count) * g.segment_size;
    // What could not be read is zeros.
    const uint64_t got = read_at(index, g.segment_area_offset(n, rec.file_number), segments.get(), bytes);
    std::memset(segments.get() + got, 0, bytes - got);
    return visit(rec, segments.get(), count);
  };

  for (uint64_t i = 0; i < examined; ++i)
    if (examine(decode_file_record(record_view<kFileRecDecodedSize>(ring.get() + i * g.file_record_size))) != 0) return -1;
  for (uint32_t k = 0; k < g.entry_count; ++k) {
    const IdxChannelEntry e = decode_channel_entry(record_view<kEntryDecodedSize>(header + g.entry_offset(k)));
    if (examine(entry_as_record(e, static_cast<uint16_t>(k))) != 0) return -1;
  }
  return 0;
}

}  // namespace volrec
