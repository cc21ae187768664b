#include "search/find_file_v20.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "core/corrupt.h"
#include "core/debug.h"
#include "core/last_error.h"
#include "core/time.h"
#include "indexdb/guid_walk.h"
#include "indexdb/open_shared.h"
#include "runtime/hooks.h"
#include "runtime/osal.h"
#include "search/record_type.h"

namespace volrec {
namespace {

constexpr uint64_t kMaxSeek = static_cast<uint64_t>(std::numeric_limits<long long>::max());
constexpr unsigned kGuidChannel = 9;     // u16, byte 9 low
constexpr unsigned kGuidSubNumber = 11;  // u16; 0 for recording GUIDs
constexpr uint16_t kSkippedChannels[] = {0xFEFE, 0xFFFF};
constexpr uint32_t kFirstRecordingKind = 16;  // the kind a keyed search of a GUID starts at

// Exactly one record at `offset`; anything short (the end of an image or a folder file
// included) is a failure, so a partial record is never decoded.
bool read_record(_FILE_HANDLE* handle, uint64_t offset, unsigned char (&buf)[kV20RecordSize]) {
  std::memset(buf, 0, sizeof buf);
  return hd_read_exact(handle, offset, buf, sizeof buf);
}

// Closes both copies however the walk ends; closing a copy that never opened is harmless.
struct DbCloser {
  STOR_DATABASE_T* db;
  ~DbCloser() { stor_db_close(db); }
};

// Holds the disk folder for the search's block files, and lets go of it however it ends.
struct FolderHold {
  int& folder;
  FolderHold(int& held, const char* path) : folder(held) { folder = OSAL_OpenFolder(path); }
  ~FolderHold() { OSAL_CloseFolder(std::exchange(folder, -1)); }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
};

// The index area buffer serves the walk only: a search keeps nothing but its results.
struct RecordsRelease {
  std::unique_ptr<unsigned char[]>& records;
  ~RecordsRelease() { records.reset(); }
};

// Names the GUID whose keys are walked for the lacks met on the way, while the walk lasts.
struct WalkGuid {
  const uint8_t*& named;
  WalkGuid(const uint8_t*& field, const uint8_t* guid) : named(field) { named = guid; }
  ~WalkGuid() { named = nullptr; }
  WalkGuid(const WalkGuid&) = delete;
  WalkGuid& operator=(const WalkGuid&) = delete;
};

}  // namespace

int ReadSegInfo_V20(_FILE_HANDLE* handle, uint64_t offset, segIdxRecord_V20* out) {
  unsigned char buf[kV20RecordSize];
  if (out == nullptr || !read_record(handle, offset, buf)) return -1;
  *out = decode_v20_segment_record(buf);
  return 0;
}

CFindFile_V20_HardDisk::~CFindFile_V20_HardDisk() {
  if (m_hDevice) HD_CloseFile(m_hDevice);
}

int CFindFile_V20_HardDisk::FindVideoFile(const char* path, int channel, int type,
                                          const TIME_PARA* start, const TIME_PARA* stop) {
  // A raw disk the recognition opened and read is searched through that open.
  const bool adopted = m_checked_index.raw_v20 && path != nullptr &&
                       std::strncmp(m_checked_index.folder, path, sizeof m_checked_index.folder) == 0;
  if (!adopted) m_checked_index = CheckedIndex{};
  m_SearchMode = adopted || (path && IsZelPhysicalHardDisk(path)) ? kModeRaw : kModeFolder;
  SetParams(path, channel, type, start, stop);
  return SearchFile() == -1 ? -1 : 0;
}

int CFindFile_V20_HardDisk::SetParams(const char* path, int channel, int type,
                                      const TIME_PARA* start, const TIME_PARA* stop) {
  const uint32_t from = start ? static_cast<uint32_t>(g_TimeparaToTimet(start)) : 0;
  const uint32_t to = stop ? static_cast<uint32_t>(g_TimeparaToTimet(stop)) : 0xFFFFFFFFu;
  set_params(path, channel, saba_record_type_code(type), from, to);
  return 0;
}

int CFindFile_V20_HardDisk::SearchFile() {
  if (m_SearchMode == kModeRaw) return SearchFile_NAKE();
  if (m_SearchMode == kModeFolder) return SearchFile_FAT32();
  return -1;
}

void CFindFile_V20_HardDisk::take_geometry(const STOR_ZEL_DISK_INFO_T& info) {
  m_FileAreaStart = info.file_area_start();
  m_FileBlockSize = info.file_block_size();
  // A raw disk's results lie at their block's device offset; a folder's in their own file.
  const bool raw = m_SearchMode == kModeRaw;
  m_offset_base = raw ? m_FileAreaStart : 0;
  m_offset_step = raw ? m_FileBlockSize : 0;
}

bool CFindFile_V20_HardDisk::geometry_usable() const {
  // Every block ends with its index area: a smaller block size (0 above all) names no block
  // that could be read, and would divide by zero or wrap the record offsets.
  if (m_FileBlockSize < kV20BlockIndexArea) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---file block size %llu is too small\n",
                   static_cast<unsigned long long>(m_FileBlockSize));
    note_corrupt("disk information names a block smaller than its index area");
    return false;
  }
  return true;
}

