// Column-wise block fetch through the Arrow column accessors: one million rows
// of eight columns (INT8 to INT64, FLOAT, DOUBLE with 1% NULLs; TIMESTAMP[us]
// and STRING reported) delivered in runs of 1,000 rows into bound arrays with
// 8-byte indicators, against memcpy of the same bytes (values and indicators)
// in the same run. Target: at most 3x for the six fixed-width columns.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "diagnostics.h"
#include "ratio_reporter.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"

namespace {

namespace acc = ombrel::arrow_ipc::accessors;

constexpr std::int64_t kRows = 1000000;
constexpr std::int64_t kRun = 1000;

std::shared_ptr<arrow::Buffer> Validity() {
  std::string bits(static_cast<std::size_t>(kRows / 8 + 1), '\xFF');
  std::mt19937 random(7);
  for (std::int64_t i = 0; i < kRows; ++i) {
    if (random() % 100 == 0) bits[static_cast<std::size_t>(i / 8)] &= static_cast<char>(~(1 << (i % 8)));
  }
  return arrow::Buffer::FromString(bits);
}

template <typename T>
std::shared_ptr<arrow::Array> Column(const std::shared_ptr<arrow::DataType>& type) {
  std::string values(static_cast<std::size_t>(kRows) * sizeof(T), '\0');
  std::mt19937_64 random(11);
  for (std::int64_t i = 0; i < kRows; ++i) {
    T v = static_cast<T>(random() % 1000000);
    std::memcpy(values.data() + i * sizeof(T), &v, sizeof(T));
  }
  return arrow::MakeArray(arrow::ArrayData::Make(type, kRows, {Validity(), arrow::Buffer::FromString(values)}));
}

std::shared_ptr<arrow::Array> Strings() {
  std::string offsets;
  std::string data;
  std::int32_t at = 0;
  offsets.append(reinterpret_cast<const char*>(&at), 4);
  for (std::int64_t i = 0; i < kRows; ++i) {
    data += "value " + std::to_string(i % 100000);
    at = static_cast<std::int32_t>(data.size());
    offsets.append(reinterpret_cast<const char*>(&at), 4);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::utf8(), kRows, {Validity(), arrow::Buffer::FromString(offsets),
                                                                        arrow::Buffer::FromString(data)}));
}

struct Case {
  std::shared_ptr<arrow::Array> array;
  std::int16_t c_type;
  std::int64_t element;  // bytes of one bound element
  std::int64_t stored;   // bytes of one stored value (the memcpy baseline); 0: variable
};

const Case& CaseOf(int column) {
  static const std::vector<Case> cases = {
      {Column<std::int8_t>(arrow::int8()), SQL_C_STINYINT, 1, 1},
      {Column<std::int16_t>(arrow::int16()), SQL_C_SSHORT, 2, 2},
      {Column<std::int32_t>(arrow::int32()), SQL_C_SLONG, 4, 4},
      {Column<std::int64_t>(arrow::int64()), SQL_C_SBIGINT, 8, 8},
      {Column<float>(arrow::float32()), SQL_C_FLOAT, 4, 4},
      {Column<double>(arrow::float64()), SQL_C_DOUBLE, 8, 8},
      {Column<std::int64_t>(arrow::timestamp(arrow::TimeUnit::MICRO)), SQL_C_TYPE_TIMESTAMP, 16, 8},
      {Strings(), SQL_C_CHAR, 16, 0},
  };
  return cases[static_cast<std::size_t>(column)];
}

// The accessor path: runs of 1,000 rows, as a column-wise block fetch makes them.
void BM_Accessor(benchmark::State& state) {
  const Case& c = CaseOf(static_cast<int>(state.range(0)));
  std::vector<unsigned char> data(static_cast<std::size_t>(c.element * kRun));
  std::vector<SQLLEN> indicators(kRun);
  std::vector<std::uint16_t> statuses(kRun);
  const auto accessor = acc::CreateAccessor(*c.array, c.c_type, acc::DefaultCellRenderOptions(), nullptr);
  DiagnosticManager diagnostics;
  acc::ColumnBinding binding;
  binding.data = data.data();
  binding.length_indicator = indicators.data();
  binding.buffer_length = c.element;
  binding.c_type = c.c_type;
  for (auto _ : state) {
    for (std::int64_t first = 0; first < kRows; first += kRun) {
      std::int64_t delivered = 0;
      benchmark::DoNotOptimize(accessor->GetColumnarData(binding, first, kRun, delivered, false, diagnostics,
                                                         statuses.data()));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The baseline: the same column's value bytes and 8-byte indicators by memcpy.
void BM_Memcpy(benchmark::State& state) {
  const Case& c = CaseOf(static_cast<int>(state.range(0)));
  std::vector<unsigned char> data(static_cast<std::size_t>(c.element * kRun));
  std::vector<SQLLEN> indicators(kRun);
  const std::vector<SQLLEN> source_indicators(kRun, 8);
  const auto* values = c.array->data()->buffers.back()->data();
  const auto* offsets = c.stored == 0 ? c.array->data()->buffers[1]->data_as<std::int32_t>() : nullptr;
  for (auto _ : state) {
    for (std::int64_t first = 0; first < kRows; first += kRun) {
      if (offsets != nullptr) {
        std::memcpy(data.data(), values + offsets[first], static_cast<std::size_t>(offsets[first + kRun] - offsets[first]));
      } else {
        std::memcpy(data.data(), values + first * c.stored, static_cast<std::size_t>(c.stored * kRun));
      }
      std::memcpy(indicators.data(), source_indicators.data(), sizeof(SQLLEN) * kRun);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

const char* kNames[] = {"int8", "int16", "int32", "int64", "float", "double", "timestamp_us", "string"};

void Register() {
  for (int column = 0; column < 8; ++column) {
    benchmark::RegisterBenchmark((std::string("BM_Accessor_") + kNames[column]).c_str(), BM_Accessor)
        ->Arg(column)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::RegisterBenchmark((std::string("BM_Memcpy_") + kNames[column]).c_str(), BM_Memcpy)
        ->Arg(column)->Unit(benchmark::kMillisecond)->Repetitions(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  std::vector<ombrel::bench::RatioPair> pairs;
  for (int column = 0; column < 8; ++column) {
    // Timestamps and strings are reported against the same baseline, without a target.
    pairs.push_back({std::string("BM_Accessor_") + kNames[column], std::string("BM_Memcpy_") + kNames[column],
                     column < 6 ? 3.0 : 99.0});
  }
  return ombrel::bench::RunWithRatios(argc, argv, pairs);
}
