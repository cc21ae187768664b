#include "stream/get_stream_engine.h"

#include <cstring>
#include <new>

#include "core/last_error.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"
#include "stream/get_by_file_moro.h"
#include "stream/get_by_file_saba.h"
#include "stream/get_by_file_v20.h"
#include "stream/cross_waits.h"
#include "stream/get_stream_by_time.h"

namespace volrec {

namespace {

using ByFileMaker = CGetStream* (*)(const char* path, unsigned block_size_kb,
                                    unsigned start_offset, GET_STREAM_CALLBACK callback,
                                    unsigned long user, int slot);

template <class Stream>
CGetStream* make_by_file(const char* path, unsigned block_size_kb, unsigned start_offset,
                         GET_STREAM_CALLBACK callback, unsigned long user, int slot) {
  return new (std::nothrow) Stream(path, block_size_kb, start_offset, callback, user, slot);
}

// The by-file stream class of each layout.
struct ByFileClass {
  int layout;
  ByFileMaker make;
};
constexpr ByFileClass kByFileClasses[] = {
    {LAYOUT_MORO, &make_by_file<CGetByFile_Moro>},
    {LAYOUT_SABA, &make_by_file<CGetByFile_Saba>},
    {LAYOUT_V20, &make_by_file<CGetByFile_V20>},
};

}  // namespace

int GetHDVerionByFile(const char* path) {
  if (path == nullptr) return -1;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return -1;
  // "folder//name": the folder ends before the first "/" of the pair.
  const size_t len = static_cast<size_t>(slash - path);
  if (len == 0) return -1;
  char folder[kDiskPathSize] = {};
  if (len - 1 >= sizeof folder) return -1;
  std::memcpy(folder, path, len - 1);
  return GetHDVerion(folder);
}

namespace {

// Streams that could not be stopped where the table went (their worker is the thread that
// tears the process down): kept, reachable, for as long as the process lives.
std::vector<CGetStreamEngine::Ref>* g_abandoned = nullptr;

void abandon(CGetStreamEngine::Ref stream) {
  static OSAL_MUTEX mutex;
  MutexLock lock(mutex);
  if (g_abandoned == nullptr) g_abandoned = new (std::nothrow) std::vector<CGetStreamEngine::Ref>;
  if (g_abandoned == nullptr) {
    new (std::nothrow) CGetStreamEngine::Ref(std::move(stream));  // never freed, on purpose
    return;
  }
  try {
    g_abandoned->push_back(std::move(stream));
  } catch (...) {
    new (std::nothrow) CGetStreamEngine::Ref(std::move(stream));
  }
}

}  // namespace

CGetStreamEngine::CGetStreamEngine() { OSAL_MutexCreate(&m_RetiredMutex, 0); }

CGetStreamEngine::~CGetStreamEngine() {
  std::vector<Ref> open = m_Table.take_all();
  {
    MutexLock lock(m_RetiredMutex);
    for (auto& r : m_Retired) open.push_back(std::move(r.second));
    m_Retired.clear();
  }
  // Stop them all first, so that their workers end side by side.
  for (const Ref& stream : open) stream->signal_stop();
  for (Ref& stream : open) {
    try {
      if (!stream->stop_worker()) abandon(std::move(stream));
      stream.reset();
    } catch (...) {
    }
  }
  OSAL_MutexDestroy(&m_RetiredMutex);
}

void CGetStreamEngine::set_table_full() { set_last_error(VOLREC_ERR_NO_HANDLE); }

void CGetStreamEngine::reap() {
  std::vector<std::pair<int, Ref>> ended;
  {
    MutexLock lock(m_RetiredMutex);
    for (auto it = m_Retired.begin(); it != m_Retired.end();) {
      if (it->second->worker_done() && current_worker() != it->second.get()) {
        ended.push_back(std::move(*it));
        it = m_Retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [slot, stream] : ended) {
    if (!stream->stop_worker()) {
      MutexLock lock(m_RetiredMutex);
      m_Retired.emplace_back(slot, std::move(stream));
      continue;
    }
    stream.reset();
    m_Table.release(slot);
  }
}

int CGetStreamEngine::CreateGetByFileObject(const char* path, unsigned block_size_kb,
                                            unsigned start_offset, GET_STREAM_CALLBACK callback,
                                            unsigned long user) {
  return create_stream_object([&](int slot) -> CGetStream* {
    const int layout = GetHDVerionByFile(path);
    for (const ByFileClass& c : kByFileClasses)
      if (c.layout == layout) return c.make(path, block_size_kb, start_offset, callback, user, slot);
    return nullptr;  // not a layout with by-file streams; GetHDVerion has set its error
  });
}

int CGetStreamEngine::CreateGetByTimeObject(const char* const paths[4], const TIME_PARA* start,
                                            const TIME_PARA* stop, int channel,
                                            unsigned block_size_kb, GET_STREAM_CALLBACK callback,
                                            unsigned long user) {
  return create_stream_object([&](int slot) -> CGetStream* {
    return new (std::nothrow)
        CGetStreamByTime(paths, start, stop, channel, block_size_kb, callback, user, slot);
  });
}

int CGetStreamEngine::DeleteGetStreamObject(int handle) {
  reap();
  Ref stream = m_Table.take(handle);
  if (!stream) return -1;
  if (!stream->stop_worker()) {
    // Its worker is this thread, or waits for it: it is joined once it has ended.
    MutexLock lock(m_RetiredMutex);
    try {
      m_Retired.emplace_back(handle, std::move(stream));
    } catch (...) {
      abandon(std::move(stream));
    }
    return 0;
  }
  // Freed here, or by the last call still under way on it; its worker is gone either way.
  stream.reset();
  m_Table.release(handle);
  return 0;
}

}  // namespace volrec
