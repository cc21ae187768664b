/*
 * Turns a Saba segment's index record into the byte range, encoder byte and frame-information
 * bounds that the base class streams and searches. StartGetStream does this before it starts the
 * worker; SetPosByTime later reuses the stored bounds. A byte-range name bypasses the index and
 * leaves both frame-information bounds at 0.
 */
#include "stream/get_by_file_saba.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/debug.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/saba_index.h"
#include "disk/hd_file.h"
#include "media/media_header.h"
#include "media/ps_format.h"

namespace volrec {

int CGetByFile_Saba::GetInfo_Saba() {
  if (AnalyzeFileName() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---the FileName is error!");
    return -1;
  }
  // Footage found without a record: no encoder byte, no frame-information area.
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
  // Must come before GetInfo_Saba: it resets m_FileInfo, and would wipe the encoder byte that the
  // header is built from.
  clear_header(LAYOUT_SABA);
  if (GetInfo_Saba() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---Get Infor error!");
    return -1;
  }
  if (m_NamedRange) return begin_with_stream_header();
  return begin_with_encoder_header();
}

int CGetByFile_Saba::SetPosByTime(const TIME_PARA* time) {
  return set_pos_by_time_ps(time, m_FrameInfoStart, m_FrameInfoEnd);
}

}  // namespace volrec
