// The file-search base: one search of one disk for one channel, record type and window,
// run completely by FindVideoFile, whose results then wait, oldest first, until FindNextFile
// or FindNextFileInfo take them off. A result waits as its facts alone (StoredResult, a small part
// of a _FileList: no name, nothing derived); its name and record are formed as it is handed
// out. The facts lie densely in chunks of a couple of thousand, taken in the order they were
// appended: a search may build a million results, and writing and reading back a whole node
// for each had been most of its time.
//
// Threads: a search is used by one thread at a time (the caller's, or a by-time stream's
// worker); nothing here is locked.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/digits.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/recording_names.h"
#include "media/file_list.h"
#include "search/search_lacks.h"
#include "volrec/volrec.h"

namespace volrec {

// What a search keeps of one result until it is handed out; the rest of its _FileList (name,
// size, layout) follows from these and the search. Fields as in _FileList, but for the
// offsets: each lies within its recording file or block, whose place the search adds as the
// result is formed (offset_base), so that a result takes 36 bytes rather than 56.
struct StoredResult {
  uint32_t start_offset;
  uint32_t end_offset;
  // In the order a v2.0 segment record holds them, so that the pair is taken whole.
  uint32_t frame_info_end;
  uint32_t frame_info_start;
  uint32_t file_number;
  uint32_t start_time;
  uint32_t end_time;
  uint32_t segment;  // index within the recording file, named in the result name
  uint8_t type;      // record type byte, named in the result name
  uint8_t encoding;
  uint8_t being_recorded;
};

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
  // The index check that recognised this search's disk, with its sound copies open: the
  // Moro and Saba searches read through it rather than check and open the copies again.
  void adopt_checked_index(CheckedIndex&& checked) { m_checked_index = std::move(checked); }

