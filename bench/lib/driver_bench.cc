// Ratios against baselines measured in the same run:
// - a log call at a disabled level against an empty function call (target:
//   within 1.5x);
// - UTF-8 to UTF-16 / UTF-32 against a plain copy of the same bytes;
// - one dispatched call (lookup, diagnostics clear, boundary) against calling
//   the operation directly, on 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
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

}  // namespace

BENCHMARK_MAIN();
