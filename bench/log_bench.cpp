// A whole-range log search over full stores (1000 main blocks, 250 current blocks, every
// block full of entries) whose only matches are the newest entries, so that every block is
// read and walked, against a plain sequential read of the same bytes. The search should
// cost at most 1.5 times the plain read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/fs.h"
#include "writers/log_builders.h"
#include "volrec/volrec.h"

namespace {

using namespace volrec;

constexpr uint32_t kStart = 1330862400;  // 2012-03-04 12:00:00
constexpr uint16_t kCommon = 0x50, kWanted = 0x51;

// One block filled with entries of 60 bytes (48 + 12) or 80 bytes (68 + 12).
writers::Bytes full_block(writers::LogEntryFormat format, uint16_t last_minor) {
  writers::Bytes block;
  const size_t size = static_cast<size_t>(format) + 12;
  uint32_t i = 0;
  while (block.size() + size <= writers::kLogBlockBytes) {
    const bool last = block.size() + 2 * size > writers::kLogBlockBytes;
    const writers::Bytes e = writers::encode_log_entry(
        writers::log_entry(kStart + i++, 3, last ? last_minor : kCommon, "operator", 0, 0, 12), format);
    block.insert(block.end(), e.begin(), e.end());
  }
  return block;
}

writers::SabaLogs full_logs(writers::LogEntryFormat format) {
  writers::SabaLogs logs;
  const writers::Bytes common = full_block(format, kCommon);
  const writers::LogTimeSpan span{kStart, kStart + 86400};
  for (uint32_t i = 0; i < writers::kMainLogBlockCount; ++i) {
    writers::LogBlockPlan b;
    b.index = i;
    b.bytes = common;
    b.span = span;
    logs.main.blocks.push_back(std::move(b));
  }
  // A full ring, oldest block 0 and newest 249; the newest ends with the wanted entry.
  for (uint32_t k = 0; k < writers::kCurLogBlockCount; ++k) {
    writers::LogBlockPlan b;
    b.index = k;
    b.bytes = k + 1 == writers::kCurLogBlockCount ? full_block(format, kWanted) : common;
    b.span = span;
    logs.cur.blocks.push_back(std::move(b));
  }
  logs.cur.oldest = 0;
  logs.cur.newest = writers::kCurLogBlockCount - 1;
  return logs;
}

struct Disk {
  test::TempDir dir;
  explicit Disk(bool v20) {
    const auto logs = full_logs(v20 ? writers::LogEntryFormat::V20 : writers::LogEntryFormat::Saba);
    if (v20)
      writers::write_v20_log_folder(dir.path(), logs);
    else
      writers::write_saba_log_disk(dir.path(), logs);
    // Both stores at full size, as on a recorder.
    writers::truncate_to(dir.file("logMainFile.bin"), writers::main_block_offset(writers::kMainLogBlockCount));
    writers::truncate_to(dir.file("logCurFile.bin"), writers::cur_block_offset(writers::kCurLogBlockCount));
  }
};

Disk& disk(bool v20) {
  static Disk saba(false), v2(true);
  return v20 ? v2 : saba;
}

int64_t plain_read(Disk& d, std::vector<unsigned char>& buf) {
  int64_t bytes = 0;
  for (const char* name : {"logMainFile.bin", "logCurFile.bin"}) {
    const int fd = ::open(d.dir.file(name).c_str(), O_RDONLY);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) bytes += n;
    ::close(fd);
  }
  benchmark::DoNotOptimize(buf.data());
  return bytes;
}

// The number of results, or -1 when the search failed.
int whole_range_search(Disk& d) {
  TIME_PARA from{2000, 1, 1, 0, 0, 0}, to{2037, 12, 31, 23, 59, 59};
  const int h = VOLREC_FindLog(d.dir.path().c_str(), LOG_SEARCH_BY_TYPE, 3, kWanted, &from, &to);
  if (h < 0) return -1;
  DVRLOG log;
  int found = 0;
  while (VOLREC_FindNextLog(h, &log)) ++found;
  VOLREC_FindLogClose(h);
  return found;
}

constexpr int64_t kStoreBytes = static_cast<int64_t>(writers::main_block_offset(writers::kMainLogBlockCount) +
                                                     writers::cur_block_offset(writers::kCurLogBlockCount));

void BM_PlainRead(benchmark::State& state) {
  Disk& d = disk(state.range(0) != 0);
  std::vector<unsigned char> buf(writers::kLogBlockBytes);
  int64_t bytes = 0;
  for (auto _ : state) bytes += plain_read(d, buf);
  state.SetBytesProcessed(bytes);
}

void BM_WholeRangeSearch(benchmark::State& state) {
  Disk& d = disk(state.range(0) != 0);
  for (auto _ : state) {
    if (whole_range_search(d) != 1) {
      state.SkipWithError("expected exactly the newest entry");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kStoreBytes);
}

// Both in turn within every iteration, so that a busy machine slows both alike; the counter
// "ratio" is the search's time over the plain read's.
void BM_SearchOverPlainRead(benchmark::State& state) {
  Disk& d = disk(state.range(0) != 0);
  std::vector<unsigned char> buf(writers::kLogBlockBytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration plain{}, search{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    plain_read(d, buf);
    const auto t1 = Clock::now();
    if (whole_range_search(d) != 1) {
      state.SkipWithError("expected exactly the newest entry");
      break;
    }
    search += Clock::now() - t1;
    plain += t1 - t0;
  }
  const double p = std::chrono::duration<double, std::milli>(plain).count();
  const double s = std::chrono::duration<double, std::milli>(search).count();
  const double n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = p / n;
  state.counters["search_ms"] = s / n;
  state.counters["ratio"] = p > 0 ? s / p : 0;
}

// Argument: 0 = Saba stores (48-byte entries), 1 = v2.0 folder (68-byte entries).
BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRangeSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOverPlainRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
