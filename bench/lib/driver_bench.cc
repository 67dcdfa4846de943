// Ratios against baselines measured in the same run, printed after the table:
// - a log call at a disabled level against an empty function call (target:
//   within 1.5x);
// - UTF-8 to UTF-16 / UTF-32 against a plain copy of the same bytes;
// - one dispatched call (lookup, diagnostics clear, boundary) against calling
//   the operation directly, on 1 and 8 threads (one environment per thread),
//   and the 8-thread cost of a call against the 1-thread cost (target: within
//   2x: handle validation must not serialise the threads);
// - the data-source read of a connect against one parse of the same
//   300-section odbc.ini by the installer, and the earlier read of every
//   keyword for comparison. A connect lists the section's keys (one parse) and
//   reads the values of the keywords present: iODBC parses again for each,
//   unixODBC answers a value it read recently from its cache. This program reads through the installer of the
//   wide unit it links: iODBC's for ombrel_driver_bench, unixODBC's for
//   ombrel_driver_bench_utf16.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "connection_string_parser.h"
#include "driver.h"
#include "driver_settings.h"
#include "logger.h"
#include "odbc_api.h"
#include "odbc_handles/environment_handle.h"
#include "text_encoding.h"

namespace {

__attribute__((noinline)) void EmptyFunction(int value) { benchmark::DoNotOptimize(value); }

void BM_EmptyFunctionCall(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) EmptyFunction(++i);
}
BENCHMARK(BM_EmptyFunctionCall);

void BM_LogCallWhileOff(benchmark::State& state) {
  Driver::instance().GetLogger().Configure(LogLevel::OFF, "");
  int i = 0;
  for (auto _ : state) {
    OMBREL_LOG_DEBUG("Value:", ++i);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LogCallWhileOff);

std::string SampleText() {
  std::string text;
  while (text.size() < 64 * 1024) text += "SELECT name, caf\xC3\xA9, \xE2\x82\xAC" "42 FROM t WHERE x = 'abc'; ";
  return text;
}

void BM_CopyBytes(benchmark::State& state) {
  const std::string text = SampleText();
  std::vector<char> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CopyBytes);

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string text = SampleText();
  for (auto _ : state) benchmark::DoNotOptimize(utf16::FromUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_Utf8ToUtf32(benchmark::State& state) {
  const std::string text = SampleText();
  for (auto _ : state) benchmark::DoNotOptimize(utf32::FromUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf32);

SQLHANDLE NewEnvironment() {
  SQLHANDLE env = nullptr;
  api::DriverAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
  api::DriverSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  return env;
}

void BM_DirectCall(benchmark::State& state) {
  SQLHANDLE env = NewEnvironment();
  auto* environment = static_cast<Environment*>(env);
  SQLINTEGER value = 0;
  for (auto _ : state) {
    environment->GetEnvAttributes(SQL_ATTR_ODBC_VERSION, &value, 0, nullptr);
    benchmark::DoNotOptimize(value);
  }
  api::DriverFreeHandle(SQL_HANDLE_ENV, env);
}
BENCHMARK(BM_DirectCall)->Threads(1)->Threads(8);

void BM_DispatchedCall(benchmark::State& state) {
  SQLHANDLE env = NewEnvironment();
  SQLINTEGER value = 0;
  for (auto _ : state) {
    api::DriverGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr);
    benchmark::DoNotOptimize(value);
  }
  api::DriverFreeHandle(SQL_HANDLE_ENV, env);
}
BENCHMARK(BM_DispatchedCall)->Threads(1)->Threads(8);

// An odbc.ini of 300 data sources of ten keys each, named by ODBCINI (and
// ODBCSYSINI, so both installers find it), removed at exit.
class DataSourceFile {
 public:
  DataSourceFile() {
    char pattern[] = "/tmp/ombrel_bench_ini_XXXXXX";
    dir_ = mkdtemp(pattern);
    std::ofstream out(dir_ + "/odbc.ini");
    for (int i = 0; i < 300; ++i) {
      out << "[dsn" << i << "]\nDriver = Norvex Ombrel ODBC Driver\nDescription = data source " << i
          << "\nNvxRegion = us-east-1\nWorkgroup = wg" << i << "\nCatalog = c" << i << "\nSchema = s" << i
          << "\nUID = user" << i << "\nPWD = secret" << i << "\nAuthenticationType = IAM Credentials\n"
          << "RowsToFetchPerBlock = 5000\n\n";
    }
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
  }
  ~DataSourceFile() { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};

DataSourceFile& BenchDataSources() {
  static DataSourceFile file;
  return file;
}

// The listing of one section's key names: one full parse of the file in both
// installers (unixODBC keeps recently read values, not listings, so a value
// read again would measure its cache instead).
void BM_OneParseOfTheFile(benchmark::State& state) {
  BenchDataSources();
  for (auto _ : state) benchmark::DoNotOptimize(ReadDsnKeyNames("dsn150"));
}
BENCHMARK(BM_OneParseOfTheFile)->Unit(benchmark::kMicrosecond);

void BM_ConnectDataSourceRead(benchmark::State& state) {
  BenchDataSources();
  for (auto _ : state) benchmark::DoNotOptimize(CreateAttrFromDSN("dsn150"));
}
BENCHMARK(BM_ConnectDataSourceRead)->Unit(benchmark::kMicrosecond);

void BM_EveryKeywordRead(benchmark::State& state) {
  BenchDataSources();
  for (auto _ : state) benchmark::DoNotOptimize(CreateAttrFromDSN("dsn150", &ReadDsnAttribute));
}
BENCHMARK(BM_EveryKeywordRead)->Unit(benchmark::kMicrosecond);

// Keeps each run's CPU time per iteration (per thread) and prints the ratios
// after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios (CPU time per operation):\n");
    Ratio("log call while off / empty call", "BM_LogCallWhileOff", "BM_EmptyFunctionCall");
    Ratio("dispatched / direct, 1 thread", "BM_DispatchedCall/threads:1", "BM_DirectCall/threads:1");
    Ratio("dispatched / direct, 8 threads", "BM_DispatchedCall/threads:8", "BM_DirectCall/threads:8");
    Ratio("dispatched 8 threads / 1 thread (target <= 2)", "BM_DispatchedCall/threads:8",
          "BM_DispatchedCall/threads:1");
    Ratio("connect data-source read / one parse", "BM_ConnectDataSourceRead", "BM_OneParseOfTheFile");
    Ratio("every-keyword read / one parse", "BM_EveryKeywordRead", "BM_OneParseOfTheFile");
  }

 private:
  void Ratio(const char* label, const std::string& measured, const std::string& baseline) {
    auto m = cpu_.find(measured);
    auto b = cpu_.find(baseline);
    if (m == cpu_.end() || b == cpu_.end() || b->second <= 0) return;
    std::printf("  %-48s %8.2f\n", label, m->second / b->second);
  }
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
