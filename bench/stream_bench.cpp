// By-file streams against plain reads, and what streams cost while they wait.
//
//   BM_StreamByFile/folder         a 256 MiB segment in 100 KiB blocks of a Saba recording file;
//   BM_StreamByFile/raw_image      the same bytes in a v2.0 raw disk image (device offsets);
//   BM_StreamByFile/raw_device     that image read as a device, in whole sectors under a
//                                  "//dev//sd" name (through the runtime's test path map,
//                                  whose bookkeeping a real device does not pay);
//   BM_PlainRead/folder, /raw      read() of the same bytes in the same block size;
//   BM_PlainReadOnAThread          that read on a thread of its own, started per run.
//   The figure that matters: stream bytes/s divided by plain bytes/s, per form (target 0.9).
//
//   BM_IdleAtEnd                   a stream idle at its segment's end for one second:
//                                  the counter cpu_of_a_core (target below 0.01).
//   BM_128Streams                  128 streams of 4 MiB each running at once.
//   BM_PausedStreams/1, /128       that many streams paused for one second: the counter
//                                  cpu_of_a_core (targets 0.001 and 0.05).
//   BM_128StreamsVsPlainReads      128 streams of 64 MiB each, opened at once from 128
//                                  threads, against 128 threads reading the same bytes:
//                                  the counter wall_ratio (target 1.5 at most).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_sink.h"
#include "runtime/hooks.h"
#include "support/fs.h"
#include "writers/stream_disk_builder.h"
#include "support/v20/v20_disk.h"
#include "volrec/volrec.h"

namespace {

using namespace volrec;
using bench::Sink;

constexpr uint64_t kSegment = 256ull << 20;
constexpr unsigned kBlockKb = 100;
constexpr uint64_t kSmallSegment = 4ull << 20;

// Built once. The raw disk is an image read under a "//dev//sd" name only while the raw
// benchmarks run (the runtime's path map), so the others run without any hooks.
struct Disks {
  test::TempDir saba_dir;
  writers::StreamDisk saba;
  test::TempDir raw_dir;
  std::string image = raw_dir.file("disk.img");
  std::string raw_name = writers::result_name(test::kV20Device, 1, 1, 0, 1);
  uint64_t raw_start = 0;
  test::TempDir small_dir;
  writers::StreamDisk small;

