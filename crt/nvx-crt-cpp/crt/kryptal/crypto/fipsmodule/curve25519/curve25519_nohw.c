/* The portable Curve25519 arithmetic: the field modulo p = 2^255 - 19 in five 51-bit limbs,
 * the edwards25519 group with its precomputed base-point tables, scalars modulo the group
 * order l, and the X25519 ladder and Ed25519 routines built on them. Nothing that handles a
 * secret branches on it or indexes memory by it; decoding and the double multiplication
 * used by verification handle public data only and run in variable time. */

#include <string.h>

#include <openssl/crypto.h>
#include <openssl/mem.h>
#include <openssl/sha.h>

#include "../../internal.h"
#include "internal.h"

/* Holds the product of two limbs: with both loose that is about 106 bits, and the sums of five
   such terms in the multiplier need still more. */
typedef unsigned __int128 uint128_t;

/* Selects the low 51 bits of a word. The same value is also limbs 1 to 4 of p, which is why
   fe_tobytes subtracts it there. */
#define MASK51 0x7ffffffffffffULL

#include "curve25519_tables.h"

/* Field arithmetic. */

static const uint8_t kZero32[32] = {0};

/* Schoolbook multiplication with the reduction folded in. Loose inputs are accepted and the result
   is tight. All input limbs are read into locals before out is written, so out may be the same
   array as either input, which the repeated squarings rely on. */
void fe_mul_impl(uint64_t out[5], const uint64_t in1[5], const uint64_t in2[5]) {
  const uint64_t f0 = in1[0], f1 = in1[1], f2 = in1[2], f3 = in1[3], f4 = in1[4];
  const uint64_t g0 = in2[0], g1 = in2[1], g2 = in2[2], g3 = in2[3], g4 = in2[4];
  /* 2^255 ≡ 19: products that reach past limb 4 come back multiplied by 19. */
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  /* Limb 1 times limb 4 has weight 2^(51·5) = 2^255, so it lands in h0 with the factor 19. For
     loose limbs below 3.3·2^51 each sum stays below 2^112, well inside 128 bits. */
  uint128_t h0 = (uint128_t)f0 * g0 + (uint128_t)f1 * g4_19 + (uint128_t)f2 * g3_19 +
                 (uint128_t)f3 * g2_19 + (uint128_t)f4 * g1_19;
  uint128_t h1 = (uint128_t)f0 * g1 + (uint128_t)f1 * g0 + (uint128_t)f2 * g4_19 +
                 (uint128_t)f3 * g3_19 + (uint128_t)f4 * g2_19;
  uint128_t h2 = (uint128_t)f0 * g2 + (uint128_t)f1 * g1 + (uint128_t)f2 * g0 +
                 (uint128_t)f3 * g4_19 + (uint128_t)f4 * g3_19;
  uint128_t h3 = (uint128_t)f0 * g3 + (uint128_t)f1 * g2 + (uint128_t)f2 * g1 +
                 (uint128_t)f3 * g0 + (uint128_t)f4 * g4_19;
  uint128_t h4 = (uint128_t)f0 * g4 + (uint128_t)f1 * g3 + (uint128_t)f2 * g2 +
                 (uint128_t)f3 * g1 + (uint128_t)f4 * g0;
  h1 += h0 >> 51;
  uint64_t r0 = (uint64_t)h0 & MASK51;
  h2 += h1 >> 51;
  uint64_t r1 = (uint64_t)h1 & MASK51;
  h3 += h2 >> 51;
  uint64_t r2 = (uint64_t)h2 & MASK51;
  h4 += h3 >> 51;
  const uint64_t r3 = (uint64_t)h3 & MASK51;
  /* The top sum has no factor 19 in its own terms, so c stays below about 2^57 and 19·c still fits
     in 64 bits. */
  const uint64_t c = (uint64_t)(h4 >> 51);
  const uint64_t r4 = (uint64_t)h4 & MASK51;
  r0 += 19 * c;
  r1 += r0 >> 51;
  r0 &= MASK51;
  /* One more partial carry is enough: after it limb 2 can exceed 51 bits by at most a unit, which
     the tight bound allows, so limbs 3 and 4 need no second pass. */
  r2 += r1 >> 51;
  r1 &= MASK51;
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
  out[4] = r4;
}

/* The wrappers share one multiplier and differ only in which argument types they take, so the
   compiler rejects a loose value where a tight one is required. */
static inline void fe_mul_ttt(fe *h, const fe *f, const fe *g) { fe_mul_impl(h->v, f->v, g->v); }
static inline void fe_mul_tlt(fe *h, const fe_loose *f, const fe *g) {
  fe_mul_impl(h->v, f->v, g->v);
}
static inline void fe_mul_tll(fe *h, const fe_loose *f, const fe_loose *g) {
  fe_mul_impl(h->v, f->v, g->v);
}
/* Squaring is plain multiplication by itself; h may equal f. */
static inline void fe_sq_tt(fe *h, const fe *f) { fe_mul_impl(h->v, f->v, f->v); }
static inline void fe_sq_tl(fe *h, const fe_loose *f) { fe_mul_impl(h->v, f->v, f->v); }

static inline void fe_0(fe *h) { memset(h, 0, sizeof(*h)); }
static inline void fe_loose_0(fe_loose *h) { memset(h, 0, sizeof(*h)); }
static inline void fe_1(fe *h) {
  memset(h, 0, sizeof(*h));
  h->v[0] = 1;
}
static inline void fe_loose_1(fe_loose *h) {
  memset(h, 0, sizeof(*h));
  h->v[0] = 1;
}
static inline void fe_copy(fe *h, const fe *f) { *h = *f; }
/* A tight value already meets the loose bound, so only the type changes and no limb needs work. */
static inline void fe_copy_lt(fe_loose *h, const fe *f) { memcpy(h->v, f->v, sizeof(h->v)); }

/* Two tight limbs add up to less than 2.2·2^51, which is loose, so no carry is done. The sum must
   pass through fe_carry or a multiplication before it can be an operand of another addition. */
static inline void fe_add(fe_loose *h, const fe *f, const fe *g) {
  for (int i = 0; i < 5; i++) h->v[i] = f->v[i] + g->v[i];
}

/* 2p in limbs keeps every difference positive. */
static inline void fe_sub(fe_loose *h, const fe *f, const fe *g) {
  /* 2^52 - 38 is twice the low limb of p, and 2^52 - 2 below is twice each other limb. A tight g
     limb is under 1.1·2^51 and so cannot underflow, and the result stays under 3.1·2^51, within
     the loose bound. */
  h->v[0] = f->v[0] + 0xfffffffffffdaULL - g->v[0];
  for (int i = 1; i < 5; i++) h->v[i] = f->v[i] + 0xffffffffffffeULL - g->v[i];
}

/* Computes 2p - f limb by limb. For f = 0 this gives 2p rather than 0, a valid form of zero that
   only fe_tobytes brings to its unique bytes. */
static inline void fe_neg(fe_loose *h, const fe *f) {
  h->v[0] = 0xfffffffffffdaULL - f->v[0];
  for (int i = 1; i < 5; i++) h->v[i] = 0xffffffffffffeULL - f->v[i];
}

