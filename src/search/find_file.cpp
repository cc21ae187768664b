/*
 * Keeps a search's results as bare facts in a linked list of chunks and forms names, offsets and
 * time text only as each is handed out. Appending fills the last chunk through make_room, while
 * handing out eats from the first and frees it once passed. An edited result lives as a whole
 * record beside the chunks, and peeking and handing out look there before the stored facts.
 * m_quick_end bounds the results the header's inline hand-out may take unchecked, so an edit or a
 * change of first chunk must close that run.
 */
#include "search/find_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/debug.h"
#include "core/digits.h"
#include "core/last_error.h"
#include "core/time.h"
#include "layout/disk_info.h"
#include "runtime/large_memory.h"

namespace volrec {

CFindFile::~CFindFile() {
  while (ResultChunk* c = m_first_chunk) {
    // Read before the free, since the link lies in the memory given back.
    m_first_chunk = c->next;
    free_chunk(c);
  }
}

CFindFile::ResultChunk* CFindFile::new_chunk() {
  constexpr size_t kHeader = (sizeof(ResultChunk) + alignof(StoredResult) - 1) /
                             alignof(StoredResult) * alignof(StoredResult);
  void* memory = nullptr;
  size_t bytes = 0;
  bool large = false;
  // After eight heap chunks, 16384 results in all, large blocks are tried first, and the heap
  // serves again when none is had. Freed chunks stay counted, so a search does not go back to
  // preferring the heap.
  if (m_chunks_made >= kHeapChunks) {
    bytes = runtime::kLargeBlock;
    memory = runtime::take_large_block();
    large = memory != nullptr;
  }
  if (memory == nullptr) {
    bytes = kHeader + size_t{kHeapChunkResults} * sizeof(StoredResult);
    memory = ::operator new(bytes, std::nothrow);
    if (memory == nullptr) return nullptr;
  }
  ++m_chunks_made;
  auto* c = new (memory) ResultChunk;
  c->next = nullptr;
  c->results = reinterpret_cast<StoredResult*>(static_cast<unsigned char*>(memory) + kHeader);
  c->capacity = static_cast<uint32_t>((bytes - kHeader) / sizeof(StoredResult));
  c->large = large;
  return c;
}

void CFindFile::free_chunk(ResultChunk* c) {
  // The header starts the allocation, so c is the very address to give back.
  if (c->large)
    runtime::give_large_block(c);
  else
    ::operator delete(c, std::nothrow);
}

int CFindFile::FindVideoFile(const char* path, int channel, int type, const TIME_PARA* start,
                             const TIME_PARA* stop) {
  if (path && start && stop)
    HD_OutputDebug(HD_LOG_DEBUG, "%s, %d, %d, %d, %d", path, channel, type, start->year,
                   stop->year);
  HD_OutputDebug(HD_LOG_DEBUG, "mox---FindVideoFile");
  return -1;
}

int CFindFile::PreciseByTime(const TIME_PARA*, const TIME_PARA*) { return 0; }

const StoredResult& CFindFile::stored(uint32_t i) const {
  // Every chunk but the last is full.
  const ResultChunk* c = m_first_chunk;
  // i counts from the first waiting result and must be below results_left(), or the walk runs off
  // the list. With m_first at slot 2000 of 2048 and i = 100, at is 2100, which becomes slot 52 of
  // the next chunk.
  uint64_t at = static_cast<uint64_t>(m_first - c->results) + i;
  for (; at >= c->capacity; c = c->next) at -= c->capacity;
  return c->results[at];
}

// index counts from the first result ever appended, so callers add m_taken to a place among the
// waiting ones.
const CFindFile::EditedResult* CFindFile::edited(uint32_t index) const {
  if (m_edits == 0) return nullptr;  // nearly always: only narrowing edits
  for (const EditedResult& e : m_edited)
    if (e.used && e.index == index) return &e;
  return nullptr;
}


void CFindFile::forget_edit(uint32_t index) {
  for (EditedResult& e : m_edited) {
    if (e.used && e.index == index) {
      // Only the flag is cleared: the record itself stays as it was until edit() reuses the slot.
      e.used = false;
      --m_edits;
    }
  }
}

// Needs a following chunk, which drop_first checks for. The new m_first_end is that chunk's
// capacity, not the end of what has been written there.
void CFindFile::drop_first_chunk() {
  m_quick_end = nullptr;
  ResultChunk* c = m_first_chunk;
  m_first_chunk = c->next;
  m_first = m_first_chunk->results;
  m_first_end = m_first + m_first_chunk->capacity;
  free_chunk(c);
}

void CFindFile::form_record(const StoredResult& r, _FileList* out) const {
  *out = _FileList{};
  format_result_name(out->file_name, m_name_prefix, r.file_number, r.segment, r.type);
  out->file_number = r.file_number;
  out->start_time = r.start_time;
  out->end_time = r.end_time;
  // A record whose end lies before its start is damaged: it holds no bytes, rather than
  // nearly 2^64 of them.
  out->size = stored_size(r);
  // With a base of 1000 and a step of 5000, stored offset 20 of file 3 comes out as 1000 + 15000 +
  // 20 = 16020.
  const uint64_t base = m_offset_base + r.file_number * m_offset_step;
  out->start_offset = base + r.start_offset;
  out->end_offset = base + r.end_offset;
  out->frame_info_start = base + r.frame_info_start;
  out->frame_info_end = base + r.frame_info_end;
  out->layout = static_cast<uint8_t>(m_Layout);
  out->encoding = r.encoding;
  out->being_recorded = r.being_recorded;
}

bool CFindFile::peek_result(uint32_t i, _FileList* out) const {
  if (out == nullptr || i >= results_left()) return false;
  if (const EditedResult* e = edited(m_taken + i))
    *out = e->record;
  else
    form_record(stored(i), out);
  return true;
}

_FileList* CFindFile::edit(uint32_t index) {
  // hand_out_quick does not look for edits, so a run left open could hand out the stored facts in
  // place of the changed record.
  m_quick_end = nullptr;
  for (EditedResult& e : m_edited)
    if (e.used && e.index == index) return &e.record;
  for (EditedResult& e : m_edited) {
    if (e.used) continue;
    form_record(stored(index - m_taken), &e.record);
    e.index = index;
    e.used = true;
    ++m_edits;
    return &e.record;
  }
  return nullptr;  // both held by other results: only the first and the last are edited
}

_FileList* CFindFile::first_result_to_edit() { return results_left() ? edit(m_taken) : nullptr; }

_FileList* CFindFile::last_result_to_edit() {
  return results_left() ? edit(m_count - 1) : nullptr;
}

namespace {

// "%04d%02d%02d%02d%02d%02d" into a zeroed field, written by hand for the readings every
// disk gives: handing out half a million results had spent more in printf than the search.
void time_digits(char (&out)[16], const TIME_PARA& t) {
  const int fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  bool plain = t.year >= 0 && t.year <= 9999;
  for (int i = 1; i < 6; ++i) plain = plain && fields[i] >= 0 && fields[i] <= 99;
  // A negative or overlong reading does not fit the fixed places; snprintf prints it, cut to 15
  // characters and a NUL.
  if (!plain) {
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return;
  }
  put_fixed_digits<4>(out, static_cast<unsigned>(t.year));
  for (int i = 1; i < 6; ++i) put_fixed_digits<2>(out + 2 * i + 2, static_cast<unsigned>(fields[i]));
}

// The same for a packed time straight from its bits, each of which fits two digits, as the
// 16 bytes of the field in two native words: the field's halves are put together in
// registers and stored whole (pieces stored and read back as one had stalled the drain).
// The clock digits "HHMMSS" and two NULs of a field's second half, as a native word (each
// value below 100).
uint64_t clock_text(unsigned hour, unsigned minute, unsigned second) {
  if constexpr (std::endian::native == std::endian::little) {
    return uint64_t{digit_pair(hour)} | uint64_t{digit_pair(minute)} << 16 |
           uint64_t{digit_pair(second)} << 32;
  }
  char out[8] = {};
  put_fixed_digits<2>(out, hour);
  put_fixed_digits<2>(out + 2, minute);
  put_fixed_digits<2>(out + 4, second);
  uint64_t v;
  std::memcpy(&v, out, sizeof v);
  return v;
}

CFindFile::TimeText packed_time_text(uint32_t packed) {
  // From the top: 6 bits of years since 2000, 4 of month, 5 of day, 5 of hour, 6 of minute, 6 of
  // second. The fields 24, 3, 15, 8, 30, 5 become "20240315083005" and two NULs.
  const unsigned fields[6] = {packed >> 26,          (packed >> 22) & 15u, (packed >> 17) & 31u,
                              (packed >> 12) & 31u, (packed >> 6) & 63u,  packed & 63u};
  if constexpr (std::endian::native == std::endian::little) {
    auto pair = [](unsigned v) -> uint64_t { return digit_pair(v); };
    const uint64_t date = ('2' | '0' << 8) | pair(fields[0]) << 16 | pair(fields[1]) << 32 |
                          pair(fields[2]) << 48;  // years 2000 to 2063
    return {{date, clock_text(fields[3], fields[4], fields[5])}};
  }
  char out[16] = {'2', '0'};
  for (int i = 0; i < 6; ++i) put_fixed_digits<2>(out + 2 + 2 * i, fields[i]);
  CFindFile::TimeText t;
  std::memcpy(t.half, out, sizeof out);
  return t;
}

}  // namespace


CFindFile::TimeText CFindFile::seconds_text_afresh(uint32_t seconds) {
  SecondsText& m = m_seconds_text;
  // Seconds counts on disk are signed: 2^31 and above lie before 1970.
  const int64_t s = static_cast<int32_t>(seconds);
  // Unsigned, so one comparison catches a later day and an earlier one, whose difference wraps to
  // a huge number. The initial INT64_MIN fails it too.
  uint64_t tod = static_cast<uint64_t>(s) - static_cast<uint64_t>(m.day_start);
  if (tod >= 86400) {
    // Division rounds towards zero, so negative counts are shifted first to round down: -1 gives a
    // day start of -86400, and tod is then 86399, or 23:59:59.
    m.day_start = (s >= 0 ? s : s - 86399) / 86400 * 86400;
    char day[16] = {};
    time_digits(day, g_TimetToTimepara(static_cast<long>(s)));  // its date digits
    std::memcpy(&m.date, day, sizeof m.date);
    tod = static_cast<uint64_t>(s) - static_cast<uint64_t>(m.day_start);
  }
  const auto t = static_cast<unsigned>(tod);
  // The hour is kept for clock_in_hour, which adds only minutes and seconds: at 08:30:05 t is
  // 30605, so the hour starts 28800 into the day and the mask leaves just "08".
  m.hour_start = static_cast<uint64_t>(m.day_start) + t / 3600 * 3600;
  m.hour_digits = clock_text(t / 3600, 0, 0) & 0xFFFF;
  return {{m.date, clock_text(t / 3600, t % 3600 / 60, t % 60)}};
}


// The date text and the day bits must change together: clock_in_day compares the bits, and its
// callers then use the text unseen.
CFindFile::TimeText CFindFile::time_text_afresh(uint32_t packed) {
  const TimeText text = packed_time_text(packed);
  m_packed_date = text.half[0];
  m_packed_day = packed >> 17;
  return text;
}

// hand_out_quick neither frees a chunk nor clears m_Tail, so the result that calls for either must
// stay outside the run. With 100 slots to the chunk's end and 40 results left, n is 40, then 39;
// an edit 10 places ahead cuts it to 10, and an edit of the first leaves the run empty.
void CFindFile::open_quick_run() {
  m_quick_end = nullptr;
  if (m_first_chunk == nullptr) return;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(m_first_end - m_first), results_left());
  if (n <= 1) return;
  --n;  // neither the chunk's last nor the last of all
  for (const EditedResult& e : m_edited)
    if (e.used && e.index >= m_taken) n = std::min<uint64_t>(n, e.index - m_taken);
  m_quick_end = m_first + n;
}

