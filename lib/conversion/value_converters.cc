/*
 * Turns one fetched cell into the C type named by context.c_type. Each cell kind has its own entry
 * function, which sends integer targets through WithIntegerCType where the kind has them,
 * character and binary targets to the buffer fills, and fixed-size targets to DeliverFixed with a
 * lambda that computes the value. The ConversionContext is the shared state: the parses leave a
 * lost-fraction warning in it, and the entry functions hand that on as their status through
 * WarningStatus or SetWarning. Text that cannot be converted, values out of range and unsupported
 * target types leave by exception. Date and time cells check their fields first and then write
 * text through small Put functions, each of which returns the position after its last character.
 */
#include "conversion/value_converters.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "conversion/interval.h"
#include "logger.h"
#include "text_encoding.h"
#include "unaligned.h"

namespace {

[[noreturn]] void ThrowInvalidValueChar() { OMBREL_THROW(INVALID_CHAR_MESSAGE_, INVALID_CHAR_CODE_, SQL_ERROR); }

// Tests the six ASCII white space characters directly, so the result does not depend on the locale
// and a negative char needs no cast, as it would with isspace.
bool IsValueSpaceChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Removes spaces at both ends but no tabs or line breaks, which stay and are left to the later
// checks. A text of spaces alone becomes empty.
std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::string();
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// As TrimBlanks without the copy: the result points into the caller's characters and must not
// outlive them.
std::string_view TrimBlanksView(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return std::string_view();
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Whether the first character that is not white space is a minus sign.
bool StartsNegative(std::string_view text) {
  for (const char c : text) {
    if (!IsValueSpaceChar(c)) {
      return c == '-';
    }
  }
  // An empty or all-white text counts as not negative.
  return false;
}

// Gives -1 for anything but a hexadecimal digit, so a caller must test the sign before combining
// two digits into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- Fixed-size targets ----------------------------------------------------

std::int64_t FixedTargetSize(SQLSMALLINT c_type) {
  // The result is in bytes. Zero means "no fixed size" and covers both the variable-length types
  // and unknown codes; IsKnownCType and RefuseFixedTarget build on that, so a new fixed type has
  // to be added here to be known at all.
  switch (c_type) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_NUMERIC:
      return 19;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_GUID:
      return 16;
    default:
      // The range test relies on the interval codes being consecutive; all of them share one
      // structure and so one size.
      return c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND ? 28 : 0;
  }
}

// The character and binary types are named one by one because FixedTargetSize gives 0 for them,
// the same as for an unknown code.
bool IsKnownCType(SQLSMALLINT c_type) {
  return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY || FixedTargetSize(c_type) != 0;
}

// For a fixed-size type that exists but does not suit the cell. The size is stored before the
// throw, so the application's length indicator is written although the call fails; a null
// indicator is skipped.
void RefuseFixedTarget(ConversionContext& context) {
  const std::int64_t size = FixedTargetSize(context.c_type);
  if (size != 0 && context.length_indicator != nullptr) {
    StoreUnaligned<SQLLEN>(context.length_indicator, static_cast<SQLLEN>(size));
  }
  ThrowDataTypeViolation();
}

// ---- Integer text ------------------------------------------------------------

template <typename W>
void StringToIntegralConvert(std::string_view text, W& value, ConversionContext& context) {
  // Reads white space, one optional sign and digits, then judges what is left. "12.50" gives 12
  // with the fraction warning, "12.00" gives 12 without one. `value` is assigned after the range
  // checks, so a throw leaves it untouched.
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsValueSpaceChar(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t first_digit = i;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The flag is sticky: after the first overflow the arithmetic is skipped, but the loop still
    // walks over the remaining digits, so `i` ends behind the number. The wrapped magnitude is
    // harmless because the flag is tested before it.
    overflow = overflow || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
               __builtin_add_overflow(magnitude, static_cast<unsigned>(text[i] - '0'), &magnitude);
  }
  // A leading point counts as a zero before it (".5" reads as "0.5").
  const bool leading_point = i == first_digit && i + 1 < n && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9';
  // No digit was read: an empty text, a lone sign, a lone point or a letter. For "-.5" the leading
  // point counts as a digit, and the magnitude stays 0.
  if (i == first_digit && !leading_point) {
    ThrowInvalidValueChar();
  }
  if constexpr (std::is_signed_v<W>) {
    // The negative side reaches one further than the positive: "-9223372036854775808" is accepted,
    // while the same digits without the sign are out of range.
    const std::uint64_t limit = negative ? (static_cast<std::uint64_t>(1) << 63) : (static_cast<std::uint64_t>(1) << 63) - 1;
    if (overflow || magnitude > limit) {
      ThrowNumericOutOfRange();
    }
    // The negation is done in unsigned arithmetic because negating the smallest signed value would
    // overflow. For a magnitude of 2^63, 0 - 2^63 wraps to 2^63, which casts to that smallest
    // value.
    value = negative ? static_cast<W>(static_cast<std::uint64_t>(0) - magnitude) : static_cast<W>(magnitude);
  } else {
    // A minus sign is refused only with a non-zero magnitude, so "-0" reads as 0, and "-0.5" reads
    // as 0 with the fraction warning.
    if (overflow || magnitude > std::numeric_limits<W>::max() || (negative && magnitude != 0)) {
      ThrowNumericOutOfRange();
    }
    value = static_cast<W>(magnitude);
  }
  // Zeros after the point lose nothing and are skipped. Whatever still remains, a non-zero digit
  // or another character, raises the warning instead of an error, so a caller that needs strict
  // text has to check it beforehand.
  if (i < n) {
    if (text[i] == '.') {
      ++i;
      while (i < n && text[i] == '0') {
        ++i;
      }
    }
    if (i < n) {
      SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
    }
  }
}

template <typename T, typename W>
void StringToIntegralProxy(std::string_view text, T& value, ConversionContext& context) {
  // Parses at full width and then narrows, so that the digit loop and its overflow test exist once
  // per signedness and the smaller types add just a range check.
  W wide = 0;
  StringToIntegralConvert<W>(text, wide, context);
  if (!std::in_range<T>(wide)) {
    // The parse may already have recorded a lost fraction: "300.5" for an unsigned char gives 300
    // and a warning, and then fails the range check. The warning is withdrawn so that it does not
    // stay in the context beside the error.
    context.has_warning = false;
    ThrowNumericOutOfRange();
  }
  value = static_cast<T>(wide);
}

template <typename W, typename T>
void StringToIntegralProxyUnsafe(std::string_view text, T& value, ConversionContext& context) {
  // The path for text that nobody has checked yet. The whole text must pass IsValidNumber before
  // its digits are read, because the digit parse itself would accept a bad tail with a mere
  // warning.
  const std::string_view trimmed = TrimBlanksView(text);
  // For an unsigned target any leading minus is out of range, "-0" included, which is stricter
  // than the digit parse. The test comes before the grammar check, so a negative text is reported
  // as out of range whatever follows the sign.
  if (std::is_unsigned_v<T> && !trimmed.empty() && trimmed.front() == '-') {
    ThrowNumericOutOfRange();
  }
  bool has_exponent = false;
  if (!IsValidNumber(trimmed, has_exponent)) {
    ThrowInvalidValueChar();
  }
  // The digit parse stops at the exponent and would read "1e3" as 1, so exponent forms go through
  // a double: "1e3" becomes 1000.0 and then 1000. The statuses of both steps are dropped; a
  // warning from them stays in the context for the caller.
  if (has_exponent) {
    double number = 0;
    transform_data<double, std::string>::convert(std::string(trimmed), number, context);
    transform_data<T, double>::convert(number, value, context);
    return;
  }
  // A target as wide as W needs no narrowing and is parsed in place; a smaller one takes the route
  // with the range check.
  if constexpr (sizeof(T) == sizeof(W)) {
    StringToIntegralConvert<W>(trimmed, value, context);
  } else {
    StringToIntegralProxy<T, W>(trimmed, value, context);
  }
}

template <CellInteger T>
void ParseIntegerText(std::string_view text, T& value, ConversionContext& context) {
  using W = std::conditional_t<std::is_signed_v<T>, long, unsigned long>;
  // checked_parse decides how much is trusted: when set, the text goes straight to the digit
  // parse, otherwise its grammar is verified first. Either way the outcome is `value` plus a
  // possible warning in the context, not a returned status.
  if (context.checked_parse) {
    if constexpr (sizeof(T) == sizeof(W)) {
      StringToIntegralConvert<W>(text, value, context);
    } else {
      StringToIntegralProxy<T, W>(text, value, context);
    }
  } else {
    StringToIntegralProxyUnsafe<W, T>(text, value, context);
  }
}

// The template bodies live in this file, so other files can link only against the types
// instantiated here; a further integer type needs its own line. The proxy and convert
// instantiations after the list pair signed types with long and unsigned ones with unsigned long,
// as ParseIntegerText does.
#define OMBREL_INSTANTIATE_INTEGER_PARSE(T) \
  template void ParseIntegerText<T>(std::string_view, T&, ConversionContext&);
OMBREL_INSTANTIATE_INTEGER_PARSE(short)
OMBREL_INSTANTIATE_INTEGER_PARSE(unsigned short)
OMBREL_INSTANTIATE_INTEGER_PARSE(int)
OMBREL_INSTANTIATE_INTEGER_PARSE(unsigned int)
OMBREL_INSTANTIATE_INTEGER_PARSE(signed char)
OMBREL_INSTANTIATE_INTEGER_PARSE(unsigned char)
OMBREL_INSTANTIATE_INTEGER_PARSE(long)
OMBREL_INSTANTIATE_INTEGER_PARSE(unsigned long)
#undef OMBREL_INSTANTIATE_INTEGER_PARSE
template void StringToIntegralProxy<short, long>(std::string_view, short&, ConversionContext&);
template void StringToIntegralProxy<unsigned short, unsigned long>(std::string_view, unsigned short&,
                                                                   ConversionContext&);
template void StringToIntegralProxy<int, long>(std::string_view, int&, ConversionContext&);
template void StringToIntegralProxy<unsigned int, unsigned long>(std::string_view, unsigned int&,
                                                                 ConversionContext&);
template void StringToIntegralProxy<signed char, long>(std::string_view, signed char&, ConversionContext&);
template void StringToIntegralProxy<unsigned char, unsigned long>(std::string_view, unsigned char&,
                                                                  ConversionContext&);
template void StringToIntegralConvert<long>(std::string_view, long&, ConversionContext&);
template void StringToIntegralConvert<unsigned long>(std::string_view, unsigned long&, ConversionContext&);

// ---- Other text parses -------------------------------------------------------

namespace {

template <typename T>
SQLRETURN ConvertFloatingText(const std::string& text, T& value, ConversionContext& context) {
  // With checked_parse the text goes to the parser as it is, blanks included; otherwise blanks are
  // trimmed and the grammar is tested first.
  if (context.checked_parse) {
    value = ParseFloatTextAcceptingDenormals<T>(text);
    return SQL_SUCCESS;
  }
  const std::string_view trimmed = TrimBlanksView(text);
  bool has_exponent = false;
  // Three spellings are accepted: a plain number, a hexadecimal float and a non-finite value.
  // has_exponent is filled because IsValidNumber asks for it; here the parser deals with exponents
  // itself.
  if (!IsValidNumber(trimmed, has_exponent) && !IsHexFloatText(trimmed) && !IsNonFiniteFloatText(trimmed)) {
    ThrowInvalidValueChar();
  }
  // Equal sizes mean that nothing was trimmed, so the original string is reused and a new one is
  // built only when blanks were removed.
  value = trimmed.size() == text.size() ? ParseFloatTextAcceptingDenormals<T>(text)
                                        : ParseFloatTextAcceptingDenormals<T>(std::string(trimmed));
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN transform_data<double, std::string, void>::convert(const std::string& text, double& value,
                                                            ConversionContext& context) {
  return ConvertFloatingText(text, value, context);
}

SQLRETURN transform_data<float, std::string, void>::convert(const std::string& text, float& value,
                                                           ConversionContext& context) {
  return ConvertFloatingText(text, value, context);
}

SQLRETURN transform_data<DATE_STRUCT, std::string, void>::convert(const std::string& text, DATE_STRUCT& value,
                                                                 ConversionContext& context) {
  // The text is parsed into a zeroed timestamp instead of straight into the date, so that a time
  // part can be noticed: a non-zero one is dropped with the fraction warning, while midnight
  // converts without it.
  TIMESTAMP_STRUCT timestamp{};
  RetrieveDateData(text, timestamp, context);
  value.year = timestamp.year;
  value.month = timestamp.month;
  value.day = timestamp.day;
  if (timestamp.hour != 0 || timestamp.minute != 0 || timestamp.second != 0 || timestamp.fraction != 0) {
    return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
  }
  return WarningStatus(context);
}

void ConvertFromStringToTime(const std::string& text, TIME_STRUCT& time, std::uint32_t& fraction,
                             ConversionContext& context) {
  // A text without a colon, such as a bare date, is refused here, before the timestamp parse sees
  // it.
  if (text.find(':') == std::string::npos) {
    ThrowInvalidValueChar();
  }
  TIMESTAMP_STRUCT timestamp{};
  RetrieveTimestampData(text, timestamp, context);
  time.hour = timestamp.hour;
  time.minute = timestamp.minute;
  time.second = timestamp.second;
  // TIME_STRUCT has no place for a fraction, so it is handed back separately and the caller
  // decides whether its loss is worth a warning.
  fraction = timestamp.fraction;
}

SQLRETURN TransformToNumeric(const std::string& text, SQL_NUMERIC_STRUCT& numeric, ConversionContext& context) {
  // Two steps: the text is taken apart into a holder, then the structure is built from the holder
  // under the context. Neither grammar nor blanks are checked here, which is why the std::string
  // conversion below tests the text first when checked_parse is off.
  NumericHolder holder;
  BuildFromScientificNotation(text, holder);
  return BuildNumericStruct(holder, numeric, context);
}

SQLRETURN transform_data<SQL_NUMERIC_STRUCT, std::string, void>::convert(const std::string& text,
                                                                        SQL_NUMERIC_STRUCT& value,
                                                                        ConversionContext& context) {
  bool has_exponent = false;
  if (!context.checked_parse && !IsValidNumber(text, has_exponent)) {
    ThrowInvalidValueChar();
  }
  return TransformToNumeric(text, value, context);
}

SQLRETURN transform_data<SQLGUID, std::string, void>::convert(const std::string& text, SQLGUID& value,
                                                             ConversionContext&) {
  // Exactly 8-4-4-4-12 hexadecimal digits, blanks around allowed.
  const std::string trimmed = TrimBlanks(text);
  // 32 digits and 4 hyphens make 36 characters. This test also keeps the indexing below in range.
  if (trimmed.size() != 36) {
    ThrowInvalidValueChar();
  }
  unsigned char bytes[16];
  std::size_t b = 0;
  // Every group has an even number of digits, so reading them in pairs never straddles a hyphen in
  // its right place, and `i + 1` stays at 35 or less. The 32 digits fill exactly the 16 bytes; a
  // misplaced hyphen fails in HexValue.
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (trimmed[i] != '-') {
        ThrowInvalidValueChar();
      }
      ++i;
      continue;
    }
    const int high = HexValue(trimmed[i]);
    const int low = HexValue(trimmed[i + 1]);
    if (high < 0 || low < 0) {
      ThrowInvalidValueChar();
    }
    bytes[b++] = static_cast<unsigned char>(high * 16 + low);
    i += 2;
  }
  // The bytes are in text order, most significant first, and the first three fields are put
  // together as numbers: "00112233-4455-..." gives Data1 0x00112233 and Data2 0x4455 on any byte
  // order. Data4 is a plain byte array and is copied as it stands. Nothing is written to `value`
  // before the whole text has passed.
  value.Data1 = (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
                (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
  value.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  value.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(value.Data4, bytes + 8, 8);
  return SQL_SUCCESS;
}

namespace {

template <CellInteger T>
SQLRETURN DeliverIntegerText(const std::string& text, ConversionContext& context) {
  // ParseIntegerText returns nothing, so its fraction warning reaches the application through
  // WarningStatus.
  return DeliverFixed<T>(context, [&](T& value) {
    ParseIntegerText(text, value, context);
    return WarningStatus(context);
  });
}

}  // namespace

SQLRETURN convert_data(const std::string& text, ConversionContext& context) {
  // Integer targets are tried first; an empty result means that the C type is not one of them, and
  // the switch takes over.
  if (const std::optional<SQLRETURN> rc = WithIntegerCType(
          context.c_type, [&]<typename T>() { return DeliverIntegerText<T>(text, context); })) {
    return *rc;
  }
  switch (context.c_type) {
    // Character data may be cut at any place with a warning, so these targets use the plain text
    // fills and not the numeric cut rule of the rendered cells.
    case SQL_C_CHAR:
      return DeliverTextAsChar(text, context);
    case SQL_C_WCHAR:
      return DeliverTextAsWide(text, context);
    case SQL_C_BINARY:
      return DeliverBytesAsBinary(text, context);
    case SQL_C_NUMERIC:
      return DeliverFixed<SQL_NUMERIC_STRUCT>(context, [&](SQL_NUMERIC_STRUCT& value) {
        return transform_data<SQL_NUMERIC_STRUCT, std::string>::convert(text, value, context);
      });
    case SQL_C_BIT:
      return DeliverFixed<signed char>(context, [&](signed char& value) {
        // The sign is read from the text because the parsed value may have lost it: "-0.5" becomes
        // 0, which alone could not be told from a valid false.
        ParseIntegerText(text, value, context);
        CheckBooleanAndThrow(value, context, StartsNegative(text));
        return WarningStatus(context);
      });
    case SQL_C_FLOAT:
      return DeliverFixed<float>(context, [&](float& value) {
        return transform_data<float, std::string>::convert(text, value, context);
      });
    case SQL_C_DOUBLE:
      return DeliverFixed<double>(context, [&](double& value) {
        return transform_data<double, std::string>::convert(text, value, context);
      });
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return DeliverFixed<DATE_STRUCT>(context, [&](DATE_STRUCT& value) {
        return transform_data<DATE_STRUCT, std::string>::convert(text, value, context);
      });
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return DeliverFixed<TIME_STRUCT>(context, [&](TIME_STRUCT& value) {
        std::uint32_t fraction = 0;
        ConvertFromStringToTime(text, value, fraction, context);
        if (fraction != 0) {
          return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
        }
        return WarningStatus(context);
      });
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return DeliverFixed<TIMESTAMP_STRUCT>(context, [&](TIMESTAMP_STRUCT& value) {
        return RetrieveTimestampData(text, value, context);
      });
    case SQL_C_GUID:
      return DeliverFixed<SQLGUID>(context, [&](SQLGUID& value) {
        return transform_data<SQLGUID, std::string>::convert(text, value, context);
      });
    default:
      if (context.c_type >= SQL_C_INTERVAL_YEAR && context.c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return DeliverFixed<SQL_INTERVAL_STRUCT>(context, [&](SQL_INTERVAL_STRUCT& value) {
          return transform_data<SQL_INTERVAL_STRUCT, std::string>::convert(text, value, context);
        });
      }
      // What arrives here has no case above, so it is refused without a size being stored in the
      // length indicator.
      ThrowDataTypeViolation();
  }
}

// ---- Date and time cells -------------------------------------------------------

namespace {

[[noreturn]] void ThrowDatetimeOverflow() { OMBREL_THROW("Datetime field overflow", "22008", SQL_ERROR); }

// A field with more digits than its place would be written as another date or
// time, and a year before 0 has no four-digit form: both are refused before
// anything is written.
void CheckDateFields(int year, unsigned month, unsigned day) {
  // Only the number of digits is checked, not the calendar: month 13 or day 0 passes and is
  // written as it is. The writers depend on this check, since PutTwoDigits would read past its
  // table for a value of 100.
  if (year < 0 || year > 9999 || month > 99 || day > 99) {
    ThrowDatetimeOverflow();
  }
}

void CheckTimeFields(unsigned hour, unsigned minute, unsigned second) {
  if (hour > 99 || minute > 99 || second > 99) {
    ThrowDatetimeOverflow();
  }
}

// "00" to "99", so that a two-digit field is one table read.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// `value` below 100.
char* PutTwoDigits(char* out, unsigned value) {
  // The pair for a value starts at twice that value: 42 copies characters 84 and 85. No terminator
  // is written; that is left to whoever finishes the text.
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
}

// The fields were checked: the year has at most four digits, the others two.
char* PutDate(char* out, int year, unsigned month, unsigned day) {
  // The year is written as two pairs, which also pads it: 2024 gives "20" and "24", 7 gives "00"
  // and "07".
  out = PutTwoDigits(out, static_cast<unsigned>(year) / 100);
  out = PutTwoDigits(out, static_cast<unsigned>(year) % 100);
  *out++ = '-';
  out = PutTwoDigits(out, month);
  *out++ = '-';
  return PutTwoDigits(out, day);
}

char* PutTimeOfDay(char* out, unsigned hour, unsigned minute, unsigned second) {
  out = PutTwoDigits(out, hour);
  *out++ = ':';
  out = PutTwoDigits(out, minute);
  *out++ = ':';
  return PutTwoDigits(out, second);
}

// Most fraction digits written: a picosecond precision. A fraction holds
// nanoseconds, so digits past the ninth are zeros.
constexpr int kMaxFractionDigits = 12;

// The first `digits` digits of the nine-digit nanosecond fraction (cut, not
// rounded); "0" for no digits. More than nine digits extend the fraction with
// zeros on the right, which keeps its value.
char* PutFraction(char* out, std::uint32_t fraction, int digits) {
  static constexpr std::uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                                     100000, 1000000, 10000000, 100000000, 1000000000};
  const int nanosecond_digits = std::clamp(digits, 0, 9);
  // Dividing drops the digits that were not asked for: 123456789 with 3 digits is divided by
  // 1000000 and gives 123. With 0 digits the divisor is 1000000000, so a normal fraction gives 0,
  // written as "0".
  std::uint32_t quotient = fraction / kPowersOfTen[9 - nanosecond_digits];
  // Zero-padded on the left to the digit count; a fraction past its nine
  // digits (an application's structure) keeps its extra leading digit.
  int width = std::max(nanosecond_digits, 1);
  // Widens the field for a quotient that needs more digits than were asked for: 1234567890 with 9
  // digits takes a width of 10. A 32-bit value has at most ten digits, so the bound of 10 loses
  // nothing and keeps the table index valid.
  while (width < 10 && quotient >= kPowersOfTen[width]) {
    ++width;
  }
  char* const end = out + width;
  char* p = end;
  // Fills the field from its right end in pairs, with a single digit at the front for an odd
  // width. The loop counts width, not the remaining quotient, which is what produces leading
  // zeros: 5 in a width of 3 writes "05" and then "0", giving "005".
  for (int left = width; left > 0; left -= 2) {
    if (left == 1) {
      *--p = static_cast<char>('0' + quotient % 10);
      break;
    }
    p -= 2;
    PutTwoDigits(p, quotient % 100);
    quotient /= 100;
  }
  out = end;
  if (digits > 9) {
    // The count is limited to kMaxFractionDigits, so 12 digits or more add three zeros. This bound
    // keeps the text within the fixed room of the callers' buffers.
    const std::size_t zeros = static_cast<std::size_t>(std::min(digits, kMaxFractionDigits) - 9);
    std::memset(out, '0', zeros);
    out += zeros;
  }
  return out;
}

char* PutTimeText(char* out, const TimeType& time, const ConversionContext& context) {
  // A time always gets a point and at least one fraction digit, "10:20:30.0" for zero digits,
  // unlike a timestamp, which can leave its fraction out.
  out = PutTimeOfDay(out, time.hour, time.minute, time.second);
  *out++ = '.';
  return PutFraction(out, time.fraction, context.fraction_digits);
}

char* PutTimestampText(char* out, const TIMESTAMP_STRUCT& timestamp, const ConversionContext& context) {
  out = PutDate(out, timestamp.year, timestamp.month, timestamp.day);
  *out++ = ' ';
  out = PutTimeOfDay(out, timestamp.hour, timestamp.minute, timestamp.second);
  // A zero fraction is left out unless the text carries a zone or at least six digits were asked
  // for: with 3 digits the text ends after the seconds, with 6 it ends in ".000000". A non-zero
  // fraction is written even if the cut leaves only zeros of it.
  if (timestamp.fraction != 0 || context.zoned_time_text || context.fraction_digits >= 6) {
    *out++ = '.';
    out = PutFraction(out, timestamp.fraction, context.fraction_digits);
  }
  if (context.zoned_time_text) {
    std::memcpy(out, " UTC", 4);
    out += 4;
  }
  return out;
}

// Room for the longest date or time text: a date, a blank, a time, a point,
// twelve fraction digits (or ten of a fraction past its nine digits) and " UTC".
constexpr std::size_t kDateTimeTextRoom = 48;

// A date or time text that `put` writes (its fields checked), as a string.
template <typename Put>
std::string DateTimeString(Put&& put) {
  char buffer[kDateTimeTextRoom];
  const char* const end = put(buffer);
  return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// The same text delivered to SQL_C_CHAR (in place where the buffer holds it)
// or SQL_C_WCHAR, without a string.
template <typename Put>
SQLRETURN DeliverDateTimeText(ConversionContext& context, Put&& put) {
  // Narrow text can be written straight into the application's buffer when that is larger than
  // kDateTimeTextRoom, however short the actual text is. Wide text is first written narrow to a
  // local buffer. Because `put` may write in place, its fields must be checked before this call,
  // or an error would leave half a text behind.
  if (context.c_type == SQL_C_CHAR) {
    return DeliverRenderedAsChar<kDateTimeTextRoom>(context, put);
  }
  char buffer[kDateTimeTextRoom];
  const char* const end = put(buffer);
  return DeliverRenderedTextAsWide(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), context);
}

}  // namespace

std::string TimeText(const TimeType& time, const ConversionContext& context) {
  // The check comes before the writer runs, since the Put functions test no field themselves.
  CheckTimeFields(time.hour, time.minute, time.second);
  return DateTimeString([&](char* out) { return PutTimeText(out, time, context); });
}

std::string DateText(const DATE_STRUCT& date) {
  CheckDateFields(date.year, date.month, date.day);
  return DateTimeString([&](char* out) { return PutDate(out, date.year, date.month, date.day); });
}

std::string TimestampText(const TIMESTAMP_STRUCT& timestamp, const ConversionContext& context) {
  CheckDateFields(timestamp.year, timestamp.month, timestamp.day);
  CheckTimeFields(timestamp.hour, timestamp.minute, timestamp.second);
  return DateTimeString([&](char* out) { return PutTimestampText(out, timestamp, context); });
}

SQLRETURN DeliverTime(const TimeType& time, ConversionContext& context) {
  switch (context.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      // Only the text targets check the field ranges; binary and structure targets pass the fields
      // on as they are.
      CheckTimeFields(time.hour, time.minute, time.second);
      return DeliverDateTimeText(context, [&](char* out) { return PutTimeText(out, time, context); });
    case SQL_C_BINARY: {
      // The image is built as a TIME_STRUCT because TimeType also holds a fraction, which that
      // structure has no place for; it is left out without a warning.
      const TIME_STRUCT image{time.hour, time.minute, time.second};
      return DeliverFixedImage(image, context);
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return DeliverFixed<TIME_STRUCT>(context, [&](TIME_STRUCT& value) {
        value = TIME_STRUCT{time.hour, time.minute, time.second};
        return SQL_SUCCESS;
      });
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return DeliverFixed<TIMESTAMP_STRUCT>(context, [&](TIMESTAMP_STRUCT& value) {
        // This call has to come first: the time fields are overwritten after it, and the date
        // fields keep what it stored, since a time cell has no date of its own.
        FillTimestampCurrentTime(value);
        value.hour = time.hour;
        value.minute = time.minute;
        value.second = time.second;
        // The fraction is passed on only when the context asks to keep it; otherwise it becomes 0
        // and no warning is set.
        value.fraction = context.keep_fraction ? time.fraction : 0;
        return SQL_SUCCESS;
      });
    default:
      // An unknown C type is refused at once. A known one that a time does not convert to, such as
      // SQL_C_GUID, goes to RefuseFixedTarget, which stores its size first. The other cell kinds
      // below end the same way.
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

SQLRETURN DeliverDate(const DATE_STRUCT& date, ConversionContext& context) {
  switch (context.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      // As with a time, the range check guards the text forms alone; the image and the structures
      // below take the date unchanged.
      CheckDateFields(date.year, date.month, date.day);
      return DeliverDateTimeText(context, [&](char* out) { return PutDate(out, date.year, date.month, date.day); });
    case SQL_C_BINARY:
      return DeliverFixedImage(date, context);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return DeliverFixed<DATE_STRUCT>(context, [&](DATE_STRUCT& value) {
        value = date;
        return SQL_SUCCESS;
      });
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return DeliverFixed<TIMESTAMP_STRUCT>(context, [&](TIMESTAMP_STRUCT& value) {
        value.year = date.year;
        value.month = date.month;
        value.day = date.day;
        return SQL_SUCCESS;
      });
    default:
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

SQLRETURN DeliverTimestamp(const TIMESTAMP_STRUCT& timestamp, ConversionContext& context) {
  switch (context.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      CheckDateFields(timestamp.year, timestamp.month, timestamp.day);
      CheckTimeFields(timestamp.hour, timestamp.minute, timestamp.second);
      return DeliverDateTimeText(context, [&](char* out) { return PutTimestampText(out, timestamp, context); });
    case SQL_C_BINARY:
      return DeliverFixedImage(timestamp, context);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return DeliverFixed<DATE_STRUCT>(context, [&](DATE_STRUCT& value) {
        value = DATE_STRUCT{timestamp.year, timestamp.month, timestamp.day};
        // The date is stored before this test, so the application gets it together with the
        // warning. A timestamp at exactly midnight loses nothing and sets none.
        if (timestamp.hour != 0 || timestamp.minute != 0 || timestamp.second != 0 || timestamp.fraction != 0) {
          return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
        }
        return WarningStatus(context);
      });
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return DeliverFixed<TIME_STRUCT>(context, [&](TIME_STRUCT& value) {
        value = TIME_STRUCT{timestamp.hour, timestamp.minute, timestamp.second};
        // Only a lost fraction is reported; dropping the date part is not treated as a loss.
        if (timestamp.fraction != 0) {
          return SetWarning(context, FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_);
        }
        return WarningStatus(context);
      });
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return DeliverFixed<TIMESTAMP_STRUCT>(context, [&](TIMESTAMP_STRUCT& value) {
        value = timestamp;
        return SQL_SUCCESS;
      });
    default:
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

// ---- Decimal, boolean, binary and GUID cells -----------------------------------

std::string GuidText(const SQLGUID& guid) {
  // The 36 characters and a terminator fit in 40 bytes. The fourth group is the first two bytes of
  // Data4 and the last group the other six, so the text is one that the SQLGUID parse above reads
  // back to the same value.
  char buffer[40];
  const int length = std::snprintf(buffer, sizeof(buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                                   static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                                   guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                                   guid.Data4[6], guid.Data4[7]);
  // The widths are fixed by the field types, so another length means that the formatting itself
  // failed.
  if (length != 36) {
    throw std::runtime_error("Failed to convert GUID to string!");
  }
  return std::string(buffer, 36);
}

namespace {

// The integer targets of a numeric structure: its magnitude in the target's
// range, negated for a negative value.
template <CellInteger T>
SQLRETURN NumericStructToInteger(const SQL_NUMERIC_STRUCT& numeric, ConversionContext& context) {
  return DeliverFixed<T>(context, [&](T& value) {
    // The limits are magnitudes, hence unsigned. For signed char they are 127 and 128, for an
    // unsigned type the negative limit is 0. Adding 1 after the cast to 64 bits avoids overflow
    // when T is long.
    NumericIntegralRange range;
    range.positive_limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    range.negative_limit =
        std::is_signed_v<T> ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1 : 0;
    const auto [negative, magnitude] = NumericToIntegralValue(numeric, range, context);
    // NumericToIntegralValue was given the range, so the magnitude is not tested again. The
    // unsigned negation lets the smallest value through: 0 - 128 casts to -128 for signed char.
    value = negative ? static_cast<T>(static_cast<std::uint64_t>(0) - magnitude) : static_cast<T>(magnitude);
    return WarningStatus(context);
  });
}

// A decimal text to an integer: the integer parse, its warning withdrawn when
// only zeros follow the point.
template <CellInteger T>
SQLRETURN NumericTextToInteger(const std::string& text, T& value, ConversionContext& context) {
  ParseIntegerText(text, value, context);
  if (!context.has_warning) {
    return SQL_SUCCESS;
  }
  // An exponent form can lose a fraction without having a point, as "15e-1" does. Its warning is
  // kept here, because the next test would take the missing point for invalid text.
  if (text.find_first_of("eE") != std::string::npos) {
    return SQL_SUCCESS_WITH_INFO;
  }
  const std::size_t point = text.find('.');
  // A warning with neither exponent nor point means that the parse stopped at a character that
  // belongs to no number, as in "12x". That is an error, so the warning is withdrawn before the
  // throw.
  if (point == std::string::npos) {
    context.has_warning = false;
    ThrowInvalidValueChar();
  }
  // The search starts behind the point and also finds nothing when the point is the last
  // character, so "12." counts as a whole number.
  if (text.find_first_not_of('0', point + 1) == std::string::npos) {
    context.has_warning = false;
    return SQL_SUCCESS;
  }
  return SQL_SUCCESS_WITH_INFO;
}

template <CellInteger T>
SQLRETURN DeliverNumericTextInteger(const std::string& text, ConversionContext& context) {
  return DeliverFixed<T>(context, [&](T& value) { return NumericTextToInteger(text, value, context); });
}

}  // namespace

SQLRETURN DeliverNumericStruct(const SQL_NUMERIC_STRUCT& numeric, ConversionContext& context) {
  if (const std::optional<SQLRETURN> rc = WithIntegerCType(
          context.c_type, [&]<typename T>() { return NumericStructToInteger<T>(numeric, context); })) {
    return *rc;
  }
  switch (context.c_type) {
    case SQL_C_CHAR:
      return DeliverRenderedTextAsChar(TransformNumericToString(numeric), context);
    case SQL_C_WCHAR:
      return DeliverRenderedTextAsWide(TransformNumericToString(numeric), context);
    case SQL_C_BINARY:
      return DeliverFixedImage(numeric, context);
    case SQL_C_NUMERIC:
      return DeliverFixed<SQL_NUMERIC_STRUCT>(context, [&](SQL_NUMERIC_STRUCT& value) -> SQLRETURN {
        // The structure is copied as it is only if both precision and scale already match the
        // context; otherwise it is rendered as text and built anew by TransformToNumeric.
        if (numeric.precision == static_cast<SQLCHAR>(context.precision) &&
            static_cast<SQLSCHAR>(numeric.scale) == context.scale) {
          value = numeric;
          return SQL_SUCCESS;
        }
        return TransformToNumeric(TransformNumericToString(numeric), value, context);
      });
    case SQL_C_BIT:
      return DeliverFixed<signed char>(context, [&](signed char& value) {
        // The value has to fit the range of a signed char, and then anything but 0 becomes 1,
        // whatever its sign: both 5 and -3 give 1. Text cells go through CheckBooleanAndThrow
        // instead.
        const auto [negative, magnitude] = NumericToIntegralValue(numeric, NumericIntegralRange{127, 128}, context);
        (void)negative;
        value = magnitude != 0 ? 1 : 0;
        return WarningStatus(context);
      });
    case SQL_C_FLOAT:
      return DeliverFixed<float>(context, [&](float& value) {
        value = ParseFloatText(TransformNumericToString(numeric));
        return SQL_SUCCESS;
      });
    case SQL_C_DOUBLE:
      return DeliverFixed<double>(context, [&](double& value) {
        value = ParseDoubleText(TransformNumericToString(numeric));
        return SQL_SUCCESS;
      });
    default:
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

SQL_NUMERIC_STRUCT NumericImageOfText(const std::string& text) {
  NumericHolder holder;
  BuildFromScientificNotation(text, holder);
  // Zeroed first because the whole structure is later delivered as raw bytes, so parts that no
  // digit fills must not hold stray data.
  SQL_NUMERIC_STRUCT numeric{};
  // Eighteen digits stay below 10^18 and fit in 64 bits, signed or not; with nineteen that is no
  // longer certain for a signed value, so longer numbers take the 128-bit route.
  if (holder.digits.size() <= 18) {
    TransformToNumeric64(holder, numeric);
  } else {
    TransformToNumeric128(holder, numeric);
  }
  // Precision, scale and sign come from the text itself. A binary image does not follow the
  // precision and scale in the context, unlike the SQL_C_NUMERIC target.
  numeric.precision = static_cast<SQLCHAR>(holder.precision);
  numeric.scale = static_cast<SQLSCHAR>(holder.scale);
  numeric.sign = static_cast<SQLCHAR>(holder.sign);
  return numeric;
}

SQLRETURN DeliverNumericText(const NumericType& numeric, ConversionContext& context) {
  const std::string& text = numeric.text;
  if (const std::optional<SQLRETURN> rc = WithIntegerCType(
          context.c_type, [&]<typename T>() { return DeliverNumericTextInteger<T>(text, context); })) {
    return *rc;
  }
  switch (context.c_type) {
    case SQL_C_CHAR:
      return DeliverRenderedTextAsChar(text, context);
    case SQL_C_WCHAR:
      return DeliverRenderedTextAsWide(text, context);
    case SQL_C_BINARY: {
      const SQL_NUMERIC_STRUCT image = NumericImageOfText(text);
      return DeliverFixedImage(image, context);
    }
    case SQL_C_NUMERIC:
      return DeliverFixed<SQL_NUMERIC_STRUCT>(context, [&](SQL_NUMERIC_STRUCT& value) {
        return TransformToNumeric(text, value, context);
      });
    case SQL_C_BIT:
      return DeliverFixed<signed char>(context, [&](signed char& value) {
        // The returned status is ignored since the warning also stands in the context, from where
        // WarningStatus picks it up after the boolean check. The sign again comes from the text,
        // because "-0.5" is already 0 at this point.
        NumericTextToInteger(text, value, context);
        CheckBooleanAndThrow(value, context, IsNegativeInterval(text));
        return WarningStatus(context);
      });
    case SQL_C_FLOAT:
      return DeliverFixed<float>(context, [&](float& value) {
        return transform_data<float, std::string>::convert(text, value, context);
      });
    case SQL_C_DOUBLE:
      return DeliverFixed<double>(context, [&](double& value) {
        return transform_data<double, std::string>::convert(text, value, context);
      });
    default:
      if (context.c_type >= SQL_C_INTERVAL_YEAR && context.c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return DeliverFixed<SQL_INTERVAL_STRUCT>(context, [&](SQL_INTERVAL_STRUCT& value) {
          return transform_data<SQL_INTERVAL_STRUCT, NumericType>::convert(numeric, value, context);
        });
      }
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

SQLRETURN DeliverBoolean(const BooleanType& boolean, ConversionContext& context) {
  const std::int8_t bit = boolean.value;
  // One generic lambda serves integers, SQL_C_BIT, float and double: the cast follows the type of
  // the reference it is given. A boolean loses nothing in any of them, so no warning is needed.
  auto widen = [&](auto& value) {
    value = static_cast<std::remove_reference_t<decltype(value)>>(bit);
    return SQL_SUCCESS;
  };
  if (const std::optional<SQLRETURN> rc = WithIntegerCType(
          context.c_type, [&]<typename T>() { return DeliverFixed<T>(context, widen); })) {
    return *rc;
  }
  switch (context.c_type) {
    case SQL_C_CHAR:
      return DeliverRenderedTextAsChar(bit == 1 ? "1" : "0", context);
    case SQL_C_WCHAR:
      return DeliverRenderedTextAsWide(bit == 1 ? "1" : "0", context);
    case SQL_C_BINARY:
      // `bit` is an 8-bit integer, so the image is a single byte.
      return DeliverFixedImage(bit, context);
    case SQL_C_BIT:
      return DeliverFixed<signed char>(context, widen);
    case SQL_C_FLOAT:
      return DeliverFixed<float>(context, widen);
    case SQL_C_DOUBLE:
      return DeliverFixed<double>(context, widen);
    case SQL_C_NUMERIC:
      // Always precision 1, scale 0, whatever the application asked for.
      context.precision = 1;
      // Both fields are set before DeliverFixed because the conversion is handed this same
      // context; they keep these values after the call.
      context.scale = 0;
      return DeliverFixed<SQL_NUMERIC_STRUCT>(context, [&](SQL_NUMERIC_STRUCT& value) {
        return transform_data<SQL_NUMERIC_STRUCT, signed char>::convert(static_cast<signed char>(bit), value,
                                                                        context);
      });
    default:
      if (context.c_type >= SQL_C_INTERVAL_YEAR && context.c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return DeliverFixed<SQL_INTERVAL_STRUCT>(context, [&](SQL_INTERVAL_STRUCT& value) {
          return transform_data<SQL_INTERVAL_STRUCT, BooleanType>::convert(boolean, value, context);
        });
      }
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

// A byte string converts to character and binary targets only. As text it takes two hexadecimal
// digits per byte, so the character forms need twice the units of the binary one, plus a
// terminator.
SQLRETURN DeliverBinary(const BinaryType& binary, ConversionContext& context) {
  switch (context.c_type) {
    case SQL_C_CHAR:
      return DeliverBinaryAsChar(binary, context);
    case SQL_C_WCHAR:
      return DeliverBinaryAsWide(binary, context);
    case SQL_C_BINARY:
      return DeliverBytesAsBinary(binary.bytes, context);
    default:
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

SQLRETURN DeliverGuid(const SQLGUID& guid, ConversionContext& context) {
  switch (context.c_type) {
    case SQL_C_CHAR:
      // The whole text needs 37 units, 36 and the terminator; a smaller buffer falls under the cut
      // rule for rendered text.
      return DeliverRenderedTextAsChar(GuidText(guid), context);
    case SQL_C_WCHAR:
      return DeliverRenderedTextAsWide(GuidText(guid), context);
    case SQL_C_BINARY:
      // The image is the structure as it lies in memory, so on a little-endian machine the bytes
      // of Data1, Data2 and Data3 come in the reverse of their order in the text.
      return DeliverFixedImage(guid, context);
    case SQL_C_GUID:
      return DeliverFixed<SQLGUID>(context, [&](SQLGUID& value) {
        value = guid;
        return SQL_SUCCESS;
      });
    default:
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}
