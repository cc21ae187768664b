// The index database's open against a plain sequential read of both copies (the open reads
// and verifies every block of both), and the walk of every key of one identifier, on a
// database sized for 1,000,000 keys and filled with as many.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/indexdb/db_builder.h"
#include "support/indexdb/fault_seam.h"

namespace {

using volrec::test::TestDb;

// Divides evenly by kGuids, so each identifier owns exactly 1000000 / 16 = 62500 keys, the count
// BM_IterateOneIdentifier checks for. Changing either constant must keep the division exact.
constexpr uint64_t kKeys = 1000000;
constexpr uint16_t kGuids = 16;

struct Fixture {
  TestDb db;
  Fixture() {
    db.create(kKeys);
    volrec::test::FaultSeam seam;  // no sync per change: filling is setup, not measured
    auto d = db.open(STOR_DB_OPEN_WRITE);
    std::vector<uint64_t> order(kKeys);
    for (uint64_t i = 0; i < kKeys; ++i) order[i] = i;
    // A fixed seed gives the same shuffled insertion order on every run, so the tree's shape does
    // not vary between runs for that reason.
    std::mt19937_64 rng(1);
    std::shuffle(order.begin(), order.end(), rng);
    for (uint64_t n : order) {
      // Number n becomes key n / 16 under identifier n % 16 + 1: 35 gives key 2 of identifier 4.
      // No pair repeats, and the identifiers run from 1 to 16.
      const auto kg = volrec::test::key_n(n / kGuids, volrec::writers::make_guid(static_cast<uint16_t>(n % kGuids + 1)));
      if (stor_db_insert(d.get(), &kg) != 0) throw std::runtime_error("fill failed");
    }
    stor_db_close(d.get());
  }
};

Fixture& fixture() {
  // Built on the first call and shared by the benchmarks, which call this before their timed loops
  // so that the filling is not measured.
  static Fixture f;
  return f;
}

// A failed open gives 0 and a read error ends the loop as the end of file does; the caller notices
// either by comparing the total.
uint64_t read_all(const std::string& path, size_t chunk) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<unsigned char> buf(chunk);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), chunk, static_cast<off_t>(total));
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    benchmark::DoNotOptimize(buf.data());
  }
  ::close(fd);
  return total;
}

void BM_PlainReadOfBothCopies(benchmark::State& state) {
  Fixture& f = fixture();
  const uint64_t want = 2 * volrec::test::tree_blocks(f.db.path(0), 0) * 4096;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const uint64_t got = read_all(f.db.path(0), state.range(0)) + read_all(f.db.path(1), state.range(0));
    if (got != want) {
      state.SkipWithError("the copies did not read whole");
      return;
    }
    bytes += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainReadOfBothCopies)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_OpenDatabase(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // A fresh entry for each open, closed before the result is checked so that both outcomes pass
    // through the close.
    STOR_DATABASE_T db = f.db.entry(STOR_DB_OPEN_READ);
    const int r = stor_db_open(&db);
    stor_db_close(&db);
    if (r != 0) {
      state.SkipWithError("open failed");
      return;
    }
  }
  // The same byte count as the plain read's, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                          static_cast<int64_t>(volrec::test::tree_blocks(f.db.path(0), 0)) * 4096);
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond);

void BM_IterateOneIdentifier(benchmark::State& state) {
  Fixture& f = fixture();
  auto db = f.db.open(STOR_DB_OPEN_READ);
  // One of the 16 identifiers the fill used, held by the numbers 4, 20, 36 and so on.
  const auto guid = volrec::writers::make_guid(5);
  uint64_t keys = 0;
  for (auto _ : state) {
    STOR_BTREE_SEARCH_T s;
    stor_btree_init_search(&s);
    uint64_t here = 0;
    int r;
    while ((r = stor_btree_get_key_by_guid(db.get(), &s, guid.data())) == 0) ++here;
    // Every key of the identifier, and the walk's normal end.
    if (r != -3 || here != kKeys / kGuids) {
      state.SkipWithError("the walk did not give every key of the identifier");
      // Leaves the loop instead of returning, so that the database is still closed below.
      break;
    }
    keys += here;
  }
  stor_db_close(db.get());
  state.SetItemsProcessed(static_cast<int64_t>(keys));
}
BENCHMARK(BM_IterateOneIdentifier)->Unit(benchmark::kMillisecond);

}  // namespace
