// Moro and Saba disks: the sound index copy's segment records that no live record covers.
// A file rewritten from its start keeps the records of its earlier cycle past its new last
// segment; a file record that fell out of the ring keeps its whole segment area as long as
// no live record reuses the file. Past a file's live segments (and the stale records found
// there) its bytes may still hold a stream with no record at all (scan_tail).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/corrupt.h"
#include "core/last_error.h"
#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/moro_index.h"
#include "layout/recording_names.h"
#include "layout/saba_index.h"
#include "recover/evidence.h"
#include "recover/scan.h"
#include "recover/scan_tail.h"

namespace volrec::recover {

namespace {

using Range = ByteRange;
bool overlaps(const std::vector<Range>& ranges, uint64_t start, uint64_t end) {
  for (const Range& r : ranges)
    if (start < r.end && r.start < end) return true;
  return false;
}

// One segment record, whichever of the two layouts it is.
struct Segment {
  uint8_t type, encoder;
  uint32_t start, end;
  uint64_t data_start, data_end;
  uint64_t info_end;  // Saba: the frame-information area's end, 0 when it has none
};
Segment decode(int layout, const unsigned char* p) {
  if (layout == LAYOUT_SABA) {
    const SabaSegmentRecord s = decode_saba_segment(record_view<kSabaSegmentSize>(p));
    return {s.type, s.encoder, s.start, s.end, s.start_offset, s.end_offset,
            s.info_end > s.info_start ? s.info_end : 0u};
  }
  const MoroSegmentRecord s = decode_moro_segment(record_view<kMoroSegmentSize>(p));
  return {s.type, 0, s.start, s.end, s.start_offset, s.end_offset, 0};
}

// A file whose segment records from `from` on may hold footage no live record covers.
// Segment areas are read this much at a time.
constexpr uint64_t kChunkBytes = 1 << 20;

struct Candidate {
  uint32_t file_number, from, channel, source;
};

}  // namespace

int scan_index_disk(const FileQuery& q, int layout, std::vector<VOLREC_RECOVERED_FILE>* out) {
  const bool saba = layout == LAYOUT_SABA;
  const IndexGeometry& g = saba ? kSabaIndex : kMoroIndex;
  const char* index_name =
      sound_index_name(CheckIdxFiles(q.path, saba ? IDX_KIND_SABA : IDX_KIND_MORO));
  if (index_name == nullptr) {
    report_corrupt(VOLREC_ERR_CHECK, "no index copy is sound");
    return -1;
  }
  char index_path[kDiskPathSize];
  if (!compose_path(index_path, sizeof index_path, q.path, index_name)) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  HdPtr index(HD_OpenFile(index_path, OSAL_OPEN_READ, 0));
  if (!index) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  std::vector<unsigned char> header(g.header_size);
  if (!hd_read_exact(index.get(), 0, header.data(), header.size())) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  // The check has tied the file's length to N, so every area below exists.
  const IdxFileHeader h = decode_idx_header(g, header);
  const uint32_t n = h.file_count;
  std::vector<unsigned char> ring(static_cast<size_t>(g.file_record_size) * n);
  if (n > 0 && !hd_read_exact(index.get(), g.file_record_offset(0), ring.data(), ring.size())) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }

  // The live slots, as the search collects them.
  std::vector<bool> live_slot(n, false);
  if (n > 0 && h.ring_start < n && h.ring_end < n) {
    auto mark = [&](uint32_t from, uint32_t to) {
      for (uint32_t i = from; i < to; ++i) live_slot[i] = true;
    };
    if (h.ring_start < h.ring_end) {
      mark(h.ring_start, h.ring_end);
    } else {
      const IdxFileRecord first =
          decode_file_record(record_view<kFileRecDecodedSize>(&ring[static_cast<size_t>(g.file_record_size) * h.ring_start]));
      if (first.channel == kUnusedChannel) {
        mark(0, h.ring_end);
      } else {
        mark(h.ring_start, n);
        mark(0, h.ring_end);
      }
    }
  }

