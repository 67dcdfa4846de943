/* Scalars modulo the edwards25519 group order n, and negation modulo p = 2^255 - 19. No
 * branch or address depends on a value; the working number stays in locals and the output
 * is written once at the end, so every output may alias an input. */

#include <immintrin.h>
#include <string.h>

#include "curve25519_vrix.h"

typedef unsigned __int128 u128;

/* n - 2^252, two words. */
static const uint64_t kN0 = 0x5812631a5cf5d3edULL;
static const uint64_t kN1 = 0x14def9dea2f79cd6ULL;

/* m = T mod n for the top four words T: q = T >> 252, t = (T mod 2^252) - q·(n - 2^252), plus n
 * when negative. */
static inline void reduce_top(uint64_t m[4], const uint64_t t[4]) {
  const uint64_t q = t[3] >> 60;
  u128 a = (u128)q * kN0;
  const uint64_t s0 = (uint64_t)a;
  a = (u128)q * kN1 + (uint64_t)(a >> 64);
  const uint64_t s1 = (uint64_t)a, s2 = (uint64_t)(a >> 64);
  /* (T mod 2^252) - q·n' over four words; the borrow out marks a negative result. */
  u128 d = (u128)t[0] - s0;
  uint64_t r0 = (uint64_t)d;
  d = (u128)t[1] - s1 - (uint64_t)(d >> 127);
  uint64_t r1 = (uint64_t)d;
  d = (u128)t[2] - s2 - (uint64_t)(d >> 127);
  uint64_t r2 = (uint64_t)d;
  d = (u128)(t[3] & 0x0fffffffffffffffULL) - (uint64_t)(d >> 127);
  uint64_t r3 = (uint64_t)d;
  const uint64_t neg = 0 - (uint64_t)(d >> 127);
  /* Add n back under the mask. */
  u128 c = (u128)r0 + (kN0 & neg);
  r0 = (uint64_t)c;
  c = (u128)r1 + (kN1 & neg) + (uint64_t)(c >> 64);
  r1 = (uint64_t)c;
  c = (u128)r2 + (uint64_t)(c >> 64);
  r2 = (uint64_t)c;
  r3 = r3 + ((1ULL << 60) & neg) + (uint64_t)(c >> 64);
  m[0] = r0;
  m[1] = r1;
  m[2] = r2;
  m[3] = r3;
}

/* m = (m·2^64 + w) mod n for m < n, with the one-word quotient estimate
 * q = min(m >> 188, 2^64 - 1) and one masked correction. */
static inline void fold_word(uint64_t m[4], uint64_t w) {
  const uint64_t top = m[3] >> 60; /* bit 252: 0 or 1 */
  const uint64_t q = ((m[3] << 4) | (m[2] >> 60)) - top;
  /* q·n = q·n' + q·2^252, five words. */
  u128 a = (u128)q * kN0;
  const uint64_t s0 = (uint64_t)a;
  a = (u128)q * kN1 + (uint64_t)(a >> 64);
  const uint64_t s1 = (uint64_t)a, s2 = (uint64_t)(a >> 64);
  const uint64_t s3 = q << 60, s4 = q >> 4;
  /* (m, w) - q·n over five words. */
  u128 d = (u128)w - s0;
  uint64_t r0 = (uint64_t)d;
  d = (u128)m[0] - s1 - (uint64_t)(d >> 127);
  uint64_t r1 = (uint64_t)d;
  d = (u128)m[1] - s2 - (uint64_t)(d >> 127);
  uint64_t r2 = (uint64_t)d;
  d = (u128)m[2] - s3 - (uint64_t)(d >> 127);
  uint64_t r3 = (uint64_t)d;
  d = (u128)m[3] - s4 - (uint64_t)(d >> 127);
  const uint64_t neg = 0 - (uint64_t)(d >> 127);
  u128 c = (u128)r0 + (kN0 & neg);
  r0 = (uint64_t)c;
  c = (u128)r1 + (kN1 & neg) + (uint64_t)(c >> 64);
  r1 = (uint64_t)c;
  c = (u128)r2 + (uint64_t)(c >> 64);
  r2 = (uint64_t)c;
  r3 = r3 + ((1ULL << 60) & neg) + (uint64_t)(c >> 64);
  m[0] = r0;
  m[1] = r1;
  m[2] = r2;
  m[3] = r3;
}