int CFindFile_V20_HardDisk::SearchFile_FAT32() {
  STOR_ZEL_DISK_INFO_T info{};
  if (ReadZelDiskInfo_V20(m_Path, &info, 0) == -1) return -1;
  take_geometry(info);
  if (!geometry_usable()) return -1;
  if (SearchVideoFileByBTree(&info) == -1) {
    set_last_error(VOLREC_ERR_INDEX_DB);
    return -1;
  }
  return 0;
}

int CFindFile_V20_HardDisk::ReadZelDiskInfo(_FILE_HANDLE* device, uint64_t offset,
                                            STOR_ZEL_DISK_INFO_T* info) {
  if (info == nullptr || ReadZelDiskInfoByOffset_V20(device, offset, info) != 0) return -1;
  take_geometry(*info);
  return 0;
}

int CFindFile_V20_HardDisk::SearchFile_NAKE() {
  HdPtr device = std::exchange(m_checked_index.raw_v20, nullptr);
  STOR_ZEL_DISK_INFO_T info{};
  if (device) {
    // Read by the recognition just now, in the same order as below.
    info = m_checked_index.raw_v20_info;
    take_geometry(info);
  } else {
    device.reset(HD_OpenFile(m_Path, OSAL_OPEN_READ, 0));
    if (!device) {
      set_last_error(VOLREC_ERR_OPEN);
      return -1;
    }
    // The disk was recognised by a valid record at 512 or at its copy; a damaged first
    // record must not send the search to offsets it made up, so the copy stands in for it.
    if (ReadZelDiskInfo(device.get(), kDiskInfoRawCopy1, &info) == -1 &&
        ReadZelDiskInfo(device.get(), kDiskInfoRawCopy2, &info) == -1)
      return -1;
  }
  if (!geometry_usable()) return -1;

  m_hDevice = device.get();
  const int walked = SearchVideoFileByBTree(&info);
  m_hDevice = nullptr;
  device.reset();
  if (walked == -1) {
    set_last_error(VOLREC_ERR_INDEX_DB);
    return -1;
  }
  return 0;
}

