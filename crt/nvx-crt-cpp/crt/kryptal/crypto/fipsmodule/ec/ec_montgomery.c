/* The generic curve method: field elements in Montgomery form modulo any odd prime of at most
 * nine words, Jacobian addition and doubling, affine conversion and the x comparison. */

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Does field and point arithmetic for a curve over a prime p, holding each field element a as aR
   mod p. Elements enter this form when bytes or wide words are read in and leave it when bytes are
   written or x coordinates compared. Addition and doubling work on Jacobian triples, where x =
   X/Z² and y = Y/Z³, so an inversion is needed only for affine output. The functions are reached
   through one method table, filled once on first use. The width helper aborts above EC_MAX_WORDS,
   which keeps the fixed-size arrays in bounds. */
static size_t field_width(const EC_GROUP *group) {
  size_t w = ec_field_width(group);
  if (w > EC_MAX_WORDS) {
    abort();
  }
  return w;
}

/* The products leave their spilled registers on the stack: the operations that handle secrets
 * (multiplications, affine conversions) wipe once when they return. */
void ec_GFp_mont_felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a,
                           const EC_FELEM *b) {
  /* A Montgomery product divides by R once, so aR times bR gives abR and the result stays in the
     same form. */
  bn_mod_mul_montgomery_small_unwiped(r->words, a->words, b->words, field_width(group),
                                      &group->field);
}

void ec_GFp_mont_felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a) {
  bn_mod_mul_montgomery_small_unwiped(r->words, a->words, a->words, field_width(group),
                                      &group->field);
}

/* out = in R^-1 mod p over the field width: leaves Montgomery form. */
static void felem_from_montgomery(const EC_GROUP *group, BN_ULONG *out, const BN_ULONG *in,
                                  size_t num) {
  ec_mont_reduce_wide(out, in, num, &group->field);
}

void ec_GFp_mont_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                                const EC_FELEM *in) {
  EC_FELEM plain;
  /* The byte encoding is of the plain value, so the factor R is removed into a local copy and the
     input stays unchanged. */
  felem_from_montgomery(group, plain.words, in->words, field_width(group));
  ec_GFp_simple_felem_to_bytes(group, out, out_len, &plain);
}

int ec_GFp_mont_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in,
                                 size_t len) {
  if (!ec_GFp_simple_felem_from_bytes(group, out, in, len)) {
    return 0;
  }
  /* RR is R² mod p, so this product turns a into aR² / R = aR. With p = 7 and R = 16, RR is 4 and
     1/R is 4, so 3 becomes 3·4·4 = 48, which is 6 mod 7, the same as 3·16 mod 7. */
  bn_mod_mul_montgomery_small(out->words, out->words, group->field.RR.words, field_width(group),
                              &group->field);
  return 1;
}

void ec_GFp_mont_felem_reduce(const EC_GROUP *group, EC_FELEM *out, const BN_ULONG *words,
                              size_t num) {
  size_t w = field_width(group);
  /* The reduction divides by R, and each of the two products with RR multiplies by R, leaving
     words·R mod p. With p = 7 and R = 16, the input 10 becomes 5, then 3, then 6, which is 10·16
     mod 7. Dropping one product would leave a plain value where Montgomery form is expected. */
  felem_from_montgomery(group, out->words, words, num);
  bn_mod_mul_montgomery_small(out->words, out->words, group->field.RR.words, w, &group->field);
  bn_mod_mul_montgomery_small(out->words, out->words, group->field.RR.words, w, &group->field);
}

void ec_GFp_mont_felem_exp(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a,
                           const BN_ULONG *exp, size_t num_exp) {
  bn_mod_exp_mont_small(out->words, a->words, field_width(group), exp, num_exp, &group->field);
}

/* The inverse of a non-zero element by Fermat: a^(p-2), in Montgomery form throughout. */
static void felem_inv0(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a) {
  size_t w = field_width(group);
  BN_ULONG exp[EC_MAX_WORDS];
  /* For p = 7 the exponent is 5, and 3^5 = 243 is 5 mod 7, the inverse of 3. A zero input would
     come out as zero without an error, so both callers rule it out first. */
  ec_modulus_minus_two(exp, &group->field);
  bn_mod_exp_mont_small(out->words, a->words, w, exp, w, &group->field);
}

