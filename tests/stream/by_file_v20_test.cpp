// By-file streams of v2.0 disks: the segment record in the block's last mebibyte, in a folder
// or at a device offset; device offsets beyond 4 GiB; the failures of a start.
#include "stream/get_by_file_v20.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "stream/get_stream_engine.h"
#include "writers/disk_info_builder.h"
#include "support/fs.h"
#include "writers/media_frame_info_writer.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"
#include "support/v20/v20_disk.h"

namespace volrec {
namespace {

using test::StreamRecorder;
using writers::V20Disk;
using test::V20Form;
using test::V20Mount;

constexpr uint32_t T0 = 1276605000;  // 2010-06-15 12:30:00 UTC
constexpr uint16_t kChannel = 3;
constexpr uint64_t kBeyond4GiB = 0x140000000;  // 5 GiB

// Block 2 of a disk holds, in segment 1, ten seconds of program stream with a key frame a
// second; segment 0 is other bytes.
struct V20Fixture {
  V20Disk disk;
  writers::TimedStream ps = writers::ps_key_frames(T0, 10);
  uint32_t data_at = 70000;  // segment 1's first byte within the block
  writers::Bytes block_data;

  explicit V20Fixture(uint64_t file_area_start = 0x6000000, bool frame_info = false) {
    disk.file_area_start = file_area_start;
    block_data = writers::pattern(21, data_at);
    block_data.insert(block_data.end(), ps.bytes.begin(), ps.bytes.end());
    auto s1 = writers::v20_seg(1, T0, T0 + 10, data_at, static_cast<uint32_t>(block_data.size()));
    s1.encoder = 0x83;
    if (frame_info) {
      writers::FrameInfoWriter info;
      // Two bytes off the packs: only the area can have given such a position.
      for (uint32_t i = 10; i-- > 0;) info.key_frame(T0 + i, static_cast<uint32_t>(ps.keys[i] + 2));
      const writers::Bytes area = info.build();
      s1.info_start = static_cast<uint32_t>(block_data.size());
      block_data.insert(block_data.end(), area.begin(), area.end());
      s1.info_end = static_cast<uint32_t>(block_data.size());
    }
    disk.add_recording(kChannel, 2, {writers::v20_seg(1, T0 - 60, T0, 0, data_at), s1}).data =
        block_data;
  }
  std::string name(const std::string& disk_path) const {
    return writers::result_name(disk_path, kChannel, 2, 1, 1);
  }
  writers::Bytes segment() const {
    return writers::Bytes(ps.bytes.begin(), ps.bytes.end());
  }
};

class ByFileV20 : public ::testing::TestWithParam<V20Form> {};
INSTANTIATE_TEST_SUITE_P(Forms, ByFileV20,
                         ::testing::Values(V20Form::Folder, V20Form::Image, V20Form::Device),
                         [](const auto& i) { return std::string(test::to_string(i.param)); });

TEST_P(ByFileV20, StreamsTheSegmentTheBlockRecordNames) {
  V20Fixture fx;
  // The worker reads too, on its own thread: the list is shared under a lock.
  std::mutex reads_mu;
  std::vector<std::pair<std::string, uint64_t>> reads;
  std::vector<uint64_t> seeks_at_reads;  // the seeks made before each read, in order
  runtime::Hooks h;
  h.on_read = [&](const std::string& path, uint64_t offset, uint64_t) {
    std::lock_guard<std::mutex> lk(reads_mu);
    reads.emplace_back(path, offset);
    seeks_at_reads.push_back(runtime::counts().seeks);
  };
  V20Mount m(GetParam(), fx.disk, h);
  StreamRecorder rec;
  // Blocks of 4 KiB: the segment takes several.
  CGetByFile_V20 s(fx.name(m.path()).c_str(), 4, 0, &StreamRecorder::callback, rec.user(), 6);
  ASSERT_EQ(s.StartGetStream(), 0);
  const uint64_t B = fx.disk.block_size;
  const uint64_t base = m.raw() ? fx.disk.address(2) : 0;
  EXPECT_EQ(s.folder_form(), !m.raw());
  EXPECT_EQ(s.segment_start(), base + fx.data_at);
  EXPECT_EQ(s.segment_end(), base + fx.block_data.size());
  EXPECT_EQ(std::string(s.recording_path()),
            m.raw() ? m.path() : m.path() + "//vyd00002.mp4");
  // Segment 1's record: two records into the block's last MiB.
  const std::string read_from = m.raw() ? m.path() : m.path() + "//vyd00002.mp4";
  bool record_read = false;
  std::unique_lock<std::mutex> reads_lock(reads_mu);
  for (const auto& [path, offset] : reads)
    record_read |= path == read_from && offset <= base + B - 1048576 + 1024 &&
                   base + B - 1048576 + 1024 < offset + 512;
  reads_lock.unlock();
  EXPECT_TRUE(record_read);
  ASSERT_TRUE(rec.wait_for_bytes(fx.ps.bytes.size()));
  s.StopGetStream();
  const auto calls = rec.calls();
  // Encoder byte 0x83: MPEG-4 video (3), audio 0x7111.
  EXPECT_EQ(calls[0].data[10] | calls[0].data[11] << 8, 3);
  EXPECT_EQ(calls[0].data[12] | calls[0].data[13] << 8, 0x7111);
  EXPECT_EQ(rec.data(), fx.segment());
  // The blocks are read where they lie, with no seek between them, also on a device where
  // the segment starts and so each block ends inside a sector.
  const uint64_t first = (base + fx.data_at) / 512 * 512;
  std::vector<uint64_t> between;
  reads_lock.lock();
  for (size_t i = 0; i < reads.size(); ++i)
    if (reads[i].first == read_from && reads[i].second >= first && reads[i].second < s.segment_end())
      between.push_back(seeks_at_reads[i]);
  reads_lock.unlock();
  ASSERT_GT(between.size(), 2u);
  EXPECT_EQ(between.front(), between.back());
}

TEST_P(ByFileV20, PositionsByTimeThroughTheAreaOrTheStream) {
  for (bool area : {false, true}) {
    SCOPED_TRACE(area);
    V20Fixture fx(0x6000000, area);
    V20Mount m(GetParam(), fx.disk);
    CGetByFile_V20 s(fx.name(m.path()).c_str(), 1, 0, nullptr, 0, 0);
    ASSERT_EQ(s.StartGetStream(), 0);
    const TIME_PARA t{2010, 6, 15, 12, 30, 6};
    ASSERT_EQ(s.SetPosByTime(&t), 0);
    EXPECT_EQ(s.current_position(), s.segment_start() + fx.ps.keys[6] + (area ? 2 : 0));
  }
}

TEST(ByFileV20Device, OffsetsBeyond4GiBStayWhole) {
  V20Fixture fx(kBeyond4GiB);
  V20Mount m(V20Form::Device, fx.disk);
  StreamRecorder rec;
  CGetByFile_V20 s(fx.name(m.path()).c_str(), 100, 0, nullptr, 0, 0);
  ASSERT_EQ(s.StartGetStream(), 0);
  ASSERT_GT(s.segment_start(), 0xFFFFFFFFull);
  EXPECT_EQ(s.segment_start(), kBeyond4GiB + 2 * fx.disk.block_size + fx.data_at);
  const TIME_PARA t{2010, 6, 15, 12, 30, 4};
  ASSERT_EQ(s.SetPosByTime(&t), 0);
  EXPECT_EQ(s.current_position(), s.segment_start() + fx.ps.keys[4]);
  ASSERT_EQ(s.SetPos(50), 0);
  EXPECT_EQ(s.GetPos(), 50);
  ASSERT_EQ(s.SetPosByTime(&t), 0);
  s.SetUseData(&rec);
  ASSERT_EQ(s.SetGetStreamCallBacklong(&StreamRecorder::callback_ex), 0);
  ASSERT_TRUE(rec.wait_for_bytes(fx.ps.bytes.size() - fx.ps.keys[4]));
  EXPECT_EQ(rec.data(), writers::Bytes(fx.ps.bytes.begin() + static_cast<long>(fx.ps.keys[4]),
                                    fx.ps.bytes.end()));
}

TEST(ByFileV20Errors, StartFailuresAndTheirCodes) {
  struct Case {
    const char* what;
    V20Form form;
    void (*damage)(const V20Mount&, const V20Fixture&);
    int segment;
    uint32_t error;
  } cases[] = {
      {"folder: recording missing", V20Form::Folder,
       [](const V20Mount& m, const V20Fixture&) { std::filesystem::remove(writers::v20_block_file(m.folder(), 2)); },
       1, 4},
      {"folder: segment record cut off", V20Form::Folder,
       [](const V20Mount& m, const V20Fixture& fx) {
         writers::truncate_to(writers::v20_block_file(m.folder(), 2), fx.disk.block_size - 1048576 + 600);
       },
       1, 8},
      {"device: segment beyond the block's records", V20Form::Device, nullptr, 2047, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    V20Fixture fx;
    V20Mount m(c.form, fx.disk);
    if (c.damage) c.damage(m, fx);
    set_last_error(0);
    const std::string name = writers::result_name(m.path(), kChannel, 2, c.segment, 1);
    CGetByFile_V20 s(name.c_str(), 1, 0, nullptr, 0, 0);
    EXPECT_EQ(s.StartGetStream(), -1);
    EXPECT_EQ(last_error(), c.error);
  }
}

TEST(ByFileV20Engine, PicksTheV20Class) {
  V20Fixture fx;
  V20Mount m(V20Form::Device, fx.disk);
  CGetStreamEngine engine;
  const int h = engine.CreateGetByFileObject(fx.name(m.path()).c_str(), 1, 0, nullptr, 0);
  EXPECT_NE(dynamic_cast<CGetByFile_V20*>(engine.GetStreamObject(h)), nullptr);
}

}  // namespace
}  // namespace volrec

namespace volrec {
namespace {

// A segment record whose bytes or frame-information area reach past its block's data area
// names another block's bytes: the stream refuses it with error 8, in a folder and on a raw
// disk; one that ends exactly at the area's end streams.
TEST(ByFileV20Errors, SegmentRangesPastTheDataAreaAreRefused) {
  test::V20Disk d;
  const uint32_t area = static_cast<uint32_t>(d.block_size - 1048576);
  auto seg = [&](uint32_t data_start, uint32_t data_end, uint32_t info_start, uint32_t info_end) {
    auto s = test::v20_seg(1, T0, T0 + 10, data_start, data_end);
    s.info_start = info_start;
    s.info_end = info_end;
    return s;
  };
  d.add_recording(kChannel, 2,
                  {seg(area - 100, area, 0, 0), seg(0, 0x202000, 0, 0), seg(area + 1, area + 2, 0, 0),
                   seg(0, 100, 100, area + 1), seg(0, 100, 0xFFFFFFF0u, 0xFFFFFFFFu)});
  for (V20Form form : {V20Form::Folder, V20Form::Image, V20Form::Device}) {
    V20Mount m(form, d);
    for (int segment = 0; segment < 5; ++segment) {
      SCOPED_TRACE(testing::Message() << test::to_string(form) << " segment " << segment);
      set_last_error(0);
      const std::string name = test::result_name(m.path(), kChannel, 2, segment, 1);
      CGetByFile_V20 s(name.c_str(), 1, 0, nullptr, 0, 0);
      EXPECT_EQ(s.StartGetStream(), segment == 0 ? 0 : -1);
      EXPECT_EQ(last_error(), segment == 0 ? 0u : 8u);
    }
  }
}

// A damaged disk information record whose file-area start and block size put a block past
// what 64 bits hold: the file base, or the record's place in the block, would wrap to a small
// offset of another block. Refused with error 8.
TEST(ByFileV20Errors, BlockPlacesPast64BitsAreRefused) {
  struct Case {
    const char* what;
    uint64_t file_area_start, block_size;
    unsigned file;
  } cases[] = {
      {"block size x file number", 0x6000000, uint64_t{1} << 62, 5},
      {"file-area start + file base", ~uint64_t{0} - 0xFFFFF, 0x200000, 2},
      {"file base + the record's place", ~uint64_t{0} - 0x2FFFFF, 0x200000, 1},
      {"past the largest seek", uint64_t{1} << 63, 0x200000, 0},
  };
  V20Fixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    V20Mount m(V20Form::Device, fx.disk);
    test::DiskInfoFields f;
    f.file_area_start = c.file_area_start;
    f.file_block_size = c.block_size;
    f.index0_offset = fx.disk.index0_offset;
    f.index1_offset = fx.disk.index1_offset;
    test::write_disk_info_image(m.image(), f);
    set_last_error(0);
    const std::string name = test::result_name(m.path(), kChannel, c.file, 1, 1);
    CGetByFile_V20 s(name.c_str(), 1, 0, nullptr, 0, 0);
    EXPECT_EQ(s.StartGetStream(), -1);
    EXPECT_EQ(last_error(), 8u);
  }
}

}  // namespace
}  // namespace volrec
