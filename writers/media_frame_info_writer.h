// Builds a segment's frame-information area: a chain of 24-byte records, key-frame entries
// carrying a 32-byte entry (seconds-count time, offset from the segment start). The chain
// distances are filled in when the area is built; a test can override any of them.
#pragma once

#include <cstdint>
#include <optional>
#include <deque>

#include "writers/fs.h"

namespace volrec::writers {

struct InfoRecord {
  bool key_frame = true;
  uint32_t seconds = 0;  // key frames: time of the key frame
  uint32_t offset = 0;   // key frames: byte offset from the segment's start offset
  uint32_t tag = 0x494E464F;
  uint32_t extra = 0;                // bytes after the record (after its entry)
  std::optional<uint32_t> next;      // default: distance to the following record, 0 last
  std::optional<uint32_t> next_key;  // default: distance to the following key frame, 0 last
};

class FrameInfoWriter {
 public:
  InfoRecord& key_frame(uint32_t seconds, uint32_t offset);
  InfoRecord& other(uint32_t extra = 8);  // a record that is not a key-frame entry
  Bytes build() const;

 private:
  std::deque<InfoRecord> records_;  // references handed out stay valid
};

}  // namespace volrec::writers
