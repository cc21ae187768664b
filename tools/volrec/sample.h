// `volrec sample DIR`: disks to try the tool on, written with the project's own fixture
// writers. The recordings are real MPEG-2 video when ffmpeg is installed (a test pattern,
// 25 frames a second, a key frame each second), synthetic program-stream packets otherwise.
//
// What the disks hold (times of 2010-06-15, as the recorder showed them). The three disks hold
// the same recordings and log, so one question asked of each gives one answer:
//   saba/     Saba folder.
//   v20/      v2.0 folder: disk information, index database, one file block per recording file.
//   v20.img   v2.0 raw disk image, sparse: the same disk as it lies on the device.
// Channel 1: 12:00:00-12:00:10 (type 1), 12:00:10-12:00:20 (type 2), 12:00:20-12:00:30
// (type 1). Channel 2: 12:00:00-12:00:10 and, in the file the channel is recording now,
// 12:00:10-12:00:20 (type 1). Channel 3: 12:05:00-12:05:10 (type 3). Nine log entries from
// 11:59:50 to 12:20:00 of all four families, one from a network address.
#pragma once

#include <string>
#include <vector>

namespace volrec::cli {

struct SampleDisk {
  std::string path;
  std::string what;
};

struct Sample {
  bool real_video = false;
  std::vector<SampleDisk> disks;
};

// Writes the sample disks into dir (created when missing). A dir that holds anything but an
// earlier sample is refused (Failure kUsage): the sample never overwrites other files.
Sample write_sample(const std::string& dir);

}  // namespace volrec::cli
