// SQLSetDescField(SQL_DESC_COUNT, 32767) on a new descriptor, against the same
// call with a count of 1: records are built only when touched, so the large
// count must cost about what the small one does (target: within 2x; building
// every record took about 340 ms and 80 MB). SQLCopyDesc of a descriptor with
// count 32767 and three touched records is measured against one with count 3.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <memory>

#include "connection_settings.h"
#include "driver.h"
#include "logger.h"
#include "odbc_handles/descriptor.h"
#include "ratio_reporter.h"

namespace {

const ConnectionSettings& Settings() {
  static const ConnectionSettings settings = [] {
    ConnectionSettings s;
    s.SetDefaultValues();
    return s;
  }();
  return settings;
}

SQLRETURN SetCount(Descriptor& descriptor, std::intptr_t count) {
  SetDescFieldRequest request{0, SQL_DESC_COUNT, reinterpret_cast<void*>(count), 0, false};
  return descriptor.SetDescField(request);
}

void SetCountOnNewDescriptor(benchmark::State& state, std::intptr_t count) {
  Driver::instance().GetLogger().Configure(LogLevel::OFF, "");
  for (auto _ : state) {
    Descriptor descriptor(Settings());
    benchmark::DoNotOptimize(SetCount(descriptor, count));
  }
}

void BM_SetDescCount_32767(benchmark::State& state) { SetCountOnNewDescriptor(state, 32767); }
BENCHMARK(BM_SetDescCount_32767)->Repetitions(5);

void BM_SetDescCount_1(benchmark::State& state) { SetCountOnNewDescriptor(state, 1); }
BENCHMARK(BM_SetDescCount_1)->Repetitions(5);

void CopyDescriptorWithCount(benchmark::State& state, std::intptr_t count) {
  Driver::instance().GetLogger().Configure(LogLevel::OFF, "");
  Descriptor source(Settings());
  for (short record = 1; record <= 3; ++record) {
    SetDescFieldRequest type{record, SQL_DESC_CONCISE_TYPE, reinterpret_cast<void*>(SQL_C_SLONG), 0, false};
    source.SetDescField(type);
  }
  SetCount(source, count);
  for (auto _ : state) {
    Descriptor target(Settings());
    benchmark::DoNotOptimize(source.CopyDescriptor(target));
  }
}

void BM_CopyDesc_32767(benchmark::State& state) { CopyDescriptorWithCount(state, 32767); }
BENCHMARK(BM_CopyDesc_32767)->Repetitions(5);

void BM_CopyDesc_3(benchmark::State& state) { CopyDescriptorWithCount(state, 3); }
BENCHMARK(BM_CopyDesc_3)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return ombrel::bench::RunWithRatios(argc, argv,
                                      {{"BM_SetDescCount_32767", "BM_SetDescCount_1", 2.0},
                                       {"BM_CopyDesc_32767", "BM_CopyDesc_3", 2.0}});
}
