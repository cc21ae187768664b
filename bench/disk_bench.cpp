// Sequential reads of a disk image through the disk file layer: as a raw device (the image
// opened under a "//dev//sd" name through the runtime's path map, so every read goes the
// sector-aligned way) and as an ordinary file, at 1, 16 and 100 KiB blocks. Both run with
// the same hooks installed, so the comparison is of the two paths of the layer alone.
//
// The figure that matters: raw bytes/s divided by ordinary bytes/s at 100 KiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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

// Positioned reads (hd_read_at) of the whole image in blocks that start 100 bytes into a
// sector, as records are read, on both paths, against pread(2) of the same ranges on one
// descriptor: the figures are each path's time over BM_PreadOfTheSameRanges'.
enum class Reader { Raw, Ordinary, Pread };

void read_ranges(benchmark::State& state, Reader reader) {
  const Image& img = image();
  const uint64_t block = static_cast<uint64_t>(state.range(0)) * 1024;
  std::vector<unsigned char> buf(block);
  for (auto _ : state) {
    HdPtr h(HD_OpenFile(reader == Reader::Raw ? kDeviceName : img.path.c_str(), 1, 0));
    const int fd = reader == Reader::Pread ? ::open(img.path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (!h || (reader == Reader::Pread && fd < 0)) {
      state.SkipWithError("cannot open the image");
      return;
    }
    uint64_t total = 0;
    for (uint64_t at = 100; at + block <= kImageSize; at += block) {
      const int64_t got = reader == Reader::Pread ? ::pread(fd, buf.data(), block, static_cast<off_t>(at))
                                                  : hd_read_at(h.get(), at, buf.data(), block);
      if (got > 0) total += static_cast<uint64_t>(got);
    }
    if (fd >= 0) ::close(fd);
    benchmark::DoNotOptimize(total);
    if (total != (kImageSize - 100) / block * block) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}

void BM_PositionedReadsRawDevice(benchmark::State& state) { read_ranges(state, Reader::Raw); }
void BM_PositionedReadsOrdinaryFile(benchmark::State& state) { read_ranges(state, Reader::Ordinary); }
void BM_PreadOfTheSameRanges(benchmark::State& state) { read_ranges(state, Reader::Pread); }

BENCHMARK(BM_PositionedReadsRawDevice)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionedReadsOrdinaryFile)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadOfTheSameRanges)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
