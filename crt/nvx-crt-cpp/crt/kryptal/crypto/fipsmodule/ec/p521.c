/* The curve method of the built-in P-521 group over the verified kernels. Field elements stay
 * plain (2^521 - 1 reduces by folding, no Montgomery domain); each routine moves coordinates
 * between the generic nine-word records and the kernels' arrays and picks the kernels' MULX/ADX
 * form or their plain twin per call. The generator and the two-scalar multiplication run in the
 * shared NIST-curve code over p521_methods. */

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../../../vrix-bignum/bignum_inv.h"
#include "../../../vrix-bignum/p521/p521.h"
#include "internal.h"

#include "p521-table.h"

/* Generic points and scalars enter through a curve method table, are unpacked into nine-word
   arrays, pass through a kernel or the shared NIST-curve routines, and are packed back with their
   unused high bits cleared. A second table gives the shared code the field and point operations;
   both are filled once, on first use. Since 521 = 8 * 64 + 9, the ninth word carries only 9 bits.
   Multiplications and the affine conversion run in non-inlined frames so that the entry points can
   wipe the stack afterwards. Inverting a public scalar takes a faster variable-time route with a
   fallback. */
#define P521_LIMBS 9

/* Compares against the whole mask because both bits, 0x80000 and 0x100, are required; a word with
   only 0x100 set selects the plain twin. */
static int p521_use_mulx(void) { return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100; }

/* Plain 1, since elements are not in Montgomery form. */
static const BN_ULONG p521_felem_one[P521_LIMBS] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

/* Reads the first 66 bytes of a generic element. */
static void from_generic(uint64_t out[P521_LIMBS], const EC_FELEM *in) {
  bignum_fromlebytes_p521(out, (const uint8_t *)in->words);
}

/* Writes all nine words: the top 48 bits of the ninth stay clear. */
static void to_generic(EC_FELEM *out, const uint64_t in[P521_LIMBS]) {
  /* The kernel writes only 66 bytes, so the rest of the record is cleared first; stale high words
     would otherwise survive and upset code that scans or compares whole words. */
  OPENSSL_memset(out->words, 0, sizeof(out->words));
  bignum_tolebytes_p521((uint8_t *)out->words, in);
}

/* Callers here pass the same array as c and a, so both kernels must tolerate that overlap. */
void bignum_mul_p521_selector(BN_ULONG *c, const BN_ULONG *a, const BN_ULONG *b) {
  if (p521_use_mulx()) {
    bignum_mul_p521(c, a, b);
  } else {
    bignum_mul_p521_alt(c, a, b);
  }
}

void bignum_sqr_p521_selector(BN_ULONG *c, const BN_ULONG *a) {
  if (p521_use_mulx()) {
    bignum_sqr_p521(c, a);
  } else {
    bignum_sqr_p521_alt(c, a);
  }
}

static void p521_felem_add_wrapper(BN_ULONG *c, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_add_p521(c, a, b);
}

static void p521_felem_sub_wrapper(BN_ULONG *c, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_sub_p521(c, a, b);
}

static void p521_felem_neg_wrapper(BN_ULONG *c, const BN_ULONG *a) { bignum_neg_p521(c, a); }

/* Returns the OR of the words, so any nonzero value means nonzero, not just 1. The input must be
   fully reduced: the words of p itself also stand for zero but would give a nonzero answer. */
static BN_ULONG p521_felem_nz(const BN_ULONG *a) {
  BN_ULONG acc = 0;
  for (int i = 0; i < P521_LIMBS; i++) {
    acc |= a[i];
  }
  return acc;
}

/* The 27 words are X, Y and Z, nine words each, at offsets 0, 9 and 18. */
static void p521_jdouble_selector(uint64_t out[27], const uint64_t in[27]) {
  if (p521_use_mulx()) {
    p521_jdouble(out, in);
  } else {
    p521_jdouble_alt(out, in);
  }
}

/* The kernel works between two local blocks, and the outputs are written only after it finishes,
   so they may be the input arrays. */
