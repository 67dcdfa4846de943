/*
 * Tests the SQL lexer and the tokenizer built on it under two rule sets. Lex turns the raw tokens
 * into values that compare and print easily and checks on every call that the tokens cover the
 * input, so the lexer tests state just the expected list. The tokenizer tests then cover marker
 * counting, errors for unterminated tokens, skipping between tokens, and telling a brace that
 * opens a struct or map literal from one that may open an escape. Tokenizer arguments are token
 * indexes, whereas error positions are byte offsets.
 */
#include "query/syntax/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace ombrel::query::syntax {
namespace lexer_test {

using testing::ExpectSqlError;
using LT = LexicalType;

constexpr LexerRules kTrino{};
// The seven values are assigned by position, so reordering the fields of LexerRules would silently
// change which rules these tests switch on.
constexpr LexerRules kDuckDb{true, true, true, true, true, true, true};

// An expected token that is complete can leave out the flag, since terminated defaults to true;
// only open tokens spell out false.
struct Tok {
  LT type;
  std::string text;
  bool terminated = true;
  bool operator==(const Tok& o) const { return type == o.type && text == o.text && terminated == o.terminated; }
};

// Lets a failed comparison print readable tokens; the type appears as its number, and ", open"
// marks an unterminated token.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << static_cast<int>(t.type) << ", \"" << t.text << "\"" << (t.terminated ? "" : ", open") << "}";
}

// For "a:b" the ranges must be 0-1, 1-2 and 2-3. The check after the loop catches bytes dropped at
// the end, which the comparison of neighbours cannot see.
std::vector<Tok> Lex(std::string_view text, const LexerRules& rules) {
  const auto raw = LexSql(text, rules);
  std::vector<Tok> out;
  std::size_t expected_begin = 0;
  for (const RawToken& t : raw) {
    // Tokens cover the text completely and in order, each at least one byte.
    EXPECT_EQ(t.begin, expected_begin);
    EXPECT_GT(t.end, t.begin);
    expected_begin = t.end;
    out.push_back({t.type, std::string(text.substr(t.begin, t.end - t.begin)), t.terminated});
  }
  EXPECT_EQ(expected_begin, text.size());
  return out;
}

TEST(Lexer, EmptyTextHasNoTokensAndNoMarkers) {
  EXPECT_TRUE(LexSql("", kTrino).empty());
  EXPECT_EQ(SemanticTokenizer::Tokenize("", kDuckDb, BracePolicy::kRecognizeLiterals).CountParameterMarkers(), 0u);
}

// The longest operator wins, so "::" is one token and not two colons. A digit after a letter stays
// in the word "a1", but "1.5" splits into three tokens because the dot is not part of a number.
TEST(Lexer, PunctuationAndWordsOfAPlainQuery) {
  EXPECT_EQ(Lex("SELECT a1,?::int FROM t[0]{}(1.5)", kTrino),
            (std::vector<Tok>{{LT::kIdentifier, "SELECT"}, {LT::kWhitespace, " "},     {LT::kIdentifier, "a1"},
                              {LT::kComma, ","},          {LT::kParameterMarker, "?"}, {LT::kDoubleColon, "::"},
                              {LT::kIdentifier, "int"},   {LT::kWhitespace, " "},      {LT::kIdentifier, "FROM"},
                              {LT::kWhitespace, " "},     {LT::kIdentifier, "t"},      {LT::kLeftBracket, "["},
                              {LT::kNumber, "0"},         {LT::kRightBracket, "]"},    {LT::kLeftBrace, "{"},
                              {LT::kRightBrace, "}"},     {LT::kLeftParen, "("},       {LT::kNumber, "1"},
                              {LT::kOther, "."},          {LT::kNumber, "5"},          {LT::kRightParen, ")"}}));
  EXPECT_EQ(Lex("a:b-c/d", kTrino),
            (std::vector<Tok>{{LT::kIdentifier, "a"}, {LT::kColon, ":"}, {LT::kIdentifier, "b"}, {LT::kOther, "-"},
                              {LT::kIdentifier, "c"}, {LT::kOther, "/"}, {LT::kIdentifier, "d"}}));
}

