/*
 * Renders numbers, dates, times, intervals and blobs as text, and turns blob text back into bytes.
 * The functions share no state: the Append functions add to the caller's string and the others
 * return a new one. Larger values are built from smaller ones, so a timestamp is a date, a clock
 * and a trimmed fraction. The formatting functions do not check their ranges and rely on the
 * caller for sensible fields; only the blob decoder validates its input, with 22018.
 */
#include "conversion/duckdb_blob_escapes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sql_exception.h"

namespace ombrel::duckdb_text {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Both letter cases are accepted, and -1 marks a character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The separator depends on what out already holds, so parts can be chained. The plural s is left
// off for 1 and -1: "-1 day", "2 days".
void AppendIntervalPart(std::string& out, std::int64_t count, const char* unit) {
  if (!out.empty()) {
    out.push_back(' ');
  }
  out += std::to_string(count);
  out.push_back(' ');
  out += unit;
  if (count != 1 && count != -1) {
    out.push_back('s');
  }
}

}  // namespace

// Text is quoted when, left bare, it would lose its edges, read as a null in any letter case, or
// be mistaken for list or struct punctuation. An inner space alone needs no quotes.
bool NeedsQuotes(std::string_view text) {
  if (text.empty() || IsSpaceByte(text.front()) || IsSpaceByte(text.back())) {
    return true;
  }
  if (text.size() == 4) {
    bool is_null = true;
    const char* null_text = "null";
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
      is_null = is_null && c == null_text[i];
    }
    if (is_null) {
      return true;
    }
  }
  return text.find_first_of("\"'(),:=[\\]{}") != std::string_view::npos;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (const char c : text) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('\'');
}

void AppendChildText(std::string& out, std::string_view text) {
  if (NeedsQuotes(text)) {
    AppendQuoted(out, text);
  } else {
    out += text;
  }
}

// With single set, the digits are the shortest that identify the float, so 0.1f gives "0.1" and
// not the longer digits of its double value.
std::string FloatingText(double value, bool single) {
  if (std::isnan(value)) {
    return std::signbit(value) ? "-nan" : "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // Negative zero needs its own branch: the later test value < 0 is false for it and would drop
  // the sign.
  if (value == 0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  // Shortest round-trip digits, always in exponent form.
  char buffer[64];
  const double magnitude = std::fabs(value);
  const auto result = single ? std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(magnitude),
                                             std::chars_format::scientific)
                             : std::to_chars(buffer, buffer + sizeof(buffer), magnitude, std::chars_format::scientific);
  const std::string_view formatted(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = formatted.find('e');
  const int exponent = std::atoi(std::string(formatted.substr(e + 1)).c_str());
  std::string digits;
  for (const char c : formatted.substr(0, e)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  // One digit is always kept, because the exponent form below reads digits[0].
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  std::string text;
  if (value < 0) {
    text.push_back('-');
  }
  const int count = static_cast<int>(digits.size());
  // Exponents -4 to 15 are written out in full: 0.0001 stays "0.0001", while 0.00001 becomes
  // "1e-05" and 1e16 becomes "1e+16".
  if (exponent >= -4 && exponent <= 15) {
    if (exponent < 0) {
      text += "0.";
      text.append(static_cast<std::size_t>(-exponent - 1), '0');
      text += digits;
    } else if (count > exponent + 1) {
      // The point falls inside the digits: 1234.5 has digits 12345 and exponent 3, so four digits
      // go before it.
      text.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      text.push_back('.');
      text.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
    } else {
      // Zeros fill up to the units place: 1500 has digits 15 and exponent 3, giving "1500.0".
      text += digits;
      text.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      text += ".0";
    }
  } else {
    text.push_back(digits[0]);
    if (count > 1) {
      text.push_back('.');
      text.append(digits, 1, std::string::npos);
    }
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof(exponent_text), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    text += exponent_text;
  }
  return text;
}

// Takes the unscaled integer as text and places the point. "-5" with precision 4 and scale 2 is
// padded to "005" and becomes "-0.05"; the sign is set aside first so that zeros go after it.
std::string DecimalText(std::string_view digits, std::int32_t precision, std::int32_t scale) {
  bool negative = false;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  std::string text(digits);
  if (scale > 0) {
    const auto k = static_cast<std::size_t>(scale);
    if (text.size() <= k) {
      text.insert(0, k - text.size() + 1, '0');
    }
    text.insert(text.size() - k, 1, '.');
    // With no integer digits in the type, the padding zero before the point is dropped: "5" at
    // precision 2 and scale 2 gives ".05". This relies on digits being no longer than precision.
    if (precision == scale) {
      text.erase(0, 1);
    }
  } else if (scale < 0) {
    // Widened before negation, since the smallest 32-bit value has no positive counterpart. "12"
    // with scale -3 gives "12000".
    text.append(static_cast<std::size_t>(-static_cast<std::int64_t>(scale)), '0');
  }
  if (negative) {
    text.insert(0, 1, '-');
  }
  return text;
}

// Backslash and both quotes are escaped although printable, so a backslash in the result always
// starts an escape and DecodeDuckDbBlobEscapes can restore the bytes. A newline becomes \x0A.
std::string BlobText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 4);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte <= 126 && byte != '"' && byte != '\'' && byte != '\\') {
      text.push_back(c);
    } else {
      text += "\\x";
      text.push_back(kHexDigits[byte >> 4]);
      text.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return text;
}

// Expects 0 to 999999999. Padding to nine digits keeps the place value, so 5000 gives ".000005";
// the early return for zero guarantees a non-zero digit that stops the trimming loop.
void AppendTrimmedFraction(std::string& out, std::int64_t nanoseconds) {
  if (nanoseconds == 0) {
    return;
  }
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), ".%09lld", static_cast<long long>(nanoseconds));
  std::string fraction(buffer);
  while (fraction.back() == '0') {
    fraction.pop_back();
  }
  out += fraction;
}

