#include "search/find_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/debug.h"
#include "core/digits.h"
#include "core/last_error.h"
#include "core/time.h"
#include "layout/disk_info.h"

namespace volrec {

struct CFindFile::ResultChunk {
  static constexpr unsigned kNodes = 512;  // about 92 KiB
  _FileList nodes[kNodes];
  unsigned used = 0;   // appended
  unsigned taken = 0;  // handed out
  ResultChunk* next = nullptr;
};

CFindFile::~CFindFile() {
  while (ResultChunk* c = m_first_chunk) {
    m_first_chunk = c->next;
    delete c;
  }
}

_FileList* CFindFile::new_node() {
  if (m_last_chunk == nullptr || m_last_chunk->used == ResultChunk::kNodes) {
    auto* c = new (std::nothrow) ResultChunk;
    if (c == nullptr) return nullptr;
    if (m_last_chunk)
      m_last_chunk->next = c;
    else
      m_first_chunk = c;
    m_last_chunk = c;
  }
  _FileList* node = &m_last_chunk->nodes[m_last_chunk->used++];
  *node = _FileList{};
  return node;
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

// The node handed out stays valid until the next call: its chunk is freed only once the
// caller has moved past its last node.
_FileList* CFindFile::pop_head() {
  _FileList* node = pHead;
  if (node == nullptr) return nullptr;
  ResultChunk* c = m_first_chunk;
  if (c->taken == ResultChunk::kNodes && c != m_last_chunk) {
    m_first_chunk = c->next;
    delete c;
    c = m_first_chunk;
  }
  ++c->taken;
  pHead = node->next;
  if (pHead == nullptr) m_Tail = nullptr;
  return node;
}

namespace {

// "%04d%02d%02d%02d%02d%02d" into a zeroed field, written by hand for the readings every
// disk gives: handing out half a million results had spent more in printf than the search.
void time_digits(char (&out)[16], const TIME_PARA& t) {
  const int fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  bool plain = t.year >= 0 && t.year <= 9999;
  for (int i = 1; i < 6; ++i) plain = plain && fields[i] >= 0 && fields[i] <= 99;
  if (!plain) {
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return;
  }
  put_fixed_digits(out, static_cast<unsigned>(t.year), 4);
  for (int i = 1; i < 6; ++i) put_fixed_digits(out + 2 * i + 2, static_cast<unsigned>(fields[i]), 2);
}

}  // namespace

int CFindFile::FindNextFile(FIND_DATA* out, uint32_t* flags) {
  if (pHead == nullptr) {
    set_last_error(VOLREC_ERR_NO_MORE_FILES);
    return -1;
  }
  if (out == nullptr) return -1;
  _FileList* node = pop_head();
  static_assert(sizeof out->file_name == sizeof node->file_name);
  std::memcpy(out->file_name, node->file_name, sizeof out->file_name);
  // Few names hold a backslash: find them with memchr rather than look at every byte.
  const size_t length = strnlen(out->file_name, sizeof out->file_name);
  for (char* p = out->file_name; (p = static_cast<char*>(std::memchr(
                                      p, '\\', length - (p - out->file_name)))) != nullptr;)
    *p++ = '/';
  out->file_size = static_cast<uint32_t>(node->size);
  if (flags != nullptr) *flags = node->being_recorded ? VOLREC_FILE_BEING_RECORDED : 0;

  std::memset(out->start_time, 0, sizeof out->start_time);
  std::memset(out->end_time, 0, sizeof out->end_time);
  const bool packed = m_Layout == LAYOUT_MORO || m_Layout == LAYOUT_SABA;
  // Seconds counts on disk are signed: 2^31 and above lie before 1970.
  auto calendar = [packed](uint32_t t) {
    return packed ? unpack_time(t) : g_TimetToTimepara(static_cast<int32_t>(t));
  };
  time_digits(out->start_time, calendar(node->start_time));
  time_digits(out->end_time, calendar(node->end_time));
  return 0;
}

int CFindFile::FindNextFileInfo(_FileList* out) {
  if (out == nullptr) return -1;
  _FileList* node = pop_head();
  if (node == nullptr) {
    *out = _FileList{};
    return -1;
  }
  *out = *node;
  return 0;
}

void CFindFile::set_params(const char* path, int channel, uint32_t record_type, uint32_t start,
                           uint32_t stop) {
  std::memset(m_Path, 0, sizeof m_Path);
  if (path) std::snprintf(m_Path, sizeof m_Path, "%s", path);
  m_Channel = channel;
  m_name_prefix = result_name_prefix(m_Path, m_Channel);
  m_RecordType = record_type;
  m_StartTime = start;
  m_StopTime = stop;
}

_FileList* CFindFile::append_segment(uint32_t file_number, unsigned segment, unsigned type,
                                     uint32_t start, uint32_t end, uint64_t start_offset,
                                     uint64_t end_offset) {
  _FileList* node = new_node();
  if (node == nullptr) return nullptr;
  format_result_name(node->file_name, m_name_prefix, file_number, segment, type);
  node->file_number = file_number;
  node->start_time = start;
  node->end_time = end;
  node->start_offset = start_offset;
  node->end_offset = end_offset;
  // A record whose end lies before its start is damaged: it holds no bytes, rather than
  // nearly 2^64 of them.
  node->size = end_offset >= start_offset ? end_offset - start_offset : 0;
  node->layout = static_cast<uint8_t>(m_Layout);
  if (m_Tail == nullptr) {
    pHead = m_Tail = node;
  } else {
    m_Tail->next = node;
    m_Tail = node;
  }
  ++m_count;
  return node;
}

void packed_window(const TIME_PARA* start, const TIME_PARA* stop, uint32_t* packed_start,
                   uint32_t* packed_stop) {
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
