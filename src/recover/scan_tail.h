// Moro and Saba recording files past their last live segment: bytes the recorder wrote in an
// earlier cycle of the file and no record describes any more. Whatever still parses as the
// layout's stream, with key-frame times in it, is an item of unknown channel whose only
// record is its byte-range name.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/hd_file.h"
#include "recover/scan.h"

namespace volrec::recover {

struct ByteRange {
  uint64_t start, end;
};

struct FileTail {
  uint32_t file_number = 0;
  uint64_t from = 0;              // first byte past the file's live segments
  uint64_t size = 0;              // the recording file's length
  std::vector<ByteRange> taken;   // bytes other items already give
};

// Appends one item per run of stream in [tail.from, tail.size) outside tail.taken.
// recording is the open recording file. Reads the tail once, a window at a time.
void scan_file_tail(const FileQuery& q, int layout, _FILE_HANDLE* recording, const FileTail& tail,
                    std::vector<VOLREC_RECOVERED_FILE>* out);

}  // namespace volrec::recover
