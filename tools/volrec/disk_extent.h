// Whether a raw disk (or an image of one) holds everything its own records point at: the
// areas its disk information places, the index database copies as their heads size them,
// and the file blocks the database's keys name. An image cut short reads as a smaller disk
// whose searches quietly find less; this says so.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "disk_probe.h"
#include "disks.h"
#include "index_state.h"

namespace volrec::cli {

struct DiskExtent {
  uint64_t size = 0;                   // bytes the disk or image holds
  std::vector<std::string> past_end;   // one line per record that points past the end
  bool cut_short() const { return !past_end.empty(); }
};

// Raw v2.0 disks only (nullopt for folders, or when the size cannot be learnt).
std::optional<DiskExtent> disk_extent(const Disk& disk, const Probe& probe, const IndexDatabase& db);

nlohmann::json to_json(const DiskExtent& e);
// "cut short: ... ; ..." for the reports.
std::string describe(const DiskExtent& e);

}  // namespace volrec::cli