/* Turns a loose value into a tight one without changing its residue, as needed before it can be
   added, subtracted or encoded. */
static inline void fe_carry(fe *h, const fe_loose *f) {
  uint64_t a0 = f->v[0], a1 = f->v[1], a2 = f->v[2], a3 = f->v[3], a4 = f->v[4];
  a1 += a0 >> 51;
  a0 &= MASK51;
  a2 += a1 >> 51;
  a1 &= MASK51;
  a3 += a2 >> 51;
  a2 &= MASK51;
  a4 += a3 >> 51;
  a3 &= MASK51;
  /* What leaves limb 4 has weight 2^255 and re-enters limb 0 times 19. A loose limb carries at
     most 3 or so, so this adds only a few dozen, and the two short carries that follow absorb it. */
  a0 += 19 * (a4 >> 51);
  a4 &= MASK51;
  a1 += a0 >> 51;
  a0 &= MASK51;
  a2 += a1 >> 51;
  a1 &= MASK51;
  h->v[0] = a0;
  h->v[1] = a1;
  h->v[2] = a2;
  h->v[3] = a3;
  h->v[4] = a4;
}

/* 2·f². */
static inline void fe_sq2_tt(fe *h, const fe *f) {
  fe t;
  fe_sq_tt(&t, f);
  fe_loose l;
  fe_add(&l, &t, &t);
  fe_carry(h, &l);
}

/* A small constant needs one product per limb and no cross terms, so this is much cheaper than a
   full multiplication. The carry chain is the one in fe_mul_impl and leaves a tight result. */
static void fe_mul121666(fe *h, const fe_loose *f) {
  uint128_t t[5];
  for (int i = 0; i < 5; i++) t[i] = (uint128_t)f->v[i] * 121666;
  t[1] += t[0] >> 51;
  uint64_t r0 = (uint64_t)t[0] & MASK51;
  t[2] += t[1] >> 51;
  uint64_t r1 = (uint64_t)t[1] & MASK51;
  t[3] += t[2] >> 51;
  uint64_t r2 = (uint64_t)t[2] & MASK51;
  t[4] += t[3] >> 51;
  const uint64_t r3 = (uint64_t)t[3] & MASK51;
  const uint64_t c = (uint64_t)(t[4] >> 51);
  const uint64_t r4 = (uint64_t)t[4] & MASK51;
  r0 += 19 * c;
  r1 += r0 >> 51;
  r0 &= MASK51;
  r2 += r1 >> 51;
  r1 &= MASK51;
  h->v[0] = r0;
  h->v[1] = r1;
  h->v[2] = r2;
  h->v[3] = r3;
  h->v[4] = r4;
}

/* Limb i starts at bit 51·i: limb 1 at bit 51 of the first word, limb 2 at bit 102 = 64 + 38, limb
   3 at 153 = 128 + 25, limb 4 at 204 = 192 + 12. Values from p to 2^255 - 1 are accepted
   unreduced, so a caller that needs a canonical input must check for itself. */
void fe_frombytes(fe *h, const uint8_t s[32]) {
  const uint64_t a0 = CRYPTO_load_u64_le(s), a1 = CRYPTO_load_u64_le(s + 8);
  const uint64_t a2 = CRYPTO_load_u64_le(s + 16), a3 = CRYPTO_load_u64_le(s + 24);
  h->v[0] = a0 & MASK51;
  h->v[1] = ((a0 >> 51) | (a1 << 13)) & MASK51;
  h->v[2] = ((a1 >> 38) | (a2 << 26)) & MASK51;
  h->v[3] = ((a2 >> 25) | (a3 << 39)) & MASK51;
  h->v[4] = (a3 >> 12) & MASK51; /* bit 255 dropped */
}

/* Writes the unique representative in [0, p), so two elements are equal exactly when their bytes
   are. */
void fe_tobytes(uint8_t s[32], const fe *f) {
  /* Subtract p with a borrow chain; a borrow out of the top limb means f was below p, and p
   * is added back under that mask. The input is tight, so its value is below 2p. */
  uint64_t h[5];
  uint64_t borrow;
  /* For f = 1 the low limb gives 1 - (2^51 - 19), whose low 51 bits are 20, with a borrow that
     runs through the upper limbs and leaves them 0. Adding p back gives 20 + 2^51 - 19 = 2^51 + 1,
     that is 1 and a carry that clears the rest. For f = p every difference is 0, nothing borrows
     and the result is 0. */
  int64_t t = (int64_t)f->v[0] - (int64_t)0x7ffffffffffedULL;
  h[0] = (uint64_t)t & MASK51;
  borrow = (uint64_t)t >> 63;
  for (int i = 1; i < 5; i++) {
    t = (int64_t)f->v[i] - (int64_t)MASK51 - (int64_t)borrow;
    h[i] = (uint64_t)t & MASK51;
    borrow = (uint64_t)t >> 63;
  }
  /* All ones when f was below p, otherwise zero. The addition below runs in both cases, so timing
     does not show which one occurred. */
  const uint64_t mask = 0 - borrow;
  uint64_t carry = 0;
  for (int i = 0; i < 5; i++) {
    const uint64_t add = (i == 0 ? 0x7ffffffffffedULL : MASK51) & mask;
    const uint64_t sum = h[i] + add + carry;
    h[i] = sum & MASK51;
    carry = sum >> 51;
  }
  /* The inverse of the split in fe_frombytes. Bit 255 of the output is always clear because the
     value is below p, which leaves it free for a sign. */
  CRYPTO_store_u64_le(s, h[0] | (h[1] << 51));
  CRYPTO_store_u64_le(s + 8, (h[1] >> 13) | (h[2] << 38));
  CRYPTO_store_u64_le(s + 16, (h[2] >> 26) | (h[3] << 25));
  CRYPTO_store_u64_le(s + 24, (h[3] >> 39) | (h[4] << 12));
}

/* Compares encoded bytes, not limbs, because zero can also be held as p or 2p. */
static int fe_isnonzero(const fe *f) {
  uint8_t s[32];
  fe_tobytes(s, f);
  return CRYPTO_memcmp(s, kZero32, sizeof(s)) != 0;
}

/* The sign of x is the parity of its canonical value. For nonzero x, x and p - x have opposite
   parity since p is odd, so one bit tells the two roots apart. */
static int fe_isnegative(const fe *f) {
  uint8_t s[32];
  fe_tobytes(s, f);
  return s[0] & 1;
}

/* Raises f to 2^n by n squarings. n must be at least 1, since the first squaring is done
   unconditionally. */
static void fe_sq_n(fe *h, const fe *f, int n) {
  fe_sq_tt(h, f);
  for (int i = 1; i < n; i++) fe_sq_tt(h, h);
}

/* Computes z^(p - 2), the inverse by Fermat's little theorem, with a fixed chain whose timing does
   not depend on z. Zero has no inverse and maps to zero. z is last read before out is written. */
