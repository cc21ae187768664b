// Fences for a pair of sides of which one runs very often and the other rarely (handing out
// a result, and closing the search): the often side's fence is the compiler's alone, the
// rare side's makes every running thread of the process pass a full barrier before it
// returns. Together they order a store before a load on either side as two full fences would.
//
// Threads: any thread.
#pragma once

#include <atomic>

namespace volrec::runtime {

// Whether heavy_fence() works in this process (asked, and the process registered, once):
// false where the system has no such barrier; the often side must then fence itself.
bool asymmetric_fences();
// The often side's fence: only the compiler is kept from moving accesses across it.
inline void light_fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }
// The rare side's: returns once every thread of the process has passed a full barrier.
// Only where asymmetric_fences() said true.
void heavy_fence();

}  // namespace volrec::runtime
