// The search of a Saba disk (layout 2): the ring of file records and the 49 channel entries
// of the sound index copy, the segments of every file of the channel that touches the
// window, kept when their type matches and they overlap the window.
#pragma once

#include "disk/hd_file.h"
#include "search/find_file.h"

namespace volrec {

class CFindFile_Saba : public CFindFile {
 public:
  CFindFile_Saba() { m_Layout = 2; }

  int FindVideoFile(const char* path, int channel, int type, const TIME_PARA* start,
                    const TIME_PARA* stop) override;
  // Narrows the first and last results to the key frames of start and stop.
  int PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop) override;

  void SetParams_Saba(const char* path, int channel, int type, const TIME_PARA* start,
                      const TIME_PARA* stop);
  // Reads the open index and appends the results.
  int FindVideoFileProcess(_FILE_HANDLE* index);
};

}  // namespace volrec
