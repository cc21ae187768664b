#include "core/corrupt.h"

#include <cstdio>
#include <cstring>

#include "core/last_error.h"
#include "runtime/posix_file.h"

namespace volrec {
namespace {

// The path from the source tree's "src/" on, as a build may compile with absolute paths.
const char* site_name(const char* file) {
  const char* best = file;
  for (const char* p = std::strstr(file, "src/"); p != nullptr; p = std::strstr(p + 1, "src/"))
    best = p;
  return best;
}

}  // namespace

void note_corrupt(const char* what, const char* file, unsigned line) {
  if (!runtime::info_active()) return;
  char text[512];
  std::snprintf(text, sizeof text, "[Info]corrupt: %s at %s:%u", what ? what : "",
                site_name(file ? file : ""), line);
  runtime::output_info(text);
}

void report_corrupt(uint32_t code, const char* what, const char* file, unsigned line) {
  set_last_error(code);
  note_corrupt(what, file, line);
}

}  // namespace volrec
