// The conversion matrix of bound parameters: one visit over the target cell's
// alternative (the SQL type), one over the source cell's (the C type), and one
// rule per pair. The pair rules reuse the value conversions of the result side
// wherever the two agree.

#include "query/parameter_conversion.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "conversion/converter.h"
#include "conversion/data_types_utils.h"
#include "conversion/interval.h"
#include "conversion/output_buffers.h"
#include "conversion/value_converters.h"
#include "logger.h"
#include "sql_exception.h"
#include "unaligned.h"

namespace {

// Text is read to the nanosecond, whatever the parameter's fraction digits:
// the value is then held to those digits as a whole, and a digit past the
// nanoseconds is a fraction no structure can carry.
ConversionContext NanosecondParse(const ConversionContext& context) {
  ConversionContext parse = context;
  parse.precision = 9;
  parse.has_warning = false;
  return parse;
}

[[noreturn]] void ThrowDatetimeFieldOverflow() { OMBREL_THROW("Datetime field overflow", "22008", SQL_ERROR); }

template <typename T>
inline constexpr bool kIsNumber = CellNumber<T>;

template <typename T>
inline constexpr bool kIsText = std::is_same_v<T, std::string>;

// The byte image size of a fixed-size value; a time of day carries hour,
// minute and second only.
template <typename T>
constexpr std::size_t ImageSize() {
  if constexpr (std::is_same_v<T, TimeType>) {
    return sizeof(TIME_STRUCT);
  } else {
    return sizeof(T);
  }
}

template <typename T>
std::string ImageOf(const T& value) {
  if constexpr (std::is_same_v<T, TimeType>) {
    const TIME_STRUCT time{value.hour, value.minute, value.second};
    return std::string(reinterpret_cast<const char*>(&time), sizeof(time));
  } else {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
  }
}

// A byte string read as a fixed-size value: its length must be the image size.
template <typename T>
SQLRETURN ConvertToPODTypes(const BinaryType& binary, T& target) {
  constexpr std::size_t size = ImageSize<T>();
  if (binary.bytes.size() != size) {
    OMBREL_LOG_TRACE("Binary size:", binary.bytes.size(), "Type size:", size);
    OMBREL_THROW(INCOMPATIBE_SIZE_MESSAGE_, INCOMPATIBLE_SIZE_, SQL_ERROR);
  }
  if constexpr (std::is_same_v<T, TimeType>) {
    TIME_STRUCT time;
    std::memcpy(&time, binary.bytes.data(), size);
    target.hour = time.hour;
    target.minute = time.minute;
    target.second = time.second;
  } else {
    std::memcpy(&target, binary.bytes.data(), size);
  }
  return SQL_SUCCESS;
}

template <CellInteger T>
NumericIntegralRange RangeOf() {
  NumericIntegralRange range;
  range.positive_limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if constexpr (std::is_signed_v<T>) {
    range.negative_limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
  }
  return range;
}

template <CellInteger T>
SQLRETURN NumericStructToInteger(const SQL_NUMERIC_STRUCT& numeric, T& target, ConversionContext& context) {
  const auto [negative, magnitude] = NumericToIntegralValue(numeric, RangeOf<T>(), context);
  if constexpr (std::is_signed_v<T>) {
    target = negative ? static_cast<T>(static_cast<std::int64_t>(0 - magnitude)) : static_cast<T>(magnitude);
  } else {
    target = static_cast<T>(magnitude);
  }
  return WarningStatus(context);
}

// ---- Arithmetic targets ------------------------------------------------------

template <CellNumber T, typename S>
SQLRETURN ToNumber(const S& source, T& target, ConversionContext& context) {
  if constexpr (CellNumber<S>) {
    if constexpr (CellFloating<T> && (CellInteger<S> || std::is_same_v<T, double>)) {
      // Cannot overflow: nearest representable value, no warning.
      target = static_cast<T>(source);
      return SQL_SUCCESS;
    } else {
      return transform_data<T, S>::convert(source, target, context);
    }
  } else if constexpr (kIsText<S>) {
    if constexpr (CellInteger<T>) {
      ParseIntegerText<T>(source, target, context);
      return WarningStatus(context);
    } else {
      return transform_data<T, std::string>::convert(source, target, context);
    }
  } else if constexpr (std::is_same_v<S, SQL_NUMERIC_STRUCT>) {
    if constexpr (CellInteger<T>) {
      return NumericStructToInteger(source, target, context);
    } else {
      target = ParseFloatTextAcceptingDenormals<T>(TransformNumericToString(source));
      return SQL_SUCCESS;
    }
  } else if constexpr (std::is_same_v<S, BooleanType>) {
    target = static_cast<T>(static_cast<signed char>(source.value));
    return SQL_SUCCESS;
  } else {
    ThrowDataTypeViolation();
  }
}

// ---- Text target ---------------------------------------------------------------

template <typename S>
SQLRETURN ToText(const S& source, std::string& target, ConversionContext& context) {
  if constexpr (CellInteger<S>) {
    target = IntegerText(source);
  } else if constexpr (CellFloating<S>) {
    target = ToString(source);
  } else if constexpr (std::is_same_v<S, TimeType>) {
    // Hours, minutes and seconds only.
    target = TimeText(source, context).substr(0, 8);
  } else if constexpr (std::is_same_v<S, DATE_STRUCT>) {
    target = DateText(source);
  } else if constexpr (std::is_same_v<S, TIMESTAMP_STRUCT>) {
    target = TimestampText(source, context);
  } else if constexpr (std::is_same_v<S, SQL_NUMERIC_STRUCT>) {
    target = TransformNumericToString(source);
  } else if constexpr (std::is_same_v<S, BooleanType>) {
    target = BitText(source);
  } else if constexpr (std::is_same_v<S, BinaryType>) {
    target = source.decoded ? EncodeBytesAsHexText(source.bytes) : source.bytes;
  } else if constexpr (std::is_same_v<S, SQLGUID>) {
    target = GuidText(source);
  } else {
    static_assert(std::is_same_v<S, SQL_INTERVAL_STRUCT>);
    // The form follows the application's interval type (the context's source type).
    target = IntervalText(source, context);
  }
  return SQL_SUCCESS;
}

// ---- Date and time targets -------------------------------------------------------

template <typename S>
SQLRETURN ToTime(const S& source, TimeType& target, ConversionContext& context) {
  if constexpr (kIsText<S>) {
    TIME_STRUCT time{};
    std::uint32_t fraction = 0;
    ConversionContext parse = NanosecondParse(context);
    ConvertFromStringToTime(source, time, fraction, parse);
    if (parse.has_warning) ThrowDatetimeFieldOverflow();
    target.hour = time.hour;
    target.minute = time.minute;
    target.second = time.second;
    if (context.keep_fraction) {
      target.fraction = fraction;
    } else if (fraction != 0) {
      return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
    }
    return WarningStatus(context);
  } else if constexpr (std::is_same_v<S, TIMESTAMP_STRUCT>) {
    target.hour = source.hour;
    target.minute = source.minute;
    target.second = source.second;
    // The fraction goes with the time, held to the parameter's digits as text's is.
    if (context.keep_fraction) {
      target.fraction = source.fraction;
    } else if (source.fraction != 0) {
      return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
    }
    return WarningStatus(context);
  } else {
    ThrowDataTypeViolation();
  }
}

template <typename S>
SQLRETURN ToDate(const S& source, DATE_STRUCT& target, ConversionContext& context) {
  if constexpr (kIsText<S>) {
    return transform_data<DATE_STRUCT, std::string>::convert(source, target, context);
  } else if constexpr (std::is_same_v<S, TIMESTAMP_STRUCT>) {
    target.year = source.year;
    target.month = source.month;
    target.day = source.day;
    if (source.hour != 0 || source.minute != 0 || source.second != 0 || source.fraction != 0) {
      return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
    }
    return WarningStatus(context);
  } else {
    ThrowDataTypeViolation();
  }
}

template <typename S>
SQLRETURN ToTimestamp(const S& source, TIMESTAMP_STRUCT& target, ConversionContext& context) {
  if constexpr (kIsText<S>) {
    TIMESTAMP_STRUCT parsed{};
    ConversionContext parse = NanosecondParse(context);
    RetrieveTimestampData(source, parsed, parse);
    if (parse.has_warning) ThrowDatetimeFieldOverflow();
    target = parsed;
    return WarningStatus(context);
  } else if constexpr (std::is_same_v<S, TimeType>) {
    const struct tm now = GetCurrentTimeStruct();
    target.year = static_cast<SQLSMALLINT>(now.tm_year + 1900);
    target.month = static_cast<SQLUSMALLINT>(now.tm_mon + 1);
    target.day = static_cast<SQLUSMALLINT>(now.tm_mday);
    target.hour = source.hour;
    target.minute = source.minute;
    target.second = source.second;
    target.fraction = context.keep_fraction ? source.fraction : 0;
    return SQL_SUCCESS;
  } else if constexpr (std::is_same_v<S, DATE_STRUCT>) {
    target = TIMESTAMP_STRUCT{};
    target.year = source.year;
    target.month = source.month;
    target.day = source.day;
    return SQL_SUCCESS;
  } else {
    ThrowDataTypeViolation();
  }
}

// ---- Decimal, bit, binary, GUID and interval targets -------------------------------

template <typename S>
SQLRETURN ToNumericStruct(const S& source, SQL_NUMERIC_STRUCT& target, ConversionContext& context) {
  if constexpr (CellNumber<S>) {
    return transform_data<SQL_NUMERIC_STRUCT, S>::convert(source, target, context);
  } else if constexpr (kIsText<S>) {
    return transform_data<SQL_NUMERIC_STRUCT, std::string>::convert(source, target, context);
  } else if constexpr (std::is_same_v<S, SQL_NUMERIC_STRUCT>) {
    if (source.precision == static_cast<SQLCHAR>(context.precision) &&
        static_cast<SQLSCHAR>(source.scale) == context.scale) {
      target = source;
      return SQL_SUCCESS;
    }
    return TransformToNumeric(TransformNumericToString(source), target, context);
  } else if constexpr (std::is_same_v<S, BooleanType>) {
    // A bit is a one-digit decimal; the parameter keeps that shape.
    context.precision = 1;
    context.scale = 0;
    return transform_data<SQL_NUMERIC_STRUCT, signed char>::convert(static_cast<signed char>(source.value), target,
                                                                    context);
  } else {
    ThrowDataTypeViolation();
  }
}

template <typename S>
SQLRETURN ToBit(const S& source, BooleanType& target, ConversionContext& context) {
  if constexpr (CellNumber<S>) {
    target.value = NumberToBit(source, context);
    return WarningStatus(context);
  } else if constexpr (kIsText<S>) {
    signed char bit = 0;
    ParseIntegerText<signed char>(source, bit, context);
    CheckBooleanAndThrow(bit, context, IsNegativeInterval(source));
    target.value = bit;
    return WarningStatus(context);
  } else if constexpr (std::is_same_v<S, SQL_NUMERIC_STRUCT>) {
    const auto [negative, magnitude] = NumericToIntegralValue(source, RangeOf<signed char>(), context);
    (void)negative;
    target.value = magnitude != 0 ? 1 : 0;
    return WarningStatus(context);
  } else {
    ThrowDataTypeViolation();
  }
}

template <typename S>
SQLRETURN ToBinary(const S& source, BinaryType& target, ConversionContext&) {
  if constexpr (kIsText<S>) {
    target = BinaryType{source, false};
  } else {
    target = BinaryType{ImageOf(source), false};
  }
  return SQL_SUCCESS;
}

template <typename S>
SQLRETURN ToGuid(const S& source, SQLGUID& target, ConversionContext& context) {
  if constexpr (kIsText<S>) {
    return transform_data<SQLGUID, std::string>::convert(source, target, context);
  } else {
    ThrowDataTypeViolation();
  }
}

template <typename S>
SQLRETURN ToInterval(const S& source, SQL_INTERVAL_STRUCT& target, ConversionContext& context) {
  if constexpr (CellNumber<S>) {
    return transform_data<SQL_INTERVAL_STRUCT, S>::convert(source, target, context);
  } else if constexpr (kIsText<S>) {
    return transform_data<SQL_INTERVAL_STRUCT, std::string>::convert(source, target, context);
  } else if constexpr (std::is_same_v<S, BooleanType>) {
    return transform_data<SQL_INTERVAL_STRUCT, BooleanType>::convert(source, target, context);
  } else {
    ThrowDataTypeViolation();
  }
}

template <typename T, typename S>
SQLRETURN ConvertPair(const S& source, T& target, ConversionContext& context) {
  if constexpr (std::is_same_v<S, NumericType>) {
    // Decimal text never comes from an application buffer; read as text.
    return ConvertPair<T>(source.text, target, context);
  } else if constexpr (std::is_same_v<T, NumericType>) {
    return ConvertPair<std::string>(source, target.text, context);
  } else if constexpr (std::is_same_v<S, T> && !std::is_same_v<T, SQL_NUMERIC_STRUCT>) {
    // The same type is taken as it is: an interval keeps its own type and
    // sign, a time its fraction, a byte string its mark.
    target = source;
    return SQL_SUCCESS;
  } else if constexpr (std::is_same_v<S, BinaryType> && !kIsText<T>) {
    return ConvertToPODTypes(source, target);
  } else if constexpr (CellNumber<T>) {
    return ToNumber(source, target, context);
  } else if constexpr (kIsText<T>) {
    return ToText(source, target, context);
  } else if constexpr (std::is_same_v<T, TimeType>) {
    return ToTime(source, target, context);
  } else if constexpr (std::is_same_v<T, DATE_STRUCT>) {
    return ToDate(source, target, context);
  } else if constexpr (std::is_same_v<T, TIMESTAMP_STRUCT>) {
    return ToTimestamp(source, target, context);
  } else if constexpr (std::is_same_v<T, SQL_NUMERIC_STRUCT>) {
    return ToNumericStruct(source, target, context);
  } else if constexpr (std::is_same_v<T, BooleanType>) {
    return ToBit(source, target, context);
  } else if constexpr (std::is_same_v<T, BinaryType>) {
    return ToBinary(source, target, context);
  } else if constexpr (std::is_same_v<T, SQLGUID>) {
    return ToGuid(source, target, context);
  } else {
    static_assert(std::is_same_v<T, SQL_INTERVAL_STRUCT>);
    return ToInterval(source, target, context);
  }
}

// An application's date, time or timestamp structure must hold a day of the
// calendar and a time of day: month 13, 2023-02-29 or 25:00 would otherwise be
// sent to the service as if they were values.
[[noreturn]] void ThrowInvalidDatetimeFormat() { OMBREL_THROW("Invalid datetime format", "22007", SQL_ERROR); }

void VerifyCalendarDate(SQLSMALLINT year, SQLUSMALLINT month, SQLUSMALLINT day) {
  if (!ombrel::civil::IsValidCivilDate({year, month, day})) ThrowInvalidDatetimeFormat();
}

void VerifyTimeOfDay(SQLUSMALLINT hour, SQLUSMALLINT minute, SQLUSMALLINT second) {
  if (hour > 23 || minute > 59 || second > 59) ThrowInvalidDatetimeFormat();
}

template <typename S>
void VerifyApplicationDatetime(const S& source) {
  if constexpr (std::is_same_v<S, DATE_STRUCT>) {
    VerifyCalendarDate(source.year, source.month, source.day);
  } else if constexpr (std::is_same_v<S, TimeType>) {
    VerifyTimeOfDay(source.hour, source.minute, source.second);
  } else if constexpr (std::is_same_v<S, TIMESTAMP_STRUCT>) {
    VerifyCalendarDate(source.year, source.month, source.day);
    VerifyTimeOfDay(source.hour, source.minute, source.second);
    if (source.fraction >= 1000000000u) ThrowInvalidDatetimeFormat();
  }
}

// A time or timestamp parameter holds as many fraction digits as its decimal
// digits (SQL_DESC_PRECISION) say; a value with a non-zero digit past them
// would lose it, so it is refused instead of being cut.
void VerifyFractionFitsDecimalDigits(std::uint32_t fraction, const ConversionContext& context) {
  static constexpr std::uint32_t kDropped[10] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                                 10000,      1000,      100,      10,      1};
  const int digits = context.precision < 0 ? 0 : (context.precision > 9 ? 9 : context.precision);
  if (fraction % kDropped[digits] != 0) ThrowDatetimeFieldOverflow();
}

