/* The curve method of the built-in P-384 group: thin adapters between the generic layer's
 * field elements and points and the six-word kernels (Montgomery form, R = 2^384), each kernel
 * that exists in two forms chosen at every call from the processor-feature words. The generator
 * and two-scalar multiplications run in the shared NIST-curve code over p384_methods; the
 * batch, comb and public batch multiplications come from the generic Montgomery method. */

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../../../vrix-bignum/bignum_inv.h"
#include "../../../vrix-bignum/p384/p384.h"
#include "internal.h"

#include "p384-table.h"

/* Operations reach this code through two tables, each filled once on first use: a curve method for
   the generic layer and a field-and-point table for the shared NIST-curve code. An adapter copies
   coordinates into six-word local arrays, runs a kernel or shared routine on them and copies the
   result back. The arrays stay in Montgomery form, which is removed only for byte output and the
   x-coordinate comparison. Routines that handle secrets do their work in a separate non-inlined
   frame, and the outer function wipes the stack after that frame has returned. */
#define P384_LIMBS 6

/* 2^384 mod p: one in Montgomery form. */
static const BN_ULONG kP384FieldR[P384_LIMBS] = {0xffffffff00000001ull, 0x00000000ffffffffull,
                                                 0x0000000000000001ull, 0, 0, 0};

/* The MULX and ADX forms run only when the processor has both; read at every call. */
static int p384_use_mulx(void) { return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100; }

/* Both forms compute a b 2^-384 mod p, so the choice affects speed and not the result. Callers in
   this method pass the same array as c and a, so a replacement kernel must accept an output that
   overlaps its first input. */
static void bignum_montmul_p384_selector(BN_ULONG *c, const BN_ULONG *a, const BN_ULONG *b) {
  if (p384_use_mulx()) {
    bignum_montmul_p384(c, a, b);
  } else {
    bignum_montmul_p384_alt(c, a, b);
  }
}

static void bignum_montsqr_p384_selector(BN_ULONG *c, const BN_ULONG *a) {
  if (p384_use_mulx()) {
    bignum_montsqr_p384(c, a);
  } else {
    bignum_montsqr_p384_alt(c, a);
  }
}

/* Multiplies by 2^-384, turning the stored form back into the plain residue. Needed wherever a
   value is read as a number: byte output and the comparison with a scalar. */
static void p384_deamont(BN_ULONG *c, const BN_ULONG *a) {
  if (p384_use_mulx()) {
    bignum_deamont_p384(c, a);
  } else {
    bignum_deamont_p384_alt(c, a);
  }
}

/* The inverse step of p384_deamont: a plain residue becomes a 2^384 mod p, the form the other
   kernels expect. */
static void p384_tomont(BN_ULONG *c, const BN_ULONG *a) {
  if (p384_use_mulx()) {
    bignum_tomont_p384(c, a);
  } else {
    bignum_tomont_p384_alt(c, a);
  }
}

/* The 18 words are X, Y and Z in that order, six words each. ec_GFp_nistp384_dbl passes one array
   as both input and output. */
static void p384_jdouble(uint64_t out[18], const uint64_t in[18]) {
  if (p384_use_mulx()) {
    p384_montjdouble(out, in);
  } else {
    p384_montjdouble_alt(out, in);
  }
}

static void p384_felem_add_wrapper(BN_ULONG *c, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_add_p384(c, a, b);
}

static void p384_felem_sub_wrapper(BN_ULONG *c, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_sub_p384(c, a, b);
}

static void p384_felem_neg_wrapper(BN_ULONG *c, const BN_ULONG *a) { bignum_neg_p384(c, a); }

/* Zero is the same six zero words in plain and Montgomery form, so the test needs no conversion. */
static BN_ULONG p384_felem_nz(const BN_ULONG *a) { return bignum_nonzero_6(a); }

