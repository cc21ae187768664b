// Builds MPEG-2 program streams the way the recorder writes them: pack headers, program
// stream maps (with or without the time descriptor that marks a key frame), padding and
// video PES packets, at positions a test can name.
#pragma once

#include <cstdint>
#include <optional>

#include "writers/fs.h"

namespace volrec::writers {

// The five time bytes of the recorder's time descriptor for a packed time.
Bytes time_bytes(uint32_t packed);
// A whole time descriptor: tag 0x40, body length 9, four unread bytes, the time bytes.
Bytes time_descriptor(uint32_t packed);
// Any other descriptor (tag, body).
Bytes descriptor(unsigned char tag, const Bytes& body);

class PsWriter {
 public:
  const Bytes& bytes() const { return bytes_; }
  uint64_t size() const { return bytes_.size(); }

  // Each returns the position at which it wrote.
  uint64_t pack(uint64_t scr = 0);                 // 14-byte MPEG-2 pack header
  uint64_t map(const Bytes& descriptors);          // program stream map, video entry, CRC
  uint64_t timed_map(uint32_t packed) { return map(time_descriptor(packed)); }
  uint64_t padding(uint32_t total);                // padding packet of total bytes (>= 6)
  uint64_t video(const Bytes& payload, std::optional<uint64_t> pts = {});  // one or more PES
  uint64_t raw(const Bytes& b);
  // Filler bytes (0xFF, which hold no start code) up to position.
  void fill_to(uint64_t position);
  // A key frame as the recorder writes it: pack, timed map, video. Returns the pack's
  // position; *map_at (if given) receives the map's.
  uint64_t key_frame(uint32_t packed, uint32_t payload = 1000, uint64_t* map_at = nullptr);

 private:
  Bytes bytes_;
};

// MPEG-2 CRC32 (polynomial 0x04C11DB7, no reflection), as program stream maps carry it.
uint32_t mpeg_crc32(const unsigned char* p, size_t n);

}  // namespace volrec::writers