static __attribute__((noinline)) void mod_work(uint64_t z[4], uint64_t k, const uint64_t *x) {
  uint64_t m[4] = {0, 0, 0, 0};
  if (k < 4) {
    for (uint64_t i = 0; i < k; i++) m[i] = x[i];
  } else {
    reduce_top(m, x + k - 4);
    for (uint64_t i = k - 4; i > 0; i--) fold_word(m, x[i - 1]);
  }
  memcpy(z, m, sizeof(m));
}

/* t (eight words) mod n into z. */
static inline void reduce_512(uint64_t z[4], const uint64_t t[8]) {
  uint64_t m[4];
  reduce_top(m, t + 4);
  fold_word(m, t[3]);
  fold_word(m, t[2]);
  fold_word(m, t[1]);
  fold_word(m, t[0]);
  memcpy(z, m, sizeof(m));
}

static __attribute__((noinline, target("bmi2,adx"))) void madd_work(uint64_t z[4], const uint64_t x[4],
                                                            const uint64_t y[4],
                                                            const uint64_t c[4]) {
  /* Row by row from c: each word of y times x, low halves on one carry chain, high halves on
   * the other. */
  unsigned long long r[8] = {c[0], c[1], c[2], c[3], 0, 0, 0, 0};
  for (int j = 0; j < 4; j++) {
    unsigned long long hi, lo, top = 0;
    unsigned char cf = 0, of = 0;
    for (int i = 0; i < 4; i++) {
      lo = _mulx_u64(x[i], y[j], &hi);
      cf = _addcarryx_u64(cf, r[i + j], lo, &r[i + j]);
      if (i < 3) {
        of = _addcarryx_u64(of, r[i + j + 1], hi, &r[i + j + 1]);
      } else {
        top = hi;
      }
    }
    /* The row's top word: its high half plus both chains' carries (and whatever c's words
     * put there on the first row). */
    r[j + 4] += top + cf + of;
  }
  reduce_512(z, (const uint64_t *)r);
}

static __attribute__((noinline)) void madd_work_alt(uint64_t z[4], const uint64_t x[4],
                                                   const uint64_t y[4], const uint64_t c[4]) {
  /* Column by column with a three-word accumulator; word i of c joins as column i begins. */
  uint64_t t[8];
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  for (int col = 0; col < 7; col++) {
    if (col < 4) {
      u128 s = (u128)c0 + c[col];
      c0 = (uint64_t)s;
      s = (u128)c1 + (uint64_t)(s >> 64);
      c1 = (uint64_t)s;
      c2 += (uint64_t)(s >> 64);
    }
    const int lo = col < 4 ? 0 : col - 3, hi = col < 4 ? col : 3;
    for (int i = lo; i <= hi; i++) {
      const u128 p = (u128)x[i] * y[col - i];
      u128 s = (u128)c0 + (uint64_t)p;
      c0 = (uint64_t)s;
      s = (u128)c1 + (uint64_t)(p >> 64) + (uint64_t)(s >> 64);
      c1 = (uint64_t)s;
      c2 += (uint64_t)(s >> 64);
    }
    t[col] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  t[7] = c0;
  reduce_512(z, t);
}

void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) {
  const uint64_t any = x[0] | x[1] | x[2] | x[3];
  const uint64_t mask = 0 - ((any | (0 - any)) >> 63);
  u128 d = (u128)(~18ULL & mask) - x[0]; /* 2^64 - 19 */
  const uint64_t r0 = (uint64_t)d;
  d = (u128)mask - x[1] - (uint64_t)(d >> 127);
  const uint64_t r1 = (uint64_t)d;
  d = (u128)mask - x[2] - (uint64_t)(d >> 127);
  const uint64_t r2 = (uint64_t)d;
  d = (u128)mask - x[3] - (uint64_t)(d >> 127);
  const uint64_t r3 = (uint64_t)d & 0x7fffffffffffffffULL;
  z[0] = r0;
  z[1] = r1;
  z[2] = r2;
  z[3] = r3;
}

/* The entry points of the three routines that see secrets: the work in a frame of its own, then
 * that frame's stack overwritten. */
void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t *x) {
  mod_work(z, k, x);
  vrix_burn_stack();
}

__attribute__((target("bmi2,adx"))) void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4],
                                                            const uint64_t y[4],
                                                            const uint64_t c[4]) {
  madd_work(z, x, y, c);
  vrix_burn_stack();
}

void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                            const uint64_t c[4]) {
  madd_work_alt(z, x, y, c);
  vrix_burn_stack();
}
