#include "log/find_log_moro.h"

#include <cstring>
#include <memory>

#include "core/corrupt.h"
#include "core/last_error.h"
#include "layout/disk_info.h"
#include "log/log_field_map.h"

namespace volrec {

namespace {

constexpr int kMoroChunkEntries = 1000;

}  // namespace

CFindLog_Moro::CFindLog_Moro() { std::memset(m_szLogFile, 0, sizeof m_szLogFile); }

int CFindLog_Moro::FindVideoLog(const char* path, char mode, unsigned int major,
                                unsigned int minor, TIME_PARA* start, TIME_PARA* end) {
  if (path == nullptr || start == nullptr || end == nullptr) return -1;
  SetParams(path, mode, major, minor, start, end);
  // A path too long for the name is refused rather than cut into another file's name.
  if (!compose_path(m_szLogFile, sizeof m_szLogFile, path, "logFile.bin")) return -1;
  HdPtr file(HD_OpenFile(m_szLogFile, OSAL_OPEN_READ, 0));
  if (!file) {
    set_last_error(VOLREC_ERR_LOG_SEARCH);
    return -1;
  }
  unsigned char raw[kMoroLogHeaderSize] = {};
  if (hd_read_at(file.get(), 0, raw, sizeof raw) == -1) return -1;
  // A short file leaves zeros behind, which the checks refuse.
  const DVR_LOGFILE_HEADER header = decode_moro_log_header(RecordView<kMoroLogHeaderSize>(raw));
  if (CheckLogFile(&header) != 0) return -1;
  return FindVideoLogProcess(file.get(), &header);
}

int CFindLog_Moro::CheckLogFile(const DVR_LOGFILE_HEADER* header) {
  if (header == nullptr) return -1;
  if (header->sound()) return 0;
  report_corrupt(VOLREC_ERR_CHECK, "log header fails its check");
  return -1;
}

int CFindLog_Moro::FindVideoLogProcess(_FILE_HANDLE* file, const DVR_LOGFILE_HEADER* header) {
  if (header == nullptr) return -1;
  const int oldest = static_cast<int>(header->oldest);
  const int end = static_cast<int>(header->end);
  int count = kMaxLogResults;
  if (oldest <= end) return CheckLog(file, oldest, end, &count);
  // The ring wraps: from the oldest entry to the last slot, then from slot 0.
  if (CheckLog(file, oldest, static_cast<int>(header->slot_count), &count) == -1) return -1;
  if (count >= kMaxLogResults) return 0;
  // An end index of 0 means the newest entry is in the last slot: the first pass was all.
  if (end == 0) return 0;
  int budget = kMaxLogResults - count;
  return CheckLog(file, 0, end, &budget);
}

int CFindLog_Moro::CheckLog(_FILE_HANDLE* file, int from, int to, int* count) {
  if (count == nullptr) return -1;
  if (from >= to) {
    set_last_error(VOLREC_ERR_NO_MORE_LOGS);
    return -1;
  }
  const int budget = *count;
  int kept = 0;
  unsigned char chunk[kMoroChunkEntries * kMoroLogEntrySize];
  while (from < to && kept < budget) {
    const int n = to - from < kMoroChunkEntries ? to - from : kMoroChunkEntries;
    const unsigned want = static_cast<unsigned>(n) * kMoroLogEntrySize;
    std::memset(chunk, 0, sizeof chunk);
    if (!hd_read_exact(file, moro_log_slot_offset(static_cast<uint64_t>(from)), chunk, want))
      return -1;
    for (int i = 0; i < n && kept < budget; ++i) {
      const unsigned char* p = chunk + static_cast<size_t>(i) * kMoroLogEntrySize;
      const uint16_t major = get_u16(p + kMoroEntryMajorOffset);
      const uint16_t minor = get_u16(p + kMoroEntryMinorOffset);
      if (major == 0 || !matches_types(major, minor)) continue;
      const uint32_t t = packed_log_time(get_u32(p + kMoroEntryTimeOffset));
      // Both ends of the window are left out on this layout.
      if (!(m_StartTime < t && t < m_EndTime)) continue;
      SaveToUserResult(decode_moro_log_entry(record_view<kMoroLogEntrySize>(p)));
      ++kept;  // counts toward the budget even when the result could not be kept
    }
    from += n;
  }
  *count = kept;
  return 0;
}

int CFindLog_Moro::SaveToUserResult(const LogEntry& entry) {
  LogNode* node = new_result(entry);
  if (node == nullptr) return -1;
  map_log_fields(kMoroLogFields, entry, &node->log);
  return append_result(node);
}

}  // namespace volrec