  // Live files and the last segment each may use; entries count as live.
  std::map<uint32_t, uint32_t> live_last;     // file number -> last live segment index
  std::map<uint32_t, uint16_t> live_channel;  // file number -> channel
  auto add_live = [&](const IdxFileRecord& r) {
    if (r.file_number == kUnusedFileNumber || r.channel == kUnusedChannel || r.file_number >= n)
      return;
    const uint32_t last = std::min<uint32_t>(r.last_segment, kLastSegmentIndex);
    auto [it, fresh] = live_last.emplace(r.file_number, last);
    if (!fresh) it->second = std::max(it->second, last);
    live_channel.emplace(r.file_number, r.channel);
  };
  for (uint32_t i = 0; i < n; ++i)
    if (live_slot[i])
      add_live(decode_file_record(record_view<kFileRecDecodedSize>(&ring[static_cast<size_t>(g.file_record_size) * i])));
  for (uint32_t k = 0; k < g.entry_count; ++k)
    add_live(entry_as_record(decode_channel_entry(record_view<kEntryDecodedSize>(&header[g.entry_offset(k)])),
                             static_cast<uint16_t>(k)));

  std::vector<Candidate> candidates;
  for (const auto& [f, last] : live_last)
    if (last + 1 < kSegmentsPerFile)
      candidates.push_back({f, last + 1, live_channel[f], VOLREC_FOUND_PAST_LAST_SEGMENT});
  std::set<uint32_t> stale_files;
  for (uint32_t i = 0; i < n; ++i) {
    if (live_slot[i]) continue;
    const IdxFileRecord r = decode_file_record(record_view<kFileRecDecodedSize>(&ring[static_cast<size_t>(g.file_record_size) * i]));
    if (r.file_number == kUnusedFileNumber || r.channel == kUnusedChannel || r.file_number >= n ||
        live_last.count(r.file_number) || !stale_files.insert(r.file_number).second)
      continue;
    candidates.push_back({r.file_number, 0, r.channel, VOLREC_FOUND_OUTSIDE_RING});
  }

  // Segment areas are read in runs of whole files, in file order: the scan reads each area
  // once, in large reads, whatever the ring's order.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.file_number < b.file_number; });
  const uint64_t area_size = g.segment_area_size();
  std::vector<unsigned char> chunk;
  uint32_t chunk_first = 0, chunk_count = 0;
  auto area_of = [&](uint32_t f) -> const unsigned char* {
    if (f >= chunk_first && f - chunk_first < chunk_count)
      return &chunk[area_size * (f - chunk_first)];
    const uint32_t count =
        std::min<uint32_t>(std::max<uint64_t>(1, kChunkBytes / area_size), n - f);
    chunk.resize(area_size * count);
    chunk_count = 0;
    if (!hd_read_exact(index.get(), g.segment_area_offset(n, f), chunk.data(), chunk.size()))
      return nullptr;
    chunk_first = f;
    chunk_count = count;
    return chunk.data();
  };
  // The byte ranges of a file's live segments, and where the last of them (its data or its
  // frame-information area) ends.
  auto live_ranges_of = [&](uint32_t f, const unsigned char* area, uint64_t* live_end) {
    std::vector<Range> r;
    *live_end = 0;
    auto lit = live_last.find(f);
    if (lit == live_last.end()) return r;
    for (uint32_t s = 0; s <= lit->second; ++s) {
      const Segment seg = decode(layout, area + uint64_t{g.segment_size} * s);
      if (seg.data_end > seg.data_start) {
        r.push_back({seg.data_start, seg.data_end});
        *live_end = std::max(*live_end, seg.data_end);
      }
      *live_end = std::max(*live_end, seg.info_end);
    }
    return r;
  };

