/*
 * Brings 128-bit decimals and unsigned 64-bit integers to the scale of a numeric binding and
 * writes them out as sign and magnitude. Both entry points clamp the precision, rescale, and only
 * then store, so a value that throws leaves the output structure alone. The arithmetic runs on
 * unsigned 128-bit magnitudes with the sign kept apart, which makes truncation go toward zero.
 */
#include "result_set_fetcher/arrow_ipc/accessors/decimal_array_accessor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sql_exception.h"

namespace ombrel::arrow_ipc::accessors {

namespace {

using U128 = unsigned __int128;

[[noreturn]] void ThrowOutOfRange(const std::string& message) { OMBREL_THROW(message, "22003", SQL_ERROR, 0); }

[[noreturn]] void ThrowDoesNotFit(std::int32_t precision, std::int32_t scale) {
  ThrowOutOfRange("Decimal value does not fit in requested precision " + std::to_string(precision) + " at scale " +
                  std::to_string(scale));
}

// Negates in unsigned arithmetic, where wrapping is defined, so even the most negative 128-bit
// value yields its correct magnitude, 2^127.
U128 Magnitude(const arrow::BasicDecimal128& value) {
  const U128 bits = (static_cast<U128>(static_cast<std::uint64_t>(value.high_bits())) << 64) | value.low_bits();
  return value.high_bits() < 0 ? U128{0} - bits : bits;
}

arrow::Decimal128 FromMagnitude(U128 magnitude, bool negative) {
  const U128 bits = negative ? U128{0} - magnitude : magnitude;
  return arrow::Decimal128(arrow::BasicDecimal128(static_cast<std::int64_t>(bits >> 64), static_cast<std::uint64_t>(bits)));
}

// The exponent must not exceed 38: 10^38 fits in 128 bits, 10^39 would wrap.
U128 PowerOfTen(std::int32_t exponent) {
  U128 power = 1;
  for (std::int32_t i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// The value divided by 10^digits, truncated toward zero; `nonzero` is set when
// the remainder was not zero.
arrow::Decimal128 TruncateLowDigits(const arrow::Decimal128& value, std::int32_t digits, bool& nonzero) {
  if (digits <= 0) return value;
  const bool negative = value.high_bits() < 0;
  U128 magnitude = Magnitude(value);
  // A 128-bit decimal has a magnitude of at most 2^127, about 1.7 * 10^38, so dropping 39 digits
  // leaves zero. Returning here also keeps PowerOfTen within its range.
  if (digits >= 39) {
    if (magnitude != 0) nonzero = true;
    return arrow::Decimal128(0);
  }
  const U128 divisor = PowerOfTen(digits);
  if (magnitude % divisor != 0) nonzero = true;
  magnitude /= divisor;
  return FromMagnitude(magnitude, negative);
}

bool FitsPrecision(const arrow::Decimal128& value, std::int32_t precision) {
  return precision >= 1 && precision <= 38 && Magnitude(value) < PowerOfTen(precision);
}

}  // namespace

std::int32_t ClampedNumericBindingPrecision(std::int32_t precision) {
  return precision >= 1 && precision <= 38 ? precision : 38;
}

RescaledDecimal RescaleToNumericBinding(const arrow::Decimal128& value, std::int32_t source_scale,
                                        std::int32_t precision, std::int32_t scale) {
  if (source_scale < -38 || source_scale > 38) {
    ThrowOutOfRange("Source decimal scale is outside the supported range [-38,38].");
  }
  // The scale is later narrowed to a signed byte, so anything outside that range would change
  // value on the way.
  if (scale < -128 || scale > 127) {
    ThrowOutOfRange("Decimal scale " + std::to_string(scale) + " is outside the SQL_NUMERIC_STRUCT range [" +
                    std::to_string(-128) + ", " + std::to_string(127) + "]");
  }
  // Positive when digits must go, negative when zeros must be appended.
  const std::int32_t drop = source_scale - scale;
  if (drop >= 39) {
    ThrowOutOfRange("Decimal scale " + std::to_string(scale) + " is below the minimum supported scale " +
                    std::to_string(source_scale - 38));
  }
  RescaledDecimal out;
  // Zero fits at any accepted scale, so it skips the precision checks, but not the scale checks
  // above.
  if (value == arrow::BasicDecimal128(0)) {
    out.rescaled_value = arrow::Decimal128(0);
    return out;
  }
  arrow::Decimal128 result = value;
  if (drop > 0) {
    // Splits the dropped digits into those after the decimal point, which may be lost with a
    // warning, and integer digits, which must be zero. Going from scale 2 to -1, 120.45 loses 45
    // as fraction and then a 0, giving 12; 123.45 would lose a 3 and throws.
    const std::int32_t fractional = std::clamp(source_scale - std::max(scale, 0), 0, drop);
    result = TruncateLowDigits(result, fractional, out.fraction_truncated);
    bool integer_digits_cut = false;
    result = TruncateLowDigits(result, drop - fractional, integer_digits_cut);
    if (integer_digits_cut) ThrowDoesNotFit(precision, scale);
  } else {
    // Appending zeros uses up precision, so the limit is checked before the multiplication. With
    // precision 5, going from scale 2 to 4 leaves room for 3 digits: an unscaled 999 becomes
    // 99900, while 1000 is refused.
    const std::int32_t room = precision + drop;
    if (room < 1 || room > 38 || !FitsPrecision(value, room)) ThrowDoesNotFit(precision, scale);
    if (drop < 0) {
      arrow::Result<arrow::Decimal128> rescaled = value.Rescale(source_scale, scale);
      if (!rescaled.ok()) ThrowOutOfRange(rescaled.status().message());
      result = *rescaled;
    }
  }
  if (!FitsPrecision(result, precision)) {
    ThrowOutOfRange("Rescaled decimal value does not fit in requested precision " + std::to_string(precision));
  }
  out.rescaled_value = result;
  return out;
}

namespace {

void StoreNumeric(const arrow::Decimal128& value, std::int32_t precision, std::int32_t scale, SQL_NUMERIC_STRUCT& out) {
  const U128 magnitude = Magnitude(value);
  out.precision = static_cast<SQLCHAR>(precision);
  out.scale = static_cast<SQLSCHAR>(scale);
  out.sign = value.high_bits() < 0 ? 0 : 1;
  // The magnitude goes out least significant byte first, whatever the byte order of the machine.
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
    out.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  }
}

}  // namespace

bool FillNumericStructFromDecimalCell(const arrow::Decimal128Array& array, std::int64_t row, std::int32_t precision,
                                      std::int32_t scale, SQL_NUMERIC_STRUCT& out) {
  const arrow::Decimal128 value{arrow::BasicDecimal128(array.GetValue(row))};
  const std::int32_t p = ClampedNumericBindingPrecision(precision);
  const auto& type = static_cast<const arrow::Decimal128Type&>(*array.type());
  const RescaledDecimal rescaled = RescaleToNumericBinding(value, type.scale(), p, scale);
  StoreNumeric(rescaled.rescaled_value, p, scale, out);
  return rescaled.fraction_truncated;
}

std::uint16_t UnsignedBigIntNumericArrayAccessor::MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row,
                                                                     std::int64_t index, std::int64_t&, bool,
                                                                     DiagnosticManager&) {
  // Taken as a magnitude, so values from 2^63 upward stay positive. The source scale is 0, so no
  // fractional digits can be cut and no warning is needed below.
  const arrow::Decimal128 value = FromMagnitude(array.Value(row), false);
  const std::int32_t p = ClampedNumericBindingPrecision(binding.precision);
  const RescaledDecimal rescaled = RescaleToNumericBinding(value, 0, p, binding.scale);
  SQL_NUMERIC_STRUCT& out = ElementAt<SQL_NUMERIC_STRUCT>(binding, index);
  StoreNumeric(rescaled.rescaled_value, p, binding.scale, out);
  SetIndicator<SQL_NUMERIC_STRUCT>(binding, index);
  return kRowStatusSuccess;
}

}  // namespace ombrel::arrow_ipc::accessors
