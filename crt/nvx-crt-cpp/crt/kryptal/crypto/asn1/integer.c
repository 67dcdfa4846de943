/* INTEGER and ENUMERATED values: a big-endian magnitude with the sign in the type. */

#include <openssl/asn1.h>

#include <limits.h>
#include <string.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Converts INTEGER and ENUMERATED values between DER contents, C integers and BIGNUMs. The stored
   form is a big-endian magnitude, with V_ASN1_NEG in the type for negative values, so two's
   complement exists only in the DER contents handled by the i2c and c2i functions. Static helpers
   do the C integer and BIGNUM work for both kinds and take the expected type as a parameter; the
   public functions at the end merely supply it. The setters and the decoder store zero as an empty
   magnitude without a sign. */
ASN1_INTEGER *ASN1_INTEGER_dup(const ASN1_INTEGER *x) { return ASN1_STRING_dup(x); }

/* Signs decide first. With equal signs the magnitudes are compared, and the result is flipped for
   negatives: 5 is above 3, so -5 sorts below -3. */
int ASN1_INTEGER_cmp(const ASN1_INTEGER *x, const ASN1_INTEGER *y) {
  int x_neg = x->type & V_ASN1_NEG;
  int y_neg = y->type & V_ASN1_NEG;
  if (x_neg != y_neg) {
    return x_neg ? -1 : 1;
  }
  int ret = ASN1_STRING_cmp(x, y);
  return x_neg ? -ret : ret;
}

/* Two's-complement negation of |len| bytes in place. */
static void negate_twos_complement(uint8_t *buf, size_t len) {
  /* Works from the last byte up. Trailing zero bytes stay zero, the lowest nonzero byte is
     negated, and once borrow is 1 the remaining bytes are complemented: 01 00 becomes FF 00. */
  uint8_t borrow = 0;
  /* The index is unsigned, so stepping below 0 wraps to a huge value and ends the loop. A len of 0
     starts at that value and does nothing. */
  for (size_t i = len - 1; i < len; i--) {
    uint8_t t = buf[i];
    buf[i] = (uint8_t)(0u - borrow - t);
    borrow |= t != 0;
  }
}

/* An empty range counts as all zeros; the padding test for a magnitude of just 80 depends on that. */
static int is_all_zeros(const uint8_t *in, size_t len) {
  for (size_t i = 0; i < len; i++) {
    if (in[i] != 0) {
      return 0;
    }
  }
  return 1;
}

/* Returns the number of content bytes, or 0 on failure. A null outp asks for the length only;
   otherwise *outp must have room for that many bytes and is advanced past them. */
int i2c_ASN1_INTEGER(const ASN1_INTEGER *in, unsigned char **outp) {
  if (in == NULL) {
    return 0;
  }
  /* Tolerate leading zeros of a non-minimal magnitude. */
  CBS cbs;
  CBS_init(&cbs, in->data, in->length > 0 ? (size_t)in->length : 0);
  while (CBS_len(&cbs) > 0 && CBS_data(&cbs)[0] == 0) {
    CBS_skip(&cbs, 1);
  }
  int is_negative = (in->type & V_ASN1_NEG) != 0;
  size_t pad;
  CBS copy = cbs;
  uint8_t msb;
  if (!CBS_get_u8(&copy, &msb)) {
    /* Zero is encoded as a single zero byte, whatever the sign. */
    is_negative = 0;
    pad = 1;
  } else if (is_negative) {
    /* -0x80 fits in one byte, -0x81 needs a second; the same holds for longer values. */
    pad = msb > 0x80 || (msb == 0x80 && !is_all_zeros(CBS_data(&copy), CBS_len(&copy)));
  } else {
    /* A positive value with its top bit set would read as negative, so 0x80 is written as 00 80. */
    pad = (msb & 0x80) != 0;
  }
  if (CBS_len(&cbs) > INT_MAX - pad) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_OVERFLOW);
    return 0;
  }
  int len = (int)(pad + CBS_len(&cbs));
  if (outp == NULL) {
    return len;
  }
  /* For a negative value this zero turns into FF in the negation below: magnitude 81 becomes 00
     81, then FF 7F. For the value zero it is the whole output. */
  if (pad) {
    (*outp)[0] = 0;
  }
  /* An empty magnitude may come with a null data pointer, which memcpy must not be given even for
     zero bytes. */
  if (CBS_len(&cbs) > 0) {
    memcpy(*outp + pad, CBS_data(&cbs), CBS_len(&cbs));
  }
  if (is_negative) {
    negate_twos_complement(*outp, (size_t)len);
  }
  *outp += len;
  return len;
}

