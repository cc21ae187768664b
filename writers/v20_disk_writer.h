// v2.0 disks in both forms, written with the public index database functions only, so the
// test builders and `volrec sample` share them: a folder (ZELDISK00.bin, ZELDISK01.bin,
// INDEX00.bin, INDEX01.bin and one sparse "vyd%05d.mp4" per file block) or one sparse raw
// image (disk information at byte 512 and its copy, both index copies, the file area). Each
// file block ends with its file record and segment records; the index database holds the
// keys given, which name the blocks by disk address under a GUID of channel and sub-number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/fs.h"
#include "volrec/indexdb.h"

namespace volrec::writers {

// A recording GUID: channel in bytes 9..10, sub-number in 11..12, a serial in 0..3.
std::vector<uint8_t> make_guid(uint16_t channel, uint16_t sub = 0, uint32_t serial = 0);
// A leaf key group with these fields.
STOR_BTREE_KEYGROUP_T make_key(const std::vector<uint8_t>& guid, uint32_t status, uint32_t start,
                               uint32_t end, uint64_t key_id);

struct V20Segment {
  uint8_t type = 1;
  uint8_t encoder = 0;
  uint32_t start = 0, end = 0;            // seconds
  uint32_t data_start = 0, data_end = 0;  // offsets within the block
  uint32_t info_start = 0, info_end = 0;  // frame-information area within the block
};

// A segment of `type` from `start` to `end`, its bytes at [data_start, data_end).
V20Segment v20_seg(uint8_t type, uint32_t start, uint32_t end, uint32_t data_start = 0,
                   uint32_t data_end = 0);

constexpr uint32_t kAutoCount = 0xFFFFFFFFu;

struct V20Block {
  uint32_t number = 0;  // f: at S + f x B, or "vyd%05d.mp4"
  // 16 and 21 make one more record than the count valid (the segment being recorded).
  uint32_t state = 0;
  // The file record's count; kAutoCount: the records written, less the open one for 16, 21.
  uint32_t segment_count = kAutoCount;
  std::vector<V20Segment> segments;  // records written, from record 0
  Bytes data;                        // written at block offset 0 (the recording), if any
};

struct V20Key {
  std::vector<uint8_t> guid;  // 16 bytes, from make_guid(channel, sub, serial)
  uint64_t address = 0;       // lKeyId: disk address of the block
  uint32_t status = 16;
  uint32_t start = 0, end = 0;  // only logged by the search
};

struct V20Disk {
  uint64_t file_area_start = 0x6000000;  // S (96 MiB, past the second disk information copy)
  uint64_t block_size = 0x200000;        // B (2 MiB: 1 MiB of data and the index area)
  uint64_t index0_offset = 0x100000;     // raw form: the two tree copies
  uint64_t index1_offset = 0x2000000;
  uint64_t db_capacity = 0;  // keys the database is sized for; 0: the keys given, at least 64
  std::vector<V20Block> blocks;
  std::vector<V20Key> keys;
  // Keys the recorder wrote and deleted again: inserted after `keys`, then deleted. The
  // blocks the deletes freed keep the node bytes they held before the deletes past a free
  // block's own links (what its checksum covers), as a recorder that frees a block by writing
  // its prefix only leaves them.
  std::vector<V20Key> deleted_keys;

  uint64_t address(uint32_t f) const { return file_area_start + f * block_size; }
  // Adds a block and a recording key (status 16) naming it under make_guid(channel, 0, serial).
  V20Block& add_recording(uint16_t channel, uint32_t f, std::vector<V20Segment> segments,
                          uint32_t serial = 0);
  // Adds a key for block f under any GUID.
  void add_key(const std::vector<uint8_t>& guid, uint32_t f, uint32_t status = 16);
};

// The 512-byte records.
Bytes v20_file_record(uint32_t segment_count, uint32_t state);
Bytes v20_segment_record(const V20Segment& s);

// Writes the folder form into `folder` (which must exist), the database through its public
// functions (creation pauses and syncs as on a real disk; tests use the quiet wrappers).
void write_v20_folder_files(const std::string& folder, const V20Disk& disk);
// Writes the raw form into the image file (created sparse).
void write_v20_image_file(const std::string& image, const V20Disk& disk);

// Where a block's file record lies: in its folder file (raw = false) or in the image.
uint64_t v20_file_record_offset(const V20Disk& disk, uint32_t f, bool raw);
// The folder file of block f: "<folder>/vyd%05d.mp4".
std::string v20_block_file(const std::string& folder, uint32_t f);

}  // namespace volrec::writers
