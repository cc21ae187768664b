// Sequential reads of a disk image through the disk file layer: as a raw device (the image
// opened under a "//dev//sd" name through the runtime's path map, so every read goes the
// sector-aligned way) and as an ordinary file, at 1, 16 and 100 KiB blocks. Both run with
// the same hooks installed, so the comparison is of the two paths of the layer alone.
//
// The figure that matters: raw bytes/s divided by ordinary bytes/s at 100 KiB.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "disk/hd_file.h"
#include "runtime/hooks.h"
#include "support/fs.h"

namespace {

using namespace volrec;

constexpr uint64_t kImageSize = 32ull << 20;
constexpr const char* kDeviceName = "//dev//sdz";

// One image for the whole run.
struct Image {
  test::TempDir dir;
  std::string path = dir.file("disk.img");
  Image() {
    writers::write_file(path, writers::pattern(11, kImageSize));
    runtime::Hooks h;
    h.path_map[kDeviceName] = path;
    runtime::install_hooks(h);
  }
  ~Image() { runtime::clear_hooks(); }
};

Image& image() {
  static Image img;
  return img;
}

void read_all(benchmark::State& state, bool raw) {
  const Image& img = image();  // installs the path map
  const std::string name = raw ? kDeviceName : img.path;
  const unsigned block = static_cast<unsigned>(state.range(0)) * 1024;
  std::vector<unsigned char> buf(block);
  for (auto _ : state) {
    HdPtr h(HD_OpenFile(name.c_str(), 1, 0));
    if (!h) {
      state.SkipWithError("cannot open the image");
      return;
    }
    uint64_t total = 0;
    unsigned got = 0;
    while (HD_ReadFile(h.get(), buf.data(), block, &got) == 0 && got > 0) total += got;
    benchmark::DoNotOptimize(total);
    if (total != kImageSize) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}

void BM_ReadRawDevice(benchmark::State& state) { read_all(state, true); }
void BM_ReadOrdinaryFile(benchmark::State& state) { read_all(state, false); }

BENCHMARK(BM_ReadRawDevice)->Arg(1)->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOrdinaryFile)->Arg(1)->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
