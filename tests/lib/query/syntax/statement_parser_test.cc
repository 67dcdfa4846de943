/*
 * Checks the statement parser, which reads the leading keywords of a statement from its tokens,
 * along with small helpers for reserved words, integers and splitting. ParseHead takes the route
 * most cases use: it tokenizes the text under a set of lexer rules, parses the head and copies it
 * into a comparable struct. Malformed input gives an empty head or an empty optional, not an
 * exception.
 */
#include "query/syntax/statement_parser.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>

namespace ombrel::query::syntax {
namespace statement_parser_test {

constexpr LexerRules kTrino{};
// The seven flags are set by position, so a field inserted or moved in LexerRules changes what
// this line means.
constexpr LexerRules kDuckDb{true, true, true, true, true, true, true};

// Holds its own copies of the keywords, so a result can be used after the tokenizer inside
// ParseHead is gone.
struct Head {
  std::string first;
  std::string second;
  bool materialized = false;
  bool operator==(const Head& o) const {
    return first == o.first && second == o.second && materialized == o.materialized;
  }
};

// Lets a failed comparison print readable heads.
std::ostream& operator<<(std::ostream& os, const Head& h) {
  return os << "(" << h.first << ", " << h.second << ", " << h.materialized << ")";
}

Head ParseHead(const std::string& sql, const LexerRules& rules = kDuckDb) {
  const auto tz = SemanticTokenizer::Tokenize(sql, rules, BracePolicy::kRecognizeLiterals);
  const StatementHead h = StatementParser(tz).ParseStatementHead();
  return {std::string(h.first_keyword), std::string(h.second_keyword), h.materialized};
}

TEST(StatementHead, Table) {
  struct Case {
    const char* sql;
    Head head;
  };
  // Keywords keep the case of the source. Modifiers such as OR REPLACE, TEMP or EXTERNAL are
  // skipped, and MATERIALIZED only sets the flag. A WITH list is passed over to reach the main
  // statement, but a broken one gives an empty head: NOT needs MATERIALIZED after it and USING
  // needs KEY. A name in the list may be a string, even one continued on the next line, but not a
  // number. CREATE, DROP and REFRESH give nothing without an object keyword, not a half-filled
  // head.
  const Case cases[] = {
      {"", {}},
      {"/* only */ -- comments\n", {}},
      {"/* c */ -- x\nselect 1", {"select", "", false}},
      {"CREATE OR REPLACE TEMP VIEW v AS SELECT 1", {"CREATE", "VIEW", false}},
      {"create materialized view m as select 1", {"create", "view", true}},
      {"CREATE EXTERNAL TABLE t (a int)", {"CREATE", "TABLE", false}},
      {"CREATE TEMPORARY TABLE t (a int)", {"CREATE", "TABLE", false}},
      {"ALTER TABLE t ADD COLUMN c int", {"ALTER", "TABLE", false}},
      {"REFRESH MATERIALIZED VIEW m", {"REFRESH", "VIEW", true}},
      {"REFRESH VIEW x", {"REFRESH", "VIEW", false}},
      {"REFRESH", {}},
      {"((SELECT 1))", {"SELECT", "", false}},
      {"WITH a AS (SELECT 1) SELECT * FROM a", {"SELECT", "", false}},
      {"WITH RECURSIVE t(n) USING KEY (n) AS NOT MATERIALIZED (SELECT 1), u AS (SELECT 2) "
       "INSERT INTO x SELECT * FROM t",
       {"INSERT", "", false}},
      {"(WITH a AS (SELECT 1) (SELECT * FROM a))", {"SELECT", "", false}},
      {"WITH a AS MATERIALIZED (SELECT 1) SELECT 1", {"SELECT", "", false}},
      {"WITH t AS NOT (SELECT 1) SELECT 1", {}},
      {"WITH t USING (n) AS (SELECT 1) SELECT 1", {}},
      {"WITH t AS (SELECT 1 SELECT 1", {}},
      {"WITH 'name' AS (SELECT 1) SELECT 1", {"SELECT", "", false}},
      {"WITH 'na'\n'me' AS (SELECT 1) SELECT 1", {"SELECT", "", false}},
      {"WITH \"q\" AS (SELECT 1), $$d$$ AS (SELECT 2) DELETE FROM x", {"DELETE", "", false}},
      {"WITH 1 AS (SELECT 1) SELECT 1", {}},
      {"DROP TABLE t", {"DROP", "TABLE", false}},
      {"DROP \"table\" t", {}},
      {"CREATE OR TABLE t", {}},
      {"CREATE", {}},
      {"\"SELECT\" 1", {}},
      {"? SELECT", {}},
      {"'unterminated", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHead(c.sql), c.head) << c.sql;
}

TEST(StatementHead, UnterminatedParenthesisIsNoHead) {
  // The open string swallows the closing parenthesis, so the body of a never ends.
  EXPECT_EQ(ParseHead("WITH a AS (SELECT '1) SELECT 1", kTrino), Head{});
}

TEST(StatementParser, SkipParenthesizedTokens) {
  const auto tz = SemanticTokenizer::Tokenize("(a (b) c) d", kTrino, BracePolicy::kEscapesOnly);
  const StatementParser parser(tz);
  std::size_t p = 0;
  // On success the position moves past the matching parenthesis, not the first one, and lands on
  // d.
  EXPECT_TRUE(parser.SkipParenthesizedTokens(p));
  EXPECT_EQ(tz.TokenText(p), "d");
  std::size_t q = 1;
  // Starting at a token that is not an opening parenthesis fails and leaves the position alone.
  EXPECT_FALSE(parser.SkipParenthesizedTokens(q));
  EXPECT_EQ(q, 1u);
  const auto open = SemanticTokenizer::Tokenize("(a (b)", kTrino, BracePolicy::kEscapesOnly);
  std::size_t r = 0;
  EXPECT_FALSE(StatementParser(open).SkipParenthesizedTokens(r));
  // An unclosed group also returns false, but the position has moved to the end, so a caller that
  // wants to go on must save it first.
  EXPECT_EQ(r, open.size());
}

TEST(OdbcReservedKeywords, MatchTheOdbcHeaderList) {
  // The ODBC header publishes the list as one comma-separated text, in which a
  // missing comma runs ROWS and SCHEMA together; both are keywords of ODBC.
  std::set<std::string> header_words;
  for (const std::string_view w : SplitOn(SQL_ODBC_KEYWORDS, ',')) {
    if (w == "ROWSSCHEMA") {
      header_words.emplace("ROWS");
      header_words.emplace("SCHEMA");
    } else {
      header_words.emplace(TrimClassicSpace(w));
    }
  }
  const KeywordSet& ours = OdbcReservedKeywords();
  EXPECT_EQ(ours.size(), 236u);
  // Comparing whole sets catches both missing and extra words.
  EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), header_words);
  for (const char* w : {"select", "End-Exec", "pli", "ROWS", "SCHEMA", "sqlwarning", "Zone"}) {
    EXPECT_TRUE(IsOdbcReservedKeyword(w)) << w;
  }
  // Only whole words match, so SELECTS is not reserved, and neither is the empty string.
  for (const char* w : {"LIMIT", "MAP", "", "SELECTS"}) EXPECT_FALSE(IsOdbcReservedKeyword(w)) << w;
}

TEST(ParseNonNegativeInt, Table) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Surrounding blanks are trimmed, but a plus sign is refused, and a minus is accepted only for
  // zero. 2147483647 is the largest 32-bit value; one more gives nullopt instead of wrapping, as
  // does a number too long for 64 bits. The last text starts with a UTF-8 no-break space, which is
  // not trimmed; its literal is split so that the 1 is not read as part of the hex escape.
  const Case cases[] = {
      {"  007  ", 7},     {"", std::nullopt},      {"   ", std::nullopt},          {"+5", std::nullopt},
      {"-5", std::nullopt}, {"12a", std::nullopt}, {"2147483648", std::nullopt}, {"2147483647", 2147483647},
      {"-0", 0},          {"-", std::nullopt},     {"1 2", std::nullopt},          {"\t42\n", 42},
      {"99999999999999999999", std::nullopt},      {"0", 0},                       {"\xC2\xA0" "1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNonNegativeInt(c.text), c.value) << "'" << c.text << "'";
}

TEST(SplitOn, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  // The result has one piece more than there are separators, so empty text still gives one empty
  // piece and a trailing separator adds one.
  EXPECT_EQ(SplitOn("a::b", ':'), (V{"a", "", "b"}));
  EXPECT_EQ(SplitOn("abc", ':'), (V{"abc"}));
  EXPECT_EQ(SplitOn("", ':'), (V{""}));
  EXPECT_EQ(SplitOn("a,", ','), (V{"a", ""}));
  EXPECT_EQ(SplitOn(",", ','), (V{"", ""}));
}

}  // namespace
}  // namespace ombrel::query::syntax
