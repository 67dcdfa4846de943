#ifndef KRYPTAL_CRYPTO_EC_INTERNAL_H
#define KRYPTAL_CRYPTO_EC_INTERNAL_H

/* Fixed-size field elements, scalars and points, the curve method tables and the group and
 * point records. Widths are always read from the group: w_p words of the field modulus and
 * w_n words of the order, each at most EC_MAX_WORDS. */

#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ex_data.h>
#include <openssl/nid.h>
#include <openssl/thread.h>

#include <stdlib.h>

#include "../bn/internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define EC_MAX_BYTES 66
#define EC_MAX_WORDS 9

typedef struct {
  BN_ULONG words[EC_MAX_WORDS];
} EC_FELEM;

typedef struct {
  BN_ULONG words[EC_MAX_WORDS];
} EC_SCALAR;

typedef struct {
  EC_FELEM X, Y, Z;
} EC_JACOBIAN;

typedef struct {
  EC_FELEM X, Y;
} EC_AFFINE;

/* The 31 non-trivial entries of a five-tooth comb of one point. */
typedef struct {
  EC_AFFINE comb[31];
} EC_PRECOMP;

struct ec_method_st {
  int (*point_get_affine_coordinates)(const EC_GROUP *, const EC_JACOBIAN *, EC_FELEM *x,
                                      EC_FELEM *y);
  int (*jacobian_to_affine_batch)(const EC_GROUP *, EC_AFFINE *out, const EC_JACOBIAN *in,
                                  size_t num);
  void (*add)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
  void (*dbl)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a);
  void (*mul)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar);
  void (*mul_base)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *scalar);
  void (*mul_batch)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p0,
                    const EC_SCALAR *s0, const EC_JACOBIAN *p1, const EC_SCALAR *s1,
                    const EC_JACOBIAN *p2, const EC_SCALAR *s2);
  void (*mul_public)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                     const EC_JACOBIAN *p, const EC_SCALAR *p_scalar);
  int (*mul_public_batch)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                          const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num);
  int (*init_precomp)(const EC_GROUP *, EC_PRECOMP *out, const EC_JACOBIAN *p);
  void (*mul_precomp)(const EC_GROUP *, EC_JACOBIAN *r, const EC_PRECOMP *p0,
                      const EC_SCALAR *s0, const EC_PRECOMP *p1, const EC_SCALAR *s1,
                      const EC_PRECOMP *p2, const EC_SCALAR *s2);
  void (*felem_mul)(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b);
  void (*felem_sqr)(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a);
  void (*felem_to_bytes)(const EC_GROUP *, uint8_t *out, size_t *out_len, const EC_FELEM *in);
  int (*felem_from_bytes)(const EC_GROUP *, EC_FELEM *out, const uint8_t *in, size_t len);
  void (*felem_reduce)(const EC_GROUP *, EC_FELEM *out, const BN_ULONG *words, size_t num);
  void (*felem_exp)(const EC_GROUP *, EC_FELEM *out, const EC_FELEM *a, const BN_ULONG *exp,
                    size_t num_exp);
  void (*scalar_inv0_montgomery)(const EC_GROUP *, EC_SCALAR *out, const EC_SCALAR *in);
  int (*scalar_to_montgomery_inv_vartime)(const EC_GROUP *, EC_SCALAR *out,
                                          const EC_SCALAR *in);
  int (*cmp_x_coordinate)(const EC_GROUP *, const EC_JACOBIAN *p, const EC_SCALAR *r);
};

struct ec_point_st {
  EC_GROUP *group;
  EC_JACOBIAN jacobian;
};

struct ec_group_st {
  const EC_METHOD *meth;
  /* The generator; its Z holds the field's one and its group points back at this record. */
  EC_POINT generator;
  BN_MONT_CTX order;
  BN_MONT_CTX field;
  EC_FELEM a, b;
  const char *comment;
  int curve_name;
  uint8_t oid[9];
  uint8_t oid_len;
  int a_is_minus3;
  int has_order;
  int field_greater_than_order;
  int conv_form;
  int mutable_group;
};

/* The stack that an operation's callees (point additions and doublings, the field products)
 * use below its own frame: what it wipes, beyond its own tables, when it returns. */
