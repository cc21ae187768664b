/*
 * Counts every lack reported and stores up to kKept of them, in one array allocated at the first.
 */
#include "search/search_lacks.h"

#include <new>

namespace volrec {

void SearchLacks::note(const VOLREC_FIND_LACK& lack) {
  ++m_total;
  if (m_kept == kKept) return;
  if (!m_items) {
    m_items.reset(new (std::nothrow) VOLREC_FIND_LACK[kKept]);
    // Without memory the lack is still counted, and the next one tries the allocation again.
    if (!m_items) return;
  }
  m_items[m_kept++] = lack;
}

void SearchLacks::set_path(VOLREC_FIND_LACK* lack, const char* path) {
  if (path == nullptr) return;
  const size_t n = strnlen(path, sizeof lack->path - 1);
  std::memcpy(lack->path, path, n);
  lack->path[n] = '\0';
}

}  // namespace volrec
