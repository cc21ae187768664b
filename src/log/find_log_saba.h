// Log search of Saba disks: the main log's 1000 blocks in index order, then the current
// log's ring of 250 blocks from the oldest to the newest, reading only the blocks whose
// recorded span meets the window. The v2.0 search reuses the walks with its own stores.
#pragma once

#include <cstdint>
#include <optional>

#include "disk/hd_file.h"
#include "layout/saba_log.h"
#include "log/find_log.h"

namespace volrec {

class CFindLog_Saba : public CFindLog {
 public:
  CFindLog_Saba();
  ~CFindLog_Saba() override = default;

  int FindVideoLog(const char* path, char mode, unsigned int major, unsigned int minor,
                   TIME_PARA* start, TIME_PARA* end) override;
  // Walks the entries of one block; *remaining is the number of results still allowed.
  virtual int CheckSegInfo(const char* block, int length, int* remaining);
  virtual int SaveToUserResult(const LogEntry& entry);
  virtual int FindHDLogProcess(_FILE_HANDLE* file, const DVR_LOGHD_HEADER_30* header, int* remaining);
  virtual int FindCurLogProcess(_FILE_HANDLE* file, const DVR_LOGFILE_HEADER_V30* header,
                                int* remaining);

  // 0 when the header is sound, else -1 with last error VOLREC_ERR_CHECK (no code for a null
  // header). The search checks both stores' headers through these, on both layouts.
  int CheckHDLogFile(const DVR_LOGHD_HEADER_30* header);
  int CheckCurLogFile(const DVR_LOGFILE_HEADER_V30* header);

 protected:
  // The block walk shared by both entry formats.
  int walk_block(const unsigned char* block, int length, int* remaining, const BlockEntryFormat& format);
  // Opens both stores at their offsets, checks their headers and walks them. The debug lines
  // name the class whose check failed (null: none). With `device` (a raw disk holding both
  // stores, open already) both are read through it, by positioned reads, and nothing is opened.
  int search_stores(const char* main_check_line, const char* cur_check_line,
                    _FILE_HANDLE* device = nullptr);

  // The entry format of the layout's blocks, for what the block reads pass over.
  BlockEntryFormat m_entry_format = DVR_LOG_ENTRY_V30;
  char m_szMainLogPath[kLogPathSize];
  char m_szCurLogPath[kLogPathSize];
  uint64_t m_MainLogOffset = 0;
  uint64_t m_CurLogOffset = 0;

 private:
  // Reads block `index` of a store (at `at`, its recorded span `span`) and walks it.
  int read_block(_FILE_HANDLE* file, uint32_t store, uint32_t index, const LogSpan& span, uint64_t at,
                 unsigned char* buffer, int* remaining);
  // A lack of the block being walked; `seconds` is the time it tells (none: zeros).
  VOLREC_LOG_LACK make_lack(uint32_t reason, uint64_t offset, uint64_t bytes, std::optional<uint32_t> seconds) const;
  // The store ended `got` bytes into the block: an entry that its end cuts is passed over.
  void note_cut_entry(const unsigned char* block, int64_t got, const BlockEntryFormat& format);
  // The walk ended at the entry at `entry` (time `seconds`) for its length: the rest of the
  // block is passed over.
  void note_rest_unread(int64_t length, int64_t entry, uint32_t seconds);
  // The walk ended at the entry at `entry` (time `seconds`), whose end is `from`: entries after
  // it are passed over.
  void note_entries_after(const unsigned char* block, int64_t length, int64_t entry, int64_t from,
                          uint32_t seconds, const BlockEntryFormat& format);

  // The block being walked, for what the walk passes over.
  struct WalkedBlock {
    uint32_t store = VOLREC_LOG_STORE_MAIN;
    uint32_t block = 0;
    uint64_t offset = 0;
    int64_t held = kLogBlockSize;  // the bytes of it the store holds
    const char* path = nullptr;
  } m_walk;
};

// A span [earliest, latest] meets the window [start, end] (packed times, both ends in).
bool log_span_meets(const LogSpan& span, uint32_t start, uint32_t end);

}  // namespace volrec
