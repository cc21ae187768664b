#include "core/last_error.h"

namespace volrec {
std::atomic<uint32_t> g_dwLastError{0};
}  // namespace volrec
