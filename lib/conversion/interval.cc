/*
 * Converts text, numbers, booleans and other intervals into the ODBC interval structure that the
 * context's C type asks for, and formats intervals as text. Multi-field text is first summed into
 * signed months and seconds, then split into a full year-month or day-second structure, and
 * finally redistributed over the fields of the target type. Text with one field takes a shorter
 * path through the arithmetic conversion. Errors are thrown, while lost digits or fields only set
 * a warning in the context, which the convert functions turn into their return status.
 */
#include "conversion/interval.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "logger.h"
#include "query/syntax/statement_parser.h"

namespace {

// Entry k tells how many units of field k + 1 make one unit of field k, for the order day, hour,
// minute, second.
constexpr std::int64_t kUnitsOfNextField[3] = {24, 60, 60};

// The field numbers index day, hour, minute, second as 0 to 3. Fields before the first are folded
// into it and fields after the last are dropped, so HOUR TO SECOND, 1 to 3, counts days as hours.
struct DayTimeLayout {
  SQLINTERVAL sub_type;
  std::int32_t first_field;
  std::int32_t last_field;
};

constexpr DayTimeLayout kDayTimeLayouts[] = {
    {SQL_IS_DAY, 0, 0},           {SQL_IS_HOUR, 1, 1},           {SQL_IS_MINUTE, 2, 2},
    {SQL_IS_SECOND, 3, 3},        {SQL_IS_DAY_TO_HOUR, 0, 1},    {SQL_IS_DAY_TO_MINUTE, 0, 2},
    {SQL_IS_DAY_TO_SECOND, 0, 3}, {SQL_IS_HOUR_TO_MINUTE, 1, 2}, {SQL_IS_HOUR_TO_SECOND, 1, 3},
    {SQL_IS_MINUTE_TO_SECOND, 2, 3},
};

// One of the two factors is zero for each word, because a month has no fixed number of seconds.
// The claim bit equals the matching kGroup constant.
struct IntervalUnit {
  std::string_view word;
  std::uint32_t claim;
  std::int64_t months_per_unit;
  std::int64_t seconds_per_unit;
};

// Words match exactly, in lower case. Singular and plural are interchangeable, and hour, minute
// and second words are not accepted.
constexpr IntervalUnit kIntervalUnits[] = {
    {"year", 1, 12, 0}, {"years", 1, 12, 0},    {"month", 2, 1, 0},
    {"months", 2, 1, 0}, {"day", 4, 0, 86400}, {"days", 4, 0, 86400},
};

[[noreturn]] void ThrowInvalidIntervalChar() { OMBREL_THROW(INVALID_CHAR_MESSAGE_, INVALID_CHAR_CODE_, SQL_ERROR); }
[[noreturn]] void ThrowFieldOverflow() {
  OMBREL_THROW(INTERVAL_FIELD_OVERFLOW_MESSAGE_, INTERVAL_FIELD_OVERFLOW_CODE_, SQL_ERROR);
}

bool IsIntervalDigit(char c) { return c >= '0' && c <= '9'; }

// White space of the classic C locale; bytes of 0x80 and above never are.
bool IsClassicSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimClassicSpace(std::string_view text) {
  while (!text.empty() && IsClassicSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsClassicSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Narrows a 64-bit result to the 32-bit field, raising an overflow instead of wrapping.
std::uint32_t IntervalField(std::uint64_t value) {
  if (value > 4294967295ULL) {
    ThrowFieldOverflow();
  }
  return static_cast<std::uint32_t>(value);
}

// The year and month types are not in the table, so asking for one of them ends in the type
// violation.
const DayTimeLayout& DayTimeLayoutOf(SQLINTERVAL sub_type) {
  for (const DayTimeLayout& layout : kDayTimeLayouts) {
    if (layout.sub_type == sub_type) {
      return layout;
    }
  }
  OMBREL_THROW(DATA_TYPE_VIOLATION_MESSAGE_, DATA_TYPE_VIOLATION_CODE_, SQL_ERROR);
}

// The accumulator of one multi-field text.
struct IntervalParts {
  // Months and seconds are summed apart since neither converts to the other. Both are signed, as
  // each token may carry its own sign.
  std::int64_t months = 0;
  std::int64_t seconds = 0;
  // A view into the parsed text, which must outlive this object.
  std::string_view fraction_text;
  std::uint32_t claimed = 0;
  // Zero means there is no fraction or only zeros in it; otherwise fraction_text holds at least
  // one non-zero digit.
  std::int64_t fraction_sign = 0;

  // Each group may be given once, in any order: in "1 day 2 days" the second count is refused.
  void Claim(std::uint32_t groups) {
    if ((claimed & groups) != 0) {
      ThrowInvalidIntervalChar();
    }
    claimed |= groups;
  }
};

constexpr std::uint32_t kGroupYears = 1, kGroupMonths = 2, kGroupDays = 4, kGroupTime = 8;

// Reads a clock whose meaning depends on its number of pieces, on the target type and on whether a
// bare day count came before it. Three pieces are always hours, minutes and seconds. After a day
// count, two pieces are hours and minutes, and a single one is hours, so "3 12" is 3 days and 12
// hours.
void AddTimeOfDay(std::string_view token, std::int64_t sign, SQLINTERVAL sub_type, bool after_day,
                  IntervalParts& parts) {
  parts.Claim(kGroupTime);
  const std::vector<std::string_view> pieces = ombrel::query::syntax::SplitOn(token, ':');
  enum class Shape { kHms, kMs, kHm, kH } shape;
  if (pieces.size() == 3) {
    shape = Shape::kHms;
  } else if (pieces.size() == 2 && !after_day) {
    // "5:30" alone is ambiguous. It is minutes and seconds for MINUTE TO SECOND or when the second
    // piece has a point, hours and minutes for the two types ending in minutes, and otherwise
    // refused.
    if (sub_type == SQL_IS_MINUTE_TO_SECOND || pieces[1].find('.') != std::string_view::npos) {
      shape = Shape::kMs;
    } else if (sub_type == SQL_IS_DAY_TO_MINUTE || sub_type == SQL_IS_HOUR_TO_MINUTE) {
      shape = Shape::kHm;
    } else {
      ThrowInvalidIntervalChar();
    }
  } else if (pieces.size() == 2) {
    shape = Shape::kHm;
  } else if (pieces.size() == 1 && after_day) {
    shape = Shape::kH;
  } else {
    ThrowInvalidIntervalChar();
  }
  std::uint64_t hours = 0;
  std::uint64_t minutes = 0;
  // The default lets shapes without seconds pass through the same parsing below.
  std::string_view seconds_piece = "0";
  switch (shape) {
    case Shape::kHms:
      hours = IntervalFieldFromDigits(pieces[0]);
      minutes = IntervalFieldFromDigits(pieces[1]);
      seconds_piece = pieces[2];
      break;
    case Shape::kMs:
      minutes = IntervalFieldFromDigits(pieces[0]);
      seconds_piece = pieces[1];
      break;
    case Shape::kHm:
      hours = IntervalFieldFromDigits(pieces[0]);
      minutes = IntervalFieldFromDigits(pieces[1]);
      break;
    case Shape::kH:
      hours = IntervalFieldFromDigits(pieces[0]);
      break;
  }
  const std::size_t point = seconds_piece.find('.');
  // Without a point, substr up to npos takes the whole piece. An empty whole part, as in ".5", is
  // refused by the digit parser.
  const std::uint64_t seconds = IntervalFieldFromDigits(seconds_piece.substr(0, point));
  // Only a leading field may exceed its normal range: "90:15" as minutes and seconds is 5415
  // seconds, and "30:00:00" is accepted, but "1 30:00:00" is not.
  if ((shape != Shape::kMs && minutes > 59) || seconds > 59 || (after_day && hours > 23)) {
    ThrowInvalidIntervalChar();
  }
  parts.seconds += sign * static_cast<std::int64_t>(3600 * hours + 60 * minutes + seconds);
  if (point != std::string_view::npos) {
    const std::string_view fraction = seconds_piece.substr(point + 1);
    bool non_zero = false;
    for (const char c : fraction) {
      if (!IsIntervalDigit(c)) {
        ThrowInvalidIntervalChar();
      }
      non_zero = non_zero || c != '0';
    }
    // Fractions of zeros alone are ignored, which upholds the rule that a non-zero fraction_sign
    // comes with a non-zero digit; TensComplement depends on it.
    if (non_zero) {
      parts.fraction_text = fraction;
      parts.fraction_sign = sign;
    }
  }
}

// Handles a number and the token after it. The index is taken by reference and moved onto that
// second token, so the caller's loop does not read it again.
void AddCountedUnit(std::int64_t sign, std::uint32_t count, const std::vector<std::string_view>& tokens,
                    std::size_t& index, SQLINTERVAL sub_type, IntervalParts& parts) {
  if (index + 1 >= tokens.size()) {
    ThrowInvalidIntervalChar();
  }
  const std::string_view unit = tokens[++index];
  bool all_digits = true;
  for (const char c : unit) {
    all_digits = all_digits && IsIntervalDigit(c);
  }
  // A number followed by a clock is a count of days, and its sign covers both: "-3 04:00:00" is
  // -(259200 + 14400) = -273600 seconds. The clock itself may not carry a sign here.
  if (all_digits || unit.find(':') != std::string_view::npos) {
    parts.Claim(kGroupDays);
    parts.seconds += sign * static_cast<std::int64_t>(count) * 86400;
    AddTimeOfDay(unit, sign, sub_type, true, parts);
    return;
  }
  for (const IntervalUnit& known : kIntervalUnits) {
    if (known.word == unit) {
      parts.Claim(known.claim);
      parts.months += sign * static_cast<std::int64_t>(count) * known.months_per_unit;
      parts.seconds += sign * static_cast<std::int64_t>(count) * known.seconds_per_unit;
      return;
    }
  }
  ThrowInvalidIntervalChar();
}

// Splits on spaces, treating runs of them as one, and lets every token add to the same sums. Signs
// belong to tokens, so "1 day -04:00:00" gives 86400 - 14400 = 72000 seconds. The target type
// matters only for clocks of two pieces.
IntervalParts ParseIntervalParts(std::string_view text, SQLINTERVAL sub_type) {
  std::vector<std::string_view> tokens;
  for (const std::string_view piece : ombrel::query::syntax::SplitOn(text, ' ')) {
    if (!piece.empty()) {
      tokens.push_back(piece);
    }
  }
  IntervalParts parts;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view body = tokens[i];
    std::int64_t sign = 1;
    // front() is valid because empty pieces were left out above. A lone sign leaves an empty body,
    // which falls to the last branch and is refused there for having no digits.
    if (body.front() == '-' || body.front() == '+') {
      sign = body.front() == '-' ? -1 : 1;
      body.remove_prefix(1);
    }
    if (!body.empty() && body.find(':') != std::string_view::npos) {
      AddTimeOfDay(body, sign, sub_type, false, parts);
    } else if (!body.empty() && body.find('-') != std::string_view::npos) {
      // With the sign already removed, a remaining dash separates years from months: "-1-6" is -18
      // months. Both groups are claimed, so a later "2 months" is refused.
      parts.Claim(kGroupYears | kGroupMonths);
      const std::size_t dash = body.find('-');
      const std::uint64_t months = IntervalFieldFromDigits(body.substr(dash + 1));
      if (months > 11) {
        ThrowInvalidIntervalChar();
      }
      const std::uint64_t years = IntervalFieldFromDigits(body.substr(0, dash));
      parts.months += sign * static_cast<std::int64_t>(12 * years + months);
    } else {
      AddCountedUnit(sign, IntervalFieldFromDigits(body), tokens, i, sub_type, parts);
    }
  }
  return parts;
}

// Fails when a day or time amount is left over, then splits the sum into years and months: -18
// becomes year 1, month 6 with the negative sign. The result passes through
// ConvertFromDateMonthInterval, which fits it to the target type and checks the leading precision.
SQL_INTERVAL_STRUCT YearMonthValue(const IntervalParts& parts, ConversionContext& context) {
  if (parts.seconds != 0 || parts.fraction_sign != 0) {
    ThrowInvalidIntervalChar();
  }
  SQL_INTERVAL_STRUCT value{};
  value.interval_type = SQL_IS_YEAR_TO_MONTH;
  value.interval_sign = parts.months < 0 ? SQL_TRUE : SQL_FALSE;
  const std::uint64_t months = static_cast<std::uint64_t>(parts.months < 0 ? -parts.months : parts.months);
  value.intval.year_month.year = IntervalField(months / 12);
  value.intval.year_month.month = static_cast<std::uint32_t>(months % 12);
  SQL_INTERVAL_STRUCT result{};
  ConvertFromDateMonthInterval(value, result, context);
  return result;
}

// The digits of 10^k - F for the k digits of F (F is not all zeros).
std::string TensComplement(std::string_view digits) {
  std::string result(digits);
  std::size_t last = result.find_last_not_of('0');
  if (last == std::string::npos) {
    return result;
  }
  // The last non-zero digit is taken from 10 and those before it from 9, while trailing zeros
  // stay: "250" becomes "750".
  result[last] = static_cast<char>('0' + (10 - (result[last] - '0')));
  for (std::size_t i = 0; i < last; ++i) {
    result[i] = static_cast<char>('0' + (9 - (result[i] - '0')));
  }
  return result;
}

SQL_INTERVAL_STRUCT DaySecondValue(const IntervalParts& parts, SQLINTERVAL sub_type, ConversionContext& context) {
  if (parts.months != 0) {
    ThrowInvalidIntervalChar();
  }
  std::int64_t seconds = parts.seconds;
  std::string fraction(parts.fraction_text);
  // Decided before the borrow below, which can bring seconds to 0: -1 second plus 0.25 becomes 0
  // seconds and fraction "75", and must remain negative. With no whole seconds the fraction alone
  // gives the sign.
  const bool negative = seconds < 0 || (seconds == 0 && parts.fraction_sign < 0);
  if ((seconds > 0 && parts.fraction_sign < 0) || (seconds < 0 && parts.fraction_sign > 0)) {
    // The fraction is taken from one whole second.
    seconds += seconds > 0 ? -1 : 1;
    // The structure has one sign for all fields, so a fraction of the opposite sign must be
    // absorbed: "1 day -00:00:00.25" is 86400 - 0.25, held as 86399 seconds and "75".
    fraction = TensComplement(fraction);
  }
  const std::uint64_t magnitude = static_cast<std::uint64_t>(seconds < 0 ? -seconds : seconds);
  SQL_INTERVAL_STRUCT value{};
  value.interval_type = SQL_IS_DAY_TO_SECOND;
  value.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  value.intval.day_second.day = IntervalField(magnitude / 86400);
  value.intval.day_second.hour = static_cast<std::uint32_t>(magnitude % 86400 / 3600);
  value.intval.day_second.minute = static_cast<std::uint32_t>(magnitude % 3600 / 60);
  value.intval.day_second.second = static_cast<std::uint32_t>(magnitude % 60);
  // Only types that end in seconds parse the fraction digits. For the others it matters only
  // whether a fraction was there.
  const bool seconds_type = sub_type == SQL_IS_SECOND || sub_type == SQL_IS_DAY_TO_SECOND ||
                            sub_type == SQL_IS_HOUR_TO_SECOND || sub_type == SQL_IS_MINUTE_TO_SECOND;
  if (seconds_type) {
    value.intval.day_second.fraction = IntervalFractionFromDigits(fraction, context);
  } else {
    // Reported as dropped by the redistribution.
    value.intval.day_second.fraction = fraction.empty() ? 0 : 1;
  }
  SQL_INTERVAL_STRUCT result{};
  // The fraction is already scaled to the context's precision, so passing that same digit count
  // keeps the next step from scaling it again.
  const std::uint32_t digits = context.seconds_precision > 0 ? static_cast<std::uint32_t>(context.seconds_precision) : 0;
  ConvertFromDaySecondInterval(value, result, context, digits);
  return result;
}

// A negative precision turns into a very large unsigned number, which no field's digit count
// exceeds, so it acts as no limit.
std::uint32_t LeadingPrecision(const ConversionContext& context) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(context.precision));
}

}  // namespace