void fe_loose_invert(fe *out, const fe_loose *z) {
  fe t0, t1, t2, t3;
  fe_sq_tl(&t0, z);
  fe_sq_tt(&t1, &t0);
  fe_sq_tt(&t1, &t1);
  fe_mul_tlt(&t1, z, &t1);
  fe_mul_ttt(&t0, &t0, &t1);
  fe_sq_tt(&t2, &t0);
  fe_mul_ttt(&t1, &t1, &t2);
  /* Here t1 is z^(2^5 - 1). Squaring n times and multiplying by the old value doubles the run of
     ones in the exponent: 5 becomes 10, then 20, 40, 50, 100, 200 and 250. */
  fe_sq_n(&t2, &t1, 5);
  fe_mul_ttt(&t1, &t2, &t1);
  fe_sq_n(&t2, &t1, 10);
  fe_mul_ttt(&t2, &t2, &t1);
  fe_sq_n(&t3, &t2, 20);
  fe_mul_ttt(&t2, &t3, &t2);
  fe_sq_n(&t2, &t2, 10);
  fe_mul_ttt(&t1, &t2, &t1);
  fe_sq_n(&t2, &t1, 50);
  fe_mul_ttt(&t2, &t2, &t1);
  fe_sq_n(&t3, &t2, 100);
  fe_mul_ttt(&t2, &t3, &t2);
  fe_sq_n(&t2, &t2, 50);
  fe_mul_ttt(&t1, &t2, &t1);
  fe_sq_n(&t1, &t1, 5);
  /* t1 is z^(2^255 - 32) and t0 is z^11, which gives the exponent 2^255 - 21 = p - 2. */
  fe_mul_ttt(out, &t1, &t0);
}

static void fe_invert(fe *out, const fe *z) {
  fe_loose l;
  fe_copy_lt(&l, z);
  fe_loose_invert(out, &l);
}

/* z^((p-5)/8) = z^(2^252 - 3). */
static void fe_pow_p58(fe *out, const fe *z) {
  /* The same chain as in fe_loose_invert up to z^(2^250 - 1). Two squarings then give 2^252 - 4,
     and the last product with z gives 2^252 - 3. Because z is read again at the end, it must stay
     unchanged throughout. */
  fe t0, t1, t2;
  fe_sq_tt(&t0, z);
  fe_sq_tt(&t1, &t0);
  fe_sq_tt(&t1, &t1);
  fe_mul_ttt(&t1, z, &t1);
  fe_mul_ttt(&t0, &t0, &t1);
  fe_sq_tt(&t0, &t0);
  fe_mul_ttt(&t0, &t1, &t0);
  fe_sq_n(&t1, &t0, 5);
  fe_mul_ttt(&t0, &t1, &t0);
  fe_sq_n(&t1, &t0, 10);
  fe_mul_ttt(&t1, &t1, &t0);
  fe_sq_n(&t2, &t1, 20);
  fe_mul_ttt(&t1, &t2, &t1);
  fe_sq_n(&t1, &t1, 10);
  fe_mul_ttt(&t0, &t1, &t0);
  fe_sq_n(&t1, &t0, 50);
  fe_mul_ttt(&t1, &t1, &t0);
  fe_sq_n(&t2, &t1, 100);
  fe_mul_ttt(&t1, &t2, &t1);
  fe_sq_n(&t1, &t1, 50);
  fe_mul_ttt(&t0, &t1, &t0);
  fe_sq_n(&t0, &t0, 2);
  fe_mul_ttt(out, &t0, z);
}

/* Swaps f and g when b is 1 and leaves them when it is 0; b must be one of the two, since it is
   widened to a full mask. Both operands are read and written either way. */
static inline void fe_cswap(fe *f, fe *g, uint64_t b) {
  const uint64_t m = 0 - b;
  for (int i = 0; i < 5; i++) {
    const uint64_t x = m & (f->v[i] ^ g->v[i]);
    f->v[i] ^= x;
    g->v[i] ^= x;
  }
}

/* Replaces t by u when b is 1, under the same mask rule as fe_cswap. */
static inline void fe_cmov_loose(fe_loose *t, const fe_loose *u, uint64_t b) {
  const uint64_t m = 0 - b;
  for (int i = 0; i < 5; i++) t->v[i] ^= m & (t->v[i] ^ u->v[i]);
}

/* Group operations. */

static void ge_p2_0(ge_p2 *h) {
  fe_0(&h->X);
  fe_1(&h->Y);
  fe_1(&h->Z);
}

/* The neutral element (0, 1), where T = X·Y/Z is 0. */
static void ge_p3_0(ge_p3 *h) {
  fe_0(&h->X);
  fe_1(&h->Y);
  fe_1(&h->Z);
  fe_0(&h->T);
}

/* The neutral element in this form: y + x = 1, y - x = 1 and 2dxy = 0. Adding it changes nothing,
   so a zero digit can go through the same addition as any other. */
static void ge_precomp_0(ge_precomp *h) {
  fe_loose_1(&h->yplusx);
  fe_loose_1(&h->yminusx);
  fe_loose_0(&h->xy2d);
}

static void ge_cached_0(ge_cached *h) {
  fe_loose_1(&h->YplusX);
  fe_loose_1(&h->YminusX);
  fe_loose_1(&h->Z);
  fe_loose_0(&h->T2d);
}

static void ge_p3_to_p2(ge_p2 *r, const ge_p3 *p) {
  fe_copy(&r->X, &p->X);
  fe_copy(&r->Y, &p->Y);
  fe_copy(&r->Z, &p->Z);
}

/* Recovers x from y and a sign bit through the curve equation -x² + y² = 1 + d·x²·y². Returns 1 on
   success and 0 otherwise; h may already be partly written when it returns 0, so it must not be
   used then. */
int x25519_ge_frombytes_vartime(ge_p3 *h, const uint8_t s[32]) {
  fe u, v, uv, vxx, check;
  fe_loose tmp;
  fe_frombytes(&h->Y, s);
  /* A y of p or more does not encode a point. */
  uint8_t y_bytes[32], s_clear[32];
  /* fe_tobytes reduces, so the bytes match the input only if y was below p. The encoding of p
     itself, for example, comes back as 0 and is refused. The sign bit is cleared first as it is
     not part of y. */
  fe_tobytes(y_bytes, &h->Y);
  memcpy(s_clear, s, 32);
  s_clear[31] &= 0x7f;
  if (CRYPTO_memcmp(y_bytes, s_clear, 32) != 0) return 0;

  fe_1(&h->Z);
  fe_sq_tt(&v, &h->Y);
  fe_mul_ttt(&vxx, &v, &k25519d);
  fe_sub(&tmp, &v, &h->Z); /* u = y² - 1 */
  fe_carry(&u, &tmp);
  fe_add(&tmp, &vxx, &h->Z); /* v = d·y² + 1 */
  fe_carry(&v, &tmp);

  /* x = u·(u·v)^((p-5)/8): then v·x² = ±u when u/v has a square root. */
  fe_mul_ttt(&uv, &u, &v);
  /* With this x, v·x² = u·(u·v)^((p-1)/4). The power is 1 or -1 when u·v is a nonzero square,
     which is the same condition as u/v being one. */
  fe_pow_p58(&h->X, &uv);
  fe_mul_ttt(&h->X, &h->X, &u);

  fe_sq_tt(&vxx, &h->X);
  fe_mul_ttt(&vxx, &vxx, &v);
  fe_sub(&tmp, &vxx, &u);
  fe_carry(&check, &tmp);
  /* If v·x² is u, x is the root. If it is -u, multiplying x by sqrt(-1) flips the sign of x² and
     repairs it. If it is neither, no x fits this y. */
  if (fe_isnonzero(&check)) {
    fe_add(&tmp, &vxx, &u);
    fe_carry(&check, &tmp);
    if (fe_isnonzero(&check)) return 0;
    fe_mul_ttt(&h->X, &h->X, &k25519sqrtm1);
  }
  /* Both x and -x satisfy the equation, so the one with the requested parity is taken. */
  if (fe_isnegative(&h->X) != (s[31] >> 7)) {
    fe_loose t;
    fe_neg(&t, &h->X);
    fe_carry(&h->X, &t);
    /* x = 0 with the sign bit set is not a valid encoding. */
    if (!fe_isnonzero(&h->X)) return 0;
  }
  fe_mul_ttt(&h->T, &h->X, &h->Y);
  return 1;
}