#define EC_CALLEE_STACK 2048

/* Method tables. */
const EC_METHOD *EC_GFp_mont_method(void);
/* The built-in P-256 group's method over the processor-specific kernels. */
const EC_METHOD *EC_GFp_nistz256_method(void);
/* The built-in P-521 group's method over the verified kernels (plain field elements). */
const EC_METHOD *EC_GFp_nistp521_method(void);
/* The built-in P-384 group's method over its own kernels, and the P-384 field and point
 * operations of the shared NIST-curve code (built once, read only). */
const EC_METHOD *EC_GFp_nistp384_method(void);

/* Field elements (in the method's representation). */
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP *group, const EC_FELEM *a);
void ec_felem_add(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b);
void ec_felem_sub(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b);
void ec_felem_neg(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a);
const EC_FELEM *ec_felem_one(const EC_GROUP *group);
int ec_felem_equal(const EC_GROUP *group, const EC_FELEM *a, const EC_FELEM *b);
void ec_felem_select(const EC_GROUP *group, EC_FELEM *out, BN_ULONG mask, const EC_FELEM *a,
                     const EC_FELEM *b);
int ec_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len);
void ec_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                       const EC_FELEM *in);
int ec_bignum_to_felem(const EC_GROUP *group, EC_FELEM *out, const BIGNUM *in);
int ec_felem_to_bignum(const EC_GROUP *group, BIGNUM *out, const EC_FELEM *in);

/* Scalars. */
int ec_scalar_equal_vartime(const EC_GROUP *group, const EC_SCALAR *a, const EC_SCALAR *b);
void ec_scalar_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                        const EC_SCALAR *in);
void ec_scalar_reduce(const EC_GROUP *group, EC_SCALAR *out, const BN_ULONG *words,
                      size_t num);
void ec_scalar_to_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
void ec_scalar_from_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
void ec_scalar_add(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a,
                   const EC_SCALAR *b);
void ec_scalar_sub(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a,
                   const EC_SCALAR *b);
void ec_scalar_neg(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
void ec_scalar_select(const EC_GROUP *group, EC_SCALAR *out, BN_ULONG mask,
                      const EC_SCALAR *a, const EC_SCALAR *b);
void ec_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
void ec_simple_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *r,
                                      const EC_SCALAR *a);
int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *r,
                                               const EC_SCALAR *a);

/* Points. */
void ec_point_select(const EC_GROUP *group, EC_JACOBIAN *out, BN_ULONG mask,
                     const EC_JACOBIAN *a, const EC_JACOBIAN *b);
void ec_affine_select(const EC_GROUP *group, EC_AFFINE *out, BN_ULONG mask, const EC_AFFINE *a,
                      const EC_AFFINE *b);
void ec_precomp_select(const EC_GROUP *group, EC_PRECOMP *out, BN_ULONG mask,
                       const EC_PRECOMP *a, const EC_PRECOMP *b);
void ec_set_to_safe_point(const EC_GROUP *group, EC_JACOBIAN *out);
int ec_point_set_affine_coordinates(const EC_GROUP *group, EC_AFFINE *out, const EC_FELEM *x,
                                    const EC_FELEM *y);
void ec_affine_to_jacobian(const EC_GROUP *group, EC_JACOBIAN *out, const EC_AFFINE *p);
int ec_get_x_coordinate_as_scalar(const EC_GROUP *group, EC_SCALAR *out, const EC_JACOBIAN *p);
int ec_get_x_coordinate_as_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                                 size_t max_out, const EC_JACOBIAN *p);

/* Shared generic routines. */
int ec_GFp_simple_group_set_curve(EC_GROUP *group, const BIGNUM *p, const BIGNUM *a,
                                  const BIGNUM *b, BN_CTX *ctx);
void ec_GFp_simple_point_init(EC_JACOBIAN *point);
void ec_GFp_simple_point_set_to_infinity(const EC_GROUP *group, EC_JACOBIAN *point);
void ec_GFp_simple_point_copy(EC_JACOBIAN *dest, const EC_JACOBIAN *src);
int ec_GFp_simple_is_at_infinity(const EC_GROUP *group, const EC_JACOBIAN *point);
void ec_GFp_simple_invert(const EC_GROUP *group, EC_JACOBIAN *point);
int ec_GFp_simple_is_on_curve(const EC_GROUP *group, const EC_JACOBIAN *point);
int ec_GFp_simple_points_equal(const EC_GROUP *group, const EC_JACOBIAN *a,
                               const EC_JACOBIAN *b);