int CFindFile_V20_HardDisk::SearchVideoFileByBTree(const STOR_ZEL_DISK_INFO_T* info) {
  if (info == nullptr) return -1;
  STOR_DATABASE_T db;
  std::memset(&db, 0, sizeof db);
  DbCloser closer{&db};
  RecordsRelease release{m_Records};

  bool named;
  if (m_SearchMode == kModeRaw) {
    const int n = std::snprintf(db.struTree[0].szPath, sizeof db.struTree[0].szPath, "%s", m_Path);
    named = n >= 0 && static_cast<size_t>(n) < sizeof db.struTree[0].szPath;
    std::memcpy(db.struTree[1].szPath, db.struTree[0].szPath, sizeof db.struTree[1].szPath);
    db.struTree[0].lStartOff = info->index0_offset();
    db.struTree[1].lStartOff = info->index1_offset();
  } else {
    // A folder too long for the names is refused, never cut into another path.
    named =
        compose_path(db.struTree[0].szPath, sizeof db.struTree[0].szPath, m_Path, "INDEX00.bin") &&
        compose_path(db.struTree[1].szPath, sizeof db.struTree[1].szPath, m_Path, "INDEX01.bin");
  }
  // GUIDs of other channels are passed over inside the leaf they lie in, and leaves that hold
  // only such GUIDs are passed by what the open read of them.
  GuidFilter wanted{[](const uint8_t* g, const void* self) {
                      return static_cast<const CFindFile_V20_HardDisk*>(self)->CheckInfoFromGUID(g) == 0;
                    },
                    this};
  // The channel and a sub-number of 0 lie side by side: one word says what the call says.
  if (m_Channel >= 0 && m_Channel <= 0xFFFF &&
      std::find(std::begin(kSkippedChannels), std::end(kSkippedChannels), m_Channel) == std::end(kSkippedChannels)) {
    static_assert(kGuidSubNumber == kGuidChannel + 2);
    wanted.word_at = kGuidChannel;
    wanted.word = static_cast<uint32_t>(m_Channel);
  }
  PassableNodes passable(wanted);
  // On a raw disk both copies lie in the device the search holds open: they are read
  // through that one open rather than each opening the device again.
  const bool shared = m_SearchMode == kModeRaw && m_hDevice != nullptr;
  int opened = -1;
  if (named) {
    PassableNodes::Recording recording(&passable);
    opened = shared ? stor_db_open_shared(&db, m_hDevice->file) : stor_db_open(&db);
  }
  if (opened == -1) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---stor_db_open fail");
    return -1;
  }
  // A folder's block files open in the folder the database was just read from, whatever
  // becomes of its path during the walk.
  FolderHold hold(m_Folder, m_SearchMode == kModeFolder ? m_Path : nullptr);

  // One cursor walks the leaves: the keys of a GUID searched, then on to the next GUID in
  // the same leaf; only where a leaf ends in a GUID passed over, or a walk stopped early, is
  // the next GUID found from the root. The GUIDs and keys met are those of a descent a GUID.
  uint8_t guid[16];
  stor_btree_fill_first_guid(guid);
  STOR_BTREE_SEARCH_T cursor;
  stor_btree_init_search(&cursor);
  m_first_read = kV20FirstRead;
  LeafReadAhead ahead;  // the leaves in order come in large reads
  WalkGuid walking{m_walk_guid, guid};
  for (;;) {
    const int r = stor_btree_next_guid(&db, &cursor, guid, &ahead, &wanted, &passable);
    if (r == -3) return 0;
    if (r != 0) return -1;
    if (CheckInfoFromGUID(guid) == 0) walk_guid(&db, &cursor, guid, &ahead);
  }
}

void CFindFile_V20_HardDisk::walk_guid(STOR_DATABASE_T* db, STOR_BTREE_SEARCH_T* cursor,
                                       const uint8_t* guid, LeafReadAhead* ahead) {
  for (;;) {
    const STOR_BTREE_KEY_T& key = cursor->pstruKeyGroup->struKey;
    if (std::memcmp(key.byGuid, guid, sizeof key.byGuid) != 0) return;  // the next GUID
    // A keyed search of the GUID starts above (GUID, 16, 0, 0): keys of smaller kinds are
    // not the GUID's recordings.
    const bool recording =
        key.iStatus > kFirstRecordingKind ||
        (key.iStatus == kFirstRecordingKind && (key.dwEndTime != 0 || key.lKeyId != 0));
    if (recording) {
      HD_OutputDebug(HD_LOG_DEBUG, "mox---file key id: %lld, StartTime:%d, EndTime:%d, type: %d\n",
                     static_cast<long long>(key.lKeyId), static_cast<int>(key.dwStartTime),
                     static_cast<int>(key.dwEndTime), static_cast<int>(key.iStatus));
      if (ReadFileInfo(key.lKeyId) == -1) return;
    }
    const uint64_t last_address = key.lKeyId;
    const int r = stor_btree_next_key_ahead(db, cursor, ahead);
    if (r != 0) {
      // The end of the tree, or a leaf that cannot be read: the GUID ends here, and the
      // next one is found from the root. Keys of the GUID in that leaf would go unsearched.
      if (r != -3) note_block_lack(VOLREC_LACK_KEY_WALK, last_address, VOLREC_LACK_NONE, 0);
      stor_btree_init_search(cursor);
      return;
    }
  }
}

