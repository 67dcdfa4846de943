/* The RSA and RSA-PSS key-type records: the RSA SubjectPublicKeyInfo and PKCS#8
 * codecs, the RSA-PSS readers, size, bits, comparison and release. */

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "../fipsmodule/evp/internal.h"
#include "internal.h"

/* Connects RSA objects to EVP_PKEY for two key types, plain RSA and RSA-PSS. Decoders parse into a
   local RSA, require that all key bytes are used, and only then hand the object to out->key, which
   int_rsa_free later releases. Plain RSA can be read and written, while RSA-PSS has readers only,
   and these also attach the parsed PSS parameters to the key. Comparison, size, bits and release
   are shared by both types; comparison looks at modulus and exponent alone and answers 0 if either
   key is missing. */
static int rsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const RSA *ra = a->key, *rb = b->key;
  if (ra == NULL || rb == NULL) {
    return 0;
  }
  return BN_cmp(RSA_get0_n(rb), RSA_get0_n(ra)) == 0 &&
         BN_cmp(RSA_get0_e(rb), RSA_get0_e(ra)) == 0;
}

/* SEQUENCE { OID rsaEncryption, NULL }. */
static int add_rsa_algorithm(CBB *out) {
  CBB algorithm, oid, null;
  /* The OID is read from rsa_asn1_meth, so the record and the output agree. The NULL element is
     written with no content, and rsa_priv_decode requires it. */
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, rsa_asn1_meth.oid, rsa_asn1_meth.oid_len) &&
         CBB_add_asn1(&algorithm, &null, CBS_ASN1_NULL) && CBB_flush(out);
}

static int rsa_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  (void)oid;
  /* Parameters are not examined: absent and NULL are both seen in the wild. */
  (void)params;
  RSA *rsa = RSA_parse_public_key(key);
  /* Bytes left after the key make it malformed even though it parsed, so the parsed object is
     freed here; RSA_free accepts NULL. */
  if (rsa == NULL || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    RSA_free(rsa);
    return 0;
  }
  out->key = rsa;
  return 1;
}

/* The zero byte before the key is the BIT STRING's count of unused bits; the RSA public key
   follows as DER inside it. */
static int rsa_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  CBB spki, key_bitstring;
  if (pkey->key == NULL || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_rsa_algorithm(&spki) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !RSA_marshal_public_key(&key_bitstring, pkey->key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

static int rsa_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key,
                           CBS *pubkey) {
  (void)oid;
  CBS null;
  /* Stricter than the public reader: the parameters must be exactly one empty NULL, and an
     attached public key is refused. */
  if (pubkey != NULL || !CBS_get_asn1(params, &null, CBS_ASN1_NULL) ||
      CBS_len(&null) != 0 || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  RSA *rsa = RSA_parse_private_key(key);
  if (rsa == NULL || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    RSA_free(rsa);
    return 0;
  }
  out->key = rsa;
  return 1;
}

/* The missing-key test stands first in the chain, so nothing is written to out for a type without
   a key. */
static int rsa_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  CBB pkcs8, private_key;
  if (pkey->key == NULL || !CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, 0 /* version */) ||
      !add_rsa_algorithm(&pkcs8) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !RSA_marshal_private_key(&private_key, pkey->key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* RSA-PSS keys are read only: the parameters restrict the key to PSS signatures with them. */
static int rsa_pss_decode(EVP_PKEY *out, CBS *params, CBS *key, int is_private) {
  RSASSA_PSS_PARAMS *pss = NULL;
  /* The parameters are parsed before the key, so from here on each failure exit has to free pss as
     well. */
  if (!RSASSA_PSS_parse_params(params, &pss)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  RSA *rsa = is_private ? RSA_parse_private_key(key) : RSA_parse_public_key(key);
  if (rsa == NULL || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    RSA_free(rsa);
    RSASSA_PSS_PARAMS_free(pss);
    return 0;
  }
  /* The RSA takes over pss here, which is why only the failure path above frees it. */
  rsa->ssa_pss_params = pss;
  out->key = rsa;
  return 1;
}

static int rsa_pss_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  (void)oid;
  return rsa_pss_decode(out, params, key, 0);
}

/* An attached public key is ignored here, while rsa_priv_decode treats one as an error. */
static int rsa_pss_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key,
                               CBS *pubkey) {
  (void)oid;
  (void)pubkey;
  return rsa_pss_decode(out, params, key, 1);
}

static int rsa_opaque(const EVP_PKEY *pkey) {
  return pkey->key != NULL && RSA_is_opaque(pkey->key);
}

/* A typed key without its key object (a type set alone) answers 0. */
static int int_rsa_size(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : (int)RSA_size(pkey->key);
}

/* This is the modulus length in bits, where int_rsa_size gives it in bytes: a 2048-bit key answers
   2048 here and 256 there. */
static int rsa_bits(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : (int)RSA_bits(pkey->key);
}

static void int_rsa_free(EVP_PKEY *pkey) {
  RSA_free(pkey->key);
  pkey->key = NULL;
}

/* add_rsa_algorithm writes oid and oid_len from this record, so a change here also changes the
   encoded keys. */
const EVP_PKEY_ASN1_METHOD rsa_asn1_meth = {
    .pkey_id = EVP_PKEY_RSA,
    /* 1.2.840.113549.1.1.1 */
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},
    .oid_len = 9,
    .pem_str = "RSA",
    .info = "OpenSSL RSA method",
    .pub_decode = rsa_pub_decode,
    .pub_encode = rsa_pub_encode,
    .pub_cmp = rsa_pub_cmp,
    .priv_decode = rsa_priv_decode,
    .priv_encode = rsa_priv_encode,
    .pkey_opaque = rsa_opaque,
    .pkey_size = int_rsa_size,
    .pkey_bits = rsa_bits,
    .pkey_free = int_rsa_free,
};

/* No encoder is named, so both encode callbacks are NULL and RSA-PSS keys cannot be written
   through this record. */
const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth = {
    .pkey_id = EVP_PKEY_RSA_PSS,
    /* 1.2.840.113549.1.1.10 */
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
    .oid_len = 9,
    .pem_str = "RSA-PSS",
    .info = "OpenSSL RSA-PSS method",
    .pub_decode = rsa_pss_pub_decode,
    .pub_cmp = rsa_pub_cmp,
    .priv_decode = rsa_pss_priv_decode,
    .pkey_opaque = rsa_opaque,
    .pkey_size = int_rsa_size,
    .pkey_bits = rsa_bits,
    .pkey_free = int_rsa_free,
};
