/*
 * Supplies the 40-byte media header of a segment. For layouts 2 and 3 the encoder byte is split
 * into two table indexes, which become stream codes and then header types, and the header is built
 * in memory; for other layouts the 40 bytes are read from the recording at the given offset. The
 * caller's buffer is filled only once all 40 bytes are ready, so a failed open or read leaves it
 * as it was.
 */
#include "media/media_header.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/bytes.h"
#include "disk/hd_file.h"
#include "media/window.h"
#include "volrec/volrec.h"

namespace volrec {

// The header is written by byte offset but declared as a struct, so these checks stop the build if
// the two layouts drift apart.
static_assert(sizeof(MEDIA_INFO_HEADER) == kMediaHeaderSize);
static_assert(offsetof(MEDIA_INFO_HEADER, video_type) == kMediaVideoTypeOffset);
static_assert(offsetof(MEDIA_INFO_HEADER, audio_type) == kMediaAudioTypeOffset);
static_assert(offsetof(MEDIA_INFO_HEADER, audio_sample_rate) == kMediaSampleRateOffset);
static_assert(offsetof(MEDIA_INFO_HEADER, reserved2) == 24);

namespace {

constexpr uint32_t videoEncoderType[] = {0, 1, 2, 3, 4};
constexpr uint32_t audioEncoderType[] = {0,      0,      0x1002, 0x1011, 0x1012, 0x1013,
                                         0x2000, 0x7110, 0x7111, 0x1026, 0x7001, 0x1001};

struct Mapping {
  uint32_t from;
  int to;
};

// Encoder table value -> stream code, and stream code -> header type; unlisted values take
// the default that follows each table.
constexpr Mapping kVideoCodes[] = {{2, 27}, {3, 16}, {4, 27}};
// Also the result for table values 0 and 1, which kVideoCodes does not list.
constexpr int kVideoCodeOther = 176;
constexpr Mapping kAudioCodes[] = {{0x1026, 150}, {0x7110, 145}, {0x7111, 144}};
constexpr int kAudioCodeOther = 146;
constexpr Mapping kVideoTypes[] = {{2, 2}, {16, 3}, {27, 0x0100}, {177, 4}};
constexpr int kVideoTypeOther = 1;
constexpr Mapping kAudioTypes[] = {{144, 0x7111}, {145, 0x7110}, {150, 0x7260}};
constexpr int kAudioTypeOther = 0x7221;

// Audio indexes 0 and 1 of a non-zero byte stand for this pair whatever the video index.
constexpr int kLegacyVideoCode = 176, kLegacyAudioCode = 144;

template <size_t N>
int map_value(const Mapping (&table)[N], uint32_t value, int other) {
  for (const Mapping& m : table)
    if (m.from == value) return m.to;
  return other;
}

// A table value for an index, or `none` beyond the table.
template <size_t N>
uint32_t table_value(const uint32_t (&table)[N], uint32_t index, uint32_t none) {
  // Four index bits reach 15, past the 5 video and 12 audio entries, so the bound check is needed.
  return index < N ? table[index] : none;
}

}  // namespace

// For example, 0x24 gives video index 4, value 4, code 27, and audio index 2, value 0x1002, which
// is unlisted, so code 146. getMediainfo_forPlay turns these into types 0x0100 and 0x7221.
int getEncoderType(const _FileList* record, int* video_code, int* audio_code) {
  if (record == nullptr || video_code == nullptr || audio_code == nullptr) return -1;
  const uint32_t b = record->encoding;
  const uint32_t audio_index = b >> 4, video_index = b & 0x0F;
  // A zero byte skips this pair and goes through the tables, giving 176 and 146; 0x12 takes the
  // pair although its video index is 2.
  if (audio_index <= 1 && b != 0) {
    *video_code = kLegacyVideoCode;
    *audio_code = kLegacyAudioCode;
    return 0;
  }
  constexpr uint32_t kBeyond = 0xFFFFFFFFu;  // matches no mapping
  *video_code = map_value(kVideoCodes, table_value(videoEncoderType, video_index, kBeyond),
                          kVideoCodeOther);
  *audio_code = map_value(kAudioCodes, table_value(audioEncoderType, audio_index, kBeyond),
                          kAudioCodeOther);
  return 0;
}

int getMediainfo_forPlay(char* header, int video_code, int audio_code) {
  // Zeroed first, so bytes 24 to 39, which nothing below sets, stay 0.
  unsigned char h[kMediaHeaderSize] = {};
  std::memcpy(h, "RTVB", 4);
  const auto video_type =
      static_cast<uint16_t>(map_value(kVideoTypes, static_cast<uint32_t>(video_code), kVideoTypeOther));
  const auto audio_type =
      static_cast<uint16_t>(map_value(kAudioTypes, static_cast<uint32_t>(audio_code), kAudioTypeOther));
  put_u16(h + kMediaVersionOffset, 0x0101);
  put_u16(h + kMediaReservedOffset, 0);
  put_u16(h + kMediaSystemOffset, 2);
  put_u16(h + kMediaVideoTypeOffset, video_type);
  put_u16(h + kMediaAudioTypeOffset, audio_type);
  h[kMediaChannelsOffset] = 1;
  h[kMediaBitsOffset] = 16;
  put_u32(h + kMediaSampleRateOffset, 32000);
  put_u32(h + kMediaBitRateOffset, 32000);
  std::printf("fill media info video_type = 0x%x audio_type = 0x%x\n", video_type, audio_type);
  // With a null header the types are still printed and the result is still 0.
  if (header != nullptr) std::memcpy(header, h, kMediaHeaderSize);
  return 0;
}

int GetVideoFileHead(const char* path, int64_t offset, const _FileList* record, char* header) {
  if (path == nullptr || record == nullptr || header == nullptr || offset < 0) return -1;
  // Neither path nor offset is used here, yet both must have passed the check above.
  if (record->layout == 2 || record->layout == 3) {
    int video = 0, audio = 0;
    getEncoderType(record, &video, &audio);
    getMediainfo_forPlay(header, video, audio);
    return 0;
  }
  HdPtr file(HD_OpenFile(path, OSAL_OPEN_READ, 0));
  if (!file) return -1;
  unsigned char h[kMediaHeaderSize] = {};
  if (!hd_read_exact(file.get(), static_cast<uint64_t>(offset), h, kMediaHeaderSize)) return -1;
  std::memcpy(header, h, kMediaHeaderSize);
  return 0;
}

}  // namespace volrec
