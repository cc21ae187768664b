// The bounded store of what a search passed over, for a record of either search's kind (a
// C record copied as bytes, with a `path` field). Bounded: the first VOLREC_LACKS_KEPT are kept
// whole, the rest only counted, so a ruined disk costs a few KiB here however much of it is
// gone. Nothing is allocated until something is passed over: a sound disk's search pays one
// counter.
//
// Threads: written by the search while it runs (one thread), read only after it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "volrec/volrec.h"

namespace volrec {

template <class Lack>
class KeptLacks {
 public:
  static constexpr uint32_t kKept = VOLREC_LACKS_KEPT;

  // Counts it, and keeps it while fewer than kKept are (a copy that cannot be had is counted
  // all the same).
  void note(const Lack& lack) {
    ++m_total;
    if (m_kept == kKept) return;
    if (!m_items) {
      m_items.reset(new (std::nothrow) Lack[kKept]);
      if (!m_items) return;
    }
    m_items[m_kept++] = lack;
  }
  // Copies `path` (cut to the field, always terminated) into the lack.
  static void set_path(Lack* lack, const char* path) {
    if (path == nullptr) return;
    const size_t n = strnlen(path, sizeof lack->path - 1);
    std::memcpy(lack->path, path, n);
    lack->path[n] = '\0';
  }

  uint64_t total() const { return m_total; }
  uint32_t kept() const { return m_kept; }
  const Lack& at(uint32_t i) const { return m_items[i]; }  // i < kept()

 private:
  std::unique_ptr<Lack[]> m_items;  // kKept, made at the first lack
  uint64_t m_total = 0;
  uint32_t m_kept = 0;
};

}  // namespace volrec
