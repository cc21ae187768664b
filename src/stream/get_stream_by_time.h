// A stream of every recording of one channel within a time window, from up to four disks of
// any layouts: one file search per disk (in a search table of the stream's own), each
// narrowed to the window, merged by start time. The worker sends each segment's media
// header and then its bytes, and ends by itself after the last segment.
//
// Threads: the searches run on the caller's thread inside StartGetStream; afterwards only
// the worker touches the search table and its results. GetPos reads two atomic flags.
#pragma once

#include <atomic>

#include "media/file_list.h"
#include "search/find_file_engine.h"
#include "stream/get_stream.h"
#include "volrec/volrec.h"

namespace volrec {

constexpr int kByTimeDisks = 4;
constexpr unsigned kByTimePathSize = 260;
// The longest disk path a by-time stream takes: its longest recording path (a file number
// of ten digits) must still fit, or the stream would open and then fail on it.
constexpr size_t kMaxByTimeDiskPath = kByTimePathSize - sizeof "//vyd4294967295.mp4";

class CGetStreamByTime : public CGetStream {
 public:
  CGetStreamByTime(const char* const paths[kByTimeDisks], const TIME_PARA* start,
                   const TIME_PARA* stop, int channel, unsigned block_size_kb,
                   GET_STREAM_CALLBACK callback, unsigned long user, int stream_handle);
  // Stops the worker before the searches it reads from go away.
  ~CGetStreamByTime() override;

  // Creates and runs the searches, then starts the worker. -1 with error 14 when no disk
  // could be searched, or 5 when the worker cannot be created.
  int StartGetStream() override;
  // 200 after a read failure, else 100 once the worker has ended, else 0.
  int GetPos() override;

  // One search per non-empty disk path, in array order; a disk that cannot be opened or
  // recognised is skipped. -1 with error 14 when none could be created.
  int CreateFindFileObjects();
  // Runs every search with all record types over the window and, with precise set,
  // narrows its first and last results to the window. Failures leave a disk without
  // segments. 0.
  int FindVideoFile(int precise);
  // 0 when a starts no later than b, -1 when it starts later (packed times of layouts 1
  // and 2 and seconds counts of layout 3 compared as seconds).
  static int CompareTime(const _FileList* a, const _FileList* b);

  int disk_count() const { return m_DiskCount; }
  int search_count() const { return m_SearchCount; }
  const char* opened_disk(int k) const { return m_OpenedDisks[k]; }
  const TIME_PARA& start_time() const { return m_StartTime; }
  const TIME_PARA& stop_time() const { return m_StopTime; }

 private:
  static void* GetStreamThreadByTime(void* object);
  void run_worker();
  // Streams one segment of search k; false when the worker must end.
  bool stream_segment(int k, const _FileList& record);
  // The file that holds the record's bytes: the disk itself when its search read a raw disk
  // (the record's offsets are then device offsets), else its "vyd%05d.mp4". False if it
  // does not fit.
  bool recording_path(int k, const _FileList& record, char (&out)[kByTimePathSize]) const;

  char m_DiskPaths[kByTimeDisks][kByTimePathSize] = {};
  int m_DiskCount = 0;
  TIME_PARA m_StartTime{};
  TIME_PARA m_StopTime{};
  int m_Channel = 0;
  CFindFileEngine m_SearchTable;
  char m_OpenedDisks[kByTimeDisks][kByTimePathSize] = {};
  int m_SearchHandles[kByTimeDisks] = {-1, -1, -1, -1};
  int m_SearchCount = 0;
  std::atomic<int> m_Finished{0};  // set by the worker when it ends
};

}  // namespace volrec
