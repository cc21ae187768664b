// v2.0 disks: file blocks whose own records are sound but that no key of the index database
// names any more, the segment records a block keeps past its count from an earlier cycle,
// and the streams of blocks whose records cannot be read. The database is read to learn which blocks are live, and which channel the keys
// left in its free or unreachable blocks give a block no live key names.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/last_error.h"
#include "disk/hd_file.h"
#include "indexdb/open_shared.h"
#include "indexdb/stale_keys.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"
#include "layout/v20_records.h"
#include "recover/evidence.h"
#include "recover/scan.h"
#include "recover/scan_tail.h"
#include "volrec/indexdb.h"

namespace volrec::recover {

namespace {

constexpr unsigned kGuidChannel = 9;  // u16, byte 9 low
constexpr unsigned kGuidSub = 11;      // u16: 0 for recording keys
constexpr uint32_t kLastChannel = 64;
// Block numbers below this are looked up in a bit map (at most 2 MiB).
constexpr uint64_t kDenseBlocks = uint64_t{1} << 24;
// Records read past a block's count at a time; reading stops at the first one that is not
// a plausible segment, so a sound block costs its own records and one more.
constexpr uint32_t kLookAhead = 16;
// Segment records read with the file record (2 KiB in all).
constexpr uint32_t kFirstRecords = 3;
// A folder's blocks are files; past the last one found this many numbers are tried.
constexpr uint32_t kFolderProbeAhead = 256;

struct DbCloser {
  STOR_DATABASE_T* db;
  ~DbCloser() { stor_db_close(db); }
};

struct LiveBlock {
  uint64_t address;
  uint32_t channel;
};
// Sorted by address, one entry an address: a search over every block costs a binary search
// a block in one array.
using LiveBlocks = std::vector<LiveBlock>;

const LiveBlock* find_live(const LiveBlocks& live, uint64_t address) {
  auto it = std::lower_bound(live.begin(), live.end(), address,
                             [](const LiveBlock& b, uint64_t a) { return b.address < a; });
  return it != live.end() && it->address == address ? &*it : nullptr;
}

// Where the two tree copies lie, as the live search names them; false when a path does not fit.
bool name_copies(const char* path, bool raw, const STOR_ZEL_DISK_INFO_T& info, STOR_DATABASE_T* db) {
  if (raw) {
    const int n = std::snprintf(db->struTree[0].szPath, sizeof db->struTree[0].szPath, "%s", path);
    std::memcpy(db->struTree[1].szPath, db->struTree[0].szPath, sizeof db->struTree[1].szPath);
    db->struTree[0].lStartOff = info.index0_offset();
    db->struTree[1].lStartOff = info.index1_offset();
    return n >= 0 && static_cast<size_t>(n) < sizeof db->struTree[0].szPath;
  }
  return compose_path(db->struTree[0].szPath, sizeof db->struTree[0].szPath, path, "INDEX00.bin") &&
         compose_path(db->struTree[1].szPath, sizeof db->struTree[1].szPath, path, "INDEX01.bin");
}

// The descriptor a raw disk's copies are read through (the scan's own open of the disk), or
// -1 for a folder's, which are opened by their names.
int copies_fd(const _FILE_HANDLE* device) {
  return device != nullptr && device->file >= 0 && device->file <= INT32_MAX ? static_cast<int>(device->file) : -1;
}

// Every block address a key names, with the channel of its first key.
int live_blocks(const char* path, bool raw, const STOR_ZEL_DISK_INFO_T& info, const _FILE_HANDLE* device,
                LiveBlocks* out) {
  STOR_DATABASE_T db;
  std::memset(&db, 0, sizeof db);
  DbCloser closer{&db};
  if (!name_copies(path, raw, info, &db)) return -1;
  const int fd = copies_fd(device);
  if ((fd >= 0 ? stor_db_open_shared(&db, fd) : stor_db_open(&db)) == -1) return -1;
  auto cursor = std::make_unique<STOR_BTREE_SEARCH_T>();
  stor_btree_init_search(cursor.get());
  for (;;) {
    const int r = stor_btree_get_key_by_db(&db, cursor.get());
    if (r == -3) break;
    if (r != 0) return -1;
    const STOR_BTREE_KEY_T& key = cursor->pstruKeyGroup->struKey;
    out->push_back(LiveBlock{key.lKeyId, get_u16(key.byGuid + kGuidChannel)});
  }
  // The first key of an address gives its channel, as the walk met them.
  std::stable_sort(out->begin(), out->end(),
                   [](const LiveBlock& a, const LiveBlock& b) { return a.address < b.address; });
  out->erase(std::unique(out->begin(), out->end(),
                         [](const LiveBlock& a, const LiveBlock& b) { return a.address == b.address; }),
             out->end());
  return 0;
}

// What the keys left in free or unreachable index blocks say of one block no live key names.
struct StaleClaim {
  uint32_t channel;
  uint32_t state;  // VOLREC_STALE_KEYS_CHANNEL or _CONFLICT
  uint32_t copy;   // the first key's place
  uint64_t block, offset;
};

// The recording keys left in either tree copy that name a block (by its number) no live key
// names. A copy that cannot be read adds nothing: its live part was judged by the open.
// Without a live tree (unopened), the keys of every sound leaf of either copy instead.
std::map<uint32_t, StaleClaim> stale_claims(const char* path, bool raw, const STOR_ZEL_DISK_INFO_T& info,
                                            const _FILE_HANDLE* device, const LiveBlocks& live,
                                            bool unopened) {
  std::map<uint32_t, StaleClaim> claims;
  auto db = std::make_unique<STOR_DATABASE_T>();
  std::memset(db.get(), 0, sizeof *db);
  if (!name_copies(path, raw, info, db.get())) return claims;
  const uint64_t S = info.file_area_start(), B = info.file_block_size();
  auto block_of = [&](const STOR_BTREE_KEY_T& k) -> uint64_t {
    return k.lKeyId >= S && (k.lKeyId - S) % B == 0 ? (k.lKeyId - S) / B : ~0ull;
  };
  // Every key of both trees comes by this test, the live ones too: the block numbers live
  // keys name are looked up in a bit map (of the numbers up to kDenseBlocks; the array past it).
  std::vector<bool> live_bits;
  for (const LiveBlock& b : live)
    if (b.address >= S && (b.address - S) % B == 0 && (b.address - S) / B < kDenseBlocks) {
      const uint64_t f = (b.address - S) / B;
      if (f >= live_bits.size()) live_bits.resize(f + 1, false);
      live_bits[f] = true;
    }
  const std::function<bool(const STOR_BTREE_KEY_T&)> wanted = [&](const STOR_BTREE_KEY_T& k) {
    if (get_u16(k.byGuid + kGuidSub) != 0 || get_u16(k.byGuid + kGuidChannel) > kLastChannel) return false;
    const uint64_t f = block_of(k);
    if (f > std::numeric_limits<uint32_t>::max()) return false;
    if (f < kDenseBlocks) return f >= live_bits.size() || !live_bits[f];
    return find_live(live, k.lKeyId) == nullptr;
  };
  for (uint32_t copy = 0; copy < 2; ++copy) {
    std::vector<idx::StaleKey> keys;
    if (idx::collect_stale_keys(db->struTree[copy].szPath, db->struTree[copy].lStartOff, wanted, &keys,
                                copies_fd(device), unopened) != 0)
      continue;
    for (const idx::StaleKey& k : keys) {
      const uint32_t channel = get_u16(k.key.byGuid + kGuidChannel);
      const auto [it, added] = claims.emplace(static_cast<uint32_t>(block_of(k.key)),
                                              StaleClaim{channel, VOLREC_STALE_KEYS_CHANNEL, copy, k.block, k.offset});
      if (!added && it->second.channel != channel) it->second.state = VOLREC_STALE_KEYS_CONFLICT;
    }
  }
  return claims;
}

struct BlockSource {
  _FILE_HANDLE* handle;  // the block's folder file, or the disk
  uint64_t base;         // where the block starts in it
  const char* record_file;
};


// Whole records at `at`, as far as the handle gives them: how many were read.
uint32_t read_whole_records(_FILE_HANDLE* handle, uint64_t at, unsigned char* out, uint32_t count) {
  const uint64_t want = uint64_t{kV20RecordSize} * count;
  uint64_t total = 0;
  while (total < want) {
    const int64_t got = hd_read_at(handle, at + total, out + total, want - total);
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
  }
  return static_cast<uint32_t>(total / kV20RecordSize);
}

class BlockScanner {
 public:
  // unopened: the index database could not be opened, so no block is known to be live.
  BlockScanner(const FileQuery& q, bool raw, uint64_t block_size, uint64_t disk_size, bool unopened,
               std::vector<VOLREC_RECOVERED_FILE>* out)
      : q_(q), raw_(raw), unopened_(unopened), block_size_(block_size), disk_size_(disk_size), out_(out) {}

