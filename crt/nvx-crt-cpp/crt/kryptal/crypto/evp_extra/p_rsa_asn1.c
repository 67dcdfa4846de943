/* The RSA and RSA-PSS key-type records: size, bits, comparison and release. The codecs are
 * added with the key encodings. */

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "../fipsmodule/evp/internal.h"
#include "internal.h"

static int rsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const RSA *ra = a->key, *rb = b->key;
  if (ra == NULL || rb == NULL) {
    return 0;
  }
  return BN_cmp(RSA_get0_n(rb), RSA_get0_n(ra)) == 0 &&
         BN_cmp(RSA_get0_e(rb), RSA_get0_e(ra)) == 0;
}

static int rsa_opaque(const EVP_PKEY *pkey) {
  return pkey->key != NULL && RSA_is_opaque(pkey->key);
}

/* A typed key without its key object (a type set alone) answers 0. */
static int int_rsa_size(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : (int)RSA_size(pkey->key);
}

static int rsa_bits(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : (int)RSA_bits(pkey->key);
}

static void int_rsa_free(EVP_PKEY *pkey) {
  RSA_free(pkey->key);
  pkey->key = NULL;
}

const EVP_PKEY_ASN1_METHOD rsa_asn1_meth = {
    .pkey_id = EVP_PKEY_RSA,
    /* 1.2.840.113549.1.1.1 */
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},
    .oid_len = 9,
    .pem_str = "RSA",
    .info = "OpenSSL RSA method",
    .pub_cmp = rsa_pub_cmp,
    .pkey_opaque = rsa_opaque,
    .pkey_size = int_rsa_size,
    .pkey_bits = rsa_bits,
    .pkey_free = int_rsa_free,
};

const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth = {
    .pkey_id = EVP_PKEY_RSA_PSS,
    /* 1.2.840.113549.1.1.10 */
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
    .oid_len = 9,
    .pem_str = "RSA-PSS",
    .info = "OpenSSL RSA-PSS method",
    .pub_cmp = rsa_pub_cmp,
    .pkey_opaque = rsa_opaque,
    .pkey_size = int_rsa_size,
    .pkey_bits = rsa_bits,
    .pkey_free = int_rsa_free,
};
