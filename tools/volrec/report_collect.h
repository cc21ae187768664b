// The facts of a case report, gathered from the disks through the library: what each disk
// is and how sound its index is, every recording of the chosen channels in the window (each
// read whole, counted and hashed, with its thumbnails), the gaps between them, the event
// log, and the exports whose manifests were named. The page and report.json are both drawn
// from this one record.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"

namespace volrec::cli {

struct ReportOptions {
  std::vector<std::string> disks;
  std::vector<int> channels;        // empty: every channel that holds recordings
  std::string from, to;             // as given ("" for the disk's whole time)
  long long thumbnail_every_s = 0;  // 0: the first key frame of each recording only
  std::vector<std::string> manifests;
  double timeout_s = 30;
};

// thumbs_folder is where the pictures go; their names in the record are relative to
// relative_to (the report's folder).
nlohmann::json collect_report(Context& ctx, const ReportOptions& o,
                              const std::string& thumbs_folder, const std::string& thumbs_prefix);

}  // namespace volrec::cli
