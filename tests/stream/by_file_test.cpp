// By-file streams of Saba and Moro disks: the bytes delivered, positions by percent and by
// time, progress, the index copy used, and the failures of a start or of the worker.
#include "stream/get_stream_by_file.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/last_error.h"
#include "media/ps_search.h"
#include "runtime/hooks.h"
#include "stream/get_by_file_moro.h"
#include "stream/get_by_file_saba.h"
#include "stream/get_stream_engine.h"
#include "support/debug_capture.h"
#include "support/fs.h"
#include "writers/media_frame_info_writer.h"
#include "writers/media_ps_writer.h"
#include "writers/saba_index_builder.h"
#include "writers/stream_disk_builder.h"
#include "support/stream_recorder.h"

namespace volrec {
namespace {

using writers::Bytes;
using writers::StreamDisk;
using test::StreamRecorder;
using writers::StreamSegmentPlan;

enum class Layout { Saba, Moro };

StreamDisk write_disk(Layout l, const std::string& folder, StreamSegmentPlan spec = {}) {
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
  StreamSegmentPlan spec;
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
  StreamSegmentPlan spec;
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
  StreamSegmentPlan spec;
  spec.segment = GetParam() == Layout::Moro ? writers::pattern(1, 40) : Bytes();
  StreamDisk disk = write_disk(GetParam(), d.path(), spec);
  if (GetParam() == Layout::Moro) {
    // The header is read from the recording at the segment start; the range itself is empty.
    writers::IndexPlan index;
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

// Names of records the index does not hold would be read as other records (a file's
// segment 256 is the next file's segment 0): refused with error 8, as are names that cannot be
// read exactly. The disk's index holds files 0..4; file 1 holds the segment.
TEST_P(ByFile, NamesOfNoRecordOfTheIndexAreRefusedWithError8) {
  test::TempDir d;
  const StreamDisk disk = write_disk(GetParam(), d.path());
  for (const std::string& name :
       {test::result_name(d.path(), 1, 5, 0, 1), test::result_name(d.path(), 1, 100000, 0, 1),
        test::result_name(d.path(), 1, 0, 256, 1), test::result_name(d.path(), 1, 0, 9999, 1),
        d.path() + "//ch01_000000000010000.mp4", d.path() + "//ch01_00000000001000O01.mp4",
        d.path() + "//vyd00001.mp4"}) {
    SCOPED_TRACE(name);
    set_last_error(0);
    auto s = make_stream(GetParam(), name, 1, 0, nullptr);
    EXPECT_EQ(s->StartGetStream(), -1);
    EXPECT_EQ(last_error(), 8u);
  }
  auto s = make_stream(GetParam(), disk.name, 1, 0, nullptr);
  EXPECT_EQ(s->StartGetStream(), 0);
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

TEST(ByFileTime, SabaThroughTheFrameInformationAreaWhenItsOffsetLiesInTheSegment) {
  test::TempDir d;
  const test::TimedStream ps = ps_segment();
  const uint32_t len = static_cast<uint32_t>(ps.bytes.size());
  struct Case {
    uint32_t first, step;  // key frame i of the area at first + step * i
    uint64_t want;         // from the segment's start
  } cases[] = {
      // Offsets that are not the packs' own: only the area can have given them.
      {100, 10, 130},
      // A damaged area names bytes outside the segment: the program stream is searched.
      {len, 0, ps.keys[3]},
      {len + 100000, 0, ps.keys[3]},
      {0xFFFFFFF0u, 0, ps.keys[3]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    test::FrameInfoWriter info;
    for (uint32_t i = 5; i-- > 0;) info.key_frame(1276605000 + i, c.first + c.step * i);
    StreamSegmentPlan spec;
    spec.segment = ps.bytes;
    spec.frame_info = info.build();
    const StreamDisk disk = test::write_saba_stream_disk(d.path(), spec);
    CGetByFile_Saba s(disk.name.c_str(), 1, 0, nullptr, 0, 0);
    ASSERT_EQ(s.StartGetStream(), 0);
    test::DebugCapture cap;
    const TIME_PARA t{2010, 6, 15, 12, 30, 3};
    ASSERT_EQ(s.SetPosByTime(&t), 0);
    EXPECT_EQ(s.current_position(), disk.start + c.want);
    EXPECT_TRUE(cap.contains("moxdd---New position is"));
    EXPECT_GE(s.GetPos(), 0);
    EXPECT_LE(s.GetPos(), 100);
  }
}

TEST(ByFileTime, SabaThroughTheProgramStreamAndItsFailure) {
  test::TempDir d;
  const writers::TimedStream ps = ps_segment();
  StreamSegmentPlan spec;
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
  StreamSegmentPlan spec;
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

// A caller moves a stream while the worker is delivering a block. The callback holds that
// block until the move has returned, or for a moment at most: a sound stream makes the move
// wait for the block (its position lock), so the moment always passes, and the move then
// lands between two blocks. A move stored beside the lock would land inside the block and
// be overwritten when the block's bytes are counted. Either way, once the move has
// returned, the stream must play on from the new position.
class HeldBlock {
 public:
  explicit HeldBlock(size_t hold) : hold_(hold) {}
  static void callback(long, unsigned long type, unsigned char* data, unsigned long length,
                       unsigned long user) {
    auto* self = reinterpret_cast<HeldBlock*>(user);
    if (type != STREAM_TYPE_DATA) return;
    std::unique_lock<std::mutex> lk(self->mu_);
    self->blocks_.emplace_back(data, data + length);
    if (self->blocks_.size() == self->hold_) {
      self->held_ = true;
      self->cv_.notify_all();
      self->cv_.wait_for(lk, std::chrono::milliseconds(10), [self] { return self->moved_; });
    }
    self->cv_.notify_all();
  }
  unsigned long user() { return reinterpret_cast<unsigned long>(this); }

  bool wait_held() {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [this] { return held_; });
  }
  void moved() {
    std::lock_guard<std::mutex> lk(mu_);
    moved_ = true;
    mark_ = blocks_.size();
    cv_.notify_all();
  }
  // Waits until, after the held block, the stream went on from `from` for m blocks (m no
  // more than were delivered before the move returned) and then played `min_new` bytes from
  // `to`: the move took effect at a block boundary, and no later than its return.
  bool wait_moved(const Bytes& segment, uint64_t from, uint64_t to, uint64_t min_new) {
    auto holds = [&] {
      Bytes after;
      for (size_t i = hold_; i < blocks_.size(); ++i)
        after.insert(after.end(), blocks_[i].begin(), blocks_[i].end());
      uint64_t old = 0;
      for (size_t m = 0; hold_ + m <= mark_; old += blocks_[hold_ + m].size(), ++m) {
        if (from + old > segment.size() || old > after.size()) break;
        const uint64_t fresh = after.size() - old;
        if (std::equal(after.begin(), after.begin() + static_cast<long>(old), segment.begin() + static_cast<long>(from)) &&
            fresh >= std::min<uint64_t>(min_new, segment.size() - to) && to + fresh <= segment.size() &&
            std::equal(after.begin() + static_cast<long>(old), after.end(), segment.begin() + static_cast<long>(to)))
          return true;
        if (hold_ + m == blocks_.size()) break;
      }
      return false;
    };
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), holds);
  }

 private:
  const size_t hold_;  // the data call that is held (1 = the first)
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> blocks_;
  bool held_ = false, moved_ = false;
  size_t mark_ = 0;  // blocks delivered when the move returned
};

TEST(ByFilePosition, AMoveWhileDataFlowsTakesEffectAtTheNextBlock) {
  test::TempDir d;
  // Key frames a second apart with distinct bytes between them, so every block is unique.
  test::PsWriter w;
  std::vector<uint64_t> keys;
  for (uint32_t i = 0; i < 20; ++i) {
    keys.push_back(w.key_frame(test::packed_of(1276605000 + i), 500));
    w.raw(test::pattern(100 + i, 15000));
  }
  StreamSegmentPlan spec;
  spec.segment = w.bytes();
  const StreamDisk disk = test::write_saba_stream_disk(d.path(), spec);
  const uint64_t len = disk.segment.size();
  const TIME_PARA at_2{2010, 6, 15, 12, 30, 2};
  uint64_t by_time = 0;
  ASSERT_EQ(PreciseFileByTime_Ps(disk.recording.c_str(), disk.start, disk.end, test::packed_of(1276605002), 1, &by_time), 0);
  struct Case {
    const char* name;
    std::function<int(CGetByFile_Saba&)> move;
    uint64_t to;  // from the segment's start
  } cases[] = {
      {"SetPos", [](CGetByFile_Saba& s) { return s.SetPos(10); }, len / 100 * 10 + len % 100 * 10 / 100},
      {"SetPosByTime", [&](CGetByFile_Saba& s) { return s.SetPosByTime(&at_2); }, by_time - disk.start},
  };
  constexpr size_t kHold = 150;  // well past both targets, and before the end
  ASSERT_LT(kHold * 1024 + 4096, len);
  for (const Case& c : cases) {
    // Repeated so that a move outside the lock, which lands inside a block only when the
    // caller's thread runs within the held moment, is caught on a loaded machine too.
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(testing::Message() << c.name << " round " << round);
      HeldBlock held(kHold);
      CGetByFile_Saba s(disk.name.c_str(), 1, 0, &HeldBlock::callback, held.user(), 4);
      ASSERT_EQ(s.StartGetStream(), 0);
      ASSERT_TRUE(held.wait_held());
      ASSERT_EQ(c.move(s), 0);
      held.moved();
      ASSERT_TRUE(held.wait_moved(disk.segment, kHold * 1024, c.to, 4096));
      s.StopGetStream();
    }
  }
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