int CFindFile_V20_HardDisk::CheckInfoFromGUID(const uint8_t* guid) const {
  if (guid == nullptr) return -1;
  const uint16_t channel = get_u16(guid + kGuidChannel);
  for (uint16_t skipped : kSkippedChannels)
    if (channel == skipped) return -1;
  if (channel != static_cast<uint32_t>(m_Channel)) return -1;
  return get_u16(guid + kGuidSubNumber) == 0 ? 0 : -1;
}

int CFindFile_V20_HardDisk::GetFilesByGUID(STOR_DATABASE_T* db, const uint8_t* guid) {
  STOR_BTREE_SEARCH_T cursor;
  stor_btree_init_search(&cursor);
  WalkGuid walking{m_walk_guid, guid};
  int r;
  while ((r = stor_btree_get_key_by_guid(db, &cursor, guid)) == 0) {
    const STOR_BTREE_KEY_T& key = cursor.pstruKeyGroup->struKey;
    HD_OutputDebug(HD_LOG_DEBUG, "mox---file key id: %lld, StartTime:%d, EndTime:%d, type: %d\n",
                   static_cast<long long>(key.lKeyId), static_cast<int>(key.dwStartTime),
                   static_cast<int>(key.dwEndTime), static_cast<int>(key.iStatus));
    if (ReadFileInfo(key.lKeyId) == -1) return 0;
  }
  if (r != -3) note_block_lack(VOLREC_LACK_KEY_WALK, 0, VOLREC_LACK_NONE, 0);
  return 0;
}

void CFindFile_V20_HardDisk::note_block_lack(uint32_t reason, uint64_t address,
                                             uint32_t file_number, uint64_t offset,
                                             uint32_t segment, uint32_t count) {
  VOLREC_FIND_LACK lack = SearchLacks::make(reason);
  lack.file_number = file_number;
  lack.segment = segment;
  lack.count = count;
  lack.offset = offset;
  lack.address = address;
  if (m_walk_guid != nullptr) std::memcpy(lack.guid, m_walk_guid, sizeof lack.guid);
  char name[32];
  if (m_SearchMode != kModeFolder || file_number == VOLREC_LACK_NONE ||
      !recording_file_name(name, sizeof name, file_number) ||
      !compose_path(lack.path, sizeof lack.path, m_Path, name))
    SearchLacks::set_path(&lack, m_Path);
  m_lacks.note(lack);
}

void CFindFile_V20_HardDisk::note_segment_lack(uint32_t reason, const BlockFilter& f,
                                               uint32_t file_number, uint32_t segment) {
  note_block_lack(reason, m_FileAreaStart + uint64_t{file_number} * m_FileBlockSize, file_number,
                  f.base + f.block_size - kV20BlockIndexArea + uint64_t{kV20RecordSize} * (segment + 1),
                  segment, 1);
}

uint32_t CFindFile_V20_HardDisk::folder_block_reason(uint32_t file_number, uint32_t otherwise) const {
  char name[32], path[kDiskPathSize];
  if (!recording_file_name(name, sizeof name, file_number) ||
      !compose_path(path, sizeof path, m_Path, name))
    return otherwise;
  switch (OSAL_PathKindIn(m_Folder, path, name)) {
    case OSAL_PATH_MISSING: return VOLREC_LACK_BLOCK_MISSING;
    case OSAL_PATH_OTHER: return VOLREC_LACK_BLOCK_NOT_FILE;
    default: return otherwise;
  }
}