  // live: the block's key channel, or null for a block no key names; claim: what stale keys
  // say of a block no key names, or null.
  void scan(uint32_t f, const BlockSource& src, const LiveBlock* live, const StaleClaim* claim) {
    const uint64_t area = src.base + block_size_ - kV20BlockIndexArea;
    // The file record and the first records in one read of a page; most blocks need no more.
    // The buffers are the scanner's: a disk of many blocks costs no allocation a block.
    std::vector<unsigned char>& head = head_;
    head.assign(kV20RecordSize * (1 + uint64_t{kFirstRecords}), 0);
    // Records are taken whole, as far as the block's file or the disk gives them, as the live
    // search takes them: what it lists of a block cut short is what is read here as live.
    const uint32_t head_records = read_whole_records(src.handle, area, head.data(), 1 + kFirstRecords);
    if (head_records == 0) {
      scan_streams(f, src, live, claim, nullptr, 0);
      return;
    }
    uint32_t readable = head_records == 1 + kFirstRecords ? kV20MaxSegments : head_records - 1;
    const fileIdxRecord_V20 rec = decode_v20_file_record(record_view<kV20RecordSize>(head.data()));
    // A count past what the area holds is no sound record of an unreferenced block; for a
    // live block the search clamps it and nothing lies past it.
    const uint32_t valid = v20_valid_segments(rec);
    // Without a database, the block being recorded (an open state, its count not yet raised)
    // is known by its own record alone.
    if (!live && ((unopened_ ? valid : rec.segment_count) == 0 || rec.segment_count > kV20MaxSegments)) return;

    // The block's own records and the one after them; past that, more only while the
    // records read are stale ones.
    uint32_t have = std::min(kV20MaxSegments, valid + 1);
    std::vector<unsigned char>& buf = buf_;
    buf.assign(static_cast<size_t>(kV20RecordSize) * std::max(have, kFirstRecords), 0);
    std::copy(head.begin() + kV20RecordSize, head.end(), buf.begin());
    if (have > kFirstRecords && readable > kFirstRecords) {
      const uint32_t got = read_whole_records(src.handle, area + kV20RecordSize * (1 + uint64_t{kFirstRecords}),
                                              &buf[kV20RecordSize * kFirstRecords], have - kFirstRecords);
      if (got < have - kFirstRecords) readable = kFirstRecords + got;
    }
    have = std::max(have, std::min(kFirstRecords, kV20MaxSegments));
    // Records the block names that cannot be read: the live search lists those before them,
    // and the rest of the data area is read for streams.
    const bool records_cut = readable < valid;

    std::vector<segIdxRecord_V20>& live_segs = live_segs_;
    live_segs.clear();
    uint32_t i = 0;
    if (live) {
      for (; i < std::min(valid, readable); ++i)
        live_segs.push_back(decode_v20_segment_record(record_view<kV20RecordSize>(&buf[kV20RecordSize * i])));
    } else if (records_cut) {
      scan_streams(f, src, live, claim, nullptr, 0);
      return;
    } else {
      // Every record the block names must be sound, or the block is not taken at all.
      for (uint32_t k = 0; k < valid; ++k) {
        const segIdxRecord_V20 s = decode_v20_segment_record(record_view<kV20RecordSize>(&buf[kV20RecordSize * k]));
        if (!in_data_area(s)) return;
      }
    }
    const bool claimed = !live && claim != nullptr && claim->state == VOLREC_STALE_KEYS_CHANNEL;
    std::vector<std::pair<uint64_t, uint64_t>>& taken = taken_;
    taken.clear();
    for (;; ++i) {
      if (i >= readable) break;
      if (i == have) {
        if (have == kV20MaxSegments) break;
        const uint32_t more = std::min(kV20MaxSegments - have, kLookAhead);
        buf.resize(static_cast<size_t>(kV20RecordSize) * (have + more));
        if (!hd_read_exact(src.handle, area + kV20RecordSize * (1 + uint64_t{have}),
                        &buf[kV20RecordSize * have], uint64_t{kV20RecordSize} * more))
          break;
        have += more;
      }
      const segIdxRecord_V20 s = decode_v20_segment_record(record_view<kV20RecordSize>(&buf[kV20RecordSize * i]));
      const bool past_count = i >= valid;
      if (!in_data_area(s)) {
        if (past_count) break;  // the stale run ends at the first record that is not one
        continue;
      }
      const uint32_t channel = live ? live->channel : claimed ? claim->channel : VOLREC_CHANNEL_UNKNOWN;
      if (!q_.wants(channel, s.start, s.end)) continue;
      VOLREC_RECOVERED_FILE item{};
      item.checks = VOLREC_CHECK_RECORD | VOLREC_CHECK_RANGE;
      bool live_overlap = false;
      for (const segIdxRecord_V20& l : live_segs)
        if (s.data_start < l.data_end && l.data_start < s.data_end) live_overlap = true;
      if (live_overlap) continue;
      item.checks |= VOLREC_CHECK_NOT_LIVE;
      const uint64_t start = src.base + s.data_start, end = src.base + s.data_end;
      if (raw_ && end > disk_size_) continue;  // a block cut off by the end of the image
      const StreamEvidence ev = examine_program_stream(src.handle, start, end, s.start, s.end);
      item.checks |= ev.checks;
      if (!admitted(item.checks)) continue;
      bool dup = false;
      for (const auto& [a, b] : taken)
        if (start < b && a < end) dup = true;
      if (dup) continue;
      item.channel = channel;
      item.layout = LAYOUT_V20;
      item.record_type = s.type;
      item.encoder = s.encoder;
      item.file_number = f;
      item.segment = i;
      item.source = live       ? VOLREC_FOUND_PAST_SEGMENT_COUNT
                    : unopened_ ? VOLREC_FOUND_UNOPENED_INDEX_DB
                    : claimed   ? VOLREC_FOUND_STALE_KEY
                                : VOLREC_FOUND_UNREFERENCED_BLOCK;
      if (!live && claim != nullptr) {
        item.stale_keys = claim->state;
        item.key_copy = claim->copy;
        item.key_block = claim->block;
        item.key_offset = claim->offset;
      }
      item.confidence = file_confidence(item.checks);
      std::snprintf(item.record_file, sizeof item.record_file, "%s", src.record_file);
      item.record_offset = area + kV20RecordSize * (1 + uint64_t{i});
      item.data_start = start;
      item.data_end = end;
      item.intact_end = ev.intact_end;
      if (!name_item(q_.path, s.start, s.end, &item)) continue;
      taken.emplace_back(start, end);
      out_->push_back(item);
    }
    if (records_cut) {
      // The live segments and the items found are taken; the writing goes on past the last
      // live segment.
      std::vector<ByteRange> given;
      for (const segIdxRecord_V20& l : live_segs) given.push_back({src.base + l.data_start, src.base + l.data_end});
      for (const auto& [a, b] : taken) given.push_back({a, b});
      scan_streams(f, src, live, claim, &given, live_segs.empty() ? 0 : live_segs.size());
    }
  }

