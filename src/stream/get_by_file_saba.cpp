#include "stream/get_by_file_saba.h"

#include "core/debug.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/saba_index.h"

namespace volrec {

int CGetByFile_Saba::GetInfo_Saba() {
  if (AnalyzeFileName() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---the FileName is error!");
    return -1;
  }
  // No record names the encoders of footage found without one: the header says the
  // defaults (encoder byte 0) and the frame-information area is unknown.
  if (m_NamedRange) return take_named_range();
  unsigned char raw[kSabaSegmentSize];
  if (read_index_segment(IDX_KIND_SABA, kSabaIndex, raw) != 0) return -1;
  const SabaSegmentRecord seg = decode_saba_segment(raw);
  set_segment(seg.start_offset, seg.end_offset);
  m_FileInfo.encoding = seg.encoder;
  m_FrameInfoStart = seg.info_start;
  m_FrameInfoEnd = seg.info_end;
  return 0;
}

int CGetByFile_Saba::StartGetStream() {
  clear_header(LAYOUT_SABA);
  if (GetInfo_Saba() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---Get Infor error!");
    return -1;
  }
  return begin_with_encoder_header();
}

int CGetByFile_Saba::SetPosByTime(const TIME_PARA* time) {
  return set_pos_by_time_ps(time, m_FrameInfoStart, m_FrameInfoEnd);
}

}  // namespace volrec