/* Encodes the affine point as y with the parity of x in bit 255. It costs one field inversion, so
   callers convert once at the end. */
void x25519_ge_tobytes(uint8_t s[32], const ge_p2 *h) {
  fe recip, x, y;
  fe_invert(&recip, &h->Z);
  fe_mul_ttt(&x, &h->X, &recip);
  fe_mul_ttt(&y, &h->Y, &recip);
  fe_tobytes(s, &y);
  /* y is below p, so bit 255 is still 0 and the exclusive-or simply sets it. */
  s[31] ^= (uint8_t)(fe_isnegative(&x) << 7);
}

/* Prepares the sums and the product 2d·T that an addition needs from its second operand, so they
   are computed once for a point that is added many times. */
void x25519_ge_p3_to_cached(ge_cached *r, const ge_p3 *p) {
  fe_add(&r->YplusX, &p->Y, &p->X);
  fe_sub(&r->YminusX, &p->Y, &p->X);
  fe_copy_lt(&r->Z, &p->Z);
  fe t;
  fe_mul_ttt(&t, &p->T, &k25519d2);
  fe_copy_lt(&r->T2d, &t);
}

/* A completed point stands for x = X/Z, y = Y/T, and these products bring both over the common
   denominator Z·T. T is not produced, which saves one multiplication when a doubling comes next. */
void x25519_ge_p1p1_to_p2(ge_p2 *r, const ge_p1p1 *p) {
  fe_mul_tll(&r->X, &p->X, &p->T);
  fe_mul_tll(&r->Y, &p->Y, &p->Z);
  fe_mul_tll(&r->Z, &p->Z, &p->T);
}

/* As the conversion to ge_p2, plus T = X·Y, which equals X·Y/Z of the new coordinates. An addition
   reads T, so this form is needed before one. */
void x25519_ge_p1p1_to_p3(ge_p3 *r, const ge_p1p1 *p) {
  fe_mul_tll(&r->X, &p->X, &p->T);
  fe_mul_tll(&r->Y, &p->Y, &p->Z);
  fe_mul_tll(&r->Z, &p->Z, &p->T);
  fe_mul_tll(&r->T, &p->X, &p->Y);
}

static void ge_p2_dbl(ge_p1p1 *r, const ge_p2 *p) {
  fe trX, trZ, trT, t0;
  fe_sq_tt(&trX, &p->X);
  fe_sq_tt(&trZ, &p->Y);
  fe_sq2_tt(&trT, &p->Z);
  /* r->Y serves as scratch for X + Y. Its square less X² + Y² is 2XY, which saves a separate
     product. */
  fe_add(&r->Y, &p->X, &p->Y);
  fe_sq_tl(&t0, &r->Y);
  fe_add(&r->Y, &trZ, &trX);
  fe_sub(&r->Z, &trZ, &trX);
  /* The sum and the difference are loose, but fe_sub takes tight operands, so each is carried
     first. trZ is reused for both, and it holds Y² until the two lines above have read it. */
  fe_carry(&trZ, &r->Y);
  fe_sub(&r->X, &t0, &trZ);
  fe_carry(&trZ, &r->Z);
  fe_sub(&r->T, &trT, &trZ);
}

static void ge_p3_dbl(ge_p1p1 *r, const ge_p3 *p) {
  ge_p2 q;
  ge_p3_to_p2(&q, p);
  ge_p2_dbl(r, &q);
}

/* Adds an affine point, whose Z is 1, and so needs one multiplication less than x25519_ge_add. The
   formula is complete on this curve: the neutral element, equal points and opposite points need no
   special case. */
static void ge_madd(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q) {
  fe trY, trZ, trT;
  fe_add(&r->X, &p->Y, &p->X);
  fe_sub(&r->Y, &p->Y, &p->X);
  fe_mul_tll(&trZ, &r->X, &q->yplusx);
  fe_mul_tll(&trY, &r->Y, &q->yminusx);
  fe_mul_tlt(&trT, &q->xy2d, &p->T);
  fe_add(&r->T, &p->Z, &p->Z);
  fe_sub(&r->X, &trZ, &trY);
  fe_add(&r->Y, &trZ, &trY);
  fe_carry(&trZ, &r->T);
  fe_add(&r->Z, &trZ, &trT);
  fe_sub(&r->T, &trZ, &trT);
}

/* Adds -q. Negating a point swaps y + x with y - x and flips the sign of 2dxy, hence the exchanged
   table fields and the exchanged sum and difference at the end. */
static void ge_msub(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q) {
  fe trY, trZ, trT;
  fe_add(&r->X, &p->Y, &p->X);
  fe_sub(&r->Y, &p->Y, &p->X);
  fe_mul_tll(&trZ, &r->X, &q->yminusx);
  fe_mul_tll(&trY, &r->Y, &q->yplusx);
  fe_mul_tlt(&trT, &q->xy2d, &p->T);
  fe_add(&r->T, &p->Z, &p->Z);
  fe_sub(&r->X, &trZ, &trY);
  fe_add(&r->Y, &trZ, &trY);
  fe_carry(&trZ, &r->T);
  fe_sub(&r->Z, &trZ, &trT);
  fe_add(&r->T, &trZ, &trT);
}

/* The general addition, with the products named as in ge_madd and an extra one for the two Z
   coordinates. It also holds when q is p itself, which the comb below uses as a doubling. */
void x25519_ge_add(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q) {
  fe trX, trY, trZ, trT;
  fe_add(&r->X, &p->Y, &p->X);
  fe_sub(&r->Y, &p->Y, &p->X);
  fe_mul_tll(&trZ, &r->X, &q->YplusX);
  fe_mul_tll(&trY, &r->Y, &q->YminusX);
  fe_mul_tlt(&trT, &q->T2d, &p->T);
  fe_mul_tlt(&trX, &q->Z, &p->Z);
  fe_add(&r->T, &trX, &trX);
  fe_sub(&r->X, &trZ, &trY);
  fe_add(&r->Y, &trZ, &trY);
  fe_carry(&trZ, &r->T);
  fe_add(&r->Z, &trZ, &trT);
  fe_sub(&r->T, &trZ, &trT);
}

