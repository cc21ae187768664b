// A v2.0 disk large enough that its block numbers need six digits (a 2 TB sparse image of
// 2 MiB blocks, or a folder whose recording files carry those numbers): the search, the
// by-file stream of each result's name and the by-time stream all deliver each block's own
// bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "search/find_file_v20.h"
#include "search/run_search.h"
#include "stream/get_by_file_v20.h"
#include "stream/get_stream_by_time.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"
#include "support/v20/v20_disk.h"

namespace volrec {
namespace {

using test::Bytes;
using test::StreamRecorder;
using test::V20Form;

constexpr uint32_t T0 = 1276605000;  // 2010-06-15 12:30:00 UTC
constexpr uint16_t kChannel = 7;
// Around the five-digit limit of the names, and near the end of a 2 TB disk.
constexpr uint32_t kBlocks[] = {0, 99999, 100000, 950000};
constexpr uint32_t kAt = 4096;  // each segment's first byte within its block

// Block i holds one segment of five seconds of program stream from T0 + 60 i.
struct LargeDisk {
  test::V20Disk disk;
  std::vector<Bytes> segments;
  LargeDisk() {
    for (size_t i = 0; i < std::size(kBlocks); ++i) {
      const uint32_t start = T0 + 60 * static_cast<uint32_t>(i);
      const test::TimedStream ps = test::ps_key_frames(start, 5);
      // Sized first and copied into: GCC 12 at -O3 takes an insert at the end for a write
      // past the first 4096 bytes.
      Bytes data(kAt + ps.bytes.size(), static_cast<uint8_t>(0xA0 + i));
      std::copy(ps.bytes.begin(), ps.bytes.end(), data.begin() + kAt);
      disk.add_recording(kChannel, kBlocks[i],
                         {test::v20_seg(1, start, start + 5, kAt, static_cast<uint32_t>(data.size()))})
          .data = data;
      disk.keys.back().end = start + 5;  // keys of one GUID in order of their end times
      segments.push_back(ps.bytes);
    }
  }
};

std::string expected_name(const std::string& path, uint32_t block) {
  char name[64];
  std::snprintf(name, sizeof name, "//ch%02u_000000%05u%04u%02u.mp4", kChannel, block, 0u, 1u);
  return path + name;
}

class LargeV20 : public ::testing::TestWithParam<V20Form> {};
INSTANTIATE_TEST_SUITE_P(Forms, LargeV20,
                         ::testing::Values(V20Form::Folder, V20Form::Image, V20Form::Device),
                         [](const auto& i) { return std::string(test::to_string(i.param)); });

TEST_P(LargeV20, EveryPathDeliversEachBlocksOwnBytes) {
  const LargeDisk fx;
  const test::V20Mount m(GetParam(), fx.disk);

  CFindFile_V20_HardDisk search;
  const auto results = test::run_search(search, m.path(), kChannel, 0);
  ASSERT_EQ(results.size(), std::size(kBlocks));
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(kBlocks[i]);
    const _FileList& r = results[i];
    EXPECT_EQ(r.file_number, kBlocks[i]);
    EXPECT_EQ(std::string(r.file_name), expected_name(m.path(), kBlocks[i]));
    const uint64_t base = m.raw() ? fx.disk.address(kBlocks[i]) : 0;
    EXPECT_EQ(r.start_offset, base + kAt);
    EXPECT_EQ(r.size, fx.segments[i].size());

    StreamRecorder rec;
    CGetByFile_V20 s(r.file_name, 16, 0, &StreamRecorder::callback, rec.user(), 1);
    ASSERT_EQ(s.StartGetStream(), 0);
    EXPECT_EQ(s.file_number(), static_cast<int>(kBlocks[i]));
    ASSERT_TRUE(rec.wait_for_bytes(fx.segments[i].size()));
    s.StopGetStream();
    EXPECT_EQ(rec.data(), fx.segments[i]);
  }

  // The by-time stream takes its results as records, not through names: the same bytes.
  const TIME_PARA from{2010, 6, 15, 12, 29, 0}, to{2010, 6, 15, 12, 40, 0};
  StreamRecorder rec;
  const char* paths[kByTimeDisks] = {m.path().c_str()};
  CGetStreamByTime by_time(paths, &from, &to, kChannel, 8, &StreamRecorder::callback, rec.user(), 2);
  ASSERT_EQ(by_time.StartGetStream(), 0);
  ASSERT_TRUE(test::eventually([&] { return by_time.GetPos() == 100; }));
  std::vector<Bytes> got;
  for (const auto& c : rec.calls()) {
    if (c.type == STREAM_TYPE_HEADER)
      got.emplace_back();
    else if (!got.empty())
      got.back().insert(got.back().end(), c.data.begin(), c.data.end());
  }
  EXPECT_EQ(got, fx.segments);
}

// Names the search could not have given for this disk are refused with error 8, never read
// as another block: a block past the disk's last, and names whose fields cannot be read.
TEST(LargeV20Names, NamesOfNoBlockAreRefused) {
  const LargeDisk fx;
  for (V20Form form : {V20Form::Image, V20Form::Device}) {
    SCOPED_TRACE(test::to_string(form));
    const test::V20Mount m(form, fx.disk);
    for (const std::string& name : std::vector<std::string>{expected_name(m.path(), 950001), expected_name(m.path(), 9500000),
          m.path() + "//ch07_000000x5000000001.mp4", m.path() + "//ch07_0000009500000000001.mp4"}) {
      SCOPED_TRACE(name);
      set_last_error(0);
      CGetByFile_V20 s(name.c_str(), 1, 0, nullptr, 0, 0);
      EXPECT_EQ(s.StartGetStream(), -1);
      EXPECT_EQ(last_error(), static_cast<uint32_t>(VOLREC_ERR_READ));
    }
  }
}

}  // namespace
}  // namespace volrec
