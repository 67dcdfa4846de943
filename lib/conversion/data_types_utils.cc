/*
 * Converts between number text, floating values and SQL_NUMERIC_STRUCT, and parses date and time
 * text into TIMESTAMP_STRUCT. Number text is taken apart into a NumericHolder, fitted to the
 * context's precision and scale, then packed into the structure's little-endian mantissa by a
 * 64-bit or a 128-bit routine. Date and time text first loses its zone, then date, time and
 * fraction are consumed in turn from the front of one shrinking view, and the zone offset is
 * applied last. The conversions refuse input by throwing, while lost fraction digits only leave a
 * warning in the ConversionContext.
 */
#include "conversion/data_types_utils.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "logger.h"
#include "sql_exception.h"

namespace {

// The six characters isspace accepts in the "C" locale, tested without asking the process locale.
bool IsSpaceChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The "C" locale, made once: number text never depends on the process locale.
locale_t ClassicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

using U128 = unsigned __int128;

U128 MantissaOf(const SQL_NUMERIC_STRUCT& numeric) {
  U128 value = 0;
  // The mantissa is stored least significant byte first, so the walk starts at the top: bytes
  // 0x39, 0x30 and zeros above give 0x3039, which is 12345.
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) {
    value = (value << 8) | numeric.val[i];
  }
  return value;
}

// Decimal digits of a mantissa into `out` (room for 39); returns the count.
int DecimalDigits(U128 value, char* out) {
  // Values within 64 bits take the short way through to_chars; wider ones are peeled off from the
  // lowest digit, at most 39 of them, and then reversed.
  if ((value >> 64) == 0) {
    return static_cast<int>(std::to_chars(out, out + 40, static_cast<std::uint64_t>(value)).ptr - out);
  }
  char reversed[40];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) {
    out[i] = reversed[count - 1 - i];
  }
  return count;
}

[[noreturn]] void ThrowInvalidChar() { OMBREL_THROW(INVALID_CHAR_MESSAGE_, INVALID_CHAR_CODE_, SQL_ERROR); }

[[noreturn]] void ThrowOutOfRange() { OMBREL_THROW(OUT_OF_RANGE_MESSAGE_, OUT_OF_RANGE_CODE_, SQL_ERROR); }

template <typename T>
T ParseFloating(const std::string& text, T (*convert)(const char*, char**, locale_t), T smallest_normal) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // The C parsers set errno on a range error but never clear it, so an old ERANGE would otherwise
  // be taken for this call's.
  errno = 0;
  const T value = convert(begin, &end, ClassicLocale());
  const int error = errno;
  if (end == begin) {
    ThrowOnNumericParseError(text);
  }
  if (error == ERANGE) {
    const T magnitude = std::fabs(value);
    // ERANGE covers both ends. A subnormal result such as 1e-310 as a double is kept, though
    // imprecise; an overflow to infinity (1e400) and an underflow to zero (1e-400) are refused.
    if (!(magnitude > 0 && magnitude <= smallest_normal)) {
      ThrowOutOfRange();
    }
  }
  // Anything left (a blank or an embedded zero byte included) is refused.
  if (end != begin + text.size()) {
    ThrowOnNumericParseError(text);
  }
  return value;
}