// An empty list is reported before a null out is looked at; a null out alone gives -1 with no
// error code and takes nothing off.
int CFindFile::FindNextFile(FIND_DATA* out, uint32_t* flags) {
  if (results_left() == 0) {
    set_last_error(VOLREC_ERR_NO_MORE_FILES);
    return -1;
  }
  if (out == nullptr) return -1;
  static_assert(sizeof out->file_name == kResultNameSize);
  const EditedResult* e = edited(m_taken);
  if (e == nullptr) {
    hand_out_stored(out, flags);
    open_quick_run();
    return 0;
  }
  const _FileList& node = e->record;
  std::memcpy(out->file_name, node.file_name, sizeof out->file_name);
  // Few names hold a backslash: find them with memchr rather than look at every byte.
  const size_t length = strnlen(out->file_name, sizeof out->file_name);
  for (char* p = out->file_name; (p = static_cast<char*>(std::memchr(
                                      p, '\\', length - (p - out->file_name)))) != nullptr;)
    *p++ = '/';
  out->file_size = static_cast<uint32_t>(node.size);
  // Read before the edit is let go with the result.
  finish_hand_out(out, flags, node.start_time, node.end_time, node.being_recorded != 0);
  open_quick_run();
  return 0;
}

int CFindFile::FindNextFileInfo(_FileList* out) {
  if (out == nullptr) return -1;
  if (!peek_result(0, out)) {
    *out = _FileList{};
    return -1;
  }
  // An open quick run stays valid here: its end is a fixed place in the chunk, and
  // drop_first_chunk closes it if the chunk goes.
  drop_first();
  return 0;
}

