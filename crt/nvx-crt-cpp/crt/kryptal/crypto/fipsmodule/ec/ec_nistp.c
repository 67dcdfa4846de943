/* Point arithmetic and scalar multiplication shared by the NIST curves with a = -3, over the
 * field callbacks of an ec_nistp_meth record. */

#include <openssl/mem.h>

#include "internal.h"

/* Computes multiples of curve points in Jacobian coordinates, where z = 0 means infinity and field
   operations go through the ctx record. The constant-time path recodes the scalar into signed odd
   digits with scalar_rwnaf, fetches each digit's multiple by scanning a whole table, negates it
   under a mask and adds it between runs of doublings; fix_even then takes back the one that the
   recoding adds to an even scalar. ec_nistp_scalar_mul builds its table from the input point,
   while ec_nistp_scalar_mul_base uses the precomputed generator table. ec_nistp_scalar_mul_public
   branches on NAF digits, so its timing depends on both scalars. */
#define LIMBS EC_NISTP_FELEM_MAX_LIMBS

typedef BN_ULONG felem_t[LIMBS];

static void felem_copy(const ec_nistp_meth *ctx, BN_ULONG *out, const BN_ULONG *in) {
  OPENSSL_memmove(out, in, ctx->felem_num_limbs * sizeof(BN_ULONG));
}

static void felem_cmovznz(const ec_nistp_meth *ctx, BN_ULONG *out, BN_ULONG t,
                          const BN_ULONG *z, const BN_ULONG *nz) {
  /* out = z when t is zero, nz otherwise. */
  BN_ULONG mask = ~bn_ct_is_zero_w(t);
  bn_select_words(out, mask, nz, z, ctx->felem_num_limbs);
}

/* A packed point is x, y and z back to back, limbs words each; the projective tables and the
   accumulators below share this layout. */
void ec_nistp_point_to_coordinates(BN_ULONG *x, BN_ULONG *y, BN_ULONG *z,
                                   const BN_ULONG *point, size_t limbs) {
  OPENSSL_memmove(x, point, limbs * sizeof(BN_ULONG));
  OPENSSL_memmove(y, point + limbs, limbs * sizeof(BN_ULONG));
  OPENSSL_memmove(z, point + 2 * limbs, limbs * sizeof(BN_ULONG));
}

void ec_nistp_coordinates_to_point(BN_ULONG *point, const BN_ULONG *x, const BN_ULONG *y,
                                   const BN_ULONG *z, size_t limbs) {
  OPENSSL_memmove(point, x, limbs * sizeof(BN_ULONG));
  OPENSSL_memmove(point + limbs, y, limbs * sizeof(BN_ULONG));
  OPENSSL_memmove(point + 2 * limbs, z, limbs * sizeof(BN_ULONG));
}

/* With delta = z^2, gamma = y^2 and beta = x gamma, this yields x' = alpha^2 - 8 beta, y' = alpha
   (4 beta - x') - 8 gamma^2 and z' = (y + z)^2 - gamma - delta = 2yz. Infinity stays infinity,
   since z = 0 makes 2yz zero. Outputs may be the input arrays, which the in-place doublings in the
   scalar loops rely on. */
void ec_nistp_point_double(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                           BN_ULONG *z_out, const BN_ULONG *x_in, const BN_ULONG *y_in,
                           const BN_ULONG *z_in) {
  felem_t delta, gamma, beta, ftmp, ftmp2, tmptmp, alpha, fourbeta;
  ctx->felem_sqr(delta, z_in);
  ctx->felem_sqr(gamma, y_in);
  ctx->felem_mul(beta, x_in, gamma);
  ctx->felem_sub(ftmp, x_in, delta);
  ctx->felem_add(ftmp2, x_in, delta);
  ctx->felem_add(tmptmp, ftmp2, ftmp2);
  ctx->felem_add(ftmp2, ftmp2, tmptmp);
  /* alpha = 3(x - delta)(x + delta) = 3x^2 - 3z^4, which matches the tangent's 3x^2 + a z^4 only
     because a = -3. */
  ctx->felem_mul(alpha, ftmp, ftmp2);
  ctx->felem_add(ftmp, y_in, z_in);  /* read before any output is written */
  ctx->felem_sqr(x_out, alpha);
  ctx->felem_add(fourbeta, beta, beta);
  ctx->felem_add(fourbeta, fourbeta, fourbeta);
  ctx->felem_add(tmptmp, fourbeta, fourbeta);
  ctx->felem_sub(x_out, x_out, tmptmp);
  ctx->felem_sqr(z_out, ftmp);
  ctx->felem_sub(z_out, z_out, gamma);
  ctx->felem_sub(z_out, z_out, delta);
  ctx->felem_sub(y_out, fourbeta, x_out);
  ctx->felem_add(gamma, gamma, gamma);
  ctx->felem_sqr(gamma, gamma);
  ctx->felem_mul(y_out, alpha, y_out);
  ctx->felem_add(gamma, gamma, gamma);
  ctx->felem_sub(y_out, y_out, gamma);
}

