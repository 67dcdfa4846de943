/*
 * Formats floats and doubles as the shortest decimal text that reads back to the same value. Both
 * FormatFloat overloads go to Format, which gets digits and an exponent from std::to_chars and
 * then lays them out in plain or exponent notation according to the limits and flags given at
 * construction.
 */
#include "arrow/util/formatting.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace arrow {
namespace internal {

FloatToStringFormatter::FloatToStringFormatter()
    : FloatToStringFormatter(NO_FLAGS, "inf", "nan", 'e', -6, 21, 0, 0) {}

FloatToStringFormatter::FloatToStringFormatter(int flags, const char* inf_symbol, const char* nan_symbol,
                                               char exp_character, int decimal_in_shortest_low,
                                               int decimal_in_shortest_high, int, int)
    : flags_(flags),
      inf_symbol_(inf_symbol ? inf_symbol : ""),
      nan_symbol_(nan_symbol ? nan_symbol : ""),
      exp_character_(exp_character),
      decimal_in_shortest_low_(decimal_in_shortest_low),
      decimal_in_shortest_high_(decimal_in_shortest_high) {}

FloatToStringFormatter::~FloatToStringFormatter() = default;

int FloatToStringFormatter::FormatFloat(float v, char* out_buffer, int out_size) {
  return Format(true, v, out_buffer, out_size);
}

int FloatToStringFormatter::FormatFloat(double v, char* out_buffer, int out_size) {
  return Format(false, v, out_buffer, out_size);
}

int FloatToStringFormatter::Format(bool single, double v, char* out_buffer, int out_size) {
  std::string text;
  if (std::isnan(v)) {
    text = nan_symbol_;
  } else if (std::isinf(v)) {
    text = (v < 0 ? "-" : "") + inf_symbol_;
  } else {
    // signbit also sees the sign of -0.0, which a comparison with zero would miss; UNIQUE_ZERO
    // drops that sign.
    const bool negative = std::signbit(v) && !(v == 0 && (flags_ & UNIQUE_ZERO));
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx.
    char sci[64];
    const double magnitude = std::fabs(v);
    // The cast back to float matters: 0.1f gives "1e-01" as a float, but many more digits as a
    // double.
    const auto result = single ? std::to_chars(sci, sci + sizeof(sci), static_cast<float>(magnitude),
                                               std::chars_format::scientific)
                               : std::to_chars(sci, sci + sizeof(sci), magnitude, std::chars_format::scientific);
    const std::string_view rendered(sci, static_cast<size_t>(result.ptr - sci));
    const size_t e_pos = rendered.find('e');
    std::string digits;
    for (const char c : rendered.substr(0, e_pos)) {
      if (c != '.') digits += c;
    }
    const int exponent = std::stoi(std::string(rendered.substr(e_pos + 1)));
    // The decimal point sits after `point` digits.
    const int point = exponent + 1;
    if (negative) text += '-';
    if (decimal_in_shortest_low_ <= exponent && exponent < decimal_in_shortest_high_) {
      const int n = static_cast<int>(digits.size());
      if (point <= 0) {
        // For 0.00123 the digits are 123 and point is -2, giving "0." + "00" + "123".
        text += "0.";
        text.append(static_cast<size_t>(-point), '0');
        text += digits;
      } else if (point >= n) {
        // For 1500 the digits are 15 and point is 4, so two zeros are added.
        text += digits;
        text.append(static_cast<size_t>(point - n), '0');
        if (flags_ & EMIT_TRAILING_DECIMAL_POINT) text += '.';
        if ((flags_ & EMIT_TRAILING_DECIMAL_POINT) && (flags_ & EMIT_TRAILING_ZERO_AFTER_POINT)) text += '0';
      } else {
        // For 12.5 the digits are 125 and point is 2, giving "12" + "." + "5".
        text += digits.substr(0, static_cast<size_t>(point));
        text += '.';
        text += digits.substr(static_cast<size_t>(point));
      }
    } else {
      // With the default settings 1.5e21 reaches the upper limit and becomes "1.5e21", with no
      // plus sign.
      text += digits[0];
      if (digits.size() > 1) {
        text += '.';
        text += digits.substr(1);
      }
      text += exp_character_;
      if (exponent < 0) {
        text += '-';
      } else if (flags_ & EMIT_POSITIVE_EXPONENT_SIGN) {
        text += '+';
      }
      text += std::to_string(exponent < 0 ? -exponent : exponent);
    }
  }
  const int n = static_cast<int>(text.size());
  // Text that does not fit writes nothing and returns 0. No terminating zero is written, so
  // callers need the returned length.
  if (n > out_size) return 0;
  std::memcpy(out_buffer, text.data(), static_cast<size_t>(n));
  return n;
}

}  // namespace internal
}  // namespace arrow
