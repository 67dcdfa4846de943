#include "query/syntax/literal_renderer.h"

#include <string_view>

#include "sql_exception.h"

namespace ombrel::query::syntax {
namespace {

// The value in decimal, zero-padded on the left to `width` digits.
std::string FormattedNumber(int width, long long value) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

// [+-]?([0-9]+\.?[0-9]*|\.[0-9]+): the text goes between quotes as it is, so
// nothing else may pass.
bool IsDecimalNumberText(std::string_view t) noexcept {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    ++i;
    ++int_digits;
  }
  std::size_t fraction_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++fraction_digits;
    }
  }
  return i == t.size() && (int_digits > 0 || fraction_digits > 0);
}

void CheckDecimalText(const std::string& text) {
  if (!IsDecimalNumberText(text)) {
    OMBREL_THROW("Invalid character value for cast specification.", "22018", SQL_ERROR);
  }
}

}  // namespace

std::string LiteralRenderer::TimestampStem(const TIMESTAMP_STRUCT& ts) {
  if (ts.year < 0 || ts.year > 9999) OMBREL_THROW("Datetime field overflow", "22008", SQL_ERROR);
  std::string out;
  out.reserve(19);
  out += FormattedNumber(4, ts.year);
  out += '-';
  out += FormattedNumber(2, ts.month);
  out += '-';
  out += FormattedNumber(2, ts.day);
  out += ' ';
  out += FormattedNumber(2, ts.hour);
  out += ':';
  out += FormattedNumber(2, ts.minute);
  out += ':';
  out += FormattedNumber(2, ts.second);
  return out;
}

void LiteralRenderer::AppendLowercaseHexByte(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

std::string TrinoLiteralRenderer::BinaryLiteral(const std::string& bytes) const {
  std::string out;
  out.reserve(bytes.size() * 2 + 3);
  out += "X'";
  for (const char b : bytes) AppendLowercaseHexByte(out, static_cast<std::uint8_t>(b));
  out += '\'';
  return out;
}

std::string TrinoLiteralRenderer::DecimalLiteral(const std::string& text) const {
  CheckDecimalText(text);
  return "DECIMAL '" + text + "'";
}

std::string TrinoLiteralRenderer::TimestampLiteralBody(const TIMESTAMP_STRUCT& ts) const {
  std::string out = TimestampStem(ts);
  if (ts.fraction != 0) {
    out += '.';
    out += FormattedNumber(3, ts.fraction / 1000000);
  }
  return out;
}

std::string DuckDbLiteralRenderer::BinaryLiteral(const std::string& bytes) const {
  std::string out;
  out.reserve(bytes.size() * 4 + 8);
  out += "BLOB '";
  for (const char b : bytes) {
    out += "\\x";
    AppendLowercaseHexByte(out, static_cast<std::uint8_t>(b));
  }
  out += '\'';
  return out;
}

std::string DuckDbLiteralRenderer::DecimalLiteral(const std::string& text) const {
  CheckDecimalText(text);
  std::size_t precision = 0;
  std::size_t scale = 0;
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (!digits.empty()) {
    const std::size_t point = digits.find('.');
    std::string_view integer_part = digits;
    if (point != std::string_view::npos) {
      scale = digits.size() - point - 1;
      integer_part = digits.substr(0, point);
    }
    const std::size_t first_significant = integer_part.find_first_not_of('0');
    const std::size_t integer_digits =
        first_significant == std::string_view::npos ? 0 : integer_part.size() - first_significant;
    precision = integer_digits + scale;
  }
  if (precision > 38) OMBREL_THROW("Numeric value out of range.", "22003", SQL_ERROR);
  if (precision == 0) precision = 1;
  return "CAST('" + text + "' AS DECIMAL(" + std::to_string(precision) + "," + std::to_string(scale) + "))";
}

std::string DuckDbLiteralRenderer::TimestampLiteralBody(const TIMESTAMP_STRUCT& ts) const {
  std::string out = TimestampStem(ts);
  if (ts.fraction >= 1000) {
    std::string micros = FormattedNumber(6, ts.fraction / 1000);
    micros.erase(micros.find_last_not_of('0') + 1);
    out += '.';
    out += micros;
  }
  return out;
}

}  // namespace ombrel::query::syntax
