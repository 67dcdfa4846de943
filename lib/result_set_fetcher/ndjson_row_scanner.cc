/*
 * Recognises one fixed shape of JSON row by walking a cursor over the line, and gives up at the
 * first byte that does not fit. Scan drives the cursor and writes each cell into per-column
 * buffers that are kept from line to line. After a false return the buffers and the cell count may
 * hold part of a row.
 */
#include "result_set_fetcher/ndjson_row_scanner.h"

#include <cstring>

namespace {

constexpr std::string_view kDataKey = "\"data\"";
constexpr std::string_view kValueKey = "\"varCharValue\"";

struct Cursor {
  const char* p;
  const char* end;

  void SkipSpace() {
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  bool Take(char c) {
    SkipSpace();
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  bool TakeWord(std::string_view word) {
    SkipSpace();
    // The length is compared first, so memcmp never reads past the end of the line.
    if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    p += word.size();
    return true;
  }
  bool Peek(char c) {
    SkipSpace();
    return p != end && *p == c;
  }
  // A string with the short escapes only; its bytes go to `out`.
  bool TakeString(std::string& out) {
    SkipSpace();
    if (p == end || *p != '"') return false;
    ++p;
    out.clear();
    for (;;) {
      // Plain bytes are copied as one run; the unsigned cast keeps UTF-8 bytes from 0x80 up from
      // counting as control bytes.
      const char* run = p;
      while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
      out.append(run, static_cast<std::size_t>(p - run));
      if (p == end || static_cast<unsigned char>(*p) < 0x20) return false;
      if (*p == '"') {
        ++p;
        return true;
      }
      if (++p == end) return false;
      switch (*p++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;  // \u and anything unknown: the general reader decides
      }
    }
  }
};

}  // namespace

bool NdjsonRowScanner::Scan(std::string_view line, std::size_t columns) {
  // The buffers only grow, so entries from Cells() on may be left from an earlier, wider line.
  if (texts_.size() < columns) {
    texts_.resize(columns);
    nulls_.resize(columns);
  }
  cells_ = 0;
  Cursor c{line.data(), line.data() + line.size()};
  if (!c.Take('{') || !c.TakeWord(kDataKey) || !c.Take(':') || !c.Take('[')) return false;
  if (!c.Take(']')) {
    for (;;) {
      // A full row is noticed before the next cell is written, which keeps cells_ a valid index.
      if (cells_ == columns || !c.Take('{')) return false;
      if (c.Take('}')) {
        // Only the flag is set; the text still holds an earlier line's value, so IsNull must be
        // asked before Text.
        nulls_[cells_] = 1;
      } else {
        if (!c.TakeWord(kValueKey) || !c.Take(':') || !c.TakeString(texts_[cells_]) || !c.Take('}')) return false;
        nulls_[cells_] = 0;
      }
      ++cells_;
      if (c.Take(']')) break;
      if (!c.Take(',')) return false;
    }
  }
  if (!c.Take('}')) return false;
  c.SkipSpace();
  return c.p == c.end;
}
