/*
 * Searches a Moro index for one channel's segments that overlap a time window and match a record
 * type. FindVideoFile stores the request in members, opens a checked index and passes it to
 * FindVideoFileProcess, whose callback turns matching segment records into results. SetParams_Moro
 * has to run before the walk, since the callback filters by those members.
 */
#include "search/find_file_moro.h"

#include "core/debug.h"
#include "core/time.h"
#include "layout/index_check.h"
#include "layout/moro_index.h"
#include "search/index_walk.h"
#include "search/packed_clock.h"
#include "search/record_type.h"

namespace volrec {

int CFindFile_Moro::FindVideoFile(const char* path, int channel, int type, const TIME_PARA* start,
                                  const TIME_PARA* stop) {
  HD_OutputDebug(HD_LOG_DEBUG, "mox---FindVideoFile_Moro\n");
  SetParams_Moro(path, channel, type, start, stop);
  HdPtr index = open_checked_index(path, IDX_KIND_MORO, &m_checked_index, &m_index_path);
  if (!index) return -1;
  return FindVideoFileProcess(index.get());
}

void CFindFile_Moro::SetParams_Moro(const char* path, int channel, int type, const TIME_PARA* start,
                                    const TIME_PARA* stop) {
  uint32_t from = 0, to = 0;
  packed_window(start, stop, &from, &to);
  const MoroRecordType t = moro_record_type(type);
  set_params(path, channel, t.code, from, to);
  m_sub_type_mask = t.sub_type_mask;
}

int CFindFile_Moro::FindVideoFileProcess(_FILE_HANDLE* index) {
  // The mask filters only when the type code is 2 and the mask is a selector; otherwise segments
  // of any sub-type pass.
  const bool by_sub_type = m_RecordType == 2 && is_sub_type_selector(m_sub_type_mask);
  PackedClock clock;
  auto per_file = [&](const IdxFileRecord& file, const unsigned char* segs, uint32_t count) {
    if (file.end == 0) return 0;  // a file still without an end time yields nothing
    for (uint32_t s = 0; s < count; ++s) {
      const MoroSegmentRecord seg = decode_moro_segment(record_view<kMoroSegmentSize>(segs + s * kMoroSegmentSize));
      if (m_RecordType != kAnyRecordType && m_RecordType != seg.type) continue;
      if (by_sub_type && seg.sub_type != m_sub_type_mask) continue;
      const uint32_t start = clock.pack(seg.start), end = clock.pack(seg.end);
      // Both comparisons are strict: for a window of 100 to 200, a segment of 50 to 100 is dropped
      // and one of 199 to 250 is kept.
      if (!(m_StartTime < end && start < m_StopTime)) continue;
      // Skipped segments still advance s, so a result holds its position among the file's records.
      StoredResult* node = append_segment(file.file_number, s, seg.type, start, end,
                                       seg.start_offset, seg.end_offset);
      if (node == nullptr) return -1;
      node->being_recorded = file.being_recorded ? 1 : 0;
    }
    return 0;
  };
  return walk_index(index, kMoroIndex, m_Channel, m_StartTime, m_StopTime, per_file, &m_lacks,
                    m_index_path);
}

}  // namespace volrec
