/*
 * Splits SQL text into a gapless list of raw tokens and answers questions about that list, chiefly
 * whether a left brace opens a struct or map literal. LexSql walks the text once, picks a branch
 * from the byte at hand and the dialect's LexerRules, and reports an unclosed string, quoted name
 * or comment through the token's terminated flag instead of failing. SemanticTokenizer then works
 * on token indexes, and EnsureTerminated turns such a flag into an error when a caller needs that
 * token. Brace nesting is worked out for the whole list in one pass and kept in brace_scans_ for
 * later lookups.
 */
#include "query/syntax/lexer.h"

#include <algorithm>
#include <array>
#include <string>

#include "query/syntax/ascii_case.h"
#include "sql_exception.h"

namespace ombrel::query::syntax {
namespace {

// One bit per class, so a set of classes can be tested with a single AND against a mask. Bytes
// left at 0, such as punctuation, match no mask and fall to the by-the-byte branch of LexSql.
enum : std::uint8_t {
  kClassSpace = 1,       // space, tab, line feed, carriage return
  kClassLetter = 2,      // ASCII letter or "_"
  kClassDigit = 4,       // ASCII digit
  kClassHigh = 8,        // 0x80-0xFF
  kClassFormFeed = 16,   // 0x0C
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  t[' '] = t['\t'] = t['\n'] = t['\r'] = kClassSpace;
  t['\f'] = kClassFormFeed;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kClassLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kClassLetter;
  t['_'] = kClassLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kClassDigit;
  for (int c = 0x80; c <= 0xFF; ++c) t[c] = kClassHigh;
  return t;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

// The cast matters where char is signed: a byte from 0x80 up would otherwise give a negative
// index.
inline std::uint8_t ClassOf(char c) noexcept { return kClasses[static_cast<unsigned char>(c)]; }

// Length of the Unicode space sequence starting at p, or 0. Only sequences that
// lie wholly inside the text count.
std::size_t UnicodeSpaceAt(std::string_view s, std::size_t p) noexcept {
  // The caller must pass p < s.size(), since s[p] is read before any length check.
  const std::size_t left = s.size() - p;
  const auto b0 = static_cast<unsigned char>(s[p]);
  // The two-byte sequence is handled before the three-byte length check; otherwise C2 A0 as the
  // last two bytes of the text would be missed.
  if (b0 == 0xC2) {
    return (left >= 2 && static_cast<unsigned char>(s[p + 1]) == 0xA0) ? 2 : 0;
  }
  if (left < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[p + 1]);
  const auto b2 = static_cast<unsigned char>(s[p + 2]);
  switch (b0) {
    case 0xE2:
      if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8B) || b2 == 0xAF)) return 3;
      if (b1 == 0x81 && (b2 == 0x9F || b2 == 0xA0)) return 3;
      return 0;
    case 0xE3:
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    case 0xEF:
      return (b1 == 0xBB && b2 == 0xBF) ? 3 : 0;
    default:
      return 0;
  }
}

// Scans the body of an escape string from `p` (just after the opening quote).
// Returns the end offset; `terminated` tells whether the closing quote was found.
std::size_t ScanEscapeStringBody(std::string_view s, std::size_t p, bool& terminated) noexcept {
  const std::size_t n = s.size();
  while (p < n) {
    const char c = s[p];
    if (c == '\\') {
      // The backslash takes the next byte with it, so \' does not close the string. After a
      // trailing backslash p may pass n, which is why the loop tests p < n and the fall-through
      // returns n, not p.
      p += 2;
      continue;
    }
    if (c == '\'') {
      if (p + 1 < n && s[p + 1] == '\'') {
        p += 2;
        continue;
      }
      terminated = true;
      return p + 1;
    }
    ++p;
  }
  terminated = false;
  return n;
}

// Scans a quoted body from `p` (after the opening delimiter) up to the next
// `quote` that is not doubled.
std::size_t ScanQuotedBody(std::string_view s, std::size_t p, char quote, bool& terminated) noexcept {
  // A doubled quote stands for one quote inside the body. For 'it''s' the search starts at 1,
  // finds the quote at 3, sees its twin at 4, resumes at 5 and stops at the quote at 6, returning
  // 7.
  const std::size_t n = s.size();
  while (true) {
    const std::size_t q = s.find(quote, p);
    if (q == std::string_view::npos) {
      terminated = false;
      return n;
    }
    if (q + 1 < n && s[q + 1] == quote) {
      p = q + 2;
      continue;
    }
    terminated = true;
    return q + 1;
  }
}