void ec_group_set_a_minus3(EC_GROUP *group) {
  const EC_FELEM *one = ec_felem_one(group);
  group->a_is_minus3 = 1;
  /* One is already in Montgomery form, so negating it and subtracting it twice gives -3 in that
     form too. The flag makes doubling take its shorter branch, so it must be set only together
     with this value of a. */
  ec_felem_neg(group, &group->a, one);
  ec_felem_sub(group, &group->a, &group->a, one);
  ec_felem_sub(group, &group->a, &group->a, one);
}

/* Kept out of line so that 1/Z and its powers live in a frame of their own, below the wrapper's,
   where the stack wipe after the return can reach them. */
static __attribute__((noinline)) int get_affine_frame(const EC_GROUP *group,
                                                     const EC_JACOBIAN *point, EC_FELEM *x,
                                                     EC_FELEM *y) {
  /* Whether a product of a secret scalar is infinity is no secret worth keeping: it happens
   * only for scalars that are refused anyway. */
  int at_infinity = ec_GFp_simple_is_at_infinity(group, point);
  bn_declassify(&at_infinity, sizeof(at_infinity));
  if (at_infinity) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FELEM z1, z2;
  felem_inv0(group, &z1, &point->Z);
  ec_GFp_mont_felem_sqr(group, &z2, &z1);
  /* Either output may be NULL when the caller needs one coordinate. x takes 1/Z²; for y, z2 is
     multiplied once more to 1/Z³, so x has to be computed first. */
  if (x != NULL) {
    ec_GFp_mont_felem_mul(group, x, &point->X, &z2);
  }
  if (y != NULL) {
    ec_GFp_mont_felem_mul(group, &z2, &z2, &z1);
    ec_GFp_mont_felem_mul(group, y, &point->Y, &z2);
  }
  return 1;
}

static __attribute__((noinline)) int to_affine_batch_frame(const EC_GROUP *group,
                                                          EC_AFFINE *out,
                                                          const EC_JACOBIAN *in, size_t num) {
  /* An empty batch succeeds at once; without this, num - 1 below would wrap around. */
  if (num == 0) {
    return 1;
  }
  /* The X fields of out serve as scratch for running products of the Z values, so a single
     inversion does for the whole batch. For three points they hold Z0, Z0Z1 and Z0Z1Z2. */
  out[0].X = in[0].Z;
  for (size_t i = 1; i < num; i++) {
    ec_GFp_mont_felem_mul(group, &out[i].X, &out[i - 1].X, &in[i].Z);
  }
  /* The full product is zero as soon as one Z is zero, so a single point at infinity fails the
     whole batch. By then out already holds scratch products and must not be used. */
  if (!ec_felem_non_zero_mask(group, &out[num - 1].X)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FELEM t, zinv, zinv2;
  felem_inv0(group, &t, &out[num - 1].X);
  /* Going down is required, because each step reads out[i - 1].X before that slot receives its
     final value. The index is unsigned: after 0 it wraps to a huge number, which is not below num,
     and the loop ends. */
  for (size_t i = num - 1; i < num; i--) {
    if (i > 0) {
      /* At the start of step i, t is the inverse of Z0 to Zi multiplied together. For three
         points, i = 2 gives 1/(Z0Z1Z2) · Z0Z1 = 1/Z2, and then t times Z2 is 1/(Z0Z1) for the next
         step. Updating t first would spoil zinv. */
      ec_GFp_mont_felem_mul(group, &zinv, &t, &out[i - 1].X);
      ec_GFp_mont_felem_mul(group, &t, &t, &in[i].Z);
    } else {
      zinv = t;
    }
    ec_GFp_mont_felem_sqr(group, &zinv2, &zinv);
    ec_GFp_mont_felem_mul(group, &out[i].X, &in[i].X, &zinv2);
    ec_GFp_mont_felem_mul(group, &out[i].Y, &in[i].Y, &zinv2);
    ec_GFp_mont_felem_mul(group, &out[i].Y, &out[i].Y, &zinv);
  }
  return 1;
}

/* 1/Z and its powers stay in these frames: both conversions wipe them on the way out. */
int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP *group, const EC_JACOBIAN *point,
                                             EC_FELEM *x, EC_FELEM *y) {
  const int ok = get_affine_frame(group, point, x, y);
  bn_wipe_stack(EC_CALLEE_STACK);
  return ok;
}

