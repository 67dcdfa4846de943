#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "arrow/result.h"
#include "arrow/util/basic_decimal.h"

namespace arrow {

class Decimal128 : public BasicDecimal128 {
 public:
  using BasicDecimal128::BasicDecimal128;
  constexpr Decimal128(const BasicDecimal128& value) noexcept : BasicDecimal128(value) {}  // NOLINT implicit

  // The unscaled value in decimal, with a leading "-" when negative.
  std::string ToIntegerString() const;
  // The value with the scale applied: plain notation, or scientific notation
  // ("1.23E+4") for a negative scale or a very small adjusted exponent.
  std::string ToString(int32_t scale) const;
  explicit operator int64_t() const { return static_cast<int64_t>(low_); }

  Result<Decimal128> Rescale(int32_t original_scale, int32_t new_scale) const;
  Result<std::pair<Decimal128, Decimal128>> Divide(const Decimal128& divisor) const;

  // Parses decimal text such as "-12.345" or "1.5E3" into a value, its
  // precision and its scale.
  static Status FromString(std::string_view s, Decimal128* out, int32_t* precision = nullptr,
                           int32_t* scale = nullptr);
  static Result<Decimal128> FromString(std::string_view s);

  friend std::ostream& operator<<(std::ostream& os, const Decimal128& decimal);
};

}  // namespace arrow
