/* The EC key-type record: SubjectPublicKeyInfo and PKCS#8 codecs, size, bits,
 * parameters, comparison and release. */

#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "../fipsmodule/ec/internal.h"
#include "../fipsmodule/evp/internal.h"
#include "internal.h"

/* The curve from the AlgorithmIdentifier's parameters: a named curve or
 * explicit parameters equal to a built-in one (*out_explicit set), with nothing
 * after. */
static EC_GROUP *eckey_parse_params(CBS *params, int *out_explicit) {
  /* kind stays 0 until the parser reports which form it read, and 0 is refused below, so a curve
     of unknown form does not get through. */
  int kind = 0;
  EC_GROUP *group = EC_KEY_parse_parameters_and_type(params, &kind);
  /* A group that parsed but left bytes behind is freed here too. EC_GROUP_free accepts NULL, so
     all the failures share one exit. */
  if (group == NULL || CBS_len(params) != 0 || kind == 0) {
    EC_GROUP_free(group);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return NULL;
  }
  *out_explicit = kind == 2;
  return group;
}

/* Builds the key in locals and stores it in out->key only after the curve and the point have both
   been accepted, so a failure leaves out as it was. */
static int eckey_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  (void)oid;
  int explicit_params;
  EC_GROUP *group = eckey_parse_params(params, &explicit_params);
  if (group == NULL) {
    return 0;
  }
  EC_KEY *eckey = EC_KEY_new();
  EC_POINT *point = NULL;
  int ok =
      eckey != NULL && EC_KEY_set_group(eckey, group) &&
      (point = EC_POINT_new(group)) != NULL &&
      EC_POINT_oct2point(group, point, CBS_data(key), CBS_len(key), NULL) &&
      EC_KEY_set_public_key(eckey, point);
  /* Both are released on success as well, because the key keeps its own hold on the group and its
     own copy of the point. */
  EC_POINT_free(point);
  EC_GROUP_free(group);
  if (!ok) {
    EC_KEY_free(eckey);
    return 0;
  }
  eckey->decoded_from_explicit_params = explicit_params;
  out->key = eckey;
  return 1;
}

/* Writes the AlgorithmIdentifier, an OID and a curve name, for both the public and the private
   encoder. The OID is taken from ec_asn1_meth, so the record and the output cannot drift apart.
   The closing flush settles the lengths while the local child CBBs still exist, and the caller can
   then go on adding to its own CBB. */
static int add_ec_algorithm(CBB *out, const EC_GROUP *group) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, ec_asn1_meth.oid, ec_asn1_meth.oid_len) &&
         EC_KEY_marshal_curve_name(&algorithm, group) && CBB_flush(out);
}

/* The point is written uncompressed whatever form it was read from. On P-256 that is 1 + 32 + 32 =
   65 bytes, and the leading zero byte, the BIT STRING's count of unused bits, makes the content
   66. */
static int eckey_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const EC_KEY *eckey = pkey->key;
  const EC_GROUP *group = eckey == NULL ? NULL : EC_KEY_get0_group(eckey);
  const EC_POINT *point = eckey == NULL ? NULL : EC_KEY_get0_public_key(eckey);
  CBB spki, key_bitstring;
  if (group == NULL || point == NULL ||
      !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_ec_algorithm(&spki, group) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !EC_POINT_point2cbb(&key_bitstring, group, point,
                          POINT_CONVERSION_UNCOMPRESSED, NULL) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

static int eckey_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key,
                             CBS *pubkey) {
  (void)oid;
  /* A public key attached to the PKCS#8 structure is an error here, whereas the KEM and ML-DSA
     readers ignore one. */
  if (pubkey != NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  int explicit_params;
  EC_GROUP *group = eckey_parse_params(params, &explicit_params);
  if (group == NULL) {
    return 0;
  }
  /* The outer curve is handed in because the inner key may leave out its own parameters, as
     eckey_priv_encode does. */
  EC_KEY *eckey = EC_KEY_parse_private_key(key, group);
  EC_GROUP_free(group);
  if (eckey == NULL || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    EC_KEY_free(eckey);
    return 0;
  }
  eckey->decoded_from_explicit_params = explicit_params;
  out->key = eckey;
  return 1;
}

/* The key's own encoding flags are kept and EC_PKEY_NO_PARAMETERS is added only to the value
   passed on, so the key itself is not changed. */
static int eckey_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const EC_KEY *eckey = pkey->key;
  const EC_GROUP *group = eckey == NULL ? NULL : EC_KEY_get0_group(eckey);
  CBB pkcs8, private_key;
  /* The curve is named outside, so the inner key leaves its parameters out. */
  if (group == NULL || !CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, 0 /* version */) ||
      !add_ec_algorithm(&pkcs8, group) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !EC_KEY_marshal_private_key(&private_key, eckey,
                                  EC_KEY_get_enc_flags(eckey) |
                                      EC_PKEY_NO_PARAMETERS) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

/* Answers 1 for equal, 0 for different and -2 when a key, its curve or its point is missing. The
   curve comes from b; comparing the two curves is the job of ec_cmp_parameters. */
static int eckey_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EC_KEY *ka = a->key, *kb = b->key;
  if (ka == NULL || kb == NULL) {
    return -2;
  }
  const EC_GROUP *group = EC_KEY_get0_group(kb);
  const EC_POINT *pa = EC_KEY_get0_public_key(ka),
                 *pb = EC_KEY_get0_public_key(kb);
  if (group == NULL || pa == NULL || pb == NULL) {
    return -2;
  }
  /* EC_POINT_cmp counts the other way round: 0 means equal and becomes 1, 1 means different and
     becomes 0, and an error becomes -2. */
  switch (EC_POINT_cmp(group, pa, pb, NULL)) {
  case 0:
    return 1;
  case 1:
    return 0;
  default:
    return -2;
  }
}

