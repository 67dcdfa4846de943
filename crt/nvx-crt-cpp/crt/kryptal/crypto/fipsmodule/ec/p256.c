/* A complete P-256 curve method over portable field code: four 64-bit words in Montgomery
 * form with R = 2^256 (the representation of the group's field context, so the generic
 * Montgomery field routines serve the byte conversions), products word by word through
 * 128-bit arithmetic. Doubling, addition and the three scalar multiplications are the shared
 * NIST-curve code over p256_methods; the method adds a fixed-chain affine conversion and the
 * x-coordinate comparison. No built-in group installs it: it stands beside the method over the
 * processor-specific kernels. */

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "internal.h"

#include "p256-table.h"

typedef unsigned __int128 p256_wide;

static const BN_ULONG kP256P[4] = {0xffffffffffffffffu, 0x00000000ffffffffu, 0,
                                   0xffffffff00000001u};

/* 2^256 mod p: the Montgomery form of one. */
const BN_ULONG kP256FieldR[4] = {0x0000000000000001u, 0xffffffff00000000u, 0xffffffffffffffffu,
                                 0x00000000fffffffeu};

/* out = t - p when that does not borrow over the five words t, else t; by mask. */
static void p256_reduce_once(BN_ULONG out[4], const BN_ULONG t[5]) {
  BN_ULONG d[4], borrow = 0;
  for (int i = 0; i < 4; i++) {
    const p256_wide diff = (p256_wide)t[i] - kP256P[i] - borrow;
    d[i] = (BN_ULONG)diff;
    borrow = (BN_ULONG)(diff >> 64) & 1;
  }
  const p256_wide top = (p256_wide)t[4] - borrow;
  /* All ones when the subtraction borrowed out of the fifth word: keep t. */
  const BN_ULONG keep = (BN_ULONG)0 - ((BN_ULONG)(top >> 64) & 1);
  for (int i = 0; i < 4; i++) out[i] = (t[i] & keep) | (d[i] & ~keep);
}

void fiat_p256_add(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  BN_ULONG s[5];
  p256_wide c = 0;
  for (int i = 0; i < 4; i++) {
    c += (p256_wide)a[i] + b[i];
    s[i] = (BN_ULONG)c;
    c >>= 64;
  }
  s[4] = (BN_ULONG)c;
  p256_reduce_once(out, s);
}

void fiat_p256_sub(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  BN_ULONG d[4], borrow = 0;
  for (int i = 0; i < 4; i++) {
    const p256_wide diff = (p256_wide)a[i] - b[i] - borrow;
    d[i] = (BN_ULONG)diff;
    borrow = (BN_ULONG)(diff >> 64) & 1;
  }
  const BN_ULONG mask = (BN_ULONG)0 - borrow;
  p256_wide c = 0;
  for (int i = 0; i < 4; i++) {
    c += (p256_wide)d[i] + (kP256P[i] & mask);
    out[i] = (BN_ULONG)c;
    c >>= 64;
  }
}

void fiat_p256_opp(BN_ULONG out[4], const BN_ULONG a[4]) {
  static const BN_ULONG zero[4] = {0, 0, 0, 0};
  fiat_p256_sub(out, zero, a);
}

/* out = a b 2^-256 mod p: four rounds of one row and one reduction each; -p^-1 mod 2^64 is 1,
 * so each round's multiplier is the accumulator's low word. */
void fiat_p256_mul(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  BN_ULONG t[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    const BN_ULONG ai = a[i];
    p256_wide c = 0;
    for (int j = 0; j < 4; j++) {
      c += (p256_wide)ai * b[j] + t[j];
      t[j] = (BN_ULONG)c;
      c >>= 64;
    }
    c += t[4];
    t[4] = (BN_ULONG)c;
    const BN_ULONG t5 = (BN_ULONG)(c >> 64);
    /* t += m p, then drop the (zero) low word. */
    const BN_ULONG m = t[0];
    c = (p256_wide)m * kP256P[0] + t[0];
    c >>= 64;
    c += (p256_wide)m * kP256P[1] + t[1];
    t[0] = (BN_ULONG)c;
    c >>= 64;
    c += t[2];
    t[1] = (BN_ULONG)c;
    c >>= 64;
    c += (p256_wide)m * kP256P[3] + t[3];
    t[2] = (BN_ULONG)c;
    c >>= 64;
    c += t[4];
    t[3] = (BN_ULONG)c;
    c >>= 64;
    t[4] = t5 + (BN_ULONG)c;
  }
  p256_reduce_once(out, t);
}

