/*
 * Implements the dialect layer's ASCII text helpers byte by byte on top of the header's character
 * functions, without consulting the locale. The comparison and the ordering fold case the same
 * way, so two texts that compare equal are also equivalent as map keys.
 */
#include "query/syntax/ascii_case.h"

#include <algorithm>

namespace ombrel::query::syntax {

bool AsciiIEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!AsciiIEquals(a[i], b[i])) return false;
  }
  return true;
}

// Folding to lower case puts `_` before every letter. Bytes from 0x80 up sort after ASCII because
// they are compared unsigned.
bool CaseInsensitiveComp::operator()(std::string_view a, std::string_view b) const noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(AsciiToLower(a[i]));
    const auto cb = static_cast<unsigned char>(AsciiToLower(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

std::string ToLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

void AsciiUpperInPlace(std::string& text) noexcept {
  for (char& c : text) c = AsciiToUpper(c);
}

// The result is a view into `text`, which must outlive it.
std::string_view TrimClassicSpace(std::string_view text) noexcept {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsClassicSpace(text[b])) ++b;
  while (e > b && IsClassicSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

void RemoveClassicSpace(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return IsClassicSpace(c); }), text.end());
}

}  // namespace ombrel::query::syntax