void x25519_ge_sub(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q) {
  fe trX, trY, trZ, trT;
  fe_add(&r->X, &p->Y, &p->X);
  fe_sub(&r->Y, &p->Y, &p->X);
  fe_mul_tll(&trZ, &r->X, &q->YminusX);
  fe_mul_tll(&trY, &r->Y, &q->YplusX);
  fe_mul_tlt(&trT, &q->T2d, &p->T);
  fe_mul_tlt(&trX, &q->Z, &p->Z);
  fe_add(&r->T, &trX, &trX);
  fe_sub(&r->X, &trZ, &trY);
  fe_add(&r->Y, &trZ, &trY);
  fe_carry(&trZ, &r->T);
  fe_sub(&r->Z, &trZ, &trT);
  fe_add(&r->T, &trZ, &trT);
}

static void cmov(ge_precomp *t, const ge_precomp *u, uint64_t b) {
  fe_cmov_loose(&t->yplusx, &u->yplusx, b);
  fe_cmov_loose(&t->yminusx, &u->yminusx, b);
  fe_cmov_loose(&t->xy2d, &u->xy2d, b);
}

/* 1 when b == c, from the borrow of (b ^ c) - 1, without a branch. */
static uint64_t equal(uint32_t b, uint32_t c) {
  /* For equal inputs x - 1 wraps to 0xffffffff and its top bit is 1; for the small nonzero x used
     here the top bit stays 0. */
  const uint32_t x = b ^ c;
  return (uint64_t)((x - 1) >> 31) & 1;
}

/* b·256^pos·B for a digit b in [-8, 8], reading every entry of the row. */
static void table_select(ge_precomp *t, int pos, signed char b) {
  /* For b = -3 the sign bit gives 1, and babs is -3 - (-3·2) = 3. */
  const uint64_t bnegative = (uint64_t)((uint32_t)(int32_t)b >> 31);
  const uint32_t babs = (uint32_t)(b - (((-(int)bnegative) & b) * 2));
  ge_precomp_0(t);
  /* Scans all eight entries and keeps at most one. A digit of 0 matches none, so t stays the
     neutral element. */
  for (uint32_t j = 1; j <= 8; j++) cmov(t, &k25519Precomp[pos][j - 1], equal(babs, j));
  ge_precomp minust;
  /* The negative is always computed and then taken only if b was negative. The product term is
     carried first because fe_neg requires a tight value. */
  minust.yplusx = t->yminusx;
  minust.yminusx = t->yplusx;
  fe tmp;
  fe_carry(&tmp, &t->xy2d);
  fe_neg(&minust.xy2d, &tmp);
  cmov(t, &minust, bnegative);
}

/* Writes a in 64 signed digits of radix 16. The odd digits are summed first, multiplied by 16
   through four doublings, and then the even digits are added, so one table row per power of 256
   serves both halves. */
void x25519_ge_scalarmult_base(ge_p3 *h, const uint8_t a[32]) {
  signed char e[64];
  for (int i = 0; i < 32; i++) {
    e[2 * i] = (signed char)(a[i] & 15);
    e[2 * i + 1] = (signed char)((a[i] >> 4) & 15);
  }
  /* Signed digits in [-8, 8]. */
  signed char carry = 0;
  /* A nibble of 9 becomes 9 - 16 = -7 with a carry of 1, and 7 stays 7, so these digits end in
     [-8, 7]. Eight table entries then suffice in place of fifteen. */
  for (int i = 0; i < 63; i++) {
    e[i] = (signed char)(e[i] + carry);
    carry = (signed char)((e[i] + 8) >> 4);
    e[i] = (signed char)(e[i] - carry * 16);
  }
  /* The last digit is not split again. For a below 2^255 its nibble is at most 7, so with the
     carry it reaches at most 8, the largest digit the table holds. */
  e[63] = (signed char)(e[63] + carry);

  ge_p1p1 r;
  ge_p2 s;
  ge_precomp t;
  ge_p3_0(h);
  for (int i = 1; i < 64; i += 2) {
    table_select(&t, i / 2, e[i]);
    ge_madd(&r, h, &t);
    x25519_ge_p1p1_to_p3(h, &r);
  }
  /* Four doublings multiply the odd half by 16. The intermediate results skip T, and only the last
     conversion makes it for the additions that follow. */
  ge_p3_dbl(&r, h);
  x25519_ge_p1p1_to_p2(&s, &r);
  ge_p2_dbl(&r, &s);
  x25519_ge_p1p1_to_p2(&s, &r);
  ge_p2_dbl(&r, &s);
  x25519_ge_p1p1_to_p2(&s, &r);
  ge_p2_dbl(&r, &s);
  x25519_ge_p1p1_to_p3(h, &r);
  for (int i = 0; i < 64; i += 2) {
    table_select(&t, i / 2, e[i]);
    ge_madd(&r, h, &t);
    x25519_ge_p1p1_to_p3(h, &r);
  }
  /* The digits are the scalar in another form, and the selected entry and working points depend on
     them, so they are wiped before returning. */
  OPENSSL_cleanse(e, sizeof(e));
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&r, sizeof(r));
  OPENSSL_cleanse(&s, sizeof(s));
}

static void cmov_cached(ge_cached *t, const ge_cached *u, uint64_t b) {
  fe_cmov_loose(&t->YplusX, &u->YplusX, b);
  fe_cmov_loose(&t->YminusX, &u->YminusX, b);
  fe_cmov_loose(&t->Z, &u->Z, b);
  fe_cmov_loose(&t->T2d, &u->T2d, b);
}

/* Fixed 4-bit windows from the top: four doublings and one addition for each of the 64 nibbles,
   whatever their value. It builds its table for A on each call. */
