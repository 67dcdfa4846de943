/* Constant-time inversion modulo the NIST primes P-256, P-384 and P-521 by the half-delta
 * divstep of the constant-time extended GCD: a fixed number of batches of 59 divsteps, each
 * batch found from the low words of the running values f and g alone and then applied to the
 * full values and to two residues u, v with f = a u x and g = a v x (mod p) for a known power
 * of two a. No branch and no address depends on the data. */

#include <stdint.h>
#include <string.h>

#include <openssl/mem.h>

#include "bignum_inv.h"

typedef __int128 i128;
typedef unsigned __int128 u128;

#define DIVSTEPS 59
#define MAX_WORDS 10

static inline uint64_t mask_nonzero(uint64_t x) {
  return (uint64_t)0 - ((x | ((uint64_t)0 - x)) >> 63);
}

/* |steps| divsteps (at most 31) on the low words of f and g, carried on from one call to the
 * next, from z = -(d + 1) / 2: d > 0 is the sign of z and both updates of z are one XOR and one
 * decrement (d + 2 is z - 1, 2 - d is -z - 2 = ~z - 1), so the negation of f that a step may
 * need depends on z alone. The matrix (a, b; c, e) with 2^steps (f', g') = it (f, g) is kept
 * packed as a + 2^32 b and c + 2^32 e: its entries stay below 2^31 in magnitude, and every step
 * changes both entries of a row alike (negation, addition, doubling), so one word carries a
 * row. Returns the matrix unpacked. */
static inline __attribute__((always_inline)) void divsteps_packed(uint64_t *z, uint64_t *f,
                                                                 uint64_t *g, int steps,
                                                                 int64_t m[4]) {
  uint64_t zz = *z, ff = *f, gg = *g;
  uint64_t top = 1, bottom = (uint64_t)1 << 32;
  for (int i = 0; i < steps; i++) {
    /* zneg: d > 0; godd: g odd; sw = zneg & godd: the swapping step. */
    const uint64_t zneg = (uint64_t)((int64_t)zz >> 63);
    const uint64_t godd = (uint64_t)0 - (gg & 1);
    const uint64_t x = (ff ^ zneg) - zneg, y = (top ^ zneg) - zneg;
    const uint64_t sw = zneg & godd;
    /* g + f, or g - f when d > 0; with a swap f takes the old g. */
    ff ^= (ff ^ gg) & sw;
    gg += x & godd;
    bottom += y & godd;
    zz = (zz ^ sw) - 1;
    top += bottom & sw;
    gg >>= 1;
    top <<= 1;
  }
  *z = zz;
  *f = ff;
  *g = gg;
  const int64_t a = (int64_t)(int32_t)(uint32_t)top, c = (int64_t)(int32_t)(uint32_t)bottom;
  m[0] = a;
  m[1] = (int64_t)(top - (uint64_t)a) >> 32;
  m[2] = c;
  m[3] = (int64_t)(bottom - (uint64_t)c) >> 32;
}

/* 59 divsteps on the low words of f and g from the counter d (twice delta, odd): returns the
 * new d and the matrix m with 2^59 (f', g') = m (f, g), the product of two packed runs of 30
 * and 29 steps. */
static inline __attribute__((always_inline)) int64_t divsteps(int64_t d, uint64_t f, uint64_t g,
                                                             int64_t m[4]) {
  uint64_t z = (uint64_t)(-((d + 1) >> 1));
  int64_t m1[4], m2[4];
  divsteps_packed(&z, &f, &g, 30, m1);
  divsteps_packed(&z, &f, &g, DIVSTEPS - 30, m2);
  /* Wrapping products: the entries of the whole matrix are below 2^59 in magnitude. */
  m[0] = (int64_t)((uint64_t)m2[0] * (uint64_t)m1[0] + (uint64_t)m2[1] * (uint64_t)m1[2]);
  m[1] = (int64_t)((uint64_t)m2[0] * (uint64_t)m1[1] + (uint64_t)m2[1] * (uint64_t)m1[3]);
  m[2] = (int64_t)((uint64_t)m2[2] * (uint64_t)m1[0] + (uint64_t)m2[3] * (uint64_t)m1[2]);
  m[3] = (int64_t)((uint64_t)m2[2] * (uint64_t)m1[1] + (uint64_t)m2[3] * (uint64_t)m1[3]);
  return -2 * (int64_t)z - 1;
}

