#ifndef OMBREL_BENCH_CRT_KRYPTAL_BENCH_UTIL_H
#define OMBREL_BENCH_CRT_KRYPTAL_BENCH_UTIL_H

// Shared by the crypto benchmarks: the openssl command as the baseline of the same run, and
// a reporter that keeps the best repetition of every benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kryptal_bench {

// Bytes per second of one `openssl speed -mr` run. |env| sets up the environment of the
// command, e.g. "-u OPENSSL_ia32cap" or "OPENSSL_ia32cap='~0x200000000'".
inline double OpensslBytesPerSecond(const std::string &env, const std::string &args) {
  const std::string cmd = "env " + env + " openssl speed -mr -seconds 1 " + args + " 2>/dev/null";
  double result = 0;
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe != nullptr) {
    char line[1024];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
      if (std::strncmp(line, "+F:", 3) == 0) {
        result = std::strtod(std::strrchr(line, ':') + 1, nullptr);
      }
    }
    pclose(pipe);
  }
  return result;
}

// Runs |self| once more with "--child" and the given extra arguments, under
// OPENSSL_ia32cap=|setting| (unset for nullptr), and reads the median CPU time per operation
// (in the benchmarks' time unit) of each benchmark it ran.
inline std::map<std::string, double> RunBenchChild(const char *self, const char *setting,
                                                   const std::string &extra_args = "") {
  std::string cmd = setting == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + setting + "' ";
  cmd += std::string("'") + self + "' --child " + extra_args +
         " --benchmark_format=csv --benchmark_repetitions=3 --benchmark_min_time=0.2 "
         "--benchmark_report_aggregates_only=true 2>/dev/null";
  std::map<std::string, double> out;
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    // name,iterations,real_time,cpu_time,time_unit,...; keep the medians.
    std::string l(line);
    if (l.find("_median\"") == std::string::npos) {
      continue;
    }
    std::stringstream ss(l);
    std::string name, iters, real, cpu;
    std::getline(ss, name, ',');
    std::getline(ss, iters, ',');
    std::getline(ss, real, ',');
    std::getline(ss, cpu, ',');
    name = name.substr(1, name.find("_median") - 1);
    out[name] = std::strtod(cpu.c_str(), nullptr);
  }
  pclose(pipe);
  return out;
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // |counter|: the rate kept, bytes per second unless the benchmark counts operations.
  explicit SummaryReporter(std::string counter = "bytes_per_second")
      : counter_(std::move(counter)) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      auto it = run.counters.find(counter_);
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        double &best = best_[run.run_name.str()];
        best = std::max(best, static_cast<double>(it->second.value));
        all_[run.run_name.str()].push_back(static_cast<double>(it->second.value));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Best(const std::string &name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }
  // Every rate measured for |name|, over all repetitions and rounds.
  std::vector<double> All(const std::string &name) const {
    auto it = all_.find(name);
    return it == all_.end() ? std::vector<double>() : it->second;
  }

 private:
  std::string counter_;
  std::map<std::string, double> best_;
  std::map<std::string, std::vector<double>> all_;
};

// benchmark::Initialize with three repetitions by default; a --benchmark_repetitions given
// by the caller comes later and wins.
inline void InitializeWithRepetitions(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  static char kRepetitions[] = "--benchmark_repetitions=3";
  args.insert(args.begin() + 1, kRepetitions);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
}

}  // namespace kryptal_bench

#endif
