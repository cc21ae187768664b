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
  uint64_t info_start, info_end;  // Saba: the frame-information area, 0 and 0 when it has none
};
Segment decode(int layout, const unsigned char* p) {
  if (layout == LAYOUT_SABA) {
    const SabaSegmentRecord s = decode_saba_segment(record_view<kSabaSegmentSize>(p));
    const bool info = s.info_end > s.info_start;
    return {s.type, s.encoder, s.start, s.end, s.start_offset, s.end_offset,
            info ? s.info_start : 0u, info ? s.info_end : 0u};
  }
  const MoroSegmentRecord s = decode_moro_segment(record_view<kMoroSegmentSize>(p));
  return {s.type, 0, s.start, s.end, s.start_offset, s.end_offset, 0, 0};
}

// A file whose segment records from `from` on may hold footage no live record covers.
// Segment areas are read this much at a time.
constexpr uint64_t kChunkBytes = 1 << 20;

struct Candidate {
  uint32_t file_number, from, channel, source;
};

// A copy's segment areas, read in runs of whole files: a scan in file order reads each area
// once, in large reads, whatever the ring's order.
class SegmentAreas {
 public:
  SegmentAreas(_FILE_HANDLE* index, const IndexGeometry& g, uint32_t n) : index_(index), g_(g), n_(n) {}
  // Null when the area cannot be read.
  const unsigned char* of(uint32_t f) {
    const uint64_t area_size = g_.segment_area_size();
    if (f >= first_ && f - first_ < count_) return &chunk_[area_size * (f - first_)];
    const uint32_t count = std::min<uint32_t>(std::max<uint64_t>(1, kChunkBytes / area_size), n_ - f);
    chunk_.resize(area_size * count);
    count_ = 0;
    if (!hd_read_exact(index_, g_.segment_area_offset(n_, f), chunk_.data(), chunk_.size())) return nullptr;
    first_ = f;
    count_ = count;
    return chunk_.data();
  }

 private:
  _FILE_HANDLE* index_;
  const IndexGeometry& g_;
  uint32_t n_;
  std::vector<unsigned char> chunk_;
  uint32_t first_ = 0, count_ = 0;
};

// Where a run of one file's segment records comes from, and what its items say of it.
struct SegmentRun {
  const unsigned char* area;  // the file's segment area
  uint32_t from;              // the first record to look at
  uint32_t channel, source;
  const char* record_file;    // the index copy
  uint32_t n;                 // its file count, for the records' offsets
  bool range_names;           // name items by their byte range (no sound copy to read them by)
};

// One recording file's segment records, admitted against the file's bytes.
class FileSegments {
 public:
  FileSegments(const FileQuery& q, int layout, const IndexGeometry& g, uint32_t f,
               _FILE_HANDLE* recording, uint64_t size, std::vector<VOLREC_RECOVERED_FILE>* out)
      : q_(q), layout_(layout), g_(g), f_(f), recording_(recording), size_(size), out_(out) {}

  // live: the byte ranges of the file's live segments. Bytes an admitted record claims (and,
  // with keep_info, its frame-information area) go to taken.
  void admit(const SegmentRun& run, const std::vector<Range>& live, std::vector<Range>& taken,
             bool keep_info) {
    const bool saba = layout_ == LAYOUT_SABA;
    const bool tails = q_.channel == VOLREC_CHANNEL_UNKNOWN;
    for (uint32_t segment = run.from; segment < kSegmentsPerFile; ++segment) {
      const unsigned char* raw = run.area + uint64_t{g_.segment_size} * segment;
      if (raw[0] == 0 && std::memcmp(raw, raw + 1, g_.segment_size - 1) == 0) continue;  // empty
      const Segment seg = decode(layout_, raw);
      if (!plausible_segment(seg.type, seg.start, seg.end, seg.data_start, seg.data_end)) continue;
      // Outside the window an item is not listed, but its bytes still are not the tail's: the
      // same bytes must not come back as another item in another window.
      const bool wanted = q_.wants(run.channel, seg.start, seg.end);
      if (!wanted && !tails) continue;

      VOLREC_RECOVERED_FILE item{};
      item.checks = VOLREC_CHECK_RECORD;
      if (seg.data_end > size_) continue;
      item.checks |= VOLREC_CHECK_RANGE;
      if (overlaps(live, seg.data_start, seg.data_end)) continue;
      item.checks |= VOLREC_CHECK_NOT_LIVE;
      const StreamEvidence ev = saba ? examine_program_stream(recording_, seg.data_start,
                                                              seg.data_end, seg.start, seg.end)
                                     : examine_frame_groups(recording_, seg.data_start,
                                                            seg.data_end, seg.start, seg.end);
      item.checks |= ev.checks;
      if (!admitted(item.checks)) continue;
      // Two records that claim the same bytes cannot both be right (or are one record, held
      // by both copies): the first admitted keeps them, so no footage is given twice.
      if (overlaps(taken, seg.data_start, seg.data_end)) continue;
      auto take = [&] {
        taken.push_back({seg.data_start, seg.data_end});
        if (keep_info && seg.info_end > seg.info_start) taken.push_back({seg.info_start, seg.info_end});
      };
      if (!wanted) {
        take();
        continue;
      }

      item.channel = run.channel;
      item.layout = static_cast<uint32_t>(layout_);
      item.record_type = seg.type;
      item.encoder = seg.encoder;
      item.file_number = f_;
      item.segment = segment;
      item.source = run.source;
      item.confidence = file_confidence(item.checks);
      std::snprintf(item.record_file, sizeof item.record_file, "%s", run.record_file);
      item.record_offset = g_.segment_offset(run.n, f_, segment);
      item.data_start = seg.data_start;
      item.data_end = seg.data_end;
      item.intact_end = ev.intact_end;
      if (run.range_names) {
        if (!format_range_name(item.file_name, q_.path, f_, seg.data_start, seg.data_end - seg.data_start))
          continue;
        format_seconds(seg.start, item.start_time);
        format_seconds(seg.end, item.end_time);
      } else if (!name_item(q_.path, seg.start, seg.end, &item)) {
        continue;
      }
      take();
      out_->push_back(item);
    }
  }

