/*
 * Checks the 40-byte media header given out for a recording. With layout 2 it is built from the
 * record's encoder byte, by way of getEncoderType and getMediainfo_forPlay; with layout 1 it is
 * copied from the recording at the given offset. Buffers are filled with a known byte beforehand,
 * so fields that were skipped or written by mistake show up.
 */
#include "media/media_header.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/bytes.h"
#include "support/fs.h"
#include "volrec/volrec.h"

namespace volrec {
namespace {

using writers::Bytes;

// Sets just the two fields these tests vary and leaves the rest of the record zero.
_FileList record(uint8_t layout, uint8_t encoding) {
  _FileList r{};
  r.layout = layout;
  r.encoding = encoding;
  return r;
}

// The low four bits are the video index and the high four the audio index. 0x72 is audio 7 and
// video 2, giving codes 145 and 27. In 0x12 the video index is also 2, yet the code is 176,
// because audio index 0 or 1 in a non-zero byte overrides both choices. Indexes outside the known
// ones fall back to 176 and 146.
TEST(MediaHeader, EncoderByteGivesTheVideoAndAudioTypes) {
  struct Case {
    uint8_t encoding;
    int video_code, audio_code;
    uint16_t video_type, audio_type;
  } cases[] = {
      {0x00, 176, 146, 0x0001, 0x7221},  // nothing known
      {0x12, 176, 144, 0x0001, 0x7111},  // audio index 1 of a non-zero byte wins
      {0x04, 176, 144, 0x0001, 0x7111},  // audio index 0 likewise
      {0x72, 27, 145, 0x0100, 0x7110},   {0x83, 16, 144, 0x0003, 0x7111},
      {0x94, 27, 150, 0x0100, 0x7260},   {0x2F, 176, 146, 0x0001, 0x7221},  // video index 15
      {0xA1, 176, 146, 0x0001, 0x7221},  {0xF3, 16, 146, 0x0003, 0x7221},   // audio index 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    const _FileList r = record(2, c.encoding);
    int video = 0, audio = 0;
    ASSERT_EQ(getEncoderType(&r, &video, &audio), 0);
    EXPECT_EQ(video, c.video_code);
    EXPECT_EQ(audio, c.audio_code);
    unsigned char h[40];
    std::memset(h, 0xCC, sizeof h);
    testing::internal::CaptureStdout();  // the builder prints the types it chose
    // The path names no existing file, so success shows that this layout builds its header without
    // opening the recording.
    ASSERT_EQ(GetVideoFileHead("/nonexistent/vyd00001.mp4", 0, &r, reinterpret_cast<char*>(h)), 0);
    testing::internal::GetCapturedStdout();
    // Reading the types at bytes 10 and 12 pins their place in the header as well as their values.
    EXPECT_EQ(get_u16(h + 10), c.video_type);
    EXPECT_EQ(get_u16(h + 12), c.audio_type);
  }
  int v = 0, a = 0;
  const _FileList r = record(2, 0);
  EXPECT_EQ(getEncoderType(nullptr, &v, &a), -1);
  EXPECT_EQ(getEncoderType(&r, nullptr, &a), -1);
}

TEST(MediaHeader, BuiltHeaderHasTheFixedFieldsAndIsPrinted) {
  MEDIA_INFO_HEADER h;
  std::memset(&h, 0xCC, sizeof h);
  testing::internal::CaptureStdout();
  getMediainfo_forPlay(reinterpret_cast<char*>(&h), 27, 145);
  // A null buffer still prints its line, so the expected output has two.
  getMediainfo_forPlay(nullptr, 2, 150);  // prints, writes nothing
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fill media info video_type = 0x100 audio_type = 0x7110\n"
            "fill media info video_type = 0x2 audio_type = 0x7260\n");
  EXPECT_EQ(std::memcmp(h.magic, "RTVB", 4), 0);
  EXPECT_EQ(h.version, 0x0101);
  EXPECT_EQ(h.reserved1, 0);
  EXPECT_EQ(h.system_format, 2);
  EXPECT_EQ(h.video_type, 0x0100);
  EXPECT_EQ(h.audio_type, 0x7110);
  EXPECT_EQ(h.audio_channels, 1);
  EXPECT_EQ(h.audio_bits_per_sample, 16);
  EXPECT_EQ(h.audio_sample_rate, 32000u);
  EXPECT_EQ(h.audio_bit_rate, 32000u);
  for (uint8_t b : h.reserved2) EXPECT_EQ(b, 0);

  struct Code {
    int code;
    uint16_t type;
  };
  // Codes 176 and 0 both give type 1, the value for a code that is not in the table.
  for (Code c : {Code{2, 2}, Code{16, 3}, Code{27, 0x100}, Code{177, 4}, Code{176, 1}, Code{0, 1}}) {
    testing::internal::CaptureStdout();
    getMediainfo_forPlay(reinterpret_cast<char*>(&h), c.code, 146);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.video_type, c.type) << c.code;
  }
}

// The header is copied unchanged: the random-looking pattern must come back byte for byte, with no
// field checked or rebuilt.
TEST(MediaHeader, MoroRecordingsCarryTheirOwnHeader) {
  test::TempDir dir;
  const std::string path = dir.file("vyd00003.mp4");
  Bytes file = writers::pattern(7, 5000);
  writers::write_file(path, file);
  const _FileList moro = record(1, 0x72);  // the encoder byte does not matter here
  char h[40] = {};
  ASSERT_EQ(GetVideoFileHead(path.c_str(), 1000, &moro, h), 0);
  EXPECT_EQ(std::memcmp(h, file.data() + 1000, 40), 0);
  ASSERT_EQ(GetVideoFileHead(path.c_str(), 4960, &moro, h), 0);  // the last 40 bytes

  std::memset(h, 0x11, sizeof h);
  // The file is 5000 bytes long, so 4960 is the last offset with 40 bytes behind it and 4961
  // leaves 39. A partial header is refused.
  EXPECT_EQ(GetVideoFileHead(path.c_str(), 4961, &moro, h), -1);  // shorter than offset + 40
  EXPECT_EQ(GetVideoFileHead(path.c_str(), -1, &moro, h), -1);
  EXPECT_EQ(GetVideoFileHead((path + "x").c_str(), 0, &moro, h), -1);
  EXPECT_EQ(GetVideoFileHead(nullptr, 0, &moro, h), -1);
  EXPECT_EQ(GetVideoFileHead(path.c_str(), 0, nullptr, h), -1);
  EXPECT_EQ(GetVideoFileHead(path.c_str(), 0, &moro, nullptr), -1);
  for (char c : h) EXPECT_EQ(c, 0x11);  // nothing written on failure

  // A header beyond 4 GiB of a large recording.
  const uint64_t far = (uint64_t{4} << 30) + 123;
  // Writing far beyond the end extends the same file, so its length no longer fits in 32 bits. An
  // offset cut to 32 bits would read at byte 123 and return other bytes of the pattern.
  writers::write_at(path, far, Bytes(file.begin(), file.begin() + 40));
  ASSERT_EQ(GetVideoFileHead(path.c_str(), static_cast<int64_t>(far), &moro, h), 0);
  EXPECT_EQ(std::memcmp(h, file.data(), 40), 0);
}

}  // namespace
}  // namespace volrec
