/*
 * Lays out a recording file and an index that describes it, so that one chosen segment can be
 * found through either index format. The recording is filler, the segment, optional frame info and
 * a trailer, and the offsets noted while it is put together are the ones entered in the index.
 * Both public functions share this path and differ in the format and in whether frame info is
 * kept.
 */
#include "support/stream_disk_builder.h"

#include <cstdio>

#include "support/moro_index_builder.h"
#include "support/saba_index_builder.h"

namespace volrec::test {

std::string result_name(const std::string& folder, unsigned channel, unsigned file_number,
                        unsigned segment, unsigned type) {
  // Channel 1, file 2, segment 3, type 0 give ch01_00000000002000300.mp4.
  char name[64];
  std::snprintf(name, sizeof name, "ch%02u_000000%05u%04u%02u.mp4", channel, file_number,
                segment, type);
  return folder + "//" + name;
}

namespace {

StreamDisk write_stream_disk(const std::string& folder, StreamSegmentSpec spec,
                             const IndexFormat& fmt) {
  StreamDisk d;
  d.folder = folder;
  d.name = result_name(folder, spec.channel, spec.file_number, spec.segment_number, spec.type);
  char vyd[32];
  std::snprintf(vyd, sizeof vyd, "vyd%05u.mp4", spec.file_number);
  // The double slash opens the same file as the single one used for writing, but the two strings
  // differ when compared.
  d.recording = folder + "//" + vyd;
  d.start = spec.segment_at;
  d.end = d.start + spec.segment.size();
  d.segment = spec.segment;

  Bytes rec = pattern(0xABC, spec.segment_at);
  rec.insert(rec.end(), spec.segment.begin(), spec.segment.end());
  // Without frame info, both info offsets keep their defaults and the trailer follows the segment
  // directly.
  if (!spec.frame_info.empty()) {
    d.info_start = rec.size();
    rec.insert(rec.end(), spec.frame_info.begin(), spec.frame_info.end());
    d.info_end = rec.size();
  }
  const Bytes tail = pattern(0xDEF, spec.trailer);
  rec.insert(rec.end(), tail.begin(), tail.end());
  write_file(folder + "/" + vyd, rec);

  IdxFileSpec f;
  f.file_number = spec.file_number;
  f.channel = spec.channel;
  // Filler entries with zero offsets put the real segment at index segment_number: for 2, they
  // take 0 and 1.
  for (unsigned s = 0; s < spec.segment_number; ++s)
    f.segments.push_back(seg(spec.type, spec.start_seconds, spec.start_seconds, 0, 0));
  // The index holds 32-bit offsets, so the layout must stay below 4 GiB.
  IdxSegmentSpec mine = seg(spec.type, spec.start_seconds, spec.end_seconds,
                            static_cast<uint32_t>(d.start), static_cast<uint32_t>(d.end));
  mine.encoder = spec.encoder;
  mine.info_start = static_cast<uint32_t>(d.info_start);
  mine.info_end = static_cast<uint32_t>(d.info_end);
  f.segments.push_back(mine);
  IndexSpec index;
  index.file_count = spec.file_number + 4;
  index.place_ring(0, {f});
  write_index_disk(folder, fmt, index);
  return d;
}

}  // namespace

StreamDisk write_saba_stream_disk(const std::string& folder, StreamSegmentSpec spec) {
  return write_stream_disk(folder, std::move(spec), kSabaFormat);
}

StreamDisk write_moro_stream_disk(const std::string& folder, StreamSegmentSpec spec) {
  // Cleared before the layout, so neither the recording nor the index carries frame info.
  spec.frame_info.clear();
  return write_stream_disk(folder, std::move(spec), kMoroFormat);
}

}  // namespace volrec::test