/* Only the first six words of a generic field element are read or written. */
static void felem_in(BN_ULONG out[P384_LIMBS], const EC_FELEM *in) {
  bignum_littleendian_6(out, in->words);
}

static void felem_out(EC_FELEM *out, const BN_ULONG in[P384_LIMBS]) {
  bignum_littleendian_6(out->words, in);
}

/* Fixes the layout the point kernels use: X at word 0, Y at word 6, Z at word 12. point_out must
   mirror these offsets. */
static void point_in(uint64_t out[18], const EC_JACOBIAN *in) {
  felem_in(out, &in->X);
  felem_in(out + 6, &in->Y);
  felem_in(out + 12, &in->Z);
}

static void point_out(EC_JACOBIAN *out, const uint64_t in[18]) {
  felem_out(&out->X, in);
  felem_out(&out->Y, in + 6);
  felem_out(&out->Z, in + 12);
}

/* The shared code keeps coordinates in separate arrays while the kernel wants one block, so they
   are gathered and then scattered. x3, y3 and z3 are written only after the doubling is complete,
   so they may be the input arrays. */
static void p384_point_double(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                              const BN_ULONG *y1, const BN_ULONG *z1) {
  uint64_t in[18], out[18];
  bignum_littleendian_6(in, x1);
  bignum_littleendian_6(in + 6, y1);
  bignum_littleendian_6(in + 12, z1);
  p384_jdouble(out, in);
  bignum_littleendian_6(x3, out);
  bignum_littleendian_6(y3, out + 6);
  bignum_littleendian_6(z3, out + 12);
}

/* Declared ahead because the table stores this function's address while its definition calls
   p384_methods, which fills that table. */
static void p384_point_add(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                           const BN_ULONG *y1, const BN_ULONG *z1, int mixed,
                           const BN_ULONG *x2, const BN_ULONG *y2, const BN_ULONG *z2);

static ec_nistp_meth g_p384_methods;
static CRYPTO_once_t g_p384_methods_once = CRYPTO_ONCE_INIT;

/* Runs once, under CRYPTO_once. The multiply and square entries point at the selectors and not at
   a kernel, so the processor check still happens at each call and is not frozen into the table. */
static void p384_methods_init(void) {
  ec_nistp_meth *out = &g_p384_methods;
  out->felem_num_limbs = P384_LIMBS;
  out->felem_num_bits = 384;
  out->felem_add = p384_felem_add_wrapper;
  out->felem_sub = p384_felem_sub_wrapper;
  out->felem_mul = bignum_montmul_p384_selector;
  out->felem_sqr = bignum_montsqr_p384_selector;
  out->felem_neg = p384_felem_neg_wrapper;
  out->felem_nz = p384_felem_nz;
  out->felem_one = kP384FieldR;
  out->point_dbl = p384_point_double;
  out->point_add = p384_point_add;
  /* The precomputed table is a nested array; the shared code receives it as a flat pointer to its
     first word. */
  out->g_pre_comp = &p384_g_pre_comp[0][0][0];
}

/* Take the table through this function and not from the static object, which is unfilled until the
   first call has run the initializer. */
const ec_nistp_meth *p384_methods(void) {
  CRYPTO_once(&g_p384_methods_once, p384_methods_init);
  return &g_p384_methods;
}

