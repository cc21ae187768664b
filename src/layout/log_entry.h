// What a log entry holds once decoded, whichever of the three entry formats it was read
// from (DVR_LOG_ENTRY of moro_log.h, DVR_LOG_ENTRY_V30 and DVR_LOG_ENTRY_STOR_V20 of
// saba_log.h). The formats differ in where the fields lie, not in what they mean.
#pragma once

#include <cstdint>

namespace volrec {

constexpr unsigned kLogNameSize = 16;

struct LogEntry {
  uint32_t time = 0;  // seconds count
  uint16_t major = 0;
  uint16_t minor = 0;
  unsigned char name[kLogNameSize] = {};  // as stored, not necessarily NUL-terminated
  uint32_t remote_address = 0;            // host order (stored in network order)
  uint32_t parameter = 0;
  uint32_t extra_length = 0;              // variable part after the fixed part; 0 for Moro
};

}  // namespace volrec