static void p521_point_double(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                              const BN_ULONG *y1, const BN_ULONG *z1) {
  uint64_t in[27], out[27];
  ec_nistp_coordinates_to_point(in, x1, y1, z1, P521_LIMBS);
  p521_jdouble_selector(out, in);
  ec_nistp_point_to_coordinates(x3, y3, z3, out, P521_LIMBS);
}

/* Declared ahead because p521_methods_init needs its address and its body needs p521_methods. */
static void p521_point_add(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                           const BN_ULONG *y1, const BN_ULONG *z1, int mixed,
                           const BN_ULONG *x2, const BN_ULONG *y2, const BN_ULONG *z2);

static ec_nistp_meth g_p521_methods;
static CRYPTO_once_t g_p521_methods_once = CRYPTO_ONCE_INIT;

/* Runs once, under CRYPTO_once. The selectors are stored in place of the kernels, so each
   multiplication or squaring still checks the processor. */
static void p521_methods_init(void) {
  ec_nistp_meth *out = &g_p521_methods;
  out->felem_num_limbs = P521_LIMBS;
  out->felem_num_bits = 521;
  out->felem_add = p521_felem_add_wrapper;
  out->felem_sub = p521_felem_sub_wrapper;
  out->felem_mul = bignum_mul_p521_selector;
  out->felem_sqr = bignum_sqr_p521_selector;
  out->felem_neg = p521_felem_neg_wrapper;
  out->felem_nz = p521_felem_nz;
  out->felem_one = p521_felem_one;
  out->point_dbl = p521_point_double;
  out->point_add = p521_point_add;
  out->g_pre_comp = p521_g_pre_comp;
}

/* The only route by which this code reaches the table, so the initializer has always run before a
   field is read. */
const ec_nistp_meth *p521_methods(void) {
  CRYPTO_once(&g_p521_methods_once, p521_methods_init);
  return &g_p521_methods;
}

static void p521_point_add(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                           const BN_ULONG *y1, const BN_ULONG *z1, int mixed,
                           const BN_ULONG *x2, const BN_ULONG *y2, const BN_ULONG *z2) {
  ec_nistp_point_add(p521_methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

/* Secret temporaries of the callees (products, the ladder's table) lie below these frames and
 * are wiped by the entry points once the frame returns. */
#define P521_MUL_STACK 16384

/* Gives x = X / Z^2 and y = Y / Z^3; either output may be null. Infinity returns 0 with an error
   queued and leaves the outputs alone. Kept out of line so that its frame has ended before the
   caller's wipe. */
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
  /* The flag derives from Z, so it is declassified before it steers a branch. */
  bn_declassify(&at_infinity, sizeof(at_infinity));
  if (at_infinity) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  uint64_t z[P521_LIMBS], zi[P521_LIMBS], t[P521_LIMBS];
  from_generic(z, &point->Z);
  bignum_inv_p521(zi, z);
  /* zi goes from Z^-1 to Z^-2, the factor x needs. */
  bignum_sqr_p521_selector(zi, zi);
  if (x != NULL) {
    from_generic(t, &point->X);
    bignum_mul_p521_selector(t, t, zi);
    to_generic(x, t);
  }
  if (y != NULL) {
    from_generic(t, &point->Y);
    /* zi becomes Z^-4, so Y Z Z^-4 = Y Z^-3 reuses the single inversion. The x branch needs Z^-2
       and must stay ahead of this. */
    bignum_sqr_p521_selector(zi, zi);
    bignum_mul_p521_selector(t, t, z);
    bignum_mul_p521_selector(t, t, zi);
    to_generic(y, t);
  }
  OPENSSL_cleanse(z, sizeof(z));
  OPENSSL_cleanse(zi, sizeof(zi));
  OPENSSL_cleanse(t, sizeof(t));
  return 1;
}

int ec_GFp_nistp521_point_get_affine_coordinates(const EC_GROUP *group,
                                                 const EC_JACOBIAN *point, EC_FELEM *x,
                                                 EC_FELEM *y) {
  /* The status is kept across the wipe, which can only cover the frame once it has returned. */
  const int ok = get_affine_frame(group, point, x, y);
  bn_wipe_stack(EC_CALLEE_STACK);
  return ok;
}

static void ec_GFp_nistp521_add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a,
                                const EC_JACOBIAN *b) {
  (void)group;
  /* Local copies of both inputs let r be the same object as a or b. */
  uint64_t x1[P521_LIMBS], y1[P521_LIMBS], z1[P521_LIMBS], x2[P521_LIMBS], y2[P521_LIMBS],
      z2[P521_LIMBS];
  from_generic(x1, &a->X);
  from_generic(y1, &a->Y);
  from_generic(z1, &a->Z);
  from_generic(x2, &b->X);
  from_generic(y2, &b->Y);
  from_generic(z2, &b->Z);
  /* The 0 is the mixed argument: the second point has its own Z and is not taken as affine. */
  ec_nistp_point_add(p521_methods(), x1, y1, z1, x1, y1, z1, 0, x2, y2, z2);
  to_generic(&r->X, x1);
  to_generic(&r->Y, y1);
  to_generic(&r->Z, z1);
}

