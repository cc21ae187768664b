// The by-file stream of a v2.0 disk (layout 3): the segment record lies in the last mebibyte
// of the recording's file block, inside the block's file in a disk folder or at an absolute
// offset of a raw disk. On a raw disk the recording is the device itself and every offset
// (segment, frame-information area, position) is a 64-bit device offset. Footage named by its
// byte range (found in a block whose records cannot be read) has no record: its header comes
// from the stream's own map.
#pragma once

#include <cstdint>

#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "stream/get_stream_by_file.h"

namespace volrec {

class CGetByFile_V20 : public CGetStreamByFile {
 public:
  using CGetStreamByFile::CGetStreamByFile;

  int StartGetStream() override;
  int SetPosByTime(const TIME_PARA* time) override;

  // The segment's byte range, encoder byte and frame-information area. 0, or -1 with error 4
  // (device, disk information file or recording cannot be opened) or 8 (the disk information
  // of a raw disk or the segment record cannot be read).
  int GetInfo();

  bool folder_form() const { return m_FileMode == 1; }
  uint64_t frame_info_start() const { return m_FrameInfoStart; }
  uint64_t frame_info_end() const { return m_FrameInfoEnd; }

 private:
  int get_info_raw();
  int get_info_folder();
  // The raw disk, opened and its disk information read, and where block m_FileNumber
  // begins on it; null with error 4 or 8.
  HdPtr open_raw_block(STOR_ZEL_DISK_INFO_T* info, uint64_t* base);
  // A byte-range name: the range within block m_FileNumber of a folder or a raw disk.
  int named_range_folder();
  int named_range_raw();
  bool range_in_data_area(uint64_t block_size);

  uint64_t m_FrameInfoStart = 0;
  uint64_t m_FrameInfoEnd = 0;
  int m_FileMode = 0;  // 1: a folder of recording files; 0: a raw disk
};

}  // namespace volrec
