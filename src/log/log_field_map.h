// Which bytes of a log entry go into which DVRLOG fields, by major and minor type. The two
// mappings (Moro's, and the one Saba and v2.0 disks share) are tables of rules; the first
// rule whose major and minor range covers the entry applies, and an entry no rule covers
// gets only its time and types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/log_entry.h"
#include "volrec/volrec.h"

namespace volrec {

// Where the name (and with it the address) goes.
enum class LogWho : uint8_t {
  None,             // neither
  Local,            // local name
  Remote,           // remote name, and the remote address from the address field
  ByParameter,      // a non-zero parameter is the remote address (as stored): remote name;
                    // otherwise local name
  ByAddress,        // a non-zero address field: remote name and address; otherwise local name
};

// What the numeric fields carry.
enum class LogDetail : uint8_t {
  None,
  NumberToDetail1,  // "the number": the name's first 4 bytes, little-endian; low byte
  NumberToDetail3,
  NumberToDetail4,
  Parameter,        // parameter as stored
  ParameterLow,     // detail byte 1 = low byte of the parameter
  Parameter20,      // parameter = low 20 bits, detail byte 1 = the next 8 bits
};

struct LogFieldRule {
  uint16_t major;
  uint16_t minor_first;
  uint16_t minor_last;
  LogWho who;
  bool terminate_name;  // the copied name's 16th byte is forced to 0
  LogDetail detail;
};

struct LogFieldMap {
  const LogFieldRule* rules;
  size_t count;
};

extern const LogFieldMap kMoroLogFields;
extern const LogFieldMap kSabaLogFields;  // also v2.0

// Fills the name, address, parameter and detail fields of out (already zeroed) from e.
void map_log_fields(const LogFieldMap& map, const LogEntry& e, DVRLOG* out);

}  // namespace volrec
