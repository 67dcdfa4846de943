/* The portable GHASH: constant time, no table look-ups. It computes GHASH through the
 * POLYVAL relation, with H premultiplied by x so that the bit-reflected product needs no
 * extra shift. */

#include "internal.h"

#include "../../internal.h"

typedef unsigned __int128 uint128_t;

/* The 128-bit carry-less product of |a| and |b|. Bits of each operand are split into four
 * sets spaced four apart, so the integer products leave gaps that absorb the carries; the
 * four low bits of |a| are cleared first (at most 15 set bits per set) and applied
 * separately with masks. */
static void gcm_mul64_nohw(uint64_t *out_lo, uint64_t *out_hi, uint64_t a, uint64_t b) {
  const uint64_t a0 = a & UINT64_C(0x1111111111111110);
  const uint64_t a1 = a & UINT64_C(0x2222222222222220);
  const uint64_t a2 = a & UINT64_C(0x4444444444444440);
  const uint64_t a3 = a & UINT64_C(0x8888888888888880);
  const uint64_t b0 = b & UINT64_C(0x1111111111111111);
  const uint64_t b1 = b & UINT64_C(0x2222222222222222);
  const uint64_t b2 = b & UINT64_C(0x4444444444444444);
  const uint64_t b3 = b & UINT64_C(0x8888888888888888);
  uint128_t c0 = ((uint128_t)a0 * b0) ^ ((uint128_t)a1 * b3) ^ ((uint128_t)a2 * b2) ^
                 ((uint128_t)a3 * b1);
  uint128_t c1 = ((uint128_t)a0 * b1) ^ ((uint128_t)a1 * b0) ^ ((uint128_t)a2 * b3) ^
                 ((uint128_t)a3 * b2);
  uint128_t c2 = ((uint128_t)a0 * b2) ^ ((uint128_t)a1 * b1) ^ ((uint128_t)a2 * b0) ^
                 ((uint128_t)a3 * b3);
  uint128_t c3 = ((uint128_t)a0 * b3) ^ ((uint128_t)a1 * b2) ^ ((uint128_t)a2 * b1) ^
                 ((uint128_t)a3 * b0);
  const uint128_t m0 = ((uint128_t)UINT64_C(0x1111111111111111) << 64) | UINT64_C(0x1111111111111111);
  const uint128_t m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
  uint128_t r = (c0 & m0) | (c1 & m1) | (c2 & m2) | (c3 & m3);
  /* The four low bits of |a|. */
  for (unsigned i = 0; i < 4; i++) {
    const uint64_t mask = 0 - ((a >> i) & 1);
    r ^= ((uint128_t)(b & mask)) << i;
  }
  *out_lo = (uint64_t)r;
  *out_hi = (uint64_t)(r >> 64);
}

void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]) {
  const uint64_t h = H[0], l = H[1];
  const uint64_t carry = h >> 63;
  const uint64_t carry_mask = 0 - carry;
  Htable[0].hi = ((h << 1) | (l >> 63)) ^ (UINT64_C(0xc200000000000000) & carry_mask);
  Htable[0].lo = (l << 1) | carry;
}

static void gcm_polyval_nohw(uint64_t Xi[2], const u128 *H) {
  /* Xi[0] is the high word, Xi[1] the low one. */
  uint64_t r0, r1, r2, r3, m0, m1;
  gcm_mul64_nohw(&r0, &r1, Xi[1], H->lo);
  gcm_mul64_nohw(&r2, &r3, Xi[0], H->hi);
  gcm_mul64_nohw(&m0, &m1, Xi[1] ^ Xi[0], H->lo ^ H->hi);
  m0 ^= r0 ^ r2;
  m1 ^= r1 ^ r3;
  r2 ^= m1;
  r1 ^= m0;
  /* Multiply by x^-128 modulo x^128 + x^127 + x^126 + x^121 + 1. */
  r1 ^= (r0 << 63) ^ (r0 << 62) ^ (r0 << 57);
  r2 ^= r0 ^ (r0 >> 1) ^ (r1 << 63) ^ (r0 >> 2) ^ (r1 << 62) ^ (r0 >> 7) ^ (r1 << 57);
  r3 ^= r1 ^ (r1 >> 1) ^ (r1 >> 2) ^ (r1 >> 7);
  Xi[0] = r3;
  Xi[1] = r2;
}

void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]) {
  uint64_t swapped[2] = {CRYPTO_load_u64_be(Xi), CRYPTO_load_u64_be(Xi + 8)};
  gcm_polyval_nohw(swapped, &Htable[0]);
  CRYPTO_store_u64_be(Xi, swapped[0]);
  CRYPTO_store_u64_be(Xi + 8, swapped[1]);
}

void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t *inp, size_t len) {
  uint64_t swapped[2] = {CRYPTO_load_u64_be(Xi), CRYPTO_load_u64_be(Xi + 8)};
  while (len >= 16) {
    swapped[0] ^= CRYPTO_load_u64_be(inp);
    swapped[1] ^= CRYPTO_load_u64_be(inp + 8);
    gcm_polyval_nohw(swapped, &Htable[0]);
    inp += 16;
    len -= 16;
  }
  CRYPTO_store_u64_be(Xi, swapped[0]);
  CRYPTO_store_u64_be(Xi + 8, swapped[1]);
}
