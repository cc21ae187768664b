// Saba (layout 2) index files: header 1280 bytes (N at 12, ring start 16, ring end 20, 49
// channel entries of 24 bytes from 24, checksum at 1276), 32-byte file records, 80-byte
// segment records. The model and the helpers are those of index_builder.h.
#pragma once

#include "writers/index_builder.h"

namespace volrec::writers {

inline Bytes saba_index_bytes(const IndexPlan& spec) { return index_bytes(kSabaFormat, spec); }
inline void write_saba_disk(const std::string& folder, const IndexPlan& spec, bool copy00 = true,
                            bool copy01 = true) {
  write_index_disk(folder, kSabaFormat, spec, copy00, copy01);
}
inline void fix_saba_checksum(const std::string& path) { fix_index_checksum(kSabaFormat, path); }

}  // namespace volrec::writers
