#include "stream/get_stream_by_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/debug.h"
#include "core/last_error.h"
#include "core/time.h"
#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/recording_names.h"
#include "media/frame_info.h"
#include "media/media_header.h"
#include "media/ps_format.h"
#include "media/ps_search.h"

namespace volrec {

namespace {

// Each pass of the worker waits at most this long for stop or run.
constexpr unsigned kPassWaitMs = 100;

}  // namespace

CGetStreamByFile::CGetStreamByFile(const char* path, unsigned block_size_kb,
                                   unsigned start_offset, GET_STREAM_CALLBACK callback,
                                   unsigned long user, int stream_handle)
    : CGetStream(stream_handle), m_StartOffset(start_offset) {
  m_BlockSizeKb = block_size_kb;
  m_LongCallback.store(callback);
  m_LongUser.store(user);
  if (path != nullptr) std::snprintf(m_FilePath, sizeof m_FilePath, "%s", path);
  OSAL_MutexCreate(&m_PosMutex, 0);
}

CGetStreamByFile::~CGetStreamByFile() {
  // The worker holds the position mutex while it reads: it must be gone first.
  StopGetStream();
  OSAL_MutexDestroy(&m_PosMutex);
}

int CGetStreamByFile::StartGetStream() { return -1; }

int CGetStreamByFile::AnalyzeFileName() {
  const char* slash = std::strrchr(m_FilePath, '/');
  if (slash == nullptr || slash == m_FilePath) return -1;
  // "folder//name": the folder ends before the first "/" of the pair.
  const size_t folder_len = static_cast<size_t>(slash - m_FilePath) - 1;
  std::memset(m_Folder, 0, sizeof m_Folder);
  std::memcpy(m_Folder, m_FilePath, std::min(folder_len, sizeof m_Folder - 1));
  if (CheckDirName(m_Folder) < 0) return -1;

  // A name that cannot be read back exactly is refused: read any other way it could name
  // another recording, whose bytes would then be delivered as this one's.
  ResultNameFields fields;
  RangeNameFields range;
  m_NamedRange = false;
  if (parse_result_name(slash + 1, &fields)) {
    m_FileNumber = static_cast<int>(fields.file_number);
    m_SegmentNumber = static_cast<int>(fields.segment);
  } else if (parse_range_name(slash + 1, &range)) {
    m_NamedRange = true;
    m_FileNumber = static_cast<int>(range.file_number);
    m_SegmentNumber = 0;
    m_NamedStart = range.offset;
    m_NamedEnd = range.offset + range.length;
  } else {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }

  std::memset(m_RecordPath, 0, sizeof m_RecordPath);
  return volrec::recording_path(m_RecordPath, sizeof m_RecordPath, m_Folder,
                                static_cast<uint32_t>(m_FileNumber))
             ? 0
             : -1;
}

int CGetStreamByFile::take_named_range() {
  HdPtr file(HD_OpenFile(m_RecordPath, OSAL_OPEN_READ, 0));
  if (!file) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  long long size = 0;
  if (HD_FileSeek(file.get(), 0, OSAL_SEEK_END, &size) == -1 || size < 0 ||
      static_cast<uint64_t>(size) < m_NamedEnd) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  set_segment(m_NamedStart, m_NamedEnd);
  return 0;
}

int CGetStreamByFile::read_index_segment(int kind, const IndexGeometry& g,
                                         unsigned char* record) {
  const char* index_name = sound_index_name(CheckIdxFiles(m_Folder, kind));
  char index_path[kStreamPathSize];
  if (index_name == nullptr || !compose_path(index_path, sizeof index_path, m_Folder, index_name)) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  HdPtr index(HD_OpenFile(index_path, OSAL_OPEN_READ, 0));
  if (!index) {
    set_last_error(VOLREC_ERR_OPEN);
    return -1;
  }
  // A record that cannot be read whole is an error, not an empty segment of zeros that
  // would stream nothing and report itself complete.
  unsigned char header[kMaxIdxHeaderSize] = {};
  if (g.header_size > sizeof header || !hd_read_exact(index.get(), 0, header, g.header_size)) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  // A file the index does not hold, or a segment past the file's 256, would name a record
  // of another file.
  const uint32_t n = get_u32(header + g.file_count_at);
  if (m_FileNumber < 0 || static_cast<uint32_t>(m_FileNumber) >= n || m_SegmentNumber < 0 ||
      static_cast<uint32_t>(m_SegmentNumber) >= kSegmentsPerFile) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  const uint64_t at = g.segment_offset(n, static_cast<uint32_t>(m_FileNumber),
                                       static_cast<uint32_t>(m_SegmentNumber));
  std::memset(record, 0, g.segment_size);
  if (at > static_cast<uint64_t>(INT64_MAX) ||
      !hd_read_exact(index.get(), at, record, g.segment_size)) {
    set_last_error(VOLREC_ERR_READ);
    return -1;
  }
  return 0;
}

void CGetStreamByFile::set_segment(uint64_t start, uint64_t end) {
  m_SegmentStart = start;
  m_SegmentEnd = end;
  m_SegmentLength = end > start ? end - start : 0;
}

int CGetStreamByFile::begin_streaming() {
  {
    MutexLock lock(m_PosMutex);
    m_CurrentPos.store(m_SegmentStart + std::min<uint64_t>(m_StartOffset, m_SegmentLength));
  }
  return start_worker(&CGetStreamByFile::GetStreamThreadByFile);
}

void CGetStreamByFile::clear_header(uint8_t layout) {
  std::memset(m_MediaHeader, 0, sizeof m_MediaHeader);
  m_FileInfo = {};
  m_FileInfo.layout = layout;
}

int CGetStreamByFile::begin_with_encoder_header() {
  int video = 0, audio = 0;
  getEncoderType(&m_FileInfo, &video, &audio);
  getMediainfo_forPlay(reinterpret_cast<char*>(m_MediaHeader), video, audio);
  return begin_streaming();
}

int CGetStreamByFile::begin_with_stream_header() {
  // The encoder byte's defaults, where the stream's first map declares nothing.
  int video = 0, audio = 0;
  getEncoderType(&m_FileInfo, &video, &audio);
  const uint64_t n = std::min<uint64_t>(kStreamTypesWindow, m_SegmentLength);
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kStreamTypesWindow]);
  HdPtr file(HD_OpenFile(m_RecordPath, OSAL_OPEN_READ, 0));
  if (buf && file && n > 0 && hd_read_exact(file.get(), m_SegmentStart, buf.get(), n)) {
    unsigned at = 0, from = 0;
    while (from < n && SeekPSM_Ps(buf.get() + from, static_cast<unsigned>(n - from), SEEK_FORWARD, &at) == 0) {
      int v = -1, a = -1;
      const unsigned map = from + at;
      if (ParseStreamTypes_Ps(buf.get() + map, static_cast<unsigned>(n - map), &v, &a) == 0) {
        if (v != -1) video = v;
        if (a != -1) audio = a;
        break;
      }
      from = map + 1;
    }
  }
  getMediainfo_forPlay(reinterpret_cast<char*>(m_MediaHeader), video, audio);
  return begin_streaming();
}