  Disks() {
    writers::StreamSegmentPlan spec;
    spec.segment = writers::pattern(3, kSegment);
    saba = writers::write_saba_stream_disk(saba_dir.path(), spec);
    writers::V20Disk v20;
    v20.block_size = kSegment + (16ull << 20);
    v20.add_recording(1, 1, {writers::v20_seg(1, 1276605000, 1276605600, 0, kSegment)}).data =
        spec.segment;
    test::write_v20_image(image, v20);
    raw_start = v20.address(1);
    writers::StreamSegmentPlan small_spec;
    small_spec.segment = writers::pattern(4, kSmallSegment);
    small = writers::write_saba_stream_disk(small_dir.path(), small_spec);
  }
};

Disks& disks() {
  static Disks d;
  return d;
}

enum class Form { Folder, RawImage, RawDevice };

void BM_StreamByFile(benchmark::State& state, Form form) {
  Disks& d = disks();
  const std::string name = form == Form::Folder     ? d.saba.name
                           : form == Form::RawImage ? writers::result_name(d.image, 1, 1, 0, 1)
                                                    : d.raw_name;
  std::unique_ptr<runtime::ScopedHooks> device;
  if (form == Form::RawDevice)
    device = std::make_unique<runtime::ScopedHooks>(test::v20_device_hooks(test::kV20Device, d.image));
  bench::stream_segment(state, name, kSegment, kBlockKb);
}

// read() of the segment at `start` of `path` in stream-sized blocks: the bytes it read.
uint64_t read_segment(const std::string& path, uint64_t start) {
  std::vector<unsigned char> buf(kBlockKb * 1024);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  uint64_t total = 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) == static_cast<off_t>(start)) {
    while (total < kSegment) {
      const ssize_t n = ::read(fd, buf.data(), std::min<uint64_t>(buf.size(), kSegment - total));
      if (n <= 0) break;
      total += static_cast<uint64_t>(n);
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(buf.data());
  return total;
}

void BM_PlainRead(benchmark::State& state, bool raw) {
  Disks& d = disks();
  const std::string path = raw ? d.image : d.saba.recording;
  const uint64_t start = raw ? d.raw_start : d.saba.start;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const uint64_t got = read_segment(path, start);
    bytes += got;
    if (got != kSegment) {
      state.SkipWithError("the plain read ended before the whole segment");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(BM_StreamByFile, folder, Form::Folder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainRead, folder, false)->Unit(benchmark::kMillisecond)->UseRealTime();
// The plain read again, on a thread started for it as a stream starts its worker: what a
// fresh thread costs by itself, apart from the stream.
void BM_PlainReadOnAThread(benchmark::State& state) {
  Disks& d = disks();
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint64_t got = 0;
    std::thread t([&] { got = read_segment(d.saba.recording, d.saba.start); });
    t.join();
    bytes += got;
    if (got != kSegment) {
      state.SkipWithError("the plain read ended before the whole segment");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainReadOnAThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamByFile, raw_image, Form::RawImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamByFile, raw_device, Form::RawDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainRead, raw, true)->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_IdleAtEnd(benchmark::State& state) {
  Disks& d = disks();
  double cpu = 0;
  for (auto _ : state) {
    Sink sink(kSmallSegment);
    const int h = VOLREC_GetStreamByFile(d.small.name.c_str(), kBlockKb, 0, &Sink::callback, sink.user());
    if (!sink.wait(h)) {
      VOLREC_Stop(h);
      state.SkipWithError("the stream ended before the whole segment came");
      return;
    }
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu += process_cpu_seconds() - before;
    VOLREC_Stop(h);
  }
  state.counters["cpu_of_a_core"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleAtEnd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_128Streams(benchmark::State& state) {
  Disks& d = disks();
  for (auto _ : state) {
    std::vector<Sink> sinks(128);
    for (auto& s : sinks) s.target = kSmallSegment;
    std::vector<int> handles;
    for (auto& s : sinks)
      handles.push_back(VOLREC_GetStreamByFile(d.small.name.c_str(), kBlockKb, 0, &Sink::callback, s.user()));
    bool whole = true;
    for (size_t i = 0; i < sinks.size(); ++i) whole = sinks[i].wait(handles[i]) && whole;
    for (int h : handles) VOLREC_Stop(h);
    if (!whole) {
      state.SkipWithError("a stream ended before its whole segment came");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 128 * kSmallSegment));
}
BENCHMARK(BM_128Streams)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits for a sink with a bound: a stream that failed must fail the benchmark, not hang it.
bool wait_bounded(Sink& s) {
  std::unique_lock<std::mutex> lk(s.mu);
  return s.cv.wait_for(lk, std::chrono::minutes(2), [&] { return s.bytes.load() >= s.target; });
}

void BM_PausedStreams(benchmark::State& state) {
  Disks& d = disks();
  const auto n = static_cast<size_t>(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    std::vector<Sink> sinks(n);
    std::vector<int> handles;
    for (auto& s : sinks) {
      s.target = 64 * 1024;  // playing, far from the end
      handles.push_back(VOLREC_GetStreamByFile(d.small.name.c_str(), 1, 0, &Sink::callback, s.user()));
      if (handles.back() < 0) return state.SkipWithError("a stream did not open");
    }
    for (auto& s : sinks)
      if (!wait_bounded(s)) return state.SkipWithError("a stream delivered nothing");
    for (int h : handles)
      if (VOLREC_GetStreamPause(h, 1) != 1) return state.SkipWithError("a stream did not pause");
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu += process_cpu_seconds() - before;
    for (int h : handles) VOLREC_Stop(h);
  }
  state.counters["cpu_of_a_core"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PausedStreams)->Arg(1)->Arg(128)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One segment of 64 MiB, streamed or read by 128 threads at once.
constexpr uint64_t kParallelSegment = 64ull << 20;
constexpr int kParallel = 128;

struct ParallelDisk {
  test::TempDir dir;
  writers::StreamDisk disk;
  ParallelDisk() {
    writers::StreamSegmentPlan spec;
    spec.segment = writers::pattern(5, kParallelSegment);
    disk = writers::write_saba_stream_disk(dir.path(), spec);
  }
};

// Runs f(i) on kParallel threads released together; the wall time from the release until
// the last is done.
template <class F>
double parallel_seconds(F f) {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kParallel; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return go; });
      }
      f(i);
    });
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lk(mu);
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_128StreamsVsPlainReads(benchmark::State& state) {
  static ParallelDisk p;
  const writers::StreamDisk& d = p.disk;
  double streams = 0, plain = 0;
  for (auto _ : state) {
    std::atomic<uint64_t> read_total{0};
    plain += parallel_seconds([&](int) {
      std::vector<unsigned char> buf(kBlockKb * 1024);
      const int fd = ::open(d.recording.c_str(), O_RDONLY);
      uint64_t total = 0;
      ::lseek(fd, static_cast<off_t>(d.start), SEEK_SET);
      while (fd >= 0 && total < kParallelSegment) {
        const ssize_t n = ::read(fd, buf.data(), std::min<uint64_t>(buf.size(), kParallelSegment - total));
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
      }
      if (fd >= 0) ::close(fd);
      read_total += total;
    });
    if (read_total.load() != kParallel * kParallelSegment) return state.SkipWithError("a plain read fell short");

    std::vector<Sink> sinks(kParallel);
    std::vector<int> handles(kParallel, -1);
    std::atomic<bool> all_done{true};
    streams += parallel_seconds([&](int i) {
      sinks[i].target = kParallelSegment;
      handles[i] = VOLREC_GetStreamByFile(d.name.c_str(), kBlockKb, 0, &Sink::callback, sinks[i].user());
      if (handles[i] < 0 || !wait_bounded(sinks[i])) all_done = false;
    });
    for (int h : handles)
      if (h >= 0) VOLREC_Stop(h);
    if (!all_done.load()) return state.SkipWithError("a stream did not open or deliver");
  }
  state.counters["wall_ratio"] = streams / plain;
  state.counters["plain_s"] = plain / static_cast<double>(state.iterations());
  state.counters["streams_s"] = streams / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kParallel * kParallelSegment));
}
BENCHMARK(BM_128StreamsVsPlainReads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