static void ec_GFp_nistp521_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  (void)group;
  uint64_t p[27], out[27];
  from_generic(p, &a->X);
  from_generic(p + 9, &a->Y);
  from_generic(p + 18, &a->Z);
  p521_jdouble_selector(out, p);
  to_generic(&r->X, out);
  to_generic(&r->Y, out + 9);
  to_generic(&r->Z, out + 18);
}

/* The kernel reads the scalar straight from the generic record, so no local copy of it needs
   wiping here; the result block is wiped after r is filled. */
static __attribute__((noinline)) void point_mul_frame(EC_JACOBIAN *r, const EC_JACOBIAN *p,
                                                      const EC_SCALAR *scalar) {
  uint64_t in[27], out[27];
  from_generic(in, &p->X);
  from_generic(in + 9, &p->Y);
  from_generic(in + 18, &p->Z);
  if (p521_use_mulx()) {
    p521_jscalarmul(out, scalar->words, in);
  } else {
    p521_jscalarmul_alt(out, scalar->words, in);
  }
  to_generic(&r->X, out);
  to_generic(&r->Y, out + 9);
  to_generic(&r->Z, out + 18);
  OPENSSL_cleanse(out, sizeof(out));
}

void ec_GFp_nistp521_point_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                               const EC_SCALAR *scalar) {
  (void)group;
  /* The multiplication must finish before the wipe, which clears what its callees left below this
     frame. */
  point_mul_frame(r, p, scalar);
  bn_wipe_stack(P521_MUL_STACK);
}

static __attribute__((noinline)) void point_mul_base_frame(EC_JACOBIAN *r,
                                                           const EC_SCALAR *scalar) {
  uint64_t x[P521_LIMBS], y[P521_LIMBS], z[P521_LIMBS];
  /* No point is passed: the shared code uses the generator table in p521_methods. */
  ec_nistp_scalar_mul_base(p521_methods(), x, y, z, scalar);
  to_generic(&r->X, x);
  to_generic(&r->Y, y);
  to_generic(&r->Z, z);
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(y, sizeof(y));
  OPENSSL_cleanse(z, sizeof(z));
}

void ec_GFp_nistp521_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                    const EC_SCALAR *scalar) {
  (void)group;
  /* Same order as in the variable-point multiplication: r is complete first, then the stack is
     wiped. */
  point_mul_base_frame(r, scalar);
  bn_wipe_stack(P521_MUL_STACK);
}

/* Variable time: public scalars only. */
static void ec_GFp_nistp521_point_mul_public(const EC_GROUP *group, EC_JACOBIAN *r,
                                             const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                                             const EC_SCALAR *p_scalar) {
  (void)group;
  uint64_t px[P521_LIMBS], py[P521_LIMBS], pz[P521_LIMBS], x[P521_LIMBS], y[P521_LIMBS],
      z[P521_LIMBS];
  from_generic(px, &p->X);
  from_generic(py, &p->Y);
  from_generic(pz, &p->Z);
  /* Adds g_scalar times the generator to p_scalar times P. Nothing here is secret, so neither the
     locals nor the stack are wiped. */
  ec_nistp_scalar_mul_public(p521_methods(), x, y, z, g_scalar, px, py, pz, p_scalar);
  to_generic(&r->X, x);
  to_generic(&r->Y, y);
  to_generic(&r->Z, z);
}

