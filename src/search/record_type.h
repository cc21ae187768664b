// The caller's recording type (0..11) as the record type code a segment record's type byte
// must equal; 255 accepts every type. Moro disks file several kinds of type 2 under a
// sub-type, which some caller types select through a mask.
#pragma once

#include <cstdint>

namespace volrec {

constexpr uint32_t kAnyRecordType = 255;
constexpr unsigned kCallerTypes = 12;

// Saba disks (and v2.0 disks).
constexpr uint8_t kSabaRecordTypeCodes[kCallerTypes] = {
    //  0    1  2  3  4  5  6  7  8  9 10 11   caller's type
    255, 1, 2, 6, 0, 3, 4, 5, 7, 8, 3, 4,
};

struct MoroRecordType {
  uint8_t code;
  uint8_t sub_type_mask;  // 0: any sub-type; 1 (type 2 itself): any as well
};

constexpr MoroRecordType kMoroRecordTypes[kCallerTypes] = {
    {255, 0},  // 0 any
    {1, 0},    // 1
    {2, 1},    // 2 every kind of type 2
    {6, 0},    // 3
    {0, 0},    // 4
    {2, 2},    // 5 type 2, sub-type 2
    {2, 4},    // 6 type 2, sub-type 4
    {5, 0},    // 7
    {2, 8},    // 8 type 2, sub-type 8
    {2, 16},   // 9 type 2, sub-type 16
    {3, 0},    // 10
    {4, 0},    // 11
};

// Any type outside 0..11 (a negative one included) accepts every record type.
inline uint32_t saba_record_type_code(int type) {
  const unsigned t = static_cast<unsigned>(type);
  return t < kCallerTypes ? kSabaRecordTypeCodes[t] : kAnyRecordType;
}

inline MoroRecordType moro_record_type(int type) {
  const unsigned t = static_cast<unsigned>(type);
  return t < kCallerTypes ? kMoroRecordTypes[t] : MoroRecordType{kAnyRecordType, 0};
}

// Whether a sub-type mask narrows record type 2 to one kind.
inline bool is_sub_type_selector(uint32_t mask) {
  return mask == 2 || mask == 4 || mask == 8 || mask == 16;
}

}  // namespace volrec