/* The sum is built in locals, so x3, y3 and z3 may be the arrays of point 1. With mixed set, z2 is
   taken as one and its multiplications are skipped, but it is still read for the infinity test and
   the final selection, so callers must pass the field's one. */
void ec_nistp_point_add(const ec_nistp_meth *ctx, BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3,
                        const BN_ULONG *x1, const BN_ULONG *y1, const BN_ULONG *z1, int mixed,
                        const BN_ULONG *x2, const BN_ULONG *y2, const BN_ULONG *z2) {
  felem_t x_out, y_out, z_out;
  BN_ULONG z1nz = ctx->felem_nz(z1);
  BN_ULONG z2nz = ctx->felem_nz(z2);
  felem_t z1z1, u1, s1, two_z1z2;
  ctx->felem_sqr(z1z1, z1);
  if (!mixed) {
    felem_t z2z2;
    ctx->felem_sqr(z2z2, z2);
    ctx->felem_mul(u1, x1, z2z2);
    ctx->felem_add(two_z1z2, z1, z2);
    ctx->felem_sqr(two_z1z2, two_z1z2);
    ctx->felem_sub(two_z1z2, two_z1z2, z1z1);
    ctx->felem_sub(two_z1z2, two_z1z2, z2z2);
    ctx->felem_mul(s1, z2, z2z2);
    ctx->felem_mul(s1, s1, y1);
  } else {
    felem_copy(ctx, u1, x1);
    ctx->felem_add(two_z1z2, z1, z1);
    felem_copy(ctx, s1, y1);
  }
  felem_t u2, h, r, s2, t;
  ctx->felem_mul(u2, x2, z1z1);
  ctx->felem_sub(h, u2, u1);
  BN_ULONG xneq = ctx->felem_nz(h);
  /* For P + (-P) only h is zero, which makes z_out zero, so infinity comes out without a special
     case. */
  ctx->felem_mul(z_out, h, two_z1z2);
  ctx->felem_mul(t, z1, z1z1);
  ctx->felem_mul(s2, y2, t);
  ctx->felem_sub(r, s2, s1);
  ctx->felem_add(r, r, r);
  BN_ULONG yneq = ctx->felem_nz(r);
  /* Equal finite points give h = r = 0, and the formulas below would return z = 0 instead of 2P.
     The z tests matter because an all-zero infinity also gives h = r = 0; without them, adding a
     point to it would double infinity and lose the point. */
  BN_ULONG is_nontrivial_double = bn_ct_is_zero_w(xneq | yneq) & ~bn_ct_is_zero_w(z1nz) &
                                  ~bn_ct_is_zero_w(z2nz);
  if (ec_declassify_points_equal(is_nontrivial_double)) {
    ec_nistp_point_double(ctx, x3, y3, z3, x1, y1, z1);
    return;
  }
  felem_t i, j, v, s1j;
  ctx->felem_add(i, h, h);
  ctx->felem_sqr(i, i);
  ctx->felem_mul(j, h, i);
  ctx->felem_mul(v, u1, i);
  ctx->felem_sqr(x_out, r);
  ctx->felem_sub(x_out, x_out, j);
  ctx->felem_sub(x_out, x_out, v);
  ctx->felem_sub(x_out, x_out, v);
  ctx->felem_sub(y_out, v, x_out);
  ctx->felem_mul(y_out, y_out, r);
  ctx->felem_mul(s1j, s1, j);
  ctx->felem_sub(y_out, y_out, s1j);
  ctx->felem_sub(y_out, y_out, s1j);
  /* If z1 is zero the sum is point 2, and if z2 is zero it is point 1; masks choose after the full
     computation. */
  felem_cmovznz(ctx, x_out, z1nz, x2, x_out);
  felem_cmovznz(ctx, y_out, z1nz, y2, y_out);
  felem_cmovznz(ctx, z_out, z1nz, z2, z_out);
  felem_cmovznz(ctx, x3, z2nz, x1, x_out);
  felem_cmovznz(ctx, y3, z2nz, y1, y_out);
  felem_cmovznz(ctx, z3, z2nz, z1, z_out);
}

