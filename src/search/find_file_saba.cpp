/*
 * Searches a Saba index for one channel's segments by record type and time window. The request is
 * converted and stored first, then the checked index is opened and walked, and a callback appends
 * the matches file by file. A failed open returns -1 before any walk; otherwise the walk's own
 * return value is the result.
 */
#include "search/find_file_saba.h"

#include "core/time.h"
#include "layout/index_check.h"
#include "layout/saba_index.h"
#include "search/index_walk.h"
#include "search/packed_clock.h"
#include "search/record_type.h"

namespace volrec {

int CFindFile_Saba::FindVideoFile(const char* path, int channel, int type, const TIME_PARA* start,
                                  const TIME_PARA* stop) {
  SetParams_Saba(path, channel, type, start, stop);
  // The handle is owned here and outlives the walk, which only borrows the raw pointer.
  HdPtr index = open_checked_index(path, IDX_KIND_SABA, &m_checked_index, &m_index_path);
  if (!index) return -1;
  return FindVideoFileProcess(index.get());
}

void CFindFile_Saba::SetParams_Saba(const char* path, int channel, int type, const TIME_PARA* start,
                                    const TIME_PARA* stop) {
  uint32_t from = 0, to = 0;
  packed_window(start, stop, &from, &to);
  set_params(path, channel, saba_record_type_code(type), from, to);
}

int CFindFile_Saba::FindVideoFileProcess(_FILE_HANDLE* index) {
  PackedClock clock;
  auto per_file = [&](const IdxFileRecord& file, const unsigned char* segs, uint32_t count) {
    // Kept in registers for the file: the results' byte stores could otherwise change them.
    PackedClock file_clock = clock;
    const uint32_t type = m_RecordType, window_start = m_StartTime, window_stop = m_StopTime;
    for (uint32_t s = 0; s < count; ++s) {
      // Records lie back to back, so segment 2 starts at twice kSabaSegmentSize.
      const SabaSegmentRecord seg = decode_saba_segment(record_view<kSabaSegmentSize>(segs + s * kSabaSegmentSize));
      if (type != kAnyRecordType && type != seg.type) continue;
      const uint32_t start = file_clock.pack(seg.start), end = file_clock.pack(seg.end);
      // Overlap, not contact: a segment that only touches the window is not a result.
      if (!(window_start < end && start < window_stop)) continue;
      StoredResult* node = append_segment(file.file_number, s, seg.type, start, end, seg.start_offset,
                                       seg.end_offset);
      if (node == nullptr) {
        // The working copy is written back on this exit as on the normal one, so the shared clock
        // never falls behind what was packed for this file.
        clock = file_clock;
        return -1;
      }
      // These fields are not among append_segment's arguments, so they are filled in on the
      // returned node, after the null check.
      node->frame_info_start = seg.info_start;
      node->frame_info_end = seg.info_end;
      node->encoding = seg.encoder;
      node->being_recorded = file.being_recorded ? 1 : 0;
    }
    // Hands the clock's state on to the next file's call, which starts from a copy of it.
    clock = file_clock;
    return 0;
  };
  return walk_index(index, kSabaIndex, m_Channel, m_StartTime, m_StopTime, per_file, &m_lacks,
                    m_index_path);
}

}  // namespace volrec
