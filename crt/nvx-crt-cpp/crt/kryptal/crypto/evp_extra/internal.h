/*
 * Lays out the table of function pointers through which a key type plugs into the generic EVP key
 * code. The leading fields identify the type by id, OID and names, and the hooks after them
 * convert, compare, measure and release a key. A key type fills one constant record, and any hook
 * it does not name there is null, so a caller has to test an optional hook before using it.
 */
#ifndef KRYPTAL_CRYPTO_EVP_EXTRA_INTERNAL_H
#define KRYPTAL_CRYPTO_EVP_EXTRA_INTERNAL_H

/* The per-key-type ASN.1 method record of the key envelope. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define EVP_PKEY_ASN1_OID_MAX_LEN 11

struct evp_pkey_asn1_method_st {
  int pkey_id;
  uint8_t oid[EVP_PKEY_ASN1_OID_MAX_LEN];
  /* Count of meaningful bytes in oid, needed because shorter OIDs leave zero bytes at the end of
     the fixed array. */
  uint8_t oid_len;
  const char *pem_str;
  const char *info;
  int (*pub_decode)(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key);
  int (*pub_encode)(CBB *out, const EVP_PKEY *key);
  int (*pub_cmp)(const EVP_PKEY *a, const EVP_PKEY *b);
  int (*priv_decode)(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *pubkey);
  int (*priv_encode)(CBB *out, const EVP_PKEY *key);
  int (*priv_encode_v2)(CBB *out, const EVP_PKEY *key);
  int (*set_priv_raw)(EVP_PKEY *key, const uint8_t *priv, size_t priv_len, const uint8_t *pub,
                      size_t pub_len);
  int (*set_pub_raw)(EVP_PKEY *key, const uint8_t *pub, size_t len);
  int (*get_priv_raw)(const EVP_PKEY *key, uint8_t *out, size_t *out_len);
  int (*get_pub_raw)(const EVP_PKEY *key, uint8_t *out, size_t *out_len);
  int (*get_priv_seed)(const EVP_PKEY *key, uint8_t *out, size_t *out_len);
  int (*pkey_opaque)(const EVP_PKEY *key);
  int (*pkey_size)(const EVP_PKEY *key);
  int (*pkey_bits)(const EVP_PKEY *key);
  int (*param_missing)(const EVP_PKEY *key);
  int (*param_copy)(EVP_PKEY *to, const EVP_PKEY *from);
  int (*param_cmp)(const EVP_PKEY *a, const EVP_PKEY *b);
  void (*pkey_free)(EVP_PKEY *key);
};

/* The post-quantum key types: KEM (970, ML-KEM) and PQ DSA (993, ML-DSA). */
extern const EVP_PKEY_ASN1_METHOD kem_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth;

#if defined(__cplusplus)
}
#endif

#endif
