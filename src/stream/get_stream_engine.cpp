#include "stream/get_stream_engine.h"

#include <cstring>
#include <new>

#include "core/last_error.h"
#include "layout/disk_info.h"
#include "stream/get_by_file_moro.h"
#include "stream/get_by_file_saba.h"
#include "stream/get_by_file_v20.h"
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
  char folder[260] = {};
  if (len - 1 >= sizeof folder) return -1;
  std::memcpy(folder, path, len - 1);
  return GetHDVerion(folder);
}

CGetStreamEngine::CGetStreamEngine() { OSAL_MutexCreate(&mutex_, 0); }

CGetStreamEngine::~CGetStreamEngine() {
  for (int i = 0; i < kStreamSlots; ++i) {
    CGetStream* stream = slots_[i].exchange(nullptr);
    if (stream == nullptr) continue;
    try {
      stream->StopGetStream();
      delete stream;
    } catch (...) {
    }
  }
  OSAL_MutexDestroy(&mutex_);
}

void CGetStreamEngine::set_table_full() { set_last_error(VOLREC_ERR_NO_HANDLE); }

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

CGetStream* CGetStreamEngine::GetStreamObject(int handle) const {
  if (static_cast<unsigned>(handle) >= static_cast<unsigned>(kStreamSlots)) return nullptr;
  return slots_[handle].load();
}

int CGetStreamEngine::DeleteGetStreamObject(int handle) {
  CGetStream* stream = slots_[handle].load();
  if (stream == nullptr) return -1;
  // The slot is given up only once the stream (and its worker) is gone, so a new stream
  // never shares a handle with callbacks still on their way.
  delete stream;
  slots_[handle].store(nullptr);
  return 0;
}

}  // namespace volrec
