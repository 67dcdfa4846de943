/* DER forms of EC keys and curves: RFC 5915 private keys, curve parameters (written as a named
 * curve; read named or as explicit prime-field parameters of a built-in curve), public-key
 * octets, and points as big numbers. */

#include <openssl/ec_key.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../fipsmodule/ec/internal.h"

/* Converts EC keys, curve parameters and points between their DER or octet forms and memory, with
   CBS readers and CBB writers handling the bytes. The parse and marshal functions hold the format
   rules, and the d2i, i2d and BIO functions wrap them with pointer, length and ownership handling.
   Curve parameters resolve to an entry of kBuiltinGroups, so reading them does not build a new
   curve. A key's group has to be set before its scalar or public point, and conv_form and
   enc_flags carry the shape of a parsed key over to its next encoding. */
static const CBS_ASN1_TAG kParametersTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
static const CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;

/* 1.2.840.10045.1.1 */
static const uint8_t kPrimeFieldOID[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

typedef const EC_GROUP *(*builtin_group_getter)(void);

/* Every built-in curve, in the order lookups walk them. */
static const builtin_group_getter kBuiltinGroups[] = {
    EC_group_p224,           EC_group_p256,           EC_group_p384,
    EC_group_p521,           EC_group_secp256k1,      EC_group_brainpoolP224r1,
    EC_group_brainpoolP256r1, EC_group_brainpoolP320r1, EC_group_brainpoolP384r1,
    EC_group_brainpoolP512r1,
};

#define NUM_BUILTIN_GROUPS (sizeof(kBuiltinGroups) / sizeof(kBuiltinGroups[0]))

/* Reads one ECPrivateKey SEQUENCE and leaves bytes after it in cbs for the caller. With a NULL
   group the key must carry its own parameters; with both present they must name the same curve.
   The caller owns the returned key. */
EC_KEY *EC_KEY_parse_private_key(CBS *cbs, const EC_GROUP *group) {
  CBS ec_private_key, private_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &ec_private_key, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&ec_private_key, &version) || version != 1 ||
      !CBS_get_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }

  /* Both pointers start as NULL because the jumps to err free them whether or not they have been
     filled. */
  EC_KEY *ret = NULL;
  BIGNUM *priv_key = NULL;
  int explicit_params = 0;
  if (CBS_peek_asn1_tag(&ec_private_key, kParametersTag)) {
    CBS child;
    if (!CBS_get_asn1(&ec_private_key, &child, kParametersTag)) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      goto err;
    }
    int type;
    const EC_GROUP *inner_group = EC_KEY_parse_parameters_and_type(&child, &type);
    if (inner_group == NULL) {
      goto err;
    }
    /* Type 2 means the curve was spelled out rather than named; the key remembers this in
       decoded_from_explicit_params. */
    explicit_params = type == 2;
    if (group == NULL) {
      group = inner_group;
    } else if (EC_GROUP_cmp(group, inner_group, NULL) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      goto err;
    }
    /* The [0] wrapper holds exactly one parameters element, so leftover bytes inside it are an
       error. */
    if (CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      goto err;
    }
  }
  if (group == NULL) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    goto err;
  }

  ret = EC_KEY_new();
  /* The group goes in first, since EC_KEY_set_private_key checks the scalar against that group's
     order. */
  if (ret == NULL || !EC_KEY_set_group(ret, group)) {
    goto err;
  }
  ret->decoded_from_explicit_params = explicit_params;
  /* The scalar may arrive with or without its leading zeros; its value must be in [1, n). */
  priv_key = BN_bin2bn(CBS_data(&private_key), CBS_len(&private_key), NULL);
  ret->public_key = EC_POINT_new(group);
  if (priv_key == NULL || ret->public_key == NULL || !EC_KEY_set_private_key(ret, priv_key)) {
    goto err;
  }

  /* The BIT STRING starts with a count of unused bits, then the point. An uncompressed P-256 point
     is 66 bytes here: 0, the form byte 4, and two 32-byte coordinates. Reading the count leaves 65
     bytes for EC_POINT_oct2point. */
  if (CBS_peek_asn1_tag(&ec_private_key, kPublicKeyTag)) {
    CBS child, public_key;
    uint8_t padding;
    if (!CBS_get_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBS_get_asn1(&child, &public_key, CBS_ASN1_BITSTRING) ||
        /* The whole point: no spare bits, and at least one byte. */
        !CBS_get_u8(&public_key, &padding) || padding != 0 || CBS_len(&public_key) == 0 ||
        !EC_POINT_oct2point(group, ret->public_key, CBS_data(&public_key),
                            CBS_len(&public_key), NULL) ||
        CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      goto err;
    }
    /* The low bit of a compressed form byte is the parity of y, not part of the form: 3 becomes 2,
       while 4 stays 4. CBS_data still points at the form byte because EC_POINT_oct2point did not
       move public_key. */
    ret->conv_form = (point_conversion_form_t)(CBS_data(&public_key)[0] & ~1);
  } else {
    /* Without an encoded public key, the point is computed as the scalar times the generator, so
       later code finds public_key filled on either path. */
    if (!ec_point_mul_scalar_base(group, &ret->public_key->jacobian,
                                  &ret->private_key->scalar)) {
      goto err;
    }
    /* Remember that the key came without one, so that it is written back the same way. */
    ret->enc_flags |= EC_PKEY_NO_PUBKEY;
  }

  /* The optional fields are read in a fixed order, so a [0] field placed after [1] is still unread
     at this point and fails too. */
  if (CBS_len(&ec_private_key) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    goto err;
  }
  /* Last, because it needs both halves: an encoded public key that does not belong to the scalar
     is rejected here. */
  if (!EC_KEY_check_key(ret)) {
    goto err;
  }
  BN_free(priv_key);
  return ret;