void SetFractionWarning(ConversionContext& context) {
  SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
}

// The interval type codes are the sub types plus 100: 110 gives 10, day to second. A code outside
// 101 to 113 is a runtime_error, not a diagnostic with an SQL state.
SQLINTERVAL GetIntervalSubType(int code) {
  if (code < 101 || code > 113) {
    throw std::runtime_error("Not an interval type:" + std::to_string(code));
  }
  return static_cast<SQLINTERVAL>(code - 100);
}

// The reverse of GetIntervalSubType, except that an unknown sub type gives -1 instead of an
// exception.
SQLSMALLINT ConvertIntervalToSqlType(int sub_type) {
  return sub_type >= 1 && sub_type <= 13 ? static_cast<SQLSMALLINT>(sub_type + 100) : -1;
}

SQLSMALLINT ConvertIntervalToCType(int sub_type) { return ConvertIntervalToSqlType(sub_type); }

SQLINTERVAL CheckedIntervalSubType(const SQL_INTERVAL_STRUCT& interval) {
  std::underlying_type_t<SQLINTERVAL> raw = 0;
  static_assert(sizeof(raw) == sizeof(interval.interval_type));
  // The bytes are read as a plain integer so that a value outside the enumeration can be
  // range-checked before it is used as one. The assertion above keeps the two sizes equal.
  std::memcpy(&raw, &interval.interval_type, sizeof(raw));
  if (raw < SQL_IS_YEAR || raw > SQL_IS_MINUTE_TO_SECOND) {
    OMBREL_LOG_TRACE("Unknown interval type:", static_cast<long>(raw));
    OMBREL_THROW("Interval structure holds an unknown interval type.", DATA_TYPE_VIOLATION_CODE_, SQL_ERROR);
  }
  return static_cast<SQLINTERVAL>(raw);
}

