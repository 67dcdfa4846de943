#pragma once
// ODBC intervals: type codes, field digits and precisions, redistribution of a
// value onto another interval type, interval text in both directions and the
// interval rows and columns of the conversion matrix.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/converter.h"

// The SQLINTERVAL sub-type of an interval type code (101 to 113); any other code
// throws std::runtime_error "Not an interval type:<code>".
SQLINTERVAL GetIntervalSubType(int code);
// Sub-type plus 100; -1 for a value that is not a sub-type.
SQLSMALLINT ConvertIntervalToSqlType(int sub_type);
SQLSMALLINT ConvertIntervalToCType(int sub_type);

// The sub-type of an interval structure an application filled. Its
// interval_type is read as the integer it holds: a value outside 1 to 13 is
// no SQLINTERVAL and is refused with 07006 before anything reads it as one.
SQLINTERVAL CheckedIntervalSubType(const SQL_INTERVAL_STRUCT& interval);

std::uint32_t IntervalFieldFromDigits(std::string_view digits);
void VerifyLeadingPrecisionAndThrow(std::uint32_t value, std::uint32_t precision);
std::uint32_t GetFractionWithPrecision(std::uint32_t fraction, std::uint32_t digits, ConversionContext& context);
std::uint32_t IntervalFractionFromDigits(std::string_view digits, ConversionContext& context);
void ConvertFromDateMonthInterval(const SQL_INTERVAL_STRUCT& source, SQL_INTERVAL_STRUCT& target,
                                  ConversionContext& context);
void ConvertFromDaySecondInterval(const SQL_INTERVAL_STRUCT& source, SQL_INTERVAL_STRUCT& target,
                                  ConversionContext& context, std::uint32_t fraction_digits);
// Multi-field interval text (already trimmed, not empty) as a value of the
// interval type of the context's `c_type`.
SQL_INTERVAL_STRUCT IntervalValueFromText(std::string_view text, ConversionContext& context);
// Whether the first non-blank character is "-"; 22018 for blank text.
bool IsNegativeInterval(std::string_view text);
SQLRETURN ConvertSingleFieldIntervalText(std::string_view text, SQL_INTERVAL_STRUCT& target,
                                         ConversionContext& context);

// The interval text of a cell: "D HH:MM:SS.F" (DAY TO SECOND) or "Y-M"
// (YEAR TO MONTH) by the context's `sql_type`, "-" in front when negative.
std::string IntervalText(const SQL_INTERVAL_STRUCT& interval, const ConversionContext& context);

void SetFractionWarning(ConversionContext& context);

inline std::uint32_t& IntervalLeadingField(SQL_INTERVAL_STRUCT& interval, int sub_type) {
  switch (sub_type) {
    case SQL_IS_YEAR:
      return interval.intval.year_month.year;
    case SQL_IS_MONTH:
      return interval.intval.year_month.month;
    case SQL_IS_DAY:
      return interval.intval.day_second.day;
    case SQL_IS_HOUR:
      return interval.intval.day_second.hour;
    case SQL_IS_MINUTE:
      return interval.intval.day_second.minute;
    default:
      return interval.intval.day_second.second;
  }
}

// A number to a single-field interval: sign, leading-precision check, the
// magnitude in the one field, and for SECOND the fraction of a floating value.
template <CellNumber T>
SQLRETURN ConvertFromArithmeticTypesToInterval(T value, SQL_INTERVAL_STRUCT& target, ConversionContext& context) {
  const SQLINTERVAL sub_type = GetIntervalSubType(context.c_type);
  target.interval_type = sub_type;
  if (sub_type >= SQL_IS_YEAR_TO_MONTH) {
    OMBREL_THROW(DATA_TYPE_VIOLATION_MESSAGE_, DATA_TYPE_VIOLATION_CODE_, SQL_ERROR);
  }
  std::uint32_t leading = 0;
  if constexpr (CellFloating<T>) {
    // Compared in double: as a float the bound would round up to 2^32.
    if (!std::isfinite(value) || std::fabs(static_cast<double>(value)) > 4294967295.0) {
      OMBREL_THROW(INTERVAL_FIELD_OVERFLOW_MESSAGE_, INTERVAL_FIELD_OVERFLOW_CODE_, SQL_ERROR);
    }
    transform_data<unsigned int, T>::convert(std::fabs(value), leading, context);
  } else {
    std::uint64_t magnitude = 0;
    if constexpr (std::is_signed_v<T>) {
      magnitude = value < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value)
                            : static_cast<std::uint64_t>(value);
    } else {
      magnitude = value;
    }
    if (magnitude > 4294967295ULL) {
      OMBREL_THROW(INTERVAL_FIELD_OVERFLOW_MESSAGE_, INTERVAL_FIELD_OVERFLOW_CODE_, SQL_ERROR);
    }
    leading = static_cast<std::uint32_t>(magnitude);
  }
  target.interval_sign = value < 0 ? SQL_TRUE : SQL_FALSE;
  VerifyLeadingPrecisionAndThrow(leading, static_cast<std::uint32_t>(static_cast<std::int32_t>(context.precision)));
  IntervalLeadingField(target, sub_type) = leading;
  if (sub_type == SQL_IS_SECOND) {
    // The fraction is stored below, so the cut of the leading value loses nothing.
    context.has_warning = false;
    context.warning_message = nullptr;
    context.warning_state = nullptr;
    std::uint32_t fraction = 0;
    if constexpr (CellFloating<T>) {
      const int p = context.seconds_precision;
      const int m = p >= 1 ? (p < 6 ? p : 6) : 0;
      T factor = 0;
      if (p >= 1) {
        factor = 1;
        for (int k = 0; k < m; ++k) {
          factor *= 10;
        }
      }
      const T fractional = value - std::trunc(value);
      if (factor == 0 && fractional != 0) {
        SetFractionWarning(context);
      }
      std::uint32_t scaled = 0;
      transform_data<unsigned int, T>::convert(std::fabs(fractional) * factor, scaled, context);
      fraction = GetFractionWithPrecision(scaled, static_cast<std::uint32_t>(m), context);
    }
    target.intval.day_second.fraction = fraction;
  }
  return WarningStatus(context);
}

