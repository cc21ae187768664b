#include "core/debug.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/hooks.h"
#include "runtime/osal.h"

namespace volrec {

void HD_OutputDebug(hd_log_level level, const char* format, ...) {
  if (level != HD_LOG_ERROR && level != HD_LOG_DEBUG) return;
  // Searches write a line per record; formatting them for nobody is measurable.
  if (!runtime::debug_output_active()) return;
  char text[1024] = {};
  va_list ap;
  va_start(ap, format);
  // 1023 bytes with the terminator: at most 1022 characters of text.
  std::vsnprintf(text, 1023, format, ap);
  va_end(ap);
  OSAL_OutputDebug(level == HD_LOG_ERROR ? "[Error]%s" : "[Debug]%s", text);
}

}  // namespace volrec