TEST(Lexer, MarkersInsideQuotedTextAndCommentsDoNotCount) {
  for (const char* text : {"'?'", "\"?\"", "$$?$$", "-- ?\n", "/* ? */", "E'\\'?'"}) {
    // The DuckDB rules are needed for the "$$" and E'' cases. In the last text the backslash keeps
    // the quote from closing the string, so the "?" stays inside.
    EXPECT_EQ(SemanticTokenizer::Tokenize(text, kDuckDb, BracePolicy::kEscapesOnly).CountParameterMarkers(), 0u)
        << text;
  }
  EXPECT_EQ(SemanticTokenizer::Tokenize("? '?' ?", kTrino, BracePolicy::kEscapesOnly).CountParameterMarkers(), 2u);
}

TEST(Lexer, StringsWithDoubledQuotesAndUnterminatedStrings) {
  EXPECT_EQ(Lex("'it''s'", kTrino), (std::vector<Tok>{{LT::kString, "'it''s'"}}));
  // The last two quotes pair up as a doubled quote, which leaves nothing to close the string.
  EXPECT_EQ(Lex("'abc''", kTrino), (std::vector<Tok>{{LT::kString, "'abc''", false}}));
  EXPECT_EQ(Lex("\"a\"\"b\" \"c", kTrino),
            (std::vector<Tok>{{LT::kQuotedIdentifier, "\"a\"\"b\""}, {LT::kWhitespace, " "},
                              {LT::kQuotedIdentifier, "\"c", false}}));
}

// Tokenize accepts open tokens, and ValidateLexicalTokens raises the error later. Most messages
// give the end of the text, so "x E'ab\'" reports 8. The dollar-quoted string instead gives the
// place of its opening tag, 7 in "select $fn$ body".
TEST(Lexer, UnterminatedTokensRaiseTheirOwnMessages) {
  struct Case {
    const char* text;
    LexerRules rules;
    const char* message;
  };
  const Case cases[] = {
      {"'abc''", kTrino, "Expected \"'\" at end of string literal, found end of statement at position 6"},
      {"x E'ab\\'", kDuckDb, "Expected \"'\" at end of string literal, found end of statement at position 8"},
      {"select $fn$ body", kDuckDb,
       "Expected \"$fn$\" at end of dollar-quoted string literal, found end of statement at position 7"},
      {"\"col", kTrino, "Expected \"\"\" at end of quoted identifier, found end of statement at position 4"},
      {"1 /* x", kTrino, "Expected end of multi line comment, found end of statement at position 6"},
  };
  for (const Case& c : cases) {
    const auto tz = SemanticTokenizer::Tokenize(c.text, c.rules, BracePolicy::kEscapesOnly);
    ExpectSqlError([&] { tz.ValidateLexicalTokens(); }, c.message, "HY000");
  }
}

TEST(Lexer, EscapeStringsOnlyUnderTheirRule) {
  // Without the rule the backslash is plain: the string ends at the second quote, "b" becomes a
  // word, and the third quote opens a new string that never ends.
  EXPECT_EQ(Lex("E'a\\'b'", kTrino),
            (std::vector<Tok>{{LT::kIdentifier, "E"}, {LT::kString, "'a\\'"}, {LT::kIdentifier, "b"},
                              {LT::kString, "'", false}}));
  EXPECT_EQ(Lex("E'a\\'b'", kDuckDb), (std::vector<Tok>{{LT::kEscapeString, "E'a\\'b'"}}));
  EXPECT_EQ(Lex("e'x''y'", kDuckDb), (std::vector<Tok>{{LT::kEscapeString, "e'x''y'"}}));
  EXPECT_EQ(Lex("Ex", kDuckDb), (std::vector<Tok>{{LT::kIdentifier, "Ex"}}));
  // A backslash as the last byte leaves the string open at the text's end.
  EXPECT_EQ(Lex("E'\\", kDuckDb), (std::vector<Tok>{{LT::kEscapeString, "E'\\", false}}));
}