std::uint32_t IntervalFieldFromDigits(std::string_view digits) {
  if (digits.empty()) {
    ThrowInvalidIntervalChar();
  }
  // All characters are checked before any is converted, so "99999999999x" is reported as an
  // invalid character and not as an overflow.
  for (const char c : digits) {
    if (!IsIntervalDigit(c)) {
      ThrowInvalidIntervalChar();
    }
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot wrap however long the text is.
    if (value > 4294967295ULL) {
      ThrowFieldOverflow();
    }
  }
  return static_cast<std::uint32_t>(value);
}

// Counts decimal digits, with 0 counting as one: 100 needs a precision of at least 3, and a
// precision of 0 refuses every value.
void VerifyLeadingPrecisionAndThrow(std::uint32_t value, std::uint32_t precision) {
  std::uint32_t digits = 1;
  for (std::uint32_t v = value; v >= 10; v /= 10) {
    ++digits;
  }
  if (digits > precision) {
    ThrowFieldOverflow();
  }
}

// The fraction is a whole number in units of 10^-digits and is rescaled to the context's
// precision. From 6 digits to 3, 123456 becomes 123 with a warning for the lost 456; from 1 digit
// to 3, 5 becomes 500.
std::uint32_t GetFractionWithPrecision(std::uint32_t fraction, std::uint32_t digits, ConversionContext& context) {
  const std::uint32_t precision = context.seconds_precision > 0 ? static_cast<std::uint32_t>(context.seconds_precision) : 0;
  std::uint64_t value = fraction;
  if (digits > precision && value != 0) {
    std::uint64_t divisor = 1;
    // The bound keeps the divisor within 64 bits. Once it is above 10^10 it exceeds any 32-bit
    // fraction, so the quotient is 0 in any case.
    for (std::uint32_t k = precision; k < digits && divisor <= 10000000000ULL; ++k) {
      divisor *= 10;
    }
    if (value % divisor != 0) {
      SetFractionWarning(context);
    }
    value /= divisor;
  } else if (digits < precision && value != 0) {
    for (std::uint32_t k = digits; k < precision; ++k) {
      // 429496729 * 10 still fits in 32 bits, while 429496730 * 10 = 4294967300 does not.
      if (value >= 429496730ULL) {
        ThrowFieldOverflow();
      }
      value *= 10;
    }
  }
  return static_cast<std::uint32_t>(value);
}

