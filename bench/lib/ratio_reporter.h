#pragma once
// A console reporter that, after the run, prints each measured path's time as
// a ratio to its baseline measured in the same run, beside the target ratio.
// With repetitions the fastest run of each benchmark counts, which keeps the
// ratio steady on a busy machine.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::bench {

struct RatioPair {
  std::string measured;  // benchmark name of the path
  std::string baseline;  // benchmark name of its baseline
  double target;         // the ratio the path must stay within
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioPair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const double time = run.GetAdjustedRealTime();
        const auto [it, inserted] = times_.emplace(run.run_name.function_name, time);
        if (!inserted && time < it->second) it->second = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const RatioPair& pair : pairs_) {
      const auto measured = times_.find(pair.measured);
      const auto baseline = times_.find(pair.baseline);
      if (measured == times_.end() || baseline == times_.end() || baseline->second <= 0) continue;
      if (!header) {
        std::printf("\n%-44s %-44s %8s %8s\n", "path", "baseline", "ratio", "target");
        header = true;
      }
      const double ratio = measured->second / baseline->second;
      std::printf("%-44s %-44s %8.2f %8.2f%s\n", pair.measured.c_str(), pair.baseline.c_str(), ratio, pair.target,
                  ratio <= pair.target ? "" : "  OVER");
    }
    std::fflush(stdout);
  }

 private:
  std::vector<RatioPair> pairs_;
  std::map<std::string, double> times_;
};

// Runs the registered benchmarks with the ratio report; for a custom main.
inline int RunWithRatios(int argc, char** argv, std::vector<RatioPair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ombrel::bench
