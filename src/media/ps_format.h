// The parts of an MPEG-2 program stream the recorder's key-frame marking uses. The recorder
// puts a program stream map in front of every key frame and gives it a private descriptor
// with the frame's wall-clock time; nothing else of the stream is parsed.
//
// Start codes (4 bytes):            00 00 01 BC  program stream map
//                                   00 00 01 BA  pack header
//
// Program stream map, from its start code:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------
//        0 |    4 | start code 00 00 01 BC
//        4 |    4 | not read (map length, version, marker)
//        8 |    2 | program stream info length L, big-endian
//       10 |    L | descriptors: tag byte, length byte N, N bytes of body
//
// Time descriptor (tag 0x40), from its tag byte; the time bits are packed most significant
// first:
//   offset | size | meaning
//   -------+------+------------------------------------------------------------
//        0 |    1 | tag 0x40
//        1 |    1 | body length
//        2 |    4 | not read
//        6 |    1 | year - 2000
//        7 |    1 | bits 7..4 month, bits 3..0 day bits 4..1
//        8 |    1 | bit 7 day bit 0, bits 6..2 hour, bits 1..0 minute bits 5..4
//        9 |    1 | bits 7..4 minute bits 3..0, bits 3..0 second bits 5..2
//       10 |    1 | bits 7..6 second bits 1..0
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace volrec {

constexpr unsigned char kStreamIdMap = 0xBC;
constexpr unsigned char kStreamIdPack = 0xBA;

// A start code is tested only where this many bytes remain in the buffer.
constexpr uint32_t kMapMargin = 10;
constexpr uint32_t kPackMargin = 4;

constexpr uint32_t kMapInfoLengthOffset = 8;
constexpr uint32_t kMapDescriptorsOffset = 10;

// The program stream info length L of the map whose fixed part is `head`.
inline uint32_t map_info_length(std::span<const unsigned char, kMapDescriptorsOffset> head) {
  return get_be16(head.data() + kMapInfoLengthOffset);
}

constexpr unsigned char kTimeDescriptorTag = 0x40;
constexpr uint32_t kTimeDescriptorYear = 6;
constexpr uint32_t kTimeDescriptorSize = 11;  // tag byte through the last time byte

enum SEEK_MODE : int { SEEK_FORWARD = 0, SEEK_BACKWARD = 1 };

// Offset of the first (forward) or last (backward) program stream map start code in
// buffer[0, length); 0 and *position, or -1.
int SeekPSM_Ps(const unsigned char* buffer, unsigned length, SEEK_MODE mode, unsigned* position);
// The same for a pack header start code.
int SeekPSH_Ps(const unsigned char* buffer, unsigned length, SEEK_MODE mode, unsigned* position);

// The packed recorder time of the map at map[0] (its start code), given the bytes
// available from there; 0 and *time, or -1 for a map cut short or without a time.
int ParsePSM_Ps(const unsigned char* map, unsigned available, unsigned* time);
// The time of the first time descriptor among length bytes of descriptors; 0 or -1.
int ParseDescriptor_Ps(const unsigned char* descriptors, unsigned length, unsigned* time);

// The stream types (the media header's video and audio codes) that the map at map[0]
// declares for its first video (ids 0xE0..0xEF) and first audio (0xC0..0xDF) stream, given
// the bytes available from there; -1 where it declares none. 0, or -1 for a map cut short:
//   offset      | size | meaning
//   ------------+------+---------------------------------------------------------
//             4 |    2 | map length M, big-endian: the map is 6 + M bytes
//      10 + L   |    2 | elementary stream map length E
//      12 + L   |    E | entries: stream type, stream id, info length N (2), N bytes
int ParseStreamTypes_Ps(const unsigned char* map, unsigned available, int* video_code,
                        int* audio_code);

}  // namespace volrec
