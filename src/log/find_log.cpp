/*
 * Holds the search parameters and a singly linked list of results that the per-layout searches
 * share. SetParams turns the caller's mode, types and times into one set of filters. A layout's
 * search then builds nodes with new_result and hands them to append_result, and FindNextLog takes
 * them off the front, so results come out in the order they were appended. The list owns its nodes
 * until they are taken or the object is destroyed.
 */
#include "log/find_log.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/last_error.h"
#include "core/time.h"
#include "log/log_types.h"

namespace volrec {

uint32_t packed_log_time(uint32_t seconds) {
  unsigned int packed = 0;
  g_timettoDWORD(seconds, &packed, 0);
  return packed;
}

CFindLog::CFindLog() { std::memset(m_szDiskPath, 0, sizeof m_szDiskPath); }

CFindLog::~CFindLog() { free_results(); }

void CFindLog::free_results() {
  while (m_pHead != nullptr) {
    LogNode* next = m_pHead->next;
    delete m_pHead;
    m_pHead = next;
  }
  m_pTail = nullptr;
  m_dwCount = 0;
}

// The base version reads no log: it refuses null arguments and stores the filters, leaving the
// result list as it was.
int CFindLog::FindVideoLog(const char* path, char mode, unsigned int major, unsigned int minor,
                           TIME_PARA* start, TIME_PARA* end) {
  if (path == nullptr || start == nullptr || end == nullptr) return -1;
  return SetParams(path, mode, major, minor, start, end);
}

int CFindLog::SetParams(const char* path, char mode, unsigned int major, unsigned int minor,
                        const TIME_PARA* start, const TIME_PARA* end) {
  std::memset(m_szDiskPath, 0, sizeof m_szDiskPath);
  if (path != nullptr) std::strncpy(m_szDiskPath, path, sizeof m_szDiskPath - 1);
  m_chSearchMode = mode;
  m_dwMajorType = major;
  m_dwMinorType = minor;
  if (start != nullptr)
    g_timestrutoDWORD(start, &m_StartTime);
  else
    m_StartTime = kPackedMinTime;
  if (end != nullptr)
    g_timestrutoDWORD(end, &m_EndTime);
  else
    m_EndTime = kPackedMaxTime;

  // The mode decides which of the values stored above survive: mode 1 keeps only the types, mode 2
  // only the times, mode 3 both, and 0 or an unknown mode neither. A type set to 0 matches
  // everything in matches_types.
  switch (static_cast<signed char>(mode)) {
    case 0:  // all entries; the minimum itself is left out
      m_dwMajorType = m_dwMinorType = 0;
      m_StartTime = kPackedMinTime + 1;
      m_EndTime = kPackedMaxTime;
      break;
    case 1:  // by type
      m_StartTime = kPackedMinTime;
      m_EndTime = kPackedMaxTime;
      break;
    case 2:  // by time
      m_dwMajorType = m_dwMinorType = 0;
      break;
    case 3:  // by type and time
      break;
    default:
      m_dwMajorType = m_dwMinorType = 0;
      m_StartTime = kPackedMinTime;
      m_EndTime = kPackedMaxTime;
      break;
  }
  return 0;
}

int CFindLog::FindNextLog(DVRLOG* out) {
  if (out == nullptr) return -1;
  if (m_pHead == nullptr) {
    set_last_error(VOLREC_ERR_NO_MORE_LOGS);
    return -1;
  }
  LogNode* node = m_pHead;
  *out = node->log;
  m_pHead = node->next;
  // Head and tail become null together, so the tail never points at the node freed below. The
  // count stays, as it tells how many were appended, not how many remain.
  if (m_pHead == nullptr) m_pTail = nullptr;
  delete node;
  return 0;
}

namespace {

// The end marker itself is never found, even when passed as the value.
bool in_list(const uint16_t* list, uint16_t value) {
  for (; *list != kLogTypeEnd; ++list)
    if (*list == value) return true;
  return false;
}

}  // namespace

int CFindLog::CheckLogType(unsigned short major, unsigned short minor) const {
  // The position of the major type also selects its minor list, so the two tables must keep the
  // same order.
  unsigned pos = 0;
  while (validMajorType[pos] != kLogTypeEnd && validMajorType[pos] != major) ++pos;
  if (validMajorType[pos] == kLogTypeEnd) return -1;
  // A valid major without a minor table has no subdivision to check.
  if (pos >= validMinorTypeCount) return 0;
  return in_list(validMinorType[pos], minor) ? 0 : -1;
}

int CFindLog::AtoINT(const unsigned char* p) { return p == nullptr ? 0 : get_i32(p); }

LogNode* CFindLog::new_result(const LogEntry& e) {
  auto* node = new (std::nothrow) LogNode{};
  if (node == nullptr) return nullptr;
  // Seconds counts of 2^31 and above lie before 1970; every 32-bit count breaks down.
  const TIME_PARA t = g_TimetToTimepara(static_cast<long>(static_cast<int32_t>(e.time)));
  // Fixed-width fields without separators: 5 March 2024, 07:09:01 gives "20240305070901".
  std::snprintf(node->log.time, sizeof node->log.time, "%04d%02d%02d%02d%02d%02d", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  node->log.major_type = e.major;
  node->log.minor_type = e.minor;
  return node;
}

// Accepts the null of a failed new_result and returns -1, so callers can pass that result straight
// in.
int CFindLog::append_result(LogNode* node) {
  if (node == nullptr) return -1;
  node->next = nullptr;
  if (m_pHead == nullptr) {
    m_pHead = m_pTail = node;
  } else if (m_pTail == nullptr) {
    delete node;
    return -1;
  } else {
    m_pTail->next = node;
    m_pTail = node;
  }
  ++m_dwCount;
  return 0;
}

}  // namespace volrec
