/*
 * Writes a recording file and the index that describes it, and returns the paths, offsets and
 * bytes a test needs to check against. One path places a single prepared segment between filler;
 * the other generates segments from start times and durations and packs them back to back in each
 * file. In both, offsets are taken from the recording as it is assembled and then passed to the
 * index plan, so the two agree. The Saba and Moro entry points differ in the index format they
 * pass and in the media or frame information that goes with it.
 */
#include "writers/stream_disk_builder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "writers/media_frame_group_writer.h"
#include "writers/media_ps_writer.h"
#include "writers/moro_index_builder.h"
#include "writers/saba_index_builder.h"

namespace volrec::writers {

std::string result_name(const std::string& folder, unsigned channel, unsigned file_number,
                        unsigned segment, unsigned type) {
  char name[64];
  // Channel 3, file 12, segment 4, type 2 gives ch03_00000000012000402.mp4. The widths are
  // minimums, so larger numbers lengthen the name.
  std::snprintf(name, sizeof name, "ch%02u_000000%05u%04u%02u.mp4", channel, file_number,
                segment, type);
  return folder + "//" + name;
}

namespace {

StreamDisk write_stream_disk(const std::string& folder, StreamSegmentPlan spec,
                             const IndexFormat& fmt) {
  StreamDisk d;
  d.folder = folder;
  d.name = result_name(folder, spec.channel, spec.file_number, spec.segment_number, spec.type);
  char vyd[32];
  std::snprintf(vyd, sizeof vyd, "vyd%05u.mp4", spec.file_number);
  // The doubled slash is kept in the returned path; on POSIX it names the same file as the single
  // slash used for writing below.
  d.recording = folder + "//" + vyd;
  d.start = spec.segment_at;
  // The end is exclusive: a 50-byte segment at 100 runs to 150, which is also where frame
  // information starts if there is any.
  d.end = d.start + spec.segment.size();
  d.segment = spec.segment;

  Bytes rec = pattern(0xABC, spec.segment_at);
  rec.insert(rec.end(), spec.segment.begin(), spec.segment.end());
  if (!spec.frame_info.empty()) {
    d.info_start = rec.size();
    rec.insert(rec.end(), spec.frame_info.begin(), spec.frame_info.end());
    d.info_end = rec.size();
  }
  const Bytes tail = pattern(0xDEF, spec.trailer);
  rec.insert(rec.end(), tail.begin(), tail.end());
  write_file(folder + "/" + vyd, rec);

  IdxFilePlan f;
  f.file_number = spec.file_number;
  f.channel = spec.channel;
  // Earlier slots are filled with empty segments so that the real one lands at index
  // segment_number; for 2, slots 0 and 1 are placeholders.
  for (unsigned s = 0; s < spec.segment_number; ++s)
    f.segments.push_back(seg(spec.type, spec.start_seconds, spec.start_seconds, 0, 0));
  IdxSegmentPlan mine = seg(spec.type, spec.start_seconds, spec.end_seconds,
                            static_cast<uint32_t>(d.start), static_cast<uint32_t>(d.end));
  mine.encoder = spec.encoder;
  mine.info_start = static_cast<uint32_t>(d.info_start);
  mine.info_end = static_cast<uint32_t>(d.info_end);
  f.segments.push_back(mine);
  IndexPlan index;
  // Keeps the file count above the file number, so file 7 gives a count of 11.
  index.file_count = spec.file_number + 4;
  index.place_ring(0, {f});
  write_index_disk(folder, fmt, index);
  return d;
}

}  // namespace

StreamDisk write_saba_stream_disk(const std::string& folder, StreamSegmentPlan spec) {
  return write_stream_disk(folder, std::move(spec), kSabaFormat);
}

StreamDisk write_moro_stream_disk(const std::string& folder, StreamSegmentPlan spec) {
  // Moro segment records have no fields for frame information, so none is put into the recording
  // either.
  spec.frame_info.clear();
  return write_stream_disk(folder, std::move(spec), kMoroFormat);
}

uint32_t packed_of(uint32_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // UTC is used, so the result does not depend on the machine's time zone. The year has six bits
  // counted from 2000, which limits valid input to 2000 through 2063. 946684800, the start of
  // 2000, packs to 0x420000.
  gmtime_r(&t, &tm);
  return (static_cast<uint32_t>(tm.tm_year + 1900 - 2000) << 26) |
         (static_cast<uint32_t>(tm.tm_mon + 1) << 22) | (static_cast<uint32_t>(tm.tm_mday) << 17) |
         (static_cast<uint32_t>(tm.tm_hour) << 12) | (static_cast<uint32_t>(tm.tm_min) << 6) |
         static_cast<uint32_t>(tm.tm_sec);
}

TimedStream ps_key_frames(uint32_t first_seconds, unsigned count, uint32_t payload) {
  TimedStream s;
  PsWriter w;
  // Key frames are one second apart, and the recorded positions are relative to the stream's
  // start.
  for (unsigned i = 0; i < count; ++i) s.keys.push_back(w.key_frame(packed_of(first_seconds + i), payload));
  s.bytes = w.bytes();
  return s;
}

TimedStream frame_groups(const Bytes& header, uint32_t first_seconds, unsigned count) {
  TimedStream s;
  FrameGroupWriter w;
  w.media_header(header);
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t t = packed_of(first_seconds + i);
    // One second takes 448 bytes for the key frame and 348 for each P frame, 1144 in all, so keys
    // fall at 40, 1184, 2328 and so on.
    s.keys.push_back(w.frame(kFrameKey, t, 400));
    w.frame(kFrameP, t, 300);
    w.frame(kFrameP, t, 300);
  }
  s.bytes = w.bytes();
  return s;
}

