// The exported stream functions: argument checks, then the stream table and the object.
#include <cstring>

#include "core/debug.h"
#include "core/last_error.h"
#include "core/time.h"
#include "api/engines.h"
#include "stream/get_stream_by_time.h"
#include "volrec/volrec.h"

using namespace volrec;

namespace {

// Counted without the terminating NUL: a path of exactly 100 characters passes, one of 101 is
// refused.
constexpr size_t kMaxStreamPathLength = 100;
constexpr unsigned kMaxChannel = 64;
constexpr unsigned kMaxPercent = 100;

// The cast folds both bounds into one test: a handle of -1 becomes 4294967295 and is refused just
// as kStreamSlots itself is.
bool bad_handle(int handle) {
  return static_cast<unsigned>(handle) >= static_cast<unsigned>(kStreamSlots);
}

// The result is always false, so a check can return it as its bool and an exported function as its
// 0 for failure. A function whose failure value is -1 cannot return it directly.
bool fail(uint32_t code) {
  set_last_error(code);
  return false;
}

bool stream_path_ok(const char* path) {
  if (path == nullptr || std::strlen(path) > kMaxStreamPathLength) return fail(VOLREC_ERR_PATH);
  return true;
}

// Block size 0 would make every read empty and the stream never move: refused everywhere.
bool block_size_ok(unsigned block_size_kb) {
  if (block_size_kb == 0 || block_size_kb > kMaxBlockSizeKb) return fail(VOLREC_ERR_ARGUMENT);
  return true;
}

// The channel is unsigned so that a negative one passed by the by-time functions, such as -1,
// arrives as 4294967295 and fails the upper bound; 0 to 64 pass. Only a comparison above zero
// refuses the times, so an equal start and stop are accepted.
bool window_ok(unsigned channel, unsigned block_size_kb, const TIME_PARA* start,
               const TIME_PARA* stop) {
  if (channel > kMaxChannel) return fail(VOLREC_ERR_ARGUMENT);
  if (!block_size_ok(block_size_kb)) return false;
  if (CompareTime(start, stop) > 0) return fail(VOLREC_ERR_ARGUMENT);
  return true;
}

// A disk path too long for the recording paths made inside it is refused here, not found
// out by the worker.
bool disk_paths_ok(const char* const disk_paths[4]) {
  // A null entry is skipped, so a caller may leave some of the places unused.
  for (int k = 0; k < kByTimeDisks; ++k)
    if (disk_paths[k] != nullptr && std::strlen(disk_paths[k]) > kMaxByTimeDiskPath)
      return fail(VOLREC_ERR_PATH);
  return true;
}

// Starts the stream just created in the table; a failed start leaves no object behind.
int start_stream(int handle, const CGetStreamEngine::Ref& stream) {
  if (stream->StartGetStream() == -1) {
    // The handle has not been returned to the caller yet, so the caller could not close it: the
    // slot has to be given back here.
    g_GetStreamEngine.DeleteGetStreamObject(handle);
    return -1;
  }
  return handle;
}

}  // namespace

extern "C" {

VOLREC_API int VOLREC_GetStreamByFile(const char* file_path, unsigned int block_size_kb,
                                      unsigned int start_offset, GET_STREAM_CALLBACK callback,
                                      unsigned long user) {
  // The path is judged first and ends the test, so a null path together with block size 0 leaves
  // VOLREC_ERR_PATH as the last error.
  if (!stream_path_ok(file_path) || !block_size_ok(block_size_kb)) return -1;
  const int h = g_GetStreamEngine.CreateGetByFileObject(file_path, block_size_kb, start_offset,
                                                       callback, user);
  // h itself is not tested: a create that failed shows up as a lookup without an object.
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(h);
  if (stream == nullptr) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---the handle is error!");
    return -1;
  }
  return start_stream(h, stream);
}

VOLREC_API int VOLREC_GetStreamByFileEx(const char* file_path, unsigned int block_size_kb,
                                        unsigned int start_offset,
                                        GET_STREAM_CALLBACK_EX callback, void* user) {
  if (!stream_path_ok(file_path) || !block_size_ok(block_size_kb)) return -1;
  // Created with a null callback of the plain type and a user value of 1, because the extended
  // callback and its pointer have other types and go in through the setters below.
  const int h = g_GetStreamEngine.CreateGetByFileObject(file_path, block_size_kb, start_offset,
                                                       nullptr, 1);
  HD_OutputDebug(HD_LOG_DEBUG, "mox---Start get Stream, %s", file_path);
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(h);
  if (stream == nullptr) {
    HD_OutputDebug(HD_LOG_DEBUG, "mox---the handle is error!");
    return -1;
  }
  // Both setters must run before start_stream: a stream already running could reach its first data
  // without the caller's callback or pointer.
  stream->SetUseData(user);
  stream->SetStreamCallBack(callback);
  return start_stream(h, stream);
}

