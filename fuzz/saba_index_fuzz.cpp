// The Saba index: its two-copy check and the file search over it.
#include "index_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volrec::fuzz::run_index_input(volrec::IDX_KIND_SABA, data, size);
  return 0;
}