int CFindFile_V20_HardDisk::ReadFileInfo(uint64_t address) {
  const uint64_t S = m_FileAreaStart, B = m_FileBlockSize;
  // A key naming no block of the file area (before it, or so far out that its index area
  // would wrap or exceed any seek) is treated as a block that cannot be read.
  if (B < kV20BlockIndexArea || address < S) {
    note_corrupt("file key before the file area");
    note_block_lack(VOLREC_LACK_BLOCK_ADDRESS, address, VOLREC_LACK_NONE, 0);
    return -1;
  }
  const uint64_t f = (address - S) / B;
  if (f > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    note_corrupt("file key beyond any block number");
    note_block_lack(VOLREC_LACK_BLOCK_ADDRESS, address, VOLREC_LACK_NONE, 0);
    return -1;
  }
  const auto file_number = static_cast<uint32_t>(f);

  HdPtr file;
  _FILE_HANDLE* handle;
  uint64_t block;  // where the block starts in `handle`
  if (m_SearchMode == kModeFolder) {
    char name[32], path[kDiskPathSize];
    // The whole path is still composed: its length bounds a disk path, and the hooks see it.
    if (!recording_file_name(name, sizeof name, file_number) ||
        !compose_path(path, sizeof path, m_Path, name)) {
      note_block_lack(VOLREC_LACK_BLOCK_UNOPENED, address, file_number, 0);
      return -1;
    }
    file.reset(hd_open_for_reads_in(m_Folder, path, name));  // read only at offsets below
    handle = file.get();
    block = 0;
    if (handle == nullptr) {
      note_block_lack(folder_block_reason(file_number, VOLREC_LACK_BLOCK_UNOPENED), address,
                      file_number, 0);
      return -1;
    }
  } else {
    if (address > kMaxSeek - B) {
      note_block_lack(VOLREC_LACK_BLOCK_ADDRESS, address, file_number, 0);
      return -1;
    }
    handle = m_hDevice;
    block = address;
  }
  const uint64_t p = block + B - kV20BlockIndexArea;

  // The file record and the segment records after it are read together, not one read a
  // record: the blocks of a disk name much the same number of segments, so the first read
  // takes as many records as the last block had and most blocks take one read. Should it come
  // up short, the records are read as a first read of the usual size and one for the rest
  // would read them, so that what a damaged disk gives never depends on the block before. A
  // record the reads did not reach is skipped, as a record that cannot be read alone is.
  const uint32_t guess = m_first_read;
  uint32_t read = read_records(handle, p, 0, guess);
  if (read < guess && guess > kV20FirstRead) read = read_records(handle, p, 0, kV20FirstRead);
  if (read == 0) {  // no whole file record
    const uint32_t why = !m_Records ? VOLREC_LACK_NO_MEMORY
                         : m_SearchMode == kModeFolder
                             ? folder_block_reason(file_number, VOLREC_LACK_FILE_RECORD)
                             : VOLREC_LACK_FILE_RECORD;
    note_block_lack(why, address, file_number, p);
    return -1;
  }
  const fileIdxRecord_V20 record =
      decode_v20_file_record(record_view<kV20RecordSize>(m_Records.get()));
  const uint32_t n = v20_valid_segments(record);
  if (n + 1 > read && (read == kV20FirstRead || read == guess))
    read += read_records(handle, p, read, n + 1 - read);
  if (n + 1 > read) [[unlikely]]  // records the reads did not reach are passed over
    note_block_lack(VOLREC_LACK_SEGMENTS, address, file_number,
                    p + uint64_t{kV20RecordSize} * read, read - 1, n + 1 - read);
  m_first_read = std::max(kV20FirstRead, n + 1);
  m_trace = runtime::debug_output_active();
  if (!m_trace) {
    // Segment records the reads reached, each read whole.
    take_segments(m_Records.get() + kV20RecordSize, std::min(n, read - 1), file_number,
                  record.segment_count);
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (m_trace) HD_OutputDebug(HD_LOG_DEBUG, "mox---CFindFile_V20_HardDisk::ReadSegInfo in");
    const StoredResult* before = m_Tail;
    if (i + 1 < read)
      take_segment(m_Records.get() + size_t{kV20RecordSize} * (i + 1), file_number, i);
    // The record after the count is the segment the recorder was writing.
    if (i == record.segment_count && m_Tail != nullptr && m_Tail != before) m_Tail->being_recorded = 1;
  }
  return 0;
}

int CFindFile_V20_HardDisk::ReadFileInfoByOffset(_FILE_HANDLE* handle, uint64_t offset,
                                                 fileIdxRecord_V20* out) {
  unsigned char buf[kV20RecordSize];
  if (out == nullptr || !read_record(handle, offset, buf)) return -1;
  *out = decode_v20_file_record(buf);
  return 0;
}

