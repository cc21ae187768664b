// Saba's logMainFile.bin and logCurFile.bin with 48-byte entries.
#include "block_log_fuzz.h"

// Reads the search parameters and then the log stores from one input, lays them out as a
// folder-form disk and runs the log search over it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volrec;
  fuzz::Parts in(data, size);
  const fuzz::LogSearch search = fuzz::parse_log_search(in);
  const fuzz::BlockStores stores = fuzz::parse_block_stores(in, search.flags & fuzz::kLogResign);
  fuzz::Scratch& s = fuzz::Scratch::get();
  // The scratch folder is shared between inputs, so the last one's files go first.
  s.clear();
  s.put("ZELWS", nullptr, 0);
  const unsigned char layout[12] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
  s.put("index00.bin", layout, sizeof layout);
  fuzz::write_block_stores(s, stores, "logMainFile.bin", 0, "logCurFile.bin", 0);
  fuzz::search_logs(s.dir(), search);
  return 0;
}
