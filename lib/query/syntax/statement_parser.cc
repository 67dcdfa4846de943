#include "query/syntax/statement_parser.h"

namespace ombrel::query::syntax {

bool StatementParser::TokenIs(std::size_t index, LexicalType type) const noexcept {
  if (index >= tokens_.size()) return false;
  const RawToken& tok = tokens_.tokens()[index];
  return tok.terminated && tok.type == type;
}

std::string_view StatementParser::KeywordAt(std::size_t index) const noexcept {
  return TokenIs(index, LexicalType::kIdentifier) ? tokens_.TokenText(index) : std::string_view();
}

bool StatementParser::ConsumeKeyword(std::size_t& position, std::string_view keyword) const noexcept {
  if (!TokenIs(position, LexicalType::kIdentifier) || !AsciiIEquals(tokens_.TokenText(position), keyword)) {
    return false;
  }
  position = tokens_.SkipCodeSpacers(position + 1);
  return true;
}

bool StatementParser::ConsumeToken(std::size_t& position, LexicalType type) const noexcept {
  if (!TokenIs(position, type)) return false;
  position = tokens_.SkipCodeSpacers(position + 1);
  return true;
}

bool StatementParser::ConsumeIdentifier(std::size_t& position) const {
  if (position >= tokens_.size()) return false;
  const auto& toks = tokens_.tokens();
  const RawToken& tok = toks[position];
  if (!tok.terminated) return false;
  switch (tok.type) {
    case LexicalType::kString:
    case LexicalType::kEscapeString: {
      // A string name takes on the strings chained to it across line breaks.
      std::size_t last = position;
      while (true) {
        std::size_t k = last + 1;
        bool line_break = false;
        while (k < toks.size() &&
               (toks[k].type == LexicalType::kWhitespace || toks[k].type == LexicalType::kLineComment)) {
          if (!toks[k].terminated) break;
          if (tokens_.TokenText(k).find_first_of("\n\r") != std::string_view::npos) line_break = true;
          ++k;
        }
        if (k >= toks.size() || !toks[k].terminated || !line_break) break;
        const bool chained = toks[k].type == LexicalType::kString ||
                             (toks[k].type == LexicalType::kEscapeString && tokens_.TokenText(k).front() == '\'');
        if (!chained) break;
        last = k;
      }
      position = tokens_.SkipCodeSpacers(last + 1);
      return true;
    }
    case LexicalType::kIdentifier:
    case LexicalType::kExtendedIdentifier:
    case LexicalType::kDollarString:
    case LexicalType::kQuotedIdentifier:
      position = tokens_.SkipCodeSpacers(position + 1);
      return true;
    default:
      return false;
  }
}

bool StatementParser::SkipParenthesizedTokens(std::size_t& position) const noexcept {
  if (!TokenIs(position, LexicalType::kLeftParen)) return false;
  std::size_t depth = 1;
  std::size_t i = tokens_.SkipCodeSpacers(position + 1);
  while (i < tokens_.size()) {
    if (TokenIs(i, LexicalType::kLeftParen)) {
      ++depth;
    } else if (TokenIs(i, LexicalType::kRightParen)) {
      if (depth == 1) {
        position = tokens_.SkipCodeSpacers(i + 1);
        return true;
      }
      --depth;
    }
    i = tokens_.SkipCodeSpacers(i + 1);
  }
  position = tokens_.size();
  return false;
}

bool StatementParser::SkipCommonTableExpressions(std::size_t& position) const {
  if (!ConsumeKeyword(position, "WITH")) return true;
  ConsumeKeyword(position, "RECURSIVE");
  while (true) {
    if (!ConsumeIdentifier(position)) return false;
    if (TokenIs(position, LexicalType::kLeftParen) && !SkipParenthesizedTokens(position)) return false;
    if (ConsumeKeyword(position, "USING")) {
      if (!ConsumeKeyword(position, "KEY")) return false;
      if (!SkipParenthesizedTokens(position)) return false;
    }
    if (!ConsumeKeyword(position, "AS")) return false;
    const bool has_not = ConsumeKeyword(position, "NOT");
    if (!ConsumeKeyword(position, "MATERIALIZED") && has_not) return false;
    if (!SkipParenthesizedTokens(position)) return false;
    if (!ConsumeToken(position, LexicalType::kComma)) return true;
  }
}

StatementHead StatementParser::ParseStatementHead() const {
  std::size_t p = tokens_.SkipCodeSpacers(0);
  // Opening parentheses and WITH lists may stand before the verb, in any mix.
  while (true) {
    std::size_t q = p;
    while (TokenIs(q, LexicalType::kLeftParen)) q = tokens_.SkipCodeSpacers(q + 1);
    if (!SkipCommonTableExpressions(q)) return {};
    if (q == p) break;
    p = q;
  }
  const std::string_view verb = KeywordAt(p);
  if (verb.empty()) return {};
  StatementHead head;
  head.first_keyword = verb;
  std::size_t q = tokens_.SkipCodeSpacers(p + 1);
  if (AsciiIEquals(verb, "CREATE") || AsciiIEquals(verb, "DROP") || AsciiIEquals(verb, "ALTER")) {
    if (ConsumeKeyword(q, "OR") && !ConsumeKeyword(q, "REPLACE")) return {};
    if (!ConsumeKeyword(q, "TEMPORARY") && !ConsumeKeyword(q, "TEMP")) ConsumeKeyword(q, "EXTERNAL");
    head.materialized = ConsumeKeyword(q, "MATERIALIZED");
    head.second_keyword = KeywordAt(q);
    if (head.second_keyword.empty()) return {};
  } else if (AsciiIEquals(verb, "REFRESH")) {
    head.materialized = ConsumeKeyword(q, "MATERIALIZED");
    head.second_keyword = KeywordAt(q);
    if (head.second_keyword.empty()) return {};
  }
  return head;
}

const KeywordSet& OdbcReservedKeywords() {
  static const KeywordSet kKeywords = {
      "ABSOLUTE", "ACTION", "ADA", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC",
      "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH", "BY",
      "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHAR_LENGTH", "CHARACTER",
      "CHARACTER_LENGTH", "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT",
      "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT",
      "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
      "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DEFERRABLE",
      "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT",
      "DOMAIN", "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC",
      "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN",
      "FORTRAN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "HAVING", "HOUR",
      "IDENTITY", "IMMEDIATE", "IN", "INCLUDE", "INDEX", "INDICATOR", "INITIALLY", "INNER", "INPUT",
      "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISOLATION", "JOIN",
      "KEY", "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER", "MATCH", "MAX", "MIN",
      "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NEXT", "NO", "NONE", "NOT",
      "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER",
      "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "PASCAL", "PLI", "POSITION", "PRECISION", "PREPARE",
      "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL", "REFERENCES",
      "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION",
      "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME", "SPACE", "SQL", "SQLCA",
      "SQLCODE", "SQLERROR", "SQLSTATE", "SQLWARNING", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE",
      "TEMPORARY", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TRAILING",
      "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE",
      "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER",
      "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE",
  };
  return kKeywords;
}

bool IsOdbcReservedKeyword(std::string_view word) {
  const KeywordSet& set = OdbcReservedKeywords();
  return set.find(word) != set.end();
}

std::optional<std::int32_t> ParseNonNegativeInt(std::string_view text) noexcept {
  const std::string_view t = TrimClassicSpace(text);
  if (t.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return std::nullopt;  // beyond the 32-bit range either way
  }
  if (negative) {
    if (value != 0) return std::nullopt;
    return 0;
  }
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace ombrel::query::syntax
