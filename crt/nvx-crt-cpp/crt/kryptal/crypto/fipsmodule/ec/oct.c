/* Point octets: the uncompressed, compressed and hybrid forms of an affine point, the single
 * zero byte of the point at infinity, and the recovery of y from x. */

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Converts between curve points and octet strings. Encoding brings a Jacobian point to affine
   form, sizes the output and writes a tag byte, x and, depending on the form, y. Decoding branches
   on the tag: the forms that carry both coordinates go through a shared coordinate check, while
   the compressed form solves the curve equation for y and lets the tag's low bit choose between
   the two roots. Both directions return 0 on failure, and 0 is not a possible encoding length. */
size_t ec_point_byte_len(const EC_GROUP *group, point_conversion_form_t form) {
  if (form != POINT_CONVERSION_COMPRESSED && form != POINT_CONVERSION_UNCOMPRESSED &&
      form != POINT_CONVERSION_HYBRID) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FORM);
    return 0;
  }
  const size_t field_len = BN_num_bytes(&group->field.N);
  /* The tag takes one byte. With a 28-byte field the result is 29 for the compressed form and 1 +
     28 + 28 = 57 for the other two. */
  size_t len = 1 + field_len;
  if (form != POINT_CONVERSION_COMPRESSED) {
    len += field_len;
  }
  return len;
}