// Reads the digits after a decimal point as a fraction in the context's precision. At precision 3,
// "5" becomes 500, and "1234567" becomes 123 with a warning.
std::uint32_t IntervalFractionFromDigits(std::string_view digits, ConversionContext& context) {
  for (const char c : digits) {
    if (!IsIntervalDigit(c)) {
      ThrowInvalidIntervalChar();
    }
  }
  const std::size_t precision = context.seconds_precision > 0 ? static_cast<std::size_t>(context.seconds_precision) : 0;
  // Never more than the precision, so the call below only scales up or leaves the value as it is.
  const std::size_t kept = std::min(precision, digits.size());
  std::uint32_t value = 0;
  if (kept != 0) {
    std::uint64_t leading = 0;
    for (std::size_t i = 0; i < kept; ++i) {
      leading = leading * 10 + static_cast<std::uint64_t>(digits[i] - '0');
      if (leading > 4294967295ULL) {
        ThrowFieldOverflow();
      }
    }
    value = GetFractionWithPrecision(static_cast<std::uint32_t>(leading), static_cast<std::uint32_t>(kept), context);
  }
  // Digits beyond the precision are lost, but only a non-zero one among them is worth a warning:
  // "1230" at precision 3 sets none.
  if (digits.substr(kept).find_first_not_of('0') != std::string_view::npos) {
    SetFractionWarning(context);
  }
  return value;
}

