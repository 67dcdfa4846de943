#pragma once
// Number, decimal and date/time text: the number grammar, the decimal holder and
// SQL_NUMERIC_STRUCT operations, floating text parsing and rendering, the
// timestamp text grammar and the civil calendar.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "conversion/column.h"

// ---- Numbers ---------------------------------------------------------------

// A decimal under construction: the value is `digits` x 10^-scale, negative when
// `sign` is 0. Empty `digits` mean zero.
struct NumericHolder {
  std::int32_t sign = 1;
  std::int32_t precision = 0;
  std::int32_t scale = 0;
  std::string digits;
};

struct NumericIntegralRange {
  std::uint64_t positive_limit = 0;
  std::uint64_t negative_limit = 0;
};

// True when the whole text is one number of the grammar; `has_exponent` tells
// whether an exponent part was present (untouched on failure).
bool IsValidNumber(std::string_view text, bool& has_exponent);
bool IsNonFiniteFloatText(std::string_view text);
bool IsHexFloatText(std::string_view text);
std::string WithAZeroBeforeALeadingPoint(std::string_view text);

// Parses floating text the way strtod does (in the "C" locale, whatever the
// process locale), accepting subnormal results. 22018 for text that is not one
// number, 22003 for a range error outside the subnormal band.
double ParseDoubleText(const std::string& text);
float ParseFloatText(const std::string& text);

template <typename T>
T ParseFloatTextAcceptingDenormals(const std::string& text) {
  if constexpr (sizeof(T) == sizeof(float)) {
    return ParseFloatText(text);
  } else {
    return ParseDoubleText(text);
  }
}

[[noreturn]] void ThrowOnNumericParseError(std::string_view text);
void BuildFromScientificNotation(std::string_view text, NumericHolder& holder);
void AdjustPrecisionAndScale(NumericHolder& holder, ConversionContext& context);
void TransformToNumeric64(const NumericHolder& holder, SQL_NUMERIC_STRUCT& numeric);
void TransformToNumeric128(const NumericHolder& holder, SQL_NUMERIC_STRUCT& numeric);
std::pair<bool, std::uint64_t> NumericToIntegralValue(const SQL_NUMERIC_STRUCT& numeric,
                                                      const NumericIntegralRange& range, ConversionContext& context);
// Decimal text of a structure; 22003 for a structure whose integer digits do
// not fit its precision (it would render as another number).
std::string TransformNumericToString(SQL_NUMERIC_STRUCT numeric);

// The whole build sequence to SQL_C_NUMERIC from a filled holder: fit to the
// context's precision and scale, fill the mantissa, set precision, scale, sign.
SQLRETURN BuildNumericStruct(NumericHolder& holder, SQL_NUMERIC_STRUCT& numeric, ConversionContext& context);

// Floating text as a stream in general notation with 8 (float) or 15 (double)
// significant digits writes it; the "C" locale always.
std::string ToString(float value);
std::string ToString(double value);

// The same texts written into a caller's buffer of kFloatTextRoom bytes, for
// the delivery paths that must not build strings.
inline constexpr std::size_t kFloatTextRoom = 32;
std::string_view WriteFloatText(float value, char (&buffer)[kFloatTextRoom]);
std::string_view WriteFloatText(double value, char (&buffer)[kFloatTextRoom]);

// ---- Dates and times -------------------------------------------------------

namespace ombrel::civil {

struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  bool operator==(const CivilDate&) const = default;
};

CivilDate DaysToCivilDate(std::int64_t days);
std::int64_t CivilDateToDays(const CivilDate& date);
bool IsLeapYear(std::int64_t year);
std::uint32_t DaysInMonth(std::int64_t year, std::uint32_t month);
bool IsValidCivilDate(const CivilDate& date);

}  // namespace ombrel::civil

// Parses date, time or timestamp text (with an optional zone folded into UTC)
// into a structure the caller zeroed. 22018 on any violation; 01S07 when
// fraction digits beyond the context's precision were dropped.
SQLRETURN RetrieveTimestampData(std::string_view text, TIMESTAMP_STRUCT& timestamp, ConversionContext& context);
// The same for a target that needs a date: text without one is 22018 (a time
// never becomes today's date).
SQLRETURN RetrieveDateData(std::string_view text, TIMESTAMP_STRUCT& timestamp, ConversionContext& context);
void RetrieveDateFromString(std::string_view& text, TIMESTAMP_STRUCT& timestamp);
void RetrieveTimeFromString(std::string_view& text, TIMESTAMP_STRUCT& timestamp);
void RetrieveFractionFromString(std::string_view& text, TIMESTAMP_STRUCT& timestamp, ConversionContext& context);
void CheckBoundariesAndThrowOnMiss(int value, int lower, int upper);
void HandleCharAndThrowOnMiss(char character, char expected);
int CharToDigit(char character);

// The current local date. Tests replace the clock.
struct tm GetCurrentTimeStruct();
void FillTimestampCurrentTime(TIMESTAMP_STRUCT& timestamp);
using CurrentTimeSource = std::int64_t (*)();
// Replaces the clock read by GetCurrentTimeStruct (null restores time()).
void SetCurrentTimeSourceForTesting(CurrentTimeSource source);
