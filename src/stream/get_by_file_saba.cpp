#include "stream/get_by_file_saba.h"

#include <cstring>

#include "core/debug.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/saba_index.h"
#include "media/media_header.h"

namespace volrec {

int CGetByFile_Saba::GetInfo_Saba() {
  if (AnalyzeFileName() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---the FileName is error!");
    return -1;
  }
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
  std::memset(media_header_, 0, sizeof media_header_);
  m_FileInfo = {};
  m_FileInfo.layout = LAYOUT_SABA;
  if (GetInfo_Saba() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---Get Infor error!");
    return -1;
  }
  int video = 0, audio = 0;
  getEncoderType(&m_FileInfo, &video, &audio);
  getMediainfo_forPlay(reinterpret_cast<char*>(media_header_), video, audio);
  return begin_streaming();
}

int CGetByFile_Saba::SetPosByTime(const TIME_PARA* time) {
  return set_pos_by_time_ps(time, m_FrameInfoStart, m_FrameInfoEnd);
}

}  // namespace volrec