  // Narrows the first and last results to exact times; the base leaves them as they are.
  virtual int PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop);
  // True when the last search read a raw disk, whose results' offsets are then offsets on
  // the device rather than in a recording file.
  virtual bool read_raw_disk() const { return false; }

  // Takes the first result off the list as a caller's record: 0, or -1 with error 10 when
  // none is left. flags, when given, receives VOLREC_FILE_* bits of the result.
  int FindNextFile(FIND_DATA* out, uint32_t* flags = nullptr);
  // FindNextFile where nearly every result is handed out, for the caller that hands out
  // results one after another.
  int hand_out(FIND_DATA* out, uint32_t* flags) {
    if (out != nullptr && hand_out_quick(out, flags)) [[likely]]
      return 0;
    return FindNextFile(out, flags);
  }
  // The first result into out (not null) without a call, when nothing of it needs forming
  // afresh: its file's name and its times' day (and, for seconds counts, hour) are those of
  // the result before. False, nothing changed, for any other: FindNextFile then hands it out.
  // Inline and free of calls, so that a caller's quick way needs no frame.
  bool hand_out_quick(FIND_DATA* __restrict out, uint32_t* __restrict flags) {
    if (m_first >= m_quick_end) return false;
    const StoredResult& r = *m_first;
    if (!m_display_namer.names_from_last(r.file_number, r.segment)) return false;
    uint64_t date, start_clock, end_clock;
    if (m_Layout == LAYOUT_MORO || m_Layout == LAYOUT_SABA) {
      if (!clock_in_day(r.start_time, &start_clock) || !clock_in_day(r.end_time, &end_clock))
        return false;
      date = m_packed_date;
    } else {
      if (!clock_in_hour(r.start_time, &start_clock) || !clock_in_hour(r.end_time, &end_clock))
        return false;
      date = m_seconds_text.date;
    }
    // The caller's record is no memory of the search's: each field is written as soon as it
    // is had, so that little is held at once.
    put_text_halves(out->start_time, date, start_clock);
    put_text_halves(out->end_time, date, end_clock);
    m_display_namer.name_from_last(out->file_name, r.segment, r.type);
    out->file_size = stored_size(r);
    if (flags != nullptr) *flags = r.being_recorded != 0 ? VOLREC_FILE_BEING_RECORDED : 0;
    // Within the quick run: neither the last result nor its chunk's last, nor edited.
    ++m_first;
    ++m_taken;
    return true;
  }

 private:
  // The first result, there and not edited, into out.
  int hand_out_stored(FIND_DATA* out, uint32_t* flags) {
    // Only the path can hold a backslash, so the name formed from the path with slashes is
    // the stored name with its backslashes turned, cut at the same place.
    const StoredResult& r = *m_first;
    m_display_namer.name(out->file_name, r.file_number, r.segment, r.type);
    out->file_size = stored_size(r);
    return finish_hand_out(out, flags, r.start_time, r.end_time, r.being_recorded != 0);
  }
  static uint32_t stored_size(const StoredResult& r) {
    return static_cast<uint32_t>(r.end_offset >= r.start_offset ? r.end_offset - r.start_offset : 0);
  }
  // Takes the first result off the list and completes the record of it: its flags and two
  // time fields (packed times for layouts 1 and 2, seconds counts for layout 3).
  int finish_hand_out(FIND_DATA* out, uint32_t* flags, uint32_t start, uint32_t end,
                      bool being_recorded) {
    drop_first();
    if (flags != nullptr) *flags = being_recorded ? VOLREC_FILE_BEING_RECORDED : 0;
    if (m_Layout == LAYOUT_MORO || m_Layout == LAYOUT_SABA) {
      put_time_text(out->start_time, start);
      put_time_text(out->end_time, end);
    } else {
      put_seconds_text(out->start_time, start);
      put_seconds_text(out->end_time, end);
    }
    return 0;
  }

 public:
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
  // Results not yet handed out, and the i-th of them whole (as FindNextFileInfo would give
  // it, without taking it off): false when there are not that many.
  uint32_t results_left() const { return m_count - m_taken; }
  bool peek_result(uint32_t i, _FileList* out) const;
  // What the last search passed over that its index names (empty for a sound disk).
  const SearchLacks& lacks() const { return m_lacks; }

 protected:
  // Stores what the layouts' SetParams decide: the disk path (cut to its 260 bytes), the
  // channel, the record type code (255 = any) and the window in the layout's time form.
  void set_params(const char* path, int channel, uint32_t record_type, uint32_t start,
                  uint32_t stop);
  // Appends segment `segment` of recording file `file_number` (named, when handed out, after
  // this search's disk path and channel) and returns its facts for the layout to complete;
  // null when memory is short (nothing appended).
  StoredResult* append_segment(uint32_t file_number, unsigned segment, unsigned type,
                               uint32_t start, uint32_t end, uint32_t start_offset,
                               uint32_t end_offset) {
    // Inline: a search appends a result for nearly every segment it reads.
    if (m_next_free == m_free_end || m_taken == m_count) [[unlikely]] {
      if (!make_room()) return nullptr;
    }
    StoredResult* r = m_next_free++;
    // A type above 255 is named as 99 all the same.
    *r = StoredResult{start_offset, end_offset, 0, 0, file_number, start, end, segment,
                      static_cast<uint8_t>(type < 255u ? type : 255u), 0, 0};
    m_Tail = r;
    ++m_count;
    return r;
  }
  // Room for results written whole one after another from *at up to *end, for a layout that
  // appends a run of them (a block's segments) without a check a result: false when memory
  // is short. What was written is counted by count_written before room is taken again.
  bool take_room(StoredResult** at, StoredResult** end) {
    if (m_next_free == m_free_end || m_taken == m_count) [[unlikely]] {
      if (!make_room()) return false;
    }
    *at = m_next_free;
    *end = m_free_end;
    return true;
  }
  // Appends the results written from the room's start up to `to`.
  void count_written(StoredResult* to) {
    if (to == m_next_free) return;
    m_count += static_cast<uint32_t>(to - m_next_free);
    m_Tail = to - 1;
    m_next_free = to;
  }
  // Where the next result would be written: the start of the room take_room gives.
  StoredResult* next_free() const { return m_next_free; }
  // The first and the last result not yet handed out, whole, for narrowing to change in
  // place: what is handed out later is the changed record. The same record when only one is
  // left; null when none is.
  _FileList* first_result_to_edit();
  _FileList* last_result_to_edit();

  int m_Layout = -1;  // 1 Moro, 2 Saba, 3 v2.0; set by the subclass
  char m_Path[kDiskPathSize] = {};
  int m_Channel = 1;
  uint32_t m_RecordType = 0;  // 255 = any
  uint32_t m_StartTime = 0;    // packed (layouts 1, 2) or seconds (layout 3)
  uint32_t m_StopTime = 0;
  StoredResult* m_Tail = nullptr;  // last result appended, null once none is left
  uint32_t m_count = 0;            // appended
  uint32_t m_taken = 0;            // handed out
  CheckedIndex m_checked_index;    // adopted, until the search reads through it
  // Where the file or block of a result's offsets starts: the offsets handed out are the
  // stored ones plus m_offset_base + file_number x m_offset_step (both 0 but for raw disks).
  uint64_t m_offset_base = 0;
  uint64_t m_offset_step = 0;
  SearchLacks m_lacks;             // written by the layouts as they pass things over
  char m_index_path[kDiskPathSize] = {};  // Moro, Saba: the index copy read, for its lacks

 private:
  // A chunk's header, its results after it in the same memory. The first chunks of a search
  // come from the heap; a search that goes on to many results takes the runtime's large
  // blocks, whose pages are had at a fraction of the cost.
  struct ResultChunk {
    ResultChunk* next;
    StoredResult* results;  // not zeroed: each is written whole as it is appended
    uint32_t capacity;
    bool large;  // a block of the runtime's, else heap memory
  };
  // 72 KiB: below the size the allocator would map afresh for each chunk.
  static constexpr uint32_t kHeapChunkResults = 2048;
  // Heap chunks a search takes before large blocks: a search of a few thousand results
  // holds no more than it needs.
  static constexpr uint32_t kHeapChunks = 8;
  // A chunk with room for the next result: false when memory is short.
  bool make_room();
  ResultChunk* new_chunk();
  static void free_chunk(ResultChunk* c);
  // A result changed in place by narrowing, in place of its stored facts.
  struct EditedResult {
    bool used = false;
    uint32_t index = 0;  // among all appended
    _FileList record{};
  };
  const StoredResult& stored(uint32_t i) const;  // i-th not yet handed out
  const EditedResult* edited(uint32_t index) const;
  _FileList* edit(uint32_t index);
  void form_record(const StoredResult& r, _FileList* out) const;

 public:
  struct TimeText {  // the 16 characters of a packed time's field, as they lie in memory
    uint64_t half[2];
  };

 private:
  // The field of a packed time, through the text of the last one asked for.
  void put_time_text(char (&out)[16], uint32_t packed);
  TimeText time_text_afresh(uint32_t packed);
  void drop_first();
  void forget_edit(uint32_t index);
  void drop_first_chunk();

  ResultNamePrefix m_name_prefix;     // of m_Path and m_Channel, set with them
  ResultNamer m_display_namer;  // of m_name_prefix with every backslash a slash, for FIND_DATA
  ResultChunk* m_first_chunk = nullptr;  // holds the first result not yet handed out
  StoredResult* m_first = nullptr;       // that result (the chunk's end once all are taken)
  StoredResult* m_first_end = nullptr;   // the end of its chunk
  // The results from m_first up to here are none of them edited, the last, or their chunk's
  // last, so that hand_out_quick takes them with no check of its own for those; empty (null)
  // until FindNextFile opens a run, and again once a result is edited or the chunk changes.
  const StoredResult* m_quick_end = nullptr;
  void open_quick_run();
  ResultChunk* m_last_chunk = nullptr;   // where the next result is appended
  StoredResult* m_next_free = nullptr;   // there
  StoredResult* m_free_end = nullptr;    // the end of that chunk
  uint32_t m_chunks_made = 0;
  EditedResult m_edited[2];              // at most the first and the last
  unsigned m_edits = 0;                  // of them in use
  // The date digits of the day of the last packed time formed afresh, and that day's bits
  // (the time's top 15); none at first. Results come in time order, so nearly all share
  // the day and need only their clock digits: one pair and one table load.
  uint64_t m_packed_date = 0;
  uint32_t m_packed_day = UINT32_MAX;
  // The field of a seconds count: the date digits of the last day and the hour digits of
  // the last hour are kept, and results come in time order, so nearly all share that hour
  // and need only their minute and second digits, formed in registers.
  void put_seconds_text(char (&out)[16], uint32_t seconds);
  TimeText seconds_text_afresh(uint32_t seconds);
  // The clock half of the field of a seconds count in the last hour; false for any other.
  bool clock_in_hour(uint32_t seconds, uint64_t* clock) const;
  // The same of a packed time on the last day.
  bool clock_in_day(uint32_t packed, uint64_t* clock) const;
  static void put_text_halves(char (&out)[16], uint64_t date, uint64_t clock) {
    std::memcpy(out, &date, 8);
    std::memcpy(out + 8, &clock, 8);
  }
  struct SecondsText {
    int64_t day_start = INT64_MIN;  // of the day whose date digits `date` holds
    uint64_t date = 0;
    // The start of the hour whose digits `hour_digits` holds (as a wrapped signed count),
    // far from every count until one is formed.
    uint64_t hour_start = static_cast<uint64_t>(INT64_MIN);
    uint64_t hour_digits = 0;  // "HH" in the low bytes, as clock_text lays them out
  };
  SecondsText m_seconds_text;
};

