// The 40-byte media header that goes before a recording's bytes and tells a player how to
// decode them (MEDIA_INFO_HEADER in volrec.h). Saba and v2.0 segments get one built from
// their encoder byte; a Moro recording carries its own at the segment start.
//   offset | size | meaning (as built here)
//   -------+------+------------------------------------------------------------
//        0 |    4 | "RTVB"
//        4 |    2 | 0x0101
//        6 |    2 | 0
//        8 |    2 | 2
//       10 |    2 | video type, from the video code
//       12 |    2 | audio type, from the audio code
//       14 |    1 | 1
//       15 |    1 | 16
//       16 |    4 | 32000
//       20 |    4 | 32000
//       24 |   16 | 0
//
// Encoder byte (a segment record's, carried in _FileList::encoding): bits 3..0 index the
// video encoder table, bits 7..4 the audio encoder table.
#pragma once

#include <cstdint>

#include "media/file_list.h"

namespace volrec {

constexpr uint32_t kMediaHeaderSize = 40;
constexpr uint32_t kMediaVersionOffset = 4;
constexpr uint32_t kMediaReservedOffset = 6;
constexpr uint32_t kMediaSystemOffset = 8;
constexpr uint32_t kMediaVideoTypeOffset = 10;
constexpr uint32_t kMediaAudioTypeOffset = 12;
constexpr uint32_t kMediaChannelsOffset = 14;
constexpr uint32_t kMediaBitsOffset = 15;
constexpr uint32_t kMediaSampleRateOffset = 16;
constexpr uint32_t kMediaBitRateOffset = 20;

// The video and audio codes (program stream stream_type values) of the record's encoder
// byte; 0, or -1 for a null pointer.
int getEncoderType(const _FileList* record, int* video_code, int* audio_code);
// Builds the 40 bytes for the two codes into header (if not null) and prints the types.
int getMediainfo_forPlay(char* header, int video_code, int audio_code);
// The media header of a segment: built from the encoder byte for layouts 2 and 3, else the
// 40 bytes at offset of the recording at path. 0 or -1.
int GetVideoFileHead(const char* path, int64_t offset, const _FileList* record, char* header);

}  // namespace volrec