  // What of a block's data area its readable records do not give (all of it, when not even
  // its file record can be read), read for streams as a recording file's tail is: the live
  // search gives nothing of it. A run that goes on from where the block's live segments end
  // (its start, when none is left) and on in time is the writing of the channel its key names.
  // given: the ranges the live segments and the items found give (none without records);
  // live_count: how many of the live segments (live_segs_) lead up to the rest.
  void scan_streams(uint32_t f, const BlockSource& src, const LiveBlock* live, const StaleClaim* claim,
                    const std::vector<ByteRange>* given, size_t live_count) {
    long long size = 0;
    if (!raw_ && (HD_FileSeek(src.handle, 0, OSAL_SEEK_END, &size) == -1 || size < 0)) return;
    const uint64_t readable = raw_ ? disk_size_ : static_cast<uint64_t>(size);
    FileTail tail;
    tail.file_number = f;
    tail.from = src.base;
    tail.size = std::min(readable, src.base + block_size_ - kV20BlockIndexArea);
    if (given != nullptr) tail.taken = *given;
    tail.base = src.base;
    tail.record_file = src.record_file;
    tail.source = VOLREC_FOUND_BLOCK_WITHOUT_RECORDS;
    const bool claimed = !live && claim != nullptr && claim->state == VOLREC_STALE_KEYS_CHANNEL;
    tail.chain_channel = live ? live->channel : claimed ? claim->channel : VOLREC_CHANNEL_UNKNOWN;
    tail.chain_from = src.base;
    if (live_count > 0) {
      const segIdxRecord_V20& last = live_segs_[live_count - 1];
      tail.chain_from = src.base + last.data_end;
      tail.chain_time = last.end;
    }
    const size_t before = out_->size();
    scan_file_tail(q_, LAYOUT_V20, src.handle, tail, out_);
    // What stale keys say goes with the items they give a channel (or leave without one by
    // disagreeing), not with a run of an earlier cycle of the block.
    if (!live && claim != nullptr)
      for (size_t i = before; i < out_->size(); ++i) {
        VOLREC_RECOVERED_FILE& item = (*out_)[i];
        if (claimed && item.channel != claim->channel) continue;
        item.stale_keys = claim->state;
        item.key_copy = claim->copy;
        item.key_block = claim->block;
        item.key_offset = claim->offset;
      }
  }