void fiat_p256_square(BN_ULONG out[4], const BN_ULONG a[4]) { fiat_p256_mul(out, a, a); }

BN_ULONG fiat_p256_nz(const BN_ULONG a[4]) { return a[0] | a[1] | a[2] | a[3]; }

static void fiat_p256_point_double(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3,
                                   const BN_ULONG *x1, const BN_ULONG *y1, const BN_ULONG *z1) {
  ec_nistp_point_double(p256_methods(), x3, y3, z3, x1, y1, z1);
}

static void fiat_p256_point_add(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                                const BN_ULONG *y1, const BN_ULONG *z1, int mixed,
                                const BN_ULONG *x2, const BN_ULONG *y2, const BN_ULONG *z2) {
  ec_nistp_point_add(p256_methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

static void fiat_p256_mul_wrapper(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  fiat_p256_mul(out, a, b);
}
static void fiat_p256_sqr_wrapper(BN_ULONG *out, const BN_ULONG *a) { fiat_p256_square(out, a); }
static void fiat_p256_add_wrapper(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  fiat_p256_add(out, a, b);
}
static void fiat_p256_sub_wrapper(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  fiat_p256_sub(out, a, b);
}
static void fiat_p256_opp_wrapper(BN_ULONG *out, const BN_ULONG *a) { fiat_p256_opp(out, a); }
static BN_ULONG fiat_p256_nz_wrapper(const BN_ULONG *a) { return fiat_p256_nz(a); }

static ec_nistp_meth g_p256_methods;
static CRYPTO_once_t g_p256_methods_once = CRYPTO_ONCE_INIT;

static void p256_methods_init(void) {
  ec_nistp_meth *out = &g_p256_methods;
  out->felem_num_limbs = 4;
  out->felem_num_bits = 256;
  out->felem_add = fiat_p256_add_wrapper;
  out->felem_sub = fiat_p256_sub_wrapper;
  out->felem_mul = fiat_p256_mul_wrapper;
  out->felem_sqr = fiat_p256_sqr_wrapper;
  out->felem_neg = fiat_p256_opp_wrapper;
  out->felem_nz = fiat_p256_nz_wrapper;
  out->felem_one = kP256FieldR;
  out->point_dbl = fiat_p256_point_double;
  out->point_add = fiat_p256_point_add;
  out->g_pre_comp = fiat_p256_g_pre_comp;
}

const ec_nistp_meth *p256_methods(void) {
  CRYPTO_once(&g_p256_methods_once, p256_methods_init);
  return &g_p256_methods;
}

static void from_generic(BN_ULONG out[4], const EC_FELEM *in) {
  OPENSSL_memcpy(out, in->words, 4 * sizeof(BN_ULONG));
}

/* Words 4 to 8 of the generic element are left as they are. */
static void to_generic(EC_FELEM *out, const BN_ULONG in[4]) {
  OPENSSL_memcpy(out->words, in, 4 * sizeof(BN_ULONG));
}

static void p256_sqr_times(BN_ULONG x[4], int n) {
  for (int i = 0; i < n; i++) fiat_p256_square(x, x);
}

/* out = z^(p - 3) = z^-2: 255 squarings and 11 multiplications, the same for every z. */
static void p256_inv_square(BN_ULONG out[4], const BN_ULONG z[4]) {
  BN_ULONG x2[4], x3[4], x6[4], x12[4], x15[4], x30[4], x32[4], t[4];
  fiat_p256_square(x2, z);
  fiat_p256_mul(x2, x2, z); /* 2^2 - 1 */
  fiat_p256_square(x3, x2);
  fiat_p256_mul(x3, x3, z); /* 2^3 - 1 */
  OPENSSL_memcpy(x6, x3, sizeof(x6));
  p256_sqr_times(x6, 3);
  fiat_p256_mul(x6, x6, x3); /* 2^6 - 1 */
  OPENSSL_memcpy(x12, x6, sizeof(x12));
  p256_sqr_times(x12, 6);
  fiat_p256_mul(x12, x12, x6); /* 2^12 - 1 */
  OPENSSL_memcpy(x15, x12, sizeof(x15));
  p256_sqr_times(x15, 3);
  fiat_p256_mul(x15, x15, x3); /* 2^15 - 1 */
  OPENSSL_memcpy(x30, x15, sizeof(x30));
  p256_sqr_times(x30, 15);
  fiat_p256_mul(x30, x30, x15); /* 2^30 - 1 */
  OPENSSL_memcpy(x32, x30, sizeof(x32));
  p256_sqr_times(x32, 2);
  fiat_p256_mul(x32, x32, x2); /* 2^32 - 1 */
  OPENSSL_memcpy(t, x32, sizeof(t));
  p256_sqr_times(t, 32);
  fiat_p256_mul(t, t, z); /* 2^64 - 2^32 + 1 */
  p256_sqr_times(t, 128);
  fiat_p256_mul(t, t, x32);
  p256_sqr_times(t, 32);
  fiat_p256_mul(t, t, x32);
  p256_sqr_times(t, 30);
  fiat_p256_mul(t, t, x30);
  p256_sqr_times(t, 2); /* p - 3 */
  OPENSSL_memcpy(out, t, sizeof(t));
  OPENSSL_cleanse(x2, sizeof(x2));
  OPENSSL_cleanse(x3, sizeof(x3));
  OPENSSL_cleanse(x6, sizeof(x6));
  OPENSSL_cleanse(x12, sizeof(x12));
  OPENSSL_cleanse(x15, sizeof(x15));
  OPENSSL_cleanse(x30, sizeof(x30));
  OPENSSL_cleanse(x32, sizeof(x32));
  OPENSSL_cleanse(t, sizeof(t));
}

static __attribute__((noinline)) int get_affine_frame(const EC_GROUP *group,
                                                     const EC_JACOBIAN *point, EC_FELEM *x,
                                                     EC_FELEM *y) {
  BN_ULONG acc = 0;
  const int w = group->field.N.width;
  for (int i = 0; i < w && i < EC_MAX_WORDS; i++) {
    acc |= point->Z.words[i];
  }
  /* Whether a point is infinity is public: only scalars refused anyway lead there. */
  int at_infinity = w <= 0 || acc == 0;
  bn_declassify(&at_infinity, sizeof(at_infinity));
  if (at_infinity) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  BN_ULONG z[4], t[4], u[4];
  from_generic(z, &point->Z);
  p256_inv_square(t, z);
  if (x != NULL) {
    from_generic(u, &point->X);
    fiat_p256_mul(u, u, t);
    to_generic(x, u);
  }
  if (y != NULL) {
    fiat_p256_square(t, t);
    from_generic(u, &point->Y);
    fiat_p256_mul(u, u, z);
    fiat_p256_mul(u, u, t);
    to_generic(y, u);
  }
  OPENSSL_cleanse(z, sizeof(z));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(u, sizeof(u));
  return 1;
}

static int ec_GFp_nistp256_point_get_affine_coordinates(const EC_GROUP *group,
                                                        const EC_JACOBIAN *point, EC_FELEM *x,
                                                        EC_FELEM *y) {
  const int ok = get_affine_frame(group, point, x, y);
  bn_wipe_stack(EC_CALLEE_STACK);
  return ok;
}

static void ec_GFp_nistp256_add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a,
                                const EC_JACOBIAN *b) {
  (void)group;
  BN_ULONG x1[4], y1[4], z1[4], x2[4], y2[4], z2[4];
  from_generic(x1, &a->X);
  from_generic(y1, &a->Y);
  from_generic(z1, &a->Z);
  from_generic(x2, &b->X);
  from_generic(y2, &b->Y);
  from_generic(z2, &b->Z);
  ec_nistp_point_add(p256_methods(), x1, y1, z1, x1, y1, z1, 0, x2, y2, z2);
  to_generic(&r->X, x1);
  to_generic(&r->Y, y1);
  to_generic(&r->Z, z1);
}

static void ec_GFp_nistp256_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  (void)group;
  BN_ULONG x[4], y[4], z[4];
  from_generic(x, &a->X);
  from_generic(y, &a->Y);
  from_generic(z, &a->Z);
  ec_nistp_point_double(p256_methods(), x, y, z, x, y, z);
  to_generic(&r->X, x);
  to_generic(&r->Y, y);
  to_generic(&r->Z, z);
}

