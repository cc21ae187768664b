// By-file streams of Saba and Moro disks: the bytes delivered, positions by percent and by
// time, progress, the index copy used, and the failures of a start or of the worker.
#include "stream/get_stream_by_file.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/last_error.h"
#include "runtime/hooks.h"
#include "stream/get_by_file_moro.h"
#include "stream/get_by_file_saba.h"
#include "stream/get_stream_engine.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/media_frame_info_writer.h"
#include "writers/saba_index_builder.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"

namespace volrec {
namespace {

using writers::Bytes;
using writers::StreamDisk;
using test::StreamRecorder;
using writers::StreamSegmentSpec;

enum class Layout { Saba, Moro };

StreamDisk write_disk(Layout l, const std::string& folder, StreamSegmentSpec spec = {}) {
  return l == Layout::Saba ? writers::write_saba_stream_disk(folder, std::move(spec))
                           : writers::write_moro_stream_disk(folder, std::move(spec));
}

std::unique_ptr<CGetStreamByFile> make_stream(Layout l, const std::string& name, unsigned block_kb,
                                              unsigned start_offset, StreamRecorder* rec) {
  GET_STREAM_CALLBACK cb = rec ? &StreamRecorder::callback : nullptr;
  const unsigned long user = rec ? rec->user() : 0;
  if (l == Layout::Saba)
    return std::make_unique<CGetByFile_Saba>(name.c_str(), block_kb, start_offset, cb, user, 4);
  return std::make_unique<CGetByFile_Moro>(name.c_str(), block_kb, start_offset, cb, user, 4);
}

Bytes tail_from(const Bytes& b, uint64_t at) {
  return at >= b.size() ? Bytes() : Bytes(b.begin() + static_cast<long>(at), b.end());
}

class ByFile : public ::testing::TestWithParam<Layout> {};
INSTANTIATE_TEST_SUITE_P(Layouts, ByFile, ::testing::Values(Layout::Saba, Layout::Moro),
                         [](const auto& i) { return i.param == Layout::Saba ? "Saba" : "Moro"; });

TEST_P(ByFile, HeaderThenTheSegmentInBlocksFromTheStartOffset) {
  test::TempDir d;
  const StreamDisk disk = write_disk(GetParam(), d.path());
  const uint64_t len = disk.segment.size();  // 300000
  for (uint64_t offset : {uint64_t{0}, uint64_t{1000}, len - 1, len, len + 5}) {
    SCOPED_TRACE(offset);
    StreamRecorder rec;
    auto s = make_stream(GetParam(), disk.name, 100, static_cast<unsigned>(offset), &rec);
    ASSERT_EQ(s->StartGetStream(), 0);
    const Bytes want = tail_from(disk.segment, offset);
    ASSERT_TRUE(rec.wait_for_bytes(want.size()));
    ASSERT_TRUE(rec.wait_for_calls(1));
    if (want.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s->StopGetStream();
    const auto calls = rec.calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, static_cast<unsigned long>(STREAM_TYPE_HEADER));
    ASSERT_EQ(calls[0].data.size(), 40u);
    if (GetParam() == Layout::Saba) {
      // Built from encoder byte 0x72: H.264 video (0x0100), audio 0x7110.
      EXPECT_EQ(std::memcmp(calls[0].data.data(), "RTVB", 4), 0);
      EXPECT_EQ(calls[0].data[10] | calls[0].data[11] << 8, 0x0100);
      EXPECT_EQ(calls[0].data[12] | calls[0].data[13] << 8, 0x7110);
    } else {
      // A Moro recording carries its header in the segment's first 40 bytes.
      EXPECT_EQ(calls[0].data, Bytes(disk.segment.begin(), disk.segment.begin() + 40));
    }
    EXPECT_EQ(rec.data(), want);
    for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].data.size(), 102400u);
    // The position moves on just after the last block's call returns.
    EXPECT_TRUE(test::eventually([&] { return s->GetPos() == 100; }));
  }
}