TEST(Lexer, EscapeStringContinuationNeedsALineBreak) {
  EXPECT_EQ(Lex("E'x'\n'y\\'z'", kDuckDb),
            (std::vector<Tok>{{LT::kEscapeString, "E'x'"}, {LT::kWhitespace, "\n"}, {LT::kEscapeString, "'y\\'z'"}}));
  // Index 3 follows the string, a blank and the comment. The line break that permits the
  // continuation is inside the comment token here, so looking at whitespace tokens alone would
  // miss it.
  EXPECT_EQ(Lex("E'x' -- c\n'y\\'z'", kDuckDb).at(3), (Tok{LT::kEscapeString, "'y\\'z'"}));
  // A block comment breaks the chain: the second string is plain and ends at its second quote.
  EXPECT_EQ(Lex("E'x'/**/\n'y\\'z'", kDuckDb),
            (std::vector<Tok>{{LT::kEscapeString, "E'x'"}, {LT::kBlockComment, "/**/"}, {LT::kWhitespace, "\n"},
                              {LT::kString, "'y\\'"}, {LT::kIdentifier, "z"}, {LT::kString, "'", false}}));
  // Without a line break, no continuation.
  EXPECT_EQ(Lex("E'x' 'y'", kDuckDb).at(2), (Tok{LT::kString, "'y'"}));
  // Not under the Trino rules.
  EXPECT_EQ(Lex("'x'\n'y'", kTrino).at(2), (Tok{LT::kString, "'y'"}));
}

TEST(Lexer, BlockCommentsNestOnlyUnderTheirRule) {
  EXPECT_EQ(Lex("/* a /* b */ c */", kDuckDb), (std::vector<Tok>{{LT::kBlockComment, "/* a /* b */ c */"}}));
  EXPECT_EQ(Lex("/* a /* b */ c */", kTrino),
            (std::vector<Tok>{{LT::kBlockComment, "/* a /* b */"}, {LT::kWhitespace, " "}, {LT::kIdentifier, "c"},
                              {LT::kWhitespace, " "}, {LT::kOther, "*"}, {LT::kOther, "/"}}));
  EXPECT_EQ(Lex("/*/", kTrino), (std::vector<Tok>{{LT::kBlockComment, "/*/", false}}));
  EXPECT_EQ(Lex("/* /* */", kDuckDb), (std::vector<Tok>{{LT::kBlockComment, "/* /* */", false}}));
}

// "\r\n" is taken as one break, and a lone "\r" also ends the comment. The end of the text closes
// it too, so "--" counts as terminated.
TEST(Lexer, LineCommentsTakeTheirLineBreak) {
  EXPECT_EQ(Lex("-- x\r\ny", kTrino), (std::vector<Tok>{{LT::kLineComment, "-- x\r\n"}, {LT::kIdentifier, "y"}}));
  EXPECT_EQ(Lex("-- x\ry", kTrino), (std::vector<Tok>{{LT::kLineComment, "-- x\r"}, {LT::kIdentifier, "y"}}));
  EXPECT_EQ(Lex("--", kTrino), (std::vector<Tok>{{LT::kLineComment, "--"}}));
}

// Only the exact opening tag closes the string, so "$f$" is content inside "$fn$". A tag may
// contain digits but not begin with one, which keeps "$1" as two tokens. If no second "$"
// completes the tag, as in "$a-", the "$" stands alone. Within a DuckDB word, "$" is just another
// character.
TEST(Lexer, DollarQuoting) {
  EXPECT_EQ(Lex("$$a$b$$", kDuckDb), (std::vector<Tok>{{LT::kDollarString, "$$a$b$$"}}));
  EXPECT_EQ(Lex("$fn$ x $f$ $fn$;", kDuckDb),
            (std::vector<Tok>{{LT::kDollarString, "$fn$ x $f$ $fn$"}, {LT::kOther, ";"}}));
  EXPECT_EQ(Lex("$1", kDuckDb), (std::vector<Tok>{{LT::kOther, "$"}, {LT::kNumber, "1"}}));
  EXPECT_EQ(Lex("$a1$$a1$", kDuckDb), (std::vector<Tok>{{LT::kDollarString, "$a1$$a1$"}}));
  EXPECT_EQ(Lex("$a-", kDuckDb), (std::vector<Tok>{{LT::kOther, "$"}, {LT::kIdentifier, "a"}, {LT::kOther, "-"}}));
  EXPECT_EQ(Lex("$$", kTrino), (std::vector<Tok>{{LT::kOther, "$"}, {LT::kOther, "$"}}));
  EXPECT_EQ(Lex("a$b", kDuckDb), (std::vector<Tok>{{LT::kExtendedIdentifier, "a$b"}}));
  EXPECT_EQ(Lex("a$b", kTrino), (std::vector<Tok>{{LT::kIdentifier, "a"}, {LT::kOther, "$"}, {LT::kIdentifier, "b"}}));
}

