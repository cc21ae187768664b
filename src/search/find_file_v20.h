// The search of a v2.0 disk (layout 3), in a folder (ZELDISK files, INDEX00.bin and
// INDEX01.bin, one "vyd%05d.mp4" per file block) or on a raw disk (the disk information
// record at byte 512, both index copies and the file blocks inside the device). The index
// database names, under a GUID per channel, the disk address of every recording block; each
// block's last mebibyte holds its file record and segment records, which give the results.
//
// Results come in GUID order, within a GUID in key order, within a block in segment order.
// Times are seconds counts; on a raw disk the offsets are device offsets.
#pragma once

#include <cstdint>
#include <memory>

#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/v20_records.h"
#include "search/find_file.h"
#include "volrec/indexdb.h"

namespace volrec {

class LeafReadAhead;

class CFindFile_V20_HardDisk : public CFindFile {
 public:
  enum : int { kModeRaw = 0, kModeFolder = 1 };

  CFindFile_V20_HardDisk() { m_Layout = LAYOUT_V20; }
  ~CFindFile_V20_HardDisk() override;

  // Raw mode when the path itself holds a valid disk information record, else folder mode.
  int FindVideoFile(const char* path, int channel, int type, const TIME_PARA* start,
                    const TIME_PARA* stop) override;
  // Narrows the first and last results to the key frames of start and stop.
  int PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop) override;

  // Disk path, channel, record type code and the window in seconds (a null start is 0, a
  // null stop 0xFFFFFFFF). Always 0.
  int SetParams(const char* path, int channel, int type, const TIME_PARA* start,
                const TIME_PARA* stop);
  // Runs the search of the mode FindVideoFile chose: 0, or -1.
  int SearchFile();
  // Folder mode: -1 without a code when no disk information file is valid or its block size is
  // unusable; -1 with VOLREC_ERR_INDEX_DB when the index database cannot be opened or walked.
  int SearchFile_FAT32();
  // Raw mode: -1 with VOLREC_ERR_OPEN when the device cannot be opened, without a code when its
  // disk information cannot be read or its block size is unusable, with VOLREC_ERR_INDEX_DB when
  // the index database cannot be opened or walked.
  int SearchFile_NAKE();

  // Reads the disk information record at `offset` of an open device into `info` and takes
  // the file-area start and block size from it: 0, or -1 when 512 bytes cannot be read
  // there or they fail their checksum.
  int ReadZelDiskInfo(_FILE_HANDLE* device, uint64_t offset, STOR_ZEL_DISK_INFO_T* info);
  // Opens the index database the disk information (raw mode) or the folder names, and
  // reads the blocks of every recording GUID of the channel: 0, or -1 when the database
  // cannot be opened or its GUIDs cannot be walked.
  int SearchVideoFileByBTree(const STOR_ZEL_DISK_INFO_T* info);
  // 0 when the GUID names the recordings of the requested channel (channel in bytes 9..10,
  // not FE FE or FF FF, and sub-number 0 in bytes 11..12), else -1.
  int CheckInfoFromGUID(const uint8_t* guid) const;
  // Reads the block of every key of the GUID until one cannot be read. Always 0.
  int GetFilesByGUID(STOR_DATABASE_T* db, const uint8_t* guid);
  // Reads the file record of the block at disk address `address` and every segment record
  // it names: 0, or -1 when the block or its file record cannot be read.
  int ReadFileInfo(uint64_t address);
  // Exactly 512 bytes at `offset`: 0, else -1.
  int ReadFileInfoByOffset(_FILE_HANDLE* handle, uint64_t offset, fileIdxRecord_V20* out);
  // Reads segment record `segment` of block `file_number` at `offset` and appends it when
  // its type matches and it overlaps the window: 0 (a result or not), -1 when it cannot be
  // read, its type differs or no node can be had.
  int ReadSegInfo(_FILE_HANDLE* handle, uint64_t offset, uint32_t file_number, uint32_t segment);

  int search_mode() const { return m_SearchMode; }
  bool read_raw_disk() const override { return m_SearchMode == kModeRaw; }
  uint64_t file_area_start() const { return m_FileAreaStart; }
  uint64_t file_block_size() const { return m_FileBlockSize; }

