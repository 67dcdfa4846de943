/* The DH key-type record: size, bits, parameters, comparison and release. The
 * codecs are added with the key encodings. */

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "../fipsmodule/evp/internal.h"
#include "internal.h"

/* Without p (or a DH object) there is no size. */
static int dh_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  (void)oid;
  /* Both parts are required: a key without its group parameters is refused here rather than left
     to be completed later. */
  if (CBS_len(params) == 0 || CBS_len(key) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  DH *dh = DH_parse_parameters(params);
  BIGNUM *pub = BN_new();
  int flags = 0;
  /* DH_check_pub_key can return success and still report a bad value through flags, so both are
     tested. DH_set0_key takes ownership of pub only on success and stands last, so the failure
     path may free both objects. */
  if (dh == NULL || pub == NULL || !BN_parse_asn1_unsigned(key, pub) ||
      CBS_len(key) != 0 || !DH_check_pub_key(dh, pub, &flags) || flags != 0 ||
      !DH_set0_key(dh, pub, NULL)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    BN_free(pub);
    DH_free(dh);
    return 0;
  }
  out->key = dh;
  return 1;
}

/* Writes SubjectPublicKeyInfo: a sequence of the algorithm (OID, then parameters) and a bit string
   holding the public value as a DER INTEGER. The zero byte before that integer says that no bits
   of the last byte are unused. */
static int dh_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const DH *dh = pkey->key;
  CBB spki, algorithm, oid, key_bitstring;
  if (dh == NULL || DH_get0_pub_key(dh) == NULL ||
      !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, dh_asn1_meth.oid, dh_asn1_meth.oid_len) ||
      !DH_marshal_parameters(&algorithm, dh) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !BN_marshal_asn1(&key_bitstring, DH_get0_pub_key(dh)) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

static int dh_size(const EVP_PKEY *pkey) {
  const DH *dh = pkey->key;
  /* DH_size works from p, so an object without p is answered with 0 before the call. */
  return dh == NULL || DH_get0_p(dh) == NULL ? 0 : DH_size(dh);
}

static int dh_bits(const EVP_PKEY *pkey) {
  const DH *dh = pkey->key;
  return dh == NULL || DH_get0_p(dh) == NULL ? 0 : DH_bits(dh);
}

/* Only p and g count as required; q is optional throughout this record. */
static int dh_param_missing(const EVP_PKEY *pkey) {
  const DH *dh = pkey->key;
  return dh == NULL || DH_get0_p(dh) == NULL || DH_get0_g(dh) == NULL;
}

static int dh_param_copy(EVP_PKEY *to, const EVP_PKEY *from) {
  const DH *src = from->key;
  if (dh_param_missing(from)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  /* An empty target gets a fresh DH object, which stays attached to it even if a later step fails. */
  if (to->key == NULL) {
    to->key = DH_new();
    if (to->key == NULL) {
      return 0;
    }
  }
  BIGNUM *p = BN_dup(DH_get0_p(src));
  BIGNUM *q = DH_get0_q(src) == NULL ? NULL : BN_dup(DH_get0_q(src));
  BIGNUM *g = BN_dup(DH_get0_g(src));
  /* A null q is an error only when the source has one, which tells an absent q from a failed copy.
     DH_set0_pqg takes the three numbers over on success, so they are freed here only on failure. */
  if (p == NULL || g == NULL || (DH_get0_q(src) != NULL && q == NULL) ||
      !DH_set0_pqg(to->key, p, q, g)) {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    return 0;
  }
  return 1;
}

/* Returns 1 for equal, 0 for different and -2 when either side lacks parameters. Only p and g
   decide; q is not compared. */
static int dh_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  if (dh_param_missing(a) || dh_param_missing(b)) {
    return -2;
  }
  const DH *da = a->key, *db = b->key;
  return BN_cmp(DH_get0_p(da), DH_get0_p(db)) == 0 &&
         BN_cmp(DH_get0_g(da), DH_get0_g(db)) == 0;
}

static int dh_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  /* Testing for exactly 1 matters, since the -2 for missing parameters would otherwise pass as
     true. */
  if (dh_param_cmp(a, b) != 1) {
    return 0;
  }
  const BIGNUM *ya = DH_get0_pub_key(a->key), *yb = DH_get0_pub_key(b->key);
  return ya != NULL && yb != NULL && BN_cmp(ya, yb) == 0;
}

static void int_dh_free(EVP_PKEY *pkey) {
  DH_free(pkey->key);
  pkey->key = NULL;
}

const EVP_PKEY_ASN1_METHOD dh_asn1_meth = {
    .pkey_id = EVP_PKEY_DH,
    /* 1.2.840.113549.1.3.1 */
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    .oid_len = 9,
    .pem_str = "DH",
    .info = "OpenSSL PKCS#3 DH method",
    .pub_decode = dh_pub_decode,
    .pub_encode = dh_pub_encode,
    .pub_cmp = dh_pub_cmp,
    .pkey_size = dh_size,
    .pkey_bits = dh_bits,
    .param_missing = dh_param_missing,
    .param_copy = dh_param_copy,
    .param_cmp = dh_param_cmp,
    .pkey_free = int_dh_free,
};