static void p384_point_add(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                           const BN_ULONG *y1, const BN_ULONG *z1, int mixed,
                           const BN_ULONG *x2, const BN_ULONG *y2, const BN_ULONG *z2) {
  ec_nistp_point_add(p384_methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

/* Converts (X, Y, Z) to x = X / Z^2 and y = Y / Z^3, both left in Montgomery form. Either output
   may be null when the caller needs one coordinate. Returns 0 with an error queued for infinity,
   where Z = 0 has no inverse. It is kept out of line so that its frame is gone when the caller
   wipes the stack. */
static __attribute__((noinline)) int get_affine_frame(const EC_GROUP *group,
                                                      const EC_JACOBIAN *point, EC_FELEM *x,
                                                      EC_FELEM *y) {
  BN_ULONG z1[P384_LIMBS], z2[P384_LIMBS], t[P384_LIMBS];
  felem_in(z1, &point->Z);
  /* Whether a point is infinity is public: only scalars refused anyway lead there. */
  int at_infinity = group->field.N.width <= 0 || !bignum_nonzero_6(z1);
  /* The flag is computed from Z, so it is declassified before the branch below depends on it. */
  bn_declassify(&at_infinity, sizeof(at_infinity));
  if (at_infinity) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  /* One inversion of Z^2 serves both coordinates. */
  bignum_montsqr_p384_selector(z2, z1);
  /* z2 now holds Z^-2 in Montgomery form. */
  bignum_montinv_p384(z2, z2);
  if (x != NULL) {
    felem_in(t, &point->X);
    bignum_montmul_p384_selector(t, t, z2);
    felem_out(x, t);
  }
  if (y != NULL) {
    /* Squaring gives Z^-4, and Y Z Z^-4 = Y Z^-3 without a second inversion. This destroys Z^-2,
       so the x branch has to come first. */
    bignum_montsqr_p384_selector(z2, z2);
    felem_in(t, &point->Y);
    bignum_montmul_p384_selector(t, t, z1);
    bignum_montmul_p384_selector(t, t, z2);
    felem_out(y, t);
  }
  OPENSSL_cleanse(z1, sizeof(z1));
  OPENSSL_cleanse(z2, sizeof(z2));
  OPENSSL_cleanse(t, sizeof(t));
  return 1;
}

static int ec_GFp_nistp384_point_get_affine_coordinates(const EC_GROUP *group,
                                                        const EC_JACOBIAN *point, EC_FELEM *x,
                                                        EC_FELEM *y) {
  const int ok = get_affine_frame(group, point, x, y);
  /* Wiping has to wait until the frame function has returned; its result is held in ok meanwhile. */
  bn_wipe_stack(EC_CALLEE_STACK);
  return ok;
}

static void ec_GFp_nistp384_add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a,
                                const EC_JACOBIAN *b) {
  (void)group;
  /* Both points are copied before anything is written, so r may be the same object as a or b. */
  BN_ULONG ax[P384_LIMBS], ay[P384_LIMBS], az[P384_LIMBS];
  BN_ULONG bx[P384_LIMBS], by[P384_LIMBS], bz[P384_LIMBS];
  felem_in(ax, &a->X);
  felem_in(ay, &a->Y);
  felem_in(az, &a->Z);
  felem_in(bx, &b->X);
  felem_in(by, &b->Y);
  felem_in(bz, &b->Z);
  /* The 0 is the mixed argument: both inputs bring their own Z, so neither is taken to be affine. */
  ec_nistp_point_add(p384_methods(), ax, ay, az, ax, ay, az, 0, bx, by, bz);
  felem_out(&r->X, ax);
  felem_out(&r->Y, ay);
  felem_out(&r->Z, az);
}

static void ec_GFp_nistp384_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  (void)group;
  uint64_t t[18];
  point_in(t, a);
  /* Doubles in place in the local copy; r is written last and may be a. */
  p384_jdouble(t, t);
  point_out(r, t);
}

static __attribute__((noinline)) void point_mul_frame(EC_JACOBIAN *r, const EC_JACOBIAN *p,
                                                      const EC_SCALAR *scalar) {
  uint64_t in[18], out[18], k[P384_LIMBS];
  point_in(in, p);
  /* The kernel reads exactly six scalar words, 48 bytes, from this copy. The copy is secret and is
     wiped below together with the result. */
  OPENSSL_memcpy(k, scalar->words, sizeof(k));
  if (p384_use_mulx()) {
    p384_montjscalarmul(out, k, in);
  } else {
    p384_montjscalarmul_alt(out, k, in);
  }
  point_out(r, out);
  OPENSSL_cleanse(k, sizeof(k));
  OPENSSL_cleanse(out, sizeof(out));
}

