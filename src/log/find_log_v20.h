// Log search of v2.0 disks: the Saba stores with 68-byte entries, as two files of a folder
// or as two areas of a raw disk (or disk image) named by its disk information record.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"
#include "log/find_log_saba.h"

namespace volrec {

class CFindLog_V20_HardDisk : public CFindLog_Saba {
 public:
  CFindLog_V20_HardDisk() { m_entry_format = DVR_LOG_ENTRY_STOR_V20; }
  ~CFindLog_V20_HardDisk() override = default;

  int FindVideoLog(const char* path, char mode, unsigned int major, unsigned int minor,
                   TIME_PARA* start, TIME_PARA* end) override;
  int CheckSegInfo(const char* block, int length, int* remaining) override;

  bool folder_form() const { return m_dwFolderFlag != 0; }

  // The raw disk the recognition opened at `path` and the disk information it read there:
  // a search of that path reads both log stores through this open instead of reopening it.
  void adopt_raw_disk(const char* path, HdPtr device, const STOR_ZEL_DISK_INFO_T& info);

 private:
  uint32_t m_dwFolderFlag = 0;  // 1 = folder form, 0 = raw form
  HdPtr m_hDevice;              // adopted, until the search reads through it
  char m_DevicePath[kDiskPathSize] = {};
  STOR_ZEL_DISK_INFO_T m_DeviceInfo{};
};

}  // namespace volrec
