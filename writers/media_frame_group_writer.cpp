/*
 * Appends headers and filler to one byte buffer, with raw returning the size before the append as
 * the position of what was written. The media header goes wherever the buffer ends, so callers
 * wanting it at the segment start must write it first.
 */
#include "writers/media_frame_group_writer.h"

#include <stdexcept>

namespace volrec::writers {

Bytes group_header(uint32_t frame_type, uint32_t packed_time) {
  Bytes h(48, 0);
  le32(h, 0, 1);
  le32(h, 4, 0x2000);  // fields the readers skip carry arbitrary values
  le32(h, 8, 0x12345678);
  le32(h, 12, 0x1000);
  le32(h, 16, 704);
  le32(h, 20, 576);
  le32(h, 24, frame_type);
  le32(h, 28, 0x1010);
  le32(h, 32, 0xAAAAAAAA);
  le32(h, 44, packed_time);
  return h;
}

uint64_t FrameGroupWriter::media_header(const Bytes& header) {
  if (header.size() != 40) throw std::invalid_argument("media header is 40 bytes");
  return raw(header);
}

uint64_t FrameGroupWriter::frame(uint32_t frame_type, uint32_t packed_time, uint32_t payload) {
  const uint64_t at = raw(group_header(frame_type, packed_time));
  // Rounds the payload up to a multiple of 4: 200 stays 200, and 301 becomes 304.
  bytes_.insert(bytes_.end(), (payload + 3) / 4 * 4, 0xEE);
  return at;
}

uint64_t FrameGroupWriter::raw(const Bytes& b) {
  const uint64_t at = size();
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return at;
}

void FrameGroupWriter::fill_to(uint64_t position) {
  if (position < size()) throw std::invalid_argument("fill_to goes backwards");
  bytes_.resize(position, 0xEE);
}

}  // namespace volrec::writers
