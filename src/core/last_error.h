// The process-wide last error of the exported interface. A code stays until the next
// failure overwrites it; success never clears it.
#pragma once

#include <atomic>
#include <cstdint>

namespace volrec {

// Atomic so that failures on several caller threads are not a data race; the semantics
// (one value for the whole process) are unchanged.
extern std::atomic<uint32_t> g_dwLastError;
// How many failures this thread has recorded: lets a caller tell whether a call it made set
// a code of its own (the process-wide value may hold an older one).
extern thread_local uint64_t t_failures_recorded;

inline void set_last_error(uint32_t code) {
  g_dwLastError.store(code, std::memory_order_relaxed);
  ++t_failures_recorded;
}
inline uint64_t failures_recorded() { return t_failures_recorded; }
inline uint32_t last_error() { return g_dwLastError.load(std::memory_order_relaxed); }

}  // namespace volrec
