// Event-log entries the live log search no longer reaches: Moro ring slots outside the live
// range, current-log blocks outside the live part of the ring, and entries left behind the
// used part of a block, which an earlier cycle wrote at offsets the new entries do not share.
// An entry is taken only with a type the log tables know, a plausible time, and a neighbour
// that decodes too (or the end of its block), so random bytes yield nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/last_error.h"
#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/moro_log.h"
#include "layout/recording_names.h"
#include "layout/saba_log.h"
#include "log/log_field_map.h"
#include "log/log_types.h"
#include "recover/evidence.h"
#include "recover/scan.h"

namespace volrec::recover {

namespace {

constexpr uint32_t kRequiredLogChecks = VOLREC_CHECK_RECORD | VOLREC_CHECK_LOG_TYPE | VOLREC_CHECK_LOG_CHAIN;
constexpr uint32_t kMoroChunkSlots = 1000;


bool known_type(uint16_t major, uint16_t minor) {
  for (unsigned m = 0; validMajorType[m] != kLogTypeEnd; ++m) {
    if (validMajorType[m] != major) continue;
    if (m >= validMinorTypeCount) return true;
    for (const uint16_t* t = validMinorType[m]; *t != kLogTypeEnd; ++t)
      if (*t == minor) return true;
    return false;
  }
  return false;
}

bool plausible_entry(uint32_t time, uint16_t major, uint16_t minor) {
  return major != 0 && plausible_seconds(time) && known_type(major, minor);
}

// A block cut short by the end of its file yields what is there; the rest reads as zeros.
bool read_block(_FILE_HANDLE* h, uint64_t at, std::vector<unsigned char>* block) {
  const int64_t got = hd_read_at(h, at, block->data(), block->size());
  if (got <= 0) return false;
  if (static_cast<uint64_t>(got) < block->size())
    std::memset(block->data() + got, 0, block->size() - static_cast<size_t>(got));
  return true;
}

bool all_zero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

class LogSink {
 public:
  LogSink(uint32_t from, uint32_t to, std::vector<VOLREC_RECOVERED_LOG>* out)
      : from_(from), to_(to), out_(out) {}
  void add(const LogEntry& e, const LogFieldMap& map, uint32_t source, uint32_t checks,
           const char* record_file, uint64_t offset) {
    if ((checks & kRequiredLogChecks) != kRequiredLogChecks) return;
    if (e.time < from_ || e.time > to_) return;
    VOLREC_RECOVERED_LOG item{};
    format_seconds(e.time, item.log.time);
    item.log.major_type = e.major;
    item.log.minor_type = e.minor;
    map_log_fields(map, e, &item.log);
    item.source = source;
    item.checks = checks;
    // A slot of a log whose header fails its check is graded medium at most, whatever its
    // neighbours say.
    item.confidence = (checks & VOLREC_CHECK_LOG_TIME) && source != VOLREC_FOUND_LOG_UNCHECKED
                          ? VOLREC_CONFIDENCE_HIGH
                          : VOLREC_CONFIDENCE_MEDIUM;
    std::snprintf(item.record_file, sizeof item.record_file, "%s", record_file);
    item.offset = offset;
    out_->push_back(item);
  }

