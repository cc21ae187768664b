// The search of one channel on a v2.0 disk of 1000 file blocks of 256 MiB whose index holds
// a recording key for every block (four channels of 250 blocks, four segments each), against
// opening and closing its index database alone and against one read of each of the channel's
// blocks' records. Opening reads both tree copies whole, so it is a fixed share of every
// search; the counter "open_share" of the search says how much. The search should cost
// little more than the open and the block reads together.
// The disk is a sparse image (or a folder of sparse block files): only the records are real.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/hd_file.h"
#include "held_memory.h"
#include "search/find_file_v20.h"
#include "support/fs.h"
#include "support/times.h"
#include "support/v20/v20_disk.h"
#include "volrec/indexdb.h"
#include "volrec/volrec.h"

namespace {

using namespace volrec;
using bench::held_memory;

constexpr uint32_t kBlocks = 1000;
constexpr uint16_t kChannels = 4;
constexpr uint32_t kStart = 1330862400;  // 2012-03-04 12:00:00

writers::V20Disk full_disk() {
  writers::V20Disk d;
  d.file_area_start = 0x10000000;
  d.block_size = 0x10000000;
  d.db_capacity = kBlocks;
  for (uint32_t f = 0; f < kBlocks; ++f) {
    const uint32_t t = kStart + f * 1200;
    std::vector<writers::V20Segment> segs;
    for (uint32_t s = 0; s < 4; ++s)
      segs.push_back(
          writers::v20_seg(1, t + s * 300, t + (s + 1) * 300, s * 0x1000000, (s + 1) * 0x1000000));
    d.add_recording(static_cast<uint16_t>(1 + f % kChannels), f, segs);
  }
  return d;
}

struct Disks {
  test::TempDir dir;
  std::string folder = dir.file("folder");
  std::string image = dir.file("disk.img");
  writers::V20Disk disk = full_disk();
  Disks() {
    std::filesystem::create_directory(folder);
    test::write_v20_folder(folder, disk);
    test::write_v20_image(image, disk);
  }
};

const Disks& disks() {
  static Disks d;
  return d;
}

const std::string& path_of(int raw) { return raw ? disks().image : disks().folder; }

STOR_DATABASE_T db_entry(int raw) {
  STOR_DATABASE_T db;
  std::memset(&db, 0, sizeof db);
  const Disks& d = disks();
  for (int i = 0; i < 2; ++i) {
    const std::string p = raw ? d.image : d.folder + (i == 0 ? "//INDEX00.bin" : "//INDEX01.bin");
    std::snprintf(db.struTree[i].szPath, sizeof db.struTree[i].szPath, "%s", p.c_str());
    db.struTree[i].lStartOff = raw ? (i == 0 ? d.disk.index0_offset : d.disk.index1_offset) : 0;
  }
  return db;
}

double seconds_per_open(int raw) {
  auto db = std::make_unique<STOR_DATABASE_T>(db_entry(raw));
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    *db = db_entry(raw);
    if (stor_db_open(db.get()) != 0) return 0;
    stor_db_close(db.get());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

void BM_SearchOneChannel(benchmark::State& state) {
  const int raw = static_cast<int>(state.range(0));
  const std::string& path = path_of(raw);
  size_t results = 0;
  for (auto _ : state) {
    CFindFile_V20_HardDisk search;
    if (search.FindVideoFile(path.c_str(), 2, 0, nullptr, nullptr) != 0) {
      state.SkipWithError("search failed");
      return;
    }
    results = search.result_count();
    // Every segment of every block of the channel: fewer would make a broken search fast.
    if (results != kBlocks / kChannels * 4) {
      state.SkipWithError("the search did not find every segment of the channel");
      return;
    }
  }
  state.counters["results"] = static_cast<double>(results);
  // The share of one search spent opening the database, measured beside it.
  const double open = seconds_per_open(raw);
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    CFindFile_V20_HardDisk search;
    search.FindVideoFile(path.c_str(), 2, 0, nullptr, nullptr);
  }
  const double whole =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kRounds;
  state.counters["open_share"] = whole > 0 ? open / whole : 0;
}
BENCHMARK(BM_SearchOneChannel)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The baseline of the walk: one read of each of the channel's blocks' records (the file
// record and the segment records after it), through the disk layer as the search reads.
void BM_ReadBlockRecordsAlone(benchmark::State& state) {
  const int raw = static_cast<int>(state.range(0));
  const Disks& d = disks();
  const uint64_t B = d.disk.block_size;
  std::vector<unsigned char> buf(512 * 5);
  uint64_t blocks = 0;
  for (auto _ : state) {
    blocks = 0;
    HdPtr device;
    if (raw) device.reset(HD_OpenFile(d.image.c_str(), 1, 0));
    for (uint32_t f = 0; f < kBlocks; ++f) {
      if (1 + f % kChannels != 2) continue;
      HdPtr file;
      _FILE_HANDLE* h = device.get();
      uint64_t at = d.disk.address(f) + B - 1048576;
      if (!raw) {
        char name[32];
        std::snprintf(name, sizeof name, "//vyd%05u.mp4", f);
        file.reset(HD_OpenFile((d.folder + name).c_str(), 1, 0));
        h = file.get();
        at = B - 1048576;
      }
      unsigned got = 0;
      if (h == nullptr || HD_FileSeek(h, static_cast<long long>(at), 0, nullptr) != 0 ||
          HD_ReadFile(h, buf.data(), static_cast<unsigned>(buf.size()), &got) != 0 ||
          got != buf.size()) {
        state.SkipWithError("block records cannot be read");
        return;
      }
      ++blocks;
    }
    benchmark::DoNotOptimize(blocks);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_ReadBlockRecordsAlone)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A database of many identifiers: 200,000 keys each under a GUID of its own, one in 200 a
// recording of channel 2 (1000 blocks), the rest of other channels. The search of channel 2
// against reading both tree copies (what its open does) and the 1000 blocks' records.
constexpr uint32_t kManyKeys = 200000;
constexpr uint32_t kEvery = 200;

struct ManyGuids {
  test::TempDir dir;
  test::V20Disk disk;
  ManyGuids() {
    disk.db_capacity = kManyKeys;
    for (uint32_t i = 0; i < kManyKeys; ++i) {
      if (i % kEvery == 0) {
        const uint32_t t = kStart + i;
        disk.add_recording(2, i / kEvery, {test::v20_seg(1, t, t + 60, 0, 0x1000)}, i);
      } else {
        disk.add_key(test::make_guid(static_cast<uint16_t>(i % 2 ? 1 : 3), 0, i), 0);
      }
    }
    test::write_v20_folder(dir.path(), disk);
  }
};

const ManyGuids& many_guids() {
  static ManyGuids d;
  return d;
}

// Channel 2, or channel 9 (no GUID of its own: the open and the walk without a block read).
void BM_SearchAmongManyGuids(benchmark::State& state) {
  const ManyGuids& d = many_guids();
  const int channel = static_cast<int>(state.range(0));
  size_t results = 0;
  for (auto _ : state) {
    CFindFile_V20_HardDisk search;
    if (search.FindVideoFile(d.dir.path().c_str(), channel, 0, nullptr, nullptr) != 0) {
      state.SkipWithError("search failed");
      return;
    }
    results = search.result_count();
  }
  if (results != (channel == 2 ? kManyKeys / kEvery : 0)) state.SkipWithError("results missing");
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_SearchAmongManyGuids)->ArgName("channel")->Arg(2)->Arg(9)->Unit(benchmark::kMillisecond);

// The baseline: both tree copies read whole, as plain files.
void BM_ReadBothTreeCopies(benchmark::State& state) {
  const ManyGuids& d = many_guids();
  std::vector<unsigned char> buf(1 << 20);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const char* name : {"/INDEX00.bin", "/INDEX01.bin"}) {
      HdPtr h(HD_OpenFile((d.dir.path() + name).c_str(), 1, 0));
      unsigned got = 0;
      while (h && HD_ReadFile(h.get(), buf.data(), static_cast<unsigned>(buf.size()), &got) == 0 && got > 0)
        bytes += got;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadBothTreeCopies)->Unit(benchmark::kMillisecond);

// What the search of channel 2 reads beyond both copies: the first read of each of its 1000
// block files (8 records), each file opened in the held folder, read at the offset and closed
// with the system's calls alone. With both copies, the least the search could cost.
void BM_ReadManyGuidsBlockFiles(benchmark::State& state) {
  const ManyGuids& d = many_guids();
  const int folder = open(d.dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::vector<unsigned char> buf(512 * 8);
  for (auto _ : state) {
    for (uint32_t f = 0; f < kManyKeys / kEvery; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "vyd%05u.mp4", f);
      const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const ssize_t got = fd < 0 ? -1 : pread(fd, buf.data(), buf.size(), d.disk.block_size - 1048576);
      if (fd >= 0) close(fd);
      if (got != static_cast<ssize_t>(buf.size())) {
        state.SkipWithError("block records cannot be read");
        break;
      }
    }
  }
  if (folder >= 0) close(folder);
}
BENCHMARK(BM_ReadManyGuidsBlockFiles)->Unit(benchmark::kMillisecond);

// The open of that database alone (it reads both copies whole): the search's cost beyond it
// is the walk along the leaves.
void BM_OpenManyGuidsAlone(benchmark::State& state) {
  const ManyGuids& d = many_guids();
  auto db = std::make_unique<STOR_DATABASE_T>();
  for (auto _ : state) {
    std::memset(db.get(), 0, sizeof *db);
    for (int i = 0; i < 2; ++i)
      std::snprintf(db->struTree[i].szPath, sizeof db->struTree[i].szPath, "%s%s",
                    d.dir.path().c_str(), i == 0 ? "/INDEX00.bin" : "/INDEX01.bin");
    if (stor_db_open(db.get()) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    stor_db_close(db.get());
  }
}
BENCHMARK(BM_OpenManyGuidsAlone)->Unit(benchmark::kMillisecond);

void BM_OpenDatabaseAlone(benchmark::State& state) {
  const int raw = static_cast<int>(state.range(0));
  auto db = std::make_unique<STOR_DATABASE_T>();
  for (auto _ : state) {
    *db = db_entry(raw);
    if (stor_db_open(db.get()) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    stor_db_close(db.get());
  }
}
BENCHMARK(BM_OpenDatabaseAlone)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Growth: a raw disk of 40, 400 or 4000 blocks of 250 segments, all of channel 1, so that
// every segment is a result (10k, 100k and 1M of them): the search and the handing out of
// every result, against one read of each block's records, to show the cost growing with
// what is read and returned; and the heap a search holds for its results against the size
// of the records the caller takes.
constexpr uint32_t kGrowthSegments = 250;

struct GrowthDisk {
  test::TempDir dir;
  std::string image = dir.file("disk.img");
  writers::V20Disk disk;
  explicit GrowthDisk(uint32_t blocks) {
    disk.db_capacity = blocks;
    for (uint32_t f = 0; f < blocks; ++f) {
      const uint32_t t = kStart + f * kGrowthSegments * 10;
      std::vector<writers::V20Segment> segs;
      for (uint32_t s = 0; s < kGrowthSegments; ++s)
        segs.push_back(writers::v20_seg(1, t + s * 10, t + (s + 1) * 10, s * 0x1000, (s + 1) * 0x1000));
      disk.add_recording(1, f, segs, f);
    }
    test::write_v20_image(image, disk);
  }
};

const GrowthDisk& growth_disk(const benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<GrowthDisk>> disks;
  auto& d = disks[state.range(0)];
  if (!d) d = std::make_unique<GrowthDisk>(static_cast<uint32_t>(state.range(0)));
  return *d;
}

void BM_V20SearchAndDrain(benchmark::State& state) {
  const GrowthDisk& d = growth_disk(state);
  const uint64_t want = static_cast<uint64_t>(state.range(0)) * kGrowthSegments;
  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  FIND_DATA fd;
  uint64_t n = 0;
  for (auto _ : state) {
    const int h = VOLREC_FindFile(d.image.c_str(), 1, 0, nullptr, &stop);
    if (h < 0) return state.SkipWithError("search failed");
    n = 0;
    while (VOLREC_FindNextFile(h, &fd) == 1) ++n;
    VOLREC_FindClose(h);
    benchmark::DoNotOptimize(n);
  }
  if (n != want) return state.SkipWithError("the search did not find every segment");
  state.counters["results"] = static_cast<double>(n);
  // The heap one search holds once its results are built (counted outside the timing).
  const size_t before = held_memory();
  const int h = VOLREC_FindFile(d.image.c_str(), 1, 0, nullptr, &stop);
  const size_t held = held_memory() - before;
  if (h >= 0) VOLREC_FindClose(h);
  state.counters["heap_per_result_record"] =
      static_cast<double>(held) / static_cast<double>(want * sizeof(FIND_DATA));
}

// The search alone, its results dropped with it undrained: what of the row is the taking.
void BM_V20SearchAlone(benchmark::State& state) {
  const GrowthDisk& d = growth_disk(state);
  const TIME_PARA stop = test::time_para(2037, 12, 31, 23, 59, 59);
  for (auto _ : state) {
    const int h = VOLREC_FindFile(d.image.c_str(), 1, 0, nullptr, &stop);
    if (h < 0) return state.SkipWithError("search failed");
    VOLREC_FindClose(h);
  }
}

// The baseline: one read of each block's records (its file record and the segment records
// after it), through the disk layer.
void BM_ReadGrowthRecords(benchmark::State& state) {
  const GrowthDisk& d = growth_disk(state);
  const uint64_t B = d.disk.block_size;
  std::vector<unsigned char> buf(512 * (1 + kGrowthSegments));
  for (auto _ : state) {
    HdPtr device(HD_OpenFile(d.image.c_str(), 1, 0));
    for (const writers::V20Block& b : d.disk.blocks) {
      if (!device || hd_read_at(device.get(), d.disk.address(b.number) + B - 1048576, buf.data(),
                                static_cast<unsigned>(buf.size())) != static_cast<int64_t>(buf.size()))
        return state.SkipWithError("block records cannot be read");
    }
    benchmark::DoNotOptimize(buf.data());
  }
}

BENCHMARK(BM_V20SearchAndDrain)->Arg(40)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V20SearchAlone)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGrowthRecords)->Arg(40)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
