// Recorder disks read from images, each against its baseline in the same run:
//
//   BM_StreamE01 / BM_LibewfRead     a 64 MiB segment streamed by file from a raw v2.0 disk in
//                                    an E01 image, against reading the same byte range of the
//                                    image through libewf directly (target: >= 0.8);
//   BM_StreamFat32 / BM_Icat         a 64 MiB segment streamed by file from a Saba folder in a
//                                    FAT32 file system in a raw image, against the Sleuth
//                                    Kit's icat of the same recording file to /dev/null (>= 0.9);
//   BM_SearchV20/e01 / .../raw       a v2.0 search of one channel on a disk of 200 blocks in
//                                    an E01 image, against the same search on the raw image
//                                    (target: at most 2x the time); and the first search after
//                                    opening the image, the opening included.
// The figures that matter are the ratios of bytes/s (or of times) within each pair.
#include <benchmark/benchmark.h>
#include <libewf.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_sink.h"
#include "support/fs.h"
#include "support/image/image_builder.h"
#include "writers/stream_disk_builder.h"
#include "support/v20/v20_disk.h"
#include "volrec/image.h"
#include "volrec/volrec.h"

namespace {

using namespace volrec;

constexpr uint64_t kSegment = 64ull << 20;
constexpr unsigned kBlockKb = 100;
constexpr uint32_t kSearchBlocks = 200;

struct Images {
  test::TempDir dir;
  // A raw v2.0 disk with one 64 MiB segment, and its E01.
  std::string v20_e01 = dir.file("v20.E01");
  uint64_t v20_start = 0;
  // A Saba folder with one 64 MiB segment in FAT32, and the file's inode for icat.
  std::string fat = dir.file("fat.img");
  std::string fat_name;  // the recording's name below the image's disk path
  std::string fat_inode;
  // A v2.0 disk of many blocks, raw and in an E01.
  std::string search_raw = dir.file("search.img");
  std::string search_e01 = dir.file("search.E01");