 private:
  uint32_t from_, to_;
  std::vector<VOLREC_RECOVERED_LOG>* out_;
};

// ---- Moro: one ring of fixed slots -----------------------------------------------------

int scan_moro_log(const char* folder, LogSink& sink, uint32_t* flags) {
  char path[kDiskPathSize];
  if (!compose_path(path, sizeof path, folder, "logFile.bin")) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  HdPtr file(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!file) {
    set_last_error(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  unsigned char raw[kMoroLogHeaderSize];
  if (!hd_read_exact(file.get(), 0, raw, sizeof raw)) {
    set_last_error(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  const DVR_LOGFILE_HEADER h = decode_moro_log_header(RecordView<kMoroLogHeaderSize>(raw));
  // A header that fails its check leaves the live search nothing: every slot is the scan's.
  const bool sound = h.sound();
  if (!sound && flags != nullptr) *flags |= VOLREC_SCANNED_WITHOUT_LOG_HEADER;
  const uint32_t source = sound ? VOLREC_FOUND_LOG_SLOT : VOLREC_FOUND_LOG_UNCHECKED;
  auto live = [&](uint32_t slot) {
    if (!sound) return false;
    return h.oldest <= h.end ? slot >= h.oldest && slot < h.end : slot >= h.oldest || slot < h.end;
  };
  std::vector<unsigned char> chunk(static_cast<size_t>(kMoroLogEntrySize) * (kMoroChunkSlots + 1));
  uint32_t previous_time = 0;
  for (uint32_t first = 0; first < kMoroLogSlots; first += kMoroChunkSlots) {
    // One slot more than the chunk, for the neighbour of its last entry.
    const uint32_t count = std::min(kMoroChunkSlots + 1, kMoroLogSlots - first);
    if (!hd_read_exact(file.get(), moro_log_slot_offset(first), chunk.data(),
                    uint64_t{kMoroLogEntrySize} * count))
      break;  // a file cut short yields what came before
    for (uint32_t i = 0; i < std::min(count, kMoroChunkSlots); ++i) {
      const uint32_t slot = first + i;
      if (live(slot)) {
        previous_time = 0;
        continue;
      }
      const LogEntry e =
          decode_moro_log_entry(record_view<kMoroLogEntrySize>(&chunk[kMoroLogEntrySize * i]));
      if (!plausible_entry(e.time, e.major, e.minor)) {
        previous_time = 0;
        continue;
      }
      uint32_t checks = VOLREC_CHECK_RECORD | VOLREC_CHECK_LOG_TYPE;
      if (i + 1 >= count) {
        checks |= VOLREC_CHECK_LOG_CHAIN;  // the ring's last slot
      } else {
        const LogEntry next = decode_moro_log_entry(
            record_view<kMoroLogEntrySize>(&chunk[kMoroLogEntrySize * (i + 1)]));
        if (next.major == 0 || live(slot + 1) || plausible_entry(next.time, next.major, next.minor))
          checks |= VOLREC_CHECK_LOG_CHAIN;
      }
      // A slot written after its neighbour carries a time not before it.
      if (previous_time == 0 || e.time >= previous_time) checks |= VOLREC_CHECK_LOG_TIME;
      previous_time = e.time;
      sink.add(e, kMoroLogFields, source, checks, "logFile.bin",
               moro_log_slot_offset(slot));
    }
  }
  return 0;
}

// ---- Saba and v2.0: blocks of variable entries -----------------------------------------

struct Store {
  HdPtr file;
  uint64_t base = 0;         // the store's header within the file or disk
  const char* name = "";     // what the items name as their file
};

class BlockWalker {
 public:
  BlockWalker(const BlockEntryFormat& f, LogSink& sink) : f_(f), sink_(sink) {}

  // live: the live search reads this block from its start. span: the times its header
  // records for it, or null when none is known. source: what the items past the live walk
  // (all of them, when not live) were found as.
  void walk(const unsigned char* b, uint32_t len, bool live, const LogSpan* span, uint32_t source,
            const Store& store, uint64_t block_at) {
    std::set<uint32_t> visited;  // positions the live walk decodes, in any of its modes
    uint32_t used_end = 0;
    if (live) {
      uint32_t p = 0;
      bool ended = false;
      // p may pass the end by an entry's claimed length: compare before subtracting.
      while (p <= len && len - p >= f_.min_bytes_left) {
        const BlockEntryHead e = decode_block_entry_head(std::span<const unsigned char>(b + p, len - p), f_);
        if (e.extra_length > kLogEntryMaxExtra) break;
        visited.insert(p);
        if (e.major == 0 && !ended) {
          used_end = p;
          ended = true;
        }
        if (!ended) used_end = p + f_.fixed_size + e.extra_length;
        p += f_.fixed_size + e.extra_length;
      }
    }
    // Past the last non-zero byte nothing was ever written.
    uint32_t last = len;
    // A word at a time: a store read whole is mostly zeros.
    while (last >= used_end + 8) {
      uint64_t word;
      std::memcpy(&word, b + last - 8, 8);
      if (word != 0) break;
      last -= 8;
    }
    while (last > used_end && b[last - 1] == 0) --last;
    uint32_t q = used_end;
    while (q < last && len - q >= f_.min_bytes_left) {
      const uint32_t chain_end = chain(b, len, q, visited, span, source, store, block_at);
      q = chain_end > q ? chain_end : q + 1;
    }
  }

 private:
  bool plausible_at(const unsigned char* b, uint32_t len, uint32_t q) const {
    if (len - q < f_.min_bytes_left) return false;
    const BlockEntryHead e = decode_block_entry_head(std::span<const unsigned char>(b + q, len - q), f_);
    return e.extra_length <= kLogEntryMaxExtra && q + f_.fixed_size + e.extra_length <= len &&
           plausible_entry(e.time, e.major, e.minor);
  }
  // What may follow an entry that ends at q: the block's end, zero bytes, or another entry.
  bool neighbour_ok(const unsigned char* b, uint32_t len, uint32_t q) const {
    if (len - q < f_.min_bytes_left) return true;
    return all_zero(b + q, f_.fixed_size) || plausible_at(b, len, q);
  }

  // Takes the run of entries from q; returns where it ended (q when none was taken).
  uint32_t chain(const unsigned char* b, uint32_t len, uint32_t q, const std::set<uint32_t>& visited,
                 const LogSpan* span, uint32_t source, const Store& store, uint64_t block_at) {
    uint32_t p = q;
    while (plausible_at(b, len, p)) {
      const LogEntry e = decode_block_entry(std::span<const unsigned char>(b + p, len - p), f_);
      const uint32_t next = p + f_.fixed_size + e.extra_length;
      if (!neighbour_ok(b, len, next)) break;
      uint32_t checks = VOLREC_CHECK_RECORD | VOLREC_CHECK_LOG_TYPE | VOLREC_CHECK_LOG_CHAIN;
      if (span != nullptr && e.time >= span->earliest && e.time <= span->latest) checks |= VOLREC_CHECK_LOG_TIME;
      // What the live walk decodes is the live search's to give, never ours.
      if (!visited.count(p)) sink_.add(e, kSabaLogFields, source, checks, store.name, block_at + p);
      p = next;
    }
    return p;
  }

  const BlockEntryFormat& f_;
  LogSink& sink_;
};

int open_store(const char* disk, bool raw, const char* name, uint64_t raw_offset, Store* s) {
  char path[kDiskPathSize];
  if (raw) {
    std::snprintf(path, sizeof path, "%s", disk);
    s->base = raw_offset;
    s->name = "";
  } else {
    if (!compose_path(path, sizeof path, disk, name)) return -1;
    s->base = 0;
    s->name = name;
  }
  s->file.reset(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  return s->file ? 0 : -1;
}

int scan_block_logs(const char* disk, int layout, LogSink& sink, uint32_t* flags) {
  const bool v20 = layout == LAYOUT_V20;
  const bool raw = v20 && IsZelPhysicalHardDisk(disk) != 0;
  uint64_t main_at = 0, cur_at = 0;
  if (raw) {
    STOR_ZEL_DISK_INFO_T info{};
    if (ReadZelDiskInfo_V20(disk, &info, 1) != 0) {
      set_last_error(VOLREC_ERR_LOG_SEARCH);
      return -1;
    }
    main_at = info.main_log_offset();
    cur_at = info.cur_log_offset();
  }
  Store main, cur;
  if (open_store(disk, raw, "logMainFile.bin", main_at, &main) != 0 ||
      open_store(disk, raw, "logCurFile.bin", cur_at, &cur) != 0) {
    set_last_error(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  std::vector<unsigned char> raw_main(kMainLogHeaderSize), raw_cur(kCurLogHeaderSize);
  if (!hd_read_exact(main.file.get(), main.base, raw_main.data(), raw_main.size()) ||
      !hd_read_exact(cur.file.get(), cur.base, raw_cur.data(), raw_cur.size())) {
    set_last_error(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  auto mh = std::make_unique<DVR_LOGHD_HEADER_30>();
  auto ch = std::make_unique<DVR_LOGFILE_HEADER_V30>();
  decode_main_log_header(RecordView<kMainLogHeaderSize>(raw_main.data(), kMainLogHeaderSize), mh.get());
  decode_cur_log_header(RecordView<kCurLogHeaderSize>(raw_cur.data(), kCurLogHeaderSize), ch.get());
  // The live search gives nothing when either header fails its check: then no block of
  // either store is live, a failing store is read whole with no span known, and the sound
  // one by its own header.
  const bool main_sound = mh->sound();
  const bool cur_sound = ch->sound();  // ring indices inside the ring included
  const bool searched = main_sound && cur_sound;
  if (flags != nullptr) {
    if (!main_sound) *flags |= VOLREC_SCANNED_WITHOUT_LOG_HEADER;
    if (!cur_sound) *flags |= VOLREC_SCANNED_WITHOUT_CUR_LOG_HEADER;
    if (main_sound != cur_sound) *flags |= VOLREC_SCANNED_BESIDE_LOG_HEADER;
  }
  const BlockEntryFormat& f = v20 ? DVR_LOG_ENTRY_STOR_V20 : DVR_LOG_ENTRY_V30;
  BlockWalker walker(f, sink);
  std::vector<unsigned char> block(kLogBlockSize);
  // A block a sound header records no span for was never written: it is not read. Every
  // block of a failing store is read, up to the store's end (read_block yields nothing past
  // it).
  auto never_written = [](const LogSpan& span) { return span.earliest == 0 && span.latest == 0; };
  const uint32_t beside = searched ? VOLREC_FOUND_LOG_BLOCK : VOLREC_FOUND_LOG_UNSEARCHED;
  for (unsigned i = 0; i < kMainLogBlocks; ++i) {
    if (main_sound && never_written(mh->block[i])) continue;
    const uint64_t at = main.base + main_log_block_offset(i);
    if (!read_block(main.file.get(), at, &block)) continue;
    if (!main_sound)
      walker.walk(block.data(), kLogBlockSize, false, nullptr, VOLREC_FOUND_LOG_UNCHECKED, main, at);
    else if (searched)
      walker.walk(block.data(), kLogBlockSize, true, &mh->block[i], VOLREC_FOUND_LOG_TAIL, main, at);
    else
      walker.walk(block.data(), kLogBlockSize, false, &mh->block[i], beside, main, at);
  }
  // The blocks the live search visits: the oldest up to the newest, in ring order.
  std::vector<bool> live(kCurLogBlocks, false);
  if (searched)
    for (unsigned k = ch->oldest; (ch->newest - k + kCurLogBlocks + 1) % kCurLogBlocks > 0;
         k = (k + 1) % kCurLogBlocks)
      live[k] = true;
  for (unsigned k = 0; k < kCurLogBlocks; ++k) {
    if (cur_sound && never_written(ch->block[k])) continue;
    const uint64_t at = cur.base + cur_log_block_offset(k);
    if (!read_block(cur.file.get(), at, &block)) continue;
    if (!cur_sound)
      walker.walk(block.data(), kLogBlockSize, false, nullptr, VOLREC_FOUND_LOG_UNCHECKED, cur, at);
    else
      walker.walk(block.data(), kLogBlockSize, live[k], &ch->block[k],
                  live[k] ? VOLREC_FOUND_LOG_TAIL : beside, cur, at);
  }
  return 0;
}

}  // namespace

int scan_logs(const char* path, int layout, uint32_t from, uint32_t to,
              std::vector<VOLREC_RECOVERED_LOG>* out, uint32_t* flags) {
  LogSink sink(from, to, out);
  if (layout == LAYOUT_MORO) return scan_moro_log(path, sink, flags);
  if (layout == LAYOUT_SABA || layout == LAYOUT_V20) return scan_block_logs(path, layout, sink, flags);
  set_last_error(VOLREC_ERR_VERSION);
  return -1;
}

}  // namespace volrec::recover