// Fits years and months to the target type. For 1 year 6 months, YEAR keeps 1 and warns, MONTH
// gives 18, and YEAR TO MONTH leaves both fields as they are.
void ConvertFromDateMonthInterval(const SQL_INTERVAL_STRUCT& source, SQL_INTERVAL_STRUCT& target,
                                  ConversionContext& context) {
  const SQLINTERVAL sub_type = GetIntervalSubType(context.c_type);
  if (sub_type != SQL_IS_YEAR && sub_type != SQL_IS_MONTH && sub_type != SQL_IS_YEAR_TO_MONTH) {
    OMBREL_THROW(DATA_TYPE_VIOLATION_MESSAGE_, DATA_TYPE_VIOLATION_CODE_, SQL_ERROR);
  }
  std::uint64_t years = source.intval.year_month.year;
  std::uint64_t months = source.intval.year_month.month;
  std::uint64_t leading = years;
  if (sub_type == SQL_IS_YEAR) {
    if (months != 0) {
      SetFractionWarning(context);
    }
    months = 0;
  } else if (sub_type == SQL_IS_MONTH) {
    months = 12 * years + months;
    years = 0;
    leading = months;
  }
  // The folded month count may no longer fit in 32 bits, which is an error whatever precision is
  // set.
  const std::uint32_t checked = IntervalField(leading);
  // An explicitly set precision is applied to the field delivered, otherwise to the source's
  // years. For 1 year 6 months to MONTH at precision 1, the first case tests 18 and fails, the
  // second tests 1 and passes.
  VerifyLeadingPrecisionAndThrow(context.interval_precision_set ? checked : source.intval.year_month.year,
                                 LeadingPrecision(context));
  // The target is written only after every check, so an exception leaves it unchanged.
  target.interval_type = sub_type;
  target.interval_sign = source.interval_sign;
  target.intval.year_month.year = static_cast<std::uint32_t>(years);
  target.intval.year_month.month = static_cast<std::uint32_t>(months);
}