// ---- Into intervals ----------------------------------------------------------

template <CellNumber Source>
struct transform_data<SQL_INTERVAL_STRUCT, Source, void> {
  static SQLRETURN convert(Source value, SQL_INTERVAL_STRUCT& target, ConversionContext& context) {
    return ConvertFromArithmeticTypesToInterval(value, target, context);
  }
};

template <>
struct transform_data<SQL_INTERVAL_STRUCT, std::string, void> {
  static SQLRETURN convert(const std::string& text, SQL_INTERVAL_STRUCT& target, ConversionContext& context);
};

template <>
struct transform_data<SQL_INTERVAL_STRUCT, NumericType, void> {
  static SQLRETURN convert(const NumericType& value, SQL_INTERVAL_STRUCT& target, ConversionContext& context);
};

template <>
struct transform_data<SQL_INTERVAL_STRUCT, BooleanType, void> {
  static SQLRETURN convert(const BooleanType& value, SQL_INTERVAL_STRUCT& target, ConversionContext& context);
};

template <>
struct transform_data<SQL_INTERVAL_STRUCT, SQL_INTERVAL_STRUCT, void> {
  static SQLRETURN convert(const SQL_INTERVAL_STRUCT& source, SQL_INTERVAL_STRUCT& target, ConversionContext& context);
};

template <typename Source>
  requires std::same_as<Source, TimeType> || std::same_as<Source, DATE_STRUCT> ||
           std::same_as<Source, SQL_NUMERIC_STRUCT> || std::same_as<Source, TIMESTAMP_STRUCT>
struct transform_data<SQL_INTERVAL_STRUCT, Source, void> {
  static SQLRETURN convert(const Source&, SQL_INTERVAL_STRUCT&, ConversionContext&) { ThrowDataTypeViolation(); }
};

// ---- Out of intervals --------------------------------------------------------

template <>
struct transform_data<std::string, SQL_INTERVAL_STRUCT, void> {
  static SQLRETURN convert(const SQL_INTERVAL_STRUCT& interval, std::string& text, ConversionContext& context) {
    text = IntervalText(interval, context);
    return SQL_SUCCESS;
  }
};

template <>
struct convert_declare<SQL_INTERVAL_STRUCT, unsigned char*> {
  static SQLRETURN convert(const SQL_INTERVAL_STRUCT& interval, ConversionContext& context) {
    return DeliverRenderedTextAsChar(IntervalText(interval, context), context);
  }
};

template <>
struct convert_declare<SQL_INTERVAL_STRUCT, WideCharTarget> {
  static SQLRETURN convert(const SQL_INTERVAL_STRUCT& interval, ConversionContext& context) {
    return DeliverRenderedTextAsWide(IntervalText(interval, context), context);
  }
};

template <>
struct convert_declare<SQL_INTERVAL_STRUCT, BinaryType> {
  static SQLRETURN convert(const SQL_INTERVAL_STRUCT& interval, ConversionContext& context) {
    return DeliverFixedImage(interval, context);
  }
};

template <typename Target>
  requires CellNumber<Target> || DateTimeOrGuid<Target> || std::same_as<Target, BooleanType> ||
           std::same_as<Target, SQL_NUMERIC_STRUCT>
struct transform_data<Target, SQL_INTERVAL_STRUCT, void> {
  static SQLRETURN convert(const SQL_INTERVAL_STRUCT&, Target&, ConversionContext&) { ThrowDataTypeViolation(); }
};