 private:
  void take_geometry(const STOR_ZEL_DISK_INFO_T& info);  // S and B
  // Records that the block at `address` (file number `file_number`, or VOLREC_LACK_NONE) was
  // passed over for `reason`, the read asked at `offset` of its block file or the raw disk;
  // segment and count as VOLREC_FIND_LACK has them.
  [[gnu::cold, gnu::noinline]] void note_block_lack(uint32_t reason, uint64_t address,
                                                     uint32_t file_number, uint64_t offset,
                                                     uint32_t segment = VOLREC_LACK_NONE,
                                                     uint32_t count = 1);
  // Why a folder's block file gave no file record: the file is missing, is not a file, or
  // (`otherwise`) the reason the read gave.
  uint32_t folder_block_reason(uint32_t file_number, uint32_t otherwise) const;
  // False (after a debug line) when B cannot hold a block's index area.
  bool geometry_usable() const;
  // The keys of one GUID from the cursor's key on, each block read (as GetFilesByGUID
  // reads them) until one cannot be; the cursor is left on the next GUID's first key, or
  // fresh when the walk stopped otherwise.
  void walk_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* cursor, const uint8_t* guid,
                 LeafReadAhead* ahead);
  // What ReadSegInfo does once the record is read.
  int take_segment(const unsigned char* record, uint32_t file_number, uint32_t segment);
  // What selects a block's results: the type and window, the block's size, and where the
  // block starts in what holds it (for what the search tells of records it passes over).
  struct BlockFilter {
    uint32_t record_type, window_start, window_stop;
    uint64_t block_size;
    uint64_t base;  // 0 in a folder's file, its device offset on a raw disk
  };
  BlockFilter block_filter(uint32_t file_number) const;
  // note_block_lack of one segment record of the block `f` selects.
  [[gnu::cold, gnu::noinline]] void note_segment_lack(uint32_t reason, const BlockFilter& f,
                                                       uint32_t file_number, uint32_t segment);
  // A segment of the wanted type appended when it lies in the window: 0 (a result or not),
  // -1 when it lies outside its block or no room can be had.
  int keep_in_window(const segIdxRecord_V20& seg, const BlockFilter& f, uint32_t file_number,
                     uint32_t segment, bool being_recorded);
  // The first `count` segment records at `records`, as take_segment would take each where
  // nobody takes debug lines; the one of index `open_segment` is the one being recorded.
  void take_segments(const unsigned char* records, uint32_t count, uint32_t file_number,
                     uint32_t open_segment);
  // Records first .. first + count - 1 of the index area at `p` (record 0 the file record)
  // with one read into m_Records at their places: how many whole ones were read (fewer
  // when the block is cut short).
  uint32_t read_records(_FILE_HANDLE* handle, uint64_t p, uint32_t first, uint32_t count);

  // What the first read of a block's index area takes: its file record and the segment
  // records of most blocks.
  static constexpr uint32_t kV20FirstRead = 8;
  uint32_t m_first_read = kV20FirstRead;  // records the next block's first read takes
  std::unique_ptr<unsigned char[]> m_Records;  // a block's index area, made on first use
  // Whether anyone takes debug lines, asked once a block: the lines a segment writes cost
  // more than its decoding when nobody does.
  bool m_trace = true;

  const uint8_t* m_walk_guid = nullptr;  // the GUID whose keys are being walked, for its lacks
  _FILE_HANDLE* m_hDevice = nullptr;  // the raw device while SearchFile_NAKE runs
  // The disk folder while a folder search walks its database (OSAL_OpenFolder; -1 when it
  // cannot be held): its block files open by name in it.
  int m_Folder = -1;
  uint64_t m_FileAreaStart = 0;       // S: device offset of block 0
  uint64_t m_FileBlockSize = 0;       // B
  int m_SearchMode = -1;              // kModeRaw or kModeFolder, set by FindVideoFile
};

// Reads exactly one 512-byte segment record at `offset`: 0, else -1 (the by-file stream
// reads the segment it plays through this).
int ReadSegInfo_V20(_FILE_HANDLE* handle, uint64_t offset, segIdxRecord_V20* out);

}  // namespace volrec
