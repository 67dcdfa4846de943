// The escape translation of both dialects over any text: it rewrites the text
// or refuses it with an SqlException, never another failure; and a refusal
// becomes a diagnostic record with a state and a message that both wide forms
// can hand out, whatever bytes the text held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diagnostics.h"
#include "query/syntax/sql_dialect.h"
#include "sql_exception.h"
#include "text_encoding.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Translate(const ombrel::query::syntax::SqlDialect& dialect, const std::string& text) {
  for (const bool rewrite : {true, false}) {
    try {
      const ombrel::query::syntax::ProcessedQuery processed = dialect.ProcessEscapeSequences(text, rewrite);
      for (const std::size_t ordinal : processed.parameter_order) Check(ordinal < processed.parameter_count);
    } catch (const SqlException& e) {
      DiagnosticManager diagnostics;
      diagnostics.InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError());
      StatusRecord record;
      Check(diagnostics.CopyRecord(1, record) == SQL_SUCCESS);
      Check(record.sql_state.size() == 5 && !record.message_text.empty());
      try {
        utf16::FromUtf8(record.message_text);
        utf32::FromUtf8(record.message_text);
      } catch (...) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const ombrel::query::syntax::DuckDbDialect duckdb;
  static const ombrel::query::syntax::TrinoDialect trino;
  Translate(duckdb, text);
  Translate(trino, text);
  return 0;
}