/* Decodes contents without their header. The result goes into *out when that is set, otherwise
   into a new object, and *inp moves only on success. */
ASN1_INTEGER *c2i_ASN1_INTEGER(ASN1_INTEGER **out, const unsigned char **inp, long len) {
  /* Anything this long could not be converted to any useful value anyway. */
  if (len < 0 || len > INT_MAX / 2) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_TOO_LONG);
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  int is_negative;
  /* Rejects empty contents and encodings longer than needed, so at most one leading sign byte has
     to be dropped below. */
  if (!CBS_is_valid_asn1_integer(&cbs, &is_negative)) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_INTEGER);
    return NULL;
  }

  ASN1_INTEGER *ret = NULL;
  if (out == NULL || *out == NULL) {
    ret = ASN1_INTEGER_new();
    if (ret == NULL) {
      return NULL;
    }
  } else {
    ret = *out;
  }

  /* Drop the sign byte: a negative value keeps FF when every following byte is zero, since
   * its magnitude needs the extra byte. */
  if (is_negative) {
    /* FF 7F loses its FF, and 7F negates to the magnitude 81. FF 00 is kept whole and negates to
       01 00, which is 256. */
    if (CBS_len(&cbs) > 1 && CBS_data(&cbs)[0] == 0xff &&
        !is_all_zeros(CBS_data(&cbs) + 1, CBS_len(&cbs) - 1)) {
      CBS_skip(&cbs, 1);
    }
  } else if (CBS_len(&cbs) > 1 && CBS_data(&cbs)[0] == 0x00) {
    CBS_skip(&cbs, 1);
  }
  /* What is left as a single 00 is the value zero, which is stored with no bytes at all. */
  if (CBS_len(&cbs) == 1 && CBS_data(&cbs)[0] == 0x00) {
    CBS_skip(&cbs, 1);
  }

  if (!ASN1_STRING_set(ret, CBS_data(&cbs), (ossl_ssize_t)CBS_len(&cbs))) {
    goto err;
  }
  /* The negation runs on the string's own copy, after the copy has succeeded, so the input bytes
     are not altered. */
  if (is_negative) {
    ret->type = V_ASN1_NEG_INTEGER;
    negate_twos_complement(ret->data, (size_t)ret->length);
  } else {
    ret->type = V_ASN1_INTEGER;
  }

  *inp += len;
  if (out != NULL) {
    *out = ret;
  }
  return ret;

err:
  /* Only an object allocated by this call is freed; one passed in through out still belongs to the
     caller. */
  if (ret != NULL && (out == NULL || *out != ret)) {
    ASN1_INTEGER_free(ret);
  }
  return NULL;
}

/* Lays the value out as eight big-endian bytes and stores them from the first nonzero one: 300 is
   kept as 01 2C. For 0 all eight are skipped and the string is empty. */
static int asn1_string_set_uint64(ASN1_STRING *out, uint64_t v, int type) {
  uint8_t buf[8];
  for (int i = 7; i >= 0; i--) {
    buf[i] = (uint8_t)v;
    v >>= 8;
  }
  size_t leading_zeros = 0;
  while (leading_zeros < sizeof(buf) && buf[leading_zeros] == 0) {
    leading_zeros++;
  }
  if (!ASN1_STRING_set(out, buf + leading_zeros, (ossl_ssize_t)(sizeof(buf) - leading_zeros))) {
    return 0;
  }
  out->type = type;
  return 1;
}

