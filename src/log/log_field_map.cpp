/*
 * Fills the name, address, parameter and detail fields of a search result from a decoded log
 * entry, driven by one rule table per layout. The first rule whose major type and minor range fit
 * the entry decides both whose name is stored and how the number or parameter is split. The
 * searches pass in the map of their layout.
 */
#include "log/log_field_map.h"

#include <cstring>

namespace volrec {

namespace {

using W = LogWho;
using D = LogDetail;
constexpr uint16_t kAnyMinorLast = 0xFFFF;

// Shared by both layouts. These entries carry a number where others keep a name, so no name is
// copied: type 1 with minor 4 falls in the range 3 to 6 and its number goes to detail1.
constexpr LogFieldRule kAlarmRules[] = {
    {1, 1, 1, W::None, false, D::NumberToDetail3},
    {1, 2, 2, W::None, false, D::NumberToDetail4},
    {1, 3, 6, W::None, false, D::NumberToDetail1},
};

// There is no catch-all row here: major 3 with minor 0x58 fits nothing, and its result gets no
// fields from the map. The ranges do not overlap, so the order of rows does not matter.
constexpr LogFieldRule kMoroRules[] = {
    kAlarmRules[0], kAlarmRules[1], kAlarmRules[2],
    {2, 0x22, 0x22, W::ByParameter, true, D::None},
    {3, 0x42, 0x42, W::Local, true, D::None},
    {3, 0x50, 0x51, W::Local, true, D::None},
    {3, 0x52, 0x52, W::Local, true, D::Parameter},
    {3, 0x53, 0x54, W::Local, true, D::None},
    {3, 0x55, 0x57, W::Local, true, D::ParameterLow},
    {3, 0x59, 0x5A, W::Local, true, D::None},
    {3, 0x7C, 0x7D, W::Local, true, D::None},
    {3, 0x70, 0x71, W::Remote, true, D::None},
    {3, 0x72, 0x75, W::Remote, true, D::ParameterLow},
    {3, 0x76, 0x77, W::Remote, true, D::Parameter},
    {3, 0x78, 0x7B, W::Remote, true, D::None},
    {3, 0x7E, 0x7F, W::Remote, true, D::None},
    {3, 0x81, 0x81, W::Remote, true, D::ParameterLow},
};

// Order matters: the last row takes every minor of major 3, so a row placed after it for that
// major would never be reached. Minor 0x7E, for example, has no row of its own and ends there.
constexpr LogFieldRule kSabaRules[] = {
    kAlarmRules[0], kAlarmRules[1], kAlarmRules[2],
    {2, 0x22, 0x22, W::ByParameter, true, D::None},
    // Operations carry the name as stored, by address; two of them carry no identity.
    {3, 0x41, 0x41, W::None, false, D::None},
    {3, 0x43, 0x43, W::None, false, D::None},
    {3, 0x52, 0x52, W::ByAddress, false, D::Parameter20},
    {3, 0x76, 0x77, W::ByAddress, false, D::Parameter20},
    {3, 0x53, 0x57, W::ByAddress, false, D::ParameterLow},
    {3, 0x72, 0x75, W::ByAddress, false, D::ParameterLow},
    {3, 0x7C, 0x7D, W::ByAddress, false, D::ParameterLow},
    {3, 0x7F, 0x81, W::ByAddress, false, D::ParameterLow},
    {3, 0, kAnyMinorLast, W::ByAddress, false, D::None},
};

// Without terminate the name may fill the whole array with no closing zero, so readers must bound
// it by kLogNameSize.
void copy_name(char (&dst)[kLogNameSize], const LogEntry& e, bool terminate) {
  std::memcpy(dst, e.name, kLogNameSize);
  if (terminate) dst[kLogNameSize - 1] = '\0';
}

const LogFieldRule* find_rule(const LogFieldMap& map, const LogEntry& e) {
  for (size_t i = 0; i < map.count; ++i) {
    const LogFieldRule& r = map.rules[i];
    if (r.major == e.major && e.minor >= r.minor_first && e.minor <= r.minor_last) return &r;
  }
  return nullptr;
}

}  // namespace

const LogFieldMap kMoroLogFields = {kMoroRules, sizeof kMoroRules / sizeof kMoroRules[0]};
const LogFieldMap kSabaLogFields = {kSabaRules, sizeof kSabaRules / sizeof kSabaRules[0]};

void map_log_fields(const LogFieldMap& map, const LogEntry& e, DVRLOG* out) {
  // With no fitting rule the result stays as the caller prepared it.
  const LogFieldRule* r = find_rule(map, e);
  if (r == nullptr) return;
  switch (r->who) {
    case W::None:
      break;
    case W::Local:
      copy_name(out->local_name, e, r->terminate_name);
      break;
    case W::Remote:
      copy_name(out->remote_name, e, r->terminate_name);
      out->remote_address = e.remote_address;
      break;
    case W::ByParameter:
      // For these entries the parameter doubles as the remote address, and zero means the name is
      // a local one.
      if (e.parameter != 0) {
        out->remote_address = e.parameter;
        copy_name(out->remote_name, e, r->terminate_name);
      } else {
        copy_name(out->local_name, e, r->terminate_name);
      }
      break;
    case W::ByAddress:
      out->remote_address = e.remote_address;
      if (e.remote_address != 0)
        copy_name(out->remote_name, e, r->terminate_name);
      else
        copy_name(out->local_name, e, r->terminate_name);
      break;
  }
  const uint8_t number_low = e.name[0];  // low byte of the little-endian number
  switch (r->detail) {
    case D::None:
      break;
    case D::NumberToDetail1:
      out->detail1 = number_low;
      break;
    case D::NumberToDetail3:
      out->detail3 = number_low;
      break;
    case D::NumberToDetail4:
      out->detail4 = number_low;
      break;
    case D::Parameter:
      out->parameter = e.parameter;
      break;
    case D::ParameterLow:
      // Keeps the low 8 bits only: 0x0123 gives 0x23.
      out->detail1 = static_cast<uint8_t>(e.parameter);
      break;
    case D::Parameter20:
      // Splits one value in two: 0x00512345 gives parameter 0x12345 and detail1 5. Bits 28 and up
      // are lost in the cast to 8 bits.
      out->parameter = e.parameter & 0xFFFFFu;
      out->detail1 = static_cast<uint8_t>(e.parameter >> 20);
      break;
  }
}

}  // namespace volrec