TEST_P(ByFile, ShortenedLastBlockKeepsItsSizeAfterAReplay) {
  test::TempDir d;
  StreamSegmentSpec spec;
  spec.segment = writers::pattern(9, 2500);
  const StreamDisk disk = write_disk(GetParam(), d.path(), spec);
  StreamRecorder rec;
  auto s = make_stream(GetParam(), disk.name, 1, 0, &rec);
  ASSERT_EQ(s->StartGetStream(), 0);
  ASSERT_TRUE(rec.wait_for_bytes(2500));
  ASSERT_EQ(s->SetPos(0), 0);  // replays from the segment start after the end was reached
  ASSERT_TRUE(rec.wait_for_bytes(5000));
  s->StopGetStream();
  std::vector<size_t> sizes;
  for (const auto& c : rec.calls())
    if (c.type == STREAM_TYPE_DATA) sizes.push_back(c.data.size());
  const std::vector<size_t> want = {1024, 1024, 452, 452, 452, 452, 452, 452, 240};
  EXPECT_EQ(sizes, want);
  Bytes twice = disk.segment;
  twice.insert(twice.end(), disk.segment.begin(), disk.segment.end());
  EXPECT_EQ(rec.data(), twice);
}

TEST_P(ByFile, PercentPositionsAndProgress) {
  runtime::ScopedHooks hooks(test::fast_sleep());
  test::TempDir d;
  StreamSegmentSpec spec;
  spec.segment = writers::pattern(3, 10000);
  const StreamDisk disk = write_disk(GetParam(), d.path(), spec);
  StreamRecorder rec;  // outlives the stream
  auto s = make_stream(GetParam(), disk.name, 1, 2500, nullptr);  // no callback: nothing moves
  ASSERT_EQ(s->StartGetStream(), 0);
  EXPECT_EQ(s->GetPos(), 25);
  set_last_error(0);
  EXPECT_EQ(s->SetPos(101), -1);
  EXPECT_EQ(last_error(), 1u);
  EXPECT_EQ(s->SetPos(-1), -1);
  for (int p : {0, 33, 50, 99, 100}) {
    ASSERT_EQ(s->SetPos(p), 0);
    EXPECT_EQ(s->current_position(), disk.start + 10000u * static_cast<unsigned>(p) / 100);
    EXPECT_EQ(s->GetPos(), p);
  }
  // A callback now: the stream plays from where SetPos left it (73 %).
  ASSERT_EQ(s->SetPos(73), 0);
  s->SetUseData(&rec);
  ASSERT_EQ(s->SetGetStreamCallBacklong(&StreamRecorder::callback_ex), 0);
  ASSERT_TRUE(rec.wait_for_bytes(2700));
  EXPECT_EQ(rec.data(), tail_from(disk.segment, 7300));
}

void null_user_callback(long, unsigned long, unsigned char*, unsigned long, unsigned long) {}

TEST_P(ByFile, EmptySegmentDeliversTheHeaderAndEnds) {
  test::TempDir d;
  StreamSegmentSpec spec;
  spec.segment = GetParam() == Layout::Moro ? writers::pattern(1, 40) : Bytes();
  StreamDisk disk = write_disk(GetParam(), d.path(), spec);
  if (GetParam() == Layout::Moro) {
    // The header is read from the recording at the segment start; the range itself is empty.
    writers::IndexSpec index;
    index.file_count = 5;
    index.place_ring(0, {writers::file(1, 1, {writers::seg(1, 1276605000, 1276605060, 4096, 4096)})});
    writers::write_index_disk(d.path(), writers::kMoroFormat, index);
  }
  StreamRecorder rec;
  auto s = make_stream(GetParam(), disk.name, 4, 0, &rec);
  ASSERT_EQ(s->StartGetStream(), 0);
  ASSERT_TRUE(rec.wait_for_calls(1));
  EXPECT_EQ(s->GetPos(), 100);
  // The worker has ended: a pause request returns at once although nobody parks.
  s->PauseGetStream(1);
  EXPECT_EQ(rec.count(), 1u);
}

