/*
 * Implements the integer behind a decimal as two 64-bit halves, a signed high one and an unsigned
 * low one. The class does not store a scale, so callers must keep it and bring values to a common
 * scale before adding or comparing. Operations that can fail return a DecimalStatus and write
 * their result through a pointer, while the operators have no way to report one.
 */
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace arrow {

enum class DecimalStatus {
  kSuccess,
  kDivideByZero,
  kOverflow,
  kRescaleDataLoss,
};

// A signed 128-bit two's-complement integer, the unscaled value of a decimal.
class BasicDecimal128 {
 public:
  static constexpr int kBitWidth = 128;
  static constexpr int kByteWidth = 16;
  // Every 38-digit number fits, since 2^127 is about 1.7 * 10^38, but not every 39-digit one.
  static constexpr int32_t kMaxPrecision = 38;
  static constexpr int32_t kMaxScale = 38;

  constexpr BasicDecimal128() noexcept : low_(0), high_(0) {}
  constexpr BasicDecimal128(int64_t high, uint64_t low) noexcept : low_(low), high_(high) {}
  // Implicit, so plain integers can be mixed with decimals. Negative values are sign-extended into
  // the high half: -1 becomes high -1 and low with all bits set.
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && (sizeof(T) <= sizeof(uint64_t))>>
  constexpr BasicDecimal128(T value) noexcept  // NOLINT implicit
      : low_(static_cast<uint64_t>(static_cast<int64_t>(value))),
        high_(std::is_signed_v<T> && value < 0 ? -1 : 0) {
    if constexpr (!std::is_signed_v<T>) low_ = static_cast<uint64_t>(value);
  }
  // From 16 little-endian bytes.
  explicit BasicDecimal128(const uint8_t* bytes) {
    // memcpy allows unaligned input but keeps the host's byte order, so the halves come out right
    // on a little-endian machine. Sixteen readable bytes are required.
    std::memcpy(&low_, bytes, 8);
    std::memcpy(&high_, bytes + 8, 8);
  }

  int64_t high_bits() const { return high_; }
  uint64_t low_bits() const { return low_; }
  bool IsNegative() const { return high_ < 0; }
  // The arithmetic shift gives -1 or 0, and OR with 1 makes that -1 or 1. Zero therefore yields 1.
  int64_t Sign() const { return 1 | (high_ >> 63); }

  void ToBytes(uint8_t* out) const {
    std::memcpy(out, &low_, 8);
    std::memcpy(out + 8, &high_, 8);
  }
  std::array<uint8_t, 16> ToBytes() const {
    std::array<uint8_t, 16> out{};
    ToBytes(out.data());
    return out;
  }

  // The minimum, -2^127, has no positive counterpart in 128 bits.
  BasicDecimal128& Negate();
  BasicDecimal128& Abs();
  static BasicDecimal128 Abs(const BasicDecimal128& value);

  // Multiplies or divides by a power of ten to move from one scale to
  // another; fails when digits would be lost or the value would overflow.
  DecimalStatus Rescale(int32_t original_scale, int32_t new_scale, BasicDecimal128* out) const;
  // 10 to the power scale, for 0 <= scale <= 38.
  static BasicDecimal128 GetScaleMultiplier(int32_t scale);
  // Whether the value has at most precision decimal digits.
  bool FitsInPrecision(int32_t precision) const;
  DecimalStatus Divide(const BasicDecimal128& divisor, BasicDecimal128* result, BasicDecimal128* remainder) const;

  BasicDecimal128& operator+=(const BasicDecimal128& right);
  BasicDecimal128& operator-=(const BasicDecimal128& right);
  BasicDecimal128& operator*=(const BasicDecimal128& right);
  BasicDecimal128& operator/=(const BasicDecimal128& right);

  static constexpr BasicDecimal128 GetMaxSentinel() {
    return BasicDecimal128(0x7FFFFFFFFFFFFFFFLL, 0xFFFFFFFFFFFFFFFFULL);
  }
  static constexpr BasicDecimal128 GetMinSentinel() { return BasicDecimal128(static_cast<int64_t>(0x8000000000000000ULL), 0); }

  // The halves are joined as unsigned numbers, so no negative value is shifted and the low half
  // adds no sign bits.
  __int128 ToInt128() const { return static_cast<__int128>((static_cast<unsigned __int128>(static_cast<uint64_t>(high_)) << 64) | low_); }
  static BasicDecimal128 FromInt128(__int128 v) {
    return BasicDecimal128(static_cast<int64_t>(static_cast<unsigned __int128>(v) >> 64), static_cast<uint64_t>(v));
  }

 protected:
  // The low half comes first, the same order as in ToBytes().
  uint64_t low_;
  int64_t high_;
};

bool operator==(const BasicDecimal128& left, const BasicDecimal128& right);
bool operator!=(const BasicDecimal128& left, const BasicDecimal128& right);
bool operator<(const BasicDecimal128& left, const BasicDecimal128& right);
bool operator<=(const BasicDecimal128& left, const BasicDecimal128& right);
bool operator>(const BasicDecimal128& left, const BasicDecimal128& right);
bool operator>=(const BasicDecimal128& left, const BasicDecimal128& right);
BasicDecimal128 operator-(const BasicDecimal128& operand);
// As a free function it accepts an integer on either side through the implicit constructor.
BasicDecimal128 operator+(const BasicDecimal128& left, const BasicDecimal128& right);
BasicDecimal128 operator-(const BasicDecimal128& left, const BasicDecimal128& right);
BasicDecimal128 operator*(const BasicDecimal128& left, const BasicDecimal128& right);
BasicDecimal128 operator/(const BasicDecimal128& left, const BasicDecimal128& right);
BasicDecimal128 operator%(const BasicDecimal128& left, const BasicDecimal128& right);

}  // namespace arrow
