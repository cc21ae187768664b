#include "stream/get_stream_by_time.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/debug.h"
#include "core/last_error.h"
#include "core/time.h"
#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"
#include "media/media_header.h"

namespace volrec {

namespace {

constexpr int kAllRecordTypes = 0;
// The window a caller leaves open at its start.
constexpr TIME_PARA kDefaultStart = {2000, 1, 1, 0, 0, 1};

// A record's start as seconds since 1970: packed times (layouts 1 and 2) converted, taken
// as signed; seconds counts (layout 3) as they are, unsigned.
int64_t start_seconds(const _FileList& r) {
  if (r.layout == LAYOUT_MORO || r.layout == LAYOUT_SABA)
    return static_cast<int64_t>(g_ZeltimeToTimet(r.start_time));
  return static_cast<int64_t>(r.start_time);
}

}  // namespace

CGetStreamByTime::CGetStreamByTime(const char* const paths[kByTimeDisks], const TIME_PARA* start,
                                   const TIME_PARA* stop, int channel, unsigned block_size_kb,
                                   GET_STREAM_CALLBACK callback, unsigned long user,
                                   int stream_handle)
    : CGetStream(stream_handle), m_Channel(channel) {
  m_BlockSizeKb = block_size_kb;
  m_LongCallback.store(callback);
  m_LongUser.store(user);
  for (int k = 0; paths != nullptr && k < kByTimeDisks; ++k) {
    // A path that does not fit stays out rather than being cut into another one.
    if (paths[k] == nullptr || paths[k][0] == '\0' || std::strlen(paths[k]) >= kByTimePathSize)
      continue;
    std::memcpy(m_DiskPaths[k], paths[k], std::strlen(paths[k]));
    ++m_DiskCount;
  }
  m_StartTime = start != nullptr ? *start : kDefaultStart;
  m_StopTime = stop != nullptr ? *stop : g_struMaxTime;
}

CGetStreamByTime::~CGetStreamByTime() { StopGetStream(); }

int CGetStreamByTime::CreateFindFileObjects() {
  m_SearchCount = 0;
  for (int k = 0; k < kByTimeDisks; ++k) {
    if (m_DiskPaths[k][0] == '\0') continue;
    const int h = m_SearchTable.CreateFindFileHandle(m_DiskPaths[k]);
    if (h < 0 || m_SearchTable.GetFindFileObject(h) == nullptr) continue;
    std::memcpy(m_OpenedDisks[m_SearchCount], m_DiskPaths[k], sizeof m_DiskPaths[k]);
    m_SearchHandles[m_SearchCount] = h;
    ++m_SearchCount;
  }
  if (m_SearchCount == 0) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  return 0;
}

int CGetStreamByTime::FindVideoFile(int precise) {
  for (int k = 0; k < m_SearchCount; ++k) {
    CFindFile* search = m_SearchTable.GetFindFileObject(m_SearchHandles[k]);
    search->FindVideoFile(m_OpenedDisks[k], m_Channel, kAllRecordTypes, &m_StartTime,
                          &m_StopTime);
    if (precise) search->PreciseByTime(&m_StartTime, &m_StopTime);
  }
  return 0;
}

int CGetStreamByTime::CompareTime(const _FileList* a, const _FileList* b) {
  return start_seconds(*a) <= start_seconds(*b) ? 0 : -1;
}

int CGetStreamByTime::StartGetStream() {
  if (CreateFindFileObjects() != 0) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---Can't create the findfile objects!");
    return -1;
  }
  HD_OutputDebug(HD_LOG_DEBUG, "moxd---CGetStreamByTime::StartGetStream!11");
  FindVideoFile(1);
  HD_OutputDebug(HD_LOG_DEBUG, "moxd---CGetStreamByTime::StartGetStream!22");
  return start_worker(&CGetStreamByTime::GetStreamThreadByTime);
}

int CGetStreamByTime::GetPos() {
  if (m_ReadFailed.load() == 1) return 200;
  return m_Finished.load() == 1 ? 100 : 0;
}