VOLREC_API int VOLREC_GetStreamByTime(const char* const disk_paths[4], const TIME_PARA* start,
                                      const TIME_PARA* stop, int channel,
                                      unsigned int block_size_kb, GET_STREAM_CALLBACK callback,
                                      unsigned long user) {
  // Some of the four places may be null but not all of them, since there would be no disk to read
  // from.
  if (disk_paths == nullptr ||
      (!disk_paths[0] && !disk_paths[1] && !disk_paths[2] && !disk_paths[3])) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  if (!window_ok(static_cast<unsigned>(channel), block_size_kb, start, stop)) return -1;
  if (!disk_paths_ok(disk_paths)) return -1;
  const int h = g_GetStreamEngine.CreateGetByTimeObject(disk_paths, start, stop, channel,
                                                       block_size_kb, callback, user);
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(h);
  if (stream == nullptr) return -1;
  return start_stream(h, stream);
}

VOLREC_API int VOLREC_GetStreamByTimeEx(const char* const disk_paths[4], const TIME_PARA* start,
                                        const TIME_PARA* stop, int channel,
                                        unsigned int block_size_kb,
                                        GET_STREAM_CALLBACK_EX callback, void* user) {
  if (disk_paths == nullptr) {
    set_last_error(VOLREC_ERR_PATH);
    return -1;
  }
  // The window is checked before the paths, so a bad channel and an overlong disk path together
  // report VOLREC_ERR_ARGUMENT.
  if (!window_ok(static_cast<unsigned>(channel), block_size_kb, start, stop)) return -1;
  if (!disk_paths_ok(disk_paths)) return -1;
  const int h = g_GetStreamEngine.CreateGetByTimeObject(disk_paths, start, stop, channel,
                                                       block_size_kb, nullptr, 1);
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(h);
  if (stream == nullptr) return -1;
  // The object was made without a callback, so the pointer and callback are set here, ahead of the
  // start, as in VOLREC_GetStreamByFileEx.
  stream->SetUseData(user);
  stream->SetStreamCallBack(callback);
  return start_stream(h, stream);
}

VOLREC_API int VOLREC_SetGetStreamCallBack(int handle, GET_STREAM_CALLBACK callback) {
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(handle);
  // The false from fail leaves as 0. A lookup that finds nothing sets the argument code here,
  // while the functions below return their failure value for it without setting a code themselves.
  if (stream == nullptr) return fail(VOLREC_ERR_ARGUMENT);
  if (stream->SetGetStreamCallBacklong(callback) == -1) return fail(VOLREC_ERR_CALLBACK);
  return 1;
}

VOLREC_API int VOLREC_SetStreamCallBackEx(int handle, GET_STREAM_CALLBACK_EX callback) {
  // Checked before the lookup so that a handle outside the table gets the argument code; one
  // inside it with no stream only gets the 0 below.
  if (bad_handle(handle)) return fail(VOLREC_ERR_ARGUMENT);
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(handle);
  if (stream == nullptr) return 0;
  if (stream->SetGetStreamCallBacklong(callback) == -1) return fail(VOLREC_ERR_CALLBACK);
  return 1;
}

VOLREC_API int VOLREC_SetPosByTime(int handle, const TIME_PARA* time) {
  if (bad_handle(handle) || time == nullptr) return fail(VOLREC_ERR_ARGUMENT);
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(handle);
  if (stream == nullptr) return 0;
  // A refused seek has its own code, so a caller can tell it from a bad handle or a null time.
  if (stream->SetPosByTime(time) == -1) return fail(VOLREC_ERR_SET_POS_TIME);
  return 1;
}

VOLREC_API int VOLREC_SetPos(int handle, unsigned int percent) {
  if (bad_handle(handle) || percent > kMaxPercent) return fail(VOLREC_ERR_ARGUMENT);
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(handle);
  if (stream == nullptr) return 0;
  // Turns the object's -1 into 0 and every other result into 1, setting no error code here.
  return stream->SetPos(static_cast<int>(percent)) == -1 ? 0 : 1;
}

VOLREC_API int VOLREC_GetPos(int handle) {
  if (bad_handle(handle)) {
    // The code is set by hand because the 0 from fail could be taken for a position; failure here
    // is -1.
    set_last_error(VOLREC_ERR_ARGUMENT);
    return -1;
  }
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(handle);
  if (stream == nullptr) return -1;
  return stream->GetPos();
}

VOLREC_API int VOLREC_GetStreamPause(int handle, unsigned int pause) {
  if (bad_handle(handle) || pause > 1) return fail(VOLREC_ERR_ARGUMENT);
  const CGetStreamEngine::Ref stream = g_GetStreamEngine.AcquireStreamObject(handle);
  if (stream == nullptr) return 0;
  // No result is looked at, so the 1 returned says only that the stream was found.
  stream->PauseGetStream(static_cast<int>(pause));
  return 1;
}

VOLREC_API int VOLREC_Stop(int handle) {
  // The range is not checked here: a non-zero answer from the delete becomes the argument error.
  if (g_GetStreamEngine.DeleteGetStreamObject(handle) != 0) return fail(VOLREC_ERR_ARGUMENT);
  return 1;
}

}  // extern "C"
