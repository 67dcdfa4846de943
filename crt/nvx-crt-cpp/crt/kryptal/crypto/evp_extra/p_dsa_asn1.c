/* The DSA key-type record: size, bits, parameters, comparison and release. The codecs are
 * added with the key encodings. */

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include "../fipsmodule/evp/internal.h"
#include "internal.h"

/* Without the parameters (or a DSA object) there is no size. */
static int int_dsa_size(const EVP_PKEY *pkey) {
  return pkey->key == NULL ? 0 : DSA_size(pkey->key);
}

static int dsa_bits(const EVP_PKEY *pkey) {
  const DSA *dsa = pkey->key;
  return dsa == NULL || DSA_get0_p(dsa) == NULL ? 0 : (int)BN_num_bits(DSA_get0_p(dsa));
}

static int dsa_missing_parameters(const EVP_PKEY *pkey) {
  const DSA *dsa = pkey->key;
  return dsa == NULL || DSA_get0_p(dsa) == NULL || DSA_get0_q(dsa) == NULL ||
         DSA_get0_g(dsa) == NULL;
}

/* Each value is replaced as soon as its copy exists; a failed copy keeps what was done. */
static int dup_bn_into(BIGNUM **out, const BIGNUM *src) {
  BIGNUM *a = BN_dup(src);
  if (a == NULL) {
    return 0;
  }
  BN_free(*out);
  *out = a;
  return 1;
}

static int dsa_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  if (to->key == NULL) {
    to->key = DSA_new();
    if (to->key == NULL) {
      return 0;
    }
  }
  DSA *dst = to->key;
  const DSA *src = from->key;
  if (!dup_bn_into(&dst->p, src->p) || !dup_bn_into(&dst->q, src->q) ||
      !dup_bn_into(&dst->g, src->g)) {
    return 0;
  }
  /* New parameters: any cached contexts of the old ones must go. */
  BN_MONT_CTX_free(dst->mont_p);
  dst->mont_p = NULL;
  BN_MONT_CTX_free(dst->mont_q);
  dst->mont_q = NULL;
  return 1;
}

static int dsa_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DSA *da = a->key, *db = b->key;
  if (dsa_missing_parameters(a) || dsa_missing_parameters(b)) {
    return 0;
  }
  return BN_cmp(da->p, db->p) == 0 && BN_cmp(da->q, db->q) == 0 && BN_cmp(da->g, db->g) == 0;
}

static int dsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DSA *da = a->key, *db = b->key;
  if (da == NULL || db == NULL || da->pub_key == NULL || db->pub_key == NULL) {
    return 0;
  }
  return BN_cmp(db->pub_key, da->pub_key) == 0;
}

static void int_dsa_free(EVP_PKEY *pkey) {
  DSA_free(pkey->key);
  pkey->key = NULL;
}

const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = {
    .pkey_id = EVP_PKEY_DSA,
    /* 1.2.840.10040.4.1 */
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    .oid_len = 7,
    .pem_str = "DSA",
    .info = "OpenSSL DSA method",
    .pub_cmp = dsa_pub_cmp,
    .pkey_size = int_dsa_size,
    .pkey_bits = dsa_bits,
    .param_missing = dsa_missing_parameters,
    .param_copy = dsa_copy_parameters,
    .param_cmp = dsa_cmp_parameters,
    .pkey_free = int_dsa_free,
};
