/*
 * Tests the rewriting of ODBC escape sequences for the Trino and DuckDB dialects: the text
 * produced, the parameter count, the order in which parameters feed the rewritten markers, and the
 * exact error with its SQLSTATE. The first tests use fixed cases through ProcessEscapeSequences.
 * The later ones feed random or shifted texts to both ParseEscapeSequences and
 * ParseEscapeSequencesByTokens and require identical results, so the token path acts as the model
 * for the short path. Random texts come from fixed seeds, and the lower bounds on accepted texts
 * keep those tests from passing on errors alone.
 */
#include "query/syntax/escape_sequences.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/sql_dialect.h"
#include "test_support.h"

namespace ombrel::query::syntax {
namespace {

using testing::ExpectSqlError;

const TrinoDialect kTrino;
const DuckDbDialect kDuckDb;

// Only the text is kept; count and order are dropped, and an SqlException passes through to the
// calling test.
std::string TrinoText(const std::string& sql) { return kTrino.ProcessEscapeSequences(sql, true).text; }
std::string DuckText(const std::string& sql) { return kDuckDb.ProcessEscapeSequences(sql, true).text; }

// Of the three question marks only two are parameters, as the one in the line comment does not
// count. The braces in the block comment and the "{fn" inside the string must not start an escape
// either. An empty parameter_order means that the markers kept their original order, not that
// there are none.
TEST(EscapeSequences, TextWithoutEscapesPassesUnchanged) {
  const std::string sql = "SELECT a, ? -- c ?\n /* } { */ FROM t WHERE x = '{fn' AND y = ?  ";
  for (const SqlDialect* d : std::initializer_list<const SqlDialect*>{&kTrino, &kDuckDb}) {
    const ProcessedQuery q = d->ProcessEscapeSequences(sql, true);
    EXPECT_EQ(q.text, sql);
    EXPECT_EQ(q.parameter_count, 2u);
    EXPECT_TRUE(q.parameter_order.empty());
  }
}

// With the second argument false the unknown function FOO passes through, while the same kind of
// call with true raises an error in UnsupportedFunctionCarriesTheDialectState. Markers are still
// counted, and an open string is still an error. Its position is the text's length: 7 bytes for
// "SELECT " and 4 for the open string give 11.
TEST(EscapeSequences, NoScanLeavesEscapesButStillChecksStrings) {
  const ProcessedQuery q = kTrino.ProcessEscapeSequences("SELECT {fn FOO(?)}", false);
  EXPECT_EQ(q.text, "SELECT {fn FOO(?)}");
  EXPECT_EQ(q.parameter_count, 1u);
  ExpectSqlError([] { kTrino.ProcessEscapeSequences("SELECT 'abc", false); },
                 "Expected \"'\" at end of string literal, found end of statement at position 11", "HY000");
}

// Both dialects must give the same text here. The type keyword matches in either case, and blanks
// next to the braces disappear, but comments after the literal stay. In the "-- b" case the line
// break belongs to the comment and so survives, while the two blanks behind it are dropped;
// without that break, SQL following the escape would become part of the comment.
TEST(EscapeSequences, LiteralClauses) {
  struct Case {
    const char* sql;
    const char* text;
  };
  const Case cases[] = {
      {"SELECT {d '2024-01-31'}, {ts '2024-01-31 10:00:00'}, {t '10:00:00'}",
       "SELECT DATE '2024-01-31', TIMESTAMP '2024-01-31 10:00:00', TIME '10:00:00'"},
      {"SELECT {d '2024-01-31'}, {t '10:00:00'}", "SELECT DATE '2024-01-31', TIME '10:00:00'"},
      {"{ D   '2024-01-31'   }", "DATE '2024-01-31'"},
      {"{Ts '2024-01-31 00:00:00'}", "TIMESTAMP '2024-01-31 00:00:00'"},
      {"x LIKE 'a!%' {escape '!'}", "x LIKE 'a!%' ESCAPE '!'"},
      {"{interval '2' DAY}", "INTERVAL '2' DAY"},
      {"{interval {fn ABS(-2)} DAY }", "INTERVAL ABS(-2) DAY"},
      {"{d '2024-01-31' /* day */}", "DATE '2024-01-31' /* day */"},
      {"{d '2024-01-31'  /* a */ -- b\n  }", "DATE '2024-01-31'  /* a */ -- b\n"},
      {"{oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k }", "t1 LEFT OUTER JOIN t2 ON t1.k = t2.k"},
      {"{oj a LEFT JOIN b ON {fn ABS(a.x)} = b.y}", "a LEFT JOIN b ON ABS(a.x) = b.y"},
      {"SELECT 1 {limit 10}", "SELECT 1 LIMIT 10"},
      {"SELECT 1 {limit 0 }", "SELECT 1 LIMIT 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrinoText(c.sql), c.text) << c.sql;
    EXPECT_EQ(DuckText(c.sql), c.text) << c.sql;
  }
}

// Positions are zero-based byte offsets, and "end of statement" reports the length of the text. In
// "{limit 10x}" the digits sit at 7 and 8, so the error names "x" at 9. In "{fn ABS(1}" the brace
// does not close the open argument list, so the error is the missing ")" at the end, 10. A type
// must match as a whole word: "date" is unsupported although "d" is known. The last case quotes
// both bytes of a two-byte character, as half of it would make the message invalid UTF-8.
TEST(EscapeSequences, SyntaxErrors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT {", "Expected space after escape sequence type, found end of statement at position 8"},
      {"{ }", "Expected escape sequence type, found \"}\" at position 2"},
      {"{d", "Expected space after escape sequence type, found end of statement at position 2"},
      {"{d'2024-01-31'}", "Expected end of escape sequence type, found \"'\" at position 2"},
      {"{d 2024}", "Expected date literal, found \"2\" at position 3"},
      {"{t E'x'}", "Expected time literal, found \"E\" at position 3"},
      {"{ts }", "Expected timestamp literal, found \"}\" at position 4"},
      {"{escape \"!\"}", "Expected escape literal, found \"\"\" at position 8"},
      {"{d '2024", "Expected \"'\" at end of date literal, found end of statement at position 8"},
      {"{d '2024' x}", "Expected end of escape sequence, found \"x\" at position 10"},
      {"{d '2024'", "Expected end of escape sequence, found end of statement at position 9"},
      {"{oj }", "Expected outer join, found \"}\" at position 4"},
      {"{interval }", "Expected interval literal, found \"}\" at position 10"},
      {"{limit x}", "Expected limit to be a positive integer, found \"x\" at position 7"},
      {"{limit 10x}", "Expected limit to be a positive integer, found \"x\" at position 9"},
      {"{limit -1}", "Expected limit to be a positive integer, found \"-\" at position 7"},
      {"{limit 10 x}", "Expected end of escape sequence, found \"x\" at position 10"},
      {"{call p(1)}", "Unsupported escape sequence type \"call\" at position 1"},
      {"{date '2024-01-31'}", "Unsupported escape sequence type \"date\" at position 1"},
      {"{fn ", "Expected \"(\" after function name, found end of statement at position 4"},
      {"{fn (1)}", "Expected function name, found \"(\" at position 4"},
      {"{fn ABS", "Expected \"(\" after function name, found end of statement at position 7"},
      {"{fn ABS}", "Expected \"(\" after function name, found \"}\" at position 7"},
      {"{fn ABS(", "Expected end of function arguments, found end of statement at position 8"},
      {"{fn ABS(1}", "Expected \")\" after function arguments, found end of statement at position 10"},
      {"{fn ABS(1)", "Expected end of escape sequence, found end of statement at position 10"},
      {"{fn ABS('x)}", "Expected \"'\" at end of string literal, found end of statement at position 12"},
      {"{fn ABS(1) /* x", "Expected end of multi line comment, found end of statement at position 15"},
      {"SELECT 'x", "Expected \"'\" at end of string literal, found end of statement at position 9"},
      {"{\xC3\xA9 1}", "Expected escape sequence type, found \"\xC3\xA9\" at position 1"},
  };
  for (const Case& c : cases) {
    ExpectSqlError([&] { kTrino.ProcessEscapeSequences(c.sql, true); }, c.message, "HY000");
  }
}

// The message is the same in both dialects and only the SQLSTATE differs: HY000 for Trino, HYC00
// for DuckDB. The name is quoted as written, so "soundex" stays in lower case, and the position is
// that of the name: 7 bytes of "SELECT " plus 4 of "{fn " give 11.
TEST(EscapeSequences, UnsupportedFunctionCarriesTheDialectState) {
  ExpectSqlError([] { kTrino.ProcessEscapeSequences("SELECT {fn FOO(1)}", true); },
                 "The function \"FOO\" is not supported at position 11", "HY000");
  ExpectSqlError([] { kDuckDb.ProcessEscapeSequences("SELECT {fn FOO(1)}", true); },
                 "The function \"FOO\" is not supported at position 11", "HYC00");
  ExpectSqlError([] { kDuckDb.ProcessEscapeSequences("{fn soundex('x')}", true); },
                 "The function \"soundex\" is not supported at position 4", "HYC00");
}

// Which names may stand without parentheses depends on the dialect: NOW is accepted for DuckDB,
// but Trino demands the "(" and reports the closing brace at 14. The output need not resemble the
// input, as curtime becomes CURRENT_TIME and NOW gains both parentheses and a cast.
TEST(EscapeSequences, OperatorsWithoutParentheses) {
  EXPECT_EQ(TrinoText("SELECT {fn CURRENT_DATE}"), "SELECT CURRENT_DATE");
  EXPECT_EQ(TrinoText("SELECT {fn curtime }"), "SELECT CURRENT_TIME");
  EXPECT_EQ(DuckText("SELECT {fn NOW}"), "SELECT NOW()::TIMESTAMP");
  ExpectSqlError([] { kTrino.ProcessEscapeSequences("SELECT {fn NOW}", true); },
                 "Expected \"(\" after function name, found \"}\" at position 14", "HY000");
}

// Pins both sides of the limit: 100 levels are rewritten, 101 are refused. Each opening "{fn ABS("
// takes 8 bytes, so the brace of level 101 stands at 100 * 8 = 800, which is the position
// reported.
TEST(EscapeSequences, NestingDepthLimit) {
  auto nested = [](int levels) {
    std::string sql;
    for (int i = 0; i < levels; ++i) sql += "{fn ABS(";
    sql += "1";
    for (int i = 0; i < levels; ++i) sql += ")}";
    return sql;
  };
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "ABS(";
  expected += "1" + std::string(100, ')');
  EXPECT_EQ(TrinoText(nested(100)), expected);
  const std::string deep = nested(101);
  ExpectSqlError([&] { kTrino.ProcessEscapeSequences(deep, true); },
                 "Escape sequences nested deeper than 100 levels at position " + std::to_string(100 * 8), "HY000");
}

// Entry i of the order is the zero-based number of the original parameter that feeds marker i of
// the rewritten text. In "SELECT ?, {fn ATAN2(?, ?)}, ?" the two arguments swap, which gives {0,
// 2, 1, 3}. A parameter can repeat: INSERT turns 4 parameters into 6 markers. Nested rewrites
// combine: LOCATE swaps 0 and 1, then the outer ATAN2 moves parameter 2 to the front, giving {2,
// 1, 0}. The order stays empty when nothing moves, as for ABS and MOD.
TEST(EscapeSequences, ParameterOrderFollowsRewrites) {
  struct Case {
    const SqlDialect* dialect;
    const char* sql;
    std::size_t count;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {&kDuckDb, "SELECT {fn ATAN2(?, ?)}", 2, {1, 0}},
      {&kDuckDb, "SELECT ?, {fn ATAN2(?, ?)}, ?", 4, {0, 2, 1, 3}},
      {&kDuckDb, "{fn LOCATE(?, ?)}", 2, {1, 0}},
      {&kDuckDb, "{fn INSERT(?, ?, ?, ?)}", 4, {0, 1, 3, 0, 1, 2}},
      {&kDuckDb, "{fn TIMESTAMPADD(SQL_TSI_DAY, ?, ?)}", 2, {1, 0}},
      {&kTrino, "{fn LOCATE(?, ?, ?)}", 3, {1, 2, 0, 2}},
      {&kTrino, "{fn LOCATE(?, ?)}", 2, {1, 0}},
      {&kTrino, "{fn DAYOFWEEK(?)}", 1, {0, 0}},
      {&kTrino, "{fn ABS(?)} + {fn MOD(?, ?)}", 3, {}},
      {&kTrino, "{fn ATAN2({fn LOCATE(?, ?)}, ?)}", 3, {2, 1, 0}},
      {&kTrino, "{fn EXTRACT(SECOND FROM ?)}", 1, {}},
      {&kDuckDb, "SELECT MAP {?: {fn ATAN2(?, ?)}}", 3, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    const ProcessedQuery q = c.dialect->ProcessEscapeSequences(c.sql, true);
    EXPECT_EQ(q.parameter_count, c.count) << c.sql;
    EXPECT_EQ(q.parameter_order, c.order) << c.sql;
    // The order has one entry per marker of the rewritten text.
    const auto rewritten = SemanticTokenizer::Tokenize(q.text, c.dialect->lexer_rules(), BracePolicy::kEscapesOnly);
    // Counting the markers again in the output catches an order that is too short or too long
    // after a rewrite repeats arguments. An empty order stands for the identity, so the parameter
    // count takes its place.
    EXPECT_EQ(q.parameter_order.empty() ? q.parameter_count : q.parameter_order.size(),
              rewritten.CountParameterMarkers())
        << q.text;
  }
}

TEST(EscapeSequences, EmptyArgumentsAndCommas) {
  // f() has no argument; a blank between the parentheses counts as none for a
  // zero-argument function.
  EXPECT_EQ(TrinoText("{fn PI()}"), "PI()");
  // The comment and blanks are kept in the output although they do not count as an argument.
  EXPECT_EQ(TrinoText("{fn PI( /* none */ )}"), "PI( /* none */ )");
  ExpectSqlError([] { kTrino.ProcessEscapeSequences("{fn PI(1)}", true); },
                 "Expected 0 arguments for the PI function, got 1", "HY000");
  // Once there is a comma, empty places count as arguments: "(,x)" is two, which MOD accepts, and
  // "(,)" is also two, which is one too many for ABS.
  EXPECT_EQ(TrinoText("{fn MOD(,x)}"), "MOD(,x)");
  ExpectSqlError([] { kTrino.ProcessEscapeSequences("{fn ABS(,)}", true); },
                 "Expected 1 argument for the ABS function, got 2", "HY000");
  EXPECT_EQ(TrinoText("{fn ABS( x )}"), "ABS( x )");
}

TEST(EscapeSequences, RandomInputsFailCleanlyOrKeepTheirMarkers) {
  // Random mixes of the pieces the parser reacts to: every input either gives a
  // rewritten text whose marker order is sound, or a syntax error; never a crash.
  static const char* const kPieces[] = {
      "{",  "}",   "fn ", "d ",  "oj ",    "limit ", "interval ", "'",   "\"", "(",      ")",    ",",
      "?",  "--",  "/*",  "*/",  "$$",     "$t$",    "E'",        ":",   "\n", " ",      "ABS",  "LOCATE",
      "x",  "1",   "\\", "MAP ", "ATAN2", "INSERT", "\xC3\xA9", "\xC2\xA0", "[", "]", "=", "NOW",
  };
  std::mt19937 random(20240131);
  // The engine's numbers are fixed by the C++ standard but those of the distributions are not, so
  // another standard library may produce other texts from the same seed.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::size_t accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string sql;
    for (int k = length(random); k > 0; --k) sql += kPieces[piece(random)];
    for (const SqlDialect* d : std::initializer_list<const SqlDialect*>{&kTrino, &kDuckDb}) {
      // Only SqlException is caught; an exception of another type escapes the loop and fails the
      // test.
      try {
        const ProcessedQuery q = d->ProcessEscapeSequences(sql, true);
        ++accepted;
        // The order is used to index the original parameters, so an entry must be below their
        // count. Repeated entries are allowed.
        for (const std::size_t ordinal : q.parameter_order) ASSERT_LT(ordinal, q.parameter_count) << sql;
        if (sql.find('{') == std::string::npos) {
          EXPECT_EQ(q.text, sql);
        }
      } catch (const SqlException& e) {
        // A crude check that the error carries a real message: a sentence has at least one blank.
        EXPECT_NE(std::string(e.what()).find(' '), std::string::npos) << sql;
      }
    }
  }
  // There are 8000 attempts, 4000 texts for each of two dialects. Without this bound the test
  // would still pass if the parser rejected everything.
  EXPECT_GT(accepted, 100u);
}

TEST(EscapeSequences, ShortPathMatchesTheTokenPath) {
  // The escapes are found without lexing the whole text where that is safe;
  // results and errors must be those of the path over all tokens.
  static const char* const kPieces[] = {
      "{",      "}",      "{fn ",   "{d ",    "{oj ",   "{limit ", "{interval ", "'",   "''",     "\"",
      "(",      ")",      ",",      "?",      "--",     "/*",      "*/",         "\r\n", "\n",  " ",
      "ABS",    "LOCATE(", "x",     "1",      "ATAN2(", "'2024-01-31'", "-",     "/",   "{escape '!'}",
      "{fn NOW()}", "{fn PI()}", "\xC3\xA9", "\t", "SELECT ", "MAP ", "map", "E'", "e", "$$", "$t$", "$1",
      "\\",   ":",      "{'a': ", "{a := ", "\xC2\xA0", "\f", "\v", "[", "]", ".", "/* /* */ */", "{fn UCASE(",
  };
  // Whole constructs, so that many texts are valid and take the short path.
  static const char* const kValid[] = {
      "SELECT ", "x", " ", ",", "?", "'s'", "\"c\"", "-- c\n", "/* c */", "{fn ABS(?)}", "{fn LOCATE(?, ?)}",
      "{d '2024-01-31'}", "{fn INSERT(?,2,3,'x')}", "{oj a LEFT JOIN b ON x = ?}", "{limit 5}",
      "MAP {'k': {fn UCASE(?)}}", "{'a': ?}", "E'x\\'y'", "$$a?$$", "{fn ATAN2(?, {fn ABS(?)})}", "\n",
      "{fn TIMESTAMPADD(SQL_TSI_DAY, ?, ?)}", "{ts '2024-01-01 00:00:00' /* c */}", "{fn DAYOFWEEK(?)}",
      "{escape '!'}", "(", ")", "map", "{fn CURDATE}", "'{fn x}'",
  };
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<std::size_t> valid_piece(0, std::size(kValid) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::size_t successes = 0;
  for (const EscapeSequenceHandlers* handlers : {&TrinoEscapeHandlersInstance(), &DuckDbEscapeHandlersInstance()}) {
    for (int round = 0; round < 2500; ++round) {
      std::string sql;
      // Even rounds draw from kValid, odd ones from the fragments. Even a text of whole constructs
      // can be rejected: "(" and ")" are drawn independently, and E'x\'y' is one string for DuckDB
      // but can leave a quote open for Trino.
      const bool valid = round % 2 == 0;
      for (int k = length(random); k > 0; --k) sql += valid ? kValid[valid_piece(random)] : kPieces[piece(random)];
      std::string short_error;
      std::string token_error;
      ProcessedQuery short_result;
      ProcessedQuery token_result;
      try {
        short_result = ParseEscapeSequences(sql, true, *handlers);
        ++successes;
      } catch (const SqlException& e) {
        // Message and SQLSTATE are joined so that one comparison covers both. An empty string
        // stands for success, so a text accepted by one path and rejected by the other shows up as
        // a mismatch.
        short_error = std::string(e.what()) + " / " + e.GetSqlState();
      }
      try {
        token_result = ParseEscapeSequencesByTokens(sql, true, *handlers);
      } catch (const SqlException& e) {
        token_error = std::string(e.what()) + " / " + e.GetSqlState();
      }
      ASSERT_EQ(short_error, token_error) << sql;
      // After an error the result keeps its default value, so when both paths fail these
      // comparisons hold trivially and the error comparison does the work.
      ASSERT_EQ(short_result.text, token_result.text) << sql;
      ASSERT_EQ(short_result.parameter_count, token_result.parameter_count) << sql;
      ASSERT_EQ(short_result.parameter_order, token_result.parameter_order) << sql;
    }
  }
  // Out of 5000 texts, half are built from whole constructs. The bound makes sure that enough of
  // them compare real rewrites and not just errors.
  EXPECT_GT(successes, 1500u);
}

// The short path reads the text in blocks of 64 bytes and windows of 1024:
// results and errors must match the token path wherever a construct falls.
// Gives whether the text was accepted.
bool ExpectPathsAgree(const std::string& sql, const EscapeSequenceHandlers& handlers) {
  std::string short_error;
  std::string token_error;
  ProcessedQuery short_result;
  ProcessedQuery token_result;
  try {
    short_result = ParseEscapeSequences(sql, true, handlers);
  } catch (const SqlException& e) {
    short_error = std::string(e.what()) + " / " + e.GetSqlState();
  }
  try {
    token_result = ParseEscapeSequencesByTokens(sql, true, handlers);
  } catch (const SqlException& e) {
    token_error = std::string(e.what()) + " / " + e.GetSqlState();
  }
  EXPECT_EQ(short_error, token_error) << sql;
  EXPECT_EQ(short_result.text, token_result.text) << sql;
  EXPECT_EQ(short_result.parameter_count, token_result.parameter_count) << sql;
  EXPECT_EQ(short_result.parameter_order, token_result.parameter_order) << sql;
  return short_error.empty();
}

// The snippets place quotes, braces and markers where a scan could mistake their context: a quote
// inside a comment or quoted identifier, comment openers inside a string, and "TABLE'x'", where
// the E before the quote ends a word and is no escape prefix. Several end with a "?" after the
// critical construct, so losing track of where it ends would change the parameter count.
TEST(EscapeSequences, ShortPathMatchesTheTokenPathAcrossBlockBoundaries) {
  static const char* const kSnippets[] = {
      "x = 'a''b' AND y = ?",
      "E'x\\'y' {fn UCASE(?)}",
      "e'x' ? {d '2024-01-31'}",
      // One escape string under DuckDB; a string, an escape and a string under Trino.
      "E'\\' {fn UCASE(?)} \\' '",
      "TABLE'x' ?",
      "'''' ? '' ?",
      "\"id'\" = '\"' AND ? = {fn ABS(?)}",
      "-- c 'x\n'y' ?",
      "/* ' */ 'z' ?",
      "'{fn x} ? -- /*' {fn LCASE(?)}",
      "$$a'?$$ ?",
      "'a' 'b' ? {limit 3}",
      "'unterminated ? {fn ABS(?)}",
      "ok ? 'ends open",
      "MAP {'k': {fn UCASE(?)}}",
      "{'a': ?}",
      "'a string longer than one block of sixty-four bytes, holding ? - / { } $ \" stops' ?",
  };
  for (const EscapeSequenceHandlers* handlers : {&TrinoEscapeHandlersInstance(), &DuckDbEscapeHandlersInstance()}) {
    for (const char* snippet : kSnippets) {
      // Runs through 0 to 140 and then jumps to 950 to 1099. The first range moves the snippet
      // across the block edges at 64 and 128, the second across the window edge at 1024, without
      // paying for the paddings in between.
      for (std::size_t pad = 0; pad < 1100; pad = pad == 140 ? 950 : pad + 1) {
        // Padding of plain bytes and of single-quoted strings, so that the
        // snippet starts both outside and right after a string.
        ExpectPathsAgree(std::string(pad, ' ') + snippet, *handlers);
        // The string below needs two bytes for its quotes; with a smaller pad, pad - 2 would wrap
        // around to a huge unsigned length.
        if (pad < 2) continue;
        std::string after_string = "'";
        // Quote, filler and quote add up to pad bytes, so the snippet starts at the same offset as
        // in the first text. The filler "e" puts e' at the end of the string, which must close it
        // and not open an escape string. A snippet that itself begins with a quote turns the
        // closing one into a doubled quote, so the string runs on.
        after_string.append(pad - 2, 'e');
        after_string.append("'").append(snippet).append(" 'E'");
        ExpectPathsAgree(after_string, *handlers);
        // One disagreement tends to repeat at neighbouring offsets, so the first one ends the
        // test.
        if (HasFailure()) return;
      }
    }
  }
}

TEST(EscapeSequences, ShortPathMatchesTheTokenPathOnLongTexts) {
  // Pieces also interact where they meet: "E" before "'s'" forms an escape string under DuckDB,
  // and two "'s'" in a row read as one string with a doubled quote.
  static const std::vector<std::string_view> kCommon = {
      "SELECT ", "x", " ", ",", "?", "'s'", "'it''s'", "\"c\"", "\"q'\"", "-- c\n", "/* c */", "{fn ABS(?)}",
      "{d '2024-01-31'}", "{oj a LEFT JOIN b ON x = ?}", "{limit 5}", "E", "e", "$1", "-", "/", "\n",
      "'a long string literal with ? and { and -- inside it, longer than a block of sixty-four'",
      "{fn LOCATE(?, ?)}", "'", "{", "}",
  };
  // Constructs of the DuckDB grammar only.
  std::vector<std::string_view> duckdb = kCommon;
  // Kept away from Trino because E'x\'y' would leave a quote open there and spoil the rest of a
  // long text.
  duckdb.insert(duckdb.end(), {"E'x\\'y'", "$$a?$$", "MAP ", "{'a': ?}"});
  std::mt19937 random(1024);
  std::uniform_int_distribution<int> length(50, 400);
  std::size_t accepted = 0;
  for (const bool is_duckdb : {false, true}) {
    const EscapeSequenceHandlers& handlers = is_duckdb ? DuckDbEscapeHandlersInstance() : TrinoEscapeHandlersInstance();
    const std::vector<std::string_view>& pieces = is_duckdb ? duckdb : kCommon;
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    for (int round = 0; round < 300; ++round) {
      std::string sql;
      // Whole constructs, with a lone quote or brace now and then in every
      // third text, and no comment in every other one (a comment before a
      // brace sends DuckDB texts to the token path).
      const bool lone = round % 3 == 0;
      // The two switches have periods 3 and 2, so six rounds cover all four combinations: round 0
      // has both, 1 neither, 2 only comments, 3 only lone pieces.
      const bool comments = round % 2 == 0;
      for (int k = length(random); k > 0; --k) {
        std::string_view chosen = pieces[piece(random)];
        // Draws again until the piece is allowed. Testing just the first byte also removes the
        // single "-" and "/", since two "-" in a row would start a comment after all.
        while ((!lone && (chosen == "'" || chosen == "{" || chosen == "}")) ||
               (!comments && (chosen[0] == '-' || chosen[0] == '/'))) {
          chosen = pieces[piece(random)];
        }
        sql += chosen;
      }
      if (ExpectPathsAgree(sql, handlers)) ++accepted;
      if (HasFailure()) return;
    }
  }
  // Of the 600 texts, more than a third must be accepted for the comparison of long rewrites to
  // mean something.
  EXPECT_GT(accepted, 200u);
}

}  // namespace
}  // namespace ombrel::query::syntax