bool CGetStreamByTime::recording_path(int k, const _FileList& record,
                                      char (&out)[kByTimePathSize]) const {
  const CFindFile* search = m_SearchTable.GetFindFileObject(m_SearchHandles[k]);
  const bool raw = IsPhysicalHardDisk(m_OpenedDisks[k]) || (search && search->read_raw_disk());
  std::memset(out, 0, sizeof out);
  if (!raw) return volrec::recording_path(out, sizeof out, m_OpenedDisks[k], record.file_number);
  const int n = std::snprintf(out, sizeof out, "%s", m_OpenedDisks[k]);
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

void* CGetStreamByTime::GetStreamThreadByTime(void* object) {
  auto* self = static_cast<CGetStreamByTime*>(object);
  self->run_worker();
  self->m_Finished.store(1);
  self->worker_finished();
  return nullptr;
}

void CGetStreamByTime::run_worker() {
  _FileList pending[kByTimeDisks] = {};
  for (int k = 0; k < m_SearchCount; ++k)
    m_SearchTable.GetFindFileObject(m_SearchHandles[k])->FindNextFileInfo(&pending[k]);
  for (;;) {
    // The earliest pending segment; of equal starts the later disk's.
    _FileList sentinel = {};
    sentinel.layout = LAYOUT_V20;
    sentinel.start_time = 0xFFFFFFFFu;
    const _FileList* choice = &sentinel;
    int chosen = -1;
    for (int k = 0; k < m_SearchCount; ++k) {
      if (pending[k].file_name[0] != '\0' && CompareTime(&pending[k], choice) == 0) {
        choice = &pending[k];
        chosen = k;
      }
    }
    if (chosen < 0) return;
    const _FileList current = pending[chosen];
    m_SearchTable.GetFindFileObject(m_SearchHandles[chosen])->FindNextFileInfo(&pending[chosen]);
    if (!stream_segment(chosen, current)) return;
  }
}

bool CGetStreamByTime::stream_segment(int k, const _FileList& record) {
  // A recording that cannot be reached ends the worker, reported as a failure (200) rather
  // than as the end of the window (100): the segments after it were not delivered.
  auto unreachable = [this] {
    m_ReadFailed.store(1);
    return false;
  };
  char path[kByTimePathSize];
  if (!recording_path(k, record, path)) return unreachable();
  if (GetVideoFileHead(path, static_cast<int64_t>(record.header_offset), &record,
                       reinterpret_cast<char*>(m_MediaHeader)) == -1)
    return unreachable();
  // A pause asked for during the last segment's calls holds before this one's header.
  if (has_callback()) m_Pause.CheckFreeze();
  if (wait_stop_or_run(0) == kStopSignalled) return false;
  deliver(STREAM_TYPE_HEADER, m_MediaHeader, kMediaHeaderSize);

  HdPtr file(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!file) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---[GetStreamThreadByTime]HD_OpenFile(%s) fail!", path);
    return unreachable();
  }
  // The blocks are read where they lie; the seek only asks whether the start can be reached.
  if (HD_FileSeek(file.get(), static_cast<long long>(record.start_offset), OSAL_SEEK_SET,
                  nullptr) == -1)
    return unreachable();
  unsigned char buffer[kMaxReadSize] = {};
  uint64_t read_size = static_cast<uint64_t>(m_BlockSizeKb) * 1024;
  if (read_size > sizeof buffer) read_size = sizeof buffer;
  HD_OutputDebug(HD_LOG_DEBUG, "moxd---[GetStreamThreadByTime]%s, search %d", record.file_name, k);

  uint64_t p = record.start_offset;
  const uint64_t end = record.end_offset;
  // An end at or before the start (a damaged record) is an empty segment, not a wrap.
  while (p < end) {
    const unsigned woke = wait_stop_or_run(0);
    if (woke == kStopSignalled) return false;
    m_Pause.CheckFreeze();
    if (woke != kRunSignalled) continue;
    if (!has_callback()) {
      idle_until_change([this] { return !has_callback(); });
      continue;
    }
    const unsigned n = static_cast<unsigned>(end - p < read_size ? end - p : read_size);
    // Read where the block lies: one request, also on a device where it ends inside a sector.
    const int64_t read = hd_read_at(file.get(), p, buffer, n);
    if (read == -1) {
      m_ReadFailed.store(1);
      return true;  // on with the next segment
    }
    const unsigned got = static_cast<unsigned>(read);
    // A short read hands on what it got and reads on from there; a recording that ends
    // before its record says is a failure, so the end is 200 rather than 100.
    if (got == 0) {
      m_ReadFailed.store(1);
      return true;
    }
    deliver(STREAM_TYPE_DATA, buffer, got);
    p += got;
  }
  return true;
}

}  // namespace volrec