int ec_affine_jacobian_equal(const EC_GROUP *group, const EC_AFFINE *a, const EC_JACOBIAN *b);
int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                   const EC_SCALAR *r);
void ec_GFp_simple_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                                  const EC_FELEM *in);
int ec_GFp_simple_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in,
                                   size_t len);

/* The generic Montgomery method. */
void ec_group_set_a_minus3(EC_GROUP *group);
int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP *group, const EC_JACOBIAN *point,
                                             EC_FELEM *x, EC_FELEM *y);
int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP *group, EC_AFFINE *out,
                                         const EC_JACOBIAN *in, size_t num);
int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                 const EC_SCALAR *r);
void ec_GFp_mont_felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a,
                           const EC_FELEM *b);
void ec_GFp_mont_felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a);
void ec_GFp_mont_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                                const EC_FELEM *in);
int ec_GFp_mont_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in,
                                 size_t len);
void ec_GFp_mont_felem_reduce(const EC_GROUP *group, EC_FELEM *out, const BN_ULONG *words,
                              size_t num);
void ec_GFp_mont_felem_exp(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a,
                           const BN_ULONG *exp, size_t num_exp);
void ec_GFp_mont_add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a,
                     const EC_JACOBIAN *b);
void ec_GFp_mont_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a);

/* Generic scalar multiplication. */
void ec_GFp_mont_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                     const EC_SCALAR *scalar);
void ec_GFp_mont_mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar);
void ec_GFp_mont_mul_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0,
                           const EC_SCALAR *s0, const EC_JACOBIAN *p1, const EC_SCALAR *s1,
                           const EC_JACOBIAN *p2, const EC_SCALAR *s2);
void ec_GFp_mont_batch_precomp(const EC_GROUP *group, EC_JACOBIAN *out, size_t num,
                               const EC_JACOBIAN *p);
void ec_GFp_nistp_recode_scalar_bits(BN_ULONG *sign, BN_ULONG *digit, BN_ULONG in);
int ec_GFp_mont_init_precomp(const EC_GROUP *group, EC_PRECOMP *out, const EC_JACOBIAN *p);
void ec_GFp_mont_mul_precomp(const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0,
                             const EC_SCALAR *s0, const EC_PRECOMP *p1, const EC_SCALAR *s1,
                             const EC_PRECOMP *p2, const EC_SCALAR *s2);
int ec_GFp_mont_mul_public_batch(const EC_GROUP *group, EC_JACOBIAN *r,
                                 const EC_SCALAR *g_scalar, const EC_JACOBIAN *points,
                                 const EC_SCALAR *scalars, size_t num);
void ec_compute_wNAF(const EC_GROUP *group, int8_t *out, const EC_SCALAR *scalar, size_t bits,
                     int w);

/* NAF digits of a word array, |bits| + 1 of them; bits beyond |num_words| read as zero. */
void ec_compute_wNAF_words(int8_t *out, const BN_ULONG *words, size_t num_words, size_t bits,
                           int w);

/* A NIST prime field described to the shared point arithmetic: field elements are bare arrays
 * of felem_num_limbs words in the curve's representation. */
typedef struct {
  size_t felem_num_limbs;
  size_t felem_num_bits;
  void (*felem_add)(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b);
  void (*felem_sub)(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b);
  void (*felem_mul)(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b);
  void (*felem_sqr)(BN_ULONG *out, const BN_ULONG *a);
  void (*felem_neg)(BN_ULONG *out, const BN_ULONG *a);
  BN_ULONG (*felem_nz)(const BN_ULONG *a);
  const BN_ULONG *felem_one;
  void (*point_dbl)(BN_ULONG *x_out, BN_ULONG *y_out, BN_ULONG *z_out, const BN_ULONG *x_in,
                    const BN_ULONG *y_in, const BN_ULONG *z_in);
  void (*point_add)(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                    const BN_ULONG *y1, const BN_ULONG *z1, int mixed, const BN_ULONG *x2,
                    const BN_ULONG *y2, const BN_ULONG *z2);
  /* Subtable k, entry m: (2m + 1) 2^(20k) G as x then y. */
  const BN_ULONG *g_pre_comp;
} ec_nistp_meth;

