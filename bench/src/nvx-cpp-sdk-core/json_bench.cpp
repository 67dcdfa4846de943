// Parsing and printing a 1 MB JSON document through the SDK's exact-integer layer, against cJSON alone.
// Target: each SDK figure within 1.5x of its cJSON baseline in the same run.

#include <nvx/core/utils/json/JsonSerializer.h>

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <string>

namespace {

// Times parsing and printing of one synthetic document, each through cJSON and through the SDK.
// Document() builds the text on first use and keeps it, so all four benchmarks work on the same
// bytes. The parse loops include releasing the parsed tree, while the print loops reuse a tree
// parsed beforehand.
const std::string& Document() {
  static const std::string text = [] {
    std::string json = "{\"rows\":[";
    char item[512];
    // Size is tested before each row, so the text ends with the row that reaches 1,048,576 bytes
    // and runs slightly over.
    for (int i = 0; json.size() < 1024 * 1024; ++i) {
      // Row 1, for example, begins with a comma and has score 1.001, active true, bytes 5000000001
      // and x 7. The bytes value exceeds 32 bits, so it exercises wide integers.
      std::snprintf(item, sizeof(item),
                    "%s{\"id\":%d,\"name\":\"row %d with \\\"quotes\\\" and text\",\"score\":%d.%03d,"
                    "\"active\":%s,\"bytes\":%lld,\"tags\":[\"a\",\"b\",\"c\"],\"nested\":{\"x\":%d,\"y\":null}}",
                    i == 0 ? "" : ",", i, i, i % 1000, i % 997, (i % 2) ? "true" : "false",
                    5000000000LL + i, i * 7);
      json += item;
    }
    json += "]}";
    return json;
  }();
  return text;
}

void BM_ParseCJson(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    // The final 1 makes cJSON reject any text after the document.
    cJSON* root = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    benchmark::DoNotOptimize(root);
    cJSON_Delete(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseSdk(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    Nvx::Utils::Json::JsonValue value(text);
    benchmark::DoNotOptimize(value.WasParseSuccessful());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PrintCJson(benchmark::State& state) {
  cJSON* root = cJSON_Parse(Document().c_str());
  for (auto _ : state) {
    char* printed = cJSON_PrintUnformatted(root);
    benchmark::DoNotOptimize(printed);
    cJSON_free(printed);
  }
  cJSON_Delete(root);
  // Counts the source text, not the printed output, in both print benchmarks, so their rates share
  // one basis.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

void BM_PrintSdk(benchmark::State& state) {
  Nvx::Utils::Json::JsonValue value(Document());
  Nvx::Utils::Json::JsonView view = value.View();
  for (auto _ : state) {
    std::string printed = view.WriteCompact();
    benchmark::DoNotOptimize(printed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

}  // namespace

BENCHMARK(BM_ParseCJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSdk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintCJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintSdk)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
