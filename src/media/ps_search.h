// Key frames of a program stream recording: the maps with a time descriptor, found forward
// or backward in a byte range of a recording file, and the bisection that turns a wall-clock
// time into the position of the pack holding its key frame. Positions are 64-bit file
// offsets throughout, so regions beyond 4 GiB of a raw disk are searched like any other.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"

namespace volrec {

// The first key frame at or after low whose map starts below high.
int FindIFrameSequence_Ps(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                          unsigned* time);
// The last key frame below high, at or after low.
int FindIFrameReverse_Ps(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position,
                         unsigned* time);
// The last pack header below high, at or after low.
int FindPSHReverse_Ps(_FILE_HANDLE* file, uint64_t low, uint64_t high, uint64_t* position);

// The position in [low, high) of the recording at path where the packed time begins
// (mode 1: the pack of the first key frame of that time) or ends (mode 2: the pack of the
// first key frame after it, or high when no key frame is later). 0 on success. When no
// pack header precedes the key frame, the key frame's own position is written and -1
// returned.
int PreciseFileByTime_Ps(const char* path, uint64_t low, uint64_t high, unsigned time, int mode,
                         uint64_t* result);

}  // namespace volrec
