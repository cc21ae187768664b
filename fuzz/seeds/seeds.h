// The seed generator: each target's seeds, built with the test builders, written as one
// file per seed into <out>/<target>/.
#pragma once

#include <vector>

#include "fuzz_disk.h"

namespace volrec::fuzz {

using SeedList = std::vector<Bytes>;

struct SeedSet {
  const char* target;  // the name after "fuzz_"
  SeedList (*make)();
};

SeedList index_seeds_moro();
SeedList index_seeds_saba();
SeedList disk_info_seeds();
SeedList ps_search_seeds();
SeedList frame_group_seeds();
SeedList frame_info_seeds();
SeedList moro_log_seeds();
SeedList saba_log_seeds();
SeedList v20_log_seeds();
SeedList indexdb_seeds();
SeedList v20_search_seeds();
SeedList e01_seeds();

}  // namespace volrec::fuzz
