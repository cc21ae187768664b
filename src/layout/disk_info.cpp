#include "layout/disk_info.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/bytes.h"
#include "core/corrupt.h"
#include "core/debug.h"
#include "core/last_error.h"
#include "layout/index_check.h"
#include "layout/recording_names.h"
#include "volrec/volrec.h"

namespace volrec {

uint32_t STOR_ZEL_DISK_INFO_T::checksum() const { return get_u32(raw + kDiskInfoChecksumOffset); }
uint64_t STOR_ZEL_DISK_INFO_T::main_log_offset() const { return get_u64(raw + kDiskInfoMainLogOffset); }
uint64_t STOR_ZEL_DISK_INFO_T::cur_log_offset() const { return get_u64(raw + kDiskInfoCurLogOffset); }
uint64_t STOR_ZEL_DISK_INFO_T::file_area_start() const { return get_u64(raw + kDiskInfoFileAreaOffset); }
uint64_t STOR_ZEL_DISK_INFO_T::file_block_size() const { return get_u64(raw + kDiskInfoBlockSizeOffset); }
uint64_t STOR_ZEL_DISK_INFO_T::index0_offset() const { return get_u64(raw + kDiskInfoIndex0Offset); }
uint64_t STOR_ZEL_DISK_INFO_T::index1_offset() const { return get_u64(raw + kDiskInfoIndex1Offset); }

bool compose_path(char* out, unsigned long size, const char* folder, const char* name) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  if (folder == nullptr || name == nullptr) return false;
  const int n = std::snprintf(out, size, "%s//%s", folder, name);
  if (n < 0 || static_cast<unsigned long>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

namespace {

bool sum_matches(const STOR_ZEL_DISK_INFO_T& info) {
  // Zero bytes sum to their zero checksum: an all-zero record (an empty image, /dev/zero)
  // is no disk information record.
  bool all_zero = true;
  for (unsigned char b : info.raw) all_zero = all_zero && b == 0;
  if (all_zero) return false;
  return g_checkByteSum(info.raw + kDiskInfoSummedFrom, kDiskInfoSize - kDiskInfoSummedFrom) ==
         info.checksum();
}

}  // namespace

int CheckZelDiskInfo_V20(const STOR_ZEL_DISK_INFO_T* info) {
  if (info == nullptr) return -1;
  return sum_matches(*info) ? 0 : -1;
}

int ReadZelDiskInfoByOffset_V20(_FILE_HANDLE* handle, unsigned long long offset,
                                STOR_ZEL_DISK_INFO_T* out) {
  if (out == nullptr) return -1;
  if (!hd_read_exact(handle, offset, out->raw, kDiskInfoSize)) return -1;
  if (sum_matches(*out)) return 0;
  note_corrupt("disk information fails its checksum");
  return -1;
}

int ReadZelDiskInfo_Nake_V20(_FILE_HANDLE* handle, STOR_ZEL_DISK_INFO_T* out) {
  if (out == nullptr) return -1;
  if (ReadZelDiskInfoByOffset_V20(handle, kDiskInfoRawCopy1, out) == 0) return 0;
  return ReadZelDiskInfoByOffset_V20(handle, kDiskInfoRawCopy2, out) == 0 ? 0 : -1;
}

int g_ReadZelDiskInfo(_FILE_HANDLE* handle, STOR_ZEL_DISK_INFO_T* out) {
  if (out == nullptr) return -1;
  // Takes what the first copy holds, unchecked; a short read is not refused here.
  return hd_read_at(handle, kDiskInfoRawCopy1, out->raw, kDiskInfoSize) == -1 ? -1 : 0;
}

namespace {

// The raw form of ReadZelDiskInfo_V20; with `keep`, the device stays open there once read.
int read_raw_disk_info(const char* path, STOR_ZEL_DISK_INFO_T* out, HdPtr* keep) {
  HdPtr h(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!h) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---Can't open %s!", path);
    return -1;
  }
  if (ReadZelDiskInfo_Nake_V20(h.get(), out) != 0) return -1;
  if (keep != nullptr) *keep = std::move(h);
  return 0;
}

// IsV20SaveType, keeping a raw disk recognised in *checked.
int v20_save_type(const char* path, CheckedIndex* checked) {
  if (checked == nullptr || path == nullptr) return IsV20SaveType(path);
  STOR_ZEL_DISK_INFO_T info{};
  if (read_raw_disk_info(path, &info, &checked->raw_v20) == 0) {
    checked->raw_v20_info = info;
    std::snprintf(checked->folder, sizeof checked->folder, "%s", path);
    return 1;
  }
  return CheckAllZelDisk_V20(path, 0) == 0 ? 1 : 0;
}

bool recognised_raw_v20(const char* path, const CheckedIndex* checked) {
  return checked != nullptr && checked->raw_v20 && path != nullptr &&
         std::strncmp(checked->folder, path, sizeof checked->folder) == 0;
}

}  // namespace

int ReadZelDiskInfo_V20(const char* path, STOR_ZEL_DISK_INFO_T* out, int raw) {
  if (path == nullptr || out == nullptr) return -1;
  if (raw) return read_raw_disk_info(path, out, nullptr);
  for (int n = 0; n < 2; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "ZELDISK%02d.bin", n);
    char full[kDiskInfoPathSize];
    if (!compose_path(full, sizeof full, path, name)) return -1;
    HdPtr h(HD_OpenFile(full, OSAL_OPEN_READ, 0));
    // A missing ZELDISK00.bin is not covered by ZELDISK01.bin.
    if (!h) return -1;
    if (ReadZelDiskInfoByOffset_V20(h.get(), 0, out) == 0) return 0;
  }
  return -1;
}

