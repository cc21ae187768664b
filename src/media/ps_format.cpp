/*
 * Finds start codes in a caller's buffer and decodes the program stream map there, without I/O or
 * kept state. Both seek functions share one scan and differ only in id byte and margin. A search
 * passes the bytes from the offset SeekPSM_Ps found to ParsePSM_Ps, which bounds the descriptors
 * and leaves the time to ParseDescriptor_Ps. ParseStreamTypes_Ps walks the map's stream entries
 * independently. The parsers do not check the start code, so their pointer must already be at a
 * map.
 */
#include "media/ps_format.h"

#include <cstring>

namespace volrec {

namespace {

bool prefix_before(const unsigned char* code_byte) {
  return code_byte[-3] == 0 && code_byte[-2] == 0 && code_byte[-1] == 1;
}

// Start code 00 00 01 <id> at offsets 0 .. length - margin. The id byte is the rare one, so
// the scan hunts for it with memchr/memrchr and checks the three bytes before each hit.
int seek_start_code(const unsigned char* buffer, unsigned length, SEEK_MODE mode,
                    unsigned char id, uint32_t margin, unsigned* position) {
  // A margin of at least 4 keeps the id byte of the last tested offset inside the buffer.
  if (buffer == nullptr || position == nullptr || length < margin || margin < 4) return -1;
  const unsigned char* first = buffer + 3;                // id byte of offset 0
  // Length 12 with margin 10 tests offsets 0 to 2, whose id bytes are buffer[3] to buffer[5].
  const size_t count = static_cast<size_t>(length - margin) + 1;  // offsets tested
  if (mode == SEEK_FORWARD) {
    const unsigned char* p = first;
    size_t left = count;
    while (left > 0) {
      const auto* hit = static_cast<const unsigned char*>(std::memchr(p, id, left));
      if (hit == nullptr) return -1;
      if (prefix_before(hit)) {
        *position = static_cast<unsigned>(hit - first);
        return 0;
      }
      left -= static_cast<size_t>(hit - p) + 1;
      p = hit + 1;
    }
    return -1;
  }
  if (mode == SEEK_BACKWARD) {
    size_t left = count;
    while (left > 0) {
      const auto* hit = static_cast<const unsigned char*>(memrchr(first, id, left));
      if (hit == nullptr) return -1;
      if (prefix_before(hit)) {
        *position = static_cast<unsigned>(hit - first);
        return 0;
      }
      // Drops the failed hit and everything above it: a hit at offset 7 leaves offsets 0 to 6.
      left = static_cast<size_t>(hit - first);
    }
    return -1;
  }
  return -1;
}

}  // namespace

int SeekPSM_Ps(const unsigned char* buffer, unsigned length, SEEK_MODE mode, unsigned* position) {
  return seek_start_code(buffer, length, mode, kStreamIdMap, kMapMargin, position);
}

int SeekPSH_Ps(const unsigned char* buffer, unsigned length, SEEK_MODE mode, unsigned* position) {
  return seek_start_code(buffer, length, mode, kStreamIdPack, kPackMargin, position);
}

int ParsePSM_Ps(const unsigned char* map, unsigned available, unsigned* time) {
  if (map == nullptr || available < kMapDescriptorsOffset) return -1;
  const uint32_t info_length = map_info_length(
      std::span<const unsigned char, kMapDescriptorsOffset>(map, kMapDescriptorsOffset));
  // The descriptors must be available in full, even if a time descriptor would fit in the bytes
  // present.
  if (static_cast<uint64_t>(available) < uint64_t{info_length} + kMapDescriptorsOffset) return -1;
  return ParseDescriptor_Ps(map + kMapDescriptorsOffset, info_length, time);
}

int ParseDescriptor_Ps(const unsigned char* descriptors, unsigned length, unsigned* time) {
  if (descriptors == nullptr || time == nullptr) return -1;
  uint64_t off = 0;
  while (off < length) {
    const unsigned char* d = descriptors + off;
    if (d[0] == kTimeDescriptorTag) {
      // A time whose bytes run past the descriptors is a damaged map, not a time.
      if (off + kTimeDescriptorSize > length) return -1;
      const unsigned char* t = d + kTimeDescriptorYear;
      const uint32_t year = t[0];
      const uint32_t month = t[1] >> 4;
      // The day straddles two bytes: low nibble 1011 and a top bit of 1 give 10111, day 23.
      const uint32_t day = ((t[1] & 0x0Fu) << 1) | (t[2] >> 7);
      const uint32_t hour = (t[2] >> 2) & 0x1Fu;
      const uint32_t minute = ((t[2] & 0x03u) << 4) | (t[3] >> 4);
      // For year bytes up to 63, packed times compare as plain integers in chronological order,
      // which the bisection by time relies on.
      const uint32_t second = ((t[3] & 0x0Fu) << 2) | (t[4] >> 6);
      *time = (year << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) | second;
      return 0;
    }
    if (off + 1 >= length) break;
    // Each step is at least 2 bytes, so an empty body still advances the loop.
    off += 2u + d[1];
  }
  return -1;
}

int ParseStreamTypes_Ps(const unsigned char* map, unsigned available, int* video_code,
                        int* audio_code) {
  constexpr uint32_t kMapLengthOffset = 4, kEntryFixed = 4, kCrcSize = 4;
  if (map == nullptr || video_code == nullptr || audio_code == nullptr ||
      available < kMapDescriptorsOffset)
    return -1;
  const uint64_t size = 6 + uint64_t{get_be16(map + kMapLengthOffset)};
  const uint64_t es_at = kMapDescriptorsOffset + uint64_t{get_be16(map + kMapInfoLengthOffset)};
  // Room for the 2-byte length and the CRC is proven before E is read; with L = 0 the map needs at
  // least 16 bytes.
  if (size > available || es_at + 2 + kCrcSize > size) return -1;
  const uint64_t es_end = es_at + 2 + get_be16(map + es_at);
  if (es_end + kCrcSize > size) return -1;
  *video_code = *audio_code = -1;
  for (uint64_t at = es_at + 2; at + kEntryFixed <= es_end;
       at += kEntryFixed + get_be16(map + at + 2)) {
    const unsigned char type = map[at], id = map[at + 1];
    // Types are 0 to 255, so -1 can only mean that no video stream was seen yet, and later ones
    // are ignored.
    if (id >= 0xE0 && id <= 0xEF && *video_code == -1) *video_code = type;
    if (id >= 0xC0 && id <= 0xDF && *audio_code == -1) *audio_code = type;
  }
  return 0;
}

}  // namespace volrec
