#pragma once
// An engine's SQL dialect as the rest of the driver sees it: escape processing,
// the statement that lists a schema's tables, identifier quoting, literal
// renderer, reserved words and lexer switches.

#include <string>
#include <string_view>

#include "query/syntax/duckdb_type_vocabulary.h"
#include "query/syntax/escape_sequences.h"
#include "query/syntax/lexer.h"
#include "query/syntax/literal_renderer.h"
#include "query/syntax/type_vocabulary.h"

namespace ombrel::query::syntax {

struct ShowTablesStatement {
  std::string sql;
  // The table pattern is part of the statement; when false the caller filters
  // the returned names itself.
  bool pattern_in_statement = false;
  // The first result row holds column headings and is to be skipped.
  bool first_row_is_header = false;
};

class SqlDialect {
 public:
  virtual ~SqlDialect() = default;

  virtual ProcessedQuery ProcessEscapeSequences(const std::string& query, bool process_escapes) const = 0;
  virtual ShowTablesStatement BuildShowTablesStatement(const std::string& schema,
                                                       const std::string& table_pattern) const = 0;
  virtual char identifier_quote() const = 0;
  virtual const LiteralRenderer& literals() const = 0;
  virtual const ReservedWords& words() const = 0;
  virtual const LexerRules& lexer_rules() const = 0;

  // The name between quote characters with every quote character in it doubled;
  // HY090 for an empty name.
  std::string QuoteIdentifier(std::string_view name) const;
};

class TrinoDialect final : public SqlDialect {
 public:
  ProcessedQuery ProcessEscapeSequences(const std::string& query, bool process_escapes) const override;
  // The table pattern is embedded as a string literal. A pattern that could end
  // that literal early is refused with HY000.
  ShowTablesStatement BuildShowTablesStatement(const std::string& schema,
                                               const std::string& table_pattern) const override;
  char identifier_quote() const override { return '"'; }
  const LiteralRenderer& literals() const override { return literals_; }
  const ReservedWords& words() const override { return words_; }
  const LexerRules& lexer_rules() const override { return rules_; }

 private:
  TrinoLiteralRenderer literals_;
  TrinoReservedWords words_;
  LexerRules rules_{};
};

class DuckDbDialect final : public SqlDialect {
 public:
  ProcessedQuery ProcessEscapeSequences(const std::string& query, bool process_escapes) const override;
  ShowTablesStatement BuildShowTablesStatement(const std::string& schema,
                                               const std::string& table_pattern) const override;
  char identifier_quote() const override { return '"'; }
  const LiteralRenderer& literals() const override { return literals_; }
  const ReservedWords& words() const override { return words_; }
  const LexerRules& lexer_rules() const override { return rules_; }

 private:
  DuckDbLiteralRenderer literals_;
  DuckDbReservedWords words_;
  LexerRules rules_{true, true, true, true, true, true, true};
};

// The escape handlers of each dialect, exposed for tests and for callers that
// rewrite one function call.
const EscapeSequenceHandlers& TrinoEscapeHandlersInstance();
const EscapeSequenceHandlers& DuckDbEscapeHandlersInstance();

}  // namespace ombrel::query::syntax
