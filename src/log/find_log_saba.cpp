#include "log/find_log_saba.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/corrupt.h"
#include "core/debug.h"
#include "core/last_error.h"
#include "core/time.h"
#include "layout/disk_info.h"
#include "log/log_field_map.h"

namespace volrec {

namespace {

struct BlockBuffer {
  std::unique_ptr<unsigned char[]> bytes{new (std::nothrow) unsigned char[kLogBlockSize]};
};

}  // namespace

bool log_span_meets(const LogSpan& span, uint32_t start, uint32_t end) {
  return packed_log_time(span.earliest) <= end && packed_log_time(span.latest) >= start;
}

CFindLog_Saba::CFindLog_Saba() {
  std::memset(m_szMainLogPath, 0, sizeof m_szMainLogPath);
  std::memset(m_szCurLogPath, 0, sizeof m_szCurLogPath);
}

int CFindLog_Saba::FindVideoLog(const char* path, char mode, unsigned int major,
                                unsigned int minor, TIME_PARA* start, TIME_PARA* end) {
  if (path == nullptr || start == nullptr || end == nullptr ||
      std::strlen(path) >= kLogPathSize) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  SetParams(path, mode, major, minor, start, end);
  // Names that do not fit are refused, never cut into the name of another file.
  if (!compose_path(m_szMainLogPath, sizeof m_szMainLogPath, path, "logMainFile.bin") ||
      !compose_path(m_szCurLogPath, sizeof m_szCurLogPath, path, "logCurFile.bin")) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  m_MainLogOffset = m_CurLogOffset = 0;
  return search_stores(nullptr, nullptr);
}

int CFindLog_Saba::search_stores(const char* main_check_line, const char* cur_check_line,
                                 _FILE_HANDLE* device) {
  // Offsets come from the disk: a store must lie where a seek can reach all of it.
  constexpr uint64_t kSeekable = 0x7FFFFFFFFFFFFFFFull;
  if (m_MainLogOffset > kSeekable - main_log_block_offset(kMainLogBlocks) ||
      m_CurLogOffset > kSeekable - cur_log_block_offset(kCurLogBlocks))
    return -1;
  HdPtr main_own(device ? nullptr : HD_OpenFile(m_szMainLogPath, OSAL_OPEN_READ, 0));
  _FILE_HANDLE* const main_log = device ? device : main_own.get();
  if (!main_log) {
    set_last_error(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  // The headers are large; keep them off the stack.
  auto main_raw = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kMainLogHeaderSize]());
  auto main_header = std::unique_ptr<DVR_LOGHD_HEADER_30>(new (std::nothrow) DVR_LOGHD_HEADER_30);
  if (!main_raw || !main_header) return -1;
  // A short header reads as zeros and fails its check.
  if (hd_read_at(main_log, m_MainLogOffset, main_raw.get(), kMainLogHeaderSize) == -1) return -1;
  decode_main_log_header(record_view<kMainLogHeaderSize>(main_raw.get()), main_header.get());
  if (CheckHDLogFile(main_header.get()) != 0) {
    if (main_check_line) HD_OutputDebug(HD_LOG_ERROR, "%s", main_check_line);
    return -1;
  }

  HdPtr cur_own(device ? nullptr : HD_OpenFile(m_szCurLogPath, OSAL_OPEN_READ, 0));
  _FILE_HANDLE* const cur_log = device ? device : cur_own.get();
  if (!cur_log) {
    set_last_error(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  unsigned char cur_raw[kCurLogHeaderSize] = {};
  DVR_LOGFILE_HEADER_V30 cur_header;
  if (hd_read_at(cur_log, m_CurLogOffset, cur_raw, kCurLogHeaderSize) == -1) return -1;
  decode_cur_log_header(RecordView<kCurLogHeaderSize>(cur_raw), &cur_header);
  if (CheckCurLogFile(&cur_header) != 0) {
    if (cur_check_line) HD_OutputDebug(HD_LOG_ERROR, "%s", cur_check_line);
    return -1;
  }

  int remaining = kMaxLogResults;
  if (FindHDLogProcess(main_log, main_header.get(), &remaining) == -1) return -1;
  return FindCurLogProcess(cur_log, &cur_header, &remaining);
}

int CFindLog_Saba::CheckHDLogFile(const DVR_LOGHD_HEADER_30* header) {
  if (header == nullptr) return -1;
  if (header->sound()) return 0;
  report_corrupt(VOLREC_ERR_CHECK, "main log header fails its check");
  return -1;
}

int CFindLog_Saba::CheckCurLogFile(const DVR_LOGFILE_HEADER_V30* header) {
  if (header == nullptr) return -1;
  if (header->sound()) return 0;
  report_corrupt(VOLREC_ERR_CHECK, "current log header fails its check");
  return -1;
}

VOLREC_LOG_LACK CFindLog_Saba::make_lack(uint32_t reason, uint64_t offset, uint64_t bytes,
                                         std::optional<uint32_t> seconds) const {
  VOLREC_LOG_LACK l;
  std::memset(&l, 0, sizeof l);
  l.reason = reason;
  l.store = m_walk.store;
  l.block = m_walk.block;
  l.offset = offset;
  l.bytes = bytes;
  if (seconds) l.time = unpack_time(packed_log_time(*seconds));
  KeptLacks<VOLREC_LOG_LACK>::set_path(&l, m_walk.path);
  return l;
}

void CFindLog_Saba::note_cut_entry(const unsigned char* block, int64_t got, const BlockEntryFormat& format) {
  // Entries lie end to end from the block's start: find the one the store's end falls in.
  for (int64_t p = 0; p < got;) {
    const BlockEntryHead head =
        decode_block_entry_head(std::span<const unsigned char>(block + p, kLogBlockSize - static_cast<size_t>(p)), format);
    if (head.extra_length > kLogEntryMaxExtra) return;  // no entry the walk would take either
    const int64_t end = p + format.fixed_size + static_cast<int64_t>(head.extra_length);
    if (end <= got) {
      p = end;
      continue;
    }
    bool written = false;  // a zeroed slot cut by the end is no entry
    for (int64_t i = p; i < got && !written; ++i) written = block[i] != 0;
    if (!written) return;
    const bool dated = p + kLogEntryTimeOffset + 4 <= got;
    m_lacks.note(make_lack(VOLREC_LOG_LACK_STORE_CUT, m_walk.offset + static_cast<uint64_t>(p),
                           static_cast<uint64_t>(got - p), dated ? std::optional<uint32_t>(head.time) : std::nullopt));
    return;
  }
}

int CFindLog_Saba::read_block(_FILE_HANDLE* file, uint32_t store, uint32_t index, const LogSpan& span,
                              uint64_t at, unsigned char* buffer, int* remaining) {
  // One request for the whole block; what a short store does not deliver reads as zeros.
  const int64_t got = hd_read_at(file, at, buffer, kLogBlockSize);
  if (got == -1) return -1;
  m_walk = {store, index, at, got, store == VOLREC_LOG_STORE_MAIN ? m_szMainLogPath : m_szCurLogPath};
  if (got < kLogBlockSize) {
    std::memset(buffer + got, 0, kLogBlockSize - static_cast<size_t>(got));
    // A store may end after the last entry of a block in use; what it cuts off is passed over.
    if (got == 0 && (span.earliest != 0 || span.latest != 0))
      m_lacks.note(make_lack(VOLREC_LOG_LACK_BLOCK_PAST_END, at, 0, span.earliest));
    else if (got > 0)
      note_cut_entry(buffer, got, m_entry_format);
  }
  return CheckSegInfo(reinterpret_cast<const char*>(buffer), static_cast<int>(kLogBlockSize), remaining);
}

int CFindLog_Saba::FindHDLogProcess(_FILE_HANDLE* file, const DVR_LOGHD_HEADER_30* header, int* remaining) {
  if (header == nullptr || remaining == nullptr) return -1;
  if (!log_span_meets(header->file, m_StartTime, m_EndTime)) return 0;
  BlockBuffer buffer;
  if (!buffer.bytes) return -1;
  for (unsigned i = 0; i < kMainLogBlocks; ++i) {
    if (*remaining <= 0) break;
    if (!log_span_meets(header->block[i], m_StartTime, m_EndTime)) continue;
    if (read_block(file, VOLREC_LOG_STORE_MAIN, i, header->block[i], m_MainLogOffset + main_log_block_offset(i),
                   buffer.bytes.get(), remaining) == -1)
      return -1;
  }
  return 0;
}

int CFindLog_Saba::FindCurLogProcess(_FILE_HANDLE* file, const DVR_LOGFILE_HEADER_V30* header,
                                     int* remaining) {
  if (header == nullptr || remaining == nullptr) return -1;
  // The ring indices index a 250-entry table: never follow one that does not.
  if (header->oldest >= kCurLogBlocks || header->newest >= kCurLogBlocks) {
    report_corrupt(VOLREC_ERR_CHECK, "current log ring index beyond its 250 blocks");
    return -1;
  }
  if (!log_span_meets(header->file, m_StartTime, m_EndTime)) return 0;
  BlockBuffer buffer;
  if (!buffer.bytes) return -1;
  // From the oldest block to the newest in ring order, both included; when the newest is
  // the one before the oldest, all 250 blocks are in use and all are read.
  const unsigned blocks = (header->newest + kCurLogBlocks - header->oldest) % kCurLogBlocks + 1;
  unsigned k = header->oldest;
  for (unsigned n = 0; n < blocks; ++n, k = (k + 1) % kCurLogBlocks) {
    if (*remaining <= 0) break;
    if (!log_span_meets(header->block[k], m_StartTime, m_EndTime)) continue;
    if (read_block(file, VOLREC_LOG_STORE_CURRENT, k, header->block[k], m_CurLogOffset + cur_log_block_offset(k),
                   buffer.bytes.get(), remaining) == -1)
      return -1;
  }
  return 0;
}

int CFindLog_Saba::CheckSegInfo(const char* block, int length, int* remaining) {
  return walk_block(reinterpret_cast<const unsigned char*>(block), length, remaining, DVR_LOG_ENTRY_V30);
}

namespace {

// The filters as one masked compare of the adjacent major and minor fields (major | minor
// << 16). A filter above 0xFFFF matches no 16-bit type.
struct TypeFilter {
  bool none_match;
  uint32_t mask;
  uint32_t want;
};

bool needs_look(uint32_t extra, uint32_t types, const TypeFilter& filter) {
  return extra > kLogEntryMaxExtra || (types & 0xFFFFu) == 0 ||
         (!filter.none_match && (types & filter.mask) == filter.want);
}

// From p on, the position of the first entry that needs a closer look: one whose type
// passes the filters, a zero entry, or one whose variable length ends the block; else the
// first position too near the block's end for an entry. A full store spends its time here,
// in a chain of loads where each entry's position depends on the one before. To halve that
// chain, the next entry is read together with this one, at the position the size of the
// previous entry predicts; it counts only when the prediction holds (recorders write runs
// of entries of one size), otherwise the walk goes on one entry at a time.
int64_t next_candidate(const unsigned char* block, int64_t length, int64_t p, const BlockEntryFormat& format,
                       const TypeFilter& filter) {
  const int64_t last = length - format.min_bytes_left;  // the last position an entry may start at
  const int64_t fixed = format.fixed_size;
  const unsigned extra_at = format.extra_length_offset;
  int64_t guess = fixed;  // the predicted size of the entry at p
  while (p <= last) {
    const unsigned char* at = block + p;
    const int64_t q = p + guess;
    const bool q_inside = q <= last;
    uint32_t extra2 = 0, types2 = 0;
    if (q_inside) {
      extra2 = get_u32(block + q + extra_at);
      types2 = get_u32(block + q + kLogEntryMajorOffset);
    }
    const uint32_t extra = get_u32(at + extra_at);
    const uint32_t types = get_u32(at + kLogEntryMajorOffset);
    if (needs_look(extra, types, filter)) return p;
    const int64_t size = fixed + extra;
    if (size != guess || !q_inside) {
      guess = size;
      p += size;
      continue;
    }
    if (needs_look(extra2, types2, filter)) return q;
    guess = fixed + extra2;
    p = q + guess;
  }
  return p;
}

}  // namespace

int CFindLog_Saba::walk_block(const unsigned char* block, int length, int* remaining,
                              const BlockEntryFormat& format) {
  if (block == nullptr || remaining == nullptr) return -1;
  const TypeFilter filter = {m_dwMajorType > 0xFFFFu || m_dwMinorType > 0xFFFFu,
                             (m_dwMajorType ? 0xFFFFu : 0u) | (m_dwMinorType ? 0xFFFF0000u : 0u),
                             (m_dwMajorType & 0xFFFFu) | (m_dwMinorType << 16)};
  // Only entries whose fixed part lies wholly inside the block are decoded.
  for (int64_t p = 0;;) {
    p = next_candidate(block, length, p, format, filter);
    if (length - p < static_cast<int64_t>(format.min_bytes_left)) break;
    const std::span<const unsigned char> at(block + p, static_cast<size_t>(length - p));
    const BlockEntryHead head = decode_block_entry_head(at, format);
    if (head.extra_length > kLogEntryMaxExtra) {
      // No entry is that long: where the next one starts cannot be known.
      note_rest_unread(length, p, head.time);
      break;
    }
    const int64_t entry = p;
    p += format.fixed_size + static_cast<int64_t>(head.extra_length);
    // A zero entry whose type does not pass the filters is still looked at: it ends the
    // block when its time lies in the window.
    const uint32_t t = packed_log_time(head.time);
    if (t < m_StartTime || t > m_EndTime) continue;  // both ends in on this layout
    if (head.major == 0) {                           // the end of the entries in use
      note_entries_after(block, length, entry, p, head.time, format);
      break;
    }
    if (!matches_types(head.major, head.minor)) continue;
    if (*remaining <= 0) break;
    if (SaveToUserResult(decode_block_entry(at, format)) == 0) --*remaining;
  }
  return 0;
}

void CFindLog_Saba::note_entries_after(const unsigned char* block, int64_t length, int64_t entry, int64_t from,
                                       uint32_t seconds, const BlockEntryFormat& format) {
  // Entries of a type after the end are ones the walk did not read; zeros after it are not.
  int64_t last_end = from;
  for (int64_t p = from; length - p >= static_cast<int64_t>(format.min_bytes_left);) {
    const BlockEntryHead head =
        decode_block_entry_head(std::span<const unsigned char>(block + p, static_cast<size_t>(length - p)), format);
    if (head.extra_length > kLogEntryMaxExtra) break;
    p += format.fixed_size + static_cast<int64_t>(head.extra_length);
    if (head.major != 0) last_end = p < length ? p : length;
  }
  if (last_end == from) return;
  m_lacks.note(make_lack(VOLREC_LOG_LACK_ENTRIES_AFTER_END, m_walk.offset + static_cast<uint64_t>(entry),
                         static_cast<uint64_t>(last_end - from), seconds));
}

void CFindLog_Saba::note_rest_unread(int64_t length, int64_t entry, uint32_t seconds) {
  const int64_t end = m_walk.held < length ? m_walk.held : length;  // what the store holds of it
  m_lacks.note(make_lack(VOLREC_LOG_LACK_ENTRY_LENGTH, m_walk.offset + static_cast<uint64_t>(entry),
                         static_cast<uint64_t>(end > entry ? end - entry : 0), seconds));
}

int CFindLog_Saba::SaveToUserResult(const LogEntry& entry) {
  LogNode* node = new_result(entry);
  if (node == nullptr) return -1;
  map_log_fields(kSabaLogFields, entry, &node->log);
  return append_result(node);
}

}  // namespace volrec
