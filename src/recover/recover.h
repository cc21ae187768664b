// The two recovery searches as the exported functions run them: the disk's layout is
// recognised as the live searches recognise it, then its scanners fill the item list.
#pragma once

#include <vector>

#include "volrec/recover.h"

namespace volrec::recover {

// 0, or -1 with the last error set. from/to are seconds counts, to inclusive. *flags gains
// the VOLREC_SCANNED_* bits of what the scan had to do without.
int find_recovered_files(const char* path, uint32_t channel, uint32_t from, uint32_t to,
                         std::vector<VOLREC_RECOVERED_FILE>* out, uint32_t* flags);
int find_recovered_logs(const char* path, uint32_t from, uint32_t to,
                        std::vector<VOLREC_RECOVERED_LOG>* out, uint32_t* flags);

}  // namespace volrec::recover
