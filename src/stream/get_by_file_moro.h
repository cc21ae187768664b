// The by-file stream of a Moro disk (layout 1): the segment's byte range comes from the
// sound index copy; the recording carries its own media header at the segment start;
// positioning by time searches the frame-group stream.
#pragma once

#include "stream/get_stream_by_file.h"

namespace volrec {

class CGetByFile_Moro : public CGetStreamByFile {
 public:
  using CGetStreamByFile::CGetStreamByFile;

  int StartGetStream() override;
  int SetPosByTime(const TIME_PARA* time) override;

  int GetInfo_Moro();
};

}  // namespace volrec
