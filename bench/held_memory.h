// The memory the process holds now: the heap in use, the allocator's own mappings and the
// runtime's large blocks, so that a figure of memory held misses none of them.
#pragma once

#include <malloc.h>

#include <cstddef>

#include "runtime/large_memory.h"

namespace volrec::bench {

inline size_t held_memory() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd + runtime::large_bytes_held();
}

}  // namespace volrec::bench
