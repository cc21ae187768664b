// Recovery against its baselines in the same run:
//  - a raw v2.0 image of 100,000 file blocks (sparse: only the records are real), every
//    block named by a key: recovery of the whole disk against reading every block's file
//    record and segment records with one plain read each (and, as a second baseline, that
//    and both index tree copies read once whole: recovery reads every key they hold);
//  - a Saba index of 4000 recording files (two copies), every fourth file on the disk with
//    64 KiB past its live segments (zeros, then noise): recovery against reading both copies
//    whole and those tails;
//  - a Saba folder of 400 recording files of four timed segments each whose index copies
//    both fail their check: recovery, which then reads every record of both copies and every
//    recording file whole, against reading exactly that with plain reads.
// The figures that matter: recovery's time divided by its baseline's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/v20/v20_disk.h"
#include "writers/saba_index_builder.h"
#include "writers/stream_disk_builder.h"
#include "volrec/recover.h"

namespace {

using namespace volrec;

constexpr uint32_t kBlocks = 100000;
constexpr uint32_t kStart = 1330862400;  // 2012-03-04 12:00:00

struct V20 {
  test::TempDir dir;
  std::string image = dir.file("disk.img");
  writers::V20Disk disk;
  V20() {
    disk.db_capacity = kBlocks;
    for (uint32_t f = 0; f < kBlocks; ++f) {
      const uint32_t t = kStart + f * 600;
      disk.add_recording(static_cast<uint16_t>(1 + f % 16), f,
                         {writers::v20_seg(1, t, t + 300, 0, 0x40000), writers::v20_seg(1, t + 300, t + 600, 0x40000, 0x80000)});
    }
    test::write_v20_image(image, disk);
  }
};
const V20& v20() {
  static V20 d;
  return d;
}

// The items a recovery of the whole disk gives from `source` (0: from any), or -1 when it
// fails.
long recovered(const std::string& disk, uint32_t source) {
  const int h = VOLREC_FindRecoveredFile(disk.c_str(), VOLREC_CHANNEL_UNKNOWN, nullptr, nullptr);
  if (h < 0) return -1;
  VOLREC_RECOVERED_FILE it;
  long n = 0;
  while (VOLREC_FindNextRecoveredFile(h, &it) == 1) n += source == 0 || it.source == source;
  VOLREC_FindRecoveredFileClose(h);
  return n;
}

void count(benchmark::State& state, const std::string& disk) {
  const long n = recovered(disk, 0);
  if (n < 0) state.SkipWithError("recovery failed");
  // A sound disk: anything found is a false positive and the figure means nothing.
  if (n > 0) state.SkipWithError("recovered items on a sound disk");
}

void BM_RecoverV20(benchmark::State& state) {
  const V20& d = v20();
  for (auto _ : state) {
    count(state, d.image);
    if (state.error_occurred()) return;
  }
  state.counters["blocks"] = kBlocks;
}
BENCHMARK(BM_RecoverV20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every block's file record and its two segment records, one read a block: the bytes read.
uint64_t read_every_blocks_records(int fd, const V20& d) {
  std::vector<unsigned char> buf(3 * 512);
  uint64_t got = 0;
  for (uint32_t f = 0; f < kBlocks; ++f) {
    const off_t at = static_cast<off_t>(writers::v20_file_record_offset(d.disk, f, true));
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n > 0) got += static_cast<uint64_t>(n);
  }
  return got;
}
constexpr uint64_t kRecordBytes = uint64_t{kBlocks} * 3 * 512;

void BM_ReadEveryBlocksRecords(benchmark::State& state) {
  const V20& d = v20();
  for (auto _ : state) {
    const int fd = ::open(d.image.c_str(), O_RDONLY | O_CLOEXEC);
    const uint64_t got = read_every_blocks_records(fd, d);
    ::close(fd);
    if (got != kRecordBytes) {
      state.SkipWithError("short read of the records");
      return;
    }
  }
}
BENCHMARK(BM_ReadEveryBlocksRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, and both index tree copies read once whole (in 1 MiB reads), as any reading of
// every key the database still holds must.
void BM_ReadEveryBlocksRecordsAndBothTrees(benchmark::State& state) {
  const V20& d = v20();
  const writers::Bytes head = writers::read_at(d.image, d.disk.index0_offset, 4096);
  uint64_t tree_size = 0;
  for (int i = 7; i >= 0; --i) tree_size = (tree_size << 8) | head[96 + i];
  tree_size *= 4096;
  std::vector<unsigned char> tree(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(d.image.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t got = 0;
    for (uint64_t start : {d.disk.index0_offset, d.disk.index1_offset})
      for (uint64_t at = 0; at < tree_size; at += tree.size()) {
        const ssize_t n = ::pread(fd, tree.data(), std::min<uint64_t>(tree.size(), tree_size - at),
                                  static_cast<off_t>(start + at));
        if (n > 0) got += static_cast<uint64_t>(n);
      }
    got += read_every_blocks_records(fd, d);
    ::close(fd);
    if (got != kRecordBytes + 2 * tree_size) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.counters["tree_bytes"] = static_cast<double>(tree_size);
}
BENCHMARK(BM_ReadEveryBlocksRecordsAndBothTrees)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint32_t kFiles = 4000;
constexpr uint32_t kTailEvery = 4;
constexpr uint32_t kTailBytes = 64 * 1024;
constexpr off_t kLiveEnd = 128 * 65536;  // where every file's last live segment ends

struct Saba {
  test::TempDir dir;
  Saba() {
    writers::IndexPlan spec;
    spec.file_count = kFiles;
    std::vector<writers::IdxFilePlan> files(kFiles);
    for (uint32_t f = 0; f < kFiles; ++f) {
      files[f].file_number = f;
      files[f].channel = static_cast<uint16_t>(1 + f % 16);
      files[f].segments.resize(128);
      for (uint32_t s = 0; s < 128; ++s) {
        const uint32_t t = kStart + (f * 128 + s) * 10;
        files[f].segments[s] = writers::seg(1, t, t + 10, s * 65536, (s + 1) * 65536);
      }
    }
    spec.place_ring(1000, files);
    writers::write_saba_disk(dir.path(), spec);
    // The live segments are a hole: only the tails past them are read, by both sides.
    for (uint32_t f = 0; f < kFiles; f += kTailEvery) {
      writers::Bytes tail(kTailBytes / 4, 0);
      const writers::Bytes noise = test::pattern(f, kTailBytes - tail.size());
      tail.insert(tail.end(), noise.begin(), noise.end());
      const std::string p = recording(f);
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::pwrite(fd, tail.data(), tail.size(), kLiveEnd) != static_cast<ssize_t>(tail.size()))
        std::abort();
      ::close(fd);
    }
  }
  std::string recording(uint32_t f) const {
    char name[32];
    std::snprintf(name, sizeof name, "vyd%05u.mp4", f);
    return dir.file(name);
  }
};
const Saba& saba() {
  static Saba d;
  return d;
}

void BM_RecoverSaba(benchmark::State& state) {
  const std::string disk = saba().dir.path();  // built before the clock runs
  for (auto _ : state) {
    count(state, disk);
    if (state.error_occurred()) return;
  }
}
BENCHMARK(BM_RecoverSaba)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both copies whole, and the bytes past every recording's live segments.
void BM_ReadBothSabaCopies(benchmark::State& state) {
  std::vector<unsigned char> buf(1 << 20);
  for (auto _ : state) {
    uint64_t total = 0;
    for (const char* copy : {"index00.bin", "index01.bin"}) {
      const int fd = ::open(saba().dir.file(copy).c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<uint64_t>(n);
      ::close(fd);
    }
    for (uint32_t f = 0; f < kFiles; f += kTailEvery) {
      const int fd = ::open(saba().recording(f).c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t n = ::pread(fd, buf.data(), kTailBytes, kLiveEnd);
      if (n > 0) total += static_cast<uint64_t>(n);
      ::close(fd);
    }
    if (total != 2 * test::file_size(saba().dir.file("index00.bin")) + uint64_t{kTailBytes} * (kFiles / kTailEvery)) {
      state.SkipWithError("short read of the copies or the tails");
      return;
    }
  }
}
BENCHMARK(BM_ReadBothSabaCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint32_t kUncheckedFiles = 400;
constexpr uint32_t kUncheckedSegments = 4;

struct UncheckedSaba {
  test::TempDir dir;
  UncheckedSaba() {
    std::vector<writers::TimedFile> files(kUncheckedFiles);
    for (uint32_t f = 0; f < kUncheckedFiles; ++f) {
      files[f].file_number = f;
      for (uint32_t s = 0; s < kUncheckedSegments; ++s)
        files[f].segments.push_back({kStart + (f * kUncheckedSegments + s) * 10, 10, 1});
    }
    writers::write_saba_timed_disk(dir.path(), 1, files);
    for (const char* copy : {"index00.bin", "index01.bin"}) writers::write_at(dir.file(copy), 40, writers::Bytes(8, 'X'));
  }
};
const UncheckedSaba& unchecked_saba() {
  static UncheckedSaba d;
  return d;
}

void BM_RecoverSabaWithoutSoundIndex(benchmark::State& state) {
  const std::string disk = unchecked_saba().dir.path();
  for (auto _ : state) {
    if (recovered(disk, VOLREC_FOUND_UNCHECKED_INDEX) != long{kUncheckedFiles} * kUncheckedSegments) {
      state.SkipWithError("not every segment recovered from the failing copies");
      return;
    }
  }
}
BENCHMARK(BM_RecoverSabaWithoutSoundIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both copies and every recording file, whole.
void BM_ReadSabaCopiesAndRecordings(benchmark::State& state) {
  const UncheckedSaba& d = unchecked_saba();
  std::vector<std::string> files = {d.dir.file("index00.bin"), d.dir.file("index01.bin")};
  for (uint32_t f = 0; f < kUncheckedFiles; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "vyd%05u.mp4", f);
    files.push_back(d.dir.file(name));
  }
  std::vector<unsigned char> buf(1 << 20);
  for (auto _ : state) {
    uint64_t total = 0;
    for (const std::string& p : files) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<uint64_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
    if (total == 0) {
      state.SkipWithError("nothing read");
      return;
    }
  }
}
BENCHMARK(BM_ReadSabaCopiesAndRecordings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