bool HoldsLineBreak(std::string_view s) noexcept {
  return s.find_first_of("\n\r") != std::string_view::npos;
}

// The offset is a 0-based byte position in the lexed text. Being noreturn, it lets the cases in
// EnsureTerminated end without a break.
[[noreturn]] void ThrowSyntaxError(const std::string& message, std::size_t offset) {
  OMBREL_THROW(message + " at position " + std::to_string(offset), "HY000", SQL_ERROR, 0);
}

}  // namespace

// The order of the branches carries meaning: white space is tried before identifiers because both
// may start with a high byte, and E'...' is tried before identifiers because E is a letter. Each
// branch consumes at least one byte, so the loop ends and the tokens cover the text without gaps.
std::vector<RawToken> LexSql(std::string_view s, const LexerRules& rules) {
  std::vector<RawToken> tokens;
  const std::size_t n = s.size();
  tokens.reserve(n / 8 + 4);
  const std::uint8_t space_mask = kClassSpace | (rules.form_feed_whitespace ? kClassFormFeed : 0);
  const std::uint8_t ident_mask = kClassLetter | kClassDigit | (rules.non_ascii_identifiers ? kClassHigh : 0);
  // These two flags carry state between tokens for continued escape strings: whether the last
  // token other than white space or a line comment was an escape string, and whether a line break
  // has come since.
  bool escape_pending = false;
  bool line_break_seen = false;

  std::size_t p = 0;
  while (p < n) {
    const char c = s[p];
    const std::uint8_t cls = ClassOf(c);
    // Filled in place: building the token aside and copying it in stalls on
    // partial stores.
    RawToken& tok = tokens.emplace_back();
    tok.begin = p;
    std::size_t uspace = 0;
    if ((cls & space_mask) || (rules.unicode_whitespace && (cls & kClassHigh) && (uspace = UnicodeSpaceAt(s, p)))) {
      // 1. A run of white space.
      std::size_t q = p;
      while (q < n) {
        if (ClassOf(s[q]) & space_mask) {
          ++q;
        } else if (rules.unicode_whitespace && (ClassOf(s[q]) & kClassHigh) && (uspace = UnicodeSpaceAt(s, q))) {
          q += uspace;
        } else {
          break;
        }
      }
      tok.type = LexicalType::kWhitespace;
      tok.end = q;
    } else if (rules.escape_strings && (c == 'E' || c == 'e') && p + 1 < n && s[p + 1] == '\'') {
      // 2. An escape string E'...'.
      tok.type = LexicalType::kEscapeString;
      // Scanning starts behind both the E and the quote. This branch is reached only where E
      // starts a token; in name'x' the e has already been taken by the identifier.
      tok.end = ScanEscapeStringBody(s, p + 2, tok.terminated);
    } else if (rules.dollar_quoting && c == '$') {
      // 3. A dollar-quoted string, or a lone "$".
      std::size_t q = p + 1;
      bool tag_ok = true;
      while (q < n && s[q] != '$') {
        const std::uint8_t qc = ClassOf(s[q]);
        // A tag may hold digits but not start with one, so $1 is a lone "$" followed by a number,
        // while $a1$ opens a string. High bytes are accepted here whatever non_ascii_identifiers
        // says.
        const bool ok = (qc & (kClassLetter | kClassHigh)) || ((qc & kClassDigit) && q != p + 1);
        if (!ok) {
          tag_ok = false;
          break;
        }
        ++q;
      }
      // The loop stopped on the second "$" here, so the delimiter includes both. In $a$ x $a$ it
      // is the three bytes $a$, the search from offset 3 finds it again at 6, and the token ends
      // at 9. An empty tag, $$, works the same way.
      if (tag_ok && q < n) {
        const std::string_view delimiter = s.substr(p, q + 1 - p);
        const std::size_t close = s.find(delimiter, q + 1);
        tok.type = LexicalType::kDollarString;
        if (close == std::string_view::npos) {
          tok.end = n;
          tok.terminated = false;
        } else {
          tok.end = close + delimiter.size();
        }
      } else {
        tok.type = LexicalType::kOther;
        tok.end = p + 1;
      }
    } else if ((cls & kClassLetter) || (rules.non_ascii_identifiers && (cls & kClassHigh))) {
      // 4. An identifier.
      std::size_t q = p;
      bool extended = false;
      while (q < n) {
        const char qch = s[q];
        const std::uint8_t qc = ClassOf(qch);
        if (qc & ident_mask) {
          if (qc & kClassHigh) {
            // A Unicode space also has the high class, so without this check it would be swallowed
            // into the name. The first byte cannot stop here, because the white space branch would
            // have taken it, so the token is not empty.
            if (rules.unicode_whitespace && UnicodeSpaceAt(s, q)) break;
            extended = true;
          }
          ++q;
        } else if (rules.dollar_quoting && qch == '$') {
          // A "$" inside a name belongs to the name, so a$b$ is one identifier and does not open a
          // dollar-quoted string.
          extended = true;
          ++q;
        } else {
          break;
        }
      }
      tok.type = extended ? LexicalType::kExtendedIdentifier : LexicalType::kIdentifier;
      tok.end = q;
    } else if (cls & kClassDigit) {
      // 5. A run of digits.
      std::size_t q = p + 1;
      while (q < n && (ClassOf(s[q]) & kClassDigit)) ++q;
      // Signs, points and exponents are not joined: 1.5 gives a number, an other token and a
      // number.
      tok.type = LexicalType::kNumber;
      tok.end = q;
    } else {
      // 6. By the byte.
      tok.end = p + 1;
      switch (c) {
        case '"':
          tok.type = LexicalType::kQuotedIdentifier;
          tok.end = ScanQuotedBody(s, p + 1, '"', tok.terminated);
          break;
        case '\'':
          // A plain '...' that follows an escape string across a line break continues it, so
          // backslashes keep their meaning there. The part is typed as an escape string too, which
          // lets a third part continue the chain.
          if (rules.escape_string_continuation && escape_pending && line_break_seen) {
            tok.type = LexicalType::kEscapeString;
            tok.end = ScanEscapeStringBody(s, p + 1, tok.terminated);
          } else {
            tok.type = LexicalType::kString;
            tok.end = ScanQuotedBody(s, p + 1, '\'', tok.terminated);
          }
          break;
        case '-':
          if (p + 1 < n && s[p + 1] == '-') {
            // The line break, with both bytes of a CR LF pair, belongs to the comment token. The
            // checks for continued strings depend on this, as they look for the break in the
            // comment's own text.
            const std::size_t lb = s.find_first_of("\n\r", p + 2);
            if (lb == std::string_view::npos) {
              tok.end = n;
            } else if (s[lb] == '\r' && lb + 1 < n && s[lb + 1] == '\n') {
              tok.end = lb + 2;
            } else {
              tok.end = lb + 1;
            }
            tok.type = LexicalType::kLineComment;
          } else {
            tok.type = LexicalType::kOther;
          }
          break;
        case '/':
          if (p + 1 < n && s[p + 1] == '*') {
            tok.type = LexicalType::kBlockComment;
            if (!rules.nested_block_comments) {
              const std::size_t close = s.find("*/", p + 2);
              if (close == std::string_view::npos) {
                tok.end = n;
                tok.terminated = false;
              } else {
                tok.end = close + 2;
              }
            } else {
              std::size_t depth = 1;
              std::size_t q = p + 2;
              tok.end = n;
              tok.terminated = false;
              while (q + 1 < n) {
                if (s[q] == '/' && s[q + 1] == '*') {
                  ++depth;
                  q += 2;
                } else if (s[q] == '*' && s[q + 1] == '/') {
                  q += 2;
                  if (--depth == 0) {
                    tok.end = q;
                    tok.terminated = true;
                    break;
                  }
                } else {
                  ++q;
                }
              }
            }
          } else {
            tok.type = LexicalType::kOther;
          }
          break;
        case ':':
          if (p + 1 < n && s[p + 1] == ':') {
            // A double colon is a token of its own so that a cast such as a::int is not taken for
            // a key separator, which must be a kColon.
            tok.type = LexicalType::kDoubleColon;
            tok.end = p + 2;
          } else {
            tok.type = LexicalType::kColon;
          }
          break;
        case '?': tok.type = LexicalType::kParameterMarker; break;
        case '{': tok.type = LexicalType::kLeftBrace; break;
        case '}': tok.type = LexicalType::kRightBrace; break;
        case '(': tok.type = LexicalType::kLeftParen; break;
        case ')': tok.type = LexicalType::kRightParen; break;
        case '[': tok.type = LexicalType::kLeftBracket; break;
        case ']': tok.type = LexicalType::kRightBracket; break;
        case ',': tok.type = LexicalType::kComma; break;
        default:
          tok.type = LexicalType::kOther;
          if (cls & kClassHigh) {
            // One UTF-8 character is one token.
            std::size_t q = p + 1;
            while (q < n && (static_cast<unsigned char>(s[q]) & 0xC0) == 0x80) ++q;
            tok.end = q;
          }
          break;
      }
    }
    if (tok.end > n) tok.end = n;  // a backslash as the last byte of an escape string

    // White space and line comments leave escape_pending alone and may only add a line break. Any
    // other token, a block comment included, starts the state afresh.
    if (tok.type == LexicalType::kWhitespace || tok.type == LexicalType::kLineComment) {
      if (!line_break_seen && HoldsLineBreak(s.substr(tok.begin, tok.end - tok.begin))) line_break_seen = true;
    } else {
      escape_pending = tok.type == LexicalType::kEscapeString;
      line_break_seen = false;
    }
    p = tok.end;
  }
  return tokens;
}

