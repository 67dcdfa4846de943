#pragma once
// Reads the head of a SQL statement (the verb and, for CREATE, DROP, ALTER and
// REFRESH, the object word) so the statement can be classified, plus a few
// small text services of the dialect layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/ascii_case.h"
#include "query/syntax/lexer.h"

namespace ombrel::query::syntax {

struct StatementHead {
  std::string_view first_keyword;   // the verb as written; empty when no head was found
  std::string_view second_keyword;  // the object word of CREATE, DROP, ALTER and REFRESH
  bool materialized = false;        // MATERIALIZED stood between the verb and the object word
};

class StatementParser {
 public:
  explicit StatementParser(const SemanticTokenizer& tokens) noexcept : tokens_(tokens) {}

  StatementHead ParseStatementHead() const;

  bool TokenIs(std::size_t index, LexicalType type) const noexcept;
  std::string_view KeywordAt(std::size_t index) const noexcept;
  bool ConsumeKeyword(std::size_t& position, std::string_view keyword) const noexcept;
  bool ConsumeToken(std::size_t& position, LexicalType type) const noexcept;
  bool ConsumeIdentifier(std::size_t& position) const;
  bool SkipParenthesizedTokens(std::size_t& position) const noexcept;
  bool SkipCommonTableExpressions(std::size_t& position) const;

 private:
  const SemanticTokenizer& tokens_;
};

using KeywordSet = std::set<std::string, CaseInsensitiveComp>;

// The ODBC reserved keywords (236 words).
const KeywordSet& OdbcReservedKeywords();
bool IsOdbcReservedKeyword(std::string_view word);

// A non-negative 32-bit decimal integer surrounded by optional white space.
std::optional<std::int32_t> ParseNonNegativeInt(std::string_view text) noexcept;

// The pieces between separators, empty pieces included; views into `text`.
std::vector<std::string_view> SplitOn(std::string_view text, char separator);

}  // namespace ombrel::query::syntax
