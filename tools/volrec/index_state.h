// The state of a disk's index as `info` and `check` report it: each copy of a Moro or Saba
// index judged by the library's own check, and the v2.0 index database opened read-only.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "disk_probe.h"
#include "disks.h"

namespace volrec::cli {

struct IndexCopies {
  std::array<CopyState, 2> copies{CopyState::Missing, CopyState::Missing};
  bool sound = false;     // VOLREC_CheckIndex of the disk
  std::string reason;     // why not, when not
  uint32_t error = 0;     // the library's code, when not
  bool per_copy = true;   // false inside an image: the copies are judged only together
};

// Moro and Saba: index00.bin and index01.bin.
IndexCopies index_copies(const Disk& disk);

struct IndexDatabase {
  bool opened = false;       // both copies open and agree
  std::array<std::string, 2> copy_paths;
  std::array<uint64_t, 2> copy_offsets{0, 0};
  std::array<int, 2> copy_status{-1, -1};  // the tree state after opening (0 usable)
  // Where each copy ends as its head gives it (offset of its first byte past the last block;
  // 0 when the head could not be read).
  std::array<uint64_t, 2> copy_ends{0, 0};
  bool any_key = false;
  uint64_t highest_key_address = 0;  // the largest block address a key names (raw disks)
  bool consistent = false;   // the structure check passed
  uint64_t identifiers = 0, keys = 0;
  // Channels whose recording identifier holds keys: `info` searches only these, as every
  // search of a v2.0 disk reads the whole database again.
  std::vector<int> channels;
  std::vector<std::string> messages;  // what the database printed while opening
};

// v2.0: opens INDEX00.bin / INDEX01.bin of a folder, or the two regions of a raw disk that
// the disk information names; nothing is written.
IndexDatabase index_database(const Disk& disk, const Probe& probe);

// For a disk of no known layout: lets the library's index check say why it refuses the disk,
// and throws that as Failure(kDisk, "cannot <verb> DISK: reason").
[[noreturn]] void refuse_unknown_disk(const Disk& disk, const Probe& probe, const std::string& verb);

nlohmann::json to_json(const IndexCopies& c);
nlohmann::json to_json(const IndexDatabase& db);
std::string describe(const IndexCopies& c);
std::string describe(const IndexDatabase& db);

}  // namespace volrec::cli