void CFindFile::set_params(const char* path, int channel, uint32_t record_type, uint32_t start,
                           uint32_t stop) {
  std::memset(m_Path, 0, sizeof m_Path);
  if (path) std::snprintf(m_Path, sizeof m_Path, "%s", path);
  m_Channel = channel;
  // Formed from the path and channel just stored, so it must follow them. Only the display copy
  // gets slashes; records from form_record keep the path's backslashes.
  m_name_prefix = result_name_prefix(m_Path, m_Channel);
  ResultNamePrefix display = m_name_prefix;
  std::replace(display.text, display.text + display.length, '\\', '/');
  m_display_namer.reset(display);
  m_RecordType = record_type;
  m_StartTime = start;
  m_StopTime = stop;
}

bool CFindFile::make_room() {
  if (m_taken == m_count && m_last_chunk != nullptr) {
    // Everything handed out: the last chunk starts over.
    m_quick_end = nullptr;
    // drop_first has freed the earlier chunks as it passed their ends, so nothing is lost here.
    // Results written but not yet counted would be overwritten.
    m_first_chunk = m_last_chunk;
    m_first = m_next_free = m_last_chunk->results;
    m_first_end = m_free_end;
  }
  // Before the first chunk both pointers are null, so they compare equal and a chunk is made.
  if (m_next_free != m_free_end) return true;
  ResultChunk* c = new_chunk();
  if (c == nullptr) return false;
  if (m_last_chunk) {
    m_last_chunk->next = c;
  } else {
    m_first_chunk = c;
    m_first = c->results;
    m_first_end = c->results + c->capacity;
  }
  m_last_chunk = c;
  m_next_free = c->results;
  m_free_end = c->results + c->capacity;
  return true;
}

void packed_window(const TIME_PARA* start, const TIME_PARA* stop, uint32_t* packed_start,
                   uint32_t* packed_stop) {
  // Each side is filled on its own, so a window may be open at one end only.
  if (start)
    g_timestrutoDWORD(start, packed_start);
  else
    SetMinTimeByUInt(packed_start);
  if (stop)
    g_timestrutoDWORD(stop, packed_stop);
  else
    SetMaxTimeByUInt(packed_stop);
}

}  // namespace volrec