// Hands the first result's storage back once it has been taken. Inline, with the rare
// steps apart: a drain makes this call once a result.
inline void CFindFile::drop_first() {
  if (m_edits != 0) [[unlikely]] forget_edit(m_taken);
  ++m_taken;
  if (++m_first == m_first_end && m_first_chunk != m_last_chunk) [[unlikely]]
    drop_first_chunk();
  if (m_taken == m_count) m_Tail = nullptr;
}

// Inline, the hour's minutes and seconds in one table load: a call returning the text had
// stored it in two halves and read it back whole, stalling every hand-out.
inline bool CFindFile::clock_in_hour(uint32_t seconds, uint64_t* clock) const {
  if constexpr (std::endian::native != std::endian::little) return false;
  const uint64_t in_hour =
      static_cast<uint64_t>(int64_t{static_cast<int32_t>(seconds)}) - m_seconds_text.hour_start;
  if (in_hour >= 3600) return false;
  *clock = m_seconds_text.hour_digits |
           uint64_t{kMinuteSecondDigits.of[static_cast<unsigned>(in_hour)]} << 16;
  return true;
}

inline void CFindFile::put_seconds_text(char (&out)[16], uint32_t seconds) {
  uint64_t clock;
  if (clock_in_hour(seconds, &clock)) [[likely]]
    return put_text_halves(out, m_seconds_text.date, clock);
  const TimeText text = seconds_text_afresh(seconds);
  put_text_halves(out, text.half[0], text.half[1]);
}

inline bool CFindFile::clock_in_day(uint32_t packed, uint64_t* clock) const {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (packed >> 17 != m_packed_day) return false;
  *clock = uint64_t{digit_pair((packed >> 12) & 31u)} |
           uint64_t{kPackedMinuteSecondDigits.of[packed & 0xFFFu]} << 16;
  return true;
}

inline void CFindFile::put_time_text(char (&out)[16], uint32_t packed) {
  uint64_t clock;
  if (clock_in_day(packed, &clock)) [[likely]] return put_text_halves(out, m_packed_date, clock);
  const TimeText text = time_text_afresh(packed);
  put_text_halves(out, text.half[0], text.half[1]);
}


// The packed window of the Moro and Saba searches: a null start is the earliest packed
// time, a null stop the latest.
void packed_window(const TIME_PARA* start, const TIME_PARA* stop, uint32_t* packed_start,
                   uint32_t* packed_stop);

}  // namespace volrec