SemanticTokenizer SemanticTokenizer::Tokenize(std::string_view text, const LexerRules& rules, BracePolicy policy) {
  return SemanticTokenizer(text, LexSql(text, rules), policy);
}

// Returns tokens_.size() when nothing but trivia is left, so callers must check the index before
// they use it.
std::size_t SemanticTokenizer::SkipCodeSpacers(std::size_t i) const noexcept {
  while (i < tokens_.size() && IsTrivia(tokens_[i].type)) ++i;
  return i;
}

std::size_t SemanticTokenizer::SkipWhitespace(std::size_t i) const noexcept {
  while (i < tokens_.size() && tokens_[i].type == LexicalType::kWhitespace) ++i;
  return i;
}

// Expects the index just after a string and returns the index just after the last string chained
// to it. With tokens 'a', line feed, 'b', a call with 1 returns 3. Strings on the same line do not
// chain, and if no string follows, the skipped white space is not consumed. Throws if a chained
// string is unterminated.
std::size_t SemanticTokenizer::SkipNewlineChainedStrings(std::size_t i) const {
  const std::size_t n = tokens_.size();
  while (true) {
    std::size_t k = i;
    bool line_break = false;
    while (k < n && (tokens_[k].type == LexicalType::kWhitespace || tokens_[k].type == LexicalType::kLineComment)) {
      if (HoldsLineBreak(TokenText(k))) line_break = true;
      ++k;
    }
    if (k < n && line_break &&
        (tokens_[k].type == LexicalType::kString || tokens_[k].type == LexicalType::kEscapeString)) {
      EnsureTerminated(tokens_[k], "string literal");
      i = k + 1;
      continue;
    }
    return i;
  }
}