TEST_P(ByFile, ReadFailuresEndTheWorkerWithProgress200) {
  test::TempDir d;
  const StreamDisk disk = write_disk(GetParam(), d.path());
  {
    auto s = make_stream(GetParam(), disk.name, 8, 0, nullptr);
    ASSERT_EQ(s->StartGetStream(), 0);
    runtime::Hooks h = test::fast_sleep();
    h.fail_read_at = 1;  // the first read after the callback is set
    runtime::ScopedHooks hooks(h);
    s->SetUseData(nullptr);
    ASSERT_EQ(s->SetGetStreamCallBacklong(&null_user_callback), 0);
    EXPECT_TRUE(test::eventually([&] { return s->GetPos() == 200; }));
  }
  {
    // The recording is shorter than the index says: the reads at its end come back empty.
    writers::truncate_to(d.file("vyd00001.mp4"), disk.start + 5000);
    StreamRecorder rec;
    auto s = make_stream(GetParam(), disk.name, 1, 0, &rec);
    ASSERT_EQ(s->StartGetStream(), 0);
    EXPECT_TRUE(test::eventually([&] { return s->GetPos() == 200; }));
    EXPECT_EQ(rec.data(), Bytes(disk.segment.begin(), disk.segment.begin() + 5000));
  }
}

// (A Moro start already reads its header from the recording, so only Saba gets this far.)
TEST(ByFileSaba, RecordingThatCannotBeOpenedEndsAfterTheHeaderWith200) {
  test::TempDir d;
  const StreamDisk disk = writers::write_saba_stream_disk(d.path(), {});
  std::filesystem::remove(d.file("vyd00001.mp4"));
  StreamRecorder rec;
  auto s = make_stream(Layout::Saba, disk.name, 8, 1500, &rec);
  ASSERT_EQ(s->StartGetStream(), 0);
  ASSERT_TRUE(rec.wait_for_calls(1));
  // The stream is over and says so: 200, not the starting percentage for ever.
  EXPECT_TRUE(test::eventually([&] { return s->GetPos() == 200; }));
  EXPECT_EQ(rec.count(), 1u);
}

TEST_P(ByFile, IndexRecordThatCannotBeReadFailsTheStartWithError8) {
  test::TempDir d;
  const StreamDisk disk = write_disk(GetParam(), d.path());
  // The reads of a start: both copies' checks, then the chosen copy's header and record.
  uint64_t reads = 0;
  {
    runtime::ScopedHooks hooks(runtime::Hooks{});
    auto s = make_stream(GetParam(), disk.name, 1, 0, nullptr);
    ASSERT_EQ(s->StartGetStream(), 0);
    s->StopGetStream();
    reads = runtime::counts().reads;
  }
  for (uint64_t skip : {uint64_t{0}, uint64_t{1}}) {  // the record, then the header
    runtime::Hooks h;
    h.fail_read_at = reads - skip - (GetParam() == Layout::Moro ? 1 : 0);
    runtime::ScopedHooks hooks(h);
    set_last_error(0);
    auto s = make_stream(GetParam(), disk.name, 1, 0, nullptr);
    EXPECT_EQ(s->StartGetStream(), -1) << skip;
    EXPECT_EQ(last_error(), 8u) << skip;
  }
}

TEST_P(ByFile, IdleAtTheEndUsesNoCpu) {
  test::TempDir d;
  const StreamDisk disk = write_disk(GetParam(), d.path());
  StreamRecorder rec;
  auto s = make_stream(GetParam(), disk.name, 100, 0, &rec);
  ASSERT_EQ(s->StartGetStream(), 0);
  ASSERT_TRUE(rec.wait_for_bytes(disk.segment.size()));
  timespec c0{}, c1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  const double cpu_ms = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
  EXPECT_LT(cpu_ms, 75.0);  // a polling worker would use all 300 ms
}