#define RWNAF_WINDOW 5
#define RWNAF_MAX_DIGITS ((521 + RWNAF_WINDOW - 1) / RWNAF_WINDOW)

static BN_ULONG scalar_get_bit(const EC_SCALAR *scalar, size_t i) {
  return (scalar->words[i / BN_BITS2] >> (i % BN_BITS2)) & 1;
}

/* Writes n = ceil(bits / 5) odd digits whose sum of d_i 32^i is the scalar, or the scalar plus one
   when it is even. Digits lie in -31..31 and the top one is positive. For scalar 6 over 15 bits,
   the window starts as 6 | 1 = 7 and gives 7 - 32 = -25, then 1 - 32 = -31, then 1; -25 - 992 +
   1024 = 7. */
void scalar_rwnaf(int16_t *out, const EC_SCALAR *scalar, size_t bits) {
  const size_t n = (bits + RWNAF_WINDOW - 1) / RWNAF_WINDOW;
  const int16_t window_mask = (1 << (RWNAF_WINDOW + 1)) - 1;
  int16_t window = (int16_t)((scalar->words[0] & (BN_ULONG)window_mask) | 1);
  for (size_t i = 0; i + 1 < n; i++) {
    int16_t d = (int16_t)((window & window_mask) - (1 << RWNAF_WINDOW));
    out[i] = d;
    /* window - d is 32, so the next window starts at 1: this carry repays the 32 just subtracted
       and keeps the window odd. */
    window = (int16_t)((window - d) >> RWNAF_WINDOW);
    for (size_t j = 1; j <= RWNAF_WINDOW; j++) {
      /* j starts at 1 because bit (i + 1) * 5 was already used as the top bit of the previous
         six-bit window. */
      size_t idx = (i + 1) * RWNAF_WINDOW + j;
      if (idx < bits) {
        window = (int16_t)(window + (int16_t)(scalar_get_bit(scalar, idx) << j));
      }
    }
  }
  out[n - 1] = window;
}

/* The sign of a digit as a mask and its table index |d| >> 1, without branches. */
static void digit_sign_index(int16_t d, BN_ULONG *is_neg, size_t *idx) {
  /* Sign extension puts the sign in the top bit. For d = -25 the mask is all ones, abs becomes 25
     and the index 12, the entry holding 25P. */
  BN_ULONG s = (BN_ULONG)(int64_t)d;
  *is_neg = 0 - (s >> (BN_BITS2 - 1));
  BN_ULONG abs = (s ^ *is_neg) - *is_neg;
  *idx = (size_t)(abs >> 1);
}

static void select_point(const ec_nistp_meth *ctx, BN_ULONG *out, const BN_ULONG *table,
                         size_t idx, size_t entries, size_t entry_limbs) {
  OPENSSL_memset(out, 0, entry_limbs * sizeof(BN_ULONG));
  (void)ctx;
  /* Each entry is read whatever idx is, so the memory access pattern does not depend on the digit. */
  for (size_t m = 0; m < entries; m++) {
    BN_ULONG mask = bn_ct_eq_w((BN_ULONG)m, (BN_ULONG)idx);
    bn_select_words(out, mask, table + m * entry_limbs, out, entry_limbs);
  }
}

static void generate_table(const ec_nistp_meth *ctx, BN_ULONG *table, const BN_ULONG *x,
                           const BN_ULONG *y, const BN_ULONG *z) {
  const size_t l = ctx->felem_num_limbs;
  felem_t x2, y2, z2;
  ec_nistp_coordinates_to_point(table, x, y, z, l);
  ctx->point_dbl(x2, y2, z2, x, y, z);
  /* Adding 2P each time makes entry m equal to (2m + 1)P, from P up to 31P. */
  for (size_t m = 1; m < 16; m++) {
    BN_ULONG *prev = table + (m - 1) * 3 * l, *cur = table + m * 3 * l;
    ctx->point_add(cur, cur + l, cur + 2 * l, prev, prev + l, prev + 2 * l, 0, x2, y2, z2);
  }
}

