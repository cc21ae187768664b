// One result of a file search: a recording segment with its times, byte range and
// frame-information area. The searches build a list of these; the narrowing, the streams
// and the media header read and adjust them. It lives here, below the searches, because
// the media functions take it as their input.
#pragma once

#include <cstdint>

namespace volrec {

struct _FileList {
  char file_name[100];        // result name, NUL-terminated
  uint32_t file_number;       // recording file "vyd%05d.mp4" holding the segment
  uint32_t start_time;        // packed time (layouts 1, 2) or seconds count (layout 3)
  uint32_t end_time;          // same form
  uint64_t size;              // end_offset - start_offset, as the search found it
  uint64_t header_offset;     // Moro after narrowing: where the 40-byte media header lies
  uint64_t start_offset;      // first byte of the segment in its recording (or device)
  uint64_t end_offset;        // just past the segment's last byte, same reference
  uint64_t frame_info_start;  // frame-information area of the segment; 0 when none
  uint64_t frame_info_end;
  uint8_t layout;    // 1 Moro, 2 Saba, 3 v2.0
  uint8_t encoding;  // low 4 bits video encoder index, high 4 bits audio encoder index
  uint8_t being_recorded;  // 1: the segment the recorder was still writing (its end may move)
  _FileList* next;   // following node, null at the end
};

}  // namespace volrec