namespace {

TimedDisk write_timed_disk(const std::string& folder, uint16_t channel,
                           const std::vector<TimedFile>& files, const IndexFormat& fmt) {
  TimedDisk d;
  d.folder = folder;
  IndexPlan index;
  uint32_t highest = 0;
  std::vector<IdxFilePlan> ring;
  for (const TimedFile& tf : files) {
    highest = std::max(highest, tf.file_number);
    Bytes rec;
    IdxFilePlan f;
    f.file_number = tf.file_number;
    f.channel = channel;
    for (unsigned i = 0; i < tf.segments.size(); ++i) {
      const TimedSegment& ts = tf.segments[i];
      TimedStream st;
      // The format is recognised by address, so callers must pass kMoroFormat itself; a copy would
      // get program stream media.
      if (&fmt == &kMoroFormat) {
        Bytes header = pattern(tf.file_number * 1000 + i, 40);
        // The first two bytes carry the file number and segment index, cut to a byte, to tell the
        // headers apart.
        header[0] = static_cast<unsigned char>(tf.file_number);
        header[1] = static_cast<unsigned char>(i);
        st = frame_groups(header, ts.start_seconds, ts.seconds);
      } else {
        st = ps_key_frames(ts.start_seconds, ts.seconds);
      }
      TimedDisk::Segment sg;
      sg.file_number = tf.file_number;
      sg.index = i;
      sg.start_seconds = ts.start_seconds;
      // The end is one second past the last key frame: 5 seconds from 100 put keys at 100 to 104
      // and the end at 105.
      sg.end_seconds = ts.start_seconds + ts.seconds;
      sg.start = rec.size();
      sg.end = sg.start + st.bytes.size();
      // Stream positions become file positions by adding the segment's start.
      for (uint64_t k : st.keys) sg.keys.push_back(sg.start + k);
      sg.bytes = st.bytes;
      rec.insert(rec.end(), st.bytes.begin(), st.bytes.end());
      IdxSegmentPlan is = seg(ts.type, sg.start_seconds, sg.end_seconds,
                              static_cast<uint32_t>(sg.start), static_cast<uint32_t>(sg.end));
      is.encoder = 0x72;
      f.segments.push_back(is);
      d.segments.push_back(sg);
    }
    char vyd[32];
    std::snprintf(vyd, sizeof vyd, "vyd%05u.mp4", tf.file_number);
    write_file(folder + "/" + vyd, rec);
    ring.push_back(f);
  }
  // Based on the highest number, not on how many files there are, since the list may have gaps or
  // be unsorted.
  index.file_count = highest + 4;
  // Files enter the ring in the order the caller listed them.
  index.place_ring(0, ring);
  write_index_disk(folder, fmt, index);
  return d;
}

}  // namespace

TimedDisk write_saba_timed_disk(const std::string& folder, uint16_t channel,
                                const std::vector<TimedFile>& files) {
  return write_timed_disk(folder, channel, files, kSabaFormat);
}

TimedDisk write_moro_timed_disk(const std::string& folder, uint16_t channel,
                                const std::vector<TimedFile>& files) {
  return write_timed_disk(folder, channel, files, kMoroFormat);
}

}  // namespace volrec::writers
