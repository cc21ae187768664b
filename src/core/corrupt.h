// Damaged disk data is refused through here. The caller's error code is set as before, and
// one info-level line names what was refused and the source line that refused it, so that
// a fuzz finding or a test's debug sink points at the site. Hosts never see the line (only
// a sink that asks for info lines does); what callers see is unchanged.
#pragma once

#include <cstdint>

namespace volrec {

// Sets the last error to code and writes the line. The site defaults to the caller's line
// (GCC's and clang's builtins: std::source_location is not in every library we build with).
void report_corrupt(uint32_t code, const char* what, const char* file = __builtin_FILE(),
                    unsigned line = __builtin_LINE());
// For refusals whose contract sets no error code: only the line.
void note_corrupt(const char* what, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

}  // namespace volrec