int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP *group, EC_AFFINE *out,
                                         const EC_JACOBIAN *in, size_t num) {
  const int ok = to_affine_batch_frame(group, out, in, num);
  bn_wipe_stack(EC_CALLEE_STACK);
  return ok;
}

int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                 const EC_SCALAR *r) {
  size_t w = field_width(group);
  /* The shortcut needs p above n, so that a scalar below n is also a reduced field element, and
     equal widths, so that one word count suits both. Other curves take the general comparison. */
  if (!group->field_greater_than_order || w != ec_order_width(group)) {
    return ec_GFp_simple_cmp_x_coordinate(group, p, r);
  }
  /* Infinity has no x coordinate, so it matches no r. With Z = 0 the products below would be zero
     and could match wrongly. */
  if (ec_GFp_simple_is_at_infinity(group, p)) {
    return 0;
  }
  /* x = X / Z^2 is compared as X against r Z^2, without inverting Z. */
  EC_FELEM Z2, t, x;
  ec_GFp_mont_felem_sqr(group, &Z2, &p->Z);
  OPENSSL_memset(&t, 0, sizeof(t));
  OPENSSL_memcpy(t.words, r->words, w * sizeof(BN_ULONG));
  /* r is plain and Z2 is in Montgomery form, so the product is the plain r·Z². That is why X is
     taken out of Montgomery form before the two are compared. */
  ec_GFp_mont_felem_mul(group, &t, &t, &Z2);
  felem_from_montgomery(group, x.words, p->X.words, w);
  if (CRYPTO_memcmp(t.words, x.words, w * sizeof(BN_ULONG)) == 0) {
    return 1;
  }
  /* x may lie in [n, p), where x mod n = x - n: try r + n when it is still below p. */
  if (bn_add_words(t.words, r->words, group->order.N.words, w) ||
      !bn_less_than_words(t.words, group->field.N.words, w)) {
    return 0;
  }
  ec_GFp_mont_felem_mul(group, &t, &t, &Z2);
  return CRYPTO_memcmp(t.words, x.words, w * sizeof(BN_ULONG)) == 0;
}

/* Two equal finite points reach an addition only from caller-chosen inputs, never from a
 * secret scalar's digits; the one branch on that condition is declared public here. */
__attribute__((noinline)) int ec_declassify_points_equal(BN_ULONG mask) {
  bn_declassify(&mask, sizeof(mask));
  return mask != 0;
}