// The result points either into the caller's buffer or at a literal, so it must not outlive the
// buffer. Non-finite values are handled before to_chars, which keeps the sign of a NaN out of the
// text.
std::string_view FormatGeneral(double value, int digits, char (&buffer)[kFloatTextRoom]) {
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // 15 significant digits, a sign, a point and a four-character exponent fit.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, digits);
  return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

// A check of form only, without computing a value. has_exponent is written only when the result is
// true. Leading whitespace may be any of the six space characters, but only blanks may trail: "
// -1.5e3 " passes, "1 2" does not.
bool IsValidNumber(std::string_view text, bool& has_exponent) {
  if (text.empty()) {
    return false;
  }
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsSpaceChar(text[i])) {
    ++i;
  }
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  if (i == n) {
    return false;
  }
  std::size_t mantissa_digits = 0;
  std::size_t exponent_digits = 0;
  bool seen_point = false;
  bool seen_exponent = false;
  bool seen_exponent_sign = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      (seen_exponent ? exponent_digits : mantissa_digits)++;
    } else if (c == '.') {
      if (seen_point || seen_exponent) {
        return false;
      }
      seen_point = true;
    } else if (c == 'e' || c == 'E') {
      if (seen_exponent) {
        return false;
      }
      seen_exponent = true;
    } else if (c == '+' || c == '-') {
      // A sign inside the number is allowed once, after the exponent letter and before its digits:
      // "1e-5" passes, "1e5-3" and "1-5" fail.
      if (!seen_exponent || seen_exponent_sign || exponent_digits > 0) {
        return false;
      }
      seen_exponent_sign = true;
    } else if (c == ' ') {
      // Runs to the end of the text, so that nothing but blanks can follow the first blank.
      for (; i < n; ++i) {
        if (text[i] != ' ') {
          return false;
        }
      }
      break;
    } else {
      return false;
    }
  }
  // Refuses "." and ".e5", which have no mantissa digit, and "1e" or "1e+", which have no exponent
  // digit.
  if (mantissa_digits == 0 || (seen_exponent && exponent_digits == 0)) {
    return false;
  }
  has_exponent = seen_exponent;
  return true;
}

// Takes one optional sign and ignores case, so "-Infinity" matches. Blanks are not trimmed: " inf"
// does not match.
bool IsNonFiniteFloatText(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    text.remove_prefix(1);
  }
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower == "nan" || lower == "inf" || lower == "infinity";
}

// Needs the binary exponent letter after the prefix: "0x1p3" matches, "0x1F" does not. The digits
// themselves are not checked.
bool IsHexFloatText(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    text.remove_prefix(1);
  }
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return false;
  }
  return text.substr(2).find_first_of("pP") != std::string_view::npos;
}

std::string WithAZeroBeforeALeadingPoint(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpaceChar(text[i])) {
    ++i;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  std::string result(text);
  // The zero goes in after blanks and sign, so " -.5" becomes " -0.5". A point without a digit
  // behind it is left as it is. The subtraction cannot wrap, because i never passes the size.
  if (text.size() - i >= 2 && text[i] == '.' && IsDigit(text[i + 1])) {
    result.insert(i, 1, '0');
  }
  return result;
}

double ParseDoubleText(const std::string& text) { return ParseFloating<double>(text, strtod_l, DBL_MIN); }

float ParseFloatText(const std::string& text) { return ParseFloating<float>(text, strtof_l, FLT_MIN); }

// The refused text goes to the trace log only; the exception carries the fixed message.
void ThrowOnNumericParseError(std::string_view text) {
  OMBREL_LOG_TRACE("Invalid character value:", std::string(text));
  throw SqlException(INVALID_CHAR_MESSAGE_, INVALID_CHAR_CODE_, SQL_ERROR);
}