int CGetStreamByFile::GetPos() {
  if (m_SegmentLength == 0) return 100;
  if (m_ReadFailed.load() == 1) return 200;
  const uint64_t done = m_CurrentPos.load() - m_SegmentStart;
  return static_cast<int>(done * 100 / m_SegmentLength);
}

int CGetStreamByFile::SetPos(int percent) {
  if (static_cast<unsigned>(percent) > 100) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  const uint64_t p = static_cast<unsigned>(percent);
  // percent x length / 100 without overflow, for devices of any size.
  const uint64_t into = m_SegmentLength / 100 * p + m_SegmentLength % 100 * p / 100;
  {
    MutexLock lock(m_PosMutex);
    move_to(m_SegmentStart + into);
  }
  position_changed();
  return 0;
}

void CGetStreamByFile::position_changed() { wake_worker(); }

void CGetStreamByFile::move_to(uint64_t position) {
  m_CurrentPos.store(position);
  ++m_PosMoves;
}

int CGetStreamByFile::set_pos_by_time_ps(const TIME_PARA* time, uint64_t info_start,
                                         uint64_t info_end) {
  if (time == nullptr) return -1;
  unsigned packed = 0;
  g_timestrutoDWORD(time, &packed);
  int result = 0;
  {
    MutexLock lock(m_PosMutex);
    _FileList record = {};
    record.start_offset = m_SegmentStart;
    record.end_offset = m_SegmentEnd;
    record.frame_info_start = info_start;
    record.frame_info_end = info_end;
    uint64_t position = m_CurrentPos.load();
    if (SeekIFrameInAddFile(m_RecordPath, &record, packed, 1) == 0) {
      position = record.start_offset;
    } else if (PreciseFileByTime_Ps(m_RecordPath, m_SegmentStart, m_SegmentEnd, packed, 1,
                                    &position) == -1) {
      // The search may still have written the key frame it found (no pack before it).
      result = -1;
    }
    move_to(position);
    if (result == 0)
      HD_OutputDebug(HD_LOG_DEBUG, "moxdd---New position is %llu.",
                     static_cast<unsigned long long>(position));
  }
  position_changed();
  return result;
}

