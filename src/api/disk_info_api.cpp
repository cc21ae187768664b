// Disk recognition for hosts: the same detection the searches run, plus the state of each
// v2.0 disk information copy, so a host never has to parse disk bytes itself.
#include <cstring>
#include <memory>

#include "core/last_error.h"
#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

int32_t copy_state(const char* file, uint64_t offset, STOR_ZEL_DISK_INFO_T* rec) {
  HdPtr h(HD_OpenFile(file, OSAL_OPEN_READ, 0));
  if (!h) return VOLREC_COPY_MISSING;
  return ReadZelDiskInfoByOffset_V20(h.get(), offset, rec) == 0 ? VOLREC_COPY_SOUND
                                                                 : VOLREC_COPY_DAMAGED;
}

void fill_info(const STOR_ZEL_DISK_INFO_T& rec, VOLREC_DISK_INFO* out) {
  out->main_log_offset = rec.main_log_offset();
  out->cur_log_offset = rec.cur_log_offset();
  out->file_area_start = rec.file_area_start();
  out->file_block_size = rec.file_block_size();
  out->index0_offset = rec.index0_offset();
  out->index1_offset = rec.index1_offset();
}

// Each copy on its own, raw offsets or ZELDISK0n.bin; the first sound one fills the fields.
void read_copies(const char* path, bool raw, VOLREC_DISK_INFO* out) {
  bool filled = false;
  for (int n = 0; n < 2; ++n) {
    STOR_ZEL_DISK_INFO_T rec{};
    if (raw) {
      out->info_copies[n] = copy_state(path, n == 0 ? kDiskInfoRawCopy1 : kDiskInfoRawCopy2, &rec);
    } else {
      char file[kDiskInfoPathSize];
      const char* name = n == 0 ? "ZELDISK00.bin" : "ZELDISK01.bin";
      out->info_copies[n] =
          compose_path(file, sizeof file, path, name) ? copy_state(file, 0, &rec) : VOLREC_COPY_MISSING;
    }
    if (!filled && out->info_copies[n] == VOLREC_COPY_SOUND) {
      fill_info(rec, out);
      filled = true;
    }
  }
}

bool has_marker(const char* path) {
  char file[kDiskPathSize];
  if (!compose_path(file, sizeof file, path, "ZELWS")) return false;
  HdPtr h(HD_OpenFile(file, OSAL_OPEN_READ, 0));
  return h != nullptr;
}

}  // namespace
}  // namespace volrec

extern "C" VOLREC_API int VOLREC_GetDiskInfo(const char* path, VOLREC_DISK_INFO* info) {
  using namespace volrec;
  if (path == nullptr || info == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  std::memset(info, 0, sizeof *info);
  info->layout = -1;
  if (CheckDirName(path) < 0) {
    set_last_error(VOLREC_ERR_PATH);
    return 0;
  }
  info->marker = has_marker(path) ? 1 : 0;
  const int layout = GetHDVerion(path);
  info->layout = layout;
  if (layout == LAYOUT_V20) {
    info->raw = IsZelPhysicalHardDisk(path);
    read_copies(path, info->raw != 0, info);
  }
  if (layout == -1) return 0;  // GetHDVerion left its code
  if (layout < LAYOUT_MORO || layout > LAYOUT_V20) {
    set_last_error(VOLREC_ERR_VERSION);
    return 0;
  }
  return 1;
}
