// Moro (layout 1) index files: header 512 bytes (N at 16, ring start 20, ring end 24, 33
// channel entries of 12 bytes from 32, checksum at 508), 16-byte file records, 32-byte
// segment records with a sub-type. The model and the helpers are those of index_builder.h.
#pragma once

#include "writers/index_builder.h"

namespace volrec::writers {

inline Bytes moro_index_bytes(const IndexPlan& spec) { return index_bytes(kMoroFormat, spec); }
inline void write_moro_disk(const std::string& folder, const IndexPlan& spec, bool copy00 = true,
                            bool copy01 = true) {
  write_index_disk(folder, kMoroFormat, spec, copy00, copy01);
}
inline void fix_moro_checksum(const std::string& path) { fix_index_checksum(kMoroFormat, path); }

}  // namespace volrec::writers
