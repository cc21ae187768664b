// The process-wide handle tables. They live in this one translation unit so that their
// construction order is fixed (file search, log search, streams) and their destruction runs
// in reverse: open streams are stopped before the searches they may read from go away.
#include "api/engines.h"

namespace volrec {

CFindFileEngine g_FindFileEngine;    // built first, destroyed last
CFindLogEngine g_FindLogEngine;
CGetStreamEngine g_GetStreamEngine;  // built last, destroyed first

}  // namespace volrec