static int eckey_opaque(const EVP_PKEY *pkey) {
  return pkey->key != NULL && EC_KEY_is_opaque(pkey->key);
}

/* The size is the longest DER signature, not the key length: for P-256 it is 72 bytes. */
static int int_ec_size(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : (int)ECDSA_size(pkey->key);
}

static int ec_bits(const EVP_PKEY *pkey) {
  const EC_GROUP *group =
      pkey->key == NULL ? NULL : EC_KEY_get0_group(pkey->key);
  if (group == NULL) {
    /* This empties the thread's whole error queue, entries left by earlier calls included. */
    ERR_clear_error();
    return 0;
  }
  return EC_GROUP_order_bits(group);
}

static int ec_missing_parameters(const EVP_PKEY *pkey) {
  return pkey->key == NULL || EC_KEY_get0_group(pkey->key) == NULL;
}

/* Copies the curve alone, never the key material. If to has no key object yet, an empty one is
   made and belongs to to from then on, even when setting the group fails. */
static int ec_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  if (from->key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  const EC_GROUP *group = EC_KEY_get0_group(from->key);
  if (group == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (to->key == NULL) {
    to->key = EC_KEY_new();
    if (to->key == NULL) {
      return 0;
    }
  }
  return EC_KEY_set_group(to->key, group);
}

/* EC_GROUP_cmp gives 0 for equal curves, so the test turns that into 1. A missing curve on either
   side gives -2. */
static int ec_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EC_GROUP *ga = a->key == NULL ? NULL : EC_KEY_get0_group(a->key);
  const EC_GROUP *gb = b->key == NULL ? NULL : EC_KEY_get0_group(b->key);
  if (ga == NULL || gb == NULL) {
    return -2;
  }
  return EC_GROUP_cmp(ga, gb, NULL) == 0;
}

static void int_ec_free(EVP_PKEY *pkey) {
  EC_KEY_free(pkey->key);
  pkey->key = NULL;
}

/* Callbacks not named here are NULL, among them the raw and seed hooks that other key types fill
   in. The encoders read oid and oid_len from this record, so the two must be changed together. */
const EVP_PKEY_ASN1_METHOD ec_asn1_meth = {
    .pkey_id = EVP_PKEY_EC,
    /* 1.2.840.10045.2.1 */
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01},
    .oid_len = 7,
    .pem_str = "EC",
    .info = "OpenSSL EC algorithm",
    .pub_decode = eckey_pub_decode,
    .pub_encode = eckey_pub_encode,
    .pub_cmp = eckey_pub_cmp,
    .priv_decode = eckey_priv_decode,
    .priv_encode = eckey_priv_encode,
    .pkey_opaque = eckey_opaque,
    .pkey_size = int_ec_size,
    .pkey_bits = ec_bits,
    .param_missing = ec_missing_parameters,
    .param_copy = ec_copy_parameters,
    .param_cmp = ec_cmp_parameters,
    .pkey_free = int_ec_free,
};
