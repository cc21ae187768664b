// Debug lines of the library: level 1 goes out as "[Error]...", level 2 as "[Debug]...",
// level 3 (info, the index database's chatter) nowhere.
#pragma once

namespace volrec {

enum hd_log_level { HD_LOG_ERROR = 1, HD_LOG_DEBUG = 2, HD_LOG_INFO = 3 };

void HD_OutputDebug(hd_log_level level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace volrec
