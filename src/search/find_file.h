// The file-search base: one search of one disk for one channel, record type and window,
// run completely by FindVideoFile, whose results then wait in a singly linked list of
// _FileList nodes until FindNextFile or FindNextFileInfo take them off, oldest first.
// The nodes live in chunks of a few hundred, taken in the order they were appended: a search
// may build half a million results, and one allocation each was most of its time.
//
// Threads: a search is used by one thread at a time (the caller's, or a by-time stream's
// worker); nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/recording_names.h"
#include "media/file_list.h"
#include "volrec/volrec.h"

namespace volrec {

class CFindFile {
 public:
  CFindFile() = default;
  virtual ~CFindFile();
  CFindFile(const CFindFile&) = delete;
  CFindFile& operator=(const CFindFile&) = delete;

  // Runs the whole search; 0, or -1 with the last error set where a reason is known. The
  // base only says it was called.
  virtual int FindVideoFile(const char* path, int channel, int type, const TIME_PARA* start,
                            const TIME_PARA* stop);
  // Narrows the first and last results to exact times; the base leaves them as they are.
  virtual int PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop);
  // True when the last search read a raw disk, whose results' offsets are then offsets on
  // the device rather than in a recording file.
  virtual bool read_raw_disk() const { return false; }

  // Takes the first result off the list as a caller's record: 0, or -1 with error 10 when
  // none is left. flags, when given, receives VOLREC_FILE_* bits of the result.
  int FindNextFile(FIND_DATA* out, uint32_t* flags = nullptr);
  // Takes the first result off the list whole (its `next` must not be followed): 0, or -1
  // (a null out; no result left, out then zeroed). Sets no error code.
  int FindNextFileInfo(_FileList* out);

  int layout() const { return m_Layout; }
  const char* disk_path() const { return m_Path; }
  int channel() const { return m_Channel; }
  uint32_t record_type() const { return m_RecordType; }
  uint32_t start_time() const { return m_StartTime; }
  uint32_t stop_time() const { return m_StopTime; }
  // Results appended so far; not decreased as they are taken off.
  uint32_t result_count() const { return m_count; }
  const _FileList* head() const { return pHead; }

 protected:
  // Stores what the layouts' SetParams decide: the disk path (cut to its 260 bytes), the
  // channel, the record type code (255 = any) and the window in the layout's time form.
  void set_params(const char* path, int channel, uint32_t record_type, uint32_t start,
                  uint32_t stop);
  // Appends a zero-filled node for segment `segment` of recording file `file_number`, named
  // after this search's disk path and channel, and returns it for the layout to complete;
  // null when memory is short (nothing appended).
  _FileList* append_segment(uint32_t file_number, unsigned segment, unsigned type, uint32_t start,
                            uint32_t end, uint64_t start_offset, uint64_t end_offset);

  int m_Layout = -1;  // 1 Moro, 2 Saba, 3 v2.0; set by the subclass
  char m_Path[kDiskPathSize] = {};
  int m_Channel = 1;
  uint32_t m_RecordType = 0;  // 255 = any
  uint32_t m_StartTime = 0;    // packed (layouts 1, 2) or seconds (layout 3)
  uint32_t m_StopTime = 0;
  _FileList* pHead = nullptr;   // first result not yet handed out
  _FileList* m_Tail = nullptr;  // last result appended, null once the list is empty
  uint32_t m_count = 0;

 private:
  ResultNamePrefix m_name_prefix;  // of m_Path and m_Channel, set with them
  struct ResultChunk;
  _FileList* new_node();
  _FileList* pop_head();

  ResultChunk* m_first_chunk = nullptr;  // oldest chunk still holding a node in use
  ResultChunk* m_last_chunk = nullptr;   // where the next node is appended
};

// The packed window of the Moro and Saba searches: a null start is the earliest packed
// time, a null stop the latest.
void packed_window(const TIME_PARA* start, const TIME_PARA* stop, uint32_t* packed_start,
                   uint32_t* packed_stop);

}  // namespace volrec
