// fuzz_seeds OUT [TARGET...]: writes the seed corpus of every target (or of those named)
// into OUT/<target>/seed-<n>.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "seeds/seeds.h"

namespace {

using namespace volrec::fuzz;

// Pairs each target name with the function that builds its seeds; main walks the table, calls the
// makers that were asked for and writes each seed to its own file. A maker runs only when its
// target is wanted, so naming targets also avoids the cost of the others. A new target needs a row
// here to get a corpus.
const SeedSet kSeedSets[] = {
    {"moro_index", index_seeds_moro}, {"saba_index", index_seeds_saba},
    {"disk_info", disk_info_seeds},   {"ps_search", ps_search_seeds},
    {"frame_group", frame_group_seeds}, {"frame_info", frame_info_seeds},
    {"moro_log", moro_log_seeds},     {"saba_log", saba_log_seeds},
    {"v20_log", v20_log_seeds},       {"indexdb", indexdb_seeds},
    {"v20_search", v20_search_seeds}, {"e01", e01_seeds},
};

// argv[2] onwards are target names, matched exactly; with none given, every target is wanted.
bool wanted(const char* target, int argc, char** argv) {
  if (argc <= 2) return true;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], target) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [TARGET...]\n", argv[0]);
    return 2;
  }
  for (const auto& set : kSeedSets) {
    if (!wanted(set.target, argc, argv)) continue;
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / set.target;
    std::filesystem::create_directories(dir);
    int n = 0;
    // An empty list, as from e01 without its tools, still leaves a directory and a count of 0.
    for (const auto& seed : set.make()) {
      std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
    std::printf("%s: %d seeds\n", set.target, n);
  }
  return 0;
}
