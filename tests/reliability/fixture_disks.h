// Whole recorder disks for the reliability suites: one of each layout and form, each with
// an index, recordings whose segments the index names, and an event log, so that every
// exported operation has something real to read. All are built by the test builders into a
// fresh folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/fs.h"
#include "writers/index_builder.h"
#include "writers/log_builders.h"
#include "writers/media_frame_group_writer.h"
#include "writers/media_frame_info_writer.h"
#include "writers/media_ps_writer.h"
#include "writers/media_time.h"
#include "support/times.h"
#include "writers/disk_info_builder.h"
#include "support/v20/v20_disk.h"
#include "volrec/volrec.h"

namespace volrec::test {

// A disk as a caller names it, and where its bytes really are.
struct FixtureDisk {
  std::string name;            // e.g. "saba folder"
  int layout = 0;              // 1 Moro, 2 Saba, 3 v2.0
  bool raw = false;            // a raw device name mapped to an image
  std::string path;            // what callers pass: the folder, or "//dev//sdz"
  std::string root;            // the folder that holds every file of the disk
  std::map<std::string, std::string> device_map;  // raw name -> image file
  unsigned channel = 1;        // the channel that has recordings
  TIME_PARA from{}, to{};      // a window around all of them
  TIME_PARA middle{};          // a time inside the first recorded segment
  const IndexFormat* index = nullptr;  // Moro and Saba: the index files' format
  uint32_t file_count = 0;             // and their file count
  // The result the by-file streams play; found by a search when empty.
  std::string stream_name;
  // A disk inside an image: the image file and the disk's number in it (path is then the
  // disk path the image gives while it is open).
  std::string image;
  unsigned image_disk = 0;
};

constexpr const char* kDeviceName = "//dev//sdz";

// 2010-06-15 12:00:00, the first second of every fixture's recordings.
inline uint32_t fixture_t0() { return utc_seconds(2010, 6, 15, 12, 0, 0); }
inline uint32_t fixture_packed(uint32_t s) { return plus_seconds(packed_time(2010, 6, 15, 12, 0, 0), s); }

inline void fixture_window(FixtureDisk& d) {
  d.from = time_para(2010, 6, 15, 11, 0, 0);
  d.to = time_para(2010, 6, 15, 13, 0, 0);
  d.middle = time_para(2010, 6, 15, 12, 0, 4);
}

// A few log entries around the recordings, for the log stores of every layout.
inline std::vector<LogEntryPlan> fixture_log_entries(uint32_t first, unsigned n) {
  std::vector<LogEntryPlan> out;
  for (unsigned i = 0; i < n; ++i)
    out.push_back(log_entry(first + 30 * i, static_cast<uint16_t>(1 + i % 3),
                            static_cast<uint16_t>(0x50 + i), i % 2 ? "admin" : "",
                            i % 2 ? 0x0A000001 : 0, i, i % 3 ? 12 : 0));
  return out;
}

inline SabaLogs fixture_block_logs() {
  const uint32_t t0 = fixture_t0();
  SabaLogs logs;
  logs.main.blocks.push_back({0, fixture_log_entries(t0 - 600, 4), {}, {}});
  logs.main.blocks.push_back({2, fixture_log_entries(t0, 3), {}, {}});
  logs.cur.blocks.push_back({5, fixture_log_entries(t0 + 300, 3), {}, {}});
  logs.cur.oldest = logs.cur.newest = 5;
  return logs;
}

// ---- Saba: program stream recordings with frame-information areas -----------------------

// A program stream of `seconds` key frames from second `first` on; *offsets receives the
// position of each key frame's pack. Returns the bytes.
inline Bytes fixture_program_stream(uint32_t first, uint32_t seconds, std::vector<uint64_t>* offsets) {
  PsWriter w;
  for (uint32_t s = 0; s < seconds; ++s) {
    const uint64_t at = w.key_frame(fixture_packed(first + s), 700);
    if (offsets) offsets->push_back(at);
    w.pack();
    w.video(pattern(first + s, 300));
  }
  return w.bytes();
}

// Appends a segment of `seconds` key frames to a recording, with its frame-information area
// after it; returns the segment's index record.
inline IdxSegmentPlan append_saba_segment(Bytes& recording, uint32_t first, uint32_t seconds,
                                          uint8_t type) {
  std::vector<uint64_t> frames;
  const Bytes stream = fixture_program_stream(first, seconds, &frames);
  const uint64_t start = recording.size();
  recording.insert(recording.end(), stream.begin(), stream.end());
  const uint64_t end = recording.size();
  FrameInfoWriter info;
  for (size_t i = frames.size(); i-- > 0;)  // latest first
    info.key_frame(fixture_t0() + first + static_cast<uint32_t>(i), static_cast<uint32_t>(frames[i]));
  const Bytes area = info.build();
  const uint64_t info_start = recording.size();
  recording.insert(recording.end(), area.begin(), area.end());
  IdxSegmentPlan s = seg(type, fixture_t0() + first, fixture_t0() + first + seconds,
                         static_cast<uint32_t>(start), static_cast<uint32_t>(end));
  s.encoder = 0x12;
  s.info_start = static_cast<uint32_t>(info_start);
  s.info_end = static_cast<uint32_t>(recording.size());
  return s;
}

// Saba folder: file 0 holds two segments of channel 1 (in the ring), file 1 one more (the
// channel's entry); logs in both stores.
inline FixtureDisk make_saba_disk(const std::string& folder) {
  Bytes rec0, rec1;
  const IdxSegmentPlan s0 = append_saba_segment(rec0, 0, 8, 1);
  const IdxSegmentPlan s1 = append_saba_segment(rec0, 8, 6, 2);
  const IdxSegmentPlan s2 = append_saba_segment(rec1, 20, 5, 1);
  IndexPlan spec;
  spec.file_count = 4;
  spec.place_ring(0, {file(0, 1, {s0, s1})});
  spec.entries[1] = file(1, 1, {s2});
  write_index_disk(folder, kSabaFormat, spec);
  write_file(folder + "/vyd00000.mp4", rec0);
  write_file(folder + "/vyd00001.mp4", rec1);
  write_saba_log_disk(folder, fixture_block_logs());
  FixtureDisk d;
  d.name = "saba folder";
  d.layout = 2;
  d.index = &kSabaFormat;
  d.file_count = spec.file_count;
  d.path = d.root = folder;
  fixture_window(d);
  return d;
}

// ---- Moro: frame-group recordings ---------------------------------------------------------

inline Bytes fixture_media_header() {
  Bytes h(40, 0);
  const char magic[4] = {'R', 'T', 'V', 'B'};
  for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>(magic[i]);
  le16(h, 4, 0x0101);
  le16(h, 8, 2);
  return h;
}

// Appends a segment (media header, then five frames a second, a key frame each second).
inline IdxSegmentPlan append_moro_segment(Bytes& recording, uint32_t first, uint32_t seconds,
                                          uint8_t type) {
  FrameGroupWriter w;
  w.fill_to(recording.size());
  const uint64_t start = w.media_header(fixture_media_header());
  for (uint32_t s = 0; s < seconds; ++s)
    for (int f = 0; f < 5; ++f)
      w.frame(f == 0 ? kFrameKey : kFrameP, fixture_packed(first + s), 160);
  const Bytes& all = w.bytes();
  recording.insert(recording.end(), all.begin() + static_cast<long>(recording.size()), all.end());
  return seg(type, fixture_t0() + first, fixture_t0() + first + seconds, static_cast<uint32_t>(start),
             static_cast<uint32_t>(recording.size()));
}

inline FixtureDisk make_moro_disk(const std::string& folder) {
  Bytes rec0, rec1;
  const IdxSegmentPlan s0 = append_moro_segment(rec0, 0, 8, 1);
  const IdxSegmentPlan s1 = append_moro_segment(rec0, 8, 6, 2);
  const IdxSegmentPlan s2 = append_moro_segment(rec1, 20, 5, 1);
  IndexPlan spec;
  spec.file_count = 4;
  spec.place_ring(0, {file(0, 1, {s0, s1})});
  spec.entries[1] = file(1, 1, {s2});
  write_index_disk(folder, kMoroFormat, spec);
  write_file(folder + "/vyd00000.mp4", rec0);
  write_file(folder + "/vyd00001.mp4", rec1);
  MoroLogPlan log;
  log.oldest = kMoroLogSlotCount - 2;  // the ring wraps
  log.entries = fixture_log_entries(fixture_t0() - 300, 6);
  write_moro_log_disk(folder, log);
  FixtureDisk d;
  d.name = "moro folder";
  d.layout = 1;
  d.index = &kMoroFormat;
  d.file_count = spec.file_count;
  d.path = d.root = folder;
  fixture_window(d);
  return d;
}

// ---- v2.0: file blocks over the index database, in a folder and on a raw disk ------------

// Where the raw fixture keeps its log stores: past the file blocks.
constexpr uint64_t kFixtureMainLogArea = 0x8000000;  // 128 MiB
constexpr uint64_t kFixtureCurLogArea = 0xD000000;   // 208 MiB

// A block of `seconds`-long segments back to back, each with its frame-information area
// after its bytes, as the recorder lays them out in a block.
inline V20Block& add_v20_block(V20Disk& disk, uint32_t f, uint32_t first,
                               std::vector<uint32_t> lengths, uint32_t serial) {
  Bytes data;
  std::vector<V20Segment> segs;
  uint32_t at = first;
  for (uint32_t len : lengths) {
    const IdxSegmentPlan s = append_saba_segment(data, at, len, 1);
    V20Segment v = v20_seg(1, s.start, s.end, s.start_offset, s.end_offset);
    v.encoder = 0x12;
    v.info_start = s.info_start;
    v.info_end = s.info_end;
    segs.push_back(v);
    at += len;
  }
  V20Block& b = disk.add_recording(1, f, segs, serial);
  b.data = data;
  return b;
}

inline V20Disk fixture_v20_disk() {
  V20Disk disk;
  add_v20_block(disk, 0, 0, {8, 6}, 1);
  add_v20_block(disk, 1, 20, {5}, 2);
  return disk;
}

inline DiskInfoFields fixture_v20_info(const V20Disk& disk, bool raw) {
  DiskInfoFields f;
  f.file_area_start = disk.file_area_start;
  f.file_block_size = disk.block_size;
  f.index0_offset = disk.index0_offset;
  f.index1_offset = disk.index1_offset;
  if (raw) {
    f.main_log_offset = kFixtureMainLogArea;
    f.cur_log_offset = kFixtureCurLogArea;
  }
  return f;
}

inline FixtureDisk make_v20_folder(const std::string& folder) {
  const V20Disk disk = fixture_v20_disk();
  write_v20_folder(folder, disk);
  const SabaLogs logs = fixture_block_logs();
  write_main_log(folder + "/logMainFile.bin", 0, logs.main, LogEntryFormat::V20);
  write_cur_log(folder + "/logCurFile.bin", 0, logs.cur, LogEntryFormat::V20);
  FixtureDisk d;
  d.name = "v20 folder";
  d.layout = 3;
  d.path = d.root = folder;
  fixture_window(d);
  return d;
}

inline FixtureDisk make_v20_image(const std::string& folder) {
  const V20Disk disk = fixture_v20_disk();
  const std::string image = folder + "/disk.img";
  write_v20_image(image, disk);
  // The disk information records again, now naming the log areas too.
  write_disk_info_image(image, fixture_v20_info(disk, true));
  const SabaLogs logs = fixture_block_logs();
  write_main_log(image, kFixtureMainLogArea, logs.main, LogEntryFormat::V20);
  write_cur_log(image, kFixtureCurLogArea, logs.cur, LogEntryFormat::V20);
  FixtureDisk d;
  d.name = "v20 raw disk";
  d.layout = 3;
  d.raw = true;
  d.path = kDeviceName;
  d.root = folder;
  d.device_map[kDeviceName] = image;
  fixture_window(d);
  return d;
}

// ---- The set ------------------------------------------------------------------------------

struct DiskKind {
  const char* name;
  FixtureDisk (*make)(const std::string& folder);
};

inline void PrintTo(const DiskKind& k, std::ostream* os) { *os << k.name; }

inline const std::vector<DiskKind>& fixture_disk_kinds() {
  static const std::vector<DiskKind> kinds = {
      {"moro_folder", make_moro_disk},
      {"saba_folder", make_saba_disk},
      {"v20_folder", make_v20_folder},
      {"v20_raw_disk", make_v20_image},
  };
  return kinds;
}

}  // namespace volrec::test
