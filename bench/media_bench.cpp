// Positioning a long program stream recording by time: the key-frame bisection against a
// linear forward scan for the same key frame, and against ffmpeg seeking to the same time
// in the same file. The recording (at least 1 GiB, a key frame every second) is built in the
// temporary folder on first use and removed when the program ends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/time.h"
#include "disk/hd_file.h"
#include "media/ps_search.h"
#include "runtime/hooks.h"
#include "support/fs.h"
#include "writers/media_ffmpeg.h"
#include "writers/media_ps_writer.h"

namespace volrec {
namespace {

constexpr uint64_t kMinSize = uint64_t{1} << 30;
constexpr uint32_t kSec0 = 1400000000;  // seconds count of the first key frame

uint32_t packed_at(size_t k) {
  unsigned t = 0;
  g_timettoDWORD(kSec0 + static_cast<uint32_t>(k), &t, 0);
  return t;
}

struct Recording {
  test::TempDir dir;
  std::string path;
  uint64_t size = 0;
  std::vector<uint64_t> key_packs;
  bool encoded = false;   // by ffmpeg (else synthetic: no decodable pictures)
  double first_pts = 0;   // stream time of the first key frame, seconds
};

// 10 s of MPEG-2 at 4 Mbit/s, marked and repeated with its timestamps moved on until the
// whole plays as one recording of more than 1 GiB.
void build_encoded(Recording& r) {
  const std::string clip = r.dir.file("clip.mpg");
  writers::encode_mpeg2_program_stream(clip, 10, "720x576", "4M");
  const uint64_t clip_size = writers::file_size(clip);
  const auto repeats = static_cast<unsigned>(kMinSize / clip_size + 1);
  const writers::MarkedRecording m =
      writers::insert_time_maps(clip, r.path, packed_at, repeats, 10 * 90000);
  r.first_pts = writers::ffprobe_first_pts(r.path);
  std::remove(clip.c_str());
  r.size = m.size;
  r.key_packs = m.key_packs;
  r.encoded = true;
}

// Without ffmpeg: packs of video packets at 4 Mbit/s, a marked key frame every second.
void build_synthetic(Recording& r) {
  for (size_t k = 0; r.size < kMinSize; ++k) {
    writers::PsWriter w;
    r.key_packs.push_back(r.size + w.key_frame(packed_at(k), 2000));
    while (w.size() < 500000) {
      w.pack();
      w.video(writers::Bytes(2030, static_cast<unsigned char>(k)));
    }
    writers::append_file(r.path, w.bytes());
    r.size += w.size();
  }
}

const Recording& recording() {
  static Recording r;
  static const bool built = [] {
    r.path = r.dir.file("vyd00001.mp4");
    if (writers::ffmpeg_available())
      build_encoded(r);
    else
      build_synthetic(r);
    return true;
  }();
  (void)built;
  return r;
}

size_t key_frame_at(const Recording& r, int64_t percent) {
  return static_cast<size_t>(r.key_packs.size() * static_cast<uint64_t>(percent) / 100);
}

// What a caller without the bisection would do: walk the key frames from the start.
uint64_t linear_scan(const Recording& r, uint32_t time) {
  HdPtr f(HD_OpenFile(r.path.c_str(), 1, 0));
  uint64_t p = 0, pos = 0, pack = ~uint64_t{0};
  unsigned t = 0;
  while (FindIFrameSequence_Ps(f.get(), p, r.size, &pos, &t) == 0 && t < time) p = pos + 10;
  if (t >= time) FindPSHReverse_Ps(f.get(), 0, pos, &pack);
  return pack;
}

// Bytes to walk through between two timed searches so that none of the last one's bytes is
// left in the CPU's caches: more than the last-level cache of the machines this runs on.
constexpr size_t kCacheSweep = size_t{128} << 20;

// A repeated search finds the bytes it read last time still in the CPU's caches, which a
// single positioning would not, while a scan of a tenth of the recording never fits them.
// `cold` sweeps the caches before each search, outside the timing.
template <typename Find>
void measure(benchmark::State& state, Find find, bool cold = false) {
  const Recording& r = recording();
  const size_t k = key_frame_at(r, state.range(0));
  const uint32_t time = packed_at(k);
  uint64_t bytes = 0, reads = 0;
  {
    runtime::Hooks h;
    h.on_read = [&bytes, &reads](const std::string&, uint64_t, uint64_t n) { bytes += n, ++reads; };
    runtime::ScopedHooks hooks(h);
    if (find(r, time) != r.key_packs[k]) return state.SkipWithError("wrong position");
  }
  std::vector<unsigned char> sweep(cold ? kCacheSweep : 0);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<unsigned char>(sweep[i] + 1);
      benchmark::ClobberMemory();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(find(r, time));
  }
  state.counters["MiB_read"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["reads"] = static_cast<double>(reads);
  state.counters["recording_MiB"] = static_cast<double>(r.size) / (1 << 20);
  state.counters["key_frames"] = static_cast<double>(r.key_packs.size());
}

uint64_t bisection(const Recording& r, uint32_t time) {
  uint64_t pos = ~uint64_t{0};
  PreciseFileByTime_Ps(r.path.c_str(), 0, r.size, time, 1, &pos);
  return pos;
}

void BM_PreciseFileByTimePs(benchmark::State& state) { measure(state, bisection); }
void BM_PreciseFileByTimePsCold(benchmark::State& state) { measure(state, bisection, true); }

void BM_LinearScan(benchmark::State& state) { measure(state, linear_scan); }

// The least any scan from the start reads: every byte up to the key frame's pack once, in
// reads of a search window, with nothing looked at. The linear scan reads about 4% more,
// since each key frame's search starts a window afresh just past the one before.
void BM_PlainReadToTheKeyFrame(benchmark::State& state) {
  const Recording& r = recording();
  const uint64_t end = r.key_packs[key_frame_at(r, state.range(0))];
  constexpr uint64_t kRead = 262144;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kRead]);
  for (auto _ : state) {
    HdPtr f(HD_OpenFile(r.path.c_str(), 1, 0));
    for (uint64_t p = 0; p < end; p += kRead) {
      if (!f || !hd_read_exact(f.get(), p, buffer.get(), std::min(kRead, end - p))) return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.counters["MiB_read"] = static_cast<double>(end) / (1 << 20);
}

// The bisection's reads replayed alone through the disk layer, as it makes them (0) or
// with the ranges that meet or overlap merged into one read each (1): the time no search
// reading these bytes can beat, the scan divided by it the most the row can show.
void BM_BisectionReadsAlone(benchmark::State& state) {
  const Recording& r = recording();
  const uint32_t time = packed_at(key_frame_at(r, state.range(0)));
  std::vector<std::pair<uint64_t, uint64_t>> reads;  // offset, end
  {
    runtime::Hooks h;
    h.on_read = [&reads](const std::string&, uint64_t at, uint64_t n) { reads.emplace_back(at, at + n); };
    runtime::ScopedHooks hooks(h);
    bisection(r, time);
  }
  if (state.range(1) == 1) {
    std::sort(reads.begin(), reads.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& [at, end] : reads) {
      if (!merged.empty() && at <= merged.back().second)
        merged.back().second = std::max(merged.back().second, end);
      else
        merged.emplace_back(at, end);
    }
    reads = merged;
  }
  uint64_t longest = 0, bytes = 0;
  for (const auto& [at, end] : reads) longest = std::max(longest, end - at), bytes += end - at;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[longest]);
  for (auto _ : state) {
    HdPtr f(HD_OpenFile(r.path.c_str(), 1, 0));
    for (const auto& [at, end] : reads) {
      if (!f || !hd_read_exact(f.get(), at, buffer.get(), end - at)) return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.counters["MiB_read"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["reads"] = static_cast<double>(reads.size());
}

void BM_FfmpegSeek(benchmark::State& state) {
  const Recording& r = recording();
  if (!r.encoded) return state.SkipWithError("ffmpeg is not installed");
  const size_t k = key_frame_at(r, state.range(0));
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", r.first_pts + static_cast<double>(k));
  const std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-v", "error", "-ss", at, "-i",
                                        r.path, "-frames:v", "1", "-f", "null", "-"};
  for (auto _ : state) {
    const writers::ToolResult res = writers::run_tool(cmd);
    if (res.status != 0) return state.SkipWithError(("ffmpeg failed: " + res.output).c_str());
  }
}

BENCHMARK(BM_PreciseFileByTimePs)->Arg(10)->Arg(25)->Arg(50)->Arg(75)->Arg(90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreciseFileByTimePsCold)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BisectionReadsAlone)->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadToTheKeyFrame)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearScan)->Arg(10)->Arg(25)->Arg(50)->Arg(75)->Arg(90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegSeek)->Arg(10)->Arg(25)->Arg(50)->Arg(75)->Arg(90)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace volrec
