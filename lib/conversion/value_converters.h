#pragma once
// Conversions from text cells, date and time cells, and decimal, boolean, binary
// and GUID cells.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/converter.h"
#include "unaligned.h"

// Runs `deliver.template operator()<T>()` with the C++ type T of an integer C
// type (SQL_C_BIT excluded: it has rules of its own), and gives its result; no
// value for every other C type.
template <typename F>
std::optional<SQLRETURN> WithIntegerCType(SQLSMALLINT c_type, F&& deliver) {
  switch (c_type) {
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return deliver.template operator()<signed char>();
    case SQL_C_UTINYINT:
      return deliver.template operator()<unsigned char>();
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return deliver.template operator()<short>();
    case SQL_C_USHORT:
      return deliver.template operator()<unsigned short>();
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return deliver.template operator()<int>();
    case SQL_C_ULONG:
      return deliver.template operator()<unsigned int>();
    case SQL_C_SBIGINT:
      return deliver.template operator()<long>();
    case SQL_C_UBIGINT:
      return deliver.template operator()<unsigned long>();
    default:
      return std::nullopt;
  }
}

// ---- Fixed-size targets ----------------------------------------------------

// Bytes of the value a fixed-size C type receives; 0 for character targets and
// unknown codes.
std::int64_t FixedTargetSize(SQLSMALLINT c_type);
// True for every C type code some cell alternative can be delivered to.
bool IsKnownCType(SQLSMALLINT c_type);

// Writes the target's size, converts into a zeroed temporary, copies it into
// the buffer and writes the size again. A failed conversion leaves the buffer
// untouched (the size may already be written).
template <typename T, typename F>
SQLRETURN DeliverFixed(ConversionContext& context, F&& convert) {
  if (context.length_indicator != nullptr) {
    StoreUnaligned<SQLLEN>(context.length_indicator, static_cast<SQLLEN>(sizeof(T)));
  }
  T temporary{};
  const SQLRETURN rc = convert(temporary);
  if (context.data != nullptr) {
    std::memcpy(context.data, &temporary, sizeof(T));
  }
  if (context.length_indicator != nullptr) {
    StoreUnaligned<SQLLEN>(context.length_indicator, static_cast<SQLLEN>(sizeof(T)));
  }
  return rc;
}

// A refused pair of a known fixed-size C type: its size is written, then 07006.
[[noreturn]] void RefuseFixedTarget(ConversionContext& context);

// ---- Text cells ------------------------------------------------------------

// The direct 64-bit integer parse: leading digits, fraction or trailing text
// dropped with 01S07.
template <typename W>
void StringToIntegralConvert(std::string_view text, W& value, ConversionContext& context);
// The direct parse with the target's range.
template <typename T, typename W>
void StringToIntegralProxy(std::string_view text, T& value, ConversionContext& context);
// The validating parse: trimmed, checked against the number grammar,
// exponent forms through a double.
template <typename W, typename T>
void StringToIntegralProxyUnsafe(std::string_view text, T& value, ConversionContext& context);

// The integer parse of the context's mode into T.
template <CellInteger T>
void ParseIntegerText(std::string_view text, T& value, ConversionContext& context);

template <>
struct transform_data<double, std::string, void> {
  static SQLRETURN convert(const std::string& text, double& value, ConversionContext& context);
};
template <>
struct transform_data<float, std::string, void> {
  static SQLRETURN convert(const std::string& text, float& value, ConversionContext& context);
};
template <>
struct transform_data<DATE_STRUCT, std::string, void> {
  static SQLRETURN convert(const std::string& text, DATE_STRUCT& value, ConversionContext& context);
};
template <>
struct transform_data<SQL_NUMERIC_STRUCT, std::string, void> {
  static SQLRETURN convert(const std::string& text, SQL_NUMERIC_STRUCT& value, ConversionContext& context);
};
template <>
struct transform_data<SQLGUID, std::string, void> {
  static SQLRETURN convert(const std::string& text, SQLGUID& value, ConversionContext& context);
};

void ConvertFromStringToTime(const std::string& text, TIME_STRUCT& time, std::uint32_t& fraction,
                             ConversionContext& context);
// Decimal text into a structure of the context's precision and scale.
SQLRETURN TransformToNumeric(const std::string& text, SQL_NUMERIC_STRUCT& numeric, ConversionContext& context);

// The text row of the conversion matrix.
SQLRETURN convert_data(const std::string& text, ConversionContext& context);

// ---- Date and time cells ---------------------------------------------------

// The text forms of dates and times: "YYYY-MM-DD", "hh:mm:ss.f" and
// "YYYY-MM-DD hh:mm:ss[.f][ UTC]" with the context's fraction digits. A field
// with more digits than its place, or a year before 0, is 22008.
std::string TimeText(const TimeType& time, const ConversionContext& context);
std::string DateText(const DATE_STRUCT& date);
std::string TimestampText(const TIMESTAMP_STRUCT& timestamp, const ConversionContext& context);

// The text forms appended to `text` (callers pass an empty one), as the query
// layer renders parameter values.
template <>
struct transform_data<std::string, TimeType, void> {
  static SQLRETURN convert(const TimeType& value, std::string& text, ConversionContext& context) {
    text += TimeText(value, context);
    return SQL_SUCCESS;
  }
};
template <>
struct transform_data<std::string, DATE_STRUCT, void> {
  static SQLRETURN convert(const DATE_STRUCT& value, std::string& text, ConversionContext&) {
    text += DateText(value);
    return SQL_SUCCESS;
  }
};
template <>
struct transform_data<std::string, TIMESTAMP_STRUCT, void> {
  static SQLRETURN convert(const TIMESTAMP_STRUCT& value, std::string& text, ConversionContext& context) {
    text += TimestampText(value, context);
    return SQL_SUCCESS;
  }
};

// Delivery of a date or time cell to any C type.
SQLRETURN DeliverTime(const TimeType& time, ConversionContext& context);
SQLRETURN DeliverDate(const DATE_STRUCT& date, ConversionContext& context);
SQLRETURN DeliverTimestamp(const TIMESTAMP_STRUCT& timestamp, ConversionContext& context);

// ---- Decimal, boolean, binary and GUID cells -------------------------------

std::string GuidText(const SQLGUID& guid);
template <>
struct transform_data<std::string, SQLGUID, void> {
  static SQLRETURN convert(const SQLGUID& value, std::string& text, ConversionContext&) {
    text += GuidText(value);
    return SQL_SUCCESS;
  }
};

SQLRETURN DeliverNumericStruct(const SQL_NUMERIC_STRUCT& numeric, ConversionContext& context);
SQLRETURN DeliverNumericText(const NumericType& numeric, ConversionContext& context);
SQLRETURN DeliverBoolean(const BooleanType& boolean, ConversionContext& context);
SQLRETURN DeliverBinary(const BinaryType& binary, ConversionContext& context);
SQLRETURN DeliverGuid(const SQLGUID& guid, ConversionContext& context);

// The 19-byte SQL_NUMERIC_STRUCT image of decimal text, with the text's own
// precision and scale.
SQL_NUMERIC_STRUCT NumericImageOfText(const std::string& text);
