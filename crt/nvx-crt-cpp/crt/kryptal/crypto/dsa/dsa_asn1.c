/* DER forms of DSA signatures, parameters and bare keys. */

#include <openssl/dsa.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>

#include "internal.h"

/* Converts DSA signatures, parameters and bare keys to and from DER. The parse functions read a
   SEQUENCE of integers into a new object, and those for keys and parameters then hand it to
   dsa_check_key, so such an object is returned only if it passes. The marshal functions write the
   same fields in the same order. The d2i and i2d functions wrap these pairs for callers with plain
   byte pointers. Each number is stored in its object before it is parsed, so freeing the object
   after a failure releases it too. */
static int parse_integer(CBS *cbs, BIGNUM **out) {
  *out = BN_new();
  if (*out == NULL) {
    return 0;
  }
  return BN_parse_asn1_unsigned(cbs, *out);
}

/* Turns an unset field into an error, so a key without its private part cannot be written as a
   private key. */
static int marshal_integer(CBB *cbb, BIGNUM *bn) {
  if (bn == NULL) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

DSA_SIG *DSA_SIG_parse(CBS *cbs) {
  DSA_SIG *ret = DSA_SIG_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  /* The fields are read left to right, r before s, and leftover bytes inside the SEQUENCE are an
     error. Bytes after it stay in cbs for the caller. The range of r and s is not checked here;
     verification does that. */
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->r) ||
      !parse_integer(&child, &ret->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_SIG_free(ret);
    return NULL;
  }
  return ret;
}

int DSA_SIG_marshal(CBB *cbb, const DSA_SIG *sig) {
  CBB child;
  /* Flushing closes the child and fills in the SEQUENCE length, which is known only once both
     integers are written. */
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, sig->r) ||
      !marshal_integer(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* Runs the key check on a parsed record; a failing check leaves only its own reasons. */
static DSA *checked(DSA *ret) {
  /* Takes over ret: on failure the object is freed here, so callers return the result directly and
     must not touch ret again. */
  if (!dsa_check_key(ret)) {
    DSA_free(ret);
    return NULL;
  }
  return ret;
}

DSA *DSA_parse_public_key(CBS *cbs) {
  DSA *ret = DSA_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  /* The public key comes first here, before p, q and g, whereas the private form puts it after
     them. The order is part of the format and must match DSA_marshal_public_key. */
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->pub_key) ||
      !parse_integer(&child, &ret->p) || !parse_integer(&child, &ret->q) ||
      !parse_integer(&child, &ret->g) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_free(ret);
    return NULL;
  }
  return checked(ret);
}

int DSA_marshal_public_key(CBB *cbb, const DSA *dsa) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, dsa->pub_key) ||
      !marshal_integer(&child, dsa->p) || !marshal_integer(&child, dsa->q) ||
      !marshal_integer(&child, dsa->g) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

DSA *DSA_parse_parameters(CBS *cbs) {
  DSA *ret = DSA_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  /* Both key fields stay NULL, which the check accepts, so the result can go on to
     DSA_generate_key. */
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->p) ||
      !parse_integer(&child, &ret->q) || !parse_integer(&child, &ret->g) ||
      CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_free(ret);
    return NULL;
  }
  return checked(ret);
}

int DSA_marshal_parameters(CBB *cbb, const DSA *dsa) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, dsa->p) ||
      !marshal_integer(&child, dsa->q) || !marshal_integer(&child, dsa->g) ||
      !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

DSA *DSA_parse_private_key(CBS *cbs) {
  DSA *ret = DSA_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  uint64_t version;
  /* The version is read on its own so that an unknown one gets its own error instead of a general
     decoding error. */
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&child, &version)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    goto err;
  }
  if (version != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BAD_VERSION);
    goto err;
  }
  /* The public key is read as stored; nothing here verifies that it equals g^x mod p for the
     private key x. */
  if (!parse_integer(&child, &ret->p) || !parse_integer(&child, &ret->q) ||
      !parse_integer(&child, &ret->g) || !parse_integer(&child, &ret->pub_key) ||
      !parse_integer(&child, &ret->priv_key) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    goto err;
  }
  return checked(ret);

err:
  DSA_free(ret);
  return NULL;
}

int DSA_marshal_private_key(CBB *cbb, const DSA *dsa) {
  CBB child;
  /* The leading 0 is the version, the only one that DSA_parse_private_key accepts. */
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&child, 0) ||
      !marshal_integer(&child, dsa->p) || !marshal_integer(&child, dsa->q) ||
      !marshal_integer(&child, dsa->g) || !marshal_integer(&child, dsa->pub_key) ||
      !marshal_integer(&child, dsa->priv_key) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* The d2i convention: a negative length is refused; *out is replaced and *inp advanced only
 * on success. */
#define D2I_BODY(TYPE, parse, free_fn)       \
  if (len < 0) {                             \
    return NULL;                             \
  }                                          \
  CBS cbs;                                   \
  CBS_init(&cbs, *inp, (size_t)len);         \
  TYPE *ret = parse(&cbs);                   \
  if (ret == NULL) {                         \
    return NULL;                             \
  }                                          \
  if (out != NULL) {                         \
    free_fn(*out);                           \
    *out = ret;                              \
  }                                          \
  *inp = CBS_data(&cbs);                     \
  return ret;

/* Expects parameters named in and outp. Returns the length or -1. With outp NULL only the length
   is reported; with *outp NULL a buffer is allocated that the caller frees; otherwise the bytes go
   to *outp, which is moved past them. */
#define I2D_BODY(marshal)                         \
  CBB cbb;                                        \
  if (!CBB_init(&cbb, 0) || !marshal(&cbb, in)) { \
    CBB_cleanup(&cbb);                            \
    return -1;                                    \
  }                                               \
  return CBB_finish_i2d(&cbb, outp);

/* When out is given, *out and the returned pointer are the same object, so it must be freed only
   once. *out must be NULL or a valid signature, because the old one is freed. */
DSA_SIG *d2i_DSA_SIG(DSA_SIG **out, const uint8_t **inp, long len) {
  D2I_BODY(DSA_SIG, DSA_SIG_parse, DSA_SIG_free)
}

int i2d_DSA_SIG(const DSA_SIG *in, uint8_t **outp) { I2D_BODY(DSA_SIG_marshal) }

/* Replacing *out drops one reference to the old key; other holders of that key keep it. */
DSA *d2i_DSAPublicKey(DSA **out, const uint8_t **inp, long len) {
  D2I_BODY(DSA, DSA_parse_public_key, DSA_free)
}

int i2d_DSAPublicKey(const DSA *in, uint8_t **outp) { I2D_BODY(DSA_marshal_public_key) }

DSA *d2i_DSAPrivateKey(DSA **out, const uint8_t **inp, long len) {
  D2I_BODY(DSA, DSA_parse_private_key, DSA_free)
}

/* The output contains the private key in the clear, so the caller should wipe the buffer after
   use. */
int i2d_DSAPrivateKey(const DSA *in, uint8_t **outp) { I2D_BODY(DSA_marshal_private_key) }

DSA *d2i_DSAparams(DSA **out, const uint8_t **inp, long len) {
  D2I_BODY(DSA, DSA_parse_parameters, DSA_free)
}

int i2d_DSAparams(const DSA *in, uint8_t **outp) { I2D_BODY(DSA_marshal_parameters) }
