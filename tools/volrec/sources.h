// What a result was computed from, named and hashed: for each disk, every index, index
// database and disk-information file (or region, on a raw disk) its searches read, with the
// SHA-256 of the bytes as they were read, so that a result can be tied to the evidence.
// Inside an image they are read through the library, as its searches read them.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "disks.h"

namespace volrec::cli {

struct SourceItem {
  std::string role;                // "index copy 1", "disk information copy 2", ...
  std::string path;                // the file read, as the user named the disk
  std::optional<uint64_t> offset;  // a region of a raw disk: its first byte ...
  std::optional<uint64_t> length;  // ... and its length; whole files have neither
  uint64_t bytes = 0;              // bytes hashed
  std::string sha256;              // "" when it could not be read
  std::string note;                // "missing", "the disk ends inside this region", ...
  bool in_image = false;           // read through the image that holds the disk
};

// The identity of a disk on this machine: the device and inode of the resolved path, so
// that one disk named twice (a trailing slash, a link) is known as one.
struct DiskIdentity {
  bool known = false;
  uint64_t device = 0, inode = 0;
  bool operator==(const DiskIdentity& o) const {
    return known && o.known && device == o.device && inode == o.inode;
  }
};
DiskIdentity disk_identity(const std::string& path);
// One disk named twice (a trailing slash, a link, another spelling) would give every
// recording twice: Failure kUsage naming both spellings.
void refuse_same_disk_twice(const std::vector<Disk>& disks, const std::vector<std::string>& named);

struct DiskSources {
  std::string disk;      // as the user named it
  std::string resolved;  // every link resolved
  DiskIdentity identity;
  std::vector<SourceItem> items;
};

// Reads nothing but the files and regions it names (read-only).
DiskSources identify_sources(const Disk& disk);

nlohmann::json to_json(const DiskSources& s);

// --case, --examiner, --note: who made a result and for what, copied into its manifest.
struct CaseNotes {
  std::string case_id, examiner, note;
};
void add_case_options(CLI::App* app, CaseNotes& notes);
// Adds the given fields (and only those) to a manifest.
void add_case_notes(nlohmann::json& manifest, const CaseNotes& notes);

}  // namespace volrec::cli
