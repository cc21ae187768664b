// The benchmarks' main: as Google Benchmark's own, but a run that reported an error (a
// benchmark whose result was wrong skips with one) makes the program fail, so that a broken
// benchmark cannot pass for a fast one in a script or in CI.
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

class FailingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.error_occurred) ++errors;
    ConsoleReporter::ReportRuns(runs);
  }
  int errors = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FailingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.errors != 0) {
    std::fprintf(stderr, "%d benchmark run(s) failed: their figures mean nothing\n", reporter.errors);
    return 1;
  }
  return 0;
}
