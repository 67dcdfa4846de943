/* Curve set-up and the point routines every method shares: infinity, negation, the curve
 * equation, point equality, plain byte conversion and the x comparison. */

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Sets up the field and coefficients of a curve and answers questions about Jacobian points, where
   (X, Y, Z) stands for x = X/Z^2, y = Y/Z^3 and Z = 0 marks infinity. The curve must be set first,
   because the other routines read the field, the coefficients and the a_is_minus3 flag from group.
   Field products go through group->meth, so the same formulas serve different field
   implementations. The curve and equality tests turn differences into masks and join them with
   bitwise operators, which keeps the handling of infinity free of branches. */
int ec_GFp_simple_group_set_curve(EC_GROUP *group, const BIGNUM *p, const BIGNUM *a,
                                  const BIGNUM *b, BN_CTX *ctx) {
  /* The smallest p that passes is 5, and Montgomery arithmetic needs an odd modulus. This return
     comes before BN_CTX_start, so it owes no BN_CTX_end. */
  if (BN_is_negative(p) || BN_num_bits(p) <= 2 || !BN_is_odd(p) ||
      BN_num_bytes(p) > EC_MAX_BYTES) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FIELD);
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  int ret = 0;
  /* The conversions of a and b are relative to the group's field, so the modulus has to be in
     place before they run. */
  if (tmp == NULL || !BN_MONT_CTX_set(&group->field, p, ctx) ||
      !ec_bignum_to_felem(group, &group->a, a) || !ec_bignum_to_felem(group, &group->b, b)) {
    goto err;
  }
  /* The group's one, in Montgomery form. */
  if (!BN_set_word(tmp, 1) || !ec_bignum_to_felem(group, &group->generator.jacobian.Z, tmp)) {
    goto err;
  }
  if (!BN_copy(tmp, a) || !BN_add_word(tmp, 3)) {
    goto err;
  }
  /* a = -3 is recognised as a + 3 = p, so a has to be given as p - 3: with p = 23, a = 20 sets the
     flag. */
  group->a_is_minus3 = BN_cmp(tmp, &group->field.N) == 0;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

/* All zeros includes Z = 0, so a fresh point is already infinity. */
void ec_GFp_simple_point_init(EC_JACOBIAN *point) { OPENSSL_memset(point, 0, sizeof(*point)); }

void ec_GFp_simple_point_set_to_infinity(const EC_GROUP *group, EC_JACOBIAN *point) {
  (void)group;
  OPENSSL_memset(point, 0, sizeof(*point));
}

void ec_GFp_simple_point_copy(EC_JACOBIAN *dest, const EC_JACOBIAN *src) { *dest = *src; }

int ec_GFp_simple_is_at_infinity(const EC_GROUP *group, const EC_JACOBIAN *point) {
  return ec_felem_non_zero_mask(group, &point->Z) == 0;
}

/* The negative of (x, y) is (x, -y). Z is untouched, so infinity stays infinity. */
void ec_GFp_simple_invert(const EC_GROUP *group, EC_JACOBIAN *point) {
  ec_felem_neg(group, &point->Y, &point->Y);
}

int ec_GFp_simple_is_on_curve(const EC_GROUP *group, const EC_JACOBIAN *point) {
  void (*const felem_mul)(const EC_GROUP *, EC_FELEM *, const EC_FELEM *, const EC_FELEM *) =
      group->meth->felem_mul;
  void (*const felem_sqr)(const EC_GROUP *, EC_FELEM *, const EC_FELEM *) =
      group->meth->felem_sqr;
  /* y^2 = x^3 + a x z^4 + b z^6 in Jacobian coordinates. */
  EC_FELEM rh, t, z4, z6;
  felem_sqr(group, &rh, &point->X);
  felem_sqr(group, &t, &point->Z);
  felem_sqr(group, &z4, &t);
  felem_mul(group, &z6, &z4, &t);
  /* The right side is built as (X^2 + a Z^4) X + b Z^6. When a is -3, two additions and a
     subtraction of 3 Z^4 replace the multiplication by a. */
  if (group->a_is_minus3) {
    ec_felem_add(group, &t, &z4, &z4);
    ec_felem_add(group, &t, &t, &z4);
    ec_felem_sub(group, &rh, &rh, &t);
  } else {
    felem_mul(group, &t, &z4, &group->a);
    ec_felem_add(group, &rh, &rh, &t);
  }
  felem_mul(group, &rh, &rh, &point->X);
  felem_mul(group, &t, &group->b, &z6);
  ec_felem_add(group, &rh, &rh, &t);
  felem_sqr(group, &t, &point->Y);
  ec_felem_sub(group, &t, &t, &rh);
  BN_ULONG not_equal = ec_felem_non_zero_mask(group, &t);
  BN_ULONG not_infinity = ec_felem_non_zero_mask(group, &point->Z);
  /* Infinity counts as on the curve, whatever X and Y hold; callers that must exclude it need a
     separate test. */
  return (int)(1 & ~(not_equal & not_infinity));
}