  Images() {
    const test::Bytes segment = test::pattern(5, kSegment);
    test::V20Disk v20;
    v20.block_size = kSegment + (2ull << 20);
    v20.add_recording(1, 1, {test::v20_seg(1, 1276605000, 1276605600, 0, kSegment)}).data = segment;
    const std::string raw = dir.file("v20.img");
    test::write_v20_image(raw, v20);
    v20_start = v20.address(1);
    test::make_e01(raw, dir.file("v20"), "deflate:fast", 1ull << 32);

    const std::string folder = dir.file("saba");
    std::filesystem::create_directories(folder);
    test::StreamSegmentPlan spec;
    spec.segment = segment;
    const test::StreamDisk saba = test::write_saba_stream_disk(folder, spec);
    fat_name = saba.name.substr(folder.size());
    test::make_fat_image(fat, 100, {{folder, "/DVR"}});
    const std::string ifind = dir.file("inode");
    test::run_tool("ifind -n /DVR/" + saba.recording.substr(saba.recording.rfind('/') + 1) + " '" + fat + "' > '" +
                   ifind + "'");
    const test::Bytes n = test::read_file(ifind);
    fat_inode.assign(n.begin(), n.end());
    while (!fat_inode.empty() && (fat_inode.back() == '\n' || fat_inode.back() == ' ')) fat_inode.pop_back();

    test::V20Disk many;
    many.db_capacity = kSearchBlocks;
    for (uint32_t f = 0; f < kSearchBlocks; ++f) {
      const uint32_t t = 1330862400 + f * 1200;
      std::vector<test::V20Segment> segs;
      for (uint32_t s = 0; s < 4; ++s) segs.push_back(test::v20_seg(1, t + s * 300, t + (s + 1) * 300, s * 0x1000, (s + 1) * 0x1000));
      many.add_recording(static_cast<uint16_t>(1 + f % 4), f, segs);
    }
    test::write_v20_image(search_raw, many);
    test::make_e01(search_raw, dir.file("search"), "deflate:fast", 1ull << 32);
  }
};

Images& images() {
  static Images i;
  return i;
}

// The first disk of an image, open for the benchmark's run.
struct Opened {
  VOLREC_IMAGE* image;
  std::string path;
  explicit Opened(const std::string& file) : image(VOLREC_OpenImage(file.c_str(), nullptr, 0)) {
    VOLREC_IMAGE_DISK d{};
    if (image && VOLREC_GetImageDisk(image, 0, &d) == 1) path = d.path;
  }
  ~Opened() { VOLREC_CloseImage(image); }
};

void stream(benchmark::State& state, const std::string& name) {
  bench::stream_segment(state, name, kSegment, kBlockKb);
}

void BM_StreamE01(benchmark::State& state) {
  Opened img(images().v20_e01);
  if (img.path.empty()) return state.SkipWithError("no disk in the image");
  stream(state, test::result_name(img.path, 1, 1, 0, 1));
}

void BM_LibewfRead(benchmark::State& state) {
  const Images& im = images();
  std::vector<unsigned char> buf(kBlockKb * 1024);
  for (auto _ : state) {
    char** names = nullptr;
    int count = 0;
    libewf_handle_t* h = nullptr;
    libewf_glob(im.v20_e01.c_str(), im.v20_e01.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, nullptr);
    libewf_handle_initialize(&h, nullptr);
    if (libewf_handle_open(h, names, count, LIBEWF_OPEN_READ, nullptr) != 1) return state.SkipWithError("libewf open");
    uint64_t done = 0;
    while (done < kSegment) {
      const size_t want = std::min<uint64_t>(buf.size(), kSegment - done);
      const ssize_t n = libewf_handle_read_random(h, buf.data(), want, static_cast<off64_t>(im.v20_start + done), nullptr);
      if (n <= 0) break;
      done += static_cast<uint64_t>(n);
    }
    benchmark::DoNotOptimize(done);
    libewf_handle_close(h, nullptr);
    libewf_handle_free(&h, nullptr);
    libewf_glob_free(names, count, nullptr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}

void BM_StreamFat32(benchmark::State& state) {
  Opened img(images().fat);
  if (img.path.empty()) return state.SkipWithError("no disk in the image");
  stream(state, img.path + images().fat_name);
}

void BM_Icat(benchmark::State& state) {
  const Images& im = images();
  const std::string cmd = "icat '" + im.fat + "' " + im.fat_inode + " > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("icat failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}

void BM_SearchV20(benchmark::State& state, bool e01) {
  const Images& im = images();
  std::unique_ptr<Opened> img;
  std::string path = im.search_raw;
  if (e01) {
    img = std::make_unique<Opened>(im.search_e01);
    path = img->path;
  }
  const TIME_PARA from{2012, 1, 1, 0, 0, 0}, to{2013, 1, 1, 0, 0, 0};
  for (auto _ : state) {
    const int h = VOLREC_FindFile(path.c_str(), 1, 0, &from, &to);
    if (h < 0) return state.SkipWithError("the search failed");
    FIND_DATA d;
    int n = 0;
    while (VOLREC_FindNextFile(h, &d) == 1) ++n;
    VOLREC_FindClose(h);
    if (n != static_cast<int>(kSearchBlocks)) return state.SkipWithError("wrong result count");
  }
}

BENCHMARK(BM_StreamE01)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibewfRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamFat32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Icat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchV20, raw, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchV20, e01, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first search after opening the image, opening included: nothing decoded yet.
void BM_SearchV20FirstAfterOpen(benchmark::State& state) {
  const TIME_PARA from{2012, 1, 1, 0, 0, 0}, to{2013, 1, 1, 0, 0, 0};
  for (auto _ : state) {
    Opened img(images().search_e01);
    const int h = VOLREC_FindFile(img.path.c_str(), 1, 0, &from, &to);
    if (h < 0) return state.SkipWithError("the search failed");
    VOLREC_FindClose(h);
  }
}
BENCHMARK(BM_SearchV20FirstAfterOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
