#include "query/syntax/escape_sequences.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "query/syntax/ascii_case.h"
#include "query/syntax/escape_scan.h"
#include "sql_exception.h"

namespace ombrel::query::syntax {
namespace {

constexpr std::size_t kMaxEscapeDepth = 100;

// One node of the parse tree. A sequence node holds text nodes and escape nodes
// in order; a function node holds its name and one sequence node per argument.
struct SqlNode {
  std::string text;
  std::vector<SqlNode> children;
  bool is_function = false;
  std::vector<std::size_t> parameter_markers;

  void Append(std::string_view piece) {
    if (piece.empty()) return;
    if (children.empty() || children.back().is_function || !children.back().children.empty()) {
      children.emplace_back();
    }
    children.back().text.append(piece);
  }

  bool HasContent() const noexcept { return !text.empty() || !children.empty(); }

  // Appends the rendered text to `out` and the parameter ordinals in rendered
  // order to `order`.
  void RenderInto(const EscapeSequenceHandlers& handlers, std::string& out, std::vector<std::size_t>& order) const {
    if (!is_function) {
      out.append(text);
      order.insert(order.end(), parameter_markers.begin(), parameter_markers.end());
      for (const SqlNode& child : children) child.RenderInto(handlers, out, order);
      return;
    }
    std::vector<std::string> arguments;
    std::vector<std::vector<std::size_t>> argument_markers;
    arguments.reserve(children.size() + 1);
    argument_markers.reserve(children.size());
    arguments.push_back(text);
    for (const SqlNode& child : children) {
      std::string rendered;
      std::vector<std::size_t> markers;
      child.RenderInto(handlers, rendered, markers);
      arguments.push_back(std::move(rendered));
      argument_markers.push_back(std::move(markers));
    }
    std::string call;
    handlers.ProcessFunction(call, arguments);
    out.append(call);
    const std::vector<std::size_t>& positions = handlers.FunctionArgumentOrder(text);
    if (positions.empty()) {
      for (const auto& markers : argument_markers) order.insert(order.end(), markers.begin(), markers.end());
    } else {
      for (const std::size_t p : positions) {
        if (p == 0 || p > argument_markers.size()) continue;
        const auto& markers = argument_markers[p - 1];
        order.insert(order.end(), markers.begin(), markers.end());
      }
    }
  }
};

// Length of the first UTF-8 character of a non-empty text.
std::size_t FirstCharacterLength(std::string_view s) noexcept {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t len = 1;
  if (b >= 0xF0 && b <= 0xF7) {
    len = 4;
  } else if (b >= 0xE0) {
    len = 3;
  } else if (b >= 0xC0) {
    len = 2;
  }
  return len < s.size() ? len : s.size();
}

class EscapeParser {
 public:
  EscapeParser(const SemanticTokenizer& tokenizer, const EscapeSequenceHandlers& handlers)
      : tokenizer_(tokenizer), handlers_(handlers), tokens_(tokenizer.tokens()) {}

  // For a parser over the tokens of one escape region: the input ordinal of its
  // first parameter marker, and how far the parse got.
  void set_next_parameter(std::size_t ordinal) noexcept { next_parameter_ = ordinal; }
  std::size_t index() const noexcept { return index_; }