/* Word j of a two's-complement number of len words, as a signed 128-bit value. */
static inline i128 signed_word(const uint64_t *a, size_t len, size_t j) {
  return j + 1 == len ? (i128)(int64_t)a[j] : (i128)a[j];
}

/* (f, g) = m (f, g) / 2^59, exact, over len signed words. */
static inline __attribute__((always_inline)) void update_fg(uint64_t *f, uint64_t *g,
                                                            size_t len, const int64_t m[4]) {
  uint64_t nf[MAX_WORDS + 1], ng[MAX_WORDS + 1];
  i128 cf = 0, cg = 0;
  for (size_t j = 0; j < len; j++) {
    const i128 fj = signed_word(f, len, j), gj = signed_word(g, len, j);
    cf += fj * m[0] + gj * m[1];
    cg += fj * m[2] + gj * m[3];
    nf[j] = (uint64_t)cf;
    ng[j] = (uint64_t)cg;
    cf >>= 64;
    cg >>= 64;
  }
  nf[len] = (uint64_t)cf;
  ng[len] = (uint64_t)cg;
  for (size_t j = 0; j < len; j++) {
    f[j] = (nf[j] >> DIVSTEPS) | (nf[j + 1] << (64 - DIVSTEPS));
    g[j] = (ng[j] >> DIVSTEPS) | (ng[j + 1] << (64 - DIVSTEPS));
  }
}

/* r = r - p when r >= p, over k words (the top word of r may hold a carry above them). */
static inline __attribute__((always_inline)) void sub_p_if_at_least(uint64_t *r,
                                                                    const uint64_t *p, size_t k,
                                                                    uint64_t carry) {
  uint64_t t[MAX_WORDS];
  u128 b = 0;
  for (size_t j = 0; j < k; j++) {
    const u128 d = (u128)r[j] - p[j] - b;
    t[j] = (uint64_t)d;
    b = (d >> 64) & 1;
  }
  /* Keep r when the subtraction borrowed past the carry word. */
  const uint64_t keep = (uint64_t)0 - (uint64_t)(b > carry);
  for (size_t j = 0; j < k; j++) {
    r[j] = (r[j] & keep) | (t[j] & ~keep);
  }
}

/* The Montgomery-reduced combination ma u + mb v for P-256 and P-384: made non-negative by
 * 2^61 p, divided by 2^64 modulo p with one word of Montgomery reduction, p taken off once
 * when the result overflows k words. */
static inline __attribute__((always_inline)) void combine_mont(uint64_t *out, const uint64_t *u,
                                                               const uint64_t *v, int64_t ma,
                                                               int64_t mb, const uint64_t *p,
                                                               const uint64_t *p61, size_t k,
                                                               uint64_t pinv) {
  uint64_t w[MAX_WORDS + 1];
  i128 c = 0;
  for (size_t j = 0; j <= k; j++) {
    const i128 uj = j < k ? (i128)u[j] : 0, vj = j < k ? (i128)v[j] : 0;
    c += uj * ma + vj * mb + (i128)p61[j];
    w[j] = (uint64_t)c;
    c >>= 64;
  }
  const uint64_t q = w[0] * pinv;
  u128 a = 0;
  for (size_t j = 0; j <= k; j++) {
    a += (u128)w[j] + (u128)q * (j < k ? p[j] : 0);
    w[j] = (uint64_t)a;
    a >>= 64;
  }
  /* w[0] is now zero: the result is words 1 .. k with a carry word above them. */
  for (size_t j = 0; j < k; j++) {
    out[j] = w[j + 1];
  }
  uint64_t top = (uint64_t)a;
  uint64_t t[MAX_WORDS];
  u128 b = 0;
  for (size_t j = 0; j < k; j++) {
    const u128 d = (u128)out[j] - p[j] - b;
    t[j] = (uint64_t)d;
    b = (d >> 64) & 1;
  }
  const uint64_t take = mask_nonzero(top);
  for (size_t j = 0; j < k; j++) {
    out[j] = (t[j] & take) | (out[j] & ~take);
  }
}

/* The combination ma u + mb v for P-521, brought back to nine words congruent modulo
 * 2^521 - 1: with h the part above bit 521 (one less when negative), number - h (2^521 - 1). */