// Does nothing for a terminated token. Strings, quoted identifiers and comments are reported at
// the token's end, dollar strings at their beginning; `what` is used only for the two string
// types.
void SemanticTokenizer::EnsureTerminated(const RawToken& token, std::string_view what) const {
  if (token.terminated) return;
  switch (token.type) {
    case LexicalType::kString:
    case LexicalType::kEscapeString:
      ThrowSyntaxError("Expected \"'\" at end of " + std::string(what) + ", found end of statement", token.end);
    case LexicalType::kDollarString: {
      const std::string_view body = TokenText(token);
      // Recovers the delimiter from the token text: for $a$ x the second "$" is at 2, which gives
      // $a$.
      const std::size_t second = body.find('$', 1);
      const std::string_view delimiter = body.substr(0, second == std::string_view::npos ? body.size() : second + 1);
      ThrowSyntaxError("Expected \"" + std::string(delimiter) +
                           "\" at end of dollar-quoted string literal, found end of statement",
                       token.begin);
    }
    case LexicalType::kQuotedIdentifier:
      ThrowSyntaxError("Expected \"\"\" at end of quoted identifier, found end of statement", token.end);
    case LexicalType::kBlockComment:
      ThrowSyntaxError("Expected end of multi line comment, found end of statement", token.end);
    default:
      return;
  }
}