  SqlNode ConsumeSql(bool in_arguments, bool until_closing_brace) {
    SqlNode sequence;
    std::int64_t brace_depth = 0;
    std::int64_t paren_depth = 0;
    std::int64_t bracket_depth = 0;
    std::size_t trailing_whitespace = 0;
    // Consecutive plain tokens are contiguous in the query: gather them as one
    // span and append it once.
    std::size_t span_begin = 0;
    std::size_t span_end = 0;
    std::vector<std::size_t> span_markers;
    auto flush = [&] {
      if (span_end > span_begin) {
        sequence.Append(tokenizer_.text().substr(span_begin, span_end - span_begin));
        auto& markers = sequence.children.back().parameter_markers;
        markers.insert(markers.end(), span_markers.begin(), span_markers.end());
      }
      span_markers.clear();
      span_begin = span_end = 0;
    };

    const std::size_t n = tokens_.size();
    while (index_ < n) {
      const RawToken& tok = tokens_[index_];
      const LexicalType type = tok.type;
      if (until_closing_brace && brace_depth == 0 && type == LexicalType::kRightBrace) break;
      if (in_arguments && brace_depth == 0 && paren_depth == 0 && bracket_depth == 0 &&
          (type == LexicalType::kRightParen || type == LexicalType::kComma)) {
        break;
      }
      tokenizer_.EnsureTerminated(tok, "string literal");
      if (type == LexicalType::kLeftBrace && !tokenizer_.ClassifyBrace(index_)) {
        flush();
        sequence.children.push_back(ConsumeEscape());
        trailing_whitespace = 0;
        continue;
      }
      switch (type) {
        case LexicalType::kLeftBrace: ++brace_depth; break;
        case LexicalType::kRightBrace: if (brace_depth > 0) --brace_depth; break;
        case LexicalType::kLeftParen: if (in_arguments) ++paren_depth; break;
        case LexicalType::kRightParen: if (in_arguments && paren_depth > 0) --paren_depth; break;
        case LexicalType::kLeftBracket: if (in_arguments) ++bracket_depth; break;
        case LexicalType::kRightBracket: if (in_arguments && bracket_depth > 0) --bracket_depth; break;
        case LexicalType::kParameterMarker: span_markers.push_back(next_parameter_++); break;
        default: break;
      }
      if (span_end == span_begin) span_begin = tok.begin;
      span_end = tok.end;
      trailing_whitespace = type == LexicalType::kWhitespace ? trailing_whitespace + (tok.end - tok.begin) : 0;
      ++index_;
    }
    flush();
    if (until_closing_brace && trailing_whitespace > 0 && !sequence.children.empty()) {
      std::string& last = sequence.children.back().text;
      last.resize(last.size() >= trailing_whitespace ? last.size() - trailing_whitespace : 0);
    }
    return sequence;
  }

  // At a "{" that opens an escape sequence; returns the escape node and leaves
  // the index after its "}".
  SqlNode ConsumeEscape() {
    if (depth_ >= kMaxEscapeDepth) Error("Escape sequences nested deeper than 100 levels");
    ++depth_;
    SqlNode escape = ConsumeEscapeBody();
    --depth_;
    return escape;
  }

 private:
  bool AtEnd() const noexcept { return index_ >= tokens_.size(); }
  bool At(LexicalType type) const noexcept { return !AtEnd() && tokens_[index_].type == type; }

  std::string ConsumeName(std::string_view description) {
    if (!At(LexicalType::kIdentifier) && !At(LexicalType::kNumber)) Expected(description);
    const std::size_t begin = tokens_[index_].begin;
    std::size_t end = tokens_[index_].end;
    ++index_;
    while (!AtEnd() && (At(LexicalType::kIdentifier) || At(LexicalType::kNumber)) && tokens_[index_].begin == end) {
      end = tokens_[index_].end;
      ++index_;
    }
    return std::string(tokenizer_.text().substr(begin, end - begin));
  }

  [[noreturn]] void Expected(std::string_view description) {
    std::string message = "Expected " + std::string(description) + ", found ";
    if (!AtEnd()) {
      const RawToken& tok = tokens_[index_];
      tokenizer_.EnsureTerminated(tok, "string literal");
      const std::string_view text = tokenizer_.TokenText(tok);
      message += "\"" + std::string(text.substr(0, FirstCharacterLength(text))) + "\"";
    } else {
      message += "end of statement";
    }
    Error(message);
  }

  [[noreturn]] void Error(const std::string& message) {
    std::size_t position = 0;
    if (!AtEnd()) {
      position = tokens_[index_].begin;
    } else if (!tokens_.empty()) {
      position = tokens_.back().end;
    }
    ErrorAt(message, position, "HY000");
  }

  [[noreturn]] static void ErrorAt(const std::string& message, std::size_t position, std::string_view sql_state) {
    OMBREL_THROW(message + " at position " + std::to_string(position), std::string(sql_state), SQL_ERROR, 0);
  }

