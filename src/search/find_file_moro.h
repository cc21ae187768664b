// The search of a Moro disk (layout 1): as the Saba search over the smaller Moro records
// and 33 channel entries, with sub-type masks for the kinds of record type 2, and no result
// from a file whose end time is 0.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"
#include "search/find_file.h"

namespace volrec {

class CFindFile_Moro : public CFindFile {
 public:
  CFindFile_Moro() { m_Layout = 1; }

  int FindVideoFile(const char* path, int channel, int type, const TIME_PARA* start,
                    const TIME_PARA* stop) override;
  // Narrows the first and last results to the key frames of start and stop.
  int PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop) override;

  void SetParams_Moro(const char* path, int channel, int type, const TIME_PARA* start,
                      const TIME_PARA* stop);
  // Reads the open index and appends the results.
  int FindVideoFileProcess(_FILE_HANDLE* index);

  uint32_t sub_type_mask() const { return m_sub_type_mask; }

 protected:
  uint32_t m_sub_type_mask = 0;  // 2, 4, 8 or 16 select one kind of record type 2
};

}  // namespace volrec