/* The ladder's table, digits and addend, and the shared code's, live in callee frames: wiped
 * once they return. */
#define P384_MUL_STACK 12288

static void ec_GFp_nistp384_point_mul(const EC_GROUP *group, EC_JACOBIAN *r,
                                      const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  (void)group;
  /* The result is already in r when the wipe starts; swapping the two calls would leave the
     multiplication's temporaries on the stack. */
  point_mul_frame(r, p, scalar);
  bn_wipe_stack(P384_MUL_STACK);
}

/* Takes no point: the generator's multiples come from the g_pre_comp entry of p384_methods. */
static __attribute__((noinline)) void point_mul_base_frame(EC_JACOBIAN *r,
                                                           const EC_SCALAR *scalar) {
  BN_ULONG x[P384_LIMBS], y[P384_LIMBS], z[P384_LIMBS];
  ec_nistp_scalar_mul_base(p384_methods(), x, y, z, scalar);
  felem_out(&r->X, x);
  felem_out(&r->Y, y);
  felem_out(&r->Z, z);
}

static void ec_GFp_nistp384_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                           const EC_SCALAR *scalar) {
  (void)group;
  point_mul_base_frame(r, scalar);
  bn_wipe_stack(P384_MUL_STACK);
}

static void ec_GFp_nistp384_point_mul_public(const EC_GROUP *group, EC_JACOBIAN *r,
                                             const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                                             const EC_SCALAR *p_scalar) {
  (void)group;
  BN_ULONG px[P384_LIMBS], py[P384_LIMBS], pz[P384_LIMBS];
  BN_ULONG x[P384_LIMBS], y[P384_LIMBS], z[P384_LIMBS];
  felem_in(px, &p->X);
  felem_in(py, &p->Y);
  felem_in(pz, &p->Z);
  /* Computes g_scalar G + p_scalar P in one pass. The shared routine is variable time, so both
     scalars must be public, and the locals are not wiped for the same reason. */
  ec_nistp_scalar_mul_public(p384_methods(), x, y, z, g_scalar, px, py, pz, p_scalar);
  felem_out(&r->X, x);
  felem_out(&r->Y, y);
  felem_out(&r->Z, z);
}

/* Writes the plain value big-endian at the field's full length, leading zeros included; out must
   have room for that length. */
static void ec_GFp_nistp384_mont_felem_to_bytes(const EC_GROUP *group, uint8_t *out,
                                                size_t *out_len, const EC_FELEM *in) {
  const size_t len = BN_num_bytes(&group->field.N);
  BN_ULONG t[P384_LIMBS];
  felem_in(t, in);
  p384_deamont(t, t);
  for (size_t i = 0; i < len; i++) {
    /* Word i / 8 supplies byte i, counted from the least significant. With len = 48, i = 0 puts
       the low byte of t[0] in out[47], i = 9 puts t[1] >> 8 in out[38], and i = 47 puts the top
       byte of t[5] in out[0]. */
    out[len - 1 - i] = (uint8_t)(t[i / 8] >> (8 * (i % 8)));
  }
  *out_len = len;
  OPENSSL_cleanse(t, sizeof(t));
}

static int ec_GFp_nistp384_mont_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out,
                                                 const uint8_t *in, size_t len) {
  EC_FELEM plain;
  /* Input refused by the plain decoder is refused here too, before out is touched. */
  if (!ec_GFp_simple_felem_from_bytes(group, &plain, in, len)) {
    return 0;
  }
  BN_ULONG t[P384_LIMBS];
  felem_in(t, &plain);
  p384_tomont(t, t);
  felem_out(out, t);
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(&plain, sizeof(plain));
  return 1;
}

