// Recordings encoded by ffmpeg and marked as the recorder marks them: every key frame must
// be found at the start of its pack, and a stream cut there must decode from its first frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/ps_search.h"
#include "support/fs.h"
#include "writers/media_ffmpeg.h"
#include "writers/media_time.h"

namespace volrec {
namespace {

using writers::Bytes;

constexpr int kSeconds = 6;
constexpr int kFramesPerSecond = 25;
const uint32_t kT0 = writers::packed_time(2014, 2, 3, 4, 5, 57);  // crosses a minute

class RecordedStream : public testing::Test {
 protected:
  void SetUp() override {
    if (!writers::ffmpeg_available()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    source_ = dir_.file("encoded.mpg");
    path_ = dir_.file("vyd00001.mp4");
    writers::encode_mpeg2_program_stream(source_, kSeconds);
    marked_ = writers::insert_time_maps(source_, path_, [](size_t k) {
      return writers::plus_seconds(kT0, static_cast<uint32_t>(k));
    });
  }

  uint32_t second(size_t k) const { return writers::plus_seconds(kT0, static_cast<uint32_t>(k)); }

  // The bytes [from, to) of the recording as a file of their own.
  std::string cut(uint64_t from, uint64_t to, const std::string& name) const {
    const Bytes all = writers::read_file(path_);
    const std::string out = dir_.file(name);
    writers::write_file(out, Bytes(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to)));
    return out;
  }

  test::TempDir dir_;
  std::string source_, path_;
  writers::MarkedRecording marked_;
};

TEST_F(RecordedStream, EveryKeyFrameIsFoundAtTheStartOfItsPack) {
  ASSERT_EQ(marked_.key_packs.size(), static_cast<size_t>(kSeconds));
  // The key frames we marked are the ones ffmpeg itself sees.
  EXPECT_EQ(writers::ffprobe_key_positions(source_), marked_.source_key_pes);
  const Bytes all = writers::read_file(path_);
  for (size_t k = 0; k < marked_.key_packs.size(); ++k) {
    SCOPED_TRACE(k);
    uint64_t start = 0, end = 0;
    ASSERT_EQ(PreciseFileByTime_Ps(path_.c_str(), 0, marked_.size, second(k), 1, &start), 0);
    EXPECT_EQ(start, marked_.key_packs[k]);
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(start) + 4),
              (Bytes{0, 0, 1, 0xBA}));
    ASSERT_EQ(PreciseFileByTime_Ps(path_.c_str(), 0, marked_.size, second(k), 2, &end), 0);
    EXPECT_EQ(end, k + 1 < marked_.key_packs.size() ? marked_.key_packs[k + 1] : marked_.size);
  }
}

TEST_F(RecordedStream, BytesFromAFoundPositionDecodeFromTheirFirstFrame) {
  struct Case {
    size_t from_second;
    size_t to_second;  // kSeconds: to the end of the recording
  } cases[] = {{2, kSeconds}, {3, 4}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_second);
    uint64_t start = 0, end = marked_.size;
    ASSERT_EQ(PreciseFileByTime_Ps(path_.c_str(), 0, marked_.size, second(c.from_second), 1, &start), 0);
    if (c.to_second < kSeconds) {
      ASSERT_EQ(PreciseFileByTime_Ps(path_.c_str(), 0, marked_.size, second(c.to_second - 1), 2, &end), 0);
    }
    const std::string part = cut(start, end, "part.mpg");
    const writers::ToolResult decode =
        writers::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", part, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.output, "");  // not a single decoding error
    const std::vector<std::string> types = writers::ffprobe_picture_types(part);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "I");
    EXPECT_EQ(types.size(), (c.to_second - c.from_second) * kFramesPerSecond);
  }
}

}  // namespace
}  // namespace volrec