/* Multiplies plain residues and returns a plain residue, with no factor of R to account for.
   Inputs are unpacked before r is written, so r may be a or b. */
void ec_GFp_nistp521_felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a,
                               const EC_FELEM *b) {
  (void)group;
  uint64_t x[P521_LIMBS], y[P521_LIMBS], t[P521_LIMBS];
  from_generic(x, a);
  from_generic(y, b);
  bignum_mul_p521_selector(t, x, y);
  to_generic(r, t);
}

void ec_GFp_nistp521_felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a) {
  (void)group;
  uint64_t x[P521_LIMBS], t[P521_LIMBS];
  from_generic(x, a);
  bignum_sqr_p521_selector(t, x);
  to_generic(r, t);
}

/* A verification's s is public, so its inverse modulo n comes from the binary extended Euclid
 * rather than Fermat's 521 squarings; the Montgomery form follows by one multiplication. A
 * failed allocation falls back to Fermat. */
static int ec_GFp_nistp521_scalar_to_montgomery_inv_vartime(const EC_GROUP *group,
                                                           EC_SCALAR *r, const EC_SCALAR *a) {
  const size_t w = (size_t)group->order.N.width;
  BN_ULONG acc = 0;
  for (size_t i = 0; i < w; i++) {
    acc |= a->words[i];
  }
  /* Zero has no inverse; this returns 0 without writing r. */
  if (acc == 0) {
    return 0;
  }
  int ok = 0, no_inverse;
  /* The mark lets errors queued by a failed attempt be dropped below, as the fallback then decides
     the outcome. */
  ERR_set_mark();
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *in = BN_new(), *inv = BN_new();
  /* The chain stops at the first failure, and r is written only by its last link. no_inverse is
     not examined: any failure leaves ok at 0 and leads to the fallback. */
  if (ctx != NULL && in != NULL && inv != NULL && bn_set_words(in, a->words, w) &&
      BN_mod_inverse_odd(inv, &no_inverse, in, &group->order.N, ctx) &&
      bn_copy_words(r->words, w, inv)) {
    /* Turns a^-1 into a^-1 R mod n in place, the form the function's name promises. */
    ec_scalar_to_montgomery(group, r, r);
    ok = 1;
  }
  /* The free functions accept null, so this cleanup serves a partly failed allocation as well. */
  BN_free(in);
  BN_free(inv);
  BN_CTX_free(ctx);
  ERR_pop_to_mark();
  if (!ok) {
    return ec_simple_scalar_to_montgomery_inv_vartime(group, r, a);
  }
  return 1;
}

static EC_METHOD g_nistp521_method;
static CRYPTO_once_t g_nistp521_method_once = CRYPTO_ONCE_INIT;

/* Slots not assigned here stay null after the clearing. Field multiplication and squaring use this
   curve's own routines because elements are plain: a Montgomery product would bring in an unwanted
   R^-1. For the same reason the simple byte conversions serve directly. */
static void EC_GFp_nistp521_method_init(void) {
  EC_METHOD *out = &g_nistp521_method;
  OPENSSL_memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ec_GFp_nistp521_point_get_affine_coordinates;
  out->add = ec_GFp_nistp521_add;
  out->dbl = ec_GFp_nistp521_dbl;
  out->mul = ec_GFp_nistp521_point_mul;
  out->mul_base = ec_GFp_nistp521_point_mul_base;
  out->mul_public = ec_GFp_nistp521_point_mul_public;
  out->felem_mul = ec_GFp_nistp521_felem_mul;
  out->felem_sqr = ec_GFp_nistp521_felem_sqr;
  out->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_GFp_nistp521_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

/* The table is shared and read-only to callers; the first call fills it. */
const EC_METHOD *EC_GFp_nistp521_method(void) {
  CRYPTO_once(&g_nistp521_method_once, EC_GFp_nistp521_method_init);
  return &g_nistp521_method;
}
