// The three process-wide handle tables of the exported functions, defined in engines.cpp.
#pragma once

#include "log/find_log_engine.h"
#include "search/find_file_engine.h"
#include "stream/get_stream_engine.h"

namespace volrec {

extern CFindFileEngine g_FindFileEngine;    // file searches
extern CFindLogEngine g_FindLogEngine;      // log searches
extern CGetStreamEngine g_GetStreamEngine;  // streams

}  // namespace volrec
