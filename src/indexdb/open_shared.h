// Opening a database whose two copies lie in one file the caller already holds open: a raw
// disk, or an image of one, whose tree copies start at the two offsets of its disk
// information. The search opens such a disk once and reads everything through that open,
// the index included.
#pragma once

#include "runtime/osal.h"
#include "volrec/indexdb.h"

namespace volrec {

// As stor_db_open for reading (iOpenMode STOR_DB_OPEN_READ), but both copies are read
// through `file` (an OSAL_OpenFile file, as an HD_OpenFile handle holds) at their lStartOff
// instead of opening their szPath, which the messages still name. Every read is positioned,
// so the two copies and the caller share the file without moving each other's place. The
// database never closes it: the caller keeps it open until stor_db_close and closes it
// once, after. A read-write open, or no file, is refused (-1, "input error.").
int stor_db_open_shared(STOR_DATABASE_T* db, OSAL_FILE file);

}  // namespace volrec
