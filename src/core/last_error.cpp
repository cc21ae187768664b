/*
 * Defines the process-wide error code and the per-thread failure count, both starting at zero.
 */
#include "core/last_error.h"

namespace volrec {
std::atomic<uint32_t> g_dwLastError{0};
thread_local uint64_t t_failures_recorded = 0;
}  // namespace volrec