bool IsTimeOrTimestampType(SQLSMALLINT type) {
  return type == SQL_TIME || type == SQL_TYPE_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_TIMESTAMP;
}

// Text longer than the parameter's column size is refused, counted in
// characters; text sent in pieces is not checked.
void VerifyConvertedData(const std::string& text, const ConversionContext& context) {
  if (context.put_data) return;
  if (Utf8CharacterCount(text) > static_cast<std::uint64_t>(context.buffer_length)) {
    OMBREL_THROW(STRING_RIGHT_TRUNC_MESSAGE_, STRING_RIGHT_TRUNC_CODE_, SQL_ERROR);
  }
}

}  // namespace

std::string BitText(const BooleanType& boolean) {
  // Only 0 and 1 are bits; any other byte is no value of the type, never FALSE.
  if (boolean.value != 0 && boolean.value != 1) {
    OMBREL_THROW(OUT_OF_RANGE_MESSAGE_, OUT_OF_RANGE_CODE_, SQL_ERROR);
  }
  return boolean.value == 1 ? "1" : "0";
}

std::size_t Utf8CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

SQLRETURN ConvertUserDataToSqlType(const ColumnW& source, ColumnW& target, ConversionContext& context) {
  const bool default_param = context.length_indicator != nullptr && LoadUnaligned<SQLLEN>(context.length_indicator) == SQL_DEFAULT_PARAM;
  SQLRETURN rc = SQL_SUCCESS;
  if (!default_param) {
    std::visit(
        [&](auto& target_wrapper) {
          using T = std::decay_t<decltype(target_wrapper.value)>;
          rc = std::visit(
              [&](const auto& source_wrapper) {
                VerifyApplicationDatetime(source_wrapper.value);
                return ConvertPair<T>(source_wrapper.value, target_wrapper.value, context);
              },
              source.value);
          if constexpr (kIsText<T>) VerifyConvertedData(target_wrapper.value, context);
          // The parameter's SQL type is the context's c_type on this side.
          if constexpr (std::is_same_v<T, TimeType> || std::is_same_v<T, TIMESTAMP_STRUCT>) {
            if (IsTimeOrTimestampType(context.c_type)) {
              VerifyFractionFitsDecimalDigits(target_wrapper.value.fraction, context);
            }
          }
        },
        target.value);
  }
  target.has_value = true;
  return rc;
}