/* The shared code's table and temporaries lie below these frames and are wiped by the entry
 * points once the frame returns. */
#define P256_MUL_STACK 8192

static __attribute__((noinline)) void point_mul_frame(EC_JACOBIAN *r, const EC_JACOBIAN *p,
                                                      const EC_SCALAR *scalar) {
  BN_ULONG px[4], py[4], pz[4], x[4], y[4], z[4];
  from_generic(px, &p->X);
  from_generic(py, &p->Y);
  from_generic(pz, &p->Z);
  ec_nistp_scalar_mul(p256_methods(), x, y, z, px, py, pz, scalar);
  to_generic(&r->X, x);
  to_generic(&r->Y, y);
  to_generic(&r->Z, z);
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(y, sizeof(y));
  OPENSSL_cleanse(z, sizeof(z));
}

static void ec_GFp_nistp256_point_mul(const EC_GROUP *group, EC_JACOBIAN *r,
                                      const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  (void)group;
  point_mul_frame(r, p, scalar);
  bn_wipe_stack(P256_MUL_STACK);
}

static __attribute__((noinline)) void point_mul_base_frame(EC_JACOBIAN *r,
                                                           const EC_SCALAR *scalar) {
  BN_ULONG x[4], y[4], z[4];
  ec_nistp_scalar_mul_base(p256_methods(), x, y, z, scalar);
  to_generic(&r->X, x);
  to_generic(&r->Y, y);
  to_generic(&r->Z, z);
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(y, sizeof(y));
  OPENSSL_cleanse(z, sizeof(z));
}

