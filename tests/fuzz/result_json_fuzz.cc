// libFuzzer target of the result readers: a page of GetQueryResults as JSON,
// and a newline-delimited batch body whose lines are metadata, rows or a
// token, with the repair of tab-delimited rows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nvx/core/utils/crypto/Factories.h>

#include "client/ombrel_model.h"
#include "result_set_fetcher/tab_delimited.h"

using Nvx::Utils::Json::JsonValue;

// The readers never start a query, so the request token's random source is
// left to the library's operating-system fallback.
namespace Nvx::Utils::Crypto {
std::shared_ptr<SecureRandomBytes> CreateSecureRandomBytesImplementation() { return nullptr; }
}  // namespace Nvx::Utils::Crypto

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    const JsonValue page{std::string(input)};
    if (page.WasParseSuccessful()) {
      const Nvx::Ombrel::Model::GetQueryResultsResult result(page.View());
      for (std::size_t r = 0; r < result.RowCount(); ++r) {
        for (const auto& cell : result.Row(r)) {
          if (cell && cell->size() > 1 << 20) std::abort();  // cannot exceed the input
        }
      }
    }
    // The in-place reader gives what the document reader gives, or declines.
    Nvx::Ombrel::Model::GetQueryResultsResult in_place;
    in_place.Body().assign(input);
    if (in_place.ReadBody() != page.WasParseSuccessful()) std::abort();
    if (page.WasParseSuccessful()) {
      const Nvx::Ombrel::Model::GetQueryResultsResult result(page.View());
      if (in_place.RowCount() != result.RowCount() || in_place.GetNextToken() != result.GetNextToken() ||
          in_place.GetUpdateCount() != result.GetUpdateCount() ||
          in_place.GetColumnInfo().size() != result.GetColumnInfo().size()) {
        std::abort();
      }
      for (std::size_t r = 0; r < result.RowCount(); ++r) {
        if (in_place.Row(r) != result.Row(r)) std::abort();
      }
    }
    return 0;
  }
  // Line by line, as the streamed fetcher reads a body.
  std::size_t start = 0;
  bool first = true;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string line(input.substr(start, end - start));
    const JsonValue document(line);
    if (document.WasParseSuccessful()) {
      if (first) {
        (void)Nvx::Ombrel::Model::ReadResultSetMetadata(document.View());
      } else {
        for (const auto& cell : Nvx::Ombrel::Model::ReadRow(document.View())) {
          if (!cell) continue;
          // The repaired row holds one text per tab-separated field, unchanged.
          const JsonValue repaired(TransformTabDelimitedResponse(*cell));
          if (!repaired.WasParseSuccessful()) std::abort();
          const auto fields = Nvx::Ombrel::Model::ReadRow(repaired.View());
          std::size_t tabs = 0;
          for (char c : *cell) tabs += c == '\t';
          if (!cell->empty() && fields.size() != tabs + 1) std::abort();
          if (cell->empty() && !fields.empty()) std::abort();
        }
      }
    }
    first = false;
    if (end == input.size()) break;
    start = end + 1;
  }
  return 0;
}
