#include "auth/saml_page_scan.h"

#include <string_view>

namespace ombrel::auth {
namespace {

bool IsLineTerminator(char c) { return c == '\n' || c == '\r'; }

bool IsEcmaSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// `SAMLResponse.+?value="([^"]+)"`: the first "SAMLResponse", then on the same
// line the nearest `value="` followed by a non-empty quoted run. Whether a
// candidate `value="` works does not depend on where its SAMLResponse began, so
// once a line has failed, later SAMLResponse words on it fail too and the scan
// resumes at the line's end: one pass over the page.
bool ScanSamlResponse(const std::string& page, std::string& group) {
  static constexpr std::string_view kWord = "SAMLResponse";
  static constexpr std::string_view kValue = "value=\"";
  std::size_t from = 0;
  // The first double quote at or after a position, remembered across candidates.
  std::size_t next_quote = 0;
  bool next_quote_known = false;
  while (true) {
    const std::size_t word = page.find(kWord, from);
    if (word == std::string::npos) return false;
    std::size_t q = word + kWord.size() + 1;  // ".+?" takes at least one character
    if (word + kWord.size() >= page.size() || IsLineTerminator(page[word + kWord.size()])) {
      from = word + kWord.size();
      continue;
    }
    for (;; ++q) {
      if (q > page.size()) break;
      if (page.compare(q, kValue.size(), kValue) == 0) {
        const std::size_t start = q + kValue.size();
        if (!next_quote_known || next_quote < start) {
          next_quote = page.find('"', start);
          next_quote_known = true;
        }
        if (next_quote == std::string::npos) return false;  // no closing quote anywhere after
        if (next_quote > start) {
          group.assign(page, start, next_quote - start);
          return true;
        }
      }
      // The character ".+?" would take next must not end the line.
      if (q >= page.size() || IsLineTerminator(page[q])) break;
    }
    from = q;
  }
}

// `action="(/[^"]+)"`: the first action attribute whose value starts with "/"
// and has at least one more character before its closing quote.
bool ScanActionPath(const std::string& page, std::string& group) {
  static constexpr std::string_view kAction = "action=\"/";
  std::size_t from = 0;
  while (true) {
    const std::size_t at = page.find(kAction, from);
    if (at == std::string::npos) return false;
    const std::size_t start = at + kAction.size() - 1;  // the group keeps the "/"
    const std::size_t quote = page.find('"', start + 1);
    if (quote == std::string::npos) return false;
    if (quote > start + 1) {
      group.assign(page, start, quote - start);
      return true;
    }
    from = at + 1;
  }
}

std::vector<std::string> ScanInputTags(const std::string& page) {
  // `<input([^>]*)\/?>`: "<input" up to the first ">" after it.
  static constexpr std::string_view kOpen = "<input";
  std::vector<std::string> tags;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = page.find(kOpen, from);
    if (open == std::string::npos) break;
    const std::size_t close = page.find('>', open + kOpen.size());
    if (close == std::string::npos) break;
    tags.emplace_back(page, open, close - open + 1);
    from = close + 1;
  }
  return tags;
}

bool ScanQuotedValue(const std::string& tag, const std::string& key, std::string& value) {
  // `(key)\s*=\s*"(.*?)"`: the value may not cross a line end.
  if (key.empty()) return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = tag.find(key, from);
    if (at == std::string::npos) return false;
    from = at + 1;
    std::size_t p = at + key.size();
    while (p < tag.size() && IsEcmaSpace(tag[p])) ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && IsEcmaSpace(tag[p])) ++p;
    if (p >= tag.size() || tag[p] != '"') continue;
    const std::size_t start = p + 1;
    std::size_t end = start;
    while (end < tag.size() && tag[end] != '"' && !IsLineTerminator(tag[end])) ++end;
    if (end < tag.size() && tag[end] == '"') {
      value.assign(tag, start, end - start);
      return true;
    }
  }
}

}  // namespace ombrel::auth
