/*
 * Turns a V20Disk description into files, in folder form or as one image. Both writers go through
 * the same steps: disk information, index database, then per block the recording bytes and the
 * index area, and finally growth to full size so that unwritten ranges read as zeros. The forms
 * differ only in paths and base offsets, so the helpers take a path and a start. The add_ methods
 * fill the description beforehand, and the layout fields must be set before they run because keys
 * store computed addresses.
 */
#include "writers/v20_disk_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "writers/disk_info_builder.h"

namespace volrec::writers {
namespace {

// At 512 bytes a record this holds 2048: the file record and at most 2047 segments. More would run
// past the block's end.
constexpr uint64_t kIndexArea = 1048576;  // the last MiB of a block
constexpr uint64_t kRecord = 512;

bool open_state(uint32_t state) { return state == 16 || state == 21; }

constexpr uint64_t kTreeBlock = 4096;
constexpr uint64_t kFreeLinksEnd = 32;  // a free block's prefix and links
constexpr uint32_t kNodeType = 2, kFreeType = 3;

// Little-endian. The top byte is cast first because a byte promotes to int, where 0x80 << 24 would
// not fit.
uint32_t u32_at(const Bytes& b, uint64_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One tree copy, whole (its block count from its head).
Bytes read_tree(const std::string& path, uint64_t start) {
  const Bytes head = read_at(path, start, kTreeBlock);
  uint64_t blocks = 0;
  // The block count is little-endian in bytes 96 to 103, so the loop starts at the highest byte.
  // Bytes 5, 1, 0... give 0x105 = 261 blocks, a read of 1069056 bytes.
  for (int i = 7; i >= 0; --i) blocks = (blocks << 8) | head[96 + i];
  return read_at(path, start, blocks * kTreeBlock);
}

// Gives every block a change freed the node bytes it held before, past the free links.
void unwipe_freed(const std::string& path, uint64_t start, const Bytes& before) {
  const Bytes after = read_tree(path, start);
  // Starts at the second block, since the first is the tree's head, and stops at the shorter copy
  // because only blocks present in both can be compared.
  for (uint64_t at = kTreeBlock; at + kTreeBlock <= std::min(before.size(), after.size()); at += kTreeBlock) {
    // Only a block that went from node to free qualifies; one that was already free has no node
    // bytes to bring back.
    if (u32_at(after, at) != kFreeType || u32_at(before, at) != kNodeType) continue;
    write_at(path, start + at + kFreeLinksEnd,
             Bytes(before.begin() + static_cast<long>(at + kFreeLinksEnd), before.begin() + static_cast<long>(at + kTreeBlock)));
  }
}

void apply(STOR_DATABASE_T* db, const std::vector<V20Key>& keys,
           int (*change)(STOR_DATABASE_T*, const STOR_BTREE_KEYGROUP_T*), const char* failed) {
  for (const V20Key& k : keys) {
    // make_key copies 16 bytes without looking at the length, so a shorter GUID must be stopped
    // here.
    if (k.guid.size() != 16) throw std::runtime_error("a GUID has 16 bytes");
    const STOR_BTREE_KEYGROUP_T kg = make_key(k.guid, k.status, k.start, k.end, k.address);
    if (change(db, &kg) != 0) {
      stor_db_close(db);
      throw std::runtime_error(failed);
    }
  }
}

void write_db(const std::string& path0, uint64_t start0, const std::string& path1, uint64_t start1,
              const V20Disk& disk) {
  auto db = std::make_unique<STOR_DATABASE_T>();
  std::memset(db.get(), 0, sizeof *db);
  std::snprintf(db->struTree[0].szPath, sizeof db->struTree[0].szPath, "%s", path0.c_str());
  std::snprintf(db->struTree[1].szPath, sizeof db->struTree[1].szPath, "%s", path1.c_str());
  db->struTree[0].lStartOff = start0;
  db->struTree[1].lStartOff = start1;
  db->iOpenMode = STOR_DB_OPEN_WRITE;
  // Deleted keys count too, because they sit in the tree together with the kept ones before the
  // deletes run. 10 kept and 3 deleted make 13, which is raised to 64; 100 stay 100.
  const size_t all = disk.keys.size() + disk.deleted_keys.size();
  uint64_t capacity = disk.db_capacity;
  if (capacity == 0) capacity = all < 64 ? 64 : all;
  if (stor_db_init(db.get(), capacity) != 0) throw std::runtime_error("stor_db_init failed");
  // With no keys the freshly initialised, empty trees are the result.
  if (all == 0) return;
  if (stor_db_open(db.get()) != 0) throw std::runtime_error("stor_db_open failed");
  apply(db.get(), disk.keys, stor_db_insert, "stor_db_insert failed (a duplicate key?)");
  apply(db.get(), disk.deleted_keys, stor_db_insert, "stor_db_insert failed (a duplicate key?)");
  stor_db_close(db.get());
  if (disk.deleted_keys.empty()) return;
  // The snapshots are read from the files, so they come after the close that ends the inserts and
  // before the deletes change any block.
  const Bytes before0 = read_tree(path0, start0), before1 = read_tree(path1, start1);
  if (stor_db_open(db.get()) != 0) throw std::runtime_error("stor_db_open failed");
  apply(db.get(), disk.deleted_keys, stor_db_delete, "stor_db_delete failed");
  stor_db_close(db.get());
  unwipe_freed(path0, start0, before0);
  unwipe_freed(path1, start1, before1);
}

DiskInfoFields disk_info_of(const V20Disk& disk) {
  DiskInfoFields f;
  f.file_area_start = disk.file_area_start;
  f.file_block_size = disk.block_size;
  f.index0_offset = disk.index0_offset;
  f.index1_offset = disk.index1_offset;
  return f;
}

// The block's index area: the file record, then one record per segment.
Bytes index_area_of(const V20Block& b) {
  uint32_t count = b.segment_count;
  if (count == kAutoCount) {
    count = static_cast<uint32_t>(b.segments.size());
    // A reader adds one record for the open states, so three segments in state 16 are stored as
    // count 2. The zero check keeps an empty block from wrapping to 0xFFFFFFFF. A count given
    // explicitly is written as it is, even if it disagrees with the records.
    if (open_state(b.state) && count > 0) --count;
  }
  Bytes out = v20_file_record(count, b.state);
  for (const V20Segment& s : b.segments) {
    const Bytes r = v20_segment_record(s);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Only ever enlarges; a file already longer keeps its tail.
void grow_to(const std::string& path, uint64_t size) {
  if (file_size(path) < size) truncate_to(path, size);
}

}  // namespace

// The serial is stored high byte first, channel and sub low byte first: channel 0x0102 gives g[9]
// = 2 and g[10] = 1. The other bytes stay zero.
std::vector<uint8_t> make_guid(uint16_t channel, uint16_t sub, uint32_t serial) {
  std::vector<uint8_t> g(16, 0);
  g[0] = static_cast<uint8_t>(serial >> 24);
  g[1] = static_cast<uint8_t>(serial >> 16);
  g[2] = static_cast<uint8_t>(serial >> 8);
  g[3] = static_cast<uint8_t>(serial);
  g[9] = static_cast<uint8_t>(channel);
  g[10] = static_cast<uint8_t>(channel >> 8);
  g[11] = static_cast<uint8_t>(sub);
  g[12] = static_cast<uint8_t>(sub >> 8);
  return g;
}

STOR_BTREE_KEYGROUP_T make_key(const std::vector<uint8_t>& guid, uint32_t status, uint32_t start,
                               uint32_t end, uint64_t key_id) {
  STOR_BTREE_KEYGROUP_T kg{};
  kg.lChildNodeId = ~0ull;  // a leaf's key group has no child
  std::memcpy(kg.struKey.byGuid, guid.data(), 16);
  kg.struKey.iStatus = status;
  kg.struKey.dwStartTime = start;
  kg.struKey.dwEndTime = end;
  kg.struKey.lKeyId = key_id;
  return kg;
}

V20Segment v20_seg(uint8_t type, uint32_t start, uint32_t end, uint32_t data_start,
                   uint32_t data_end) {
  V20Segment s;
  s.type = type;
  s.start = start;
  s.end = end;
  s.data_start = data_start;
  s.data_end = data_end;
  return s;
}

// The returned reference points into `blocks`, so the next block added may invalidate it.
V20Block& V20Disk::add_recording(uint16_t channel, uint32_t f, std::vector<V20Segment> segments,
                                 uint32_t serial) {
  V20Block b;
  b.number = f;
  b.segments = std::move(segments);
  blocks.push_back(std::move(b));
  V20Key k;
  k.guid = make_guid(channel, 0, serial);
  // Fixed at this moment from the layout fields: with the defaults block 3 gives 0x6000000 + 3 x
  // 0x200000 = 0x6600000.
  k.address = address(f);
  // Read from the stored block because `segments` has been moved from. The key spans first start
  // to last end, so segments should come in time order; without segments both times stay 0.
  if (!blocks.back().segments.empty()) {
    k.start = blocks.back().segments.front().start;
    k.end = blocks.back().segments.back().end;
  }
  keys.push_back(std::move(k));
  return blocks.back();
}

void V20Disk::add_key(const std::vector<uint8_t>& guid, uint32_t f, uint32_t status) {
  V20Key k;
  k.guid = guid;
  k.address = address(f);
  k.status = status;
  keys.push_back(std::move(k));
}

Bytes v20_file_record(uint32_t segment_count, uint32_t state) {
  Bytes b(kRecord, 0);
  le32(b, 20, segment_count);
  le32(b, 40, state);
  return b;
}

Bytes v20_segment_record(const V20Segment& s) {
  Bytes b(kRecord, 0);
  b[36] = s.type;
  b[38] = s.encoder;
  le32(b, 40, s.start);
  le32(b, 48, s.end);
  le32(b, 72, s.data_start);
  le32(b, 76, s.data_end);
  // The information area's end comes before its start here, the reverse of the data pair at 72 and
  // 76.
  le32(b, 108, s.info_end);
  le32(b, 112, s.info_start);
  return b;
}

// With the defaults block 2 gives 0x100000 in its folder file and 0x6500000 in the image. The
// block size must be at least 1 MiB, or the folder offset wraps below zero.
uint64_t v20_file_record_offset(const V20Disk& disk, uint32_t f, bool raw) {
  return (raw ? disk.address(f) : 0) + disk.block_size - kIndexArea;
}

std::string v20_block_file(const std::string& folder, uint32_t f) {
  char name[32];
  std::snprintf(name, sizeof name, "/vyd%05u.mp4", f);
  return folder + name;
}

void write_v20_folder_files(const std::string& folder, const V20Disk& disk) {
  write_disk_info_folder(folder, disk_info_of(disk));
  write_db(folder + "/INDEX00.bin", 0, folder + "/INDEX01.bin", 0, disk);
  for (const V20Block& b : disk.blocks) {
    const std::string path = v20_block_file(folder, b.number);
    if (!b.data.empty()) write_at(path, 0, b.data);
    // Written after the data, so the records win where long data reaches into the index area.
    write_at(path, v20_file_record_offset(disk, b.number, false), index_area_of(b));
    grow_to(path, disk.block_size);
  }
}

void write_v20_image_file(const std::string& image, const V20Disk& disk) {
  write_disk_info_image(image, disk_info_of(disk));
  write_db(image, disk.index0_offset, image, disk.index1_offset, disk);
  // Starting at the file area keeps the space before it in an image without blocks. The loop takes
  // the highest block end because blocks may be listed in any order.
  uint64_t end = disk.file_area_start;
  for (const V20Block& b : disk.blocks) {
    if (!b.data.empty()) write_at(image, disk.address(b.number), b.data);
    write_at(image, v20_file_record_offset(disk, b.number, true), index_area_of(b));
    if (disk.address(b.number) + disk.block_size > end)
      end = disk.address(b.number) + disk.block_size;
  }
  grow_to(image, end);
}

}  // namespace volrec::writers
