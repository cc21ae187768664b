// The log types a recorder writes: the valid major types and, for the first four of them,
// the valid minor types. Each list ends with the mark kLogTypeEnd, which is not a type.
#pragma once

#include <cstdint>

namespace volrec {

constexpr uint16_t kLogTypeEnd = 0x00FF;

enum : uint16_t {
  LOG_MAJOR_ALARM = 1,
  LOG_MAJOR_EXCEPTION = 2,
  LOG_MAJOR_OPERATION = 3,
  LOG_MAJOR_INFORMATION = 4,
};

extern const uint16_t validMajorType[];
extern const uint16_t validAlarmMinorType[];
extern const uint16_t validExceptionMinorType[];
extern const uint16_t validOperationMinorType[];
extern const uint16_t validInformationMinorType[];
// Indexed by the position of a major type in validMajorType; majors past its end have no
// minor table.
extern const uint16_t* const validMinorType[];
extern const unsigned validMinorTypeCount;

}  // namespace volrec