int CheckAllZelDisk_V20(const char* path, int raw) {
  STOR_ZEL_DISK_INFO_T scratch{};
  return ReadZelDiskInfo_V20(path, &scratch, raw);
}

int IsV20SaveType(const char* path) {
  if (CheckAllZelDisk_V20(path, 1) != -1) return 1;
  return CheckAllZelDisk_V20(path, 0) == 0 ? 1 : 0;
}

int IsZelPhysicalHardDisk(const char* path) { return CheckAllZelDisk_V20(path, 1) == 0 ? 1 : 0; }

// The longest disk path taken: every name composed inside a folder must fit its buffer
// (the disk information copy in 256 bytes is the tightest), or the disk would be
// recognised, or not, by a name cut short.
constexpr size_t kMaxDiskPath = 256 - sizeof "//ZELDISK00.bin";

int CheckDirName(const char* path) { return CheckDirName(path, nullptr); }

int CheckDirName(const char* path, CheckedIndex* checked) {
  const size_t len = path ? std::strlen(path) : 0;
  if (len < 2 || len > kMaxDiskPath) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The version is error!");
    return -1;
  }
  char full[kDiskPathSize];
  if (compose_path(full, sizeof full, path, "ZELWS")) {
    HdPtr h(HD_OpenFile(full, OSAL_OPEN_READ, 0));
    if (h) return 0;
  }
  HD_OutputDebug(HD_LOG_DEBUG, "mox---Can't open ZELWS file. May be v2.0 hard disk!");
  return v20_save_type(path, checked) ? 0 : -1;
}

namespace {

enum class LayoutRead { Ok, CannotOpen, CannotRead, Short };

// The layout number at byte 8 of one index copy; with `keep`, the copy stays open there
// once its number is read.
LayoutRead read_layout(const char* folder, int copy, char (&full)[kDiskPathSize], int* layout,
                       HdPtr* keep) {
  HdPtr h;
  if (compose_path(full, sizeof full, folder, kIndexFileNames[copy]))
    h.reset(HD_OpenFile(full, OSAL_OPEN_READ, 0));
  if (!h) return LayoutRead::CannotOpen;
  unsigned char head[12] = {};
  const int64_t got = hd_read_at(h.get(), 0, head, sizeof head);
  if (got == -1) return LayoutRead::CannotRead;
  if (got < static_cast<int64_t>(sizeof head)) return LayoutRead::Short;
  *layout = static_cast<int>(get_u32(head + 8));
  if (keep != nullptr) *keep = std::move(h);
  return LayoutRead::Ok;
}

// True when the copy passes the index check of the layout it names; the check goes to
// *checked, through `opened00` when index00.bin is open already.
bool copy_gives_layout(const char* folder, int copy, int layout, CheckedIndex* checked,
                       HdPtr opened00) {
  if (layout != LAYOUT_MORO && layout != LAYOUT_SABA) return false;
  check_index_copies(folder, layout == LAYOUT_MORO ? IDX_KIND_MORO : IDX_KIND_SABA, checked,
                     std::move(opened00));
  return checked->sound == IDX_BOTH || checked->sound == copy;
}

}  // namespace

int GetHDVerion(const char* path) {
  CheckedIndex unused;
  return GetHDVerion(path, &unused);
}

int GetHDVerion(const char* path, CheckedIndex* checked) {
  if (path == nullptr) return -1;
  if (recognised_raw_v20(path, checked) || IsV20SaveType(path)) return LAYOUT_V20;
  char full[kDiskPathSize], full01[kDiskPathSize];
  int layout = 0, layout01 = 0;
  HdPtr index00;
  const LayoutRead r = read_layout(path, 0, full, &layout, &index00);
  if (r == LayoutRead::Ok && copy_gives_layout(path, 0, layout, checked, std::move(index00)))
    return layout;
  // index00.bin is unreadable, short or damaged: the disk keeps a second copy for this.
  if (read_layout(path, 1, full01, &layout01, nullptr) == LayoutRead::Ok &&
      copy_gives_layout(path, 1, layout01, checked, nullptr)) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---The layout number comes from %s!", full01);
    return layout01;
  }
  switch (r) {
    case LayoutRead::Ok:
      return layout;
    case LayoutRead::CannotOpen:
      HD_OutputDebug(HD_LOG_DEBUG, "mox---Can't open the directory index file %s!", full);
      set_last_error(VOLREC_ERR_OPEN);
      return -1;
    case LayoutRead::CannotRead:
      HD_OutputDebug(HD_LOG_DEBUG, "mox---Can't read the index file %s!", full);
      set_last_error(VOLREC_ERR_READ);
      return -1;
    case LayoutRead::Short:
      HD_OutputDebug(HD_LOG_DEBUG, "mox---The index file %s holds no layout number!", full);
      report_corrupt(VOLREC_ERR_READ, "index file too short for its layout number");
      return -1;
  }
  return -1;
}

}  // namespace volrec
