// The frame-information area of a Saba or v2.0 segment: a chain of records in the
// recording (or on the device) that lists the segment's key frames with their times and
// offsets, so a stream can be positioned without scanning the program stream.
//
// Record header:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------
//        0 |    4 | tag 0x494E464F (the bytes "OFNI")
//        4 |    4 | distance to the next record; 0 and 0xFFFFFFFF end the chain
//        8 |    8 | not read
//       16 |    4 | record kind, 0x10011001 for a key-frame entry
//       20 |    4 | distance to the next key-frame entry; 0 and 0xFFFFFFFF end the walk
//
// Key-frame entry, following its record header:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------
//        0 |    4 | the key frame's time, seconds since 1970-01-01 00:00:00
//        4 |    8 | not read
//       12 |    4 | the key frame's byte offset from the segment's start offset
//       16 |   16 | not read
#pragma once

#include <cstdint>

#include "disk/hd_file.h"
#include "media/file_list.h"

namespace volrec {

constexpr uint32_t kInfoHeaderSize = 24;
constexpr uint32_t kInfoEntrySize = 32;
constexpr uint32_t kInfoTagOffset = 0;
constexpr uint32_t kInfoNextOffset = 4;
constexpr uint32_t kInfoKindOffset = 16;
constexpr uint32_t kInfoNextKeyOffset = 20;
constexpr uint32_t kEntryTimeOffset = 0;
constexpr uint32_t kEntryFrameOffset = 12;

constexpr uint32_t kInfoTag = 0x494E464F;
constexpr uint32_t kInfoKindKeyFrame = 0x10011001;
constexpr uint32_t kInfoEndA = 0, kInfoEndB = 0xFFFFFFFFu;  // distances that end a chain
constexpr uint64_t kNoKeyFrame = 0xFFFFFFFFu;

// The position of the first key-frame entry record in [start, end); 0 or -1.
int FindFirstIFrame(_FILE_HANDLE* file, uint64_t start, uint64_t end, uint64_t* position);
// Walks the key-frame entries from first: mode 1 the offset of the key frame where the
// packed time begins, mode 2 of the first one after it (kNoKeyFrame when there is none).
int SeekIFrameByTime(_FILE_HANDLE* file, uint64_t first, uint64_t end, unsigned time, int mode,
                     uint64_t* offset);
// Moves the record's start offset (mode 1) or end offset (mode 2) to the key frame of the
// packed time found through its frame-information area. -1 leaves the record untouched;
// callers then search the program stream instead.
int SeekIFrameInAddFile(const char* path, _FileList* record, unsigned time, int mode);

}  // namespace volrec
