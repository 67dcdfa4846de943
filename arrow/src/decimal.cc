/*
 * Implements arithmetic, scale changes and text conversion for 128-bit decimals. The value held is
 * a plain signed integer; the scale is not stored but passed in by the caller where it matters.
 * Methods load the value with ToInt128, compute on a native __int128 and store it back through
 * FromInt128. The BasicDecimal128 layer reports failures as DecimalStatus, which the Decimal128
 * wrappers translate into Status or Result. The arithmetic operators report nothing, so callers
 * that need to detect a failed division use Divide.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "arrow/util/decimal.h"

namespace arrow {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Callers must keep n at 38 or below: 10^38 fits under 2^127 (about 1.7 * 10^38), while 10^39
// would overflow the signed type. A negative n yields 1.
i128 Pow10(int32_t n) {
  i128 v = 1;
  for (int32_t i = 0; i < n; ++i) v *= 10;
  return v;
}

// The digits of a value are made 19 at a time in 64-bit arithmetic: a 128-bit division costs a call
// per digit, and a result column's decimals are turned into text value by value.
std::string U128ToString(u128 v) {
  // The buffer is filled from its end towards the front. For 10^20, one pass of low19 writes
  // nineteen zeros and leaves 10, which is then put in front of them.
  constexpr std::uint64_t kTen19 = 10000000000000000000ULL;
  char buf[48];
  char* const end = buf + sizeof buf;
  char* pos = end;
  // Writes the 19 low digits of a value (zeros included) and keeps the rest.
  const auto low19 = [&](u128& rest) {
    std::uint64_t low = static_cast<std::uint64_t>(rest % kTen19);
    rest /= kTen19;
    for (int i = 0; i < 19; ++i, low /= 10) *--pos = static_cast<char>('0' + low % 10);
  };
  while (v > static_cast<u128>(UINT64_MAX)) low19(v);  // at most twice: 2^128 < 10^39
  const std::uint64_t high = static_cast<std::uint64_t>(v);
  // The leading part is printed without padding, unlike the 19-digit groups. The pos == end test
  // is what makes zero print as "0" instead of an empty string.
  if (high != 0 || pos == end) {
    char digits[20];
    const auto written = std::to_chars(digits, digits + sizeof digits, high);
    const auto count = written.ptr - digits;
    pos -= count;
    std::copy(digits, written.ptr, pos);
  }
  return std::string(pos, end);
}

}  // namespace

// Negation goes through the unsigned type because negating the most negative value overflows in
// signed arithmetic. Here that value wraps back to itself and stays negative, and Abs inherits
// this.
BasicDecimal128& BasicDecimal128::Negate() {
  *this = FromInt128(static_cast<i128>(-static_cast<u128>(ToInt128())));
  return *this;
}

BasicDecimal128& BasicDecimal128::Abs() { return IsNegative() ? Negate() : *this; }

BasicDecimal128 BasicDecimal128::Abs(const BasicDecimal128& value) {
  BasicDecimal128 copy = value;
  return copy.Abs();
}

// Scales outside 0 to 38 are clamped, not rejected, which keeps Pow10 in range.
BasicDecimal128 BasicDecimal128::GetScaleMultiplier(int32_t scale) {
  return FromInt128(Pow10(std::clamp(scale, 0, 38)));
}

// The bound is exclusive on both sides: precision 3 accepts -999 to 999. Testing against -limit
// avoids taking an absolute value, which the most negative value does not have.
bool BasicDecimal128::FitsInPrecision(int32_t precision) const {
  if (precision < 1 || precision > 38) return false;
  const i128 limit = Pow10(precision);
  const i128 v = ToInt128();
  return v < limit && v > -limit;
}

// Multiplies or divides by a power of ten so the number keeps its meaning at the new scale: 150 at
// scale 2 becomes 15 at scale 1, but 155 is refused because a digit would be lost. Nothing is
// rounded, and out is written only on success.
DecimalStatus BasicDecimal128::Rescale(int32_t original_scale, int32_t new_scale, BasicDecimal128* out) const {
  // Widened to 64 bits so that subtracting two extreme int32 scales cannot overflow.
  const int64_t delta = static_cast<int64_t>(new_scale) - original_scale;
  const i128 v = ToInt128();
  if (delta == 0) {
    *out = *this;
    return DecimalStatus::kSuccess;
  }
  // Beyond 38 steps Pow10 is unusable, but the outcome is already known: zero stays zero, any
  // other value is too large once multiplied by 10^39, and none is divisible by 10^39.
  if (delta > 38 || delta < -38) {
    if (v == 0) {
      *out = BasicDecimal128();
      return DecimalStatus::kSuccess;
    }
    return delta > 0 ? DecimalStatus::kOverflow : DecimalStatus::kRescaleDataLoss;
  }
  const i128 multiplier = Pow10(static_cast<int32_t>(delta > 0 ? delta : -delta));
  if (delta < 0) {
    if (v % multiplier != 0) return DecimalStatus::kRescaleDataLoss;
    *out = FromInt128(v / multiplier);
    return DecimalStatus::kSuccess;
  }
  i128 result;
  // The check is against the 128-bit range, not against 38 digits; FitsInPrecision tests a digit
  // limit.
  if (__builtin_mul_overflow(v, multiplier, &result)) return DecimalStatus::kRescaleDataLoss;
  *out = FromInt128(result);
  return DecimalStatus::kSuccess;
}

// Truncates towards zero, and the remainder takes the sign of the dividend: -7 by 2 gives -3 and
// -1. Both operands are copied to locals before any output is written, so result may point at this
// object, as operator/= does.
DecimalStatus BasicDecimal128::Divide(const BasicDecimal128& divisor, BasicDecimal128* result,
                                      BasicDecimal128* remainder) const {
  const i128 d = divisor.ToInt128();
  if (d == 0) return DecimalStatus::kDivideByZero;
  const i128 v = ToInt128();
  // The quotient would be 2^127, one more than the largest signed 128-bit value.
  if (d == -1 && v == GetMinSentinel().ToInt128()) return DecimalStatus::kOverflow;
  *result = FromInt128(v / d);
  *remainder = FromInt128(v % d);
  return DecimalStatus::kSuccess;
}

// Addition, subtraction and multiplication run on unsigned values so that overflow wraps modulo
// 2^128 instead of being undefined. No overflow is signalled.
BasicDecimal128& BasicDecimal128::operator+=(const BasicDecimal128& right) {
  *this = FromInt128(static_cast<i128>(static_cast<u128>(ToInt128()) + static_cast<u128>(right.ToInt128())));
  return *this;
}
BasicDecimal128& BasicDecimal128::operator-=(const BasicDecimal128& right) {
  *this = FromInt128(static_cast<i128>(static_cast<u128>(ToInt128()) - static_cast<u128>(right.ToInt128())));
  return *this;
}
BasicDecimal128& BasicDecimal128::operator*=(const BasicDecimal128& right) {
  *this = FromInt128(static_cast<i128>(static_cast<u128>(ToInt128()) * static_cast<u128>(right.ToInt128())));
  return *this;
}
// With a zero divisor Divide returns before writing, so the left operand keeps its value.
BasicDecimal128& BasicDecimal128::operator/=(const BasicDecimal128& right) {
  BasicDecimal128 remainder;
  (void)Divide(right, this, &remainder);
  return *this;
}

// Comparisons look at the raw integers only, so both sides must share a scale: 1.0 held as 10 and
// 1.00 held as 100 compare unequal.
bool operator==(const BasicDecimal128& l, const BasicDecimal128& r) { return l.ToInt128() == r.ToInt128(); }
bool operator!=(const BasicDecimal128& l, const BasicDecimal128& r) { return l.ToInt128() != r.ToInt128(); }
bool operator<(const BasicDecimal128& l, const BasicDecimal128& r) { return l.ToInt128() < r.ToInt128(); }
bool operator<=(const BasicDecimal128& l, const BasicDecimal128& r) { return l.ToInt128() <= r.ToInt128(); }
bool operator>(const BasicDecimal128& l, const BasicDecimal128& r) { return l.ToInt128() > r.ToInt128(); }
bool operator>=(const BasicDecimal128& l, const BasicDecimal128& r) { return l.ToInt128() >= r.ToInt128(); }
BasicDecimal128 operator-(const BasicDecimal128& operand) {
  BasicDecimal128 copy = operand;
  return copy.Negate();
}
BasicDecimal128 operator+(const BasicDecimal128& l, const BasicDecimal128& r) {
  BasicDecimal128 copy = l;
  return copy += r;
}
BasicDecimal128 operator-(const BasicDecimal128& l, const BasicDecimal128& r) {
  BasicDecimal128 copy = l;
  return copy -= r;
}
BasicDecimal128 operator*(const BasicDecimal128& l, const BasicDecimal128& r) {
  BasicDecimal128 copy = l;
  return copy *= r;
}
BasicDecimal128 operator/(const BasicDecimal128& l, const BasicDecimal128& r) {
  BasicDecimal128 q, rem;
  (void)l.Divide(r, &q, &rem);
  return q;
}
BasicDecimal128 operator%(const BasicDecimal128& l, const BasicDecimal128& r) {
  BasicDecimal128 q, rem;
  (void)l.Divide(r, &q, &rem);
  return rem;
}

std::string Decimal128::ToIntegerString() const {
  const i128 v = ToInt128();
  if (v >= 0) return U128ToString(static_cast<u128>(v));
  // Subtracting from zero in unsigned arithmetic gives the right magnitude even for the most
  // negative value, 2^127.
  std::string digits = U128ToString(static_cast<u128>(0) - static_cast<u128>(v));
  digits.insert(digits.begin(), '-');
  return digits;
}

std::string Decimal128::ToString(int32_t scale) const {
  std::string text = ToIntegerString();
  if (scale == 0) return text;
  const bool negative = text.front() == '-';
  const int32_t sign_length = negative ? 1 : 0;
  const int32_t num_digits = static_cast<int32_t>(text.size()) - sign_length;
  // Power of ten of the leading digit: 123 at scale 10 gives 3 - 1 - 10 = -8 and prints as
  // 1.23E-8, while 123 at scale -2 gives 4 and prints as 1.23E+4.
  const int64_t adjusted_exponent = static_cast<int64_t>(num_digits) - 1 - scale;
  if (scale < 0 || adjusted_exponent < -6) {
    // Scientific notation: one digit before the point.
    if (num_digits > 1) text.insert(static_cast<size_t>(1 + sign_length), 1, '.');
    text += 'E';
    if (adjusted_exponent >= 0) text += '+';
    text += std::to_string(adjusted_exponent);
    return text;
  }
  // Counting from the end makes the sign irrelevant: -12345 at scale 2 becomes -123.45.
  if (num_digits > scale) {
    text.insert(text.size() - static_cast<size_t>(scale), 1, '.');
    return text;
  }
  // 0.00ddd: pad with zeros up to the scale.
  text.insert(static_cast<size_t>(sign_length), static_cast<size_t>(scale - num_digits + 2), '0');
  // The second inserted zero is overwritten by the point, hence the + 2 above. For 5 at scale 3,
  // four zeros give 00005, which becomes 0.005.
  text[static_cast<size_t>(sign_length + 1)] = '.';
  return text;
}

Result<Decimal128> Decimal128::Rescale(int32_t original_scale, int32_t new_scale) const {
  BasicDecimal128 out;
  switch (BasicDecimal128::Rescale(original_scale, new_scale, &out)) {
    case DecimalStatus::kSuccess: return Decimal128(out);
    case DecimalStatus::kDivideByZero: return Status::Invalid("Division by 0 in Decimal128");
    case DecimalStatus::kOverflow: return Status::Invalid("Overflow occurred during Decimal128 operation.");
    case DecimalStatus::kRescaleDataLoss: return Status::Invalid("Rescaling Decimal128 value would cause data loss");
  }
  return Status::UnknownError("unexpected decimal status");
}

Result<std::pair<Decimal128, Decimal128>> Decimal128::Divide(const Decimal128& divisor) const {
  BasicDecimal128 q, r;
  switch (BasicDecimal128::Divide(divisor, &q, &r)) {
    case DecimalStatus::kSuccess: return std::make_pair(Decimal128(q), Decimal128(r));
    case DecimalStatus::kDivideByZero: return Status::Invalid("Division by 0 in Decimal128");
    default: return Status::Invalid("Overflow occurred during Decimal128 operation.");
  }
}

// Accepts an optional sign, digits with at most one point, and an optional exponent. Each output
// pointer may be null, and none is written unless the whole string parses.
Status Decimal128::FromString(std::string_view s, Decimal128* out, int32_t* precision, int32_t* scale) {
  const std::string_view original = s;
  auto invalid = [&] { return Status::Invalid("The string '", original, "' is not a valid decimal128 number"); };
  if (s.empty()) return invalid();
  bool negative = false;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  int32_t fraction_digits = 0;
  bool seen_point = false, seen_digit = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      seen_digit = true;
      if (seen_point) ++fraction_digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return invalid();
  int64_t exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return invalid();
    ++i;
    std::string_view rest = s.substr(i);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
    if (ec != std::errc() || ptr != rest.data() + rest.size() || exponent > 1000 || exponent < -1000) return invalid();
  }
  // Leading zeros are dropped first so they do not count towards the 38-digit limit. That limit in
  // turn keeps the accumulation below from overflowing.
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string("0") : digits.substr(first);
  if (digits.size() > 38) return invalid();
  i128 value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  if (negative) value = -value;
  // For "1.2E3" this is 1 - 3 = -2, so 12 is multiplied by 100 and reported as 1200 with precision
  // 4 and scale 0.
  const int64_t result_scale = static_cast<int64_t>(fraction_digits) - exponent;
  int32_t result_precision = static_cast<int32_t>(digits == "0" ? 1 : digits.size());
  int64_t final_scale = result_scale;
  if (result_scale < 0) {
    // A value written with a positive exponent is stored at scale 0.
    if (static_cast<int64_t>(digits.size()) - result_scale > 38) return invalid();
    value *= Pow10(static_cast<int32_t>(-result_scale));
    result_precision = static_cast<int32_t>(result_precision - result_scale);
    final_scale = 0;
  }
  if (out) *out = Decimal128(BasicDecimal128::FromInt128(value));
  // Precision is at least the scale: "0.001" has one significant digit but reports precision 3 and
  // scale 3.
  if (precision) *precision = std::max<int32_t>(result_precision, static_cast<int32_t>(final_scale));
  if (scale) *scale = static_cast<int32_t>(final_scale);
  return Status::OK();
}

Result<Decimal128> Decimal128::FromString(std::string_view s) {
  Decimal128 out;
  ARROW_RETURN_NOT_OK(FromString(s, &out, nullptr, nullptr));
  return out;
}

// Prints the unscaled integer, since no scale is available here; use ToString to place the point.
std::ostream& operator<<(std::ostream& os, const Decimal128& decimal) { return os << decimal.ToIntegerString(); }

}  // namespace arrow