int ec_GFp_simple_points_equal(const EC_GROUP *group, const EC_JACOBIAN *a,
                               const EC_JACOBIAN *b) {
  void (*const felem_mul)(const EC_GROUP *, EC_FELEM *, const EC_FELEM *, const EC_FELEM *) =
      group->meth->felem_mul;
  void (*const felem_sqr)(const EC_GROUP *, EC_FELEM *, const EC_FELEM *) =
      group->meth->felem_sqr;
  EC_FELEM tmp1, tmp2, za23, zb23;
  /* Dividing out Z would need inversions, so both sides are cross-multiplied: Xa Zb^2 against Xb
     Za^2, then Ya Zb^3 against Yb Za^3. */
  felem_sqr(group, &zb23, &b->Z);
  felem_mul(group, &tmp1, &a->X, &zb23);
  felem_sqr(group, &za23, &a->Z);
  felem_mul(group, &tmp2, &b->X, &za23);
  ec_felem_sub(group, &tmp1, &tmp1, &tmp2);
  BN_ULONG x_not_equal = ec_felem_non_zero_mask(group, &tmp1);
  felem_mul(group, &zb23, &zb23, &b->Z);
  felem_mul(group, &tmp1, &a->Y, &zb23);
  felem_mul(group, &za23, &za23, &a->Z);
  felem_mul(group, &tmp2, &b->Y, &za23);
  ec_felem_sub(group, &tmp1, &tmp1, &tmp2);
  BN_ULONG y_not_equal = ec_felem_non_zero_mask(group, &tmp1);
  BN_ULONG not_equal = x_not_equal | y_not_equal;
  /* An all-zero infinity makes both cross products vanish and would seem equal to any point, so
     the coordinate result counts only when both Z values are nonzero. */
  BN_ULONG a_nz = ec_felem_non_zero_mask(group, &a->Z);
  BN_ULONG b_nz = ec_felem_non_zero_mask(group, &b->Z);
  BN_ULONG both_inf = ~a_nz & ~b_nz;
  BN_ULONG both_finite_equal = a_nz & b_nz & ~not_equal;
  return (int)(1 & (both_inf | both_finite_equal));
}

/* The affine side has an implied Z of 1, so only its coordinates are scaled, by Z^2 and Z^3 of b. */
int ec_affine_jacobian_equal(const EC_GROUP *group, const EC_AFFINE *a, const EC_JACOBIAN *b) {
  void (*const felem_mul)(const EC_GROUP *, EC_FELEM *, const EC_FELEM *, const EC_FELEM *) =
      group->meth->felem_mul;
  EC_FELEM zz, t;
  group->meth->felem_sqr(group, &zz, &b->Z);
  felem_mul(group, &t, &a->X, &zz);
  ec_felem_sub(group, &t, &t, &b->X);
  BN_ULONG x_equal = ~ec_felem_non_zero_mask(group, &t);
  felem_mul(group, &zz, &zz, &b->Z);
  felem_mul(group, &t, &a->Y, &zz);
  ec_felem_sub(group, &t, &t, &b->Y);
  BN_ULONG y_equal = ~ec_felem_non_zero_mask(group, &t);
  /* With b all zeros both differences can vanish, so this mask keeps infinity from matching an
     affine point. */
  BN_ULONG z_nonzero = ec_felem_non_zero_mask(group, &b->Z);
  return (int)(1 & x_equal & y_equal & z_nonzero);
}

/* Infinity has no x coordinate and therefore matches no r. The words are compared directly, so r
   must be reduced and in the form that ec_get_x_coordinate_as_scalar writes. */
int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                   const EC_SCALAR *r) {
  if (ec_GFp_simple_is_at_infinity(group, p)) {
    return 0;
  }
  EC_SCALAR x;
  if (!ec_get_x_coordinate_as_scalar(group, &x, p)) {
    return 0;
  }
  size_t len = ec_order_width(group) * sizeof(BN_ULONG);
  return CRYPTO_memcmp(x.words, r->words, len) == 0;
}

/* The words are written as they stand, at the full length of p. A method that keeps its elements
   in Montgomery form has to convert before calling this. */
void ec_GFp_simple_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                                  const EC_FELEM *in) {
  size_t len = BN_num_bytes(&group->field.N);
  bn_words_to_big_endian(out, len, in->words, ec_field_width(group));
  *out_len = len;
}

int ec_GFp_simple_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in,
                                   size_t len) {
  size_t w = ec_field_width(group);
  if (len != BN_num_bytes(&group->field.N)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  OPENSSL_memset(out, 0, sizeof(*out));
  bn_big_endian_to_words(out->words, w, in, len);
  /* Values of p or more are refused, not reduced, so each element has one encoding. The rejected
     words stay in out, so callers must go by the return value. */
  if (!bn_less_than_words(out->words, group->field.N.words, w)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}
