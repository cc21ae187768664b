// Disks for stream tests: a Moro or Saba folder whose index names one segment of one
// recording file, with the segment's bytes at a chosen place inside the recording (other
// bytes before and after it, so a stream that reads outside its range shows). The result
// name is the one a file search would hand out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/fs.h"

namespace volrec::writers {

struct StreamSegmentPlan {
  uint32_t file_number = 1;
  uint16_t segment_number = 0;  // in the file; the segments before it are empty dummies
  uint16_t channel = 1;
  uint8_t type = 1;
  uint8_t encoder = 0x72;  // Saba: video index 2 (H.264), audio index 7
  uint32_t start_seconds = 1276605000;  // 2010-06-15 12:30:00 UTC
  uint32_t end_seconds = 1276605060;
  uint64_t segment_at = 4096;  // first byte of the segment in the recording file
  Bytes segment = pattern(1, 300000);  // the segment's bytes
  Bytes frame_info;            // Saba: frame-information area, placed right after it
  uint64_t trailer = 1000;     // bytes that follow in the recording file
};

struct StreamDisk {
  std::string folder;
  std::string name;       // "folder//chCC_000000FFFFFSSSSTT.mp4"
  std::string recording;  // "folder//vydFFFFF.mp4"
  uint64_t start = 0, end = 0;            // the segment's byte range in the recording
  uint64_t info_start = 0, info_end = 0;  // Saba: the frame-information area
  Bytes segment;                          // the bytes of [start, end)
};

StreamDisk write_saba_stream_disk(const std::string& folder, StreamSegmentPlan spec);
StreamDisk write_moro_stream_disk(const std::string& folder, StreamSegmentPlan spec);

// The name a file search gives segment `segment` of file `file_number`.
std::string result_name(const std::string& folder, unsigned channel, unsigned file_number,
                        unsigned segment, unsigned type);

// Recordings with key frames a second apart, for positioning and narrowing by time.
// A program stream: a key frame (pack, timed map, video) per second from `first_seconds`
// (a UTC seconds count), for `count` seconds. `keys` are the key frames' pack positions.
struct TimedStream {
  Bytes bytes;
  std::vector<uint64_t> keys;
};
TimedStream ps_key_frames(uint32_t first_seconds, unsigned count, uint32_t payload = 2000);
// A frame-group stream: the 40-byte media header `header`, then per second a key frame and
// two other frames. `keys` are the key frames' header positions.
TimedStream frame_groups(const Bytes& header, uint32_t first_seconds, unsigned count);
// The packed recorder time of a UTC seconds count.
uint32_t packed_of(uint32_t seconds);

// A disk of one channel whose recording files hold segments laid one after the other, each
// with a key frame per second over its time.
struct TimedSegment {
  uint32_t start_seconds = 0;
  unsigned seconds = 10;
  uint8_t type = 1;
};
struct TimedFile {
  uint32_t file_number = 0;
  std::vector<TimedSegment> segments;
};
struct TimedDisk {
  struct Segment {
    uint32_t file_number;
    unsigned index;
    uint32_t start_seconds, end_seconds;
    uint64_t start, end;        // byte range in the recording file
    std::vector<uint64_t> keys;  // key frames, recording-file positions
    Bytes bytes;
  };
  std::string folder;
  std::vector<Segment> segments;  // in file order, then segment order
};
// Saba: program streams, encoder byte 0x72. Moro: frame groups, each segment opening with
// its own media header (the file number and segment index in its first bytes).
TimedDisk write_saba_timed_disk(const std::string& folder, uint16_t channel,
                                const std::vector<TimedFile>& files);
TimedDisk write_moro_timed_disk(const std::string& folder, uint16_t channel,
                                const std::vector<TimedFile>& files);

}  // namespace volrec::writers
