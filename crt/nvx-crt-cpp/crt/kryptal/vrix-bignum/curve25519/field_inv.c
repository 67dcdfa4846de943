/* Inversion modulo p = 2^255 - 19 by divsteps, in constant time: ten batches of 59 divsteps,
 * each batch's matrix found from the low words of f and g alone and then applied to the full
 * f, g and to the coefficients u, v. Starting v at 2^-590 cancels the factor the matrices put
 * on the coefficients, so no correction follows the last batch. Shared by both kernel forms:
 * it multiplies only by the small matrix entries. */

#include <openssl/mem.h>
#include <string.h>

#include "curve25519_vrix.h"
#include "field_internal.h"

typedef unsigned __int128 u128;

/* 2^-590 mod p. */
static const uint64_t kInvTwo590[4] = {0xa0f99e2375022099ULL, 0xa8c68f3f1d132595ULL,
                                       0x6c6c893805ac5242ULL, 0x276508b241770615ULL};

struct inv_state {
  uint64_t f[4], g[4], u[4], v[4];
  int64_t m[4];
  uint64_t t[5];
};

/* 59 divsteps on the low words, with d = 2·delta: the matrix with 2^59·(f', g') = M·(f, g). */
static void batch_matrix(int64_t *d_io, uint64_t f, uint64_t g, int64_t m[4]) {
  int64_t d = *d_io;
  int64_t u = 1, v = 0, q = 0, r = 1; /* rows (u v) for f, (q r) for g */
#pragma GCC unroll 8
  for (int i = 0; i < 59; i++) {
    const uint64_t godd = 0 - (g & 1);
    const uint64_t swap = godd & ~(uint64_t)(d >> 63); /* d >= 0 and g odd */
    /* On swap: (f, g) <- (g, -f), rows likewise, d <- -d; then the odd case. */
    uint64_t x = swap & (f ^ g);
    f ^= x;
    g ^= x;
    g = (g ^ swap) - swap;
    int64_t y = (int64_t)swap & (u ^ q);
    u ^= y;
    q ^= y;
    q = (int64_t)(((uint64_t)q ^ swap) - swap);
    y = (int64_t)swap & (v ^ r);
    v ^= y;
    r ^= y;
    r = (int64_t)(((uint64_t)r ^ swap) - swap);
    d = (int64_t)(((uint64_t)d ^ swap) - swap);
    g += f & godd;
    q += u & (int64_t)godd;
    r += v & (int64_t)godd;
    g >>= 1;
    u = (int64_t)((uint64_t)u << 1);
    v = (int64_t)((uint64_t)v << 1);
    d += 2;
  }
  *d_io = d;
  m[0] = u;
  m[1] = v;
  m[2] = q;
  m[3] = r;
}

/* out (five words, two's complement) = a·x + b·y for signed four-word x and y (sign in
 * bit 255 when |signed|, else unsigned values below 2^256) and |a|, |b| <= 2^59. */
static void lincomb(uint64_t out[5], int64_t a, const uint64_t x[4], int64_t b, const uint64_t y[4],
                    int is_signed) {
  const uint64_t sa = 0 - ((uint64_t)a >> 63), sb = 0 - ((uint64_t)b >> 63);
  const uint64_t ma = ((uint64_t)a ^ sa) - sa, mb = ((uint64_t)b ^ sb) - sb;
  const uint64_t xs = is_signed ? 0 - (x[3] >> 63) : 0, ys = is_signed ? 0 - (y[3] >> 63) : 0;
  uint64_t xe[5] = {x[0], x[1], x[2], x[3], xs}, ye[5] = {y[0], y[1], y[2], y[3], ys};
  /* Negate the extended operand where its factor is negative (modulo 2^320). */
  uint64_t cx = sa & 1, cy = sb & 1;
  for (int i = 0; i < 5; i++) {
    u128 s = (u128)(xe[i] ^ sa) + cx;
    xe[i] = (uint64_t)s;
    cx = (uint64_t)(s >> 64);
    s = (u128)(ye[i] ^ sb) + cy;
    ye[i] = (uint64_t)s;
    cy = (uint64_t)(s >> 64);
  }
  uint64_t carry = 0;
  for (int i = 0; i < 5; i++) {
    const u128 s = (u128)xe[i] * ma + (u128)ye[i] * mb + carry;
    out[i] = (uint64_t)s;
    carry = (uint64_t)(s >> 64);
  }
}

