// What a search passed over that its index names (a block that cannot be read, segment records
// cut off, a key walk that stopped): the search goes on past each, and this record is how the
// caller learns what its results lack. Bounded: the first VOLREC_LACKS_KEPT are kept whole, the
// rest only counted, so a ruined disk costs a few KiB here however much of it is gone. Nothing
// is allocated until something is passed over: a sound disk's search pays one counter.
//
// Threads: written by the search while it runs (one thread), read only after it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "volrec/volrec.h"

namespace volrec {

class SearchLacks {
 public:
  static constexpr uint32_t kKept = VOLREC_LACKS_KEPT;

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
  // Counts it, and keeps it while fewer than kKept are (a copy that cannot be had is counted
  // all the same).
  void note(const VOLREC_FIND_LACK& lack);
  // Copies `path` (cut to the field, always terminated) into the lack.
  static void set_path(VOLREC_FIND_LACK* lack, const char* path);

  uint64_t total() const { return m_total; }
  uint32_t kept() const { return m_kept; }
  const VOLREC_FIND_LACK& at(uint32_t i) const { return m_items[i]; }  // i < kept()

 private:
  std::unique_ptr<VOLREC_FIND_LACK[]> m_items;  // kKept, made at the first lack
  uint64_t m_total = 0;
  uint32_t m_kept = 0;
};

}  // namespace volrec