// True means the brace at token i opens a literal, false that it may open an escape sequence.
// {name: 1} is a struct because a single colon follows the first word; {d '...'} is not, because a
// string follows it.
bool SemanticTokenizer::ClassifyBrace(std::size_t i) const {
  if (policy_ == BracePolicy::kEscapesOnly) return false;
  // A struct literal: {name: ...}.
  const std::size_t j = SkipCodeSpacers(i + 1);
  if (j < tokens_.size()) {
    const LexicalType t = tokens_[j].type;
    const bool is_string = t == LexicalType::kString || t == LexicalType::kEscapeString;
    if (t == LexicalType::kIdentifier || t == LexicalType::kExtendedIdentifier || is_string ||
        t == LexicalType::kDollarString || t == LexicalType::kQuotedIdentifier) {
      std::size_t k = j + 1;
      // Strings chained over line breaks form one key, so the colon is looked for after the last
      // part.
      if (is_string) k = SkipNewlineChainedStrings(k);
      if (StructSeparatorFollows(k)) return true;
    }
  }
  // A map literal: MAP {key: value, ...} or MAP {}.
  if (PrecededByMapKeyword(i)) {
    // Covers keys the struct test does not accept, such as the number in MAP {1: 'a'}, and the
    // empty map, which has no separator.
    return HasTopLevelMapSeparator(i) || HasOnlyTriviaBeforeClosingBrace(i);
  }
  return false;
}

bool SemanticTokenizer::PrecededByMapKeyword(std::size_t i) const noexcept {
  auto previous_significant = [this](std::size_t k) -> std::optional<std::size_t> {
    while (k > 0) {
      --k;
      if (!IsTrivia(tokens_[k].type)) return k;
    }
    return std::nullopt;
  };
  const auto word = previous_significant(i);
  if (!word || tokens_[*word].type != LexicalType::kIdentifier || !AsciiIEquals(TokenText(*word), "map")) {
    return false;
  }
  const auto before = previous_significant(*word);
  // After a dot, map is part of a qualified name such as t.map and not the keyword.
  return !before || TokenText(*before) != ".";
}

bool SemanticTokenizer::HasTopLevelMapSeparator(std::size_t i) const {
  // The first query fills the scans for the whole token list; later ones only look up their brace.
  if (!brace_scans_) FillBraceScans();
  const auto it = brace_scans_->find(i);
  if (it == brace_scans_->end()) return false;
  // The unterminated token was met before any separator, so the brace cannot be judged and the
  // error is raised here. If a separator came first, the scan recorded no such token and the
  // answer is true.
  if (it->second.first_unterminated_token) {
    EnsureTerminated(tokens_[*it->second.first_unterminated_token], "string literal");
  }
  return it->second.has_top_level_separator;
}

// Tells := from a separator, as in f(x := 1). In ": =" the next token is white space, so that
// colon remains a separator.
bool SemanticTokenizer::ColonStartsAssignmentOperator(std::size_t i) const noexcept {
  if (i + 1 >= tokens_.size()) return false;
  const RawToken& next = tokens_[i + 1];
  return next.begin == tokens_[i].end && TokenText(next) == "=";
}

bool SemanticTokenizer::StructSeparatorFollows(std::size_t i) const noexcept {
  const std::size_t k = SkipCodeSpacers(i);
  return k < tokens_.size() && tokens_[k].type == LexicalType::kColon && !ColonStartsAssignmentOperator(k);
}

bool SemanticTokenizer::HasOnlyTriviaBeforeClosingBrace(std::size_t i) const noexcept {
  const std::size_t k = SkipCodeSpacers(i + 1);
  return k < tokens_.size() && tokens_[k].type == LexicalType::kRightBrace;
}

// Fills the scans ahead of time, so that later const queries need not do it.
void SemanticTokenizer::BuildBraceScans() { FillBraceScans(); }