/* out = res when the scalar is odd, else res - P (the recoding made an even scalar odd). */
static void fix_even(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                     BN_ULONG *z_out, const BN_ULONG *res, const BN_ULONG *neg_p, int mixed,
                     const EC_SCALAR *scalar) {
  const size_t l = ctx->felem_num_limbs;
  felem_t tx, ty, tz;
  /* The subtraction runs for odd scalars too, and the mask then picks a result, so the work does
     not depend on the low bit. */
  ctx->point_add(tx, ty, tz, res, res + l, res + 2 * l, mixed, neg_p, neg_p + l,
                 mixed ? ctx->felem_one : neg_p + 2 * l);
  BN_ULONG odd = 0 - (scalar->words[0] & 1);
  bn_select_words(x_out, odd, res, tx, l);
  bn_select_words(y_out, odd, res + l, ty, l);
  bn_select_words(z_out, odd, res + 2 * l, tz, l);
}

void ec_nistp_scalar_mul(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                         BN_ULONG *z_out, const BN_ULONG *x_in, const BN_ULONG *y_in,
                         const BN_ULONG *z_in, const EC_SCALAR *scalar) {
  const size_t l = ctx->felem_num_limbs;
  BN_ULONG table[16 * 3 * LIMBS];
  BN_ULONG res[3 * LIMBS], tmp[3 * LIMBS];
  int16_t digits[RWNAF_MAX_DIGITS];
  generate_table(ctx, table, x_in, y_in, z_in);
  scalar_rwnaf(digits, scalar, ctx->felem_num_bits);
  const size_t n = (ctx->felem_num_bits + RWNAF_WINDOW - 1) / RWNAF_WINDOW;
  /* The top digit is positive, so its entry starts the accumulator without sign handling. */
  select_point(ctx, res, table, (size_t)(digits[n - 1] >> 1), 16, 3 * l);
  /* Decrementing past 0 wraps to a huge value, which fails i < n and ends the loop. */
  for (size_t i = n - 2; i < n; i--) {
    for (int k = 0; k < RWNAF_WINDOW; k++) {
      ctx->point_dbl(res, res + l, res + 2 * l, res, res + l, res + 2 * l);
    }
    BN_ULONG is_neg;
    size_t idx;
    digit_sign_index(digits[i], &is_neg, &idx);
    select_point(ctx, tmp, table, idx, 16, 3 * l);
    felem_t neg_y;
    ctx->felem_neg(neg_y, tmp + l);
    bn_select_words(tmp + l, is_neg, neg_y, tmp + l, l);
    ctx->point_add(res, res + l, res + 2 * l, res, res + l, res + 2 * l, 0, tmp, tmp + l,
                   tmp + 2 * l);
  }
  /* Entry 0 is P, so negating its y in place gives the -P that fix_even needs; this must come
     after the last lookup. */
  ctx->felem_neg(table + l, table + l);
  fix_even(ctx, x_out, y_out, z_out, res, table, 0, scalar);
  OPENSSL_cleanse(digits, sizeof(digits));
}

/* Digit j weighs 2^(5j). With j = 4k + i, subtable k supplies 2^(20k) and the doublings between
   passes supply 2^(5i), so four passes need only 15 doublings. For a 256-bit field n is 52, and
   pass i = 3 visits digits 51, 47 and so on down to 3. */
