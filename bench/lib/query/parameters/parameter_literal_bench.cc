// A 10 MB SQL_C_CHAR value arrives in 4 KB SQLPutData pieces, each appended to
// the parameter's cell as SQLPutData appends it, and is then rendered as a
// quoted literal; the baseline copies the same bytes with memcpy and doubles
// their quotes (target: within 3x).
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "conversion/delivery.h"
#include "driver.h"
#include "lib/utils.h"
#include "logger.h"
#include "query/execution_parameters.h"
#include "query/syntax/literal_renderer.h"
#include "ratio_reporter.h"

namespace {

constexpr std::size_t kValueSize = 10 * 1024 * 1024;
constexpr std::size_t kPieceSize = 4096;

// Text with a quote every 64 bytes, so the doubling has work to do.
const std::string& Value() {
  static const std::string value = [] {
    std::string text(kValueSize, 'a');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    for (std::size_t i = 63; i < text.size(); i += 64) text[i] = '\'';
    return text;
  }();
  return value;
}

void BM_PutDataPiecesToLiteral(benchmark::State& state) {
  Driver::instance().GetLogger().Configure(LogLevel::OFF, "");
  const ombrel::query::syntax::DuckDbLiteralRenderer renderer;
  const std::string& value = Value();
  for (auto _ : state) {
    std::vector<ExecutionParameter> parameters(1);
    std::vector<ConversionContext> contexts(1);
    ConversionContext& context = contexts[0];
    context.c_type = SQL_VARCHAR;
    context.sql_type = SQL_C_CHAR;
    context.buffer_length = static_cast<std::int64_t>(kValueSize);
    context.put_data = true;
    BuildDataColumn(parameters[0].column, SQL_C_CHAR, true);
    for (std::size_t at = 0; at < value.size(); at += kPieceSize) {
      SQLLEN length = static_cast<SQLLEN>(std::min(kPieceSize, value.size() - at));
      ConversionContext piece = context;
      piece.data = const_cast<char*>(value.data() + at);
      piece.length_indicator = &length;
      AssignSqlDataToColumn(parameters[0], piece);
      parameters[0].length = length;
    }
    context.length_indicator = &parameters[0].length;
    ExecutionParameterLiterals literals = ContructExecutionParameters(parameters, contexts, renderer);
    benchmark::DoNotOptimize(literals.literals[0].data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}
BENCHMARK(BM_PutDataPiecesToLiteral)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_MemcpyAndQuoteDoubling(benchmark::State& state) {
  const std::string& value = Value();
  for (auto _ : state) {
    std::string copy(value.size(), '\0');
    std::memcpy(copy.data(), value.data(), value.size());
    std::string literal = "'" + EscapeSingleQuotes(copy) + "'";
    benchmark::DoNotOptimize(literal.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}
BENCHMARK(BM_MemcpyAndQuoteDoubling)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return ombrel::bench::RunWithRatios(argc, argv, {{"BM_PutDataPiecesToLiteral", "BM_MemcpyAndQuoteDoubling", 3.0}});
}
