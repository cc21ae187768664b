// Large blocks of memory straight from the system, for what one operation may hold a great
// deal of (a search's results). A block is aligned to kLargeBlock and asked to be backed by
// huge pages where the system gives them: its first touch then costs one fault for 2 MiB
// rather than one for every 4 KiB, which had been a sixth of the time a search of a million
// results took. Where huge pages are not given, it is plain memory.
//
// Blocks given back are kept, up to kKeptBlocks, for the next to ask: their pages are had
// already (a fresh page is cleared by the system, which cost a search of a million results
// a tenth of its time again). The allocator would keep as much of its own heap.
//
// Threads: any thread; the blocks kept are shared under a mutex, taken once a block.
#pragma once

#include <cstddef>

namespace volrec::runtime {

constexpr size_t kLargeBlock = size_t{2} << 20;
constexpr size_t kKeptBlocks = 32;  // 64 MiB at most, held between searches

// A block of kLargeBlock bytes, aligned to kLargeBlock; its bytes are not cleared (a kept
// block holds what was written to it). Null when the system gives none.
void* take_large_block();
// Gives back a block take_large_block gave.
void give_large_block(void* block);
// Bytes of the blocks taken and not given back (what a measure of the heap misses), and of
// those kept for the next to ask.
size_t large_bytes_held();
size_t large_bytes_kept();

}  // namespace volrec::runtime
