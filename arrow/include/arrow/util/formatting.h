#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace arrow {
namespace internal {

// Shortest round-trip text of binary floating-point numbers. The settings
// choose between plain and exponent form: a number whose decimal exponent
// (the position of the decimal point after the first digit, as in 1.5 = 15
// with point 1) lies in [decimal_in_shortest_low, decimal_in_shortest_high)
// is written plainly, every other one as digits, "e" and the exponent.
class FloatToStringFormatter {
 public:
  enum Flags {
    NO_FLAGS = 0,
    EMIT_POSITIVE_EXPONENT_SIGN = 1,
    EMIT_TRAILING_DECIMAL_POINT = 2,
    EMIT_TRAILING_ZERO_AFTER_POINT = 4,
    UNIQUE_ZERO = 8,
  };

  FloatToStringFormatter();
  FloatToStringFormatter(int flags, const char* inf_symbol, const char* nan_symbol, char exp_character,
                         int decimal_in_shortest_low, int decimal_in_shortest_high,
                         int max_leading_padding_zeroes_in_precision_mode,
                         int max_trailing_padding_zeroes_in_precision_mode);
  ~FloatToStringFormatter();

  // Write the text into out_buffer (which must hold at least 64 bytes) and
  // return the number of characters written.
  int FormatFloat(float v, char* out_buffer, int out_size);
  int FormatFloat(double v, char* out_buffer, int out_size);

 private:
  int Format(bool single, double v, char* out_buffer, int out_size);

  int flags_;
  std::string inf_symbol_;
  std::string nan_symbol_;
  char exp_character_;
  int decimal_in_shortest_low_;
  int decimal_in_shortest_high_;
};

}  // namespace internal
}  // namespace arrow