TEST(ByFileName, ParsesFolderFileAndSegment) {
  test::TempDir d;
  writers::write_saba_stream_disk(d.path(), {});
  struct Case {
    std::string name;
    int rc, file, segment;
  } cases[] = {
      {"ch03_00000000125000701.mp4", 0, 125, 7},  // the search's form (26 characters)
      {"ch03_00000125000701.mp4", 0, 125, 7},     // any other length: three places earlier
  };
  for (const auto& c : cases) {
    CGetByFile_Saba s((d.path() + "//" + c.name).c_str(), 1, 0, nullptr, 0, 0);
    ASSERT_EQ(s.AnalyzeFileName(), c.rc) << c.name;
    EXPECT_STREQ(s.folder(), d.path().c_str());
    EXPECT_EQ(s.file_number(), c.file);
    EXPECT_EQ(s.segment_number(), c.segment);
    EXPECT_EQ(std::string(s.recording_path()), d.path() + "//vyd00125.mp4");
  }
  for (const char* bad : {"no-slash.mp4", "/ch03_00000000125000701.mp4",
                          "/nonexistent/folder//ch03_00000000125000701.mp4"}) {
    CGetByFile_Saba s(bad, 1, 0, nullptr, 0, 0);
    EXPECT_EQ(s.AnalyzeFileName(), -1) << bad;
    EXPECT_EQ(s.StartGetStream(), -1) << bad;
  }
}

TEST(ByFileIndex, ReadsTheSoundCopyOrFailsWithError4) {
  test::TempDir d;
  const StreamDisk disk = writers::write_saba_stream_disk(d.path(), {});
  // index00.bin made unsound: its checksum no longer matches.
  test::set_byte(d.file("index00.bin"), 1276, test::get_byte(d.file("index00.bin"), 1276) ^ 1);
  std::vector<std::string> opened;
  runtime::Hooks h;
  h.on_open = [&](const char* path, unsigned) { opened.emplace_back(path); };
  {
    runtime::ScopedHooks hooks(h);
    CGetByFile_Saba s(disk.name.c_str(), 1, 0, nullptr, 0, 0);
    ASSERT_EQ(s.StartGetStream(), 0);
    EXPECT_EQ(s.segment_start(), disk.start);
    EXPECT_EQ(s.segment_end(), disk.end);
    s.StopGetStream();
  }
  bool read01 = false, read00 = false;
  for (const auto& p : opened) {
    read01 |= p == d.path() + "//index01.bin";
    read00 |= p == d.path() + "//index00.bin";
  }
  EXPECT_TRUE(read01);
  EXPECT_TRUE(read00);  // by the check only
  test::set_byte(d.file("index01.bin"), 1276, test::get_byte(d.file("index01.bin"), 1276) ^ 1);
  set_last_error(0);
  CGetByFile_Saba s(disk.name.c_str(), 1, 0, nullptr, 0, 0);
  EXPECT_EQ(s.StartGetStream(), -1);
  EXPECT_EQ(last_error(), 4u);
}

// Five key frames a second apart from 12:30:00, with their pack positions.
writers::TimedStream ps_segment() { return writers::ps_key_frames(1276605000, 5, 3000); }

TEST(ByFileTime, SabaThroughTheFrameInformationArea) {
  test::TempDir d;
  const writers::TimedStream ps = ps_segment();
  writers::FrameInfoWriter info;
  // Offsets that are not the packs' own: only the area can have given them.
  for (uint32_t i = 5; i-- > 0;) info.key_frame(1276605000 + i, 100 + 10 * i);
  StreamSegmentSpec spec;
  spec.segment = ps.bytes;
  spec.frame_info = info.build();
  const StreamDisk disk = writers::write_saba_stream_disk(d.path(), spec);
  CGetByFile_Saba s(disk.name.c_str(), 1, 0, nullptr, 0, 0);
  ASSERT_EQ(s.StartGetStream(), 0);
  test::DebugCapture cap;
  const TIME_PARA t{2010, 6, 15, 12, 30, 3};
  ASSERT_EQ(s.SetPosByTime(&t), 0);
  EXPECT_EQ(s.current_position(), disk.start + 130);
  EXPECT_TRUE(cap.contains("moxdd---New position is"));
}