void ec_GFp_mont_add(const EC_GROUP *group, EC_JACOBIAN *out, const EC_JACOBIAN *a,
                     const EC_JACOBIAN *b) {
  /* The formulas below give no valid result for a point added to itself, so the same pointer goes
     straight to doubling. Equal points held in different objects are caught further down. */
  if (a == b) {
    ec_GFp_mont_dbl(group, out, a);
    return;
  }
  EC_FELEM x_out, y_out, z_out;
  BN_ULONG z1nz = ec_felem_non_zero_mask(group, &a->Z);
  BN_ULONG z2nz = ec_felem_non_zero_mask(group, &b->Z);
  EC_FELEM z1z1, z2z2, u1, two_z1z2, s1, u2, h, r, t, i, j, v, s2;
  ec_GFp_mont_felem_sqr(group, &z1z1, &a->Z);
  ec_GFp_mont_felem_sqr(group, &z2z2, &b->Z);
  ec_GFp_mont_felem_mul(group, &u1, &a->X, &z2z2);
  /* 2·Z1·Z2 comes from (Z1 + Z2)² - Z1² - Z2², trading a product for a square. For 3 and 5 that is
     64 - 9 - 25 = 30. */
  ec_felem_add(group, &two_z1z2, &a->Z, &b->Z);
  ec_GFp_mont_felem_sqr(group, &two_z1z2, &two_z1z2);
  ec_felem_sub(group, &two_z1z2, &two_z1z2, &z1z1);
  ec_felem_sub(group, &two_z1z2, &two_z1z2, &z2z2);
  ec_GFp_mont_felem_mul(group, &s1, &b->Z, &z2z2);
  ec_GFp_mont_felem_mul(group, &s1, &s1, &a->Y);
  ec_GFp_mont_felem_mul(group, &u2, &b->X, &z1z1);
  ec_felem_sub(group, &h, &u2, &u1);
  BN_ULONG xneq = ec_felem_non_zero_mask(group, &h);
  /* For P + (-P), h is zero and so is this Z, which yields infinity without a special case. */
  ec_GFp_mont_felem_mul(group, &z_out, &h, &two_z1z2);
  ec_GFp_mont_felem_mul(group, &t, &a->Z, &z1z1);
  ec_GFp_mont_felem_mul(group, &s2, &b->Y, &t);
  ec_felem_sub(group, &r, &s2, &s1);
  ec_felem_add(group, &r, &r, &r);
  BN_ULONG yneq = ec_felem_non_zero_mask(group, &r);
  /* Doubling is needed only if both x and y agree and neither point is infinity. Without the z
     masks, an input at infinity could look equal to the other point and be doubled instead of
     being skipped. */
  if (ec_declassify_points_equal(~xneq & ~yneq & z1nz & z2nz)) {
    ec_GFp_mont_dbl(group, out, a);
    return;
  }
  ec_felem_add(group, &i, &h, &h);
  ec_GFp_mont_felem_sqr(group, &i, &i);
  ec_GFp_mont_felem_mul(group, &j, &h, &i);
  ec_GFp_mont_felem_mul(group, &v, &u1, &i);
  ec_GFp_mont_felem_sqr(group, &x_out, &r);
  ec_felem_sub(group, &x_out, &x_out, &j);
  ec_felem_sub(group, &x_out, &x_out, &v);
  ec_felem_sub(group, &x_out, &x_out, &v);
  ec_felem_sub(group, &y_out, &v, &x_out);
  ec_GFp_mont_felem_mul(group, &y_out, &y_out, &r);
  ec_GFp_mont_felem_mul(group, &s1, &s1, &j);
  ec_felem_sub(group, &y_out, &y_out, &s1);
  ec_felem_sub(group, &y_out, &y_out, &s1);
  /* If a is infinity the result is b, and if b is infinity it is a, picked by mask and not by
     branch. Each output coordinate is written after the last read of that same input coordinate,
     so out may be a or b. */
  ec_felem_select(group, &x_out, z1nz, &x_out, &b->X);
  ec_felem_select(group, &out->X, z2nz, &x_out, &a->X);
  ec_felem_select(group, &y_out, z1nz, &y_out, &b->Y);
  ec_felem_select(group, &out->Y, z2nz, &y_out, &a->Y);
  ec_felem_select(group, &z_out, z1nz, &z_out, &b->Z);
  ec_felem_select(group, &out->Z, z2nz, &z_out, &a->Z);
}