/* 0 when the 48 bytes match; every byte is visited. */
static int bytes_differ(const BN_ULONG a[P384_LIMBS], const BN_ULONG b[P384_LIMBS]) {
  const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  uint8_t diff = 0;
  for (size_t i = 0; i < 8 * P384_LIMBS; i++) {
    diff |= x[i] ^ y[i];
  }
  /* Collapses the gathered differences to 0 or 1, with no hint of where the arrays differ. */
  return diff != 0;
}

/* Tests whether the affine x, reduced modulo the group order n, equals r, without an inversion.
   With toy values p = 17 and n = 13, x = 15 gives r = 2: the first comparison tries 2 and fails,
   the second tries 2 + 13 = 15 and matches. For r = 5 the second candidate is 18, not below 17, so
   it is not tried. */
static int ec_GFp_nistp384_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                            const EC_SCALAR *r) {
  BN_ULONG z[P384_LIMBS], z2[P384_LIMBS], t[P384_LIMBS], xp[P384_LIMBS], s[P384_LIMBS];
  felem_in(z, &p->Z);
  /* Infinity has no affine x and matches no r. */
  if (!bignum_nonzero_6(z)) {
    return 0;
  }
  /* x = X / Z^2 equals r exactly when X = r Z^2: a Montgomery product of the plain r and the
   * Montgomery-form Z^2 gives the plain r Z^2, compared with X out of Montgomery form. */
  bignum_montmul_p384_selector(z2, z, z);
  bignum_littleendian_6(t, r->words);
  bignum_montmul_p384_selector(t, t, z2);
  felem_in(xp, &p->X);
  p384_deamont(xp, xp);
  if (bytes_differ(t, xp) == 0) {
    return 1;
  }
  /* The affine x may lie in [n, p): it then matches r + n, when that is still below p. */
  if (bn_add_words(s, r->words, group->order.N.words, P384_LIMBS) ||
      bn_cmp_words_consttime(s, P384_LIMBS, group->field.N.words, P384_LIMBS) >= 0) {
    return 0;
  }
  /* s is plain like r, so the same product applies; z2 and xp are still valid from the first
     comparison. */
  bignum_montmul_p384_selector(t, s, z2);
  return bytes_differ(t, xp) == 0;
}

static EC_METHOD g_nistp384_method;
static CRYPTO_once_t g_nistp384_method_once = CRYPTO_ONCE_INIT;

/* Clearing first leaves every slot not assigned below null. The generic Montgomery field routines
   can be mixed in because elements are stored with the same R = 2^384 that the kernels use. */
static void EC_GFp_nistp384_method_init(void) {
  EC_METHOD *out = &g_nistp384_method;
  OPENSSL_memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ec_GFp_nistp384_point_get_affine_coordinates;
  out->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  out->add = ec_GFp_nistp384_add;
  out->dbl = ec_GFp_nistp384_dbl;
  out->mul = ec_GFp_nistp384_point_mul;
  out->mul_base = ec_GFp_nistp384_point_mul_base;
  out->mul_batch = ec_GFp_mont_mul_batch;
  out->mul_public = ec_GFp_nistp384_point_mul_public;
  out->mul_public_batch = ec_GFp_mont_mul_public_batch;
  out->init_precomp = ec_GFp_mont_init_precomp;
  out->mul_precomp = ec_GFp_mont_mul_precomp;
  out->felem_mul = ec_GFp_mont_felem_mul;
  out->felem_sqr = ec_GFp_mont_felem_sqr;
  out->felem_to_bytes = ec_GFp_nistp384_mont_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_nistp384_mont_felem_from_bytes;
  out->felem_reduce = ec_GFp_mont_felem_reduce;
  out->felem_exp = ec_GFp_mont_felem_exp;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_nistp384_cmp_x_coordinate;
}

/* Returns one shared table, filled on the first call; callers hold a pointer to const and do not
   own it. */
const EC_METHOD *EC_GFp_nistp384_method(void) {
  CRYPTO_once(&g_nistp384_method_once, EC_GFp_nistp384_method_init);
  return &g_nistp384_method;
}
