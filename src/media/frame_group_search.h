// Frames of a Moro frame-group recording: group headers found forward or backward in a
// byte range, and the bisection that turns a wall-clock time into the position of the key
// frame where it begins or of the frame where it ends. Positions are 64-bit file offsets.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"
#include "media/frame_group.h"

namespace volrec {

// The first header at low + 4k (k >= 0) that lies wholly below high.
int FindFrameSequence_Zel(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                          VIDEO_GROUP_HEADER_STRU* header);
// The last header at high - 48 - 4k (k >= 0) that lies at or after low.
int FindFrameReverse_Zel(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                         VIDEO_GROUP_HEADER_STRU* header);

// Mode 1: the key frame that opens the group holding the first frame of the packed time
// (-1 with the frame reached written when no key frame precedes it). Mode 2: the last frame
// of that time, or high when the time runs to the region's end or lies beyond its last key
// frame.
int PreciseFileByTime_Zel(const char* path, uint64_t low, uint64_t high, unsigned time, int mode,
                          uint64_t* result);

}  // namespace volrec
