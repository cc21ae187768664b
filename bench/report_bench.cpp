// The case report, as an examiner runs it: `volrec report` over the sample disks (target: at
// most 5 s); `volrec timeline` of a raw v2.0 image of 10,000 blocks with what the recovery
// search finds against the live index's part alone (--live-only); and thumbnails of a 1 GiB recording, one a minute, against
// `ffmpeg -i F -vf fps=1/60 -f image2 ...` over the same recording file in the same run. Both
// are whole programs timed by the wall clock; the disks are built in the temporary folder on
// first use and removed when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/v20/v20_disk.h"
#include "svg_timeline.h"
#include "tools/busy_day.h"
#include "writers/disk_info_builder.h"
#include "writers/index_builder.h"
#include "writers/log_builders.h"
#include "writers/media_ffmpeg.h"
#include "writers/media_time.h"
#include "writers/saba_index_builder.h"

extern char** environ;

namespace volrec {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMinSize = uint64_t{1} << 30;
constexpr uint32_t kSec0 = 1400000000;  // seconds count of the recording's start
constexpr unsigned kClipSeconds = 60;

// Runs a program with its output discarded or kept in *out (its errors kept in *err); its exit
// status, or -1.
int run_quiet(std::vector<std::string> argv, std::string* err = nullptr, std::string* out = nullptr) {
  test::TempDir io;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out ? io.file("out").c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    waitpid(pid, &status, 0);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  if (err) {
    const test::Bytes b = test::read_file(io.file("err"));
    err->assign(b.begin(), b.end());
  }
  if (out) {
    const test::Bytes b = test::read_file(io.file("out"));
    out->assign(b.begin(), b.end());
  }
  return status;
}

// Times one run of a program, `prepare` outside the clock.
template <class Prepare>
void time_runs(benchmark::State& state, const std::vector<std::string>& argv, Prepare prepare) {
  for (auto _ : state) {
    prepare();
    const auto began = std::chrono::steady_clock::now();
    std::string err;
    const int status = run_quiet(argv, &err);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (status != 0) return state.SkipWithError((argv[0] + " exited " + std::to_string(status) + ": " + err).c_str());
  }
}

const std::string& sample() {
  static test::TempDir dir;
  static const bool made = run_quiet({VOLREC_TOOL, "sample", dir.file("s")}) == 0;
  static const std::string path = made ? dir.file("s") : "";
  return path;
}

// The timeline of a day in 5,000 recordings with a log entry a minute, drawn.
void BM_TimelineOf5000Recordings(benchmark::State& state) {
  const nlohmann::json report = test::busy_day_report(5000);
  size_t bytes = 0;
  for (auto _ : state) bytes = cli::timeline_svg(report).size();
  state.counters["svg_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_TimelineOf5000Recordings)->Unit(benchmark::kMillisecond);

void BM_ReportOfTheSampleDisks(benchmark::State& state) {
  if (sample().empty()) return state.SkipWithError("volrec sample failed");
  test::TempDir out;
  const std::string dir = out.file("case");
  time_runs(state, {VOLREC_TOOL, "report", sample() + "/saba", sample() + "/v20", sample() + "/v20.img", "-o", dir},
            [&] { fs::remove_all(dir); });
}
BENCHMARK(BM_ReportOfTheSampleDisks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A raw v2.0 image of 10,000 blocks of two segments each over 16 channels, every block named
// by a key (sparse: only the records are real), and a log of 20 full main-log blocks (an
// entry a minute) and two current-log blocks. Nothing on it is left for recovery to find: the
// figure is what its scan adds.
const std::string& busy_v20() {
  static test::TempDir dir;
  static const std::string image = [] {
    constexpr uint32_t kBlocks = 10000, kStart = 1330862400;  // 2012-03-04 12:00:00
    constexpr uint64_t kMainLog = 0x6000000, kCurLog = 0xA000000;  // past the second information record
    writers::V20Disk disk;
    disk.file_area_start = 0xC000000;  // past the logs
    disk.db_capacity = kBlocks;
    for (uint32_t f = 0; f < kBlocks; ++f) {
      const uint32_t t = kStart + f * 600;
      disk.add_recording(static_cast<uint16_t>(1 + f % 16), f,
                         {writers::v20_seg(1, t, t + 300, 0, 0x40000),
                          writers::v20_seg(1, t + 300, t + 600, 0x40000, 0x80000)});
    }
    const std::string path = dir.file("disk.img");
    test::write_v20_image(path, disk);
    writers::SabaLogs logs;
    uint32_t t = kStart;
    for (uint32_t b = 0; b < 20; ++b) {
      logs.main.blocks.push_back({b, {}, {}, {}});
      for (int i = 0; i < 900; ++i, t += 60) logs.main.blocks.back().entries.push_back(writers::log_entry(t, 3, 0x50, "admin"));
    }
    logs.cur.oldest = 0;
    logs.cur.newest = 1;
    for (uint32_t b = 0; b < 2; ++b) logs.cur.blocks.push_back({b, {writers::log_entry(t + b, 4, 0xA1)}, {}, {}});
    writers::write_main_log(path, kMainLog, logs.main, writers::LogEntryFormat::V20);
    writers::write_cur_log(path, kCurLog, logs.cur, writers::LogEntryFormat::V20);
    writers::DiskInfoFields f;  // one record naming the log areas as well as the blocks
    f.main_log_offset = kMainLog;
    f.cur_log_offset = kCurLog;
    f.file_area_start = disk.file_area_start;
    f.file_block_size = disk.block_size;
    f.index0_offset = disk.index0_offset;
    f.index1_offset = disk.index1_offset;
    writers::write_disk_info_image(path, f);
    return path;
  }();
  return image;
}

void BM_TimelineOf10000Blocks(benchmark::State& state) {
  std::vector<std::string> argv = {VOLREC_TOOL, "timeline", busy_v20()};
  if (state.range(0) == 0) argv.push_back("--live-only");
  time_runs(state, argv, [] {});
  std::string out;
  run_quiet(argv, nullptr, &out);
  state.counters["rows"] = static_cast<double>(std::count(out.begin(), out.end(), '\n'));
  state.SetLabel(state.range(0) ? "with recovered" : "live only");
}
BENCHMARK(BM_TimelineOf10000Blocks)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The time map of key frame k (one a second from 2014-05-13 16:53:20), within a day.
uint32_t packed_at(size_t k) {
  const auto t = static_cast<uint32_t>(16 * 3600 + 53 * 60 + 20 + k);
  return test::packed_time(2014, 5, 13, t / 3600 % 24, t / 60 % 60, t % 60);
}

// A Saba disk whose one recording file holds a single recording of at least 1 GiB: a minute
// of MPEG-2 at 8 Mbit/s, 720x576, repeated with its timestamps moved on.
struct BigDisk {
  test::TempDir dir;
  std::string folder, file;
  uint64_t size = 0;
  double seconds = 0;
};

const BigDisk* big_disk() {
  static BigDisk d;
  static const bool built = [] {
    if (!test::ffmpeg_available()) return false;
    d.folder = d.dir.file("saba");
    fs::create_directories(d.folder);
    d.file = d.folder + "/vyd00000.mp4";
    const std::string clip = d.dir.file("clip.mpg");
    test::encode_mpeg2_program_stream(clip, kClipSeconds, "720x576", "8M");
    const auto repeats = static_cast<unsigned>(kMinSize / test::file_size(clip) + 1);
    const test::MarkedRecording m =
        test::insert_time_maps(clip, d.file, packed_at, repeats, uint64_t{kClipSeconds} * 90000);
    fs::remove(clip);
    d.size = m.size;
    d.seconds = double(repeats) * kClipSeconds;
    test::IndexPlan spec;
    spec.file_count = 4;
    spec.place_ring(0, {test::file(0, 1, {test::seg(1, kSec0, kSec0 + static_cast<uint32_t>(d.seconds), 0,
                                                     static_cast<uint32_t>(d.size))})});
    test::write_saba_disk(d.folder, spec);
    test::SabaLogs logs;  // one entry: a disk without a log would be a finding
    logs.main.blocks.push_back({0, {test::log_entry(kSec0, 3, 0x50, "admin")}, {}, {}});
    test::write_saba_log_disk(d.folder, logs);
    return true;
  }();
  return built ? &d : nullptr;
}

double pictures_in(const std::string& dir) {
  std::error_code ec;
  double n = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.path().extension() == ".jpg";
  return n;
}

void thumbnail_counters(benchmark::State& state, const BigDisk& d) {
  state.counters["recording_MiB"] = static_cast<double>(d.size) / (1 << 20);
  state.counters["minutes"] = d.seconds / 60;
}

void BM_Thumbnails1GiB_Volrec(benchmark::State& state) {
  const BigDisk* d = big_disk();
  if (!d) return state.SkipWithError("ffmpeg is needed to encode the recording");
  test::TempDir out;
  const std::string dir = out.file("case");
  time_runs(state, {VOLREC_TOOL, "report", d->folder, "-o", dir, "--thumbnails", "60"},
            [&] { fs::remove_all(dir); });
  thumbnail_counters(state, *d);
  state.counters["pictures"] = pictures_in(dir + "/thumbs");
}
BENCHMARK(BM_Thumbnails1GiB_Volrec)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Thumbnails1GiB_Ffmpeg(benchmark::State& state) {
  const BigDisk* d = big_disk();
  if (!d) return state.SkipWithError("ffmpeg is needed to encode the recording");
  test::TempDir out;
  const std::string dir = out.file("frames");
  time_runs(state, {"ffmpeg", "-v", "error", "-nostdin", "-i", d->file, "-vf", "fps=1/60", "-f", "image2", dir + "/%03d.jpg"},
            [&] {
              fs::remove_all(dir);
              fs::create_directories(dir);
            });
  thumbnail_counters(state, *d);
  state.counters["pictures"] = pictures_in(dir);
}
BENCHMARK(BM_Thumbnails1GiB_Ffmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace volrec

BENCHMARK_MAIN();
