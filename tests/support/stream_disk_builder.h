// Disks for stream tests: a Moro or Saba folder whose index names one segment of one
// recording file, with the segment's bytes at a chosen place inside the recording (other
// bytes before and after it, so a stream that reads outside its range shows). The result
// name is the one a file search would hand out.
#pragma once

#include <cstdint>
#include <string>

#include "support/fs.h"

namespace volrec::test {

struct StreamSegmentSpec {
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

StreamDisk write_saba_stream_disk(const std::string& folder, StreamSegmentSpec spec);
StreamDisk write_moro_stream_disk(const std::string& folder, StreamSegmentSpec spec);

// The name a file search gives segment `segment` of file `file_number`.
std::string result_name(const std::string& folder, unsigned channel, unsigned file_number,
                        unsigned segment, unsigned type);

}  // namespace volrec::test