#define EC_NISTP_FELEM_MAX_LIMBS (EC_MAX_WORDS + 1)

/* P-384's table: six-word Montgomery-form elements over the P-384 kernels. */
const ec_nistp_meth *p384_methods(void);

void ec_nistp_point_to_coordinates(BN_ULONG *x, BN_ULONG *y, BN_ULONG *z,
                                   const BN_ULONG *point, size_t limbs);
void ec_nistp_coordinates_to_point(BN_ULONG *point, const BN_ULONG *x, const BN_ULONG *y,
                                   const BN_ULONG *z, size_t limbs);
void ec_nistp_point_double(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                           BN_ULONG *z_out, const BN_ULONG *x_in, const BN_ULONG *y_in,
                           const BN_ULONG *z_in);
void ec_nistp_point_add(const ec_nistp_meth *ctx, BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3,
                        const BN_ULONG *x1, const BN_ULONG *y1, const BN_ULONG *z1, int mixed,
                        const BN_ULONG *x2, const BN_ULONG *y2, const BN_ULONG *z2);
void scalar_rwnaf(int16_t *out, const EC_SCALAR *scalar, size_t bits);
void ec_nistp_scalar_mul(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                         BN_ULONG *z_out, const BN_ULONG *x_in, const BN_ULONG *y_in,
                         const BN_ULONG *z_in, const EC_SCALAR *scalar);
void ec_nistp_scalar_mul_base(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                              BN_ULONG *z_out, const EC_SCALAR *scalar);
void ec_nistp_scalar_mul_public(const ec_nistp_meth *ctx, BN_ULONG *x_out, BN_ULONG *y_out,
                                BN_ULONG *z_out, const EC_SCALAR *g_scalar,
                                const BN_ULONG *x_p, const BN_ULONG *y_p, const BN_ULONG *z_p,
                                const EC_SCALAR *p_scalar);

/* P-521's table for the shared NIST-curve code and its method's routines. */
const ec_nistp_meth *p521_methods(void);
void bignum_mul_p521_selector(BN_ULONG *c, const BN_ULONG *a, const BN_ULONG *b);
void bignum_sqr_p521_selector(BN_ULONG *c, const BN_ULONG *a);
int ec_GFp_nistp521_point_get_affine_coordinates(const EC_GROUP *group,
                                                 const EC_JACOBIAN *point, EC_FELEM *x,
                                                 EC_FELEM *y);
void ec_GFp_nistp521_point_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                               const EC_SCALAR *scalar);
void ec_GFp_nistp521_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                    const EC_SCALAR *scalar);
void ec_GFp_nistp521_felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a,
                               const EC_FELEM *b);
void ec_GFp_nistp521_felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a);

/* P-224 over portable 56-bit limbs (plain field elements). p224_narrow is
 * a0 + a1 2^56 + a2 2^112 + a3 2^168 modulo p, limbs possibly above 2^56; p224_wide holds the
 * seven 128-bit limbs of a product before its reduction. */
typedef uint64_t p224_limb;
typedef unsigned __int128 p224_widelimb;
typedef p224_limb p224_narrow[4];
typedef p224_widelimb p224_wide[7];
const EC_METHOD *EC_GFp_nistp224_method(void);
void ec_GFp_nistp224_felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a,
                               const EC_FELEM *b);
void ec_GFp_nistp224_felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a);
int ec_GFp_nistp224_point_get_affine_coordinates(const EC_GROUP *group,
                                                 const EC_JACOBIAN *point, EC_FELEM *x,
                                                 EC_FELEM *y);
