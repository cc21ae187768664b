// The by-file stream of a Saba disk (layout 2): the segment's byte range, encoder byte and
// frame-information area come from the sound index copy; its media header is built from
// the encoder byte; positioning by time goes through the frame-information area, else
// through the program stream. Footage named by its byte range has neither record nor
// encoder byte: its header comes from the stream's own map.
#pragma once

#include <cstdint>

#include "stream/get_stream_by_file.h"

namespace volrec {

class CGetByFile_Saba : public CGetStreamByFile {
 public:
  using CGetStreamByFile::CGetStreamByFile;

  int StartGetStream() override;
  int SetPosByTime(const TIME_PARA* time) override;

  int GetInfo_Saba();

 private:
  uint32_t m_FrameInfoStart = 0;
  uint32_t m_FrameInfoEnd = 0;
};

}  // namespace volrec
