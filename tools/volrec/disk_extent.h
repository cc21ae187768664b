// Whether a disk holds everything its own records point at. On a raw disk (or an image of
// one): the areas its disk information places, the index database copies as their heads size
// them, and the file blocks the database's keys name. On every disk: the last byte of each
// recording file's last listed segment. A disk cut short reads as a smaller disk whose
// searches quietly find less; this says so.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "disk_probe.h"
#include "disks.h"
#include "index_state.h"
#include "library.h"

namespace volrec::cli {

struct DiskExtent {
  std::optional<uint64_t> size;        // bytes a raw disk or image holds
  std::vector<std::string> past_end;   // one line per record that points past the end
  bool cut_short() const { return !past_end.empty(); }
};

// The raw disk's areas (nothing for folders, or when the size cannot be learnt), then each
// recording file whose last listed byte cannot be read.
DiskExtent disk_extent(const Disk& disk, const Probe& probe, const IndexDatabase* db,
                       const std::vector<Recording>& recordings);

// For each recording of a disk of the given layout, whether its last byte cannot be read (the
// file holding it is cut short or unreadable there): a listing of such a recording promises
// footage the disk no longer holds. Each recording file's last listed segment is read; only in
// a file where that fails is each of its recordings read, so a sound disk costs one read a
// file. A v2.0 search lists a block's recordings only once it has read the block's records,
// which lie past all of its data: those are never cut short, and nothing is read.
std::vector<bool> unreadable_to_end(const std::vector<Recording>& recordings, int layout);
// "NAME (N bytes) cannot be read to its last byte: ...": what find and timeline say of one.
std::string cut_short_line(const Recording& r);

// Every recording of the given channels (those a search can list; a failed search adds none).
std::vector<Recording> all_recordings(const Disks& disks, const Disk& disk, const std::vector<int>& channels,
                                      SearchLacks* lacks);

// For the searches' users: a raw disk whose own records point past its end, described; an
// empty string for any other disk. Such a disk's searches quietly find less.
std::string cut_short_areas(const Disk& disk);
// The same of a disk already probed, with its index database when one was read (null: it is
// read here).
std::string cut_short_areas(const Disk& disk, const Probe& probe, const IndexDatabase* db);

nlohmann::json to_json(const DiskExtent& e);
// "cut short: ... ; ..." for the reports.
std::string describe(const DiskExtent& e);

}  // namespace volrec::cli
