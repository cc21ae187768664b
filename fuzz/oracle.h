// Properties every input must keep, beyond what the sanitizers see: positions a search
// gives lie in its region at what it searched for, narrowed results inside what they
// narrowed, log results bounded and with readable times. A broken property aborts with a
// line naming it, so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_disk.h"

namespace volrec::fuzz {

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "oracle: %s\n", property);
  std::abort();
}

// The start code 00 00 01 <id> at pos of the recording.
inline bool start_code_at(const Bytes& r, uint64_t pos, unsigned char id) {
  return pos < r.size() && r.size() - pos >= 4 && r[pos] == 0 && r[pos + 1] == 0 &&
         r[pos + 2] == 1 && r[pos + 3] == id;
}

inline bool in_region(uint64_t pos, uint64_t low, uint64_t high) { return pos >= low && pos < high; }

// [start, end] lies within [low, high]; the two ends are checked each on its own, as a
// damaged record may give them in either order.
inline bool range_within(uint64_t start, uint64_t end, uint64_t low, uint64_t high) {
  return start >= low && start <= high && end >= low && end <= high;
}

}  // namespace volrec::fuzz
