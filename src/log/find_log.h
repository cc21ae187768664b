// The log-search family's base: the search parameters, the result list and the log type
// check. One subclass per disk layout reads that layout's log stores inside FindVideoLog and
// appends every kept entry; FindNextLog then hands the results out in that order.
#pragma once

#include <cstdint>

#include "core/kept_lacks.h"
#include "layout/log_entry.h"
#include "volrec/volrec.h"

namespace volrec {

// A search keeps at most this many entries, over all the stores it reads.
constexpr int kMaxLogResults = 2000;
constexpr unsigned kLogPathSize = 260;

struct LogNode {
  DVRLOG log;
  LogNode* next;
};

class CFindLog {
 public:
  CFindLog();
  virtual ~CFindLog();
  CFindLog(const CFindLog&) = delete;
  CFindLog& operator=(const CFindLog&) = delete;

  // Runs the whole search; 0 with the result list complete (possibly empty), or -1.
  virtual int FindVideoLog(const char* path, char mode, unsigned int major, unsigned int minor,
                           TIME_PARA* start, TIME_PARA* end);

  int SetParams(const char* path, char mode, unsigned int major, unsigned int minor,
                const TIME_PARA* start, const TIME_PARA* end);
  // Takes the first remaining result: 0, or -1 (last error VOLREC_ERR_NO_MORE_LOGS when none is
  // left).
  int FindNextLog(DVRLOG* out);
  // 0 when minor is a valid minor type of the valid major type major, else -1.
  int CheckLogType(unsigned short major, unsigned short minor) const;
  static int AtoINT(const unsigned char* p);

  uint32_t result_count() const { return m_dwCount; }
  uint32_t window_start() const { return m_StartTime; }
  uint32_t window_end() const { return m_EndTime; }
  // What the search passed over (see VOLREC_FindLogLacks); complete once FindVideoLog returned.
  const KeptLacks<VOLREC_LOG_LACK>& lacks() const { return m_lacks; }

 protected:
  // The entry's major and minor type pass the caller's filters (0 = any).
  bool matches_types(uint16_t major, uint16_t minor) const {
    return (m_dwMajorType == 0 || m_dwMajorType == major) &&
           (m_dwMinorType == 0 || m_dwMinorType == minor);
  }
  // The common start of every layout's result: a zeroed node with the entry's time text and
  // types; null when it cannot be allocated.
  static LogNode* new_result(const LogEntry& e);
  // The common tail: appends the node (taking it); 0, or -1 with the node freed.
  int append_result(LogNode* node);

  char m_szDiskPath[kLogPathSize];
  char m_chSearchMode = 0;
  uint32_t m_dwMajorType = 0;
  uint32_t m_dwMinorType = 0;
  uint32_t m_StartTime = 0;  // packed
  uint32_t m_EndTime = 0;    // packed
  KeptLacks<VOLREC_LOG_LACK> m_lacks;  // written by the layouts as they pass things over

 private:
  void free_results();

  LogNode* m_pHead = nullptr;
  LogNode* m_pTail = nullptr;
  uint32_t m_dwCount = 0;
};

// The packed time of a seconds count from the disk.
uint32_t packed_log_time(uint32_t seconds);

}  // namespace volrec
