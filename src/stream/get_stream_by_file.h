// A stream of one recording segment, named by the path a file search returned
// ("folder//chCC_000000FFFFFSSSSTT.mp4"). This class parses the name, keeps the byte range
// and the position, and runs the worker; one subclass per disk layout finds the segment's
// byte range and builds its media header.
//
// Threads: the position mutex guards the current position and its move count. The worker
// takes it to pick the next block and again to advance past a delivered block, but holds
// nothing while it reads or calls the callback: a block read from a position that moved
// meanwhile is dropped, and a move made during a callback is not overwritten. SetPos and
// SetPosByTime take it on the caller's thread. GetPos reads the position without it (an
// atomic). Everything else is written by StartGetStream before the worker starts and only
// read afterwards.
#pragma once

#include <atomic>
#include <cstdint>

#include "layout/index_records.h"
#include "media/file_list.h"
#include "runtime/mutex_lock.h"
#include "runtime/osal.h"
#include "stream/get_stream.h"

namespace volrec {

constexpr unsigned kStreamPathSize = 260;

class CGetStreamByFile : public CGetStream {
 public:
  CGetStreamByFile(const char* path, unsigned block_size_kb, unsigned start_offset,
                   GET_STREAM_CALLBACK callback, unsigned long user, int stream_handle);
  ~CGetStreamByFile() override;

  int StartGetStream() override;  // -1: only the layouts' subclasses start
  // Percent of the segment delivered; 100 for an empty segment, 200 after a read failure.
  int GetPos() override;
  // Moves to percent (0..100) of the segment; error 1 and -1 above 100.
  int SetPos(int percent) override;

  // Splits the path into folder, file number, segment number and recording path. 0 or -1.
  // A byte-range name (footage found with no record) sets the range instead of a segment.
  int AnalyzeFileName();

  const char* folder() const { return m_Folder; }
  const char* recording_path() const { return m_RecordPath; }
  int file_number() const { return m_FileNumber; }
  int segment_number() const { return m_SegmentNumber; }
  uint64_t segment_start() const { return m_SegmentStart; }
  uint64_t segment_end() const { return m_SegmentEnd; }
  uint64_t current_position() const { return m_CurrentPos.load(); }

 protected:
  // Reads the segment record this stream's name points at from the sound copy of a Moro or
  // Saba index (kind IDX_KIND_MORO or IDX_KIND_SABA) into record (g.segment_size bytes).
  // Error 4 when no copy is sound or the chosen one cannot be opened. Short reads of the
  // index are not detected: what was not read stays zero.
  int read_index_segment(int kind, const IndexGeometry& g, unsigned char* record);
  // Stores the byte range [start, end) of the segment.
  void set_segment(uint64_t start, uint64_t end);
  // For a byte-range name: the range it names becomes the segment once the recording is
  // known to hold all of it (error 4 when it cannot be opened, 8 when it is shorter), so a
  // name of bytes that are not there fails to start rather than streams less.
  int take_named_range();
  // Sets the start position from the caller's start offset and starts the worker.
  int begin_streaming();
  // For the layouts whose header is built from the segment's encoder byte (Saba, v2.0):
  // clears the header and the file info before the layout's info function runs...
  void clear_header(uint8_t layout);
  // ...and afterwards builds the header from the encoder byte and starts streaming.
  int begin_with_encoder_header();
  // For program-stream footage named by its byte range (no record, no encoder byte): the
  // media header from the stream types its first program stream map declares (within the
  // first window), then streaming.
  static constexpr uint64_t kStreamTypesWindow = 256 * 1024;
  int begin_with_stream_header();
  // Positioning of a program stream segment (Saba, v2.0): through the frame-information area
  // [info_start, info_end), else by searching the stream. 0 or -1.
  int set_pos_by_time_ps(const TIME_PARA* time, uint64_t info_start, uint64_t info_end);
  // Caller side: the position moved.
  void position_changed();
  // Moves the position and counts the move, so that the worker's block in flight does not
  // overwrite it.
  void move_to(uint64_t position) REQUIRES(m_PosMutex);

  char m_FilePath[kStreamPathSize] = {};
  unsigned m_StartOffset = 0;
  int m_FileNumber = 0;
  int m_SegmentNumber = 0;
  bool m_NamedRange = false;             // the name carries the byte range itself
  uint64_t m_NamedStart = 0, m_NamedEnd = 0;
  char m_Folder[kStreamPathSize] = {};
  char m_RecordPath[kStreamPathSize] = {};
  uint64_t m_SegmentStart = 0;
  uint64_t m_SegmentEnd = 0;
  uint64_t m_SegmentLength = 0;          // end - start; 0 when the index gives end <= start
  std::atomic<uint64_t> m_CurrentPos{0};  // next byte to deliver; written under m_PosMutex
  _FileList m_FileInfo = {};              // layout and encoding, for the media header
  OSAL_MUTEX m_PosMutex;
  uint64_t m_PosMoves GUARDED_BY(m_PosMutex) = 0;  // moves made by callers

 private:
  static void* GetStreamThreadByFile(void* object);
  void run_worker();
};

}  // namespace volrec