/* A signed five-word x folded to [0, 2^256) by subtracting k·p, k = floor(x / 2^255) less one
 * when x is negative. */
static void fold_signed(uint64_t z[4], const uint64_t x[5]) {
  const uint64_t s = x[4] >> 63;
  const int64_t k = (int64_t)((x[4] << 1) | (x[3] >> 63)) - (int64_t)s;
  /* low 255 bits, plus 2^255 when negative, plus 19·k */
  const u128 k19 = (u128)(__int128)k * 19;
  const uint64_t ext = 0 - ((uint64_t)k >> 63);
  u128 c = (u128)x[0] + (uint64_t)k19;
  z[0] = (uint64_t)c;
  c = (u128)x[1] + (uint64_t)(k19 >> 64) + (uint64_t)(c >> 64);
  z[1] = (uint64_t)c;
  c = (u128)x[2] + ext + (uint64_t)(c >> 64);
  z[2] = (uint64_t)c;
  z[3] = ((x[3] & 0x7fffffffffffffffULL) | (s << 63)) + ext + (uint64_t)(c >> 64);
}

static __attribute__((noinline)) void inv_work(uint64_t z[4], const uint64_t x[4]) {
  struct inv_state st;
  static const uint64_t kP[4] = {0xffffffffffffffedULL, 0xffffffffffffffffULL,
                                 0xffffffffffffffffULL, 0x7fffffffffffffffULL};
  memcpy(st.f, kP, 32);
  curve25519_full_reduce(st.g, x);
  memset(st.u, 0, 32);
  memcpy(st.v, kInvTwo590, 32);
  int64_t d = 1;
  for (int batch = 0; batch < 10; batch++) {
    batch_matrix(&d, st.f[0], st.g[0], st.m);
    if (batch == 9) break;
    uint64_t nf[5], ng[5];
    lincomb(nf, st.m[0], st.f, st.m[1], st.g, 1);
    lincomb(ng, st.m[2], st.f, st.m[3], st.g, 1);
    /* Exact division by 2^59 of values whose magnitude stays below 2^255. */
    for (int i = 0; i < 4; i++) {
      st.f[i] = (nf[i] >> 59) | (nf[i + 1] << 5);
      st.g[i] = (ng[i] >> 59) | (ng[i + 1] << 5);
    }
    lincomb(st.t, st.m[0], st.u, st.m[1], st.v, 0);
    lincomb(nf, st.m[2], st.u, st.m[3], st.v, 0);
    fold_signed(st.u, st.t);
    fold_signed(st.v, nf);
  }
  /* f ends at ±1: its sign, from the low word of m00·f + m01·g, is applied to the result. */
  const uint64_t fsign =
      0 - ((((uint64_t)st.m[0] * st.f[0]) + ((uint64_t)st.m[1] * st.g[0])) >> 63);
  const int64_t a = (int64_t)(((uint64_t)st.m[0] ^ fsign) - fsign);
  const int64_t b = (int64_t)(((uint64_t)st.m[1] ^ fsign) - fsign);
  lincomb(st.t, a, st.u, b, st.v, 0);
  uint64_t r[4];
  fold_signed(r, st.t);
  curve25519_full_reduce(z, r);
  OPENSSL_cleanse(r, sizeof(r));
  OPENSSL_cleanse(&st, sizeof(st));
}

/* The work's temporaries (lincomb's included) lie below this frame: the burn wipes them. */
void bignum_inv_p25519(uint64_t z[4], const uint64_t x[4]) {
  inv_work(z, x);
  vrix_burn_stack();
}

__attribute__((noinline)) void vrix_burn_stack(void) {
  uint8_t area[4096];
  OPENSSL_cleanse(area, sizeof(area));
}