  // What lies outside taken from `from` on (streams without a record have no channel, so
  // only a search of every channel looks there).
  void tail(uint64_t from, std::vector<Range> taken) {
    if (q_.channel != VOLREC_CHANNEL_UNKNOWN) return;
    FileTail t;
    t.file_number = f_;
    t.from = from;
    t.size = size_;
    t.taken = std::move(taken);
    scan_file_tail(q_, layout_, recording_, t, out_);
  }

 private:
  const FileQuery& q_;
  int layout_;
  const IndexGeometry& g_;
  uint32_t f_;
  _FILE_HANDLE* recording_;
  uint64_t size_;
  std::vector<VOLREC_RECOVERED_FILE>* out_;
};

// The recording file f of a folder, open, and its length; false when it is absent or empty.
bool open_recording(const char* folder, uint32_t f, HdPtr* file, uint64_t* size) {
  char name[32], path[kDiskPathSize];
  if (!recording_file_name(name, sizeof name, f) || !compose_path(path, sizeof path, folder, name))
    return false;
  file->reset(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  long long length = 0;
  if (!*file || HD_FileSeek(file->get(), 0, OSAL_SEEK_END, &length) != 0 || length <= 0) return false;
  *size = static_cast<uint64_t>(length);
  return true;
}

// ---- No copy passes its check -------------------------------------------------------------

// Past the last recording file found (or the last an index copy addresses) this many numbers
// are tried.
constexpr uint32_t kRecordingProbeAhead = 256;
constexpr uint32_t kLastChannel = 64;

// A copy that fails its check, read for what its records still say. Its file count is taken
// from its length (a damaged header may misstate it); a copy whose length fits no count has
// no areas where they can be found.
struct UncheckedCopy {
  const char* name = nullptr;
  HdPtr file;
  uint32_t n = 0;
  std::unique_ptr<SegmentAreas> areas;
};

bool open_unchecked(const char* folder, int copy, const IndexGeometry& g, UncheckedCopy* out) {
  char path[kDiskPathSize];
  if (!compose_path(path, sizeof path, folder, kIndexFileNames[copy])) return false;
  out->name = kIndexFileNames[copy];
  out->file.reset(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  long long length = 0;
  if (!out->file || HD_FileSeek(out->file.get(), 0, OSAL_SEEK_END, &length) != 0 ||
      static_cast<uint64_t>(length) < g.header_size)
    return false;
  const uint64_t body = static_cast<uint64_t>(length) - g.header_size;
  if (body % g.bytes_per_file() != 0 || body / g.bytes_per_file() > kUnusedFileNumber - 1) return false;
  out->n = static_cast<uint32_t>(body / g.bytes_per_file());
  out->areas = std::make_unique<SegmentAreas>(out->file.get(), g, out->n);
  return true;
}

// The channel each file is named with by the file records and channel entries of the copies;
// VOLREC_CHANNEL_UNKNOWN where they name it with different channels.
std::map<uint32_t, uint32_t> channels_named(const IndexGeometry& g, UncheckedCopy (&copies)[2]) {
  std::map<uint32_t, uint32_t> channel;
  auto name = [&](const IdxFileRecord& r, uint32_t n) {
    // A channel no recorder has says nothing of the file (a damaged copy may hold any bytes).
    if (r.file_number == kUnusedFileNumber || r.channel > kLastChannel || r.file_number >= n) return;
    const auto [it, fresh] = channel.emplace(r.file_number, r.channel);
    if (!fresh && it->second != r.channel) it->second = VOLREC_CHANNEL_UNKNOWN;
  };
  std::vector<unsigned char> header(g.header_size), records;
  for (UncheckedCopy& c : copies) {
    if (!c.areas) continue;
    if (hd_read_exact(c.file.get(), 0, header.data(), header.size()))
      for (uint32_t k = 0; k < g.entry_count; ++k)
        name(entry_as_record(decode_channel_entry(record_view<kEntryDecodedSize>(&header[g.entry_offset(k)])),
                             static_cast<uint16_t>(k)),
             c.n);
    // Every slot, in the ring or not: with no sound copy none of them is known to be live.
    constexpr uint32_t kSlotsARead = 4096;
    for (uint32_t first = 0; first < c.n; first += kSlotsARead) {
      const uint32_t count = std::min(kSlotsARead, c.n - first);
      records.resize(static_cast<size_t>(g.file_record_size) * count);
      if (!hd_read_exact(c.file.get(), g.file_record_offset(first), records.data(), records.size())) break;
      for (uint32_t i = 0; i < count; ++i)
        name(decode_file_record(record_view<kFileRecDecodedSize>(&records[static_cast<size_t>(g.file_record_size) * i])),
             c.n);
    }
  }
  return channel;
}

// Every recording file present, scanned with nothing counted as live: the records either
// copy still holds for it (the first copy's first; a record both hold is one item), then
// the stream of whatever bytes no admitted record claims.
int scan_unchecked_index(const FileQuery& q, int layout, std::vector<VOLREC_RECOVERED_FILE>* out) {
  const IndexGeometry& g = layout == LAYOUT_SABA ? kSabaIndex : kMoroIndex;
  UncheckedCopy copies[2];
  uint64_t horizon = kRecordingProbeAhead;
  for (int copy = 0; copy < 2; ++copy)
    if (open_unchecked(q.path, copy, g, &copies[copy]))
      horizon = std::max<uint64_t>(horizon, uint64_t{copies[copy].n} + kRecordingProbeAhead);
  const std::map<uint32_t, uint32_t> channel = channels_named(g, copies);
  const std::vector<Range> none;
  for (uint64_t f = 0; f < horizon && f <= kUnusedFileNumber - 1; ++f) {
    HdPtr recording;
    uint64_t size = 0;
    const uint32_t file = static_cast<uint32_t>(f);
    if (!open_recording(q.path, file, &recording, &size)) continue;
    horizon = std::max<uint64_t>(horizon, f + 1 + kRecordingProbeAhead);
    FileSegments segments(q, layout, g, file, recording.get(), size, out);
    std::vector<Range> taken;
    const auto named = channel.find(file);
    const uint32_t ch = named == channel.end() ? VOLREC_CHANNEL_UNKNOWN : named->second;
    for (UncheckedCopy& c : copies) {
      if (!c.areas || file >= c.n) continue;
      const unsigned char* area = c.areas->of(file);
      if (area == nullptr) continue;  // an unreadable area yields nothing
      segments.admit({area, 0, ch, VOLREC_FOUND_UNCHECKED_INDEX, c.name, c.n, true}, none, taken, true);
    }
    segments.tail(0, std::move(taken));
  }
  return 0;
}

}  // namespace

int scan_index_disk(const FileQuery& q, int layout, std::vector<VOLREC_RECOVERED_FILE>* out,
                    uint32_t* flags) {
  const bool saba = layout == LAYOUT_SABA;
  const IndexGeometry& g = saba ? kSabaIndex : kMoroIndex;
  const char* index_name =
      sound_index_name(CheckIdxFiles(q.path, saba ? IDX_KIND_SABA : IDX_KIND_MORO));
  // The live search gives nothing then: every recording file is the scan's.
  if (index_name == nullptr) {
    if (flags != nullptr) *flags |= VOLREC_SCANNED_WITHOUT_INDEX;
    return scan_unchecked_index(q, layout, out);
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

  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.file_number < b.file_number; });
  SegmentAreas areas(index.get(), g, n);
  auto area_of = [&](uint32_t f) { return areas.of(f); };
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
  // lies past its live segments.
  const bool tails = q.channel == VOLREC_CHANNEL_UNKNOWN;
  size_t next_candidate = 0;
  for (uint32_t f = 0; f < n; ++f) {
    const Candidate* c = nullptr;
    if (next_candidate < candidates.size() && candidates[next_candidate].file_number == f)
      c = &candidates[next_candidate++];
    const bool live = live_last.count(f) != 0;
    if (c == nullptr && !tails) continue;
    HdPtr recording;
    uint64_t recording_size = 0;
    if (!open_recording(q.path, f, &recording, &recording_size)) continue;
    const unsigned char* area = nullptr;
    if (live || c != nullptr) {
      area = area_of(f);
      if (area == nullptr) continue;  // an unreadable area yields nothing
    }
    uint64_t live_end = 0;
    const std::vector<Range> live_bytes =
        live ? live_ranges_of(f, area, &live_end) : std::vector<Range>{};
    FileSegments segments(q, layout, g, f, recording.get(), recording_size, out);
    std::vector<Range> taken;
    if (c != nullptr)
      segments.admit({area, c->from, c->channel, c->source, index_name, n, false}, live_bytes, taken, false);
    segments.tail(live_end, std::move(taken));
  }
  return 0;
}

}  // namespace volrec::recover