  // Every file the index addresses, in file order: a file's stale records first, then what
  // lies past its live segments (streams without a record have no channel, so only a search
  // of every channel looks there).
  const bool tails = q.channel == VOLREC_CHANNEL_UNKNOWN;
  size_t next_candidate = 0;
  for (uint32_t f = 0; f < n; ++f) {
    const Candidate* c = nullptr;
    if (next_candidate < candidates.size() && candidates[next_candidate].file_number == f)
      c = &candidates[next_candidate++];
    const bool live = live_last.count(f) != 0;
    if (c == nullptr && !tails) continue;
    char name[32], path[kDiskPathSize];
    if (!recording_file_name(name, sizeof name, f) || !compose_path(path, sizeof path, q.path, name))
      continue;
    HdPtr recording(HD_OpenFile(path, OSAL_OPEN_READ, 0));
    long long size = 0;
    if (!recording || HD_FileSeek(recording.get(), 0, OSAL_SEEK_END, &size) != 0 || size <= 0)
      continue;
    const uint64_t recording_size = static_cast<uint64_t>(size);
    const unsigned char* area = nullptr;
    if (live || c != nullptr) {
      area = area_of(f);
      if (area == nullptr) continue;  // an unreadable area yields nothing
    }
    uint64_t live_end = 0;
    const std::vector<Range> live_bytes =
        live ? live_ranges_of(f, area, &live_end) : std::vector<Range>{};
    std::vector<Range> taken;
    for (uint32_t segment = c ? c->from : kSegmentsPerFile; segment < kSegmentsPerFile; ++segment) {
      const unsigned char* raw = area + uint64_t{g.segment_size} * segment;
      if (raw[0] == 0 && std::memcmp(raw, raw + 1, g.segment_size - 1) == 0) continue;  // empty
      const Segment seg = decode(layout, raw);
      if (!plausible_segment(seg.type, seg.start, seg.end, seg.data_start, seg.data_end)) continue;
      // Outside the window an item is not listed, but its bytes still are not the tail's: the
      // same bytes must not come back as another item in another window.
      const bool wanted = q.wants(c->channel, seg.start, seg.end);
      if (!wanted && !tails) continue;

      VOLREC_RECOVERED_FILE item{};
      item.checks = VOLREC_CHECK_RECORD;
      if (seg.data_end > recording_size) continue;
      item.checks |= VOLREC_CHECK_RANGE;
      if (overlaps(live_bytes, seg.data_start, seg.data_end)) continue;
      item.checks |= VOLREC_CHECK_NOT_LIVE;
      const StreamEvidence ev = saba ? examine_program_stream(recording.get(), seg.data_start,
                                                              seg.data_end, seg.start, seg.end)
                                     : examine_frame_groups(recording.get(), seg.data_start,
                                                            seg.data_end, seg.start, seg.end);
      item.checks |= ev.checks;
      if (!admitted(item.checks)) continue;
      // Two stale records of one file that claim the same bytes cannot both be right: the
      // first admitted keeps them, so no footage is given twice.
      if (overlaps(taken, seg.data_start, seg.data_end)) continue;
      if (!wanted) {
        taken.push_back({seg.data_start, seg.data_end});
        continue;
      }

      item.channel = c->channel;
      item.layout = static_cast<uint32_t>(layout);
      item.record_type = seg.type;
      item.encoder = seg.encoder;
      item.file_number = f;
      item.segment = segment;
      item.source = c->source;
      item.confidence = file_confidence(item.checks);
      std::snprintf(item.record_file, sizeof item.record_file, "%s", index_name);
      item.record_offset = g.segment_offset(n, f, segment);
      item.data_start = seg.data_start;
      item.data_end = seg.data_end;
      item.intact_end = ev.intact_end;
      if (!name_item(q.path, seg.start, seg.end, &item)) continue;
      taken.push_back({seg.data_start, seg.data_end});
      out->push_back(item);
    }
    if (tails) {
      FileTail tail;
      tail.file_number = f;
      tail.from = live_end;
      tail.size = recording_size;
      tail.taken = std::move(taken);
      scan_file_tail(q, layout, recording.get(), tail, out);
    }
  }
  return 0;
}

}  // namespace volrec::recover
