/*
 * Turns the text of a Content-Range header into numeric offsets, or into nothing if any part
 * breaks the expected form. ParseContentRange peels off the unit, splits the rest at the first
 * dash and first slash, and hands each trimmed number to ParseOffset. The two offsets and the
 * total are then checked against each other, so a returned range is ordered and lies inside a
 * known total.
 */
#include "result_set_fetcher/arrow_ipc/content_range.h"

#include <cctype>
#include <limits>

namespace ombrel::stream {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only: a sign, an inner blank or an empty part gives no value.
std::optional<std::int64_t> ParseOffset(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined: 9223372036854775807 passes,
    // while a final 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  text = Trim(text);
  // Guarantees that text[5], read below, exists.
  if (text.size() <= 5) return std::nullopt;
  static constexpr std::string_view kUnit = "bytes";
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kUnit[i]) return std::nullopt;
  }
  if (!IsBlank(text[5])) return std::nullopt;
  std::string_view rest = Trim(text.substr(5));
  if (rest.empty()) return std::nullopt;
  const std::size_t dash = rest.find('-');
  const std::size_t slash = rest.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = ParseOffset(Trim(rest.substr(0, dash)));
  const auto last = ParseOffset(Trim(rest.substr(dash + 1, slash - dash - 1)));
  const std::string_view total_text = Trim(rest.substr(slash + 1));
  if (!first || !last || total_text.empty()) return std::nullopt;
  ContentRange range;
  range.first = *first;
  range.last = *last;
  if (total_text != "*") {
    const auto total = ParseOffset(total_text);
    if (!total) return std::nullopt;
    range.total = *total;
    range.total_known = true;
  }
  if (range.first > range.last) return std::nullopt;
  // Both offsets are inclusive, so 0-99/100 is accepted and 0-100/100 is not.
  if (range.total_known && range.last >= range.total) return std::nullopt;
  return range;
}

}  // namespace ombrel::stream
