#include "search/find_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/debug.h"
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
  if (pHead == nullptr) m_tail = nullptr;
  return node;
}

int CFindFile::FindNextFile(FIND_DATA* out, uint32_t* flags) {
  if (pHead == nullptr) {
    set_last_error(VOLREC_ERR_NO_MORE_FILES);
    return -1;
  }
  if (out == nullptr) return -1;
  _FileList* node = pop_head();
  static_assert(sizeof out->file_name == sizeof node->file_name);
  std::memcpy(out->file_name, node->file_name, sizeof out->file_name);
  for (unsigned i = 0; i < sizeof out->file_name && out->file_name[i] != '\0'; ++i)
    if (out->file_name[i] == '\\') out->file_name[i] = '/';
  out->file_size = static_cast<uint32_t>(node->size);
  if (flags != nullptr) *flags = node->being_recorded ? VOLREC_FILE_BEING_RECORDED : 0;

  std::memset(out->start_time, 0, sizeof out->start_time);
  std::memset(out->end_time, 0, sizeof out->end_time);
  const bool packed = m_layout == LAYOUT_MORO || m_layout == LAYOUT_SABA;
  // Seconds counts on disk are signed: 2^31 and above lie before 1970.
  auto calendar = [packed](uint32_t t) {
    return packed ? unpack_time(t) : g_TimetToTimepara(static_cast<int32_t>(t));
  };
  const TIME_PARA s = calendar(node->start_time);
  const TIME_PARA e = calendar(node->end_time);
  std::snprintf(out->start_time, sizeof out->start_time, "%04d%02d%02d%02d%02d%02d", s.year,
                s.month, s.day, s.hour, s.minute, s.second);
  std::snprintf(out->end_time, sizeof out->end_time, "%04d%02d%02d%02d%02d%02d", e.year, e.month,
                e.day, e.hour, e.minute, e.second);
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
  std::memset(m_path, 0, sizeof m_path);
  if (path) std::snprintf(m_path, sizeof m_path, "%s", path);
  m_channel = channel;
  m_name_prefix = result_name_prefix(m_path, m_channel);
  m_record_type = record_type;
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
  node->layout = static_cast<uint8_t>(m_layout);
  if (m_tail == nullptr) {
    pHead = m_tail = node;
  } else {
    m_tail->next = node;
    m_tail = node;
  }
  ++m_count;
  return node;
}

namespace {

// Writes into a fixed field, dropping what does not fit (the last byte stays the terminator).
class FieldWriter {
 public:
  FieldWriter(char* begin, size_t size) : p_(begin), end_(begin + size - 1) {}
  void put(char c) {
    if (p_ < end_) *p_++ = c;
  }
  void put(const char* s) {
    const size_t n = std::min(std::strlen(s), static_cast<size_t>(end_ - p_));
    std::memcpy(p_, s, n);
    p_ += n;
  }
  // As printf's "%0<width>d": zero-padded to width characters, the sign included.
  void put_int(long long v, int width) {
    if (v < 0) {
      put('-');
      --width;
    }
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
  }

 private:
  char* p_;
  char* end_;
};

}  // namespace

// "%s//ch%02d_%02d%02d%02d%05d%04d%02d.mp4", written by hand: a search may name hundreds of
// thousands of results, and printf would be most of its time.
ResultNamePrefix result_name_prefix(const char* path, int channel) {
  ResultNamePrefix p;
  FieldWriter w(p.text, sizeof p.text);
  if (path) w.put(path);
  w.put("//ch");
  w.put_int(channel, 2);
  w.put("_000000");
  p.length = std::strlen(p.text);
  return p;
}

void format_result_name(char (&out)[kResultNameSize], const ResultNamePrefix& prefix,
                        uint32_t file_number, unsigned segment, unsigned type) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, prefix.text, prefix.length);
  constexpr size_t kTail = 5 + 4 + 2 + 4;  // the three numbers at their widths, ".mp4"
  if (file_number <= 99999 && segment <= 9999 && type <= 99 &&
      prefix.length + kTail < sizeof out) {
    // Every name of a real disk: numbers within their widths, nothing to cut.
    char* p = out + prefix.length;
    auto fixed = [&p](unsigned v, int width) {
      for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
      p += width;
    };
    fixed(file_number, 5);
    fixed(segment, 4);
    fixed(type, 2);
    std::memcpy(p, ".mp4", 4);
    return;
  }
  FieldWriter w(out + prefix.length, sizeof out - prefix.length);
  w.put_int(static_cast<int>(file_number), 5);
  w.put_int(static_cast<int>(segment), 4);
  w.put_int(static_cast<int>(type), 2);
  w.put(".mp4");
}

void format_result_name(char (&out)[kResultNameSize], const char* path, int channel,
                        uint32_t file_number, unsigned segment, unsigned type) {
  format_result_name(out, result_name_prefix(path, channel), file_number, segment, type);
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