  SqlNode ConsumeEscapeBody() {
    SqlNode escape;
    index_ = tokenizer_.SkipWhitespace(index_ + 1);
    if (AtEnd()) Expected("space after escape sequence type");
    const std::size_t type_position = tokens_[index_].begin;
    const std::string type = ConsumeName("escape sequence type");
    if (AtEnd()) Expected("space after escape sequence type");
    if (!At(LexicalType::kWhitespace)) Expected("end of escape sequence type");
    index_ = tokenizer_.SkipWhitespace(index_);

    if (AsciiIEquals(type, "fn")) {
      escape.children.push_back(ConsumeFunction());
    } else if (AsciiIEquals(type, "oj")) {
      if (AtEnd() || At(LexicalType::kRightBrace)) Expected("outer join");
      escape = ConsumeSql(false, true);
    } else if (AsciiIEquals(type, "limit")) {
      if (!At(LexicalType::kNumber)) Expected("limit to be a positive integer");
      escape.Append("LIMIT ");
      escape.Append(tokenizer_.TokenText(index_));
      ++index_;
      if (!AtEnd() && !At(LexicalType::kRightBrace) && !At(LexicalType::kWhitespace)) {
        Expected("limit to be a positive integer");
      }
    } else {
      std::string keyword;
      if (!handlers_.TryResolveLiteralClause(type, keyword)) {
        ErrorAt("Unsupported escape sequence type \"" + type + "\"", type_position, "HY000");
      }
      escape.Append(keyword + " ");
      if (AsciiIEquals(type, "interval")) {
        if (AtEnd() || At(LexicalType::kRightBrace)) Expected("interval literal");
        escape.children.push_back(ConsumeSql(false, true));
      } else {
        std::string_view description = "escape literal";
        if (AsciiIEquals(type, "d")) {
          description = "date literal";
        } else if (AsciiIEquals(type, "t")) {
          description = "time literal";
        } else if (AsciiIEquals(type, "ts")) {
          description = "timestamp literal";
        }
        if (!At(LexicalType::kString)) Expected(description);
        tokenizer_.EnsureTerminated(tokens_[index_], description);
        escape.Append(tokenizer_.TokenText(index_));
        ++index_;
      }
    }

    // Comments before the closing brace are kept; white space around them is not.
    std::size_t copy_from = index_;
    index_ = tokenizer_.SkipWhitespace(index_);
    while (At(LexicalType::kLineComment) || At(LexicalType::kBlockComment)) {
      tokenizer_.EnsureTerminated(tokens_[index_], "string literal");
      const std::size_t begin = tokens_[copy_from].begin;
      escape.Append(tokenizer_.text().substr(begin, tokens_[index_].end - begin));
      copy_from = index_ + 1;
      index_ = tokenizer_.SkipWhitespace(index_ + 1);
    }
    if (!At(LexicalType::kRightBrace)) Expected("end of escape sequence");
    ++index_;
    return escape;
  }

  SqlNode ConsumeFunction() {
    if (AtEnd()) Expected("\"(\" after function name");
    const std::size_t name_position = tokens_[index_].begin;
    const std::string name = ConsumeName("function name");
    index_ = tokenizer_.SkipWhitespace(index_);
    const bool is_operator = IsOperator(name, handlers_.rules());
    if (AtEnd() && !is_operator) Expected("\"(\" after function name");
    if (!handlers_.IsFunctionSupported(name)) {
      ErrorAt("The function \"" + name + "\" is not supported", name_position, handlers_.UnsupportedFunctionSqlState());
    }
    SqlNode function;
    function.text = name;
    function.is_function = true;
    if (At(LexicalType::kLeftParen)) {
      ++index_;
      if (AtEnd()) Expected("end of function arguments");
      while (true) {
        SqlNode argument = ConsumeSql(true, false);
        const bool comma = At(LexicalType::kComma);
        if (argument.HasContent() || !function.children.empty() || comma) {
          function.children.push_back(std::move(argument));
        }
        if (!comma) break;
        ++index_;
      }
      if (!At(LexicalType::kRightParen)) Expected("\")\" after function arguments");
      ++index_;
    } else if (!is_operator) {
      Expected("\"(\" after function name");
    }
    return function;
  }

  const SemanticTokenizer& tokenizer_;
  const EscapeSequenceHandlers& handlers_;
  const std::vector<RawToken>& tokens_;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;
  std::size_t next_parameter_ = 0;
};

void ClearIdentityOrder(ProcessedQuery& result) {
  bool identity = result.parameter_order.size() == result.parameter_count;
  for (std::size_t i = 0; identity && i < result.parameter_order.size(); ++i) {
    identity = result.parameter_order[i] == i;
  }
  if (identity) result.parameter_order.clear();
}

// The scan stops at bytes that can start a token which hides other bytes
// (strings, quoted identifiers, comments, dollar-quoted strings) or that the
// escape processing reacts to. Apart from "$" (which the short path leaves to
// the token path wherever it quotes), no token can contain them, so wherever
// one of them appears outside a hiding token, a token starts there.
//
// The text is classified a window of blocks of 64 bytes at a time, keeping one
// bit per stop, so that hops between stops cost a shift and a bit count, and
// whole blocks of ordinary SQL whose only stops are single quotes are passed
// with a few word operations.
class ByteScanner {
 public:
  // SkipPlainText's answer when the short path must give up.
  static constexpr std::size_t kGiveUp = static_cast<std::size_t>(-1);

