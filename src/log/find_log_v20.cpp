/*
 * Prepares a v2.0 log search by choosing two store paths and two offsets, then leaves the reading
 * to the inherited search_stores. In folder form the stores are two files read from offset 0; in
 * raw form both paths name the disk and the offsets come from its information record. An adopted
 * open must be handed over before FindVideoLog, and one search uses it up.
 */
#include "log/find_log_v20.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/last_error.h"
#include "layout/disk_info.h"

namespace volrec {

int CFindLog_V20_HardDisk::FindVideoLog(const char* path, char mode, unsigned int major,
                                        unsigned int minor, TIME_PARA* start, TIME_PARA* end) {
  if (path == nullptr || start == nullptr || end == nullptr ||
      std::strlen(path) >= kLogPathSize) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  // The search keeps nothing of the disk once it ran: the adopted open goes with it.
  HdPtr device = std::move(m_hDevice);
  // An open adopted for another path is dropped, and this path is then probed afresh.
  if (device && std::strncmp(m_DevicePath, path, sizeof m_DevicePath) != 0) device.reset();
  m_dwFolderFlag = device || IsZelPhysicalHardDisk(path) ? 0 : 1;
  SetParams(path, mode, major, minor, start, end);
  if (m_dwFolderFlag) {
    // Names that do not fit are refused, never cut into the name of another file.
    if (!compose_path(m_szMainLogPath, sizeof m_szMainLogPath, path, "logMainFile.bin") ||
        !compose_path(m_szCurLogPath, sizeof m_szCurLogPath, path, "logCurFile.bin")) {
      set_last_error(VOLREC_ERR_ARGUMENT);
      return -1;
    }
    m_MainLogOffset = m_CurLogOffset = 0;
  } else {
    // Read by the recognition just now, in the same order.
    STOR_ZEL_DISK_INFO_T info = m_DeviceInfo;
    // The copied record counts only with an adopted open; otherwise this read has to fill it.
    if (!device && ReadZelDiskInfo_V20(path, &info, 1) != 0) return -1;
    std::memset(m_szMainLogPath, 0, sizeof m_szMainLogPath);
    std::memset(m_szCurLogPath, 0, sizeof m_szCurLogPath);
    std::strncpy(m_szMainLogPath, path, sizeof m_szMainLogPath - 1);
    std::strncpy(m_szCurLogPath, path, sizeof m_szCurLogPath - 1);
    m_MainLogOffset = info.main_log_offset();
    m_CurLogOffset = info.cur_log_offset();
  }
  // A null device makes search_stores open the paths itself; an adopted one stays owned here until
  // the walk returns.
  return search_stores("mox---[CFindLog_V20_HardDisk::FindVideoLog]Check HDLog error!",
                       "mox---[CFindLog_V20_HardDisk::FindVideoLog]Check CurLog error!",
                       device.get());
}

void CFindLog_V20_HardDisk::adopt_raw_disk(const char* path, HdPtr device,
                                           const STOR_ZEL_DISK_INFO_T& info) {
  if (path == nullptr) return;
  std::snprintf(m_DevicePath, sizeof m_DevicePath, "%s", path);
  m_DeviceInfo = info;
  m_hDevice = std::move(device);
}

// Reached from the inherited block reads, so the shared walk steps by this layout's entry size.
int CFindLog_V20_HardDisk::CheckSegInfo(const char* block, int length, int* remaining) {
  return walk_block(reinterpret_cast<const unsigned char*>(block), length, remaining,
                    DVR_LOG_ENTRY_STOR_V20);
}

}  // namespace volrec