// Splits number text into a digit string and a scale, so that the value is digits / 10^scale. For
// "-1.25e1" the holder gets digits "125", scale 1, precision 3 and sign 0, which is -12.5. The
// sign follows SQL_NUMERIC_STRUCT: 1 for positive, 0 for negative. The resulting scale is never
// negative.
void BuildFromScientificNotation(std::string_view text, NumericHolder& holder) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && IsSpaceChar(text[i])) {
    ++i;
  }
  if (i == n) {
    ThrowOnNumericParseError(text);
  }
  holder.sign = text[i] == '-' ? 0 : 1;
  if (text[i] == '-' || text[i] == '+') {
    ++i;
  }
  bool seen_digit = false;
  // Leading zeros are dropped and do not count as integer digits, but they do count as having seen
  // a digit. "000" therefore is valid and leaves an empty digit string, which
  // AdjustPrecisionAndScale turns into "0".
  while (i < n && text[i] == '0') {
    ++i;
    seen_digit = true;
  }
  std::string digits;
  std::int64_t integer_digits = 0;
  std::int64_t fraction_digits = 0;
  std::int64_t exponent = 0;
  bool exponent_negative = false;
  bool seen_point = false;
  bool seen_exponent = false;
  bool seen_exponent_sign = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      if (seen_exponent) {
        exponent = exponent * 10 + (c - '0');
        // Checked after each digit, so the exponent cannot overflow, and the zeros appended below
        // stay limited to 1000.
        if (exponent > 1000) {
          ThrowOnNumericParseError(text);
        }
      } else {
        digits.push_back(c);
        seen_digit = true;
        (seen_point ? fraction_digits : integer_digits)++;
      }
    } else if (c == '.') {
      if (seen_point || seen_exponent) {
        ThrowOnNumericParseError(text);
      }
      seen_point = true;
    } else if (c == 'e' || c == 'E') {
      if (seen_exponent) {
        ThrowOnNumericParseError(text);
      }
      seen_exponent = true;
    } else if (c == '+' || c == '-') {
      // Reading text[i - 1] is in bounds: an exponent letter has already been passed when the last
      // condition is reached.
      if (!seen_exponent || seen_exponent_sign || (text[i - 1] != 'e' && text[i - 1] != 'E')) {
        ThrowOnNumericParseError(text);
      }
      seen_exponent_sign = true;
      exponent_negative = c == '-';
    } else if (c == ' ') {
      break;
    } else {
      ThrowOnNumericParseError(text);
    }
  }
  for (; i < n; ++i) {
    if (text[i] != ' ') {
      ThrowOnNumericParseError(text);
    }
  }
  if (!seen_digit) {
    ThrowOnNumericParseError(text);
  }
  if (!exponent_negative) {
    if (exponent > fraction_digits) {
      // The exponent moves the point past the last digit, so zeros fill the gap: "1.5e3" has one
      // fraction digit, gains two zeros and becomes "1500" with precision 1 + 3 = 4.
      digits.append(static_cast<std::size_t>(exponent - fraction_digits), '0');
      holder.scale = 0;
      holder.precision = static_cast<std::int32_t>(integer_digits + exponent);
    } else {
      holder.scale = static_cast<std::int32_t>(fraction_digits - exponent);
      holder.precision = static_cast<std::int32_t>(integer_digits + fraction_digits);
    }
  } else {
    // A negative exponent only raises the scale; no zeros are put in front of the digits.
    // "12.5e-3" gives digits "125", scale 1 + 3 = 4 and precision 1 + max(2, 3) = 4, which is
    // 0.0125.
    holder.scale = static_cast<std::int32_t>(fraction_digits + exponent);
    holder.precision = static_cast<std::int32_t>(fraction_digits + std::max(integer_digits, exponent));
  }
  holder.digits = std::move(digits);
}

// Brings the digits to the context's scale by padding or cutting, never rounding, and then checks
// that the integer part fits the precision. It changes the holder in place and has to run before
// the digits are packed.
void AdjustPrecisionAndScale(NumericHolder& holder, ConversionContext& context) {
  const std::int32_t target_scale = context.scale;
  if (holder.scale < target_scale) {
    // Padding keeps the value: "15" at scale 1 becomes "1500" at scale 3, still 1.5.
    holder.digits.append(static_cast<std::size_t>(target_scale - holder.scale), '0');
    holder.scale = target_scale;
    holder.precision = std::max(static_cast<std::int32_t>(holder.digits.size()), target_scale);
  } else {
    while (holder.scale > target_scale && !holder.digits.empty()) {
      const char dropped = holder.digits.back();
      holder.digits.pop_back();
      // Dropped zeros lose nothing and stay silent. The first non-zero digit sets the warning, and
      // a warning already present is kept: 12.345 at scale 1 becomes "123" with a warning.
      if (dropped != '0' && !context.has_warning) {
        SetWarning(context, FRACTION_TRUNCATED_CODE_, NUMERIC_FRACTION_TRUNCATED_MESSAGE_);
      }
      --holder.precision;
      --holder.scale;
    }
  }
  // A small value can run out of digits before the target scale is reached: 1e-5 at scale 2 loses
  // its single digit and holder.scale stops at 4. The value is then zero, and BuildNumericStruct
  // takes the scale from the context, not from the holder.
  if (holder.digits.empty()) {
    holder.digits.assign(1, '0');
  }
  // Only integer digits count against the precision: leading zeros (a zero
  // mantissa, or "0.0e4") and the places of a value below 1 never do, whatever
  // notation the text used.
  const std::size_t first_significant = holder.digits.find_first_not_of('0');
  const std::int64_t significant =
      first_significant == std::string::npos ? 0 : static_cast<std::int64_t>(holder.digits.size() - first_significant);
  // With precision 5 and scale 2, 1234.5 is "123450" here: 6 significant digits less 2 leave 4
  // integer digits, and 4 + 2 exceeds 5, so it is refused. For 0.05 the count is 1 - 2 = -1 and
  // the check is skipped.
  const std::int64_t integer_digits = significant - holder.scale;
  if (integer_digits > 0 && integer_digits + holder.scale > context.precision) {
    // The error takes the place of a truncation warning that the loop above may have set.
    context.has_warning = false;
    ThrowOutOfRange();
  }
}

