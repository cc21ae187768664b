// What a file search passed over that its index names (a block that cannot be read, segment records
// cut off, a key walk that stopped): the search goes on past each, and this record is how the
// caller learns what its results lack. Kept as KeptLacks keeps any such record.
//
// Threads: written by the search while it runs (one thread), read only after it.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/kept_lacks.h"
#include "volrec/volrec.h"

namespace volrec {

class SearchLacks : public KeptLacks<VOLREC_FIND_LACK> {
 public:
  // A lack with its numbers unset (VOLREC_LACK_NONE) and a count of 1.
  static VOLREC_FIND_LACK make(uint32_t reason) {
    VOLREC_FIND_LACK l;
    std::memset(&l, 0, sizeof l);
    l.reason = reason;
    l.file_number = VOLREC_LACK_NONE;
    l.segment = VOLREC_LACK_NONE;
    l.count = 1;
    return l;
  }
};

}  // namespace volrec
