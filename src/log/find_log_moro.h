// Log search of Moro disks: the logFile.bin ring, read from the oldest entry onward.
#pragma once

#include "disk/hd_file.h"
#include "layout/moro_log.h"
#include "log/find_log.h"

namespace volrec {

class CFindLog_Moro : public CFindLog {
 public:
  CFindLog_Moro();
  ~CFindLog_Moro() override = default;

  int FindVideoLog(const char* path, char mode, unsigned int major, unsigned int minor,
                   TIME_PARA* start, TIME_PARA* end) override;

  // 0 when the header is sound, else -1 with last error VOLREC_ERR_CHECK (no code for a null
  // header).
  int CheckLogFile(const DVR_LOGFILE_HEADER* header);
  int FindVideoLogProcess(_FILE_HANDLE* file, const DVR_LOGFILE_HEADER* header);
  // Reads slots [from, to) in chunks; *count holds the budget on entry and the number of
  // entries kept on return.
  int CheckLog(_FILE_HANDLE* file, int from, int to, int* count);
  int SaveToUserResult(const LogEntry& entry);

 private:
  char m_szLogFile[kLogPathSize];
};

}  // namespace volrec