size_t ec_point_to_bytes(const EC_GROUP *group, const EC_AFFINE *point,
                         point_conversion_form_t form, uint8_t *buf, size_t max_out) {
  const size_t len = ec_point_byte_len(group, form);
  if (len == 0) {
    return 0;
  }
  if (max_out < len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  size_t field_len;
  /* This call also sets field_len, which places y in the lines below, so x has to be written
     first. */
  ec_felem_to_bytes(group, buf + 1, &field_len, &point->X);
  if (form == POINT_CONVERSION_UNCOMPRESSED) {
    ec_felem_to_bytes(group, buf + 1 + field_len, &field_len, &point->Y);
    buf[0] = (uint8_t)form;
  } else {
    uint8_t y[EC_MAX_BYTES];
    ec_felem_to_bytes(group, y, &field_len, &point->Y);
    /* The encoding is big-endian, so the last byte of y holds its parity. The form constants are
       even, which leaves bit 0 free: a compressed point is tagged 2 or 3, a hybrid one 6 or 7. */
    buf[0] = (uint8_t)(form + (y[field_len - 1] & 1));
    if (form == POINT_CONVERSION_HYBRID) {
      OPENSSL_memcpy(buf + 1 + field_len, y, field_len);
    }
  }
  return len;
}

/* x and y of an uncompressed or hybrid body, checked to be field elements on the curve. */
static int affine_from_body(const EC_GROUP *group, EC_AFFINE *out, const uint8_t *body,
                            size_t field_len) {
  EC_FELEM x, y;
  return ec_felem_from_bytes(group, &x, body, field_len) &&
         ec_felem_from_bytes(group, &y, body + field_len, field_len) &&
         ec_point_set_affine_coordinates(group, out, &x, &y);
}

int ec_point_from_uncompressed(const EC_GROUP *group, EC_AFFINE *out, const uint8_t *in,
                               size_t len) {
  const size_t field_len = BN_num_bytes(&group->field.N);
  /* The tag is compared whole. EC_POINT_oct2point masks off bit 0 before choosing this function,
     so a tag of 5 arrives here and is refused. */
  if (len != 1 + 2 * field_len || in[0] != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  return affine_from_body(group, out, in + 1, field_len);
}

static int ec_point_from_hybrid(const EC_GROUP *group, EC_AFFINE *out, const uint8_t *in,
                                size_t len) {
  const size_t field_len = BN_num_bytes(&group->field.N);
  /* With the length settled first, in[len - 1] is the last byte of y, whose parity must agree with
     tag bit 0. The other tag bits are not examined here; the caller has already matched them. */
  if (len != 1 + 2 * field_len || (in[0] & 1) != (in[len - 1] & 1)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  return affine_from_body(group, out, in + 1, field_len);
}

int EC_POINT_oct2point(const EC_GROUP *group, EC_POINT *point, const uint8_t *buf, size_t len,
                       BN_CTX *ctx) {
  if (EC_GROUP_cmp(group, point->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (buf[0] == 0) {
    if (len != 1) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      return 0;
    }
    ec_GFp_simple_point_set_to_infinity(group, &point->jacobian);
    return 1;
  }
  /* Tag 7 splits into form 6 and y_bit 1. Tag 1 gives form 0, which matches no known form and is
     refused further down. */
  const int y_bit = buf[0] & 1;
  const int form = buf[0] & ~1;
  if (form == POINT_CONVERSION_HYBRID || form == POINT_CONVERSION_UNCOMPRESSED) {
    EC_AFFINE affine;
    const int ok = form == POINT_CONVERSION_HYBRID
                       ? ec_point_from_hybrid(group, &affine, buf, len)
                       : ec_point_from_uncompressed(group, &affine, buf, len);
    if (!ok) {
      /* Never leave a half-written or unchecked point behind. */
      ec_set_to_safe_point(group, &point->jacobian);
      return 0;
    }
    ec_affine_to_jacobian(group, &point->jacobian, &affine);
    return 1;
  }
  if (form != POINT_CONVERSION_COMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  const size_t field_len = BN_num_bytes(&group->field.N);
  if (len != 1 + field_len) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  BN_CTX *new_ctx = NULL;
  if (ctx == NULL) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == NULL) {
      return 0;
    }
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *x = BN_CTX_get(ctx);
  if (x == NULL || BN_bin2bn(buf + 1, field_len, x) == NULL) {
    goto err;
  }
  if (BN_ucmp(x, &group->field.N) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    goto err;
  }
  ret = EC_POINT_set_compressed_coordinates_GFp(group, point, x, y_bit, ctx);
err:
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP *group, EC_POINT *point,
                                            const BIGNUM *x, int y_bit, BN_CTX *ctx) {
  if (EC_GROUP_cmp(group, point->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  const BIGNUM *field = &group->field.N;
  if (BN_is_negative(x) || BN_cmp(x, field) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  /* A nonzero argument counts as 1, since the value is compared with the 0 or 1 of BN_is_odd
     below. */
  y_bit = y_bit != 0;
  /* Empties the error queue so that the error inspected after a failed square root comes from this
     call. Errors the caller had queued before are lost. */
  ERR_clear_error();
  BN_CTX *new_ctx = NULL;
  if (ctx == NULL) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == NULL) {
      return 0;
    }
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp1 = BN_CTX_get(ctx);
  BIGNUM *tmp2 = BN_CTX_get(ctx);
  BIGNUM *a = BN_CTX_get(ctx);
  BIGNUM *b = BN_CTX_get(ctx);
  BIGNUM *y = BN_CTX_get(ctx);
  /* Once BN_CTX_get fails, later calls on the same context fail too, so testing the last result
     covers all five. */
  if (y == NULL || !EC_GROUP_get_curve_GFp(group, NULL, a, b, ctx)) {
    goto err;
  }
  /* tmp1 = x^3 + a x + b */
  if (!BN_mod_sqr(tmp2, x, field, ctx) || !BN_mod_mul(tmp1, tmp2, x, field, ctx)) {
    goto err;
  }
  if (group->a_is_minus3) {
    if (!bn_mod_add_consttime(tmp2, x, x, field, ctx) ||
        !bn_mod_add_consttime(tmp2, tmp2, x, field, ctx) ||
        !bn_mod_sub_consttime(tmp1, tmp1, tmp2, field, ctx)) {
      goto err;
    }
  } else {
    if (!BN_mod_mul(tmp2, a, x, field, ctx) ||
        !bn_mod_add_consttime(tmp1, tmp1, tmp2, field, ctx)) {
      goto err;
    }
  }
  if (!bn_mod_add_consttime(tmp1, tmp1, b, field, ctx)) {
    goto err;
  }
  if (!BN_mod_sqrt(y, tmp1, field, ctx)) {
    /* When x^3 + a x + b has no square root, no point has this x. That is bad input and is
       reported as such, apart from other bignum failures. */
    const uint32_t err = ERR_peek_last_error();
    if (ERR_GET_LIB(err) == ERR_LIB_BN && ERR_GET_REASON(err) == BN_R_NOT_A_SQUARE) {
      ERR_clear_error();
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    } else {
      OPENSSL_PUT_ERROR(EC, ERR_R_BN_LIB);
    }
    goto err;
  }
  /* The roots are y and p - y, and as p is odd they differ in parity: for p = 23, 7 and 16. Zero
     is its own negative, so it has no odd counterpart and a y_bit of 1 is refused. */
  if (y_bit != BN_is_odd(y)) {
    if (BN_is_zero(y)) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSION_BIT);
      goto err;
    }
    if (!BN_usub(y, field, y)) {
      goto err;
    }
  }
  if (y_bit != BN_is_odd(y)) {
    OPENSSL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = EC_POINT_set_affine_coordinates_GFp(group, point, x, y, ctx);
err:
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

size_t EC_POINT_point2oct(const EC_GROUP *group, const EC_POINT *point,
                          point_conversion_form_t form, uint8_t *buf, size_t len, BN_CTX *ctx) {
  (void)ctx;
  if (EC_GROUP_cmp(group, point->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (ec_GFp_simple_is_at_infinity(group, &point->jacobian)) {
    /* A null buffer asks for the size alone. Infinity takes one byte, and form is not looked at on
       this path. */
    if (buf == NULL) {
      return 1;
    }
    if (len < 1) {
      OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
      return 0;
    }
    buf[0] = 0;
    return 1;
  }
  if (buf == NULL) {
    return ec_point_byte_len(group, form);
  }
  EC_AFFINE affine;
  if (!group->meth->point_get_affine_coordinates(group, &point->jacobian, &affine.X,
                                                 &affine.Y)) {
    return 0;
  }
  return ec_point_to_bytes(group, &affine, form, buf, len);
}