static int asn1_string_set_int64(ASN1_STRING *out, int64_t v, int type) {
  if (v >= 0) {
    return asn1_string_set_uint64(out, (uint64_t)v, type);
  }
  /* |v| as unsigned, so that the most negative value works. */
  if (!asn1_string_set_uint64(out, 0 - (uint64_t)v, type)) {
    return 0;
  }
  /* The sign is added last because asn1_string_set_uint64 overwrites the type. */
  out->type = type | V_ASN1_NEG;
  return 1;
}

static int asn1_string_get_abs_uint64(uint64_t *out, const ASN1_STRING *a, int type) {
  if ((a->type & ~V_ASN1_NEG) != type) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_INTEGER_TYPE);
    return 0;
  }
  /* Eight bytes is the most a uint64_t holds. The limit is on stored length, so leading zero bytes
     count towards it. */
  if (a->length < 0 || a->length > 8) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_INTEGER);
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < a->length; i++) {
    v = (v << 8) | a->data[i];
  }
  *out = v;
  return 1;
}

static int asn1_string_get_uint64(uint64_t *out, const ASN1_STRING *a, int type) {
  if (!asn1_string_get_abs_uint64(out, a, type)) {
    return 0;
  }
  /* The magnitude has already been written to *out by now, so callers must look at the result
     before using it. */
  if (a->type & V_ASN1_NEG) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_INTEGER);
    return 0;
  }
  return 1;
}

static int asn1_string_get_int64(int64_t *out, const ASN1_STRING *a, int type) {
  uint64_t v;
  if (!asn1_string_get_abs_uint64(&v, a, type)) {
    return 0;
  }
  int64_t i64;
  int fits_in_i64;
  /* The sign of the converted result shows whether it fitted. Magnitude 2^63 negates to the lowest
     int64_t and passes, while 2^63 + 1 wraps to a positive number and is refused. A negative zero
     takes the other branch, since 0 is not below 0. */
  if ((a->type & V_ASN1_NEG) && v != 0) {
    i64 = (int64_t)(0u - v);
    fits_in_i64 = i64 < 0;
  } else {
    i64 = (int64_t)v;
    fits_in_i64 = i64 >= 0;
  }
  if (!fits_in_i64) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_INTEGER);
    return 0;
  }
  *out = i64;
  return 1;
}

/* Null reads as 0 and a failure as -1, so a caller cannot tell a failure from a stored -1. */
static long asn1_string_get_long(const ASN1_STRING *a, int type) {
  if (a == NULL) {
    return 0;
  }
  int64_t v;
  if (!asn1_string_get_int64(&v, a, type)) {
    /* This legacy interface has no way to report an error, so it leaves none behind. */
    ERR_clear_error();
    return -1;
  }
  return (long)v;
}

/* Fills ai when given, otherwise a new string owned by the caller. On failure a new string is
   freed, while ai is left to its owner, possibly with its type already changed. */
static ASN1_STRING *bn_to_asn1_string(const BIGNUM *bn, ASN1_STRING *ai, int type) {
  ASN1_INTEGER *ret = ai != NULL ? ai : ASN1_STRING_type_new(type);
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
    return NULL;
  }
  ret->type = type;
  if (BN_is_negative(bn) && !BN_is_zero(bn)) {
    ret->type |= V_ASN1_NEG;
  }
  size_t len = BN_num_bytes(bn);
  /* Passing no data only makes room for len bytes, which BN_bn2bin_padded then fills directly. */
  if (!ASN1_STRING_set(ret, NULL, (ossl_ssize_t)len) ||
      !BN_bn2bin_padded(ret->data, len, bn)) {
    if (ret != ai) {
      ASN1_STRING_free(ret);
    }
    return NULL;
  }
  return ret;
}