// Fits a day-second value to the target's field range. fraction_digits tells how many decimal
// digits the source's fraction counts in, so it must match how that fraction was built.
void ConvertFromDaySecondInterval(const SQL_INTERVAL_STRUCT& source, SQL_INTERVAL_STRUCT& target,
                                  ConversionContext& context, std::uint32_t fraction_digits) {
  const SQLINTERVAL sub_type = GetIntervalSubType(context.c_type);
  const DayTimeLayout& layout = DayTimeLayoutOf(sub_type);
  const auto& ds = source.intval.day_second;
  // Held in 64 bits because folding days into smaller units can outgrow a 32-bit field.
  std::uint64_t fields[4] = {ds.day, ds.hour, ds.minute, ds.second};
  for (int k = 0; k < layout.first_field; ++k) {
    // Each larger field cascades down to the first one wanted: 2 days 3 hours to MINUTE becomes 51
    // hours, then 3060 minutes added to the minute field.
    fields[k + 1] += fields[k] * static_cast<std::uint64_t>(kUnitsOfNextField[k]);
    fields[k] = 0;
  }
  std::uint32_t fraction = 0;
  if (layout.last_field == 3) {
    fraction = GetFractionWithPrecision(ds.fraction, fraction_digits, context);
  } else {
    // Whatever lies below the last field is cut off, not rounded, and one warning covers all of
    // it.
    bool dropped = ds.fraction != 0;
    for (int k = layout.last_field + 1; k <= 3; ++k) {
      dropped = dropped || fields[k] != 0;
      fields[k] = 0;
    }
    if (dropped) {
      SetFractionWarning(context);
    }
  }
  const std::uint32_t leading = IntervalField(fields[layout.first_field]);
  // As with years and months, the precision applies to the delivered leading field only if it was
  // set explicitly, and to the source's days otherwise.
  VerifyLeadingPrecisionAndThrow(context.interval_precision_set ? leading : ds.day, LeadingPrecision(context));
  target.interval_type = sub_type;
  target.interval_sign = source.interval_sign;
  target.intval.day_second.day = static_cast<std::uint32_t>(fields[0]);
  target.intval.day_second.hour = static_cast<std::uint32_t>(fields[1]);
  target.intval.day_second.minute = static_cast<std::uint32_t>(fields[2]);
  target.intval.day_second.second = static_cast<std::uint32_t>(fields[3]);
  target.intval.day_second.fraction = fraction;
}

// The parts hold views into text, which is sound because they are used up before this returns.
// Amounts of the wrong family, such as days for a YEAR target, are refused by the function chosen
// here.
SQL_INTERVAL_STRUCT IntervalValueFromText(std::string_view text, ConversionContext& context) {
  const SQLINTERVAL sub_type = GetIntervalSubType(context.c_type);
  const IntervalParts parts = ParseIntervalParts(text, sub_type);
  if (sub_type == SQL_IS_YEAR || sub_type == SQL_IS_MONTH || sub_type == SQL_IS_YEAR_TO_MONTH) {
    return YearMonthValue(parts, context);
  }
  return DaySecondValue(parts, sub_type, context);
}

