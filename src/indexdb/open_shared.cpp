#include "indexdb/open_shared.h"

#include <cstdint>

#include "indexdb/io.h"
#include "indexdb/tree.h"

namespace volrec {

int stor_db_open_shared(STOR_DATABASE_T* db, OSAL_FILE file) {
  // A descriptor the trees cannot hold is no file to read them through.
  if (db == nullptr || db->iOpenMode != STOR_DB_OPEN_READ || file < 0 || file > INT32_MAX) {
    idx::db_log("input error.\n");
    return -1;
  }
  return idx::db_open(db, static_cast<int>(file));
}

}  // namespace volrec
