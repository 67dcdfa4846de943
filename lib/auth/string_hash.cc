#include "auth/string_hash.h"

#include <cstring>
#include <utility>

namespace ombrel::auth {
namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr u64 k0 = 0xc3a5c85c97cb3127ULL;
constexpr u64 k1 = 0xb492b66fbe98f273ULL;
constexpr u64 k2 = 0x9ae16a3b2f90404fULL;
constexpr u64 k3 = 0xc949d7c7509e6557ULL;

u64 Load64(const char* p) noexcept {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
u32 Load32(const char* p) noexcept {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

u64 Rotate(u64 v, int shift) noexcept { return shift == 0 ? v : ((v >> shift) | (v << (64 - shift))); }
u64 RotateAtLeast1(u64 v, int shift) noexcept { return (v >> shift) | (v << (64 - shift)); }
u64 ShiftMix(u64 v) noexcept { return v ^ (v >> 47); }

u64 HashLen16(u64 u, u64 v) noexcept {
  constexpr u64 mul = 0x9ddfea08eb382d69ULL;
  u64 a = (u ^ v) * mul;
  a ^= (a >> 47);
  u64 b = (v ^ a) * mul;
  b ^= (b >> 47);
  b *= mul;
  return b;
}

u64 HashLen0To16(const char* s, u64 len) noexcept {
  if (len > 8) {
    const u64 a = Load64(s);
    const u64 b = Load64(s + len - 8);
    return HashLen16(a, RotateAtLeast1(b + len, static_cast<int>(len))) ^ b;
  }
  if (len >= 4) {
    const u32 a = Load32(s);
    const u32 b = Load32(s + len - 4);
    // The shift stays in 32 bits before the length is added.
    return HashLen16(len + static_cast<u32>(a << 3), b);
  }
  if (len > 0) {
    const unsigned char a = static_cast<unsigned char>(s[0]);
    const unsigned char b = static_cast<unsigned char>(s[len >> 1]);
    const unsigned char c = static_cast<unsigned char>(s[len - 1]);
    const u32 y = static_cast<u32>(a) + (static_cast<u32>(b) << 8);
    const u32 z = static_cast<u32>(len + (static_cast<u32>(c) << 2));
    return ShiftMix(y * k2 ^ z * k3) * k2;
  }
  return k2;
}

u64 HashLen17To32(const char* s, u64 len) noexcept {
  const u64 a = Load64(s) * k1;
  const u64 b = Load64(s + 8);
  const u64 c = Load64(s + len - 8) * k2;
  const u64 d = Load64(s + len - 16) * k0;
  return HashLen16(Rotate(a - b, 43) + Rotate(c, 30) + d, a + Rotate(b ^ k3, 20) - c + len);
}

std::pair<u64, u64> WeakHashLen32WithSeeds(u64 w, u64 x, u64 y, u64 z, u64 a, u64 b) noexcept {
  a += w;
  b = Rotate(b + a + z, 21);
  const u64 c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return {a + z, b + c};
}

std::pair<u64, u64> WeakHashLen32WithSeeds(const char* s, u64 a, u64 b) noexcept {
  return WeakHashLen32WithSeeds(Load64(s), Load64(s + 8), Load64(s + 16), Load64(s + 24), a, b);
}

u64 HashLen33To64(const char* s, u64 len) noexcept {
  u64 z = Load64(s + 24);
  u64 a = Load64(s) + (len + Load64(s + len - 16)) * k0;
  u64 b = Rotate(a + z, 52);
  u64 c = Rotate(a, 37);
  a += Load64(s + 8);
  c += Rotate(a, 7);
  a += Load64(s + 16);
  const u64 vf = a + z;
  const u64 vs = b + Rotate(a, 31) + c;
  a = Load64(s + 16) + Load64(s + len - 32);
  z += Load64(s + len - 8);
  b = Rotate(a + z, 52);
  c = Rotate(a, 37);
  a += Load64(s + len - 24);
  c += Rotate(a, 7);
  a += Load64(s + len - 16);
  const u64 wf = a + z;
  const u64 ws = b + Rotate(a, 31) + c;
  const u64 r = ShiftMix((vf + ws) * k2 + (wf + vs) * k0);
  return ShiftMix(r * k0 + vs) * k2;
}

}  // namespace

std::uint64_t CityHash64(std::string_view text) noexcept {
  const char* s = text.data();
  u64 len = text.size();
  if (len <= 32) return len <= 16 ? HashLen0To16(s, len) : HashLen17To32(s, len);
  if (len <= 64) return HashLen33To64(s, len);

  u64 x = Load64(s + len - 40);
  u64 y = Load64(s + len - 16) + Load64(s + len - 56);
  u64 z = HashLen16(Load64(s + len - 48) + len, Load64(s + len - 24));
  std::pair<u64, u64> v = WeakHashLen32WithSeeds(s + len - 64, len, z);
  std::pair<u64, u64> w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
  x = x * k1 + Load64(s);

  // Whole 64-byte blocks from the start; the tail was folded in above.
  len = (len - 1) & ~static_cast<u64>(63);
  do {
    x = Rotate(x + y + v.first + Load64(s + 8), 37) * k1;
    y = Rotate(y + v.second + Load64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + Load64(s + 40);
    z = Rotate(z + w.first, 33) * k1;
    v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Load64(s + 16));
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}

}  // namespace ombrel::auth