void ec_GFp_mont_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  if (group->a_is_minus3) {
    EC_FELEM delta, gamma, beta, ftmp, ftmp2, tmptmp, alpha, fourbeta;
    ec_GFp_mont_felem_sqr(group, &delta, &a->Z);
    ec_GFp_mont_felem_sqr(group, &gamma, &a->Y);
    ec_GFp_mont_felem_mul(group, &beta, &a->X, &gamma);
    /* With a = -3, 3X² + aZ⁴ factors into 3(X - Z²)(X + Z²), which saves squarings. For X = 5 and
       Z² = 2 this is 3·3·7 = 63, the same as 75 - 12. */
    ec_felem_sub(group, &ftmp, &a->X, &delta);
    ec_felem_add(group, &ftmp2, &a->X, &delta);
    ec_felem_add(group, &tmptmp, &ftmp2, &ftmp2);
    ec_felem_add(group, &ftmp2, &ftmp2, &tmptmp);
    ec_GFp_mont_felem_mul(group, &alpha, &ftmp, &ftmp2);
    /* r may be the same object as a: a->X is not read again after this write, and a->Y and a->Z
       are read for the last time before r->Z and r->Y are written. */
    ec_GFp_mont_felem_sqr(group, &r->X, &alpha);
    ec_felem_add(group, &fourbeta, &beta, &beta);
    ec_felem_add(group, &fourbeta, &fourbeta, &fourbeta);
    ec_felem_add(group, &tmptmp, &fourbeta, &fourbeta);
    ec_felem_sub(group, &r->X, &r->X, &tmptmp);
    ec_felem_add(group, &delta, &gamma, &delta);
    ec_felem_add(group, &ftmp, &a->Y, &a->Z);
    ec_GFp_mont_felem_sqr(group, &r->Z, &ftmp);
    ec_felem_sub(group, &r->Z, &r->Z, &delta);
    ec_felem_sub(group, &r->Y, &fourbeta, &r->X);
    /* Doubling, squaring and doubling again turns gamma = Y² into 8Y⁴, the term subtracted from
       the new Y. */
    ec_felem_add(group, &gamma, &gamma, &gamma);
    ec_GFp_mont_felem_sqr(group, &gamma, &gamma);
    ec_GFp_mont_felem_mul(group, &r->Y, &alpha, &r->Y);
    ec_felem_add(group, &gamma, &gamma, &gamma);
    ec_felem_sub(group, &r->Y, &r->Y, &gamma);
  } else {
    EC_FELEM xx, yy, yyyy, zz, s, m, t, x_out, y_out, z_out;
    ec_GFp_mont_felem_sqr(group, &xx, &a->X);
    ec_GFp_mont_felem_sqr(group, &yy, &a->Y);
    ec_GFp_mont_felem_sqr(group, &yyyy, &yy);
    ec_GFp_mont_felem_sqr(group, &zz, &a->Z);
    /* s becomes 4XY², using a square instead of a product. For X = 3 and Y² = 2 it is 2·(25 - 9 -
       4) = 24. */
    ec_felem_add(group, &s, &a->X, &yy);
    ec_GFp_mont_felem_sqr(group, &s, &s);
    ec_felem_sub(group, &s, &s, &xx);
    ec_felem_sub(group, &s, &s, &yyyy);
    ec_felem_add(group, &s, &s, &s);
    /* m is 3X² + aZ⁴ for a general a: zz is squared to Z⁴, multiplied by the group's a, and X² is
       added three times. */
    ec_GFp_mont_felem_sqr(group, &m, &zz);
    ec_GFp_mont_felem_mul(group, &m, &group->a, &m);
    ec_felem_add(group, &m, &m, &xx);
    ec_felem_add(group, &m, &m, &xx);
    ec_felem_add(group, &m, &m, &xx);
    ec_GFp_mont_felem_sqr(group, &x_out, &m);
    ec_felem_sub(group, &x_out, &x_out, &s);
    ec_felem_sub(group, &x_out, &x_out, &s);
    ec_felem_add(group, &t, &a->Y, &a->Z);
    ec_GFp_mont_felem_sqr(group, &z_out, &t);
    ec_felem_sub(group, &z_out, &z_out, &yy);
    ec_felem_sub(group, &z_out, &z_out, &zz);
    ec_felem_sub(group, &y_out, &s, &x_out);
    ec_GFp_mont_felem_mul(group, &y_out, &y_out, &m);
    /* Three doublings make 8Y⁴. */
    ec_felem_add(group, &yyyy, &yyyy, &yyyy);
    ec_felem_add(group, &yyyy, &yyyy, &yyyy);
    ec_felem_add(group, &yyyy, &yyyy, &yyyy);
    ec_felem_sub(group, &y_out, &y_out, &yyyy);
    /* The results are copied out last, so r may be a in this branch as well. */
    r->X = x_out;
    r->Y = y_out;
    r->Z = z_out;
  }
}

static EC_METHOD g_mont_method;
static CRYPTO_once_t g_mont_method_once = CRYPTO_ONCE_INIT;

static void mont_method_init(void) {
  EC_METHOD *out = &g_mont_method;
  out->point_get_affine_coordinates = ec_GFp_mont_point_get_affine_coordinates;
  out->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  out->add = ec_GFp_mont_add;
  out->dbl = ec_GFp_mont_dbl;
  out->mul = ec_GFp_mont_mul;
  out->mul_base = ec_GFp_mont_mul_base;
  out->mul_batch = ec_GFp_mont_mul_batch;
  out->mul_public = NULL;
  out->mul_public_batch = ec_GFp_mont_mul_public_batch;
  out->init_precomp = ec_GFp_mont_init_precomp;
  out->mul_precomp = ec_GFp_mont_mul_precomp;
  out->felem_mul = ec_GFp_mont_felem_mul;
  out->felem_sqr = ec_GFp_mont_felem_sqr;
  out->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  out->felem_reduce = ec_GFp_mont_felem_reduce;
  out->felem_exp = ec_GFp_mont_felem_exp;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_mont_cmp_x_coordinate;
}

const EC_METHOD *EC_GFp_mont_method(void) {
  /* The once guard fills the table before any caller gets its address, and later calls only return
     the same pointer. */
  CRYPTO_once(&g_mont_method_once, mont_method_init);
  return &g_mont_method;
}
