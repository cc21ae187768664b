// How the Moro and Saba searches read their index: open the sound copy, then walk the ring
// of file records in age order followed by the channel entries, and read the segment
// records of each file of the wanted channel that overlaps the window.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "disk/hd_file.h"
#include "layout/index_check.h"
#include "layout/index_records.h"
#include "search/search_lacks.h"

namespace volrec {

// The sound index copy of `folder` to read, open: through the check in *adopted (taken, and
// left empty) when it is one of this kind (IDX_KIND_MORO or IDX_KIND_SABA) made of this folder,
// else through a check made here. The copy is the one the check opened, never opened again.
// Null with VOLREC_ERR_CHECK when no copy is sound (one that cannot be opened is not).
// `copy_path`, when given, receives the path of the copy (empty when none is sound).
HdPtr open_checked_index(const char* folder, int kind, CheckedIndex* adopted,
                         char (*copy_path)[kDiskPathSize] = nullptr);

// Receives one file that passed the channel and window tests with its segment records
// 0..count-1 (count at most 256; bytes that could not be read are zeros), and returns 0 to
// go on, -1 to stop the walk. A non-owning reference to the caller's callable, so that
// nothing is allocated (or thrown) on the way.
class IndexFileVisitor {
 public:
  template <class F>
  IndexFileVisitor(F&& f)  // NOLINT: implicit, as a lambda is passed straight in
      : callable_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* c, const IdxFileRecord& file, const unsigned char* segs, uint32_t count) {
          return (*static_cast<std::remove_reference_t<F>*>(c))(file, segs, count);
        }) {}
  int operator()(const IdxFileRecord& file, const unsigned char* segs, uint32_t count) const {
    return call_(callable_, file, segs, count);
  }

 private:
  void* callable_;
  int (*call_)(void*, const IdxFileRecord&, const unsigned char*, uint32_t);
};

// Walks the index: the ring (ring start .. ring end, or from 0 when the record at ring start
// is unused; only the first 2000 - E records of a ring of 2001 or more), then the channel
// entries as records of their channels. A file is visited when its channel equals
// `channel` and [start, end] touches [window_start, window_stop] (packed times).
//
// File records and segment records that cannot be read are zeros, passed over as unused
// records are; each such short read goes to `lacks` (when given), naming `index_path`.
//
// 0 on success; -1 when the header cannot be read (no error code), when a buffer cannot be had
// (VOLREC_ERR_NO_MEMORY; this includes a ring larger than the file really is), when the header's
// ring does not fit its file count (VOLREC_ERR_CHECK), or when the visitor stops.
int walk_index(_FILE_HANDLE* index, const IndexGeometry& g, int channel, uint32_t window_start,
               uint32_t window_stop, const IndexFileVisitor& visit, SearchLacks* lacks = nullptr,
               const char* index_path = nullptr);

}  // namespace volrec