uint32_t CFindFile_V20_HardDisk::read_records(_FILE_HANDLE* handle, uint64_t p, uint32_t first,
                                              uint32_t count) {
  if (count == 0 || handle == nullptr || first + count > kV20BlockIndexArea / kV20RecordSize)
    return 0;
  if (!m_Records) {
    m_Records.reset(new (std::nothrow) unsigned char[kV20BlockIndexArea]);
    if (!m_Records) return 0;
  }
  const uint64_t at = p + uint64_t{kV20RecordSize} * first;
  unsigned char* out = m_Records.get() + size_t{kV20RecordSize} * first;
  const unsigned want = kV20RecordSize * count;  // within the index area: at most 1 MiB
  unsigned total = 0;
  // Whole records only count; a read cut short is taken up where it stopped.
  while (total < want) {
    const int64_t got = hd_read_at(handle, at + total, out + total, want - total);
    if (got <= 0) break;
    total += static_cast<unsigned>(got);
  }
  return total / kV20RecordSize;
}

int CFindFile_V20_HardDisk::ReadSegInfo(_FILE_HANDLE* handle, uint64_t offset, uint32_t file_number,
                                        uint32_t segment) {
  HD_OutputDebug(HD_LOG_DEBUG, "mox---CFindFile_V20_HardDisk::ReadSegInfo in");
  unsigned char buf[kV20RecordSize];
  if (!read_record(handle, offset, buf)) {
    const uint64_t S = m_FileAreaStart, B = m_FileBlockSize;
    note_block_lack(VOLREC_LACK_SEGMENTS, S + uint64_t{file_number} * B, file_number, offset,
                    segment, 1);
    return -1;
  }
  m_trace = runtime::debug_output_active();
  return take_segment(buf, file_number, segment);
}

CFindFile_V20_HardDisk::BlockFilter CFindFile_V20_HardDisk::block_filter(uint32_t file_number) const {
  return {m_RecordType, m_StartTime, m_StopTime, m_FileBlockSize,
          m_SearchMode == kModeRaw ? m_FileAreaStart + file_number * m_FileBlockSize : 0};
}

inline int CFindFile_V20_HardDisk::keep_in_window(const segIdxRecord_V20& seg, const BlockFilter& f,
                                                  uint32_t file_number, uint32_t segment,
                                                  bool being_recorded) {
  // Overlap by at least one second: a segment that only touches the window is no result.
  if (f.window_start >= seg.end || f.window_stop <= seg.start) return 0;
  // A range reaching past the data area would be another block's bytes, not this segment's.
  if (!v20_segment_in_data_area(seg, f.block_size)) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---segment %u of block %u lies outside its block\n", segment,
                   file_number);
    note_segment_lack(VOLREC_LACK_SEGMENT_RANGE, f, file_number, segment);
    return -1;
  }
  StoredResult* node = append_segment(file_number, segment, seg.type, seg.start, seg.end,
                                      seg.data_start, seg.data_end);
  if (node == nullptr) {
    note_segment_lack(VOLREC_LACK_NO_MEMORY, f, file_number, segment);
    return -1;
  }
  node->frame_info_start = seg.info_start;
  node->frame_info_end = seg.info_end;
  node->encoding = seg.encoder;
  node->being_recorded = being_recorded ? 1 : 0;
  return 0;
}

namespace {

// Whether an offset of a segment record lies past its block's data area. Each offset is at
// most the OR of them all, so that OR within the area settles it for nearly every record at
// once, from the loads that move the pairs; the rest are decoded apart.
[[gnu::cold, gnu::noinline]] bool any_offset_past(const unsigned char* record, uint64_t data_area) {
  const segIdxRecord_V20 seg = decode_v20_segment_record(record_view<kV20RecordSize>(record));
  return std::max({seg.data_start, seg.data_end, seg.info_start, seg.info_end}) > data_area;
}

inline bool outside_data_area(const unsigned char* record, uint64_t data_area) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t data, info;
    std::memcpy(&data, record + kV20SegDataStartOffset, 8);
    std::memcpy(&info, record + kV20SegInfoEndOffset, 8);
    const uint64_t any = data | info;
    if ((static_cast<uint32_t>(any) | static_cast<uint32_t>(any >> 32)) <= data_area) [[likely]]
      return false;
  }
  return any_offset_past(record, data_area);
}

}  // namespace