void x25519_ge_scalarmult(ge_p2 *r, const uint8_t scalar[32], const ge_p3 *A) {
  ge_p2 Ai_p2[8];
  ge_cached Ai[16];
  ge_p1p1 t;
  ge_cached_0(&Ai[0]);
  x25519_ge_p3_to_cached(&Ai[1], A);
  ge_p3_to_p2(&Ai_p2[1], A);
  /* Fills 0·A to 15·A: entry i is twice entry i/2, and entry i + 1 adds A to that. */
  for (unsigned i = 2; i < 16; i += 2) {
    ge_p2_dbl(&t, &Ai_p2[i / 2]);
    ge_p3 u;
    x25519_ge_p1p1_to_p3(&u, &t);
    x25519_ge_p3_to_cached(&Ai[i], &u);
    /* Only entries 1 to 7 are ever doubled, so the projective copies stop there. */
    if (i < 8) ge_p3_to_p2(&Ai_p2[i], &u);
    x25519_ge_add(&t, A, &Ai[i]);
    x25519_ge_p1p1_to_p3(&u, &t);
    x25519_ge_p3_to_cached(&Ai[i + 1], &u);
    if (i < 7) ge_p3_to_p2(&Ai_p2[i + 1], &u);
  }
  ge_p2_0(r);
  ge_p3 u;
  for (unsigned i = 0; i < 256; i += 4) {
    ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p2(r, &t);
    ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p2(r, &t);
    ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p2(r, &t);
    ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p3(&u, &t);
    /* At i = 0 this is the high nibble of byte 31, at i = 4 its low nibble, and at i = 252 the low
       nibble of byte 0. */
    const uint8_t index = (uint8_t)((scalar[31 - i / 8] >> (4 - (i & 4))) & 15);
    ge_cached selected;
    ge_cached_0(&selected);
    /* Every entry is read so that the access pattern does not reveal the nibble. Entry 0 is the
       neutral element, so a zero nibble costs the same addition. */
    for (unsigned j = 0; j < 16; j++) cmov_cached(&selected, &Ai[j], equal(index, j));
    x25519_ge_add(&t, &u, &selected);
    x25519_ge_p1p1_to_p2(r, &t);
  }
  OPENSSL_cleanse(Ai, sizeof(Ai));
  OPENSSL_cleanse(Ai_p2, sizeof(Ai_p2));
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&u, sizeof(u));
}

void x25519_ge_scalarmult_small_precomp(ge_p3 *h, const uint8_t a[32],
                                        const uint8_t precomp_table[15 * 2 * 32]) {
  /* Entry j - 1 is the sum of 2^(64k)·P over the set bits k of j, as affine x then y. */
  ge_precomp multiples[15];
  /* Converts each affine pair to the form ge_madd takes. The coordinates are used as given,
     without a check that they lie on the curve. */
  for (int i = 0; i < 15; i++) {
    fe x, y, xy, t;
    fe_frombytes(&x, precomp_table + 64 * i);
    fe_frombytes(&y, precomp_table + 64 * i + 32);
    fe_add(&multiples[i].yplusx, &y, &x);
    fe_sub(&multiples[i].yminusx, &y, &x);
    fe_mul_ttt(&xy, &x, &y);
    fe_mul_ttt(&t, &xy, &k25519d2);
    fe_copy_lt(&multiples[i].xy2d, &t);
  }
  ge_p3_0(h);
  /* Four scalar bits, 64 positions apart, are handled per step, so 64 doublings cover 256 bits. */
  for (int i = 63; i >= 0; i--) {
    uint32_t index = 0;
    for (int k = 0; k < 4; k++) {
      /* At i = 5 the index collects bits 5, 69, 133 and 197 of a, and bit k of the index selects
         2^(64k)·P. */
      index |= (uint32_t)((a[8 * k + i / 8] >> (i & 7)) & 1) << k;
    }
    ge_precomp e;
    ge_precomp_0(&e);
    for (uint32_t j = 1; j < 16; j++) cmov(&e, &multiples[j - 1], equal(index, j));
    ge_cached cached;
    ge_p1p1 r;
    /* Doubles h by adding it to itself, which the complete formula permits, also for the neutral
       element at the start. */
    x25519_ge_p3_to_cached(&cached, h);
    x25519_ge_add(&r, h, &cached);
    x25519_ge_p1p1_to_p3(h, &r);
    ge_madd(&r, h, &e);
    x25519_ge_p1p1_to_p3(h, &r);
  }
  OPENSSL_cleanse(multiples, sizeof(multiples));
}

