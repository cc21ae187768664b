// Builds frame-group recordings (the Moro layout's own stream): a 40-byte media header at
// the segment start, then frames, each a 48-byte group header and a payload padded to
// 4 bytes.
#pragma once

#include <cstdint>

#include "writers/fs.h"

namespace volrec::writers {

constexpr uint32_t kFrameKey = 0x1001;  // frame types 0x1001..0x1007; 0x1001 is a key frame
constexpr uint32_t kFrameP = 0x1002;

// The 48 bytes of a valid group header; field i of the result can be changed to break it.
Bytes group_header(uint32_t frame_type, uint32_t packed_time);

class FrameGroupWriter {
 public:
  const Bytes& bytes() const { return bytes_; }
  uint64_t size() const { return bytes_.size(); }

  uint64_t media_header(const Bytes& header);  // 40 bytes
  // A frame; returns its header's position. Payload bytes are 0xEE (never a header).
  uint64_t frame(uint32_t frame_type, uint32_t packed_time, uint32_t payload = 200);
  uint64_t raw(const Bytes& b);
  void fill_to(uint64_t position);  // 0xEE bytes

 private:
  Bytes bytes_;
};

}  // namespace volrec::writers
