#pragma once
// The converter templates of the conversion matrix. `convert_declare<Source,
// Target>` writes an application buffer directly (Target: `unsigned char*` for
// SQL_C_CHAR, WideCharTarget for SQL_C_WCHAR, BinaryType for SQL_C_BINARY);
// `transform_data<Target, Source, void>` writes one value of the target type,
// which the caller copies. Each offers one static `convert`.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "conversion/column.h"
#include "conversion/data_types_utils.h"
#include "conversion/output_buffers.h"
#include "sql_exception.h"

template <typename Source, typename Target>
struct convert_declare;

template <typename Target, typename Source, typename = void>
struct transform_data;

template <typename T>
concept CellInteger = std::same_as<T, short> || std::same_as<T, unsigned short> || std::same_as<T, int> ||
                      std::same_as<T, unsigned int> || std::same_as<T, unsigned char> ||
                      std::same_as<T, signed char> || std::same_as<T, long> || std::same_as<T, unsigned long>;

template <typename T>
concept CellFloating = std::same_as<T, float> || std::same_as<T, double>;

template <typename T>
concept CellNumber = CellInteger<T> || CellFloating<T>;

// The structures no number converts to.
template <typename T>
concept DateTimeOrGuid = std::same_as<T, DATE_STRUCT> || std::same_as<T, TIME_STRUCT> ||
                         std::same_as<T, TIMESTAMP_STRUCT> || std::same_as<T, SQLGUID>;

[[noreturn]] void ThrowNumericOutOfRange();
[[noreturn]] void ThrowDataTypeViolation();

// The text of a number written into `buffer`: plain decimal for an integer
// (sign for negatives, no padding), general notation for a floating value.
template <CellNumber T>
std::string_view NumberText(T value, char (&buffer)[kFloatTextRoom]) {
  if constexpr (CellInteger<T>) {
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
  } else {
    return WriteFloatText(value, buffer);
  }
}

// Plain decimal text of an integer: sign for negatives, no padding.
template <CellInteger T>
std::string IntegerText(T value) {
  char buffer[kFloatTextRoom];
  return std::string(NumberText(value, buffer));
}

// ---- Integer sources -------------------------------------------------------

template <CellNumber T>
struct convert_declare<T, unsigned char*> {
  static SQLRETURN convert(T value, ConversionContext& context) {
    char buffer[kFloatTextRoom];
    return DeliverRenderedTextAsChar(NumberText(value, buffer), context);
  }
};

template <CellNumber T>
struct convert_declare<T, WideCharTarget> {
  static SQLRETURN convert(T value, ConversionContext& context) {
    char buffer[kFloatTextRoom];
    return DeliverRenderedTextAsWide(NumberText(value, buffer), context);
  }
};

// The value's own bytes, least significant first (IEEE 754 for floating).
template <CellNumber T>
struct convert_declare<T, BinaryType> {
  static SQLRETURN convert(T value, ConversionContext& context) { return DeliverFixedImage(value, context); }
};

// Integer narrowing and sign changes: the value must lie in the target's range;
// a negative value never wraps into an unsigned target.
template <CellInteger Target, CellInteger Source>
struct transform_data<Target, Source, void> {
  static SQLRETURN convert(Source value, Target& target, ConversionContext& context) {
    if (!std::in_range<Target>(value)) {
      ThrowNumericOutOfRange();
    }
    target = static_cast<Target>(value);
    return WarningStatus(context);
  }
};

template <CellInteger Source>
struct transform_data<SQL_NUMERIC_STRUCT, Source, void> {
  static SQLRETURN convert(Source value, SQL_NUMERIC_STRUCT& target, ConversionContext& context) {
    const bool negative = value < 0;
    // The magnitude of the most negative value is its unsigned size.
    const std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    if (context.scale == 0) {
      char buffer[24];
      const auto digits = std::to_chars(buffer, buffer + sizeof(buffer), magnitude).ptr - buffer;
      if (digits > context.precision) {
        ThrowNumericOutOfRange();
      }
      target.precision = static_cast<SQLCHAR>(context.precision);
      target.scale = 0;
      target.sign = negative ? 0 : 1;
      for (std::size_t i = 0; i < sizeof(Source); ++i) {
        target.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
      }
      return SQL_SUCCESS;
    }
    NumericHolder holder;
    holder.sign = negative ? 0 : 1;
    holder.digits = IntegerText(static_cast<unsigned long>(magnitude));
    holder.precision = static_cast<std::int32_t>(holder.digits.size());
    holder.scale = 0;
    AdjustPrecisionAndScale(holder, context);
    if (holder.digits.size() < 19) {
      TransformToNumeric64(holder, target);
    } else {
      TransformToNumeric128(holder, target);
    }
    target.precision = static_cast<SQLCHAR>(context.precision);
    target.scale = static_cast<SQLSCHAR>(context.scale);
    target.sign = static_cast<SQLCHAR>(holder.sign);
    return WarningStatus(context);
  }
};

template <DateTimeOrGuid Target, CellNumber Source>
struct transform_data<Target, Source, void> {
  static SQLRETURN convert(Source, Target&, ConversionContext&) { ThrowDataTypeViolation(); }
};

// ---- Floating-point sources ------------------------------------------------

// Truncation toward zero, then the target's range; a dropped fraction is 01S07.
template <CellInteger Target, CellFloating Source>
struct transform_data<Target, Source, void> {
  static SQLRETURN convert(Source value, Target& target, ConversionContext& context) {
    if (std::isnan(value)) {
      ThrowNumericOutOfRange();
    }
    const Source truncated = std::trunc(value);
    const auto t = static_cast<long double>(truncated);
    const long double lower = static_cast<long double>(std::numeric_limits<Target>::min());
    const long double upper_exclusive = std::ldexp(1.0L, std::numeric_limits<Target>::digits);
    if (!(t >= lower && t < upper_exclusive)) {
      ThrowNumericOutOfRange();
    }
    target = static_cast<Target>(truncated);
    if (truncated != value) {
      return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
    }
    return WarningStatus(context);
  }
};

template <>
struct transform_data<float, double, void> {
  static SQLRETURN convert(double value, float& target, ConversionContext& context);
};

template <CellFloating Source>
struct transform_data<SQL_NUMERIC_STRUCT, Source, void> {
  // Through the value's 8- or 15-digit text, so the structure holds the digits
  // an application sees as the value's text.
  static SQLRETURN convert(Source value, SQL_NUMERIC_STRUCT& target, ConversionContext& context) {
    if (!std::isfinite(value)) {
      ThrowNumericOutOfRange();
    }
    NumericHolder holder;
    char buffer[kFloatTextRoom];
    BuildFromScientificNotation(WriteFloatText(value, buffer), holder);
    return BuildNumericStruct(holder, target, context);
  }
};

// A number as a bit: narrowed to a signed char (01S07 for a dropped fraction),
// then only 0 and 1 pass, and a negative value whose fraction was dropped is
// out of range.
template <CellNumber S>
signed char NumberToBit(S value, ConversionContext& context) {
  signed char bit = 0;
  if constexpr (std::is_same_v<S, signed char>) {
    bit = value;
  } else {
    transform_data<signed char, S>::convert(value, bit, context);
  }
  bool negative = false;
  if constexpr (std::is_signed_v<S> || std::is_floating_point_v<S>) {
    negative = value < 0;
  }
  CheckBooleanAndThrow(bit, context, negative);
  return bit;
}