TEST(Lexer, NonAsciiWordsAndUnicodeSpaces) {
  EXPECT_EQ(Lex("caf\xC3\xA9", kTrino), (std::vector<Tok>{{LT::kIdentifier, "caf"}, {LT::kOther, "\xC3\xA9"}}));
  EXPECT_EQ(Lex("caf\xC3\xA9", kDuckDb), (std::vector<Tok>{{LT::kExtendedIdentifier, "caf\xC3\xA9"}}));
  // The literal is split because a hex escape takes as many hex digits as follow: "\xA0cd" would
  // be read as one escape.
  EXPECT_EQ(Lex("ab\xC2\xA0" "cd", kDuckDb),
            (std::vector<Tok>{{LT::kIdentifier, "ab"}, {LT::kWhitespace, "\xC2\xA0"}, {LT::kIdentifier, "cd"}}));
  // Different Unicode spaces and an ASCII blank in a row merge into one whitespace token.
  EXPECT_EQ(Lex("a\xE2\x80\x8B\xE3\x80\x80 \xEF\xBB\xBF" "b", kDuckDb),
            (std::vector<Tok>{{LT::kIdentifier, "a"}, {LT::kWhitespace, "\xE2\x80\x8B\xE3\x80\x80 \xEF\xBB\xBF"},
                              {LT::kIdentifier, "b"}}));
  // A space sequence cut off by the end of the text is part of the word.
  EXPECT_EQ(Lex("a\xE2\x80", kDuckDb), (std::vector<Tok>{{LT::kExtendedIdentifier, "a\xE2\x80"}}));
  // Form feed is white space only under its rule; vertical tab never is.
  EXPECT_EQ(Lex("a\fb", kDuckDb).at(1), (Tok{LT::kWhitespace, "\f"}));
  EXPECT_EQ(Lex("a\fb", kTrino).at(1), (Tok{LT::kOther, "\f"}));
  EXPECT_EQ(Lex("a\vb", kDuckDb).at(1), (Tok{LT::kOther, "\v"}));
}

// The argument is the index of the token after a string. From 1, chaining passes 'b' and 'c'
// because a line break precedes each, and stops at 7, before 'd'. SkipCodeSpacers passes comments
// as well and stops at 'b', index 4, while SkipWhitespace stops at the comment, index 2.
TEST(Tokenizer, SkipsAndChainedStrings) {
  const auto tz = SemanticTokenizer::Tokenize("'a' -- c\n 'b'\n'c' 'd'", kTrino, BracePolicy::kEscapesOnly);
  // 'a', " ", -- c\n, " ", 'b', \n, 'c', " ", 'd'
  EXPECT_EQ(tz.SkipNewlineChainedStrings(1), 7u);
  EXPECT_EQ(tz.SkipCodeSpacers(1), 4u);
  EXPECT_EQ(tz.SkipWhitespace(1), 2u);
  EXPECT_EQ(tz.SkipNewlineChainedStrings(7), 7u);  // 'd' follows without a line break
  const auto open = SemanticTokenizer::Tokenize("'a'\n'b", kTrino, BracePolicy::kEscapesOnly);
  ExpectSqlError([&] { open.SkipNewlineChainedStrings(1); },
                 "Expected \"'\" at end of string literal, found end of statement at position 6", "HY000");
}

