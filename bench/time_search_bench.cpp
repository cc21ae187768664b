// A time search over a long run of key frames that all carry the same second (a recorder
// that stamped 6 MB with one time), against a plain read of the same bytes through the disk
// layer. The searches step from each key frame to the next; they should proceed at about
// the speed of reading: compare their bytes_per_second with BM_PlainRead's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "disk/hd_file.h"
#include "media/frame_group_search.h"
#include "media/ps_search.h"
#include "support/fs.h"
#include "writers/media_frame_group_writer.h"
#include "writers/media_ps_writer.h"
#include "writers/media_time.h"

namespace volrec {
namespace {

constexpr uint64_t kRunSize = 6 * 1000 * 1000;
constexpr uint32_t kReadSize = 262144;
const uint32_t kBefore = test::packed_time(2012, 3, 4, 5, 6, 6);
const uint32_t kSecond = test::packed_time(2012, 3, 4, 5, 6, 7);

// One key frame of the second before, then the run. Mode 1 over the whole walks back over
// the run to its first key frame; mode 2 from the run's start walks forward over all of it
// to the region's end.
struct Run {
  test::TempDir dir;
  std::string path;
  uint64_t size = 0;
  uint64_t first = 0;  // first key frame (program stream) or frame (groups) of the run
};

void write_run(Run& r, const test::Bytes& bytes) {
  r.path = r.dir.file("vyd00001.mp4");
  test::write_file(r.path, bytes);
  r.size = bytes.size();
}

const Run& ps_run() {
  static Run r;
  static const bool built = [] {
    test::PsWriter w;
    w.key_frame(kBefore);
    r.first = w.key_frame(kSecond);
    while (w.size() < kRunSize) w.key_frame(kSecond);
    write_run(r, w.bytes());
    return true;
  }();
  (void)built;
  return r;
}

const Run& group_run() {
  static Run r;
  static const bool built = [] {
    test::FrameGroupWriter w;
    w.frame(test::kFrameKey, kBefore, 1000);
    r.first = w.frame(test::kFrameKey, kSecond, 1000);
    for (int k = 1; w.size() < kRunSize; ++k)
      w.frame(k % 10 == 0 ? test::kFrameKey : test::kFrameP, kSecond, 1000);
    write_run(r, w.bytes());
    return true;
  }();
  (void)built;
  return r;
}

using Search = int (*)(const char*, uint64_t, uint64_t, unsigned, int, uint64_t*);

template <const Run& (*run)(), Search search>
void BM_Search(benchmark::State& state) {
  const Run& r = run();
  const int mode = static_cast<int>(state.range(0));
  const uint64_t low = mode == 1 ? 0 : r.first, want = mode == 1 ? r.first : r.size;
  for (auto _ : state) {
    uint64_t pos = 0;
    if (search(r.path.c_str(), low, r.size, kSecond, mode, &pos) != 0 || pos != want) {
      state.SkipWithError("wrong position");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.size));
}

void BM_PlainRead(benchmark::State& state) {
  const Run& r = ps_run();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
  for (auto _ : state) {
    HdPtr f(HD_OpenFile(r.path.c_str(), 1, 0));
    uint64_t total = 0;
    for (unsigned got = 0; f && HD_ReadFile(f.get(), buffer.get(), kReadSize, &got) == 0 && got > 0;)
      total += got;
    if (total != r.size) {
      state.SkipWithError("short read");
      return;
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.size));
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Search, ps_run, PreciseFileByTime_Ps)
    ->Name("BM_ProgramStreamSearch")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Search, group_run, PreciseFileByTime_Zel)
    ->Name("BM_FrameGroupSearch")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace volrec

BENCHMARK_MAIN();
