// Escape processing of a 1 MB query holding a few escapes, against a plain copy
// of the same text. Target: within 10x of the copy.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "query/syntax/sql_dialect.h"

namespace {

using ombrel::query::syntax::DuckDbDialect;
using ombrel::query::syntax::TrinoDialect;

// About 1 MB of ordinary SQL: a long IN list and predicates, with an escape
// every ~100 KB.
const std::string& Query() {
  static const std::string query = [] {
    std::string q = "SELECT order_id, customer_name, {fn UCASE(region)} AS region FROM sales.orders WHERE ";
    std::size_t next_escape = 100000;
    int i = 0;
    while (q.size() < (1u << 20)) {
      q.append("(amount_").append(std::to_string(i % 97)).append(" > ").append(std::to_string(i));
      q.append(" AND status <> 'cancelled' AND note LIKE '%rush%') OR\n  ");
      if (q.size() > next_escape) {
        q += "order_date = {d '2024-01-31'} OR {fn LCASE(customer_name)} = 'acme' OR\n  ";
        next_escape += 100000;
      }
      ++i;
    }
    q += "1 = 0 {limit 100}";
    return q;
  }();
  return query;
}

void BM_PlainCopy(benchmark::State& state) {
  const std::string& q = Query();
  for (auto _ : state) {
    std::string copy(q.size(), '\0');
    std::memcpy(copy.data(), q.data(), q.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * q.size()));
}

void BM_TrinoEscapes(benchmark::State& state) {
  const TrinoDialect dialect;
  const std::string& q = Query();
  for (auto _ : state) {
    auto processed = dialect.ProcessEscapeSequences(q, true);
    benchmark::DoNotOptimize(processed.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * q.size()));
}

void BM_DuckDbEscapes(benchmark::State& state) {
  const DuckDbDialect dialect;
  const std::string& q = Query();
  for (auto _ : state) {
    auto processed = dialect.ProcessEscapeSequences(q, true);
    benchmark::DoNotOptimize(processed.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * q.size()));
}

BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_TrinoEscapes);
BENCHMARK(BM_DuckDbEscapes);

}  // namespace

BENCHMARK_MAIN();
