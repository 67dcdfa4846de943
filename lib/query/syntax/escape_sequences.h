#pragma once
// Rewriting of ODBC escape sequences ({fn ...}, {oj ...}, {limit n}, {d '...'},
// {t '...'}, {ts '...'}, {interval ...}, {escape '...'}) into an engine's SQL.
// The engine-specific choices are made by the dialect's EscapeSequenceHandlers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/lexer.h"

namespace ombrel::query::syntax {

struct ProcessedQuery {
  std::string text;
  std::size_t parameter_count = 0;
  // Empty when the markers of `text` appear in their input order; otherwise
  // element k is the 0-based input ordinal of the k-th marker of `text`.
  std::vector<std::size_t> parameter_order;
};

class EscapeSequenceHandlers {
 public:
  explicit EscapeSequenceHandlers(const LexerRules& rules) : rules_(rules) {}
  virtual ~EscapeSequenceHandlers() = default;

  // Appends the SQL keyword of a literal clause type (d, t, ts, ...) and gives
  // true, or gives false when the type is no literal clause.
  virtual bool TryResolveLiteralClause(const std::string& type, std::string& output) const = 0;
  virtual bool IsFunctionSupported(std::string_view name) const = 0;
  virtual std::string_view UnsupportedFunctionSqlState() const { return "HY000"; }
  // 1-based argument positions in the order the rewrite emits them; empty means
  // written order.
  virtual const std::vector<std::size_t>& FunctionArgumentOrder(std::string_view name) const;
  // `arguments` holds the function name as written and then each argument text.
  virtual void ProcessFunction(std::string& output, std::vector<std::string>& arguments) const = 0;
  virtual BracePolicy brace_policy() const = 0;

  const LexerRules& rules() const noexcept { return rules_; }

 protected:
  LexerRules rules_;
};

ProcessedQuery ParseEscapeSequences(std::string_view query, bool process_escapes,
                                    const EscapeSequenceHandlers& handlers);

// The same over the token list of the whole query. ParseEscapeSequences takes a
// shorter way where the dialect's rules allow one and gives the same result.
ProcessedQuery ParseEscapeSequencesByTokens(std::string_view query, bool process_escapes,
                                            const EscapeSequenceHandlers& handlers);

// Whether the function may be written without parentheses: CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP, CURDATE, CURTIME, and NOW in the dialects
// whose lexer has escape strings.
bool IsOperator(std::string_view name, const LexerRules& rules) noexcept;

}  // namespace ombrel::query::syntax