/* Signed sliding-window digits of a: each 0 or odd in [-15, 15]. */
static void slide(signed char *r, const uint8_t *a) {
  for (int i = 0; i < 256; i++) r[i] = (signed char)(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; i++) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; b++) {
      if (!r[i + b]) continue;
      /* Absorbs a later 1 bit when the digit stays within 15: bits 0 and 2 give 1 + 4 = 5, and
         position 2 becomes 0. */
      if (r[i] + (r[i + b] << b) <= 15) {
        r[i] = (signed char)(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -15) {
        /* Subtracting instead of adding needs a carry of 1 at position i + b. For 17, bits 0 and 4
           give 1 + 16 > 15, so the digit becomes -15 and the carry moves to position 5: -15 + 32 =
           17. */
        r[i] = (signed char)(r[i] - (r[i + b] << b));
        /* Ripples the carry through ones to the next zero. Past position 255 it would be lost, so
           the digits represent a only when its top bits leave room, as they do for a value below
           l. */
        for (int k = i + b; k < 256; k++) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

void ge_double_scalarmult_vartime(ge_p2 *r, const uint8_t a[32], const ge_p3 *A,
                                  const uint8_t b[32]) {
  /* Both digit strings share one run of doublings. Zero digits are skipped, so timing and memory
     access depend on the scalars. */
  signed char aslide[256], bslide[256];
  ge_cached Ai[8]; /* A, 3A, 5A, ..., 15A */
  ge_p1p1 t;
  ge_p3 u, A2;
  slide(aslide, a);
  slide(bslide, b);
  x25519_ge_p3_to_cached(&Ai[0], A);
  ge_p3_dbl(&t, A);
  x25519_ge_p1p1_to_p3(&A2, &t);
  /* Each odd multiple is the previous one plus 2A. */
  for (int i = 0; i < 7; i++) {
    x25519_ge_add(&t, &A2, &Ai[i]);
    x25519_ge_p1p1_to_p3(&u, &t);
    x25519_ge_p3_to_cached(&Ai[i + 1], &u);
  }
  ge_p2_0(r);
  int i;
  /* Skips leading zeros. If both scalars are 0, i reaches -1 and r remains the neutral element. */
  for (i = 255; i >= 0; i--) {
    if (aslide[i] || bslide[i]) break;
  }
  for (; i >= 0; i--) {
    ge_p2_dbl(&t, r);
    /* Digits are odd, so 1, 3, ..., 15 map to entries 0 to 7 when halved. The conversion to ge_p3
       happens only when an addition follows, since only that reads T. */
    if (aslide[i] > 0) {
      x25519_ge_p1p1_to_p3(&u, &t);
      x25519_ge_add(&t, &u, &Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      x25519_ge_p1p1_to_p3(&u, &t);
      x25519_ge_sub(&t, &u, &Ai[(-aslide[i]) / 2]);
    }
    if (bslide[i] > 0) {
      x25519_ge_p1p1_to_p3(&u, &t);
      ge_madd(&t, &u, &k25519Bi[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      x25519_ge_p1p1_to_p3(&u, &t);
      ge_msub(&t, &u, &k25519Bi[(-bslide[i]) / 2]);
    }
    x25519_ge_p1p1_to_p2(r, &t);
  }
}

/* Scalars modulo l = 2^252 + 27742317777372353535851937790883648493, as signed 21-bit
 * digits. */

/* Digit k (bits 21k to 21k + 20, or all bits from 21k for the last digit) of an |n|-byte
 * little-endian number. */
static int64_t load_digit(const uint8_t *in, size_t n, int k, int last) {
  const size_t bit = 21 * (size_t)k;
  uint64_t w = 0;
  /* Five bytes always cover a digit: at most 7 bits of offset plus 21. The bound on n keeps the
     read inside the input, where the last digit takes 25 bits of a 32-byte number and 29 of a
     64-byte one. */
  for (size_t i = 0; i < 5 && bit / 8 + i < n; i++) w |= (uint64_t)in[bit / 8 + i] << (8 * i);
  w >>= bit % 8;
  return (int64_t)(last ? w : (w & 0x1fffff));
}

/* 2^252 ≡ 666643 + 470296·2^21 + 654183·2^42 - 997805·2^63 + 136657·2^84 - 683901·2^105. */
static void fold(int64_t *s, int k) {
  /* Digit k has weight 2^(21k) = 2^(21(k - 12))·2^252, so it can be replaced by six multiples
     twelve to seven places lower. The value modulo l is unchanged. */
  s[k - 12] += s[k] * 666643;
  s[k - 11] += s[k] * 470296;
  s[k - 10] += s[k] * 654183;
  s[k - 9] -= s[k] * 997805;
  s[k - 8] += s[k] * 136657;
  s[k - 7] -= s[k] * 683901;
  s[k] = 0;
}

/* Leaves the digit in [-2^20, 2^20), so later products stay small: 2^20 becomes -2^20 with a carry
   of 1. The shift must round down for negative values, and the multiplication avoids a left shift
   of a negative number. */
static void carry_rounded(int64_t *s, int i) {
  const int64_t carry = (s[i] + (1 << 20)) >> 21;
  s[i + 1] += carry;
  s[i] -= carry * (1 << 21);
}

/* Leaves the digit in [0, 2^21), the form packing needs: -1 becomes 2^21 - 1 with a carry of -1. */
static void carry_plain(int64_t *s, int i) {
  const int64_t carry = s[i] >> 21;
  s[i + 1] += carry;
  s[i] -= carry * (1 << 21);
}

/* From 24 digits with s[18..23] folded already: the rest of the reduction and the packing. */
static void sc_finish(uint8_t out[32], int64_t *s) {
  /* Removes digits 18 to 23, adding into digits 6 to 16. Those are then carried before digits 12
     to 17 are multiplied in their turn, which keeps the products within 64 bits. */
  for (int k = 23; k >= 18; k--) fold(s, k);
  for (int i = 6; i <= 16; i += 2) carry_rounded(s, i);
  for (int i = 7; i <= 15; i += 2) carry_rounded(s, i);
  for (int k = 17; k >= 12; k--) fold(s, k);
  for (int i = 0; i <= 10; i += 2) carry_rounded(s, i);
  for (int i = 1; i <= 11; i += 2) carry_rounded(s, i);
  /* The carries out of digit 11 have refilled digit 12, so it is folded again here, and once more
     after the plain carries. */
  fold(s, 12);
  for (int i = 0; i <= 11; i++) carry_plain(s, i);
  fold(s, 12);
  for (int i = 0; i <= 10; i++) carry_plain(s, i);
  /* Every digit is now in [0, 2^21) (the top one may run past bit 251 by a few bits). */
  memset(out, 0, 32);
  for (int k = 0; k < 12; k++) {
    const size_t bit = 21 * (size_t)k;
    /* Digit 1 starts at bit 21, so it is shifted by 5 and written from byte 2. Neighbouring digits
       share bytes, hence the or into a cleared buffer. */
    const uint64_t w = (uint64_t)s[k] << (bit % 8);
    for (size_t i = 0; i < 5 && bit / 8 + i < 32; i++) out[bit / 8 + i] |= (uint8_t)(w >> (8 * i));
  }
}

/* Digits are loaded before anything is written, so the result can go over the input. Bytes 32 to
   63 keep their old contents. */
void x25519_sc_reduce(uint8_t s[64]) {
  int64_t d[24];
  for (int k = 0; k < 24; k++) d[k] = load_digit(s, 64, k, k == 23);
  sc_finish(s, d);
  OPENSSL_cleanse(d, sizeof(d));
}

/* All three inputs are split into digits before s is written, so s may overlap them. They need not
   be below l, since the whole 256 bits are loaded. */
void sc_muladd(uint8_t s[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  int64_t ad[12], bd[12], d[24];
  for (int k = 0; k < 12; k++) {
    ad[k] = load_digit(a, 32, k, k == 11);
    bd[k] = load_digit(b, 32, k, k == 11);
    d[k] = load_digit(c, 32, k, k == 11);
  }
  for (int k = 12; k < 24; k++) d[k] = 0;
  /* Accumulates a·b on top of c without carrying. The top digits have up to 25 bits, so the sums
     stay far below 2^63. */
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j < 12; j++) d[i + j] += ad[i] * bd[j];
  }
  /* Brings the sums back to about 21 bits and moves the excess of digit 22 into digit 23, which
     has no product of its own. Without this the multiplications in fold could overflow. */
  for (int i = 0; i <= 22; i += 2) carry_rounded(d, i);
  for (int i = 1; i <= 21; i += 2) carry_rounded(d, i);
  sc_finish(s, d);
  OPENSSL_cleanse(ad, sizeof(ad));
  OPENSSL_cleanse(bd, sizeof(bd));
  OPENSSL_cleanse(d, sizeof(d));
}

/* X25519 (RFC 7748). */

void x25519_scalar_mult_generic_nohw(uint8_t out[32], const uint8_t scalar[32],
                                     const uint8_t point[32]) {
  fe x1, x2, z2, x3, z3, tmp0, tmp1;
  fe_loose x2l, z2l, x3l, tmp0l, tmp1l;
  uint8_t e[32];
  memcpy(e, scalar, 32);
  /* Clamps a private copy: a multiple of 8 removes any small-order component of the point, and bit
     254 set with bit 255 clear fixes the position of the top bit. */
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;

  fe_frombytes(&x1, point);
  fe_1(&x2);
  fe_0(&z2);
  fe_copy(&x3, &x1);
  fe_1(&z3);

  uint64_t swap = 0;
  /* Montgomery ladder: (x2 : z2) and (x3 : z3) hold consecutive multiples of the point, so their
     difference is always x1. Each step does one doubling and one addition whatever the bit is. */
  for (int pos = 254; pos >= 0; pos--) {
    const uint64_t b = 1 & (e[pos / 8] >> (pos & 7));
    /* Swaps only when the bit differs from the previous one, which merges undoing one step's swap
       with doing the next. For bits 1, 1 the exclusive-or is 0 and the pairs stay put. */
    swap ^= b;
    fe_cswap(&x2, &x3, swap);
    fe_cswap(&z2, &z3, swap);
    swap = b;
    fe_sub(&tmp0l, &x3, &z3);           /* D */
    fe_sub(&tmp1l, &x2, &z2);           /* B */
    fe_add(&x2l, &x2, &z2);             /* A */
    fe_add(&z2l, &x3, &z3);             /* C */
    fe_mul_tll(&z3, &tmp0l, &x2l);      /* DA */
    fe_mul_tll(&z2, &z2l, &tmp1l);      /* CB */
    fe_sq_tl(&tmp0, &tmp1l);            /* BB */
    fe_sq_tl(&tmp1, &x2l);              /* AA */
    fe_add(&x3l, &z3, &z2);             /* DA + CB */
    fe_sub(&z2l, &z3, &z2);             /* DA - CB */
    fe_mul_ttt(&x2, &tmp1, &tmp0);      /* AA·BB */
    fe_sub(&tmp1l, &tmp1, &tmp0);       /* E = AA - BB */
    fe_sq_tl(&z2, &z2l);                /* (DA - CB)² */
    fe_mul121666(&z3, &tmp1l);          /* 121666·E */
    fe_sq_tl(&x3, &x3l);                /* (DA + CB)² */
    /* Since AA = BB + E, this equals AA + 121665·E, the usual form of the doubling. z3 must be
       used here before the next line overwrites it. */
    fe_add(&tmp0l, &tmp0, &z3);         /* BB + 121666·E */
    fe_mul_ttt(&z3, &x1, &z2);          /* x1·(DA - CB)² */
    fe_mul_tll(&z2, &tmp1l, &tmp0l);    /* E·(BB + 121666·E) */
  }
  fe_cswap(&x2, &x3, swap);
  fe_cswap(&z2, &z3, swap);

  /* If the result is the point at infinity, z2 is 0, its inverse comes out as 0 and so the output
     is all zero bytes. No error is reported here. */
  fe_invert(&z2, &z2);
  fe_mul_ttt(&x2, &x2, &z2);
  fe_tobytes(out, &x2);

  OPENSSL_cleanse(e, sizeof(e));
  OPENSSL_cleanse(&x1, sizeof(x1));
  OPENSSL_cleanse(&x2, sizeof(x2));
  OPENSSL_cleanse(&z2, sizeof(z2));
  OPENSSL_cleanse(&x3, sizeof(x3));
  OPENSSL_cleanse(&z3, sizeof(z3));
  OPENSSL_cleanse(&tmp0, sizeof(tmp0));
  OPENSSL_cleanse(&tmp1, sizeof(tmp1));
  OPENSSL_cleanse(&x2l, sizeof(x2l));
  OPENSSL_cleanse(&z2l, sizeof(z2l));
  OPENSSL_cleanse(&x3l, sizeof(x3l));
  OPENSSL_cleanse(&tmp0l, sizeof(tmp0l));
  OPENSSL_cleanse(&tmp1l, sizeof(tmp1l));
}

void x25519_public_from_private_nohw(uint8_t out_public_value[32],
                                     const uint8_t private_key[32]) {
  /* Uses the Edwards base-point table instead of the ladder and maps the result to the Montgomery
     u coordinate, where it matches the multiple of u = 9. */
  uint8_t e[32];
  memcpy(e, private_key, 32);
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
  ge_p3 A;
  x25519_ge_scalarmult_base(&A, e);
  /* u = (1 + y)/(1 - y) = (Z + Y)/(Z - Y). */
  fe_loose zplusy, zminusy;
  fe zminusy_inv;
  fe_add(&zplusy, &A.Z, &A.Y);
  fe_sub(&zminusy, &A.Z, &A.Y);
  /* Z - Y is not 0 here: that would need the neutral element, but the clamped scalar is a multiple
     of 8 from 2^254 up to 2^255, and 8·l is already larger. */
  fe_loose_invert(&zminusy_inv, &zminusy);
  fe_mul_tlt(&zminusy_inv, &zplusy, &zminusy_inv);
  fe_tobytes(out_public_value, &zminusy_inv);
  OPENSSL_cleanse(e, sizeof(e));
  OPENSSL_cleanse(&A, sizeof(A));
  OPENSSL_cleanse(&zplusy, sizeof(zplusy));
  OPENSSL_cleanse(&zminusy, sizeof(zminusy));
  OPENSSL_cleanse(&zminusy_inv, sizeof(zminusy_inv));
}

/* Ed25519's portable routines. */

void ed25519_public_key_from_hashed_seed_nohw(uint8_t out_public_key[32], uint8_t a[32]) {
  ge_p3 A;
  /* The scalar is used as given, without clamping, and must be below 2^255 for the digits of the
     base multiplication to hold. */
  x25519_ge_scalarmult_base(&A, a);
  ge_p2 A2;
  ge_p3_to_p2(&A2, &A);
  x25519_ge_tobytes(out_public_key, &A2);
  OPENSSL_cleanse(&A, sizeof(A));
  OPENSSL_cleanse(&A2, sizeof(A2));
}

void ed25519_sign_nohw(uint8_t out_sig[64], uint8_t r[64], const uint8_t *s, const uint8_t *A,
                       const void *message, size_t message_len, const uint8_t *dom2,
                       size_t dom2_len) {
  /* Reduces the 64-byte nonce in place, so the caller's r changes and its first 32 bytes are the
     scalar used from here on. */
  x25519_sc_reduce(r);
  ge_p3 R;
  x25519_ge_scalarmult_base(&R, r);
  ge_p2 R2;
  ge_p3_to_p2(&R2, &R);
  x25519_ge_tobytes(out_sig, &R2);
  uint8_t k[64];
  /* R must already be in out_sig, because the challenge hash covers it together with the public
     key and the message. */
  ed25519_sha512(k, dom2, dom2_len, out_sig, 32, A, 32, message, message_len);
  x25519_sc_reduce(k);
  /* S = k·s + r mod l fills the second half of the signature. r and s remain the caller's to
     clear. */
  sc_muladd(out_sig + 32, k, s, r);
  OPENSSL_cleanse(k, sizeof(k));
  OPENSSL_cleanse(&R, sizeof(R));
  OPENSSL_cleanse(&R2, sizeof(R2));
}

int ed25519_verify_nohw(uint8_t R_computed_encoded[32], const uint8_t public_key[32],
                        uint8_t R_expected[32], uint8_t S[32], const uint8_t *message,
                        size_t message_len, const uint8_t *dom2, size_t dom2_len) {
  ge_p3 A;
  if (!x25519_ge_frombytes_vartime(&A, public_key)) return 0;
  uint8_t k[64];
  ed25519_sha512(k, dom2, dom2_len, R_expected, 32, public_key, 32, message, message_len);
  x25519_sc_reduce(k);
  fe_loose t;
  /* Negating x also negates T = x·y, so both must change together for the point to stay
     consistent. With -A, the sum below is S·B - k·A. */
  fe_neg(&t, &A.X);
  fe_carry(&A.X, &t);
  fe_neg(&t, &A.T);
  fe_carry(&A.T, &t);
  ge_p2 R;
  ge_double_scalarmult_vartime(&R, k, &A, S);
  x25519_ge_tobytes(R_computed_encoded, &R);
  /* A return of 1 means only that the public key decoded. The caller still has to compare
     R_computed_encoded with R_expected to learn whether the signature holds. */
  return 1;
}

/* Succeeds for every canonical encoding of a curve point; the decoded point is discarded. */
int ed25519_check_public_key_nohw(const uint8_t public_key[32]) {
  ge_p3 A;
  return x25519_ge_frombytes_vartime(&A, public_key);
}
