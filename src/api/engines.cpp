// The process-wide handle tables. They live in this one translation unit so that their
// construction order is fixed (file search, log search, streams) and their destruction runs
// in reverse: open streams are stopped before the searches they may read from go away.
//
// Each table is defined here as its family lands:
//   1. g_FindFileEngine   (file search)
//   2. g_FindLogEngine    (log search)
//   3. g_GetStreamEngine  (streams)

// ---- file search: begin
#include "search/find_file_engine.h"

namespace volrec {
CFindFileEngine g_FindFileEngine;  // 1: file search (built first, destroyed last)
}  // namespace volrec
// ---- file search: end

#include "log/find_log_engine.h"

namespace volrec {
CFindLogEngine g_FindLogEngine;  // 2: log search
}  // namespace volrec

#include "stream/get_stream_engine.h"

namespace volrec {
CGetStreamEngine g_GetStreamEngine;  // 3: streams (kept last)
}  // namespace volrec
