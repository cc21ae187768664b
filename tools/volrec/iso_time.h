// Times on the command line and in every output: ISO 8601 calendar readings without a zone
// ("2010-06-15T12:30:45"), as the recorder showed them.
#pragma once

#include <optional>
#include <string>

#include "volrec/volrec.h"

namespace volrec::cli {

// The library counts in recorder time, which runs from 2000 and, for the window tests,
// stops at the end of 2037.
inline constexpr TIME_PARA kEarliest{2000, 1, 1, 0, 0, 0};
inline constexpr TIME_PARA kLatest{2037, 12, 31, 23, 59, 59};

// Accepts "YYYY-MM-DDThh:mm:ss", the same with a space for the "T", without the seconds, or a
// date alone (midnight). A zone suffix is refused: recorder times have none. nullopt with a
// reason in *why when the text is not a valid time between kEarliest and kLatest.
std::optional<TIME_PARA> parse_iso_time(const std::string& text, std::string* why);

std::string format_iso_time(const TIME_PARA& t);

// The library's 14-digit form ("20100615123045") in ISO 8601; text that is not 14 digits is
// returned as it stands, so nothing the disk holds is hidden.
std::string iso_from_digits(const char* digits, size_t max_length);

// Seconds since 1970 of a reading taken as UTC (only to order and subtract readings).
long long seconds_of(const TIME_PARA& t);

// -1, 0, 1 by calendar order.
int compare_time(const TIME_PARA& a, const TIME_PARA& b);

}  // namespace volrec::cli
