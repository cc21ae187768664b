/*
 * Resolves a recording name on a v2.0 disk to byte offsets that the base class can stream and
 * search. GetInfo parses the name and takes one of four paths: folder or raw disk, each with a
 * segment record or a named byte range. Folder paths keep offsets relative to the block's own
 * file, while raw paths add the block's base on the device, so the base class reads both alike.
 * StartGetStream runs GetInfo before it starts the worker, and SetPosByTime relies on the bounds
 * stored then.
 */
#include "stream/get_by_file_v20.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/last_error.h"
#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/v20_records.h"
#include "search/find_file_v20.h"

namespace volrec {

namespace {

// The sign is tested before the cast, since segment -1 would become 18446744073709551615.
bool segment_record_offset(uint64_t block_size, int segment, uint64_t* offset) {
  return segment >= 0 &&
         v20_segment_record_offset(block_size, static_cast<uint64_t>(segment), offset);
}

}  // namespace

int CGetByFile_V20::GetInfo() {
  if (AnalyzeFileName() != 0) return -1;
  if (m_NamedRange) return IsZelPhysicalHardDisk(m_Folder) ? named_range_raw() : named_range_folder();
  return IsZelPhysicalHardDisk(m_Folder) ? get_info_raw() : get_info_folder();
}

// Footage found in a block with no record to name it by: the range lies in the block's data
// area, and the bytes must all be there (as take_named_range requires of a file).
int CGetByFile_V20::named_range_folder() {
  m_FileMode = 1;
  STOR_ZEL_DISK_INFO_T info{};
  if (ReadZelDiskInfo_V20(m_Folder, &info, 0) != 0) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  // The file's length alone would not do: it also covers the index area at the block's end, which
  // holds records and not footage.
  if (!range_in_data_area(info.file_block_size())) return -1;
  return take_named_range();
}

int CGetByFile_V20::named_range_raw() {
  STOR_ZEL_DISK_INFO_T info{};
  uint64_t base = 0, start = 0, end = 0;
  HdPtr device = open_raw_block(&info, &base);
  if (!device || !range_in_data_area(info.file_block_size())) return -1;
  long long size = 0;
  // Named offsets count from the block's start. With a base of 1000, the range 200 to 300 becomes
  // 1200 to 1300, and the device must hold at least 1300 bytes.
  if (HD_FileSeek(device.get(), 0, OSAL_SEEK_END, &size) == -1 || size < 0 ||
      __builtin_add_overflow(base, m_NamedStart, &start) || __builtin_add_overflow(base, m_NamedEnd, &end) ||
      end > static_cast<uint64_t>(size)) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  set_segment(start, end);
  return 0;
}

bool CGetByFile_V20::range_in_data_area(uint64_t block_size) {
  // The block size is compared with the index area first because the subtraction is unsigned: a
  // smaller block would wrap to a huge limit and let almost any range through.
  if (m_FileNumber < 0 || block_size < kV20BlockIndexArea || m_NamedEnd > block_size - kV20BlockIndexArea) {
    set_last_error(VOLREC_ERR_READ);
    return false;
  }
  return true;
}

HdPtr CGetByFile_V20::open_raw_block(STOR_ZEL_DISK_INFO_T* info, uint64_t* base) {
  m_FileMode = 0;
  // Replaces the path that AnalyzeFileName composed, so that the worker and the time search open
  // the device itself.
  std::snprintf(m_RecordPath, sizeof m_RecordPath, "%s", m_Folder);
  HdPtr device(HD_OpenFile(m_RecordPath, OSAL_OPEN_READ, 0));
  if (!device) {
    set_last_error(VOLREC_ERR_OPEN);
    return nullptr;
  }
  // The file base A x f + S, refused when it does not fit 64 bits (a damaged record).
  if (ReadZelDiskInfo_Nake_V20(device.get(), info) != 0 || m_FileNumber < 0 ||
      __builtin_mul_overflow(info->file_block_size(), static_cast<uint64_t>(m_FileNumber), base) ||
      __builtin_add_overflow(*base, info->file_area_start(), base)) {
    set_last_error(VOLREC_ERR_READ);
    return nullptr;
  }
  return device;
}

int CGetByFile_V20::get_info_raw() {
  STOR_ZEL_DISK_INFO_T info{};
  uint64_t base = 0, in_block = 0, record_at = 0;
  HdPtr device = open_raw_block(&info, &base);
  if (!device) return -1;
  const uint64_t block_size = info.file_block_size();
  segIdxRecord_V20 seg{};
  if (!segment_record_offset(block_size, m_SegmentNumber, &in_block) ||
      __builtin_add_overflow(base, in_block, &record_at) ||
      ReadSegInfo_V20(device.get(), record_at, &seg) != 0 ||
      !v20_segment_in_data_area(seg, block_size)) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  // The record's offsets are relative to the block: with a base of 5000, data from 100 to 900 is
  // streamed from 5100 to 5900.
  set_segment(base + seg.data_start, base + seg.data_end);
  m_FileInfo.encoding = seg.encoder;
  m_FrameInfoStart = base + seg.info_start;
  m_FrameInfoEnd = base + seg.info_end;
  return 0;
}

int CGetByFile_V20::get_info_folder() {
  m_FileMode = 1;
  STOR_ZEL_DISK_INFO_T info{};
  // Read for the block size, which decides where in the file the segment record lies and where the
  // data area ends.
  if (ReadZelDiskInfo_V20(m_Folder, &info, 0) != 0) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  HdPtr file(HD_OpenFile(m_RecordPath, OSAL_OPEN_READ, 0));
  if (!file) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  uint64_t record_at = 0;
  segIdxRecord_V20 seg{};
  if (!segment_record_offset(info.file_block_size(), m_SegmentNumber, &record_at) ||
      ReadSegInfo_V20(file.get(), record_at, &seg) != 0 ||
      !v20_segment_in_data_area(seg, info.file_block_size())) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  set_segment(seg.data_start, seg.data_end);
  m_FileInfo.encoding = seg.encoder;
  m_FrameInfoStart = seg.info_start;
  m_FrameInfoEnd = seg.info_end;
  return 0;
}

int CGetByFile_V20::StartGetStream() {
  // Resets m_FileInfo, so it has to run before GetInfo stores the encoder byte there.
  clear_header(LAYOUT_V20);
  if (GetInfo() != 0) return -1;
  if (m_NamedRange) return begin_with_stream_header();
  return begin_with_encoder_header();
}

int CGetByFile_V20::SetPosByTime(const TIME_PARA* time) {
  return set_pos_by_time_ps(time, m_FrameInfoStart, m_FrameInfoEnd);
}

}  // namespace volrec
