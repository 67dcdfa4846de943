/* The EC key-type record: size, bits, parameters, comparison and release. The codecs are
 * added with the key encodings. */

#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "../fipsmodule/evp/internal.h"
#include "internal.h"

static int eckey_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EC_KEY *ka = a->key, *kb = b->key;
  if (ka == NULL || kb == NULL) {
    return -2;
  }
  const EC_GROUP *group = EC_KEY_get0_group(kb);
  const EC_POINT *pa = EC_KEY_get0_public_key(ka), *pb = EC_KEY_get0_public_key(kb);
  if (group == NULL || pa == NULL || pb == NULL) {
    return -2;
  }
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

static int int_ec_size(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : (int)ECDSA_size(pkey->key);
}

static int ec_bits(const EVP_PKEY *pkey) {
  const EC_GROUP *group = pkey->key == NULL ? NULL : EC_KEY_get0_group(pkey->key);
  if (group == NULL) {
    ERR_clear_error();
    return 0;
  }
  return EC_GROUP_order_bits(group);
}

static int ec_missing_parameters(const EVP_PKEY *pkey) {
  return pkey->key == NULL || EC_KEY_get0_group(pkey->key) == NULL;
}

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

const EVP_PKEY_ASN1_METHOD ec_asn1_meth = {
    .pkey_id = EVP_PKEY_EC,
    /* 1.2.840.10045.2.1 */
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01},
    .oid_len = 7,
    .pem_str = "EC",
    .info = "OpenSSL EC algorithm",
    .pub_cmp = eckey_pub_cmp,
    .pkey_opaque = eckey_opaque,
    .pkey_size = int_ec_size,
    .pkey_bits = ec_bits,
    .param_missing = ec_missing_parameters,
    .param_copy = ec_copy_parameters,
    .param_cmp = ec_cmp_parameters,
    .pkey_free = int_ec_free,
};
