// Which copies of a Moro or Saba index are sound. A copy is sound when its length is exactly
// what its header's file count makes it, its ring bounds lie below that count, and its
// checksum matches: the byte sum of the header up to the checksum field plus the segment
// record that each channel entry names (record "last segment" of file "file number"; a slot
// whose entry names no file, or whose record cannot be read, counts as zeros).
//
// A check reads one header and at most one small record per channel entry per copy, never
// the ring, so it costs a handful of reads however large the index is. It sets no error
// code: what "no sound copy" means is the caller's decision.
#pragma once

#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"

namespace volrec {

enum : int {
  IDX_NONE_SOUND = -1,  // neither copy
  IDX_ONLY_00 = 0,      // index00.bin only
  IDX_ONLY_01 = 1,      // index01.bin only
  IDX_BOTH = 2,         // both copies
};

enum : int { IDX_KIND_MORO = 0, IDX_KIND_SABA = 1 };

constexpr const char* kIndexFileNames[2] = {"index00.bin", "index01.bin"};

int CheckIdxFiles_Saba(const char* folder);
int CheckIdxFiles_Moro(const char* folder);
// kind IDX_KIND_MORO or IDX_KIND_SABA; any other kind gives IDX_NONE_SOUND.
int CheckIdxFiles(const char* folder, int kind);

// The copy to read after a check: index01.bin when only it is sound, index00.bin when it is
// sound, null when neither is.
const char* sound_index_name(int check_result);

// A check with its copies kept: what reads the index next reads the very files the check
// passed, through the opens the check made, instead of opening them again.
struct CheckedIndex {
  int kind = -1;               // IDX_KIND_MORO or IDX_KIND_SABA; -1: no check made
  int sound = IDX_NONE_SOUND;  // as CheckIdxFiles gives it
  char folder[kDiskPathSize] = {};  // the folder checked
  HdPtr copies[2];             // each sound copy, still open
  // A raw v2.0 disk recognised at `folder`: its device, still open, and the disk information
  // read from it (the first sound copy), for the search to read through rather than reopen.
  HdPtr raw_v20;
  STOR_ZEL_DISK_INFO_T raw_v20_info{};
  // The sound copy a search reads (see sound_index_name); null when none is.
  HdPtr take_chosen();
};
// CheckIdxFiles(folder, kind), keeping each sound copy open in *out. An index00.bin already
// open (`opened00`, for instance where the layout number was read) is checked through that
// open rather than opened again.
void check_index_copies(const char* folder, int kind, CheckedIndex* out, HdPtr opened00 = {});

}  // namespace volrec