static inline __attribute__((always_inline)) void combine_521(uint64_t out[9], const uint64_t *u,
                                                              const uint64_t *v, int64_t ma,
                                                              int64_t mb) {
  uint64_t w[10];
  i128 c = 0;
  for (size_t j = 0; j < 9; j++) {
    c += (i128)u[j] * ma + (i128)v[j] * mb;
    w[j] = (uint64_t)c;
    c >>= 64;
  }
  w[9] = (uint64_t)c;
  int64_t h = (int64_t)((w[9] << 55) | (w[8] >> 9));
  const uint64_t neg = (uint64_t)0 - ((uint64_t)h >> 63);
  h = (int64_t)((uint64_t)h + neg); /* minus one when negative */
  w[8] &= 0x1ff;
  w[8] |= (neg & 1) << 9; /* 2^521 back, for the one taken off h */
  const uint64_t hext = (uint64_t)0 - ((uint64_t)h >> 63);
  u128 a = 0;
  for (size_t j = 0; j < 9; j++) {
    a += (u128)w[j] + (j == 0 ? (uint64_t)h : hext);
    out[j] = (uint64_t)a;
    a >>= 64;
  }
}

struct inv_params {
  size_t k;           /* words of p */
  size_t len;         /* signed words of f and g */
  int iterations;     /* batches of 59 divsteps */
  const uint64_t *p;
  const uint64_t *p61; /* 2^61 p over k + 1 words (Montgomery variants) */
  uint64_t pinv;      /* -p^-1 mod 2^64 (Montgomery variants) */
  const uint64_t *v0; /* the starting v */
  int is_521;
};

/* Inlined into each kernel with its constant parameters, so every word loop has a fixed count. */
static inline __attribute__((always_inline)) void inv_core(uint64_t *z, const uint64_t *g0,
                                                           const struct inv_params *prm) {
  const size_t k = prm->k, len = prm->len;
  uint64_t f[MAX_WORDS] = {0}, g[MAX_WORDS] = {0}, u[MAX_WORDS] = {0}, v[MAX_WORDS] = {0};
  uint64_t nu[MAX_WORDS], nv[MAX_WORDS];
  int64_t m[4];
  memcpy(f, prm->p, k * sizeof(uint64_t));
  memcpy(g, g0, k * sizeof(uint64_t));
  memcpy(v, prm->v0, k * sizeof(uint64_t));
  int64_t d = 1;
  for (int i = 1; i <= prm->iterations; i++) {
    d = divsteps(d, f[0], g[0], m);
    if (i < prm->iterations) {
      if (prm->is_521) {
        combine_521(nu, u, v, m[0], m[1]);
        combine_521(nv, u, v, m[2], m[3]);
      } else {
        combine_mont(nu, u, v, m[0], m[1], prm->p, prm->p61, k, prm->pinv);
        combine_mont(nv, u, v, m[2], m[3], prm->p, prm->p61, k, prm->pinv);
      }
      update_fg(f, g, len, m);
      memcpy(u, nu, k * sizeof(uint64_t));
      memcpy(v, nv, k * sizeof(uint64_t));
    } else {
      /* The new f is +-1 for an invertible x, so its low word is +-2^59: its sign bit is the
       * sign the result takes. */
      const uint64_t s = (uint64_t)0 - (((uint64_t)m[0] * f[0] + (uint64_t)m[1] * g[0]) >> 63);
      const int64_t ma = (int64_t)(((uint64_t)m[0] ^ s) - s);
      const int64_t mb = (int64_t)(((uint64_t)m[1] ^ s) - s);
      if (prm->is_521) {
        combine_521(nu, u, v, ma, mb);
      } else {
        combine_mont(nu, u, v, ma, mb, prm->p, prm->p61, k, prm->pinv);
      }
      memcpy(u, nu, k * sizeof(uint64_t));
    }
  }
  sub_p_if_at_least(u, prm->p, k, 0);
  if (prm->is_521) {
    /* Nine words reach 2^522 - 2 = 2p: a second subtraction leaves every value below p. */
    sub_p_if_at_least(u, prm->p, k, 0);
  }
  memcpy(z, u, k * sizeof(uint64_t));
  OPENSSL_cleanse(f, sizeof(f));
  OPENSSL_cleanse(g, sizeof(g));
  OPENSSL_cleanse(u, sizeof(u));
  OPENSSL_cleanse(v, sizeof(v));
  OPENSSL_cleanse(nu, sizeof(nu));
  OPENSSL_cleanse(nv, sizeof(nv));
  OPENSSL_cleanse(m, sizeof(m));
}