 private:
  // A record's own fields: plausible times and a byte range inside the block's data area
  // (and, on a raw disk, inside the disk).
  bool in_data_area(const segIdxRecord_V20& s) const {
    if (!plausible_segment(s.type, s.start, s.end, s.data_start, s.data_end)) return false;
    return s.data_end <= block_size_ - kV20BlockIndexArea &&
           (s.info_end <= s.info_start || s.info_end <= block_size_ - kV20BlockIndexArea);
  }

  const FileQuery& q_;
  bool raw_, unopened_;
  uint64_t block_size_, disk_size_;
  std::vector<VOLREC_RECOVERED_FILE>* out_;
  std::vector<unsigned char> head_, buf_;
  std::vector<segIdxRecord_V20> live_segs_;
  std::vector<std::pair<uint64_t, uint64_t>> taken_;
};

}  // namespace

int scan_v20_disk(const FileQuery& q, std::vector<VOLREC_RECOVERED_FILE>* out, uint32_t* flags) {
  const bool raw = IsZelPhysicalHardDisk(q.path) != 0;
  STOR_ZEL_DISK_INFO_T info{};
  HdPtr device;
  long long disk_size = 0;
  if (raw) {
    device.reset(HD_OpenFile(q.path, OSAL_OPEN_READ, 0));
    if (!device) {
      set_last_error(VOLREC_ERR_OPEN);
      return -1;
    }
    if ((ReadZelDiskInfoByOffset_V20(device.get(), kDiskInfoRawCopy1, &info) != 0 &&
         ReadZelDiskInfoByOffset_V20(device.get(), kDiskInfoRawCopy2, &info) != 0) ||
        HD_FileSeek(device.get(), 0, OSAL_SEEK_END, &disk_size) == -1) {
      set_last_error(VOLREC_ERR_READ);
      return -1;
    }
  } else if (ReadZelDiskInfo_V20(q.path, &info, 0) != 0) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  const uint64_t S = info.file_area_start(), B = info.file_block_size();
  if (B < kV20BlockIndexArea) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  LiveBlocks live;
  // A raw disk's index copies are read through the scan's one open of it. A database that
  // cannot be opened or walked leaves the live search nothing: every block is the scan's.
  const bool unopened = live_blocks(q.path, raw, info, device.get(), &live) == -1;
  if (unopened) {
    live.clear();
    if (flags != nullptr) *flags |= VOLREC_SCANNED_WITHOUT_INDEX;
  }
  const std::map<uint32_t, StaleClaim> claims =
      stale_claims(q.path, raw, info, device.get(), live, unopened);
  auto live_of = [&](uint64_t f) { return find_live(live, S + f * B); };
  auto claim_of = [&](uint64_t f) -> const StaleClaim* {
    auto it = claims.find(static_cast<uint32_t>(f));
    return it == claims.end() ? nullptr : &it->second;
  };

  BlockScanner scanner(q, raw, B, static_cast<uint64_t>(disk_size), unopened, out);
  if (raw) {
    const uint64_t size = static_cast<uint64_t>(disk_size);
    const uint64_t blocks = size > S ? (size - S) / B : 0;
    const uint64_t last = std::min<uint64_t>(blocks, std::numeric_limits<uint32_t>::max());
    for (uint64_t f = 0; f < last; ++f)
      scanner.scan(static_cast<uint32_t>(f), {device.get(), S + f * B, ""}, live_of(f), claim_of(f));
    // A block the disk ends inside (an image cut short) lacks its records: it is scanned when
    // a key names it. The part of a block past a whole disk's last one never held footage.
    if (size > S && (size - S) % B != 0 && last == blocks && (live_of(blocks) || claim_of(blocks)))
      scanner.scan(static_cast<uint32_t>(blocks), {device.get(), S + blocks * B, ""}, live_of(blocks),
                   claim_of(blocks));
    return 0;
  }
  // A folder: the blocks keys name, and every file found up to a stretch of absent ones.
  uint64_t horizon = kFolderProbeAhead;
  for (const auto& [address, unused] : live)
    if (address >= S && (address - S) % B == 0)
      horizon = std::max<uint64_t>(horizon, (address - S) / B + 1 + kFolderProbeAhead);
  horizon = std::min<uint64_t>(horizon, std::numeric_limits<int32_t>::max());
  // Only the files found: a stale key naming a far block costs one open, not a probe run.
  auto scan_file = [&](uint64_t f) {
    char name[32], path[kDiskPathSize];
    std::snprintf(name, sizeof name, "vyd%05llu.mp4", static_cast<unsigned long long>(f));
    if (!compose_path(path, sizeof path, q.path, name)) return false;
    HdPtr file(HD_OpenFile(path, OSAL_OPEN_READ, 0));
    if (!file) return false;
    scanner.scan(static_cast<uint32_t>(f), {file.get(), 0, name}, live_of(f), claim_of(f));
    return true;
  };
  for (uint64_t f = 0; f < horizon; ++f)
    if (scan_file(f)) horizon = std::max<uint64_t>(horizon, f + 1 + kFolderProbeAhead);
  for (const auto& [f, unused] : claims)
    if (f >= horizon) scan_file(f);
  return 0;
}

}  // namespace volrec::recover
