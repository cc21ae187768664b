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
  clear_header(LAYOUT_SABA);
  if (GetInfo_Saba() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---Get Infor error!");
    return -1;
  }
  if (m_NamedRange) return begin_with_stream_header();
  return begin_with_encoder_header();
}

int CGetByFile_Saba::begin_with_stream_header() {
  // The encoder byte's defaults, where the stream's first map declares nothing.
  int video = 0, audio = 0;
  getEncoderType(&m_FileInfo, &video, &audio);
  const uint64_t n = std::min<uint64_t>(kStreamTypesWindow, m_SegmentLength);
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kStreamTypesWindow]);
  HdPtr file(HD_OpenFile(m_RecordPath, OSAL_OPEN_READ, 0));
  if (buf && file && n > 0 && hd_read_exact(file.get(), m_SegmentStart, buf.get(), n)) {
    unsigned at = 0, from = 0;
    while (from < n && SeekPSM_Ps(buf.get() + from, static_cast<unsigned>(n - from), SEEK_FORWARD, &at) == 0) {
      int v = -1, a = -1;
      const unsigned map = from + at;
      if (ParseStreamTypes_Ps(buf.get() + map, static_cast<unsigned>(n - map), &v, &a) == 0) {
        if (v != -1) video = v;
        if (a != -1) audio = a;
        break;
      }
      from = map + 1;
    }
  }
  getMediainfo_forPlay(reinterpret_cast<char*>(m_MediaHeader), video, audio);
  return begin_streaming();
}

int CGetByFile_Saba::SetPosByTime(const TIME_PARA* time) {
  return set_pos_by_time_ps(time, m_FrameInfoStart, m_FrameInfoEnd);
}

}  // namespace volrec
