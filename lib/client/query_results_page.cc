// The in-place reader of a GetQueryResults page. Most pages have the plain form
//   {"ResultSet":{"ResultSetMetadata":{...},"Rows":[{"Data":[{"VarCharValue":"t"},{}]}]},
//    "NextToken":"n","UpdateCount":0}
// (members in any order). Such a page is read where it stands: each cell is a
// span of the body, and a text with escapes is unescaped within its own bytes
// once the whole page has been accepted. Anything the document reader might
// read differently (other or repeated keys, \u escapes, control bytes, numbers
// other than plain integers, trailing text) makes the reader decline before it
// has changed a byte, and the page is then read as a document.

#include <cstring>
#include <string_view>

#include "client/ombrel_model.h"

namespace Nvx::Ombrel::Model {
namespace {

struct Cursor {
  const char* begin;
  const char* p;
  const char* end;

  void Space() {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  bool Take(char c) {
    Space();
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  bool Peek(char c) {
    Space();
    return p != end && *p == c;
  }
  // A quoted key of exactly these bytes (quotes included), then the colon.
  bool Key(std::string_view quoted) {
    Space();
    if (static_cast<std::size_t>(end - p) < quoted.size() || std::memcmp(p, quoted.data(), quoted.size()) != 0) {
      return false;
    }
    // A key without its colon leaves the cursor where it stood, so the next
    // key tried cannot start reading in the middle of this one.
    const char* const at = p;
    p += quoted.size();
    if (Take(':')) return true;
    p = at;
    return false;
  }
  // A string with the short escapes only. Its raw bytes, quotes excluded, are
  // [offset, offset + length); `escaped` tells whether any escape is among them.
  bool String(std::size_t& offset, std::size_t& length, bool& escaped) {
    Space();
    if (p == end || *p != '"') return false;
    const char* start = ++p;
    escaped = false;
    for (;;) {
      while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
      if (p == end || static_cast<unsigned char>(*p) < 0x20) return false;
      if (*p == '"') break;
      if (++p == end) return false;
      switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          escaped = true;
          ++p;
          break;
        default:
          return false;  // \u and unknown escapes: the document reader decides
      }
    }
    offset = static_cast<std::size_t>(start - begin);
    length = static_cast<std::size_t>(p - start);
    ++p;
    return true;
  }
  // An object or array value, skipped whole; its text is [from, p).
  bool SkipComposite(const char*& from) {
    Space();
    if (p == end || (*p != '{' && *p != '[')) return false;
    from = p;
    int depth = 0;
    while (p != end) {
      const char c = *p;
      if (c == '"') {
        std::size_t offset = 0, length = 0;
        bool escaped = false;
        if (!String(offset, length, escaped)) return false;
        continue;
      }
      ++p;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }
  // A plain integer of at most 18 digits (no fraction, exponent or leading zero).
  bool Integer(std::int64_t& value) {
    Space();
    bool negative = false;
    if (p != end && *p == '-') {
      negative = true;
      ++p;
    }
    const char* digits = p;
    std::int64_t n = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      // A 19th digit could overflow: such a number is left to the document reader.
      if (p - digits == 18) return false;
      n = n * 10 + (*p++ - '0');
    }
    const std::size_t count = static_cast<std::size_t>(p - digits);
    if (count == 0 || (count > 1 && *digits == '0')) return false;
    value = negative ? -n : n;
    return true;
  }
};

// The text of a string with short escapes, unescaped into `out` (which may be
// the string's own first byte: the text only shrinks). Returns its length.
std::size_t Unescape(const char* in, std::size_t length, char* out) {
  char* w = out;
  const char* const stop = in + length;
  while (in != stop) {
    if (*in != '\\') {
      *w++ = *in++;
      continue;
    }
    ++in;
    switch (*in++) {
      case 'b': *w++ = '\b'; break;
      case 'f': *w++ = '\f'; break;
      case 'n': *w++ = '\n'; break;
      case 'r': *w++ = '\r'; break;
      case 't': *w++ = '\t'; break;
      default: *w++ = in[-1]; break;  // '"', '\\', '/'
    }
  }
  return static_cast<std::size_t>(w - out);
}

}  // namespace

bool GetQueryResultsResult::ScanInPlace() {
  update_count_ = 0;
  columns_.clear();
  cells_.clear();
  row_ends_.clear();
  next_token_.clear();
  has_result_set_ = false;
  malformed_cell_.reset();
  Cursor c{text_.data(), text_.data(), text_.data() + text_.size()};
  bool seen_count = false, seen_token = false, seen_page = false;
  std::size_t escaped_cells = 0;
  std::size_t token_offset = 0, token_length = 0;
  bool token_escaped = false;
  const char* metadata = nullptr;
  std::size_t metadata_length = 0;

  auto rows = [&]() -> bool {
    if (!c.Take('[')) return false;
    if (c.Take(']')) return true;
    for (;;) {
      if (!c.Take('{') || !c.Key("\"Data\"") || !c.Take('[')) return false;
      if (!c.Take(']')) {
        for (;;) {
          if (!c.Take('{')) return false;
          CellSpan span;
          if (!c.Take('}')) {
            bool escaped = false;
            if (!c.Key("\"VarCharValue\"") || !c.String(span.offset, span.length, escaped) || !c.Take('}')) {
              return false;
            }
            span.null = false;
            span.escaped = escaped;
            escaped_cells += escaped ? 1 : 0;
          }
          cells_.push_back(span);
          if (c.Take(']')) break;
          if (!c.Take(',')) return false;
        }
      }
      if (!c.Take('}')) return false;
      row_ends_.push_back(cells_.size());
      if (c.Take(']')) return true;
      if (!c.Take(',')) return false;
    }
  };

  bool seen_rows = false;
  auto page = [&]() -> bool {
    if (!c.Take('{')) return false;
    if (c.Take('}')) return true;
    bool seen_metadata = false;
    for (;;) {
      if (c.Peek('"') && c.Key("\"Rows\"")) {
        if (seen_rows || !rows()) return false;
        seen_rows = true;
      } else if (c.Key("\"ResultSetMetadata\"")) {
        const char* from = nullptr;
        if (seen_metadata || !c.SkipComposite(from)) return false;
        seen_metadata = true;
        metadata = from;
        metadata_length = static_cast<std::size_t>(c.p - from);
      } else {
        return false;
      }
      if (c.Take('}')) return true;
      if (!c.Take(',')) return false;
    }
  };

  bool accepted = c.Take('{');
  if (accepted && !c.Take('}')) {
    for (;;) {
      if (c.Key("\"ResultSet\"")) {
        accepted = !seen_page && page();
        seen_page = true;
      } else if (c.Key("\"NextToken\"")) {
        accepted = !seen_token && c.String(token_offset, token_length, token_escaped);
        seen_token = true;
      } else if (c.Key("\"UpdateCount\"")) {
        accepted = !seen_count && c.Integer(update_count_);
        seen_count = true;
      } else {
        accepted = false;
      }
      if (!accepted || c.Take('}')) break;
      if (!c.Take(',')) {
        accepted = false;
        break;
      }
    }
  }
  if (accepted) {
    c.Space();
    accepted = c.p == c.end;
  }
  if (accepted && metadata != nullptr) {
    // Small beside the rows: read as a document.
    const JsonValue document(std::string(metadata, metadata_length));
    accepted = document.WasParseSuccessful();
    if (accepted) columns_ = ReadResultSetMetadata(document.View());
  }
  if (!accepted) {
    update_count_ = 0;
    columns_.clear();
    cells_.clear();
    row_ends_.clear();
    return false;
  }
  has_result_set_ = seen_rows;
  if (seen_token) {
    next_token_.resize(token_length);
    next_token_.resize(Unescape(text_.data() + token_offset, token_length, next_token_.data()));
  }
  // The page is accepted: escaped texts can now change in place.
  for (std::size_t i = 0; escaped_cells != 0 && i < cells_.size(); ++i) {
    CellSpan& span = cells_[i];
    if (!span.escaped) continue;
    span.length = Unescape(text_.data() + span.offset, span.length, text_.data() + span.offset);
    span.escaped = false;
    --escaped_cells;
  }
  return true;
}

}  // namespace Nvx::Ombrel::Model