// Keeps a stack of open braces and credits each paren, bracket and colon to the innermost one. A
// colon is at top level when both depths equal their lowest value so far: in {f(a: 1): 2} the
// first colon is at paren depth 1 with lowest 0 and is passed over, the second is at 0 and counts.
// Comparing with the lowest depth instead of 0 keeps this working after an unmatched closing
// paren.
void SemanticTokenizer::FillBraceScans() const {
  struct OpenBrace {
    std::size_t index;
    std::int32_t paren_depth = 0;
    std::int32_t lowest_paren_depth = 0;
    std::int32_t bracket_depth = 0;
    std::int32_t lowest_bracket_depth = 0;
    BraceScan scan;
  };
  std::map<std::size_t, BraceScan> scans;
  std::vector<OpenBrace> stack;
  for (std::size_t k = 0; k < tokens_.size(); ++k) {
    const RawToken& tok = tokens_[k];
    if (!tok.terminated) {
      // An unterminated token affects the enclosing braces too, not just the innermost, except
      // those whose separator is already found.
      for (OpenBrace& open : stack) {
        if (!open.scan.has_top_level_separator && !open.scan.first_unterminated_token) {
          open.scan.first_unterminated_token = k;
        }
      }
    }
    switch (tok.type) {
      case LexicalType::kLeftBrace:
        stack.push_back(OpenBrace{k, 0, 0, 0, 0, BraceScan{}});
        break;
      case LexicalType::kRightBrace: {
        if (stack.empty()) break;
        OpenBrace done = stack.back();
        stack.pop_back();
        scans[done.index] = done.scan;
        if (!stack.empty()) {
          OpenBrace& outer = stack.back();
          // Folds the inner brace's unbalanced parens into the outer one as if they stood there
          // directly. The lowest depth must be updated first, as it needs the outer depth from
          // before the inner brace: with outer depth 1 and lowest 0, an inner depth and lowest of
          // -2 give lowest -1 and depth -1.
          outer.lowest_paren_depth = std::min(outer.lowest_paren_depth, outer.paren_depth + done.lowest_paren_depth);
          outer.paren_depth += done.paren_depth;
          outer.lowest_bracket_depth =
              std::min(outer.lowest_bracket_depth, outer.bracket_depth + done.lowest_bracket_depth);
          outer.bracket_depth += done.bracket_depth;
        }
        break;
      }
      case LexicalType::kLeftParen:
        if (!stack.empty()) ++stack.back().paren_depth;
        break;
      case LexicalType::kLeftBracket:
        if (!stack.empty()) ++stack.back().bracket_depth;
        break;
      case LexicalType::kRightParen:
        if (!stack.empty()) {
          OpenBrace& top = stack.back();
          --top.paren_depth;
          top.lowest_paren_depth = std::min(top.lowest_paren_depth, top.paren_depth);
        }
        break;
      case LexicalType::kRightBracket:
        if (!stack.empty()) {
          OpenBrace& top = stack.back();
          --top.bracket_depth;
          top.lowest_bracket_depth = std::min(top.lowest_bracket_depth, top.bracket_depth);
        }
        break;
      case LexicalType::kColon:
        if (!stack.empty()) {
          OpenBrace& top = stack.back();
          if (!top.scan.has_top_level_separator && !top.scan.first_unterminated_token &&
              top.paren_depth == top.lowest_paren_depth && top.bracket_depth == top.lowest_bracket_depth &&
              !ColonStartsAssignmentOperator(k)) {
            top.scan.has_top_level_separator = true;
          }
        }
        break;
      default:
        break;
    }
  }
  // Braces still open at the end of the text get an entry as well, so a lookup finds them.
  for (const OpenBrace& open : stack) scans[open.index] = open.scan;
  brace_scans_ = std::move(scans);
}

// Throws for an unterminated token of any kind. LexSql lets such a token run to the end of the
// text, so it can only be the last one.
void SemanticTokenizer::ValidateLexicalTokens() const {
  for (const RawToken& tok : tokens_) EnsureTerminated(tok, "string literal");
}

// A question mark inside a string, quoted identifier or comment is part of that token and is not
// counted: SELECT '?', ? gives 1.
std::size_t SemanticTokenizer::CountParameterMarkers() const noexcept {
  return static_cast<std::size_t>(std::count_if(tokens_.begin(), tokens_.end(), [](const RawToken& t) {
    return t.type == LexicalType::kParameterMarker;
  }));
}

}  // namespace ombrel::query::syntax