// Without MAP, a literal needs a string or name as its key followed by a single colon, so "{1: 2}"
// and "{x := 1}" are not literals. After MAP, an empty brace is enough, or a colon outside nested
// brackets: "f(1:2)" hides its colon, "f(1):2" does not. "t.map" is a qualified name and not the
// keyword.
TEST(Tokenizer, BraceClassification) {
  struct Case {
    const char* text;
    bool literal;
  };
  const Case cases[] = {
      {"{'a': 1}", true},
      {"{a : 1}", true},
      {"{\"a\" /* c */ : 1}", true},
      {"{'a'\n'b': 1}", true},
      {"{a:", true},
      {"{x := 1}", false},
      {"{d '2020-01-01'}", false},
      {"{1: 2}", false},
      {"MAP {}", true},
      {"map { /* empty */ }", true},
      {"MAP {1: 2}", true},
      {"MAP {f(1:2)}", false},
      {"MAP {f(1):2}", true},
      {"MAP {[1:2]}", false},
      {"MAP {(1)): 2}", true},  // a surplus ")" lowers the depth, so the colon counts
      {"MAP {{'a': 1}}", false},
      {"t.map {1: 2}", false},
      {"MAP {1:: int}", false},
  };
  for (const Case& c : cases) {
    const auto tz = SemanticTokenizer::Tokenize(c.text, kDuckDb, BracePolicy::kRecognizeLiterals);
    std::size_t brace = 0;
    while (tz.tokens()[brace].type != LT::kLeftBrace) ++brace;
    EXPECT_EQ(tz.ClassifyBrace(brace), c.literal) << c.text;
    // With kEscapesOnly the same brace is never a literal in these cases, whatever it contains.
    const auto escapes_only = SemanticTokenizer::Tokenize(c.text, kDuckDb, BracePolicy::kEscapesOnly);
    EXPECT_FALSE(escapes_only.ClassifyBrace(brace)) << c.text;
  }
}

// The search for a colon runs into the open string and must raise; answering false would treat the
// brace as an escape and report a misleading error. Index 2 is the brace, after MAP and the blank.
TEST(Tokenizer, MapBraceWithUnterminatedTokenRaises) {
  const auto tz = SemanticTokenizer::Tokenize("MAP {1 'x", kDuckDb, BracePolicy::kRecognizeLiterals);
  ExpectSqlError([&] { tz.ClassifyBrace(2); },
                 "Expected \"'\" at end of string literal, found end of statement at position 9", "HY000");
}

TEST(Tokenizer, BraceScansFoldNestedBraces) {
  auto tz = SemanticTokenizer::Tokenize("MAP {{ ) }: 1}", kDuckDb, BracePolicy::kRecognizeLiterals);
  // The scans are built before the lookups that follow. Index 2 is the outer brace and 3 the inner
  // one.
  tz.BuildBraceScans();
  // The inner brace's surplus ")" carries over to the outer brace, whose colon
  // then still stands at its lowest depth.
  EXPECT_TRUE(tz.HasTopLevelMapSeparator(2));
  EXPECT_FALSE(tz.HasTopLevelMapSeparator(3));
}

// An assignment needs "=" directly after the colon, so the blank at index 8 rules out the colon at
// 7, and the one at 13 has nothing behind it. StructSeparatorFollows first skips blanks: from 1 it
// meets ":=" and says no, from 6 and 12 it meets a plain colon.
TEST(Tokenizer, ColonHelpers) {
  const auto tz = SemanticTokenizer::Tokenize("a := b : = c :", kDuckDb, BracePolicy::kRecognizeLiterals);
  // a, " ", :, =, " ", b, " ", :, " ", =, " ", c, " ", :
  EXPECT_TRUE(tz.ColonStartsAssignmentOperator(2));
  EXPECT_FALSE(tz.ColonStartsAssignmentOperator(7));
  EXPECT_FALSE(tz.ColonStartsAssignmentOperator(13));
  EXPECT_FALSE(tz.StructSeparatorFollows(1));
  EXPECT_TRUE(tz.StructSeparatorFollows(6));
  EXPECT_TRUE(tz.StructSeparatorFollows(12));
}

}  // namespace
}  // namespace ombrel::query::syntax