static void ec_GFp_nistp256_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                           const EC_SCALAR *scalar) {
  (void)group;
  point_mul_base_frame(r, scalar);
  bn_wipe_stack(P256_MUL_STACK);
}

/* Variable time: public scalars only. */
static void ec_GFp_nistp256_point_mul_public(const EC_GROUP *group, EC_JACOBIAN *r,
                                             const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                                             const EC_SCALAR *p_scalar) {
  (void)group;
  BN_ULONG px[4], py[4], pz[4], x[4], y[4], z[4];
  from_generic(px, &p->X);
  from_generic(py, &p->Y);
  from_generic(pz, &p->Z);
  ec_nistp_scalar_mul_public(p256_methods(), x, y, z, g_scalar, px, py, pz, p_scalar);
  to_generic(&r->X, x);
  to_generic(&r->Y, y);
  to_generic(&r->Z, z);
}

/* x mod n = r exactly when X = r Z^2, or X = (r + n) Z^2 for an x at or above n. */
static int ec_GFp_nistp256_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                            const EC_SCALAR *r) {
  BN_ULONG acc = 0;
  for (int i = 0; i < 4; i++) acc |= p->Z.words[i];
  if (acc == 0) {
    return 0;
  }
  static const BN_ULONG one[4] = {1, 0, 0, 0};
  BN_ULONG z2[4], t[4], xp[4], z[4], x[4];
  from_generic(z, &p->Z);
  from_generic(x, &p->X);
  fiat_p256_mul(z2, z, z);
  /* r is plain, so r Z^2 R^-1 with Z^2 in Montgomery form is r Z^2 plain. */
  OPENSSL_memcpy(t, r->words, sizeof(t));
  fiat_p256_mul(t, t, z2);
  fiat_p256_mul(xp, x, one);
  if (CRYPTO_memcmp(t, xp, sizeof(t)) == 0) {
    return 1;
  }
  /* r + n; a carry or a sum at or above p leaves no second candidate. */
  const BN_ULONG *n = group->order.N.words;
  BN_ULONG s[4];
  p256_wide c = 0;
  for (int i = 0; i < 4; i++) {
    c += (p256_wide)r->words[i] + n[i];
    s[i] = (BN_ULONG)c;
    c >>= 64;
  }
  if (c != 0 || bn_cmp_words_consttime(s, 4, kP256P, 4) >= 0) {
    return 0;
  }
  fiat_p256_mul(t, s, z2);
  return CRYPTO_memcmp(t, xp, sizeof(t)) == 0;
}

static EC_METHOD g_nistp256_method;
static CRYPTO_once_t g_nistp256_method_once = CRYPTO_ONCE_INIT;

static void EC_GFp_nistp256_method_init(void) {
  EC_METHOD *out = &g_nistp256_method;
  OPENSSL_memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ec_GFp_nistp256_point_get_affine_coordinates;
  out->add = ec_GFp_nistp256_add;
  out->dbl = ec_GFp_nistp256_dbl;
  out->mul = ec_GFp_nistp256_point_mul;
  out->mul_base = ec_GFp_nistp256_point_mul_base;
  out->mul_public = ec_GFp_nistp256_point_mul_public;
  out->felem_mul = ec_GFp_mont_felem_mul;
  out->felem_sqr = ec_GFp_mont_felem_sqr;
  out->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  out->felem_reduce = ec_GFp_mont_felem_reduce;
  out->felem_exp = ec_GFp_mont_felem_exp;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_nistp256_cmp_x_coordinate;
}

const EC_METHOD *EC_GFp_nistp256_method(void) {
  CRYPTO_once(&g_nistp256_method_once, EC_GFp_nistp256_method_init);
  return &g_nistp256_method;
}