err:
  EC_KEY_free(ret);
  BN_free(priv_key);
  return NULL;
}

/* Follows the enc_flags argument, not key->enc_flags, so a caller can choose the shape for one
   call. On failure cbb may already hold part of the key and its contents should be dropped. */
int EC_KEY_marshal_private_key(CBB *cbb, const EC_KEY *key, unsigned enc_flags) {
  if (key == NULL || key->group == NULL || key->private_key == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB ec_private_key, private_key;
  /* The scalar is padded to the byte length of the order, which keeps the field width fixed per
     curve. A scalar of 1 on P-256 is written as 31 zero bytes and a 1; P-521 takes 66 bytes. */
  if (!CBB_add_asn1(cbb, &ec_private_key, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&ec_private_key, 1 /* version */) ||
      !CBB_add_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING) ||
      !BN_bn2cbb_padded(&private_key, BN_num_bytes(EC_GROUP_get0_order(key->group)),
                        EC_KEY_get0_private_key(key))) {
    OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  /* The curve is written by name even if the key was read from explicit parameters. CBB_flush
     closes child before it goes out of scope, as ec_private_key refers to it until then. */
  if (!(enc_flags & EC_PKEY_NO_PARAMETERS)) {
    CBB child;
    if (!CBB_add_asn1(&ec_private_key, &child, kParametersTag) ||
        !EC_KEY_marshal_curve_name(&child, key->group) || !CBB_flush(&ec_private_key)) {
      OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  if (!(enc_flags & EC_PKEY_NO_PUBKEY) && key->public_key != NULL) {
    CBB child, public_key;
    if (!CBB_add_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBB_add_asn1(&child, &public_key, CBS_ASN1_BITSTRING) ||
        /* No spare bits. */
        !CBB_add_u8(&public_key, 0) ||
        !EC_POINT_point2cbb(&public_key, key->group, key->public_key, key->conv_form, NULL) ||
        !CBB_flush(&ec_private_key)) {
      OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  if (!CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* Compares the INTEGER or OCTET STRING contents |cbs| with |bn| by value: leading zero bytes
 * of the encoding are ignored. */
static int integers_equal(const CBS *cbs, const BIGNUM *bn) {
  /* Works on a copy, so the caller's reader keeps its position. */
  CBS copy = *cbs;
  while (CBS_len(&copy) > 0 && CBS_data(&copy)[0] == 0) {
    CBS_skip(&copy, 1);
  }
  /* Bounds the length before it is used to fill buf; a longer number cannot belong to a supported
     curve. */
  if (CBS_len(&copy) > EC_MAX_BYTES) {
    return 0;
  }
  uint8_t buf[EC_MAX_BYTES];
  /* This fails when bn needs more bytes than remain, which simply means the values differ: 00 01
     shrinks to one byte, and 256 does not fit in it. The error is cleared because a mismatch is an
     ordinary answer during a lookup. A zero value leaves no bytes and equals a zero bn. */
  if (!BN_bn2bin_padded(buf, CBS_len(&copy), bn)) {
    ERR_clear_error();
    return 0;
  }
  return CBS_mem_equal(&copy, buf, CBS_len(&copy));
}

static int is_unsigned_integer(const CBS *cbs) { return CBS_is_unsigned_asn1_integer(cbs); }

/* Explicit prime-field parameters, accepted only when they spell out a built-in curve. */
static const EC_GROUP *parse_explicit_prime_curve(CBS *in) {
  /* These readers only point into the input and own nothing, so the returns before the BIGNUMs are
     allocated need no cleanup. */
  CBS params, field_id, field_type, prime, curve, a, b, base_point, order, cofactor;
  int has_cofactor;
  uint64_t version;
  if (!CBS_get_asn1(in, &params, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&params, &version) || version != 1 ||
      !CBS_get_asn1(&params, &field_id, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&field_id, &field_type, CBS_ASN1_OBJECT) ||
      !CBS_mem_equal(&field_type, kPrimeFieldOID, sizeof(kPrimeFieldOID)) ||
      !CBS_get_asn1(&field_id, &prime, CBS_ASN1_INTEGER) || !is_unsigned_integer(&prime) ||
      CBS_len(&field_id) != 0 || !CBS_get_asn1(&params, &curve, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&curve, &a, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1(&curve, &b, CBS_ASN1_OCTETSTRING) ||
      /* The seed is not used. */
      !CBS_get_optional_asn1(&curve, NULL, NULL, CBS_ASN1_BITSTRING) || CBS_len(&curve) != 0 ||
      !CBS_get_asn1(&params, &base_point, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1(&params, &order, CBS_ASN1_INTEGER) || !is_unsigned_integer(&order) ||
      !CBS_get_optional_asn1(&params, &cofactor, &has_cofactor, CBS_ASN1_INTEGER) ||
      CBS_len(&params) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  if (has_cofactor) {
    /* Every built-in curve has cofactor one. */
    if (CBS_len(&cofactor) != 1 || CBS_data(&cofactor)[0] != 1) {
      OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
      return NULL;
    }
  }
  uint8_t form;
  if (!CBS_get_u8(&base_point, &form)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  if (form != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FORM);
    return NULL;
  }
  if (CBS_len(&base_point) % 2 != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  /* With the form byte gone, x and y are equal halves: 64 remaining bytes give 32 each. The
     odd-length check above is what makes this split exact. */
  const size_t field_len = CBS_len(&base_point) / 2;
  CBS base_x, base_y;
  CBS_init(&base_x, CBS_data(&base_point), field_len);
  CBS_init(&base_y, CBS_data(&base_point) + field_len, field_len);

  const EC_GROUP *ret = NULL;
  /* All five are allocated before the one check, so out can free them together, including any that
     are NULL. */
  BIGNUM *p = BN_new(), *a_bn = BN_new(), *b_bn = BN_new(), *x = BN_new(), *y = BN_new();
  if (p == NULL || a_bn == NULL || b_bn == NULL || x == NULL || y == NULL) {
    goto out;
  }
  /* The order acts as the search key. Once it matches, the loop ends even if another parameter
     differs, and ret stays NULL, which is reported as an unknown group. */
  for (size_t i = 0; i < NUM_BUILTIN_GROUPS; i++) {
    const EC_GROUP *group = kBuiltinGroups[i]();
    if (!integers_equal(&order, EC_GROUP_get0_order(group))) {
      continue;
    }
    /* The order names at most one curve: the rest must match it exactly. */
    if (EC_GROUP_get_curve_GFp(group, p, a_bn, b_bn, NULL) &&
        EC_POINT_get_affine_coordinates_GFp(group, EC_GROUP_get0_generator(group), x, y,
                                            NULL) &&
        integers_equal(&prime, p) && integers_equal(&a, a_bn) && integers_equal(&b, b_bn) &&
        integers_equal(&base_x, x) && integers_equal(&base_y, y)) {
      ret = group;
    }
    break;
  }
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  }
out:
  BN_free(p);
  BN_free(a_bn);
  BN_free(b_bn);
  BN_free(x);
  BN_free(y);
  return ret;
}

/* Compares the OID contents, without tag and length, with each built-in curve. The result is the
   shared group itself with const cast away, so callers must not change it. */
EC_GROUP *EC_KEY_parse_curve_name(CBS *cbs) {
  CBS named_curve;
  if (!CBS_get_asn1(cbs, &named_curve, CBS_ASN1_OBJECT)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  for (size_t i = 0; i < NUM_BUILTIN_GROUPS; i++) {
    const EC_GROUP *group = kBuiltinGroups[i]();
    if (CBS_mem_equal(&named_curve, group->oid, group->oid_len)) {
      return (EC_GROUP *)group;
    }
  }
  OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  return NULL;
}

/* A group without an OID cannot be written, since the named form is the one output format here. */
int EC_KEY_marshal_curve_name(CBB *cbb, const EC_GROUP *group) {
  if (group->oid_len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return 0;
  }
  CBB child;
  return CBB_add_asn1(cbb, &child, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&child, group->oid, group->oid_len) && CBB_flush(cbb);
}

/* Looks at the next tag without consuming it: a SEQUENCE goes to the explicit parser, and anything
   else to the name parser, which insists on an OBJECT. out_type becomes 2 for explicit, 1 for
   named and 0 on failure. */
EC_GROUP *EC_KEY_parse_parameters_and_type(CBS *cbs, int *out_type) {
  if (out_type == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  *out_type = 0;
  if (CBS_peek_asn1_tag(cbs, CBS_ASN1_SEQUENCE)) {
    const EC_GROUP *group = parse_explicit_prime_curve(cbs);
    if (group != NULL) {
      *out_type = 2;
    }
    return (EC_GROUP *)group;
  }
  EC_GROUP *group = EC_KEY_parse_curve_name(cbs);
  if (group != NULL) {
    *out_type = 1;
  }
  return group;
}

EC_GROUP *EC_KEY_parse_parameters(CBS *cbs) {
  int type;
  return EC_KEY_parse_parameters_and_type(cbs, &type);
}

/* A key already in *out supplies the expected group, so the input may omit its parameters. *inp
   and *out change only on success, when the old key is freed. The returned pointer and *out are
   then the same key, to be freed once. */
EC_KEY *d2i_ECPrivateKey(EC_KEY **out, const uint8_t **inp, long len) {
  if (len < 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  const EC_GROUP *group = NULL;
  if (out != NULL && *out != NULL) {
    group = EC_KEY_get0_group(*out);
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  EC_KEY *ret = EC_KEY_parse_private_key(&cbs, group);
  if (ret == NULL) {
    return NULL;
  }
  if (out != NULL) {
    EC_KEY_free(*out);
    *out = ret;
  }
  *inp = CBS_data(&cbs);
  return ret;
}

/* Passes the key's own flags, so a key parsed without a public key is written without one. Returns
   the length, or -1 on failure. */
int i2d_ECPrivateKey(const EC_KEY *key, uint8_t **outp) {
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !EC_KEY_marshal_private_key(&cbb, key, EC_KEY_get_enc_flags(key))) {
    CBB_cleanup(&cbb);
    return -1;
  }
  return CBB_finish_i2d(&cbb, outp);
}

/* Reads either parameter form and moves *inp just past it on success; bytes that follow are left
   to the caller. */
EC_GROUP *d2i_ECPKParameters(EC_GROUP **out, const uint8_t **inp, long len) {
  if (inp == NULL || len < 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  EC_GROUP *ret = EC_KEY_parse_parameters(&cbs);
  if (ret == NULL) {
    return NULL;
  }
  if (out != NULL) {
    EC_GROUP_free(*out);
    *out = ret;
  }
  *inp = CBS_data(&cbs);
  return ret;
}

int i2d_ECPKParameters(const EC_GROUP *group, uint8_t **outp) {
  if (group == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !EC_KEY_marshal_curve_name(&cbb, group)) {
    CBB_cleanup(&cbb);
    return -1;
  }
  return CBB_finish_i2d(&cbb, outp);
}

/* Reads one whole DER element into a buffer, parses it and frees the buffer. The group stays valid
   afterwards because it comes from the built-in table, not from the buffer. */
EC_GROUP *d2i_ECPKParameters_bio(BIO *bio, EC_GROUP **out) {
  if (bio == NULL) {
    OPENSSL_PUT_ERROR(PKCS7, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  uint8_t *data;
  size_t len;
  /* The size cap fits a 32-bit long, so the cast below cannot turn the length negative. */
  if (!BIO_read_asn1(bio, &data, &len, 0x7fffffff)) {
    return NULL;
  }
  /* d2i_ECPKParameters advances the pointer it is given, so a second pointer is used and data
     keeps the address to free. */
  const uint8_t *ptr = data;
  EC_GROUP *ret = d2i_ECPKParameters(out, &ptr, (long)len);
  OPENSSL_free(data);
  return ret;
}

int i2d_ECPKParameters_bio(BIO *bio, const EC_GROUP *group) {
  if (bio == NULL || group == NULL) {
    OPENSSL_PUT_ERROR(PKCS7, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Starting from NULL makes i2d_ECPKParameters allocate the buffer, which is freed here on both
     paths. */
  uint8_t *out = NULL;
  int len = i2d_ECPKParameters(group, &out);
  if (out == NULL || len <= 0) {
    OPENSSL_free(out);
    return 0;
  }
  int ret = BIO_write_all(bio, out, (size_t)len);
  OPENSSL_free(out);
  return ret;
}

int ECPKParameters_print(BIO *bio, const EC_GROUP *group, int offset) {
  (void)bio;
  (void)group;
  (void)offset;
  return 1;
}

/* Builds a key that has a group but no scalar or public point, the state o2i_ECPublicKey expects
   to start from. */
EC_KEY *d2i_ECParameters(EC_KEY **out_key, const uint8_t **inp, long len) {
  if (len < 0) {
    return NULL;
  }
  if (inp == NULL) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  EC_GROUP *group = EC_KEY_parse_parameters(&cbs);
  if (group == NULL) {
    return NULL;
  }
  *inp = CBS_data(&cbs);
  EC_KEY *ret = EC_KEY_new();
  if (ret == NULL || !EC_KEY_set_group(ret, group)) {
    EC_KEY_free(ret);
    return NULL;
  }
  if (out_key != NULL) {
    EC_KEY_free(*out_key);
    *out_key = ret;
  }
  return ret;
}

int i2d_ECParameters(const EC_KEY *key, uint8_t **outp) {
  if (key == NULL || key->group == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  return i2d_ECPKParameters(key->group, outp);
}

/* Fills in the public point of an existing key, as the octets do not say which curve they belong
   to. All len bytes must form the point, and the returned key is *keyp itself, not a new one. */
EC_KEY *o2i_ECPublicKey(EC_KEY **keyp, const uint8_t **inp, long len) {
  if (keyp == NULL || *keyp == NULL || (*keyp)->group == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  if (len < 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return NULL;
  }
  EC_KEY *ret = *keyp;
  if (ret->public_key == NULL && (ret->public_key = EC_POINT_new(ret->group)) == NULL) {
    return NULL;
  }
  if (!EC_POINT_oct2point(ret->group, ret->public_key, *inp, (size_t)len, NULL)) {
    OPENSSL_PUT_ERROR(EC, ERR_LIB_EC);
    return NULL;
  }
  if (EC_POINT_is_at_infinity(ret->group, ret->public_key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return NULL;
  }
  /* Remembers the form so that i2o_ECPublicKey writes the point the same way. Reading the first
     byte is valid because a successful decode implies a non-empty input. */
  ret->conv_form = (point_conversion_form_t)((*inp)[0] & ~1);
  *inp += len;
  return ret;
}

/* Callers should treat any result of zero or less as failure: a NULL key gives 0 and a failed
   point encoding gives -1. */
int i2o_ECPublicKey(const EC_KEY *key, uint8_t **outp) {
  if (key == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB cbb;
  if (!CBB_init(&cbb, 0) ||
      !EC_POINT_point2cbb(&cbb, key->group, key->public_key, key->conv_form, NULL)) {
    CBB_cleanup(&cbb);
    return -1;
  }
  int ret = CBB_finish_i2d(&cbb, outp);
  return ret > 0 ? ret : 0;
}

/* Asks for the length with a NULL buffer first, then reserves that much in out and encodes
   straight into it. The second length must equal the first. */
int EC_POINT_point2cbb(CBB *out, const EC_GROUP *group, const EC_POINT *point,
                       point_conversion_form_t form, BN_CTX *ctx) {
  size_t len = EC_POINT_point2oct(group, point, form, NULL, 0, ctx);
  if (len == 0) {
    return 0;
  }
  uint8_t *p;
  return CBB_add_space(out, &p, len) &&
         EC_POINT_point2oct(group, point, form, p, len, ctx) == len;
}

/* Reads the encoded point as one big-endian number. The form byte leads and is not zero for a
   finite point, so no leading byte is lost and EC_POINT_bn2point can restore it. A NULL ret makes
   BN_bin2bn allocate the result. */
BIGNUM *EC_POINT_point2bn(const EC_GROUP *group, const EC_POINT *point,
                          point_conversion_form_t form, BIGNUM *ret, BN_CTX *ctx) {
  size_t len = EC_POINT_point2oct(group, point, form, NULL, 0, ctx);
  if (len == 0) {
    return NULL;
  }
  uint8_t *buf = OPENSSL_malloc(len);
  if (buf == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_MALLOC_FAILURE);
    return NULL;
  }
  if (EC_POINT_point2oct(group, point, form, buf, len, ctx) != len) {
    OPENSSL_free(buf);
    return NULL;
  }
  ret = BN_bin2bn(buf, len, ret);
  OPENSSL_free(buf);
  return ret;
}

EC_POINT *EC_POINT_bn2point(const EC_GROUP *group, const BIGNUM *bn, EC_POINT *point,
                            BN_CTX *ctx) {
  if (group == NULL || bn == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  /* Zero has no bytes in BN_num_bytes, so it is given one. EC_POINT_oct2point then sees a single 0
     byte instead of an empty input. */
  size_t len = BN_num_bytes(bn);
  if (len == 0) {
    len = 1;
  }
  uint8_t *buf = OPENSSL_malloc(len);
  if (buf == NULL) {
    return NULL;
  }
  EC_POINT *ret = NULL;
  if (!BN_bn2bin_padded(buf, len, bn)) {
    goto out;
  }
  ret = point != NULL ? point : EC_POINT_new(group);
  if (ret == NULL) {
    goto out;
  }
  if (!EC_POINT_oct2point(group, ret, buf, len, ctx)) {
    /* Only a point allocated here is freed on failure; one passed in still belongs to the caller. */
    if (ret != point) {
      EC_POINT_free(ret);
    }
    ret = NULL;
  }
out:
  OPENSSL_free(buf);
  return ret;
}
