// Large blocks of memory straight from the system, for what one operation may hold a great
// deal of (a search's results). A block is aligned to kLargeBlock and asked to be backed by
// huge pages where the system gives them: its first touch then costs one fault for 2 MiB
// rather than one for every 4 KiB, which had been a sixth of the time a search of a million
// results took. Where huge pages are not given, it is plain memory.
//
// Threads: any thread; the count of bytes held is the only shared state.
#pragma once

#include <cstddef>

namespace volrec::runtime {

constexpr size_t kLargeBlock = size_t{2} << 20;

// `bytes` (a multiple of kLargeBlock) of zeroed memory, aligned to kLargeBlock: null when the
// system gives none.
void* map_large(size_t bytes);
// Gives back a block map_large gave, with its size.
void unmap_large(void* block, size_t bytes);
// Bytes of large blocks held in the process now (what a measure of the heap misses).
size_t large_bytes_held();

}  // namespace volrec::runtime
