/* Field arithmetic modulo p = 2^255 - 19 on four 64-bit words shared by the kernels. */

#ifndef KRYPTAL_VRIX_BIGNUM_CURVE25519_FIELD_INTERNAL_H
#define KRYPTAL_VRIX_BIGNUM_CURVE25519_FIELD_INTERNAL_H

#include <stdint.h>

/* Canonical residue of any 256-bit a: with h = bit 255, t = (a | 2^255) + 19·(h + 1); without a
 * carry out of 2^256, 19 comes off again; bit 255 is cleared. */
static inline __attribute__((always_inline)) void curve25519_full_reduce(uint64_t z[4],
                                                                         const uint64_t a[4]) {
  typedef unsigned __int128 u128;
  const uint64_t h = a[3] >> 63;
  u128 c = (u128)a[0] + 19 * (h + 1);
  uint64_t t0 = (uint64_t)c;
  c = (u128)a[1] + (uint64_t)(c >> 64);
  uint64_t t1 = (uint64_t)c;
  c = (u128)a[2] + (uint64_t)(c >> 64);
  uint64_t t2 = (uint64_t)c;
  c = (u128)(a[3] | (1ULL << 63)) + (uint64_t)(c >> 64);
  uint64_t t3 = (uint64_t)c;
  const uint64_t keep = (uint64_t)(c >> 64) - 1; /* all ones: no carry, take 19 off */
  u128 d = (u128)t0 - (19 & keep);
  t0 = (uint64_t)d;
  d = (u128)t1 - (uint64_t)(d >> 127);
  t1 = (uint64_t)d;
  d = (u128)t2 - (uint64_t)(d >> 127);
  t2 = (uint64_t)d;
  t3 = (t3 - (uint64_t)(d >> 127)) & 0x7fffffffffffffffULL;
  z[0] = t0;
  z[1] = t1;
  z[2] = t2;
  z[3] = t3;
}

typedef unsigned __int128 curve25519_u128;

#define CURVE25519_MASK63 0x7fffffffffffffffULL

/* Mask of all ones when |a| == |b|, else 0 (small public or secret values alike). */
static inline __attribute__((always_inline)) uint64_t curve25519_eq_mask(uint64_t a, uint64_t b) {
  const uint64_t x = a ^ b;
  return 0 - ((~x & (x - 1)) >> 63);
}

static inline __attribute__((always_inline)) void curve25519_cmov(uint64_t *z, const uint64_t *a,
                                                                  uint64_t mask, int words) {
  for (int i = 0; i < words; i++) z[i] ^= mask & (z[i] ^ a[i]);
}

/* a + b; a carry out of 2^256 adds 38 (2^256 = 38 mod p), and the rare second carry 38 more. */
static inline __attribute__((always_inline)) void curve25519_add(uint64_t z[4], const uint64_t a[4],
                                                                 const uint64_t b[4]) {
  __asm__ volatile(
      "mov 0(%[a]), %%r8\n\t"
      "mov 8(%[a]), %%r9\n\t"
      "mov 16(%[a]), %%r10\n\t"
      "mov 24(%[a]), %%r11\n\t"
      "add 0(%[b]), %%r8\n\t"
      "adc 8(%[b]), %%r9\n\t"
      "adc 16(%[b]), %%r10\n\t"
      "adc 24(%[b]), %%r11\n\t"
      "sbb %%rax, %%rax\n\t"
      "and $38, %%eax\n\t"
      "add %%rax, %%r8\n\t"
      "adc $0, %%r9\n\t"
      "adc $0, %%r10\n\t"
      "adc $0, %%r11\n\t"
      "sbb %%rax, %%rax\n\t"
      "and $38, %%eax\n\t"
      "add %%rax, %%r8\n\t"
      "mov %%r8, 0(%[z])\n\t"
      "mov %%r9, 8(%[z])\n\t"
      "mov %%r10, 16(%[z])\n\t"
      "mov %%r11, 24(%[z])\n\t"
      :
      : [z] "r"(z), [a] "r"(a), [b] "r"(b)
      : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
}

/* a - b; a borrow takes 38 more off (a - b + 2^256 - 38 = a - b + 2p), and the rare second
 * borrow 38 more. */
static inline __attribute__((always_inline)) void curve25519_sub(uint64_t z[4], const uint64_t a[4],
                                                                 const uint64_t b[4]) {
  __asm__ volatile(
      "mov 0(%[a]), %%r8\n\t"
      "mov 8(%[a]), %%r9\n\t"
      "mov 16(%[a]), %%r10\n\t"
      "mov 24(%[a]), %%r11\n\t"
      "sub 0(%[b]), %%r8\n\t"
      "sbb 8(%[b]), %%r9\n\t"
      "sbb 16(%[b]), %%r10\n\t"
      "sbb 24(%[b]), %%r11\n\t"
      "sbb %%rax, %%rax\n\t"
      "and $38, %%eax\n\t"
      "sub %%rax, %%r8\n\t"
      "sbb $0, %%r9\n\t"
      "sbb $0, %%r10\n\t"
      "sbb $0, %%r11\n\t"
      "sbb %%rax, %%rax\n\t"
      "and $38, %%eax\n\t"
      "sub %%rax, %%r8\n\t"
      "mov %%r8, 0(%[z])\n\t"
      "mov %%r9, 8(%[z])\n\t"
      "mov %%r10, 16(%[z])\n\t"
      "mov %%r11, 24(%[z])\n\t"
      :
      : [z] "r"(z), [a] "r"(a), [b] "r"(b)
      : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
}

/* Five-word v = (low 255 bits r, quotient q) to the canonical residue: t = r + 2^255 + 19·(q + 1);
 * without a carry out of 2^256, 19 comes off again; bit 255 is cleared. */
static inline __attribute__((always_inline)) void curve25519_fold5_full(uint64_t z[4],
                                                                        const uint64_t v[5]) {
  const uint64_t q = ((v[4] << 1) | (v[3] >> 63)) + 1;
  curve25519_u128 c = (curve25519_u128)v[0] + (curve25519_u128)q * 19;
  uint64_t t0 = (uint64_t)c;
  c = (curve25519_u128)v[1] + (uint64_t)(c >> 64);
  uint64_t t1 = (uint64_t)c;
  c = (curve25519_u128)v[2] + (uint64_t)(c >> 64);
  uint64_t t2 = (uint64_t)c;
  c = (curve25519_u128)(v[3] | (1ULL << 63)) + (uint64_t)(c >> 64);
  uint64_t t3 = (uint64_t)c;
  const uint64_t keep = (uint64_t)(c >> 64) - 1;
  curve25519_u128 d = (curve25519_u128)t0 - (19 & keep);
  z[0] = (uint64_t)d;
  d = (curve25519_u128)t1 - (uint64_t)(d >> 127);
  z[1] = (uint64_t)d;
  d = (curve25519_u128)t2 - (uint64_t)(d >> 127);
  z[2] = (uint64_t)d;
  z[3] = (t3 - (uint64_t)(d >> 127)) & CURVE25519_MASK63;
}

#endif
