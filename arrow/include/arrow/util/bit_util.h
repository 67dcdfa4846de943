#pragma once

#include <cstdint>

namespace arrow {
namespace bit_util {

// Bit i of a little-endian bitmap (validity bitmaps, boolean values).
inline bool GetBit(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void SetBitTo(uint8_t* bits, int64_t i, bool value) {
  const uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
  bits[i >> 3] = value ? static_cast<uint8_t>(bits[i >> 3] | mask) : static_cast<uint8_t>(bits[i >> 3] & ~mask);
}
inline int64_t BytesForBits(int64_t bits) { return (bits >> 3) + ((bits & 7) != 0); }

}  // namespace bit_util
}  // namespace arrow