void* CGetStreamByFile::GetStreamThreadByFile(void* object) {
  auto* self = static_cast<CGetStreamByFile*>(object);
  self->run_worker();
  self->worker_finished();
  return nullptr;
}

void CGetStreamByFile::run_worker() {
  uint64_t read_size = static_cast<uint64_t>(m_BlockSizeKb) * 1024;
  if (wait_stop_or_run(OSAL_INFINITE) == kStopSignalled) return;
  deliver(STREAM_TYPE_HEADER, m_MediaHeader, kMediaHeaderSize);

  // A recording that cannot be opened or positioned says so through GetPos (200) like one
  // that cannot be read: the caller has no other way to learn that the stream is over. The
  // blocks are read where they lie; the seek only asks whether the start can be reached.
  std::unique_ptr<unsigned char[]> heap(new (std::nothrow) unsigned char[kMaxReadSize]);
  HdPtr file(HD_OpenFile(m_RecordPath, OSAL_OPEN_READ, 0));
  if (!heap || !file ||
      HD_FileSeek(file.get(), static_cast<long long>(m_SegmentStart), OSAL_SEEK_SET, nullptr) ==
          -1) {
    m_ReadFailed.store(1);
    return;
  }
  unsigned char* buffer = heap.get();
  if (read_size > kMaxReadSize) read_size = kMaxReadSize;

  auto at_end = [this] { return m_CurrentPos.load() >= m_SegmentEnd; };
  while (m_SegmentStart < m_SegmentEnd) {
    const unsigned woke = wait_stop_or_run(kPassWaitMs);
    if (woke == kStopSignalled) break;
    m_Pause.CheckFreeze();
    if (woke != kRunSignalled) continue;
    if (!has_callback()) {
      idle_until_change([this] { return !has_callback(); });
      continue;
    }
    uint64_t pos = 0, moves = 0;
    {
      MutexLock lock(m_PosMutex);
      pos = m_CurrentPos.load();
      moves = m_PosMoves;
    }
    if (pos >= m_SegmentEnd) {
      // At the end the worker stays, idle, so that a later SetPos or SetPosByTime plays on.
      idle_until_change(at_end);
      continue;
    }
    // The last block is shortened, and the shorter size stays for later passes.
    if (m_SegmentEnd - pos < read_size) read_size = m_SegmentEnd - pos;
    // One request a block, wherever the position moved to (on a device that ends inside a
    // sector, too).
    const int64_t read = hd_read_at(file.get(), pos, buffer, read_size);
    const bool ok = read != -1;
    const unsigned got = ok ? static_cast<unsigned>(read) : 0;
    // A recording shorter than its index says ends in empty reads: a failure, not a loop.
    if (!ok || got == 0) {
      m_ReadFailed.store(1);
      break;
    }
    {
      // Moved while the block was read: the next block comes from the new position.
      MutexLock lock(m_PosMutex);
      if (m_PosMoves != moves) continue;
    }
    deliver(STREAM_TYPE_DATA, buffer, got);
    MutexLock lock(m_PosMutex);
    if (m_PosMoves == moves) m_CurrentPos.store(pos + got);
  }
  MutexLock lock(m_PosMutex);
  m_CurrentPos.store(m_SegmentEnd);
}

}  // namespace volrec