void ec_nistp_scalar_mul_base(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                              BN_ULONG *z_out, const EC_SCALAR *scalar) {
  const size_t l = ctx->felem_num_limbs;
  BN_ULONG res[3 * LIMBS], tmp[2 * LIMBS];
  int16_t digits[RWNAF_MAX_DIGITS];
  scalar_rwnaf(digits, scalar, ctx->felem_num_bits);
  const size_t n = (ctx->felem_num_bits + RWNAF_WINDOW - 1) / RWNAF_WINDOW;
  /* All zeros is infinity, so the first addition yields its table entry and the first pass can
     skip doubling. */
  OPENSSL_memset(res, 0, sizeof(res));
  for (size_t i = 4; i-- > 0;) {
    if (i != 3) {
      for (int k = 0; k < RWNAF_WINDOW; k++) {
        ctx->point_dbl(res, res + l, res + 2 * l, res, res + l, res + 2 * l);
      }
    }
    size_t j = i + ((n - 1 - i) / 4) * 4;
    for (; j >= i && j < n; j -= 4) {
      BN_ULONG is_neg;
      size_t idx;
      digit_sign_index(digits[j], &is_neg, &idx);
      select_point(ctx, tmp, ctx->g_pre_comp + (j / 4) * 16 * 2 * l, idx, 16, 2 * l);
      felem_t neg_y;
      ctx->felem_neg(neg_y, tmp + l);
      bn_select_words(tmp + l, is_neg, neg_y, tmp + l, l);
      ctx->point_add(res, res + l, res + 2 * l, res, res + l, res + 2 * l, 1, tmp, tmp + l,
                     ctx->felem_one);
      if (j < 4) {
        break;
      }
    }
  }
  BN_ULONG neg_g[2 * LIMBS];
  /* The first table entry is G; it is copied because the precomputed table is read only. */
  OPENSSL_memcpy(neg_g, ctx->g_pre_comp, 2 * l * sizeof(BN_ULONG));
  ctx->felem_neg(neg_g + l, neg_g + l);
  fix_even(ctx, x_out, y_out, z_out, res, neg_g, 1, scalar);
  OPENSSL_cleanse(digits, sizeof(digits));
}

/* Adds the table entry of NAF digit d (negated when d < 0) to the outputs, or copies it while
 * they are still at infinity (the first digit met is the leading one, hence positive). Affine
 * entries (mixed) take the field's one as z. */
static void add_public_digit(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                             BN_ULONG *z_out, int *res_is_inf, int d, const BN_ULONG *table,
                             size_t entry_limbs, int mixed) {
  if (d == 0) {
    return;
  }
  const size_t l = ctx->felem_num_limbs;
  /* Nonzero NAF digits are odd, so d = -7 selects entry 3, which is 7 times the point, and its y
     is negated below. */
  const size_t idx = (size_t)((d < 0 ? -d : d) - 1) >> 1;
  const BN_ULONG *e = table + idx * entry_limbs;
  const BN_ULONG *ez = mixed ? ctx->felem_one : e + 2 * l;
  if (*res_is_inf) {
    felem_copy(ctx, x_out, e);
    felem_copy(ctx, y_out, e + l);
    felem_copy(ctx, z_out, ez);
    *res_is_inf = 0;
    return;
  }
  felem_t neg_y;
  const BN_ULONG *ey = e + l;
  if (d < 0) {
    ctx->felem_neg(neg_y, ey);
    ey = neg_y;
  }
  ctx->point_add(x_out, y_out, z_out, x_out, y_out, z_out, mixed, e, ey, ez);
}

/* One chain of doublings serves both scalars: each position doubles the accumulator once, then
   adds a digit of each. */
void ec_nistp_scalar_mul_public(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                                BN_ULONG *z_out, const EC_SCALAR *g_scalar,
                                const BN_ULONG *x_p, const BN_ULONG *y_p, const BN_ULONG *z_p,
                                const EC_SCALAR *p_scalar) {
  const size_t l = ctx->felem_num_limbs;
  const size_t bits = ctx->felem_num_bits;
  BN_ULONG table[16 * 3 * LIMBS];
  int8_t p_wnaf[EC_MAX_BYTES * 8], g_wnaf[EC_MAX_BYTES * 8];
  generate_table(ctx, table, x_p, y_p, z_p);
  ec_compute_wNAF_words(p_wnaf, p_scalar->words, l, bits, RWNAF_WINDOW);
  ec_compute_wNAF_words(g_wnaf, g_scalar->words, l, bits, RWNAF_WINDOW);
  int res_is_inf = 1;
  /* There are bits + 1 digits, hence the start at bits; the loop ends when i wraps past 0. */
  for (size_t i = bits; i <= bits; i--) {
    if (!res_is_inf) {
      ctx->point_dbl(x_out, y_out, z_out, x_out, y_out, z_out);
    }
    add_public_digit(ctx, x_out, y_out, z_out, &res_is_inf, p_wnaf[i], table, 3 * l, 0);
    add_public_digit(ctx, x_out, y_out, z_out, &res_is_inf, g_wnaf[i], ctx->g_pre_comp, 2 * l,
                     1);
  }
}
