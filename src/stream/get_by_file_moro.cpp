#include "stream/get_by_file_moro.h"

#include <cstring>

#include "core/debug.h"
#include "core/time.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/moro_index.h"
#include "media/frame_group_search.h"
#include "media/media_header.h"

namespace volrec {

int CGetByFile_Moro::GetInfo_Moro() {
  if (AnalyzeFileName() != 0) return -1;
  if (m_NamedRange) return take_named_range();
  unsigned char raw[kMoroSegmentSize];
  if (read_index_segment(IDX_KIND_MORO, kMoroIndex, raw) != 0) return -1;
  const MoroSegmentRecord seg = decode_moro_segment(raw);
  set_segment(seg.start_offset, seg.end_offset);
  return 0;
}

int CGetByFile_Moro::StartGetStream() {
  if (GetInfo_Moro() != 0) return -1;
  // Footage found without a record begins at a frame group, not at a segment's start: its
  // own media header is not known, and 40 zero bytes say so rather than pass off other bytes.
  if (m_NamedRange) {
    std::memset(m_MediaHeader, 0, sizeof m_MediaHeader);
    return begin_streaming();
  }
  // The recording holds its own media header where the segment begins.
  _FileList info = {};
  info.layout = LAYOUT_MORO;
  if (GetVideoFileHead(m_RecordPath, static_cast<int64_t>(m_SegmentStart), &info,
                       reinterpret_cast<char*>(m_MediaHeader)) == -1)
    return -1;
  return begin_streaming();
}

int CGetByFile_Moro::SetPosByTime(const TIME_PARA* time) {
  if (time == nullptr) return -1;
  unsigned packed = 0;
  g_timestrutoDWORD(time, &packed);
  int r = 0;
  {
    MutexLock lock(m_PosMutex);
    HD_OutputDebug(HD_LOG_DEBUG, "mox---%s, %llu, %llu, %u, %d", m_RecordPath,
                   static_cast<unsigned long long>(m_SegmentStart),
                   static_cast<unsigned long long>(m_SegmentEnd), packed, 1);
    uint64_t position = m_CurrentPos.load();
    r = PreciseFileByTime_Zel(m_RecordPath, m_SegmentStart, m_SegmentEnd, packed, 1, &position);
    // Even a failed search may have written the frame it reached, as it does for the caller.
    move_to(position);
  }
  position_changed();
  return r == -1 ? -1 : 0;
}

}  // namespace volrec