  explicit ByteScanner(std::string_view q) noexcept : q_(q), classify_(BestEscapeScanClassifier()) {}

  // First offset at or after p that holds a stop, or the length.
  std::size_t NextInteresting(std::size_t p) noexcept {
    const std::size_t offset = p - base_;
    if (offset < kEscapeScanBlock) {
      const std::uint64_t bits = mask_ >> offset;
      if (bits != 0) return p + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
    return NextInterestingInLaterBlocks(p);
  }

  // From p, outside any token, passes plain text and single-quoted strings
  // (a doubled quote inside one included) and gives the first stop outside
  // them that is not a single quote, or the length. Gives kGiveUp where a
  // string runs unterminated to the end, and, when `escape_strings`, where a
  // string opens right after the letter E or e.
  std::size_t SkipPlainText(std::size_t p, bool escape_strings) noexcept {
    const std::size_t n = q_.size();
    // All ones while inside a string at the start of the block.
    std::uint64_t inside = 0;
    while (p < n) {
      const std::size_t base = p & ~(kEscapeScanBlock - 1);
      const EscapeScanMasks& m = Block(base);
      const std::uint64_t from = ~std::uint64_t{0} << (p - base);
      const std::uint64_t quotes = m.single_quotes & from;
      const std::uint64_t others = m.stops & ~m.single_quotes & from;
      // Bit k set where byte k lies inside a string or is its opening quote.
      const std::uint64_t in_string = PrefixXor(quotes) ^ inside;
      const std::uint64_t outside = others & ~in_string;
      if (escape_strings) {
        const std::uint64_t before_first = outside == 0 ? ~std::uint64_t{0} : (outside & -outside) - 1;
        const std::uint64_t opening = quotes & in_string & before_first;
        const bool e_before_block = base > 0 && (q_[base - 1] | 0x20) == 'e';
        if ((opening & ((m.letter_e << 1) | (e_before_block ? 1 : 0))) != 0) return kGiveUp;
      }
      if (outside != 0) return base + static_cast<std::size_t>(__builtin_ctzll(outside));
      inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
      p = base + kEscapeScanBlock;
    }
    return inside != 0 ? kGiveUp : n;
  }

 private:
  static constexpr std::size_t kWindowBlocks = 16;
  static constexpr std::size_t kWindow = kWindowBlocks * kEscapeScanBlock;
  // No block or window yet: every offset from these bases is out of range.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1) - kWindow;

  // Bit k set where an odd number of bits at or below k are set.
  static std::uint64_t PrefixXor(std::uint64_t x) noexcept {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
  }

  std::size_t NextInterestingInLaterBlocks(std::size_t p) noexcept {
    const std::size_t n = q_.size();
    while (p < n) {
      const std::size_t base = p & ~(kEscapeScanBlock - 1);
      const std::uint64_t bits = Block(base).stops >> (p - base);
      if (bits != 0) return p + static_cast<std::size_t>(__builtin_ctzll(bits));
      p = base + kEscapeScanBlock;
    }
    return n;
  }

  // The masks of the block at `base`, which becomes the current block.
  const EscapeScanMasks& Block(std::size_t base) noexcept {
    const std::size_t window = base & ~(kWindow - 1);
    if (window != window_) LoadWindow(window);
    const EscapeScanMasks& m = masks_[(base - window) / kEscapeScanBlock];
    base_ = base;
    mask_ = m.stops;
    return m;
  }

  void LoadWindow(std::size_t window) noexcept {
    window_ = window;
    const std::size_t available = q_.size() - window;
    const std::size_t whole = available / kEscapeScanBlock < kWindowBlocks ? available / kEscapeScanBlock
                                                                           : kWindowBlocks;
    classify_(q_.data() + window, whole, masks_);
    const std::size_t rest = available - whole * kEscapeScanBlock;
    if (whole < kWindowBlocks && rest > 0) {
      // The last, partial block: NUL is no stop, quote or letter, so the
      // padding adds no bits and nothing is ever found past the end.
      alignas(32) char tail[kEscapeScanBlock] = {};
      std::memcpy(tail, q_.data() + window + whole * kEscapeScanBlock, rest);
      classify_(tail, 1, masks_ + whole);
    }
  }

  std::string_view q_;
  EscapeScanClassifier classify_;
  std::size_t base_ = kNone;
  std::uint64_t mask_ = 0;
  std::size_t window_ = kNone;
  EscapeScanMasks masks_[kWindowBlocks];
};


// Whether the "{" at `open` may stand after the word MAP: the white space before
// it is skipped and the word there ends in "map" (ASCII letters of either case),
// or the byte there is one the check does not read (such as a Unicode space).
bool MayFollowMapKeyword(std::string_view q, std::size_t open) noexcept {
  std::size_t k = open;
  while (k > 0 && IsClassicSpace(q[k - 1])) --k;
  if (k == 0) return false;
  if (static_cast<unsigned char>(q[k - 1]) >= 0x80) return true;
  return k >= 3 && AsciiIEquals(q.substr(k - 3, 3), "map");
}

// Escape processing that lexes only the escape sequences themselves and copies
// the text between them as it is. Gives up (nullopt) wherever the text needs the
// whole token list to be read right: an unterminated string, identifier or
// comment, an escape string or dollar-quoted string, a nested block comment, a
// brace after a word ending in "map" or after a comment (under the struct and
// map literal rules), a brace that opens a literal, an unmatched brace, or an
// escape whose parse fails or does not end at its matching brace. The caller
// then takes the token path, which also words any error exactly.
std::optional<ProcessedQuery> ParseEscapesBetweenPlainText(std::string_view q,
                                                           const EscapeSequenceHandlers& handlers) {
  const std::size_t n = q.size();
  ByteScanner scan(q);
  // Text copied as it is, the markers in it, and the escape that follows it.
  struct Piece {
    std::size_t text_begin;
    std::size_t text_end;
    std::vector<std::size_t> markers;
    SqlNode escape;
  };
  std::vector<Piece> pieces;
  std::vector<std::size_t> root_markers;
  ProcessedQuery result;
  result.text.reserve(n);
  std::size_t ordinal = 0;
  std::size_t copied = 0;
  // Moves `p` past the hiding token or the one-byte token that starts at it.
  // Returns false when the token runs unterminated to the end of the text.
  const LexerRules& rules = handlers.rules();
  const bool literal_braces = handlers.brace_policy() == BracePolicy::kRecognizeLiterals;
  bool seen_comment = false;
  auto skip_token = [&](std::size_t& p) -> bool {
    const char c = q[p];
    if (c == '$' && rules.dollar_quoting) return false;
    if (c == '\'' && rules.escape_strings && p > 0 && (q[p - 1] == 'E' || q[p - 1] == 'e')) return false;
    if (c == '\'' || c == '"') {
      std::size_t k = p + 1;
      while (true) {
        const std::size_t close = scan.NextInteresting(k);
        if (close >= n) return false;
        if (q[close] != c) {
          k = close + 1;
          continue;
        }
        if (close + 1 < n && q[close + 1] == c) {
          k = close + 2;
          continue;
        }
        p = close + 1;
        return true;
      }
    }
    if (c == '-' && p + 1 < n && q[p + 1] == '-') {
      seen_comment = true;
      const std::size_t lb = q.find_first_of("\n\r", p + 2);
      p = lb == std::string_view::npos ? n : (q[lb] == '\r' && lb + 1 < n && q[lb + 1] == '\n') ? lb + 2 : lb + 1;
      return true;
    }
    if (c == '/' && p + 1 < n && q[p + 1] == '*') {
      seen_comment = true;
      const std::size_t close = q.find("*/", p + 2);
      if (close == std::string_view::npos) return false;
      // Under nesting rules an inner "/*" (which may share its "/" with the
      // first "*/") needs the token path.
      if (rules.nested_block_comments && q.substr(p + 2, close + 1 - (p + 2)).find("/*") != std::string_view::npos) {
        return false;
      }
      p = close + 2;
      return true;
    }
    ++p;
    return true;
  };

  std::size_t p = 0;
  while (p < n) {
    p = scan.SkipPlainText(p, rules.escape_strings);
    if (p == ByteScanner::kGiveUp) return std::nullopt;
    if (p >= n) break;
    const char c = q[p];
    if (c == '?') {
      root_markers.push_back(ordinal++);
      ++p;
      continue;
    }
    if (c != '{') {
      if (!skip_token(p)) return std::nullopt;
      continue;
    }
    if (literal_braces && (seen_comment || MayFollowMapKeyword(q, p))) return std::nullopt;
    // Find the brace that closes this escape, outside strings and comments.
    const std::size_t open = p;
    std::size_t depth = 0;
    std::size_t markers = 0;
    std::size_t close = std::string_view::npos;
    while (p < n) {
      p = scan.NextInteresting(p);
      if (p >= n) break;
      const char d = q[p];
      if (d == '{') {
        ++depth;
      } else if (d == '}') {
        if (--depth == 0) {
          close = p + 1;
          break;
        }
      } else if (d == '?') {
        ++markers;
      }
      if (!skip_token(p)) return std::nullopt;
    }
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<RawToken> tokens = LexSql(q.substr(open, close - open), handlers.rules());
    for (RawToken& tok : tokens) {
      tok.begin += open;
      tok.end += open;
    }
    const std::size_t token_count = tokens.size();
    const SemanticTokenizer region = SemanticTokenizer::FromTokens(q, std::move(tokens), handlers.brace_policy());
    try {
      if (region.ClassifyBrace(0)) return std::nullopt;  // a literal, read with its surroundings
    } catch (const SqlException&) {
      return std::nullopt;
    }
    EscapeParser parser(region, handlers);
    parser.set_next_parameter(ordinal);
    SqlNode escape;
    try {
      escape = parser.ConsumeEscape();
    } catch (const SqlException&) {
      return std::nullopt;  // the full path reports the error as the whole text shows it
    }
    if (parser.index() != token_count) return std::nullopt;
    // Rendering waits for the end of the text: the rewrites' own errors come
    // after any syntax error anywhere in the query.
    pieces.push_back({copied, open, std::move(root_markers), std::move(escape)});
    root_markers.clear();
    ordinal += markers;
    copied = close;
    p = close;
  }
  for (Piece& piece : pieces) {
    result.text.append(q.substr(piece.text_begin, piece.text_end - piece.text_begin));
    result.parameter_order.insert(result.parameter_order.end(), piece.markers.begin(), piece.markers.end());
    piece.escape.RenderInto(handlers, result.text, result.parameter_order);
  }
  result.text.append(q.substr(copied));
  result.parameter_order.insert(result.parameter_order.end(), root_markers.begin(), root_markers.end());
  result.parameter_count = ordinal;
  return result;
}

}  // namespace

const std::vector<std::size_t>& EscapeSequenceHandlers::FunctionArgumentOrder(std::string_view) const {
  static const std::vector<std::size_t> kWrittenOrder;
  return kWrittenOrder;
}

bool IsOperator(std::string_view name, const LexerRules& rules) noexcept {
  return AsciiIEquals(name, "CURRENT_DATE") || AsciiIEquals(name, "CURRENT_TIME") ||
         AsciiIEquals(name, "CURRENT_TIMESTAMP") || AsciiIEquals(name, "CURDATE") || AsciiIEquals(name, "CURTIME") ||
         (rules.escape_strings && AsciiIEquals(name, "NOW"));
}

ProcessedQuery ParseEscapeSequencesByTokens(std::string_view query, bool process_escapes,
                                            const EscapeSequenceHandlers& handlers) {
  const SemanticTokenizer tokenizer = SemanticTokenizer::Tokenize(query, handlers.rules(), handlers.brace_policy());
  ProcessedQuery result;
  result.parameter_count = tokenizer.CountParameterMarkers();
  if (!process_escapes) {
    tokenizer.ValidateLexicalTokens();
    result.text.assign(query);
    return result;
  }
  EscapeParser parser(tokenizer, handlers);
  const SqlNode root = parser.ConsumeSql(false, false);
  result.text.reserve(query.size());
  root.RenderInto(handlers, result.text, result.parameter_order);
  ClearIdentityOrder(result);
  return result;
}

ProcessedQuery ParseEscapeSequences(std::string_view query, bool process_escapes,
                                    const EscapeSequenceHandlers& handlers) {
  if (process_escapes) {
    if (std::optional<ProcessedQuery> fast = ParseEscapesBetweenPlainText(query, handlers)) {
      ClearIdentityOrder(*fast);
      return std::move(*fast);
    }
  }
  return ParseEscapeSequencesByTokens(query, process_escapes, handlers);
}

}  // namespace ombrel::query::syntax