/* g = x mod p for x below 2^(64 k) < 2 p: one conditional subtraction. */
static inline __attribute__((always_inline)) void reduce_once(uint64_t *g, const uint64_t *x,
                                                              const uint64_t *p, size_t k) {
  memcpy(g, x, k * sizeof(uint64_t));
  sub_p_if_at_least(g, p, k, 0);
}

static const uint64_t kP256[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0,
                                  0xffffffff00000001ull};
static const uint64_t kP256x61[5] = {
    0xe000000000000000ull, 0xffffffffffffffffull,
    0x000000001fffffffull, 0x2000000000000000ull,
    0x1fffffffe0000000ull};
/* 2^562 mod p_256 = 2^(512 + 10 5). */
static const uint64_t kP256v0[4] = {
    0x000c000000140000ull, 0xffe8000000000000ull,
    0xfffbffffffefffffull, 0x000bffffffebffffull};

void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]) {
  static const struct inv_params prm = {4, 5, 10, kP256, kP256x61, 1, kP256v0, 0};
  uint64_t g[4];
  reduce_once(g, x, kP256, 4);
  inv_core(z, g, &prm);
  OPENSSL_cleanse(g, sizeof(g));
}

static const uint64_t kP384[6] = {0x00000000ffffffffull, 0xffffffff00000000ull,
                                  0xfffffffffffffffeull, 0xffffffffffffffffull,
                                  0xffffffffffffffffull, 0xffffffffffffffffull};
static const uint64_t kP384x61[7] = {
    0xe000000000000000ull, 0x000000001fffffffull,
    0xdfffffffe0000000ull, 0xffffffffffffffffull,
    0xffffffffffffffffull, 0xffffffffffffffffull,
    0x1fffffffffffffffull};
/* 2^843 mod p_384 = 2^(768 + 15 5). */
static const uint64_t kP384v0[6] = {
    0x0000000000000000ull, 0xfffff00000000800ull,
    0x00001000000007ffull, 0xfffff00000000000ull,
    0x00001000000007ffull, 0x0000000000000800ull};

void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]) {
  static const struct inv_params prm = {6, 7, 15, kP384, kP384x61, 0x100000001ull, kP384v0, 0};
  uint64_t g[6];
  reduce_once(g, x, kP384, 6);
  inv_core(z, g, &prm);
  OPENSSL_cleanse(g, sizeof(g));
}

static const uint64_t kP521[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};
/* 2^324 = 2^-1239 mod p_521. */
static const uint64_t kP521v0[9] = {0, 0, 0, 0, 0, 0x10, 0, 0, 0};

void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]) {
  static const struct inv_params prm = {9, 9, 21, kP521, NULL, 0, kP521v0, 1};
  /* x mod p: l + h, reduced once by 2^521 - 1, with l the low 521 bits and h the rest. */
  uint64_t g[9], hi[9] = {0};
  hi[0] = x[8] >> 9;
  u128 a = 1; /* l + h + 1 */
  for (size_t j = 0; j < 9; j++) {
    const uint64_t lj = j < 8 ? x[j] : (x[8] & 0x1ff);
    a += (u128)lj + hi[j];
    g[j] = (uint64_t)a;
    a >>= 64;
  }
  /* Bit 521 of l + h + 1 set: keep l + h + 1 - 2^521; otherwise take back the 1. */
  const uint64_t over = (uint64_t)0 - ((g[8] >> 9) & 1);
  g[8] &= 0x1ff | ~over;
  g[8] &= ~(over & ((uint64_t)1 << 9));
  a = 0;
  for (size_t j = 0; j < 9; j++) {
    a = (u128)g[j] - (j == 0 ? (1 & ~over) : 0) - (uint64_t)a;
    g[j] = (uint64_t)a;
    a = (a >> 64) & 1;
  }
  inv_core(z, g, &prm);
  OPENSSL_cleanse(g, sizeof(g));
  OPENSSL_cleanse(hi, sizeof(hi));
}
