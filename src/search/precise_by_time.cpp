// Narrowing a search's results to exact times, for the by-time stream: the first and the
// last result are cut at both ends to the key frames of the window's start and stop, through
// the segment's frame-information area where it has one, else by searching the stream.
// Only those two results are touched; the size field keeps the search's value.
#include <cstdio>

#include "core/debug.h"
#include "core/time.h"
#include "layout/disk_info.h"
#include "layout/recording_names.h"
#include "media/frame_group_search.h"
#include "media/frame_info.h"
#include "media/ps_search.h"
#include "search/find_file_moro.h"
#include "search/find_file_saba.h"
#include "search/find_file_v20.h"

namespace volrec {

namespace {

constexpr int kModeStart = 1;
constexpr int kModeEnd = 2;

// "The head pHead of the query's result list is empty", in the GBK text of the recorder's
// own messages.
constexpr const char kEmptyListMessage[] =
    "mox---\xb2\xe9\xd1\xaf\xbd\xe1\xb9\xfb\xc1\xb4\xb1\xed\xb5\xc4\xcd\xb7\xd6\xb8\xd5\xeb"
    "pHead\xce\xaa\xbf\xd5\n";

struct PackedWindow {
  unsigned start = 0, stop = 0;
};

PackedWindow pack(const TIME_PARA* start, const TIME_PARA* stop) {
  PackedWindow w;
  if (start != nullptr) g_timestrutoDWORD(start, &w.start); else SetMinTimeByUInt(&w.start);
  if (stop != nullptr) g_timestrutoDWORD(stop, &w.stop); else SetMaxTimeByUInt(&w.stop);
  return w;
}

// The recording file of the node in the disk folder; false if its path does not fit.
bool recording_of(char (&out)[kDiskPathSize], const char* folder, const _FileList& node) {
  return recording_path(out, sizeof out, folder, node.file_number);
}

// One end of a program stream segment: through its frame-information area, else the stream.
bool narrow_ps_end(const char* file, _FileList& node, unsigned time, int mode) {
  if (SeekIFrameInAddFile(file, &node, time, mode) == 0) return true;
  uint64_t position = 0;
  if (PreciseFileByTime_Ps(file, node.start_offset, node.end_offset, time, mode, &position) == -1)
    return false;
  (mode == kModeEnd ? node.end_offset : node.start_offset) = position;
  return true;
}

// The end first, then the start, as the recorder narrows them.
bool narrow_ps(const char* file, _FileList& node, const PackedWindow& w) {
  return narrow_ps_end(file, node, w.stop, kModeEnd) &&
         narrow_ps_end(file, node, w.start, kModeStart);
}

// A frame-group segment: the start first (its first byte, where the recording's media header
// lies, is kept as the header offset), then the end from the new start.
bool narrow_zel(const char* file, _FileList& node, const PackedWindow& w) {
  uint64_t position = 0;
  if (PreciseFileByTime_Zel(file, node.start_offset, node.end_offset, w.start, kModeStart,
                            &position) == -1)
    return false;
  node.header_offset = node.start_offset;
  node.start_offset = position;
  if (PreciseFileByTime_Zel(file, node.start_offset, node.end_offset, w.stop, kModeEnd,
                            &position) == -1)
    return false;
  node.end_offset = position;
  return true;
}

// Applies narrow(file of node, node) to the first node and, when there are more, the last.
template <class FileOf, class Narrow>
int narrow_first_and_last(_FileList* head, _FileList* tail, FileOf file_of, Narrow narrow) {
  if (head == nullptr) {
    HD_OutputDebug(HD_LOG_DEBUG, "%s", kEmptyListMessage);
    return 0;
  }
  char file[kDiskPathSize];
  if (!file_of(file, *head) || !narrow(file, *head)) return -1;
  if (tail != nullptr && tail != head) {
    if (!file_of(file, *tail) || !narrow(file, *tail)) return -1;
  }
  return 0;
}

}  // namespace

int CFindFile_Saba::PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop) {
  const PackedWindow w = pack(start, stop);
  return narrow_first_and_last(
      first_result_to_edit(), last_result_to_edit(),
      [this](char (&out)[kDiskPathSize], const _FileList& n) { return recording_of(out, m_Path, n); },
      [&w](const char* file, _FileList& n) { return narrow_ps(file, n, w); });
}

int CFindFile_V20_HardDisk::PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop) {
  const PackedWindow w = pack(start, stop);
  // On a raw disk the nodes' offsets are device offsets: the device is the file searched.
  const bool raw = m_SearchMode == kModeRaw;
  return narrow_first_and_last(
      first_result_to_edit(), last_result_to_edit(),
      [this, raw](char (&out)[kDiskPathSize], const _FileList& n) {
        if (!raw) return recording_of(out, m_Path, n);
        std::snprintf(out, sizeof out, "%s", m_Path);
        return true;
      },
      [&w](const char* file, _FileList& n) { return narrow_ps(file, n, w); });
}

int CFindFile_Moro::PreciseByTime(const TIME_PARA* start, const TIME_PARA* stop) {
  const PackedWindow w = pack(start, stop);
  return narrow_first_and_last(
      first_result_to_edit(), last_result_to_edit(),
      [this](char (&out)[kDiskPathSize], const _FileList& n) { return recording_of(out, m_Path, n); },
      [&w](const char* file, _FileList& n) { return narrow_zel(file, n, w); });
}

}  // namespace volrec
