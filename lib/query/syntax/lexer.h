#pragma once
// SQL lexer and the token list that the statement-head parser, the escape
// processing and the scalar-function argument checks read.
//
// The lexer only finds where strings, identifiers, comments, parameter markers
// and brackets begin and end. Tokens are byte ranges into the caller's text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::query::syntax {

// A dialect's lexing switches. The Trino dialect has all of them off, the
// DuckDB dialect all of them on.
struct LexerRules {
  bool non_ascii_identifiers = false;       // bytes 0x80-0xFF start and continue identifiers
  bool escape_strings = false;              // E'...' with backslash escapes; also admits NOW without parentheses
  bool dollar_quoting = false;              // $tag$...$tag$ strings; "$" continues identifiers
  bool nested_block_comments = false;       // /* /* */ */ nests
  bool unicode_whitespace = false;          // Unicode spaces are white space and end identifiers
  bool form_feed_whitespace = false;        // 0x0C is white space
  bool escape_string_continuation = false;  // 'x' on a later line after E'...' continues it as an escape string
};

enum class LexicalType : std::uint8_t {
  kIdentifier = 0,
  kExtendedIdentifier = 1,
  kNumber = 2,
  kString = 3,
  kEscapeString = 4,
  kDollarString = 5,
  kQuotedIdentifier = 6,
  kLineComment = 7,
  kBlockComment = 8,
  kParameterMarker = 9,
  kLeftBrace = 10,
  kRightBrace = 11,
  kLeftParen = 12,
  kRightParen = 13,
  kLeftBracket = 14,
  kRightBracket = 15,
  kComma = 16,
  kColon = 17,
  kDoubleColon = 18,
  kWhitespace = 19,
  kOther = 20,
};

// Offsets first, so that a token packs into 24 bytes: a long query holds
// hundreds of thousands of them.
struct RawToken {
  std::size_t begin = 0;
  std::size_t end = 0;
  LexicalType type = LexicalType::kOther;
  // False only for a string, quoted identifier or block comment that ran to the
  // end of the text without its closing delimiter.
  bool terminated = true;
};

// True for white space and comments: tokens that carry no meaning.
constexpr bool IsTrivia(LexicalType t) noexcept {
  return t == LexicalType::kWhitespace || t == LexicalType::kLineComment || t == LexicalType::kBlockComment;
}

// Cuts the text into tokens that cover it completely and in order. Never fails:
// an unclosed string, identifier or comment is a token with terminated false.
std::vector<RawToken> LexSql(std::string_view text, const LexerRules& rules);

// How "{" is read: always as an ODBC escape, or with struct and map literals of
// the engine's own syntax told apart and left alone.
enum class BracePolicy : std::uint8_t { kEscapesOnly = 0, kRecognizeLiterals = 1 };

class SemanticTokenizer {
 public:
  struct BraceScan {
    bool has_top_level_separator = false;
    std::optional<std::size_t> first_unterminated_token;
  };

  // The caller keeps `text` alive while the tokenizer lives.
  static SemanticTokenizer Tokenize(std::string_view text, const LexerRules& rules, BracePolicy policy);
  // A tokenizer over tokens already cut from `text` (offsets into `text`), such
  // as the tokens of one region of it.
  static SemanticTokenizer FromTokens(std::string_view text, std::vector<RawToken> tokens, BracePolicy policy) {
    return SemanticTokenizer(text, std::move(tokens), policy);
  }

  std::string_view text() const noexcept { return text_; }
  const std::vector<RawToken>& tokens() const noexcept { return tokens_; }
  std::size_t size() const noexcept { return tokens_.size(); }
  BracePolicy brace_policy() const noexcept { return policy_; }

  std::string_view TokenText(const RawToken& token) const noexcept {
    return text_.substr(token.begin, token.end - token.begin);
  }
  std::string_view TokenText(std::size_t index) const noexcept { return TokenText(tokens_[index]); }

  // First index at or after i whose token is not trivia (or the token count).
  std::size_t SkipCodeSpacers(std::size_t i) const noexcept;
  // First index at or after i whose token is not white space (or the token count).
  std::size_t SkipWhitespace(std::size_t i) const noexcept;
  // Index after the last string chained on at i (strings separated from the
  // previous one only by white space and line comments holding a line break).
  std::size_t SkipNewlineChainedStrings(std::size_t i) const;

  // Raises the HY000 syntax error of an unterminated string, quoted identifier
  // or block comment; does nothing for any other token.
  void EnsureTerminated(const RawToken& token, std::string_view what) const;

  // True when the "{" at index i opens a struct or map literal, false when it
  // opens an ODBC escape sequence.
  bool ClassifyBrace(std::size_t i) const;
  bool PrecededByMapKeyword(std::size_t i) const noexcept;
  bool HasTopLevelMapSeparator(std::size_t i) const;
  bool ColonStartsAssignmentOperator(std::size_t i) const noexcept;
  bool StructSeparatorFollows(std::size_t i) const noexcept;
  bool HasOnlyTriviaBeforeClosingBrace(std::size_t i) const noexcept;

  void BuildBraceScans();
  void ValidateLexicalTokens() const;
  std::size_t CountParameterMarkers() const noexcept;

 private:
  SemanticTokenizer(std::string_view text, std::vector<RawToken> tokens, BracePolicy policy)
      : text_(text), tokens_(std::move(tokens)), policy_(policy) {}

  void FillBraceScans() const;

  std::string_view text_;
  std::vector<RawToken> tokens_;
  BracePolicy policy_;
  // Filled on the first map-literal question; lazily built state behind const.
  mutable std::optional<std::map<std::size_t, BraceScan>> brace_scans_;
};

}  // namespace ombrel::query::syntax