TEST(ByFileTime, SabaThroughTheProgramStreamAndItsFailure) {
  test::TempDir d;
  const writers::TimedStream ps = ps_segment();
  StreamSegmentSpec spec;
  spec.segment = ps.bytes;
  const StreamDisk disk = writers::write_saba_stream_disk(d.path(), spec);
  CGetByFile_Saba s(disk.name.c_str(), 1, 0, nullptr, 0, 0);
  ASSERT_EQ(s.StartGetStream(), 0);
  const TIME_PARA t{2010, 6, 15, 12, 30, 2};
  ASSERT_EQ(s.SetPosByTime(&t), 0);
  EXPECT_EQ(s.current_position(), disk.start + ps.keys[2]);
  EXPECT_EQ(s.SetPosByTime(nullptr), -1);

  test::TempDir plain;
  const StreamDisk no_key_frames = writers::write_saba_stream_disk(plain.path(), {});
  CGetByFile_Saba p(no_key_frames.name.c_str(), 1, 0, nullptr, 0, 0);
  ASSERT_EQ(p.StartGetStream(), 0);
  EXPECT_EQ(p.SetPosByTime(&t), -1);
  EXPECT_EQ(p.current_position(), no_key_frames.start);
}

TEST(ByFileTime, MoroThroughTheFrameGroups) {
  test::TempDir d;
  const writers::TimedStream groups = writers::frame_groups(writers::pattern(77, 40), 1276605000, 4);
  const std::vector<uint64_t>& keys = groups.keys;
  StreamSegmentSpec spec;
  spec.segment = groups.bytes;
  const StreamDisk disk = writers::write_moro_stream_disk(d.path(), spec);
  StreamRecorder rec;
  CGetByFile_Moro s(disk.name.c_str(), 1, 0, nullptr, 0, 0);
  ASSERT_EQ(s.StartGetStream(), 0);
  const TIME_PARA t{2010, 6, 15, 12, 30, 2};
  ASSERT_EQ(s.SetPosByTime(&t), 0);
  EXPECT_EQ(s.current_position(), disk.start + keys[2]);
  // Then the stream plays from that key frame.
  s.SetUseData(&rec);
  ASSERT_EQ(s.SetGetStreamCallBacklong(&StreamRecorder::callback_ex), 0);
  ASSERT_TRUE(rec.wait_for_bytes(disk.segment.size() - keys[2]));
  EXPECT_EQ(rec.data(), tail_from(disk.segment, keys[2]));
  EXPECT_EQ(rec.calls()[0].data, writers::pattern(77, 40));  // the header call on this thread
}

TEST(ByFileEngine, PicksTheClassOfTheLayout) {
  test::TempDir saba, moro, neither;
  const StreamDisk s = writers::write_saba_stream_disk(saba.path(), {});
  const StreamDisk m = writers::write_moro_stream_disk(moro.path(), {});
  CGetStreamEngine engine;
  const int hs = engine.CreateGetByFileObject(s.name.c_str(), 1, 0, nullptr, 0);
  const int hm = engine.CreateGetByFileObject(m.name.c_str(), 1, 0, nullptr, 0);
  EXPECT_NE(dynamic_cast<CGetByFile_Saba*>(engine.GetStreamObject(hs)), nullptr);
  EXPECT_NE(dynamic_cast<CGetByFile_Moro*>(engine.GetStreamObject(hm)), nullptr);
  writers::write_file(neither.file("ZELWS"), std::string());
  Bytes idx(1280, 0);
  writers::le32(idx, 8, 7);  // a layout number nobody has
  writers::write_file(neither.file("index00.bin"), idx);
  EXPECT_EQ(engine.CreateGetByFileObject((neither.path() + "//x").c_str(), 1, 0, nullptr, 0), -1);
  EXPECT_EQ(engine.GetStreamObject(2), nullptr);
}

}  // namespace
}  // namespace volrec