// Needs fewer than 19 digits: 18 nines still fit 64 bits, so the sum cannot wrap. Only the low
// eight bytes are written; the upper ones must already be zero.
void TransformToNumeric64(const NumericHolder& holder, SQL_NUMERIC_STRUCT& numeric) {
  std::uint64_t value = 0;
  for (const char c : holder.digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  for (int i = 0; i < 8; ++i) {
    numeric.val[i] = static_cast<SQLCHAR>(value >> (8 * i));
  }
}

// Long multiplication in base 256, done directly in numeric.val: each digit multiplies the whole
// number by ten and is added. The array is input as well as output, so it must be zero on entry.
void TransformToNumeric128(const NumericHolder& holder, SQL_NUMERIC_STRUCT& numeric) {
  // Leading zeros (a zero mantissa scaled by an exponent, "0e40") add nothing
  // to the value; only the significant digits must fit.
  const std::size_t first_significant = std::min(holder.digits.find_first_not_of('0'), holder.digits.size());
  const std::string_view significant = std::string_view(holder.digits).substr(first_significant);
  // 2^128 has 39 digits, so 40 can never fit. Whether 39 digits fit is decided by the carry check
  // below.
  if (significant.size() >= 40) {
    ThrowOutOfRange();
  }
  for (const char c : significant) {
    unsigned carry = static_cast<unsigned>(c - '0');
    for (int b = 0; b < SQL_MAX_NUMERIC_LEN; ++b) {
      // For "300" the last step has 30 in the lowest byte: 30 * 10 + 0 = 300 leaves byte 44 and
      // carry 1. The carry never exceeds 9, as 255 * 10 + 9 is 2559.
      const unsigned v = numeric.val[b] * 10u + carry;
      numeric.val[b] = static_cast<SQLCHAR>(v & 0xFF);
      carry = v >> 8;
    }
    if (carry != 0) {
      ThrowOutOfRange();
    }
  }
}

SQLRETURN BuildNumericStruct(NumericHolder& holder, SQL_NUMERIC_STRUCT& numeric, ConversionContext& context) {
  // Both packing routines rely on the bytes being zero beforehand.
  numeric = SQL_NUMERIC_STRUCT{};
  AdjustPrecisionAndScale(holder, context);
  // Counted after the adjustment, which can lengthen or shorten the digits.
  if (holder.digits.size() < 19) {
    TransformToNumeric64(holder, numeric);
  } else {
    TransformToNumeric128(holder, numeric);
  }
  numeric.precision = static_cast<SQLCHAR>(context.precision);
  numeric.scale = static_cast<SQLSCHAR>(context.scale);
  numeric.sign = static_cast<SQLCHAR>(holder.sign);
  return WarningStatus(context);
}

// Returns sign and magnitude separately, truncated toward zero. Both limits of the range are
// magnitudes; for a signed 8-bit target they would be 127 and 128.
std::pair<bool, std::uint64_t> NumericToIntegralValue(const SQL_NUMERIC_STRUCT& numeric,
                                                      const NumericIntegralRange& range, ConversionContext& context) {
  U128 mantissa = MantissaOf(numeric);
  const int scale = static_cast<SQLSCHAR>(numeric.scale);
  bool dropped_fraction = false;
  std::uint64_t value = 0;
  if (scale > 0) {
    for (int k = 0; k < scale; ++k) {
      // Mantissa 12345 with scale 2 drops 5 and 4, leaves 123 and notes the lost fraction.
      if (mantissa % 10 != 0) {
        dropped_fraction = true;
      }
      mantissa /= 10;
    }
    // The 64-bit test comes after the division, since a wider mantissa may still have a small
    // integer part.
    if ((mantissa >> 64) != 0) {
      ThrowOutOfRange();
    }
    value = static_cast<std::uint64_t>(mantissa);
  } else {
    if ((mantissa >> 64) != 0) {
      ThrowOutOfRange();
    }
    value = static_cast<std::uint64_t>(mantissa);
    for (int k = 0; k < -scale; ++k) {
      // This is the largest value that can be multiplied by ten within 64 bits. A negative scale
      // appends zeros: 12 with scale -2 becomes 1200.
      if (value > 1844674407370955161ULL) {
        ThrowOutOfRange();
      }
      value *= 10;
    }
  }
  // Zero is never negative, so -0.5 truncates to 0 and passes even where no negative value is
  // allowed.
  const bool negative = value != 0 && numeric.sign == 0;
  if (value > (negative ? range.negative_limit : range.positive_limit)) {
    ThrowOutOfRange();
  }
  // Set only after the range check, so an out-of-range value adds no truncation warning.
  if (dropped_fraction) {
    SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
  }
  return {negative, value};
}

// Writes plain decimal text without an exponent, with exactly scale digits behind the point.
// Mantissa 12345 with precision 5 and scale 2 gives "123.45"; mantissa 5 with precision 3 and
// scale 3 gives "0.005".
std::string TransformNumericToString(SQL_NUMERIC_STRUCT numeric) {
  const U128 mantissa = MantissaOf(numeric);
  const int precision = numeric.precision;
  // A structure whose mantissa does not fit its precision would render as
  // another number; refuse it rather than pass a wrong value on.
  if (precision == 0) {
    if (mantissa != 0) {
      ThrowOutOfRange();
    }
    return "0";
  }
  char digit_buffer[40];
  const int count = DecimalDigits(mantissa, digit_buffer);
  const std::string_view digits(digit_buffer, static_cast<std::size_t>(count));
  const int scale = static_cast<SQLSCHAR>(numeric.scale);
  // Integer digits beyond the precision would be cut off or moved behind the
  // point. A value below 1 may carry more fraction digits than its precision.
  if (count > precision && count > scale) {
    ThrowOutOfRange();
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(count + std::abs(scale) + 3));
  if (numeric.sign == 0) {
    text.push_back('-');
  }
  const int integer_places = std::min(count - scale, precision - scale);
  int used = 0;
  if (integer_places <= 0) {
    text.push_back('0');
  } else if (scale <= 0) {
    // A negative scale stands for trailing zeros: 12 with scale -2 is written as "1200".
    text += digits;
    text.append(static_cast<std::size_t>(-scale), '0');
    used = count;
  } else {
    text += digits.substr(0, static_cast<std::size_t>(integer_places));
    used = integer_places;
  }
  if (scale > 0) {
    text.push_back('.');
    const int remaining = count - used;
    // These zeros stand between the point and the first digit when the mantissa is shorter than
    // the scale.
    if (remaining < scale) {
      text.append(static_cast<std::size_t>(scale - remaining), '0');
    }
    text += digits.substr(static_cast<std::size_t>(used));
  }
  return text;
}

// Eight digits hide the noise of widening: 0.1f is written as "0.1", where fifteen digits would
// give "0.100000001490116".
std::string_view WriteFloatText(float value, char (&buffer)[kFloatTextRoom]) {
  return FormatGeneral(static_cast<double>(value), 8, buffer);
}

std::string_view WriteFloatText(double value, char (&buffer)[kFloatTextRoom]) {
  return FormatGeneral(value, 15, buffer);
}

// Copies the text, because the view points into the local buffer.
std::string ToString(float value) {
  char buffer[kFloatTextRoom];
  return std::string(WriteFloatText(value, buffer));
}

std::string ToString(double value) {
  char buffer[kFloatTextRoom];
  return std::string(WriteFloatText(value, buffer));
}

// ---- Civil calendar ----------------------------------------------------------

namespace ombrel::civil {

// Counts days from 1970-01-01. The shift moves day zero to 0000-03-01, so that the leap day ends
// each year, and the days are then split into eras of 400 years, 146097 days each. For z = 0 this
// gives era 4, year of era 369 and day of year 306, which is 1970-01-01.
CivilDate DaysToCivilDate(std::int64_t z) {
  z += 719468;
  // Rounds down for days before the shifted origin, so that the day of era stays between 0 and
  // 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  CivilDate date;
  // January and February close the year that began in March, so they belong to the next calendar
  // year.
  date.year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  date.month = static_cast<std::uint32_t>(month);
  date.day = static_cast<std::uint32_t>(day);
  return date;
}

// The inverse of DaysToCivilDate, with the same March-based years. It does not validate; an
// impossible date gives a number all the same.
std::int64_t CivilDateToDays(const CivilDate& date) {
  const std::int64_t month = date.month;
  const std::int64_t y = month <= 2 ? date.year - 1 : date.year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint32_t DaysInMonth(std::int64_t year, std::uint32_t month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 31;
  }
}

// The month is checked before DaysInMonth, whose default branch would answer 31 for a month such
// as 13.
bool IsValidCivilDate(const CivilDate& date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

}  // namespace ombrel::civil

// ---- Date and time text --------------------------------------------------------

namespace {

// Null selects std::time. The setting is process-wide and stays until it is replaced.
CurrentTimeSource g_time_source = nullptr;

[[noreturn]] void ThrowOnImpossibleCivilDate() { ThrowInvalidChar(); }

// The caller must have checked that both positions exist; CharToDigit only refuses characters that
// are not digits.
int TwoDigits(std::string_view text, std::size_t at) { return CharToDigit(text[at]) * 10 + CharToDigit(text[at + 1]); }

// Cuts a numeric zone offset (+HH, +HHMM, +HH:MM, +HH:MM:SS) off the text and
// returns it in seconds; 0 and the text unchanged when there is none.
std::int64_t ExtractZoneOffsetSeconds(std::string_view& text) {
  const std::size_t pos = text.find_last_of("+-");
  if (pos == std::string_view::npos || pos == 0 || !IsDigit(text[pos - 1])) {
    return 0;
  }
  // A sign counts as a zone only behind a time. In "2024-01-15 10:00:00" the last '-' stands
  // before the first colon, so it belongs to the date.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon > pos) {
    return 0;
  }
  const std::string_view zone = text.substr(pos + 1);
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  if (zone.size() == 2) {
    hours = TwoDigits(zone, 0);
  } else if (zone.size() == 4) {
    hours = TwoDigits(zone, 0);
    minutes = TwoDigits(zone, 2);
  } else if (zone.size() == 5 && zone[2] == ':') {
    hours = TwoDigits(zone, 0);
    minutes = TwoDigits(zone, 3);
  } else if (zone.size() == 8 && zone[2] == ':' && zone[5] == ':') {
    hours = TwoDigits(zone, 0);
    minutes = TwoDigits(zone, 3);
    seconds = TwoDigits(zone, 6);
  } else {
    return 0;
  }
  // Offsets reach 18 hours at most: "+18:00" passes, "+18:01" is refused.
  if (hours > 18 || minutes > 59 || seconds > 59 || (hours == 18 && (minutes != 0 || seconds != 0))) {
    ThrowInvalidChar();
  }
  const std::int64_t offset = hours * 3600 + minutes * 60 + seconds;
  const bool negative = text[pos] == '-';
  text = text.substr(0, pos);
  // A zero offset still consumed the suffix.
  return negative ? -offset : offset;
}

// C++ division rounds toward zero; this rounds down, so -1 second lies on day -1 and not on day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

}  // namespace

int CharToDigit(char character) {
  if (!IsDigit(character)) {
    ThrowInvalidChar();
  }
  return character - '0';
}

void CheckBoundariesAndThrowOnMiss(int value, int lower, int upper) {
  if (value < lower || value > upper) {
    ThrowInvalidChar();
  }
}

void HandleCharAndThrowOnMiss(char character, char expected) {
  if (character != expected) {
    ThrowInvalidChar();
  }
}

// Takes exactly YYYY-MM-DD off the front of the view. The fields are written only after the whole
// date is accepted, so a refused one such as 2023-02-29 leaves them unchanged.
void RetrieveDateFromString(std::string_view& text, TIMESTAMP_STRUCT& timestamp) {
  if (text.size() < 10) {
    ThrowInvalidChar();
  }
  const int year = CharToDigit(text[0]) * 1000 + CharToDigit(text[1]) * 100 + TwoDigits(text, 2);
  CheckBoundariesAndThrowOnMiss(year, 0, 9999);
  HandleCharAndThrowOnMiss(text[4], '-');
  const int month = TwoDigits(text, 5);
  CheckBoundariesAndThrowOnMiss(month, 1, 12);
  HandleCharAndThrowOnMiss(text[7], '-');
  const int day = TwoDigits(text, 8);
  const ombrel::civil::CivilDate date{year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
  if (!ombrel::civil::IsValidCivilDate(date)) {
    ThrowOnImpossibleCivilDate();
  }
  timestamp.year = static_cast<SQLSMALLINT>(year);
  timestamp.month = static_cast<SQLUSMALLINT>(month);
  timestamp.day = static_cast<SQLUSMALLINT>(day);
  text.remove_prefix(10);
}

void RetrieveTimeFromString(std::string_view& text, TIMESTAMP_STRUCT& timestamp) {
  if (text.size() < 8) {
    ThrowInvalidChar();
  }
  const int hour = TwoDigits(text, 0);
  // Hour 24 gets past this check; ParseDateTimeText refuses it afterwards.
  CheckBoundariesAndThrowOnMiss(hour, 0, 24);
  HandleCharAndThrowOnMiss(text[2], ':');
  const int minute = TwoDigits(text, 3);
  CheckBoundariesAndThrowOnMiss(minute, 0, 59);
  HandleCharAndThrowOnMiss(text[5], ':');
  const int second = TwoDigits(text, 6);
  CheckBoundariesAndThrowOnMiss(second, 0, 59);
  timestamp.hour = static_cast<SQLUSMALLINT>(hour);
  timestamp.minute = static_cast<SQLUSMALLINT>(minute);
  timestamp.second = static_cast<SQLUSMALLINT>(second);
  text.remove_prefix(8);
}

void RetrieveFractionFromString(std::string_view& text, TIMESTAMP_STRUCT& timestamp, ConversionContext& context) {
  timestamp.fraction = 0;
  if (text.empty()) {
    return;
  }
  HandleCharAndThrowOnMiss(text[0], '.');
  text.remove_prefix(1);
  // The context's precision decides how many digits are kept, up to the nanoseconds the structure
  // holds. Nine digits still fit 32 bits.
  const int limit = std::min<int>(context.precision, 9);
  std::uint32_t fraction = 0;
  int read = 0;
  while (read < limit && !text.empty()) {
    fraction = fraction * 10 + static_cast<std::uint32_t>(CharToDigit(text[0]));
    text.remove_prefix(1);
    ++read;
  }
  // Scales what was read to nanoseconds: ".1234567" with precision 3 reads 123 and stores
  // 123000000.
  for (int k = read; k < 9; ++k) {
    fraction *= 10;
  }
  timestamp.fraction = fraction;
  // Leftover zeros lose nothing; the first non-zero digit sets the warning.
  for (const char c : text) {
    if (c == '0') {
      continue;
    }
    if (IsDigit(c)) {
      SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
    }
    break;
  }
}

namespace {

// Both parses; with `require_date`, text without a date (a time, with or
// without a zone) is refused instead of taking today's date.
SQLRETURN ParseDateTimeText(std::string_view text, TIMESTAMP_STRUCT& timestamp, ConversionContext& context,
                            bool require_date) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  std::int64_t offset = 0;
  // The suffix is cut only when a colon, and so a time, stands before it. Both " UTC" and 'Z'
  // leave the offset at 0.
  if (text.size() >= 5 && text.substr(text.size() - 4) == " UTC" && text.find(':') < text.size() - 4) {
    text.remove_suffix(4);
  } else if (text.size() >= 2 && text.back() == 'Z' && text.find(':') < text.size() - 1) {
    text.remove_suffix(1);
  } else {
    offset = ExtractZoneOffsetSeconds(text);
  }
  // Eight characters are HH:MM:SS; 29 are a full date, a blank, the time and nine fraction digits.
  if (text.size() < 8 || text.size() > 29) {
    ThrowInvalidChar();
  }
  // Looked for only once the zone is cut off: the '-' of "10:00:00-01:00" is
  // no date.
  const bool has_date = text.find('-') != std::string_view::npos;
  if (require_date && !has_date) {
    ThrowInvalidChar();
  }
  bool date_only = false;
  std::string_view rest = text;
  if (has_date) {
    RetrieveDateFromString(rest, timestamp);
    if (rest.empty()) {
      // A bare date leaves hour, minute, second and fraction as the caller set them.
      date_only = true;
    } else {
      HandleCharAndThrowOnMiss(rest[0], ' ');
      rest.remove_prefix(1);
    }
  } else {
    FillTimestampCurrentTime(timestamp);
  }
  if (!date_only) {
    RetrieveTimeFromString(rest, timestamp);
    RetrieveFractionFromString(rest, timestamp, context);
    if (timestamp.hour == 24) {
      ThrowInvalidChar();
    }
  }
  // Subtracting the offset gives UTC: "2024-03-01 00:30:00+01:00" becomes 2024-02-29 23:30:00. The
  // fraction is unaffected, as offsets are whole seconds.
  if (offset != 0) {
    const std::int64_t time_of_day = timestamp.hour * 3600 + timestamp.minute * 60 + timestamp.second;
    std::int64_t seconds_of_day = 0;
    if (has_date) {
      const std::int64_t days = ombrel::civil::CivilDateToDays(
          {timestamp.year, static_cast<std::uint32_t>(timestamp.month), static_cast<std::uint32_t>(timestamp.day)});
      const std::int64_t total = days * 86400 + time_of_day - offset;
      const std::int64_t shifted_days = FloorDiv(total, 86400);
      seconds_of_day = total - shifted_days * 86400;
      const ombrel::civil::CivilDate date = ombrel::civil::DaysToCivilDate(shifted_days);
      // The shift can leave the four-digit years: 0000-01-01 00:00:00+01:00 falls into year -1.
      if (date.year < 0 || date.year > 9999) {
        ThrowInvalidChar();
      }
      timestamp.year = static_cast<SQLSMALLINT>(date.year);
      timestamp.month = static_cast<SQLUSMALLINT>(date.month);
      timestamp.day = static_cast<SQLUSMALLINT>(date.day);
    } else {
      // Without a date the time wraps within the day and the date stays: "00:30:00+01:00" gives
      // -1800, which becomes 84600, or 23:30:00.
      seconds_of_day = ((time_of_day - offset) % 86400 + 86400) % 86400;
    }
    timestamp.hour = static_cast<SQLUSMALLINT>(seconds_of_day / 3600);
    timestamp.minute = static_cast<SQLUSMALLINT>(seconds_of_day % 3600 / 60);
    timestamp.second = static_cast<SQLUSMALLINT>(seconds_of_day % 60);
  }
  return WarningStatus(context);
}

}  // namespace

SQLRETURN RetrieveTimestampData(std::string_view text, TIMESTAMP_STRUCT& timestamp, ConversionContext& context) {
  return ParseDateTimeText(text, timestamp, context, false);
}

SQLRETURN RetrieveDateData(std::string_view text, TIMESTAMP_STRUCT& timestamp, ConversionContext& context) {
  return ParseDateTimeText(text, timestamp, context, true);
}

struct tm GetCurrentTimeStruct() {
  struct tm broken_down {};
  const std::time_t now = g_time_source != nullptr ? static_cast<std::time_t>(g_time_source()) : std::time(nullptr);
  // -1 is how std::time reports failure, so a replacement source that returns it fails too. This
  // throws a runtime_error, not a SqlException.
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &broken_down) == nullptr) {
    throw std::runtime_error("Can't retrieve the current date.");
  }
  return broken_down;
}

// Sets the date fields only, from the local time zone; the time fields stay untouched.
void FillTimestampCurrentTime(TIMESTAMP_STRUCT& timestamp) {
  const struct tm now = GetCurrentTimeStruct();
  timestamp.year = static_cast<SQLSMALLINT>(now.tm_year + 1900);
  timestamp.month = static_cast<SQLUSMALLINT>(now.tm_mon + 1);
  timestamp.day = static_cast<SQLUSMALLINT>(now.tm_mday);
}

void SetCurrentTimeSourceForTesting(CurrentTimeSource source) { g_time_source = source; }