// Only the first character that is not white space counts, and blank text is an error rather than
// false.
bool IsNegativeInterval(std::string_view text) {
  for (const char c : text) {
    if (!IsClassicSpace(c)) {
      return c == '-';
    }
  }
  ThrowInvalidIntervalChar();
}

// Handles an optional sign, whole digits and, for SECOND alone, a fraction. "-12.5" is split into
// 12 and "5", the whole part going through the arithmetic conversion and the fraction being added
// afterwards.
SQLRETURN ConvertSingleFieldIntervalText(std::string_view text, SQL_INTERVAL_STRUCT& target,
                                         ConversionContext& context) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string_view digits = text;
  std::string_view fraction;
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    digits = text.substr(0, point);
    fraction = text.substr(point + 1);
    for (const char c : fraction) {
      if (!IsIntervalDigit(c)) {
        ThrowInvalidIntervalChar();
      }
    }
    if (context.c_type != SQL_C_INTERVAL_SECOND) {
      ThrowInvalidIntervalChar();
    }
  }
  const SQLINTERVAL sub_type = GetIntervalSubType(context.c_type);
  // Sub types above SECOND span several fields, which a single number cannot fill.
  if (sub_type > SQL_IS_SECOND) {
    ThrowInvalidIntervalChar();
  }
  // A 64-bit signed integer holds every 32-bit field value and its negative.
  const std::int64_t n = IntervalFieldFromDigits(digits);
  SQL_INTERVAL_STRUCT interval{};
  ConvertFromArithmeticTypesToInterval<long>(negative ? -n : n, interval, context);
  if (sub_type == SQL_IS_SECOND) {
    interval.intval.day_second.fraction = IntervalFractionFromDigits(fraction, context);
    // The sign is set from the text because the whole part of "-0.5" is 0, and an integer zero
    // cannot carry a minus.
    interval.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  }
  target = interval;
  return WarningStatus(context);
}

// Writes text for the two full-range SQL types; for another type only the sign, if there is one,
// is produced.
std::string IntervalText(const SQL_INTERVAL_STRUCT& interval, const ConversionContext& context) {
  std::string text;
  if (interval.interval_sign == SQL_TRUE) {
    text.push_back('-');
  }
  auto two_digits = [&text](std::uint32_t value) {
    if (value < 10) {
      text.push_back('0');
    }
    text += std::to_string(value);
  };
  if (context.sql_type == SQL_INTERVAL_DAY_TO_SECOND) {
    const auto& ds = interval.intval.day_second;
    text += std::to_string(ds.day);
    text.push_back(' ');
    two_digits(ds.hour);
    text.push_back(':');
    two_digits(ds.minute);
    text.push_back(':');
    two_digits(ds.second);
    text.push_back('.');
    const std::string fraction = std::to_string(ds.fraction);
    const std::size_t width = context.seconds_precision > 0 ? static_cast<std::size_t>(context.seconds_precision) : 0;
    // The fraction counts in units of the context's precision, so leading zeros must be restored:
    // 5 at precision 3 is "005", as in "3 04:05:06.005".
    if (fraction.size() < width) {
      text.append(width - fraction.size(), '0');
    }
    text += fraction;
  } else if (context.sql_type == SQL_INTERVAL_YEAR_TO_MONTH) {
    text += std::to_string(interval.intval.year_month.year);
    text.push_back('-');
    text += std::to_string(interval.intval.year_month.month);
  }
  return text;
}

SQLRETURN transform_data<SQL_INTERVAL_STRUCT, std::string, void>::convert(const std::string& text,
                                                                         SQL_INTERVAL_STRUCT& target,
                                                                         ConversionContext& context) {
  const std::string_view trimmed = TrimClassicSpace(text);
  if (trimmed.empty()) {
    ThrowInvalidIntervalChar();
  }
  std::string_view unsigned_part = trimmed;
  if (unsigned_part.front() == '-' || unsigned_part.front() == '+') {
    unsigned_part.remove_prefix(1);
  }
  // A space, dash or colon after the sign marks several fields, as in "3 days", "1-6" or
  // "04:05:06"; plain "12" or "-12.5" goes to the single-field path. The sign is skipped only for
  // this test, and both paths receive it with the text.
  if (unsigned_part.find_first_of(" -:") != std::string_view::npos) {
    target = IntervalValueFromText(trimmed, context);
    return WarningStatus(context);
  }
  return ConvertSingleFieldIntervalText(trimmed, target, context);
}

