// The names of recordings: the recording file of a disk folder and the result name a file
// search hands out, which a by-file stream reads back. Both are interfaces (callers store
// result names; recorders name their files), so they are formed and read only here.
//
//   recording file  "<folder>//vydFFFFF.mp4"
//   result name     "<path>//chCC_000000FFFFFSSSSTT.mp4"
//     ch     "rc" instead for what a recovery scan found outside the live index
//     CC     channel, two digits
//     000000 three zero pairs
//     FFFFF  recording file number (v2.0: block number), at least five digits
//     SSSS   segment index within the file, four digits (at most 2046)
//     TT     record type, two digits
//
//   byte-range name "<path>//rb99_FFFFF_OOOOOOOO_LLLLLLLL.mp4"
//     for footage a recovery scan found in a recording file with no record at all: the name
//     itself is the only record. 99 is the unknown channel; FFFFF the recording file number
//     as above; OOOOOOOO and LLLLLLLL the first byte and the length, eight upper-case hex
//     digits each (the recorder addresses its files in 32 bits). Its underscores make it
//     differ from both result names at a fixed place.
//
// Every number that fits its width is written at that width, so the names of ordinary disks
// never change. A file number of six or more digits (a v2.0 block of 100,000 or more) makes
// the name longer; it is read back from the end, where the segment and type keep their
// widths, so the file number is whatever lies between the zero pairs and the segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/digits.h"

namespace volrec {

constexpr unsigned kResultNameSize = 100;  // _FileList::file_name and FIND_DATA::file_name
// Buffers for a disk path composed from a folder and a file name; a path that does not fit
// is refused, never cut. The disk information files' names have always had the shorter one.
constexpr unsigned kDiskPathSize = 260;
constexpr unsigned kDiskInfoPathSize = 256;

// The part of the result names that is the same for every result of a search,
// "<path>//chCC_000000", formed once; the names are then completed from it.
struct ResultNamePrefix {
  char text[kResultNameSize] = {};
  size_t length = 0;  // at most 99
};
enum class NameKind { Live, Recovered };  // "ch" or "rc"
ResultNamePrefix result_name_prefix(const char* path, int channel, NameKind kind = NameKind::Live);

// The name of segment `segment` of recording file `file_number`. A name that would not fit
// the 100-byte field (only the by-time stream's longer folders can make one) is cut to 99
// characters rather than written past it; a cut name no longer ends in ".mp4", so it is
// never read back as another recording. A record type above 99 (no recorder writes one) is
// written as 99: a third digit would make the name mean another segment.
void format_result_name(char (&out)[kResultNameSize], const ResultNamePrefix& prefix,
                        uint32_t file_number, unsigned segment, unsigned type);
void format_result_name(char (&out)[kResultNameSize], const char* path, int channel,
                        uint32_t file_number, unsigned segment, unsigned type);
// The names of one search's results formed one after another, each from the last: the
// results of one file differ only in their segment and type digits, and only those are
// written again. Each name is the one format_result_name gives.
class ResultNamer {
 public:
  void reset(const ResultNamePrefix& prefix);
  // Writes the name into out. The last file's name is copied whole and only its segment
  // and type digits are written over in out: digits just stored and read back at once in
  // wider pieces had stalled every hand-out.
  // Inline: a drain makes this call once a result.
  void name(char (&out)[kResultNameSize], uint32_t file_number, unsigned segment, unsigned type) {
    if (names_from_last(file_number, segment)) return name_from_last(out, segment, type);
    name_afresh(out, file_number, segment, type);
  }
  // Whether the name is the last file's with only its segment and type digits written over,
  // and that name, for a caller that decides first and then forms it without a call.
  bool names_from_last(uint32_t file_number, unsigned segment) const {
    return file_number == plain_file_ && segment <= 9999;
  }
  void name_from_last(char (&out)[kResultNameSize], unsigned segment, unsigned type) const {
    std::memcpy(out, name_, sizeof out);
    char* p = out + prefix_.length + 5;  // past the file number's five digits
    std::memcpy(p, &kFourDigits.of[segment], 4);  // segment below 10000, as names_from_last asks
    std::memcpy(p + 4, &kCappedDigitPairs.of[type < 255 ? type : 255], 2);
  }

 private:
  void name_afresh(char (&out)[kResultNameSize], uint32_t file_number, unsigned segment,
                   unsigned type);
  ResultNamePrefix prefix_;
  char name_[kResultNameSize] = {};
  // The file number name_ is of, when every number of it is at its width and nothing is cut
  // (never above 99999); else a value no file number has.
  uint64_t plain_file_ = kNotPlain;
  static constexpr uint64_t kNotPlain = UINT64_MAX;
};

// Whether the name of these fields fits the field whole (not cut).
bool result_name_fits(const ResultNamePrefix& prefix, uint32_t file_number);

struct ResultNameFields {
  NameKind kind = NameKind::Live;
  unsigned channel = 0;
  uint32_t file_number = 0;
  unsigned segment = 0;
  unsigned type = 0;
};
// Reads the fields of a result name's last part (after the final "/"): the search's form
// above (either kind), or the short form "chCC_000FFFFFSSSSTT.mp4" with one zero pair less and a five-digit
// file number. False for any other text, and for a file number above 2^31 - 1.
bool parse_result_name(const char* name, ResultNameFields* out);

// The byte-range name of [offset, offset + length) of recording file `file_number`; false,
// writing "", when it would not fit the field whole, when the range is empty or when it ends
// past 2^32.
bool format_range_name(char (&out)[kResultNameSize], const char* path, uint32_t file_number,
                       uint64_t offset, uint64_t length);
struct RangeNameFields {
  uint32_t file_number = 0;
  uint64_t offset = 0, length = 0;
};
// Reads a byte-range name's last part, exactly as format_range_name writes it (one text per
// range: no lower-case hex, no extra leading zeros); false for any other text, an empty
// range, a range ending past 2^32 or a file number above 2^31 - 1.
bool parse_range_name(const char* name, RangeNameFields* out);

// "vydFFFFF.mp4" into out (size bytes); false when it does not fit.
bool recording_file_name(char* out, size_t size, uint32_t file_number);
// "<folder>//vydFFFFF.mp4" into out (size bytes); false, writing nothing usable, when it does
// not fit: a long folder is refused, never cut into another path.
bool recording_path(char* out, size_t size, const char* folder, uint32_t file_number);

}  // namespace volrec
