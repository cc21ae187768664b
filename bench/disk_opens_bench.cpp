// Opens of a raw v2.0 disk image by one search through the exported functions: a file
// search (recognition, both index copies, the blocks) and a log search (recognition, both
// log stores). Each should open the image once. The counter "disk_opens" is counted in a
// pass of its own beside the timed searches, through the runtime's audit of opens.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/hooks.h"
#include "support/fs.h"
#include "support/v20/v20_disk.h"
#include "volrec/volrec.h"
#include "writers/log_builders.h"

namespace {

using namespace volrec;

constexpr uint32_t kStart = 1330862400;  // 2012-03-04 12:00:00

struct Images {
  test::TempDir dir;
  std::string search = dir.file("search.img");
  std::string logs = dir.file("logs.img");
  Images() {
    writers::V20Disk d;
    for (uint32_t f = 0; f < 40; ++f)
      d.add_recording(1, f, {writers::v20_seg(1, kStart + f * 600, kStart + f * 600 + 600)});
    test::write_v20_image(search, d);
    writers::SabaLogs l;
    writers::LogBlockPlan b;
    b.index = 0;
    for (int i = 0; i < 50; ++i) b.entries.push_back(writers::log_entry(kStart + i, 3, 0x50, "admin"));
    l.main.blocks.push_back(b);
    writers::LogBlockPlan c;
    c.index = 2;
    c.entries = {writers::log_entry(kStart + 100, 1, 1, "admin")};
    l.cur.blocks.push_back(c);
    l.cur.oldest = l.cur.newest = 2;
    writers::write_v20_log_image(logs, l);
  }
};

const Images& images() {
  static Images i;
  return i;
}

TIME_PARA tp(int y) { return TIME_PARA{y, 1, 1, 0, 0, 0}; }

// One search and its drain: the number of results, or -1.
int find_files(const std::string& path) {
  const TIME_PARA a = tp(2000), b = tp(2037);
  const int h = VOLREC_FindFile(path.c_str(), 1, 0, &a, &b);
  if (h < 0) return -1;
  int n = 0;
  FIND_DATA fd;
  while (VOLREC_FindNextFile(h, &fd) == 1) ++n;
  VOLREC_FindClose(h);
  return n;
}

int find_logs(const std::string& path) {
  TIME_PARA a = tp(2000), b = tp(2037);
  const int h = VOLREC_FindLog(path.c_str(), LOG_SEARCH_ALL, 0, 0, &a, &b);
  if (h < 0) return -1;
  int n = 0;
  DVRLOG log;
  while (VOLREC_FindNextLog(h, &log) == 1) ++n;
  VOLREC_FindLogClose(h);
  return n;
}

// Opens of `path` itself while `run` searches it once.
double opens_of(const std::string& path, int (*run)(const std::string&)) {
  int opens = 0;
  runtime::Hooks audit;
  audit.on_open = [&](const char* p, unsigned) { opens += path == p; };
  runtime::ScopedHooks scoped(audit);
  return run(path) > 0 ? opens : -1;
}

void search_bench(benchmark::State& state, const std::string& path, int (*run)(const std::string&),
                  int want) {
  for (auto _ : state) {
    if (run(path) != want) {
      state.SkipWithError("the search did not find everything");
      return;
    }
  }
  state.counters["disk_opens"] = opens_of(path, run);
}

void BM_RawFileSearch(benchmark::State& state) { search_bench(state, images().search, find_files, 40); }
BENCHMARK(BM_RawFileSearch)->Unit(benchmark::kMicrosecond);

void BM_RawLogSearch(benchmark::State& state) { search_bench(state, images().logs, find_logs, 51); }
BENCHMARK(BM_RawLogSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