/* The sign is masked off for the type check and applied to the BIGNUM afterwards, because
   BN_bin2bn reads an unsigned magnitude. A null bn makes it allocate the result. */
static BIGNUM *asn1_string_to_bn(const ASN1_STRING *ai, BIGNUM *bn, int type) {
  if ((ai->type & ~V_ASN1_NEG) != type) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_INTEGER_TYPE);
    return NULL;
  }
  BIGNUM *ret = BN_bin2bn(ai->data, ai->length > 0 ? (size_t)ai->length : 0, bn);
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_BN_LIB);
    return NULL;
  }
  if (ai->type & V_ASN1_NEG) {
    BN_set_negative(ret, 1);
  }
  return ret;
}

int ASN1_INTEGER_set_uint64(ASN1_INTEGER *out, uint64_t v) {
  return asn1_string_set_uint64(out, v, V_ASN1_INTEGER);
}
int ASN1_INTEGER_set_int64(ASN1_INTEGER *out, int64_t v) {
  return asn1_string_set_int64(out, v, V_ASN1_INTEGER);
}
int ASN1_INTEGER_set(ASN1_INTEGER *a, long v) {
  return ASN1_INTEGER_set_int64(a, (int64_t)v);
}
int ASN1_INTEGER_get_uint64(uint64_t *out, const ASN1_INTEGER *a) {
  return asn1_string_get_uint64(out, a, V_ASN1_INTEGER);
}
int ASN1_INTEGER_get_int64(int64_t *out, const ASN1_INTEGER *a) {
  return asn1_string_get_int64(out, a, V_ASN1_INTEGER);
}
long ASN1_INTEGER_get(const ASN1_INTEGER *a) {
  return asn1_string_get_long(a, V_ASN1_INTEGER);
}
ASN1_INTEGER *BN_to_ASN1_INTEGER(const BIGNUM *bn, ASN1_INTEGER *ai) {
  return bn_to_asn1_string(bn, ai, V_ASN1_INTEGER);
}
BIGNUM *ASN1_INTEGER_to_BN(const ASN1_INTEGER *ai, BIGNUM *bn) {
  return asn1_string_to_bn(ai, bn, V_ASN1_INTEGER);
}

/* The ENUMERATED functions differ from the INTEGER ones only in the type passed, so using one
   kind's getter on the other kind fails the type check. */
int ASN1_ENUMERATED_set_uint64(ASN1_ENUMERATED *out, uint64_t v) {
  return asn1_string_set_uint64(out, v, V_ASN1_ENUMERATED);
}
int ASN1_ENUMERATED_set_int64(ASN1_ENUMERATED *out, int64_t v) {
  return asn1_string_set_int64(out, v, V_ASN1_ENUMERATED);
}
int ASN1_ENUMERATED_set(ASN1_ENUMERATED *a, long v) {
  return ASN1_ENUMERATED_set_int64(a, (int64_t)v);
}
int ASN1_ENUMERATED_get_uint64(uint64_t *out, const ASN1_ENUMERATED *a) {
  return asn1_string_get_uint64(out, a, V_ASN1_ENUMERATED);
}
int ASN1_ENUMERATED_get_int64(int64_t *out, const ASN1_ENUMERATED *a) {
  return asn1_string_get_int64(out, a, V_ASN1_ENUMERATED);
}
long ASN1_ENUMERATED_get(const ASN1_ENUMERATED *a) {
  return asn1_string_get_long(a, V_ASN1_ENUMERATED);
}
ASN1_ENUMERATED *BN_to_ASN1_ENUMERATED(const BIGNUM *bn, ASN1_ENUMERATED *ai) {
  return bn_to_asn1_string(bn, ai, V_ASN1_ENUMERATED);
}
BIGNUM *ASN1_ENUMERATED_to_BN(const ASN1_ENUMERATED *ai, BIGNUM *bn) {
  return asn1_string_to_bn(ai, bn, V_ASN1_ENUMERATED);
}
