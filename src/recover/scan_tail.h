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
  // Where the handle holds more than the one file (a raw v2.0 disk): the file's first byte
  // in it. Names carry offsets within the file; items' ranges are the handle's.
  uint64_t base = 0;
  const char* record_file = nullptr;  // the item's record_file; null: the recording file's name
  uint32_t source = VOLREC_FOUND_PAST_LIVE_END;
  // The recorder writes a file from its start in time order: a run that begins where the
  // file's current writing stopped (chain_from) and goes on in time from there is that
  // writing's, of chain_channel; each such run moves the chain to its end. Any other run may
  // be of an earlier cycle of the file, of an unknown channel.
  uint32_t chain_channel = VOLREC_CHANNEL_UNKNOWN;
  uint64_t chain_from = 0;
  uint32_t chain_time = 0;  // the last key-frame time written before chain_from
};

// Appends one item per run of stream in [tail.from, tail.size) outside tail.taken.
// recording is the open recording file (or the disk, with tail.base). Reads the tail once,
// a window at a time.
void scan_file_tail(const FileQuery& q, int layout, _FILE_HANDLE* recording, const FileTail& tail,
                    std::vector<VOLREC_RECOVERED_FILE>* out);

}  // namespace volrec::recover
