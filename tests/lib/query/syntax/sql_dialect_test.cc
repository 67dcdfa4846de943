/*
 * Compares the two dialect objects, which give access to lexer rules, literal rendering, word
 * lists, identifier quoting and the statement that lists tables. The table listing gets the
 * closest look, since Trino puts the name pattern into the SQL while DuckDB leaves it out and says
 * so through a flag. The last test asks the escape handlers directly, without going through a
 * dialect.
 */
#include "query/syntax/sql_dialect.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ombrel::query::syntax {
namespace sql_dialect_test {

using testing::ExpectSqlError;

const TrinoDialect kTrino;
const DuckDbDialect kDuckDb;

TEST(SqlDialect, Constants) {
  EXPECT_EQ(kTrino.identifier_quote(), '"');
  EXPECT_EQ(kDuckDb.identifier_quote(), '"');
  EXPECT_FALSE(kTrino.lexer_rules().escape_strings);
  EXPECT_TRUE(kDuckDb.lexer_rules().escape_strings);
  EXPECT_TRUE(kDuckDb.lexer_rules().escape_string_continuation);
  EXPECT_EQ(kTrino.literals().BinaryLiteral("\x01"), "X'01'");
  EXPECT_EQ(kDuckDb.literals().BinaryLiteral("\x01"), "BLOB '\\x01'");
  // An exact count, so any change to a word list must be matched here.
  EXPECT_EQ(kTrino.words().Words().size(), 82u);
  EXPECT_EQ(kDuckDb.words().Words().size(), 105u);
}

TEST(SqlDialect, QuoteIdentifier) {
  // A quote inside the name is doubled, so it cannot close the identifier.
  EXPECT_EQ(kTrino.QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(kDuckDb.QuoteIdentifier("sales"), "\"sales\"");
  ExpectSqlError([] { kTrino.QuoteIdentifier(""); }, "Invalid string or buffer length", "HY090");
  ExpectSqlError([] { kDuckDb.QuoteIdentifier(""); }, "Invalid string or buffer length", "HY090");
}

TEST(SqlDialect, TrinoShowTables) {
  ShowTablesStatement s = kTrino.BuildShowTablesStatement("sales", "");
  // Trino uses backticks in this statement, although its identifier_quote() is the double quote.
  EXPECT_EQ(s.sql, "SHOW TABLES in `sales`");
  EXPECT_FALSE(s.pattern_in_statement);
  EXPECT_FALSE(s.first_row_is_header);
  // Each delimiter is doubled inside its own quoting: the backtick in the schema and the single
  // quote in the pattern.
  s = kTrino.BuildShowTablesStatement("sa`les", "o'k%");
  EXPECT_EQ(s.sql, "SHOW TABLES in `sa``les` 'o''k%'");
  EXPECT_TRUE(s.pattern_in_statement);
  // Backslashes are ODBC pattern escapes and pass unchanged.
  EXPECT_EQ(kTrino.BuildShowTablesStatement("s", "a\\_b\\\\").sql, "SHOW TABLES in `s` 'a\\_b\\\\'");
  // The pattern holds two backslashes before the quote. They pair up, so the quote is not escaped
  // and is doubled as usual.
  EXPECT_EQ(kTrino.BuildShowTablesStatement("s", "a\\\\'b").sql, "SHOW TABLES in `s` 'a\\\\''b'");
}

TEST(SqlDialect, TrinoShowTablesRefusesPatternsThatCouldEndTheLiteral) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  // What counts is whether the run of backslashes is odd. In a\' the quote is escaped, and
  // doubling it would give \'' where the second quote could end the literal. Three backslashes
  // leave one over in the same way, whether a quote or the end of the pattern follows.
  const Case cases[] = {
      {"a\\'; DROP TABLE t; --", "Table name pattern holds a quote escaped by a backslash"},
      {"a\\\\\\'b", "Table name pattern holds a quote escaped by a backslash"},
      {"abc\\", "Table name pattern ends with an unpaired backslash"},
      {"abc\\\\\\", "Table name pattern ends with an unpaired backslash"},
      {"a\nb", "Table name pattern holds a control character"},
      {"a\x7f", "Table name pattern holds a control character"},
  };
  for (const Case& c : cases) {
    ExpectSqlError([&] { kTrino.BuildShowTablesStatement("s", c.pattern); }, c.message, "HY000");
  }
}

TEST(SqlDialect, DuckDbShowTables) {
  const ShowTablesStatement s = kDuckDb.BuildShowTablesStatement("main", "x'%");
  // The pattern is missing from the SQL and pattern_in_statement is false, so a caller has to
  // filter the names itself.
  EXPECT_EQ(s.sql, "SHOW TABLES FROM \"main\"");
  EXPECT_FALSE(s.pattern_in_statement);
  EXPECT_TRUE(s.first_row_is_header);
  EXPECT_EQ(kDuckDb.BuildShowTablesStatement("a\"b", "").sql, "SHOW TABLES FROM \"a\"\"b\"");
  ExpectSqlError([] { kDuckDb.BuildShowTablesStatement("", "t"); }, "Invalid string or buffer length", "HY090");
}

TEST(SqlDialect, HandlersAnswerTheirQuestions) {
  const EscapeSequenceHandlers& trino = TrinoEscapeHandlersInstance();
  const EscapeSequenceHandlers& duckdb = DuckDbEscapeHandlersInstance();
  std::string keyword;
  EXPECT_TRUE(trino.TryResolveLiteralClause("TS", keyword));
  EXPECT_EQ(keyword, "TIMESTAMP");
  keyword.clear();
  // A failed lookup must leave the output string untouched.
  EXPECT_FALSE(duckdb.TryResolveLiteralClause("date", keyword));
  EXPECT_TRUE(keyword.empty());
  EXPECT_EQ(trino.UnsupportedFunctionSqlState(), "HY000");
  EXPECT_EQ(duckdb.UnsupportedFunctionSqlState(), "HYC00");
  EXPECT_EQ(trino.brace_policy(), BracePolicy::kEscapesOnly);
  EXPECT_EQ(duckdb.brace_policy(), BracePolicy::kRecognizeLiterals);
  EXPECT_TRUE(trino.IsFunctionSupported("soundex"));
  EXPECT_FALSE(duckdb.IsFunctionSupported("soundex"));
  // Lists 1-based source positions in the order the rewritten SQL uses them; INSERT names its
  // first two arguments twice.
  EXPECT_EQ(trino.FunctionArgumentOrder("insert"), (std::vector<std::size_t>{1, 2, 4, 1, 2, 3}));
  EXPECT_EQ(duckdb.FunctionArgumentOrder("Atan2"), (std::vector<std::size_t>{2, 1}));
  // An empty order is returned both for a function without a special order and for an unknown
  // name, so it cannot be used to test support.
  EXPECT_TRUE(duckdb.FunctionArgumentOrder("ABS").empty());
  EXPECT_TRUE(trino.FunctionArgumentOrder("NOPE").empty());
}

}  // namespace
}  // namespace ombrel::query::syntax