void ec_GFp_nistp224_point_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                               const EC_SCALAR *scalar);
void ec_GFp_nistp224_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                    const EC_SCALAR *scalar);
void ec_GFp_nistp224_make_precomp(p224_limb out[17][3][4], const EC_JACOBIAN *p);
void p224_from_generic(p224_narrow out, const EC_FELEM *in);
void p224_to_generic(EC_FELEM *out, const p224_narrow in);
void p224_mul_wide(p224_wide out, const p224_narrow a, const p224_narrow b);
void p224_sqr_wide(p224_wide out, const p224_narrow a);
void p224_wide_reduce(p224_narrow out, const p224_wide in);
void p224_canonicalize(p224_narrow out, const p224_narrow in);
p224_limb p224_is_zero_mask(const p224_narrow in);
void p224_negate(p224_narrow out, const p224_narrow in);
void p224_invert(p224_narrow out, const p224_narrow in);
void p224_point_double(p224_narrow x_out, p224_narrow y_out, p224_narrow z_out,
                       const p224_narrow x_in, const p224_narrow y_in, const p224_narrow z_in);
void p224_point_add(p224_narrow x3, p224_narrow y3, p224_narrow z3, const p224_narrow x1,
                    const p224_narrow y1, const p224_narrow z1, int mixed, const p224_narrow x2,
                    const p224_narrow y2, const p224_narrow z2);
void p224_select_point(uint64_t idx, size_t size, const p224_limb pre_comp[][3][4],
                       p224_limb out[3][4]);
/* Half t, index b: (b0 + b1 2^56 + b2 2^112 + b3 2^168) 2^(28 t) G, affine with Z = 1. */
extern const p224_limb g_p224_pre_comp[2][16][3][4];

/* P-256 over portable Montgomery-form field code (R = 2^256), a complete alternative to the
 * processor-specific method that no built-in group installs, and its table for the shared
 * NIST-curve code. */
const EC_METHOD *EC_GFp_nistp256_method(void);
const ec_nistp_meth *p256_methods(void);
void fiat_p256_add(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG b[4]);
void fiat_p256_sub(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG b[4]);
void fiat_p256_mul(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG b[4]);
void fiat_p256_square(BN_ULONG out[4], const BN_ULONG a[4]);
void fiat_p256_opp(BN_ULONG out[4], const BN_ULONG a[4]);
BN_ULONG fiat_p256_nz(const BN_ULONG a[4]);
extern const BN_ULONG kP256FieldR[4];
/* Subtable i, entry t: (2 t + 1) 2^(20 i) G, affine, Montgomery form, x then y. */
extern const BN_ULONG fiat_p256_g_pre_comp[13 * 16 * 2 * 4];

/* The branch on equal points inside the additions; kept out of line so that a memcheck run
 * can declassify its condition. */
int ec_declassify_points_equal(BN_ULONG mask);

/* Public point operations' internal entry points: scalars already converted, results
 * checked against the curve where the scalar may be secret. */
int ec_point_mul_scalar(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                        const EC_SCALAR *scalar);
int ec_point_mul_scalar_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar);
int ec_point_mul_scalar_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0,
                              const EC_SCALAR *scalar0, const EC_JACOBIAN *p1,
                              const EC_SCALAR *scalar1, const EC_JACOBIAN *p2,
                              const EC_SCALAR *scalar2);
int ec_init_precomp(const EC_GROUP *group, EC_PRECOMP *out, const EC_JACOBIAN *p);
int ec_point_mul_scalar_precomp(const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0,
                                const EC_SCALAR *scalar0, const EC_PRECOMP *p1,
                                const EC_SCALAR *scalar1, const EC_PRECOMP *p2,
                                const EC_SCALAR *scalar2);
int ec_point_mul_scalar_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                               const EC_JACOBIAN *p, const EC_SCALAR *p_scalar);
int ec_point_mul_scalar_public_batch(const EC_GROUP *group, EC_JACOBIAN *r,
                                     const EC_SCALAR *g_scalar, const EC_JACOBIAN *points,
                                     const EC_SCALAR *scalars, size_t num);
int ec_jacobian_to_affine(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *p);
int ec_jacobian_to_affine_batch(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *in,
                                size_t num);
int ec_point_mul_no_self_test(const EC_GROUP *group, EC_POINT *r, const BIGNUM *g_scalar,
                              const EC_POINT *p, const BIGNUM *p_scalar, BN_CTX *ctx);
