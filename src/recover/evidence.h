// What a recovered item is admitted on: plausibility of the record it came from, and what
// its bytes show when parsed. Program streams (Saba, v2.0) are walked pack by pack and
// packet by packet; frame-group streams (Moro) from group header to group header. The
// times compared are the key frames' own time descriptors, never the record's.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"
#include "volrec/recover.h"

namespace volrec::recover {

// Seconds counts a recorder can have written: 2000-01-01 up to 2038-01-19.
constexpr uint32_t kEarliestSeconds = 946684800u;
constexpr uint32_t kLatestSeconds = 0x7FFFFFFFu;
// The longest segment a record may claim, and how far a key frame's time may stray from
// the record's times (recorders put a key frame every few seconds).
constexpr uint32_t kLongestSegmentSeconds = 24 * 3600;
constexpr uint32_t kKeyTimeSlackSeconds = 10;

// The largest record type code the record-type tables give.
constexpr uint8_t kMaxRecordTypeCode = 8;

inline bool plausible_seconds(uint32_t s) { return s >= kEarliestSeconds && s < kLatestSeconds; }
// A segment's own fields: a known record type, times in the recorder's range, end after
// start and not a day later, a byte range that is not empty.
bool plausible_segment(uint8_t type, uint32_t start, uint32_t end, uint64_t data_start,
                       uint64_t data_end);

struct StreamEvidence {
  uint32_t checks = 0;      // VOLREC_CHECK_STREAM_START, _FIRST_TIME, _LAST_TIME, _INTACT
  uint64_t intact_end = 0;  // the walk parsed [start, intact_end)
};

// The program stream in [start, end) of file, against the record's times (seconds).
StreamEvidence examine_program_stream(_FILE_HANDLE* file, uint64_t start, uint64_t end,
                                      uint32_t start_seconds, uint32_t end_seconds);
// A Moro segment: the recording's 40-byte media header at start, then frame groups.
StreamEvidence examine_frame_groups(_FILE_HANDLE* file, uint64_t start, uint64_t end,
                                    uint32_t start_seconds, uint32_t end_seconds);

// The checks every admitted recording must pass; the rest only grade it.
constexpr uint32_t kRequiredFileChecks = VOLREC_CHECK_RECORD | VOLREC_CHECK_RANGE |
                                         VOLREC_CHECK_STREAM_START | VOLREC_CHECK_FIRST_TIME |
                                         VOLREC_CHECK_NOT_LIVE;
inline bool admitted(uint32_t checks) {
  return (checks & kRequiredFileChecks) == kRequiredFileChecks;
}
// High: also the last key frame agrees and the whole range parses; medium: one of the two;
// low: neither.
uint32_t file_confidence(uint32_t checks);

// A packed recorder time as a seconds count, without any time zone.
uint32_t packed_to_seconds(uint32_t packed);

}  // namespace volrec::recover
