// A search of one channel over the whole time range on a Saba index of 40 to 4000 recording
// files with 256 segments each, against a plain sequential read of both index copies.
//
// Two disks: one where the files belong to 16 channels in turn (a recorder with 16
// cameras), and one where every file belongs to the searched channel, so that every segment
// the search examines becomes a result. The ring is full and wrapped; the search examines
// all of it plus the channel entries.
//
// The figure that matters: search time divided by the plain read's time.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/hd_file.h"
#include "held_memory.h"
#include "support/fs.h"
#include "writers/saba_index_builder.h"
#include "support/times.h"
#include "volrec/volrec.h"

namespace {

using namespace volrec;
using bench::held_memory;

constexpr uint32_t kSegments = 256;
// Results one search must give: every segment of the files of channel 1 (every
// channels-th file; the whole ring is examined) and of the file channel 1's entry names.
uint64_t expected_results(const benchmark::State& state) {
  const uint64_t files = static_cast<uint64_t>(state.range(1));
  const uint64_t channels = static_cast<uint64_t>(state.range(0));
  return ((files + channels - 1) / channels + 1) * kSegments;
}

struct Disk {
  test::TempDir dir;
  std::string copies[2] = {dir.file("index00.bin"), dir.file("index01.bin")};
  Disk(unsigned channels, uint32_t kFiles) {
    const uint32_t t0 = test::utc_seconds(2012, 1, 1);
    writers::IndexPlan spec;
    spec.file_count = kFiles;
    std::vector<writers::IdxFilePlan> files(kFiles);
    for (uint32_t f = 0; f < kFiles; ++f) {
      files[f].file_number = f;
      files[f].channel = static_cast<uint16_t>(1 + f % channels);
      files[f].segments.resize(kSegments);
      for (uint32_t s = 0; s < kSegments; ++s) {
        const uint32_t t = t0 + (f * kSegments + s) * 10;
        auto& seg = files[f].segments[s];
        seg = writers::seg(1, t, t + 10, s * 65536, (s + 1) * 65536);
        seg.info_start = seg.end_offset - 4096;
        seg.info_end = seg.end_offset;
      }
    }
    spec.place_ring(kFiles / 4, files);  // full and wrapped: ring start = ring end
    spec.entries[1] = files[kFiles / 4 - 1];
    writers::write_saba_disk(dir.path(), spec, /*copy00=*/true, /*copy01=*/true);
  }
};

// Args: channels on the disk (the search looks for channel 1), recording files.
Disk& disk(const benchmark::State& state) {
  static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Disk>> disks;
  auto& d = disks[{state.range(0), state.range(1)}];
  if (!d)
    d = std::make_unique<Disk>(static_cast<unsigned>(state.range(0)),
                               static_cast<uint32_t>(state.range(1)));
  return *d;
}

void BM_SearchOneChannel(benchmark::State& state) {
  Disk& d = disk(state);
  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  // How many results one search builds (counted once, outside the timing): a search that
  // finds less is faster for it, and its figure would mean nothing.
  const int first = VOLREC_FindFile(d.dir.path().c_str(), 1, 0, nullptr, &stop);
  FIND_DATA fd;
  uint64_t n = 0;
  while (first >= 0 && VOLREC_FindNextFile(first, &fd) == 1) ++n;
  if (first >= 0) VOLREC_FindClose(first);
  state.counters["results"] = static_cast<double>(n);
  if (n != expected_results(state)) {
    state.SkipWithError(("the search gave " + std::to_string(n) + " results, not " +
                         std::to_string(expected_results(state)))
                            .c_str());
    return;
  }
  for (auto _ : state) {
    const int h = VOLREC_FindFile(d.dir.path().c_str(), 1, 0, nullptr, &stop);
    if (h < 0) {
      state.SkipWithError("search failed");
      return;
    }
    VOLREC_FindClose(h);
  }
  // How many results one search built and the heap it holds for them, against the size of
  // the records the caller takes (counted once, outside the timing).
  const size_t heap_before = held_memory();
  int h = VOLREC_FindFile(d.dir.path().c_str(), 1, 0, nullptr, &stop);
  const size_t heap_held = held_memory() - heap_before;
  if (h >= 0) VOLREC_FindClose(h);
  state.counters["heap_per_result_record"] =
      n ? static_cast<double>(heap_held) / static_cast<double>(n * sizeof(FIND_DATA)) : 0;
}

// The search and the handing out of every result, as a caller takes them.
void BM_SearchAndDrain(benchmark::State& state) {
  Disk& d = disk(state);
  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  uint64_t n = 0;
  FIND_DATA fd;
  for (auto _ : state) {
    const int h = VOLREC_FindFile(d.dir.path().c_str(), 1, 0, nullptr, &stop);
    if (h < 0) {
      state.SkipWithError("search failed");
      return;
    }
    n = 0;
    while (VOLREC_FindNextFile(h, &fd) == 1) ++n;
    VOLREC_FindClose(h);
    benchmark::DoNotOptimize(n);
  }
  state.counters["results"] = static_cast<double>(n);
}

// The baseline: both index copies read whole in 128 KiB blocks, as the check and the
// search between them could at best.
void BM_PlainReadOfTheIndex(benchmark::State& state) {
  Disk& d = disk(state);
  std::vector<unsigned char> buf(128 * 1024);
  uint64_t size = 0;
  for (auto _ : state) {
    uint64_t total = 0;
    for (const std::string& copy : d.copies) {
      HdPtr h(HD_OpenFile(copy.c_str(), 1, 0));
      unsigned got = 0;
      while (HD_ReadFile(h.get(), buf.data(), static_cast<unsigned>(buf.size()), &got) == 0 &&
             got > 0)
        total += got;
    }
    benchmark::DoNotOptimize(total);
    size = total;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// {16, 4000}: one channel of sixteen (64k results); {1, files}: every segment a result,
// 10k, 100k and 1M of them, to show the cost growing with what is read and returned.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({16, 4000})->Args({1, 40})->Args({1, 400})->Args({1, 4000});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SearchOneChannel)->Apply(sizes);
BENCHMARK(BM_SearchAndDrain)->Apply(sizes);
BENCHMARK(BM_PlainReadOfTheIndex)->Apply(sizes);

}  // namespace