// Without GCC's merging of scalar stores into vector ones, which here costs more moves than
// it saves.
#if defined(__GNUC__) && !defined(__clang__)
#define VOLREC_SCALAR_STORES [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define VOLREC_SCALAR_STORES
#endif
VOLREC_SCALAR_STORES void CFindFile_V20_HardDisk::take_segments(const unsigned char* records, uint32_t count,
                                           uint32_t file_number, uint32_t open_segment) {
  // Kept in registers for the block: the results' stores could otherwise change them.
  const BlockFilter f = block_filter(file_number);
  const uint64_t data_area = f.block_size - kV20BlockIndexArea;
  // Results go straight into the chunk's room, counted once a run rather than one by one.
  StoredResult* at = next_free();
  StoredResult* end = at;
  for (uint32_t i = 0; i < count; ++i) {
    const segIdxRecord_V20 seg = decode_v20_segment_record(
        record_view<kV20RecordSize>(records + size_t{kV20RecordSize} * i));
    if (f.record_type != kAnyRecordType && f.record_type != seg.type) continue;
    // As keep_in_window decides.
    if (f.window_start >= seg.end || f.window_stop <= seg.start) continue;
    const unsigned char* record = records + size_t{kV20RecordSize} * i;
    if (outside_data_area(record, data_area)) [[unlikely]] {
      keep_in_window(seg, f, file_number, i, false);  // its debug line, nothing appended
      continue;
    }
    if (at == end) [[unlikely]] {
      count_written(at);
      if (!take_room(&at, &end)) {
        at = end = next_free();
        // Memory short: this segment is no result, and is told as keep_in_window tells it.
        note_segment_lack(VOLREC_LACK_NO_MEMORY, f, file_number, i);
        continue;
      }
    }
    StoredResult& r = *at++;
    if constexpr (std::endian::native == std::endian::little) {
      // Each pair lies in the record as the result keeps it: one move a pair.
      static_assert(kV20SegDataEndOffset == kV20SegDataStartOffset + 4 &&
                    kV20SegInfoStartOffset == kV20SegInfoEndOffset + 4 &&
                    offsetof(StoredResult, end_offset) == offsetof(StoredResult, start_offset) + 4 &&
                    offsetof(StoredResult, frame_info_start) ==
                        offsetof(StoredResult, frame_info_end) + 4);
      auto* bytes = reinterpret_cast<unsigned char*>(&r);
      std::memcpy(bytes + offsetof(StoredResult, start_offset), record + kV20SegDataStartOffset, 8);
      std::memcpy(bytes + offsetof(StoredResult, frame_info_end), record + kV20SegInfoEndOffset, 8);
    } else {
      r.start_offset = seg.data_start;
      r.end_offset = seg.data_end;
      r.frame_info_end = seg.info_end;
      r.frame_info_start = seg.info_start;
    }
    r.file_number = file_number;
    r.start_time = seg.start;
    r.end_time = seg.end;
    r.segment = i;
    r.type = seg.type;  // a byte: below 255 or 255 itself, as append_segment keeps it
    r.encoding = seg.encoder;
    // The record after the count is the segment the recorder was writing.
    r.being_recorded = i == open_segment ? 1 : 0;
  }
  count_written(at);
}

int CFindFile_V20_HardDisk::take_segment(const unsigned char* record, uint32_t file_number,
                                         uint32_t segment) {
  const segIdxRecord_V20 seg = decode_v20_segment_record(record_view<kV20RecordSize>(record));
  if (m_trace)
    HD_OutputDebug(HD_LOG_DEBUG, "mox---CFindFile_V20_HardDisk::ReadSegInfo in, type:%d",
                   static_cast<int>(m_RecordType));
  if (m_RecordType != kAnyRecordType && m_RecordType != seg.type) return -1;
  if (m_trace)
    HD_OutputDebug(HD_LOG_DEBUG,
                   "mox---CFindFile_V20_HardDisk::ReadSegInfo in, m_StartTime:%d, m_StopTime:%d",
                   static_cast<int>(m_StartTime), static_cast<int>(m_StopTime));
  return keep_in_window(seg, block_filter(file_number), file_number, segment, false);
}

}  // namespace volrec