SQLRETURN transform_data<SQL_INTERVAL_STRUCT, NumericType, void>::convert(const NumericType& value,
                                                                         SQL_INTERVAL_STRUCT& target,
                                                                         ConversionContext& context) {
  if (context.c_type != SQL_C_INTERVAL_SECOND) {
    const double number = ParseDoubleText(value.text);
    return ConvertFromArithmeticTypesToInterval<double>(number, target, context);
  }
  // Seconds keep every decimal digit: no detour through a double.
  std::string text = WithAZeroBeforeALeadingPoint(value.text);
  // That parser knows only digits and one point, so a number with an exponent is first rewritten
  // in plain form.
  if (text.find_first_of("eE") != std::string::npos) {
    text = std::string(TrimClassicSpace(text));
    bool has_exponent = false;
    if (!IsValidNumber(text, has_exponent)) {
      ThrowInvalidIntervalChar();
    }
    NumericHolder holder;
    BuildFromScientificNotation(text, holder);
    std::string digits = holder.digits.empty() ? "0" : holder.digits;
    // Pads until at least one digit stands before the point: digits "15" with scale 3 become
    // "0015" and then "0.015".
    if (holder.scale > 0) {
      const auto scale = static_cast<std::size_t>(holder.scale);
      if (digits.size() < scale + 1) {
        digits.insert(0, scale + 1 - digits.size(), '0');
      }
      digits.insert(digits.size() - scale, 1, '.');
    }
    // In this holder a sign of 0 means negative.
    if (holder.sign == 0) {
      digits.insert(0, 1, '-');
    }
    text = std::move(digits);
  }
  return ConvertSingleFieldIntervalText(TrimClassicSpace(text), target, context);
}

// A boolean fills one field, so a target spanning several fields is a type violation.
SQLRETURN transform_data<SQL_INTERVAL_STRUCT, BooleanType, void>::convert(const BooleanType& value,
                                                                         SQL_INTERVAL_STRUCT& target,
                                                                         ConversionContext& context) {
  const SQLINTERVAL sub_type = GetIntervalSubType(context.c_type);
  if (sub_type > SQL_IS_SECOND) {
    OMBREL_THROW(DATA_TYPE_VIOLATION_MESSAGE_, DATA_TYPE_VIOLATION_CODE_, SQL_ERROR);
  }
  return ConvertFromArithmeticTypesToInterval<signed char>(static_cast<signed char>(value.value), target, context);
}

SQLRETURN transform_data<SQL_INTERVAL_STRUCT, SQL_INTERVAL_STRUCT, void>::convert(const SQL_INTERVAL_STRUCT& source,
                                                                                 SQL_INTERVAL_STRUCT& target,
                                                                                 ConversionContext& context) {
  const SQLINTERVAL sub_type = GetIntervalSubType(context.c_type);
  const SQLINTERVAL source_type = CheckedIntervalSubType(source);
  // Equal types are copied without redistribution. The leading precision is still checked, and for
  // DAY TO SECOND the fraction is rescaled from 6 digits to the context's precision.
  if (sub_type == source_type) {
    const bool year_month =
        source_type == SQL_IS_YEAR || source_type == SQL_IS_MONTH || source_type == SQL_IS_YEAR_TO_MONTH;
    VerifyLeadingPrecisionAndThrow(year_month ? source.intval.year_month.year : source.intval.day_second.day,
                                   LeadingPrecision(context));
    SQL_INTERVAL_STRUCT copy = source;
    if (sub_type == SQL_IS_DAY_TO_SECOND) {
      copy.intval.day_second.fraction = GetFractionWithPrecision(source.intval.day_second.fraction, 6, context);
    }
    target = copy;
  } else if (source_type == SQL_IS_DAY_TO_SECOND) {
    // The 6 is the digit count of the source's fraction, the same as in the branch for equal
    // types.
    ConvertFromDaySecondInterval(source, target, context, 6);
  } else if (source_type == SQL_IS_YEAR_TO_MONTH) {
    ConvertFromDateMonthInterval(source, target, context);
  } else {
    // Between different types only the two full-range sources can be redistributed; HOUR to
    // MINUTE, for example, ends here.
    throw std::runtime_error("Conversion to interval type not supported.");
  }
  return WarningStatus(context);
}