int arbitrary_bignum_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const BIGNUM *in,
                               BN_CTX *ctx);

/* Scalars from outside values. */
int ec_bignum_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const BIGNUM *in);
int ec_scalar_from_bytes(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *in, size_t len);
int ec_scalar_is_zero(const EC_GROUP *group, const EC_SCALAR *a);
int ec_random_nonzero_scalar(const EC_GROUP *group, EC_SCALAR *out,
                             const uint8_t additional_data[32]);
void ec_scalar_mul_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a,
                              const EC_SCALAR *b);
int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *r,
                                        const EC_SCALAR *a);
int ec_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r);

/* Point octets. */
size_t ec_point_byte_len(const EC_GROUP *group, point_conversion_form_t form);
size_t ec_point_to_bytes(const EC_GROUP *group, const EC_AFFINE *point,
                         point_conversion_form_t form, uint8_t *buf, size_t max_out);
int ec_point_from_uncompressed(const EC_GROUP *group, EC_AFFINE *out, const uint8_t *in,
                               size_t len);

/* Keys. */
typedef struct {
  /* A view of |scalar| as a fixed-width number: its words point into this record. */
  BIGNUM bignum;
  EC_SCALAR scalar;
} EC_PRIVATE_SCALAR;

struct ec_key_method_st {
  int (*init)(EC_KEY *key);
  void (*finish)(EC_KEY *key);
  int (*sign)(int type, const uint8_t *digest, int digest_len, uint8_t *sig,
              unsigned int *sig_len, const BIGNUM *k_inv, const BIGNUM *r, EC_KEY *eckey);
  ECDSA_SIG *(*sign_sig)(const uint8_t *digest, int digest_len, const BIGNUM *in_kinv,
                         const BIGNUM *in_r, EC_KEY *eckey);
  int flags;
};

struct ec_key_st {
  EC_GROUP *group;
  EC_POINT *public_key;
  EC_PRIVATE_SCALAR *private_key;
  unsigned int enc_flags;
  point_conversion_form_t conv_form;
  CRYPTO_refcount_t references;
  const EC_KEY_METHOD *method;
  int decoded_from_explicit_params;
  CRYPTO_EX_DATA ex_data;
};

/* Built-in groups beyond the core five. */
EC_GROUP *ec_group_new_by_curve_name_nonfips(int nid);

/* The comb stride: one fifth of the larger of the field's and the order's bit lengths. */
size_t ec_comb_stride(const EC_GROUP *group);

/* Fills a static group from big-endian hexadecimal domain parameters (the once-initialisers
 * of the built-in curves); aborts when memory runs out, since no caller could recover. */
struct ec_curve_def {
  int nid;
  const char *comment;
  uint8_t oid[9];
  uint8_t oid_len;
  const char *p, *a, *b, *x, *y, *n;
  int a_is_minus3;
};
void ec_group_init_static(EC_GROUP *group, const struct ec_curve_def *def);

/* Defines the getter |fn| of a static group built once from |def|. */
#define EC_DEFINE_STATIC_GROUP(fn, def)                                     \
  static EC_GROUP fn##_storage;                                             \
  static CRYPTO_once_t fn##_once = CRYPTO_ONCE_INIT;                        \
  static void fn##_init(void) { ec_group_init_static(&fn##_storage, &def); } \
  const EC_GROUP *fn(void) {                                                \
    CRYPTO_once(&fn##_once, fn##_init);                                     \
    return &fn##_storage;                                                   \
  }

/* out = words / R mod m over m's width w, from a zero-extended copy of the num words (num at
 * most 2 w); the copy is wiped. */
void ec_mont_reduce_wide(BN_ULONG *out, const BN_ULONG *words, size_t num,
                         const BN_MONT_CTX *mont);

/* exp = m - 2 over the w words of m, the exponent of an inversion by Fermat. */
void ec_modulus_minus_two(BN_ULONG exp[EC_MAX_WORDS], const BN_MONT_CTX *mont);

static inline size_t ec_field_width(const EC_GROUP *group) {
  return (size_t)group->field.N.width;
}
static inline size_t ec_order_width(const EC_GROUP *group) {
  return (size_t)group->order.N.width;
}

#if defined(__cplusplus)
}
#endif

#endif