// Two digits is a minimum width, so hours above 99 are printed whole.
std::string ClockText(std::int64_t hours, std::int64_t minutes, std::int64_t seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds));
  return buffer;
}

std::string ClockText(std::int64_t seconds) { return ClockText(seconds / 3600, seconds % 3600 / 60, seconds % 60); }

// Minutes and seconds appear only when needed: 3600 gives "+01", -19800 gives "-05:30" and 3605
// gives "+01:00:05". The sign comes from the whole offset, so -1800 keeps it as "-00:30".
std::string OffsetText(std::int32_t offset_seconds) {
  const std::int64_t magnitude = std::llabs(static_cast<long long>(offset_seconds));
  char buffer[32];
  int length = std::snprintf(buffer, sizeof(buffer), "%c%02d", offset_seconds < 0 ? '-' : '+',
                             static_cast<int>(magnitude / 3600));
  if (magnitude % 3600 != 0) {
    length += std::snprintf(buffer + length, sizeof(buffer) - static_cast<std::size_t>(length), ":%02d",
                            static_cast<int>(magnitude % 3600 / 60));
    if (magnitude % 60 != 0) {
      std::snprintf(buffer + length, sizeof(buffer) - static_cast<std::size_t>(length), ":%02d",
                    static_cast<int>(magnitude % 60));
    }
  }
  return buffer;
}

// Years count through zero, so year 0 is 1 BC and -43 is printed as 0044 with the suffix.
std::string DateText(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04lld-%02u-%02u", static_cast<long long>(year <= 0 ? 1 - year : year),
                month, day);
  std::string text(buffer);
  if (year <= 0) {
    text += " (BC)";
  }
  return text;
}

// The zone flag only appends the suffix and shifts nothing, so the fields must already be in UTC.
// For early years the BC mark stands between date and clock.
std::string TimestampText(std::int64_t year, std::uint32_t month, std::uint32_t day, std::int64_t second_of_day,
                          std::int64_t nanoseconds, bool zone) {
  std::string text = DateText(year, month, day);
  text.push_back(' ');
  text += ClockText(second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60);
  AppendTrimmedFraction(text, nanoseconds);
  if (zone) {
    text += "+00";
  }
  return text;
}

// Division truncates toward zero, so both parts carry the sign: -14 months gives "-1 year -2
// months".
std::string IntervalText(std::int64_t months, std::int64_t days, std::int64_t microseconds) {
  std::string text;
  if (months != 0) {
    if (months >= 12 || months <= -12) {
      AppendIntervalPart(text, months / 12, "year");
    }
    if (months % 12 != 0) {
      AppendIntervalPart(text, months % 12, "month");
    }
  }
  if (days != 0) {
    AppendIntervalPart(text, days, "day");
  }
  // An interval of all zeros still prints a clock, "00:00:00", rather than nothing.
  if (microseconds != 0 || text.empty()) {
    if (!text.empty()) {
      text.push_back(' ');
    }
    // The magnitude, kept unsigned so that the smallest value negates safely.
    std::uint64_t u = static_cast<std::uint64_t>(microseconds);
    if (microseconds < 0) {
      text.push_back('-');
      u = static_cast<std::uint64_t>(0) - u;
    }
    char buffer[64];
    // Hours are not carried into days: 90000000000 microseconds print as "25:00:00".
    std::snprintf(buffer, sizeof(buffer), "%02llu:%02llu:%02llu", static_cast<unsigned long long>(u / 3600000000ULL),
                  static_cast<unsigned long long>((u / 1000000 % 3600) / 60),
                  static_cast<unsigned long long>(u / 1000000 % 60));
    text += buffer;
    AppendTrimmedFraction(text, static_cast<std::int64_t>(u % 1000000) * 1000);
  }
  return text;
}

std::string DecodeDuckDbBlobEscapes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      // The length test comes first and keeps the three reads after it within the text. "\x41"
      // decodes to 4 * 16 + 1 = 65.
      if (i + 3 >= n || text[i + 1] != 'x' || HexValue(text[i + 2]) < 0 || HexValue(text[i + 3]) < 0) {
        OMBREL_THROW("Binary column value contains a backslash that does not start a \\xHH escape.", "22018",
                     SQL_ERROR);
      }
      bytes.push_back(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
      // Together with the loop's own increment this passes all four characters of the escape.
      i += 3;
    } else if (byte < 32 || byte > 126) {
      OMBREL_THROW("Binary column value contains a byte that is not a printable character or a \\xHH escape.",
                   "22018", SQL_ERROR);
    } else {
      bytes.push_back(static_cast<char>(byte));
    }
  }
  return bytes;
}

}  // namespace ombrel::duckdb_text
