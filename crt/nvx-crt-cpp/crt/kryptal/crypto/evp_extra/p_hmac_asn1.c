/* The HMAC key-type record: raw private-key import and export, size and release. */

#include <openssl/evp.h>
#include <openssl/mem.h>

#include "../fipsmodule/evp/internal.h"
#include "../internal.h"
#include "internal.h"

/* Keeps an HMAC key as raw bytes in an EVP_PKEY: import attaches an HMAC_KEY only once it is
   complete, export copies the bytes out, and release frees the bytes before their holder. A key
   can be set once, since import refuses an EVP_PKEY that already has one. A NULL out asks export
   for the length alone, so a caller can size its buffer first. */
static int hmac_set_key(EVP_PKEY *pkey, const uint8_t *priv, size_t priv_len,
                        const uint8_t *pub, size_t pub_len) {
  (void)pub;
  (void)pub_len;
  if (pkey->key != NULL) {
    return 0;
  }
  HMAC_KEY *key = OPENSSL_zalloc(sizeof(HMAC_KEY));
  if (key == NULL) {
    return 0;
  }
  if (!HMAC_KEY_set(key, priv, priv_len)) {
    OPENSSL_free(key);
    return 0;
  }
  pkey->key = key;
  return 1;
}

static int hmac_get_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const HMAC_KEY *key = pkey->key;
  if (key == NULL || out_len == NULL) {
    return 0;
  }
  if (out == NULL) {
    *out_len = key->key_len;
    return 1;
  }
  if (*out_len < key->key_len) {
    return 0;
  }
  /* A key of length 0 exports as 0 bytes without key->key being read. */
  if (key->key_len != 0) {
    OPENSSL_memcpy(out, key->key, key->key_len);
  }
  *out_len = key->key_len;
  return 1;
}

/* The answer does not depend on the key, so it is the same before one is set. */
static int hmac_size(const EVP_PKEY *pkey) {
  (void)pkey;
  return 64;
}

static void hmac_key_free(EVP_PKEY *pkey) {
  HMAC_KEY *key = pkey->key;
  if (key != NULL) {
    OPENSSL_free(key->key);
    OPENSSL_free(key);
  }
  pkey->key = NULL;
}

const EVP_PKEY_ASN1_METHOD hmac_asn1_meth = {
    .pkey_id = EVP_PKEY_HMAC,
    .oid_len = 0,
    .pem_str = "HMAC",
    .info = "OpenSSL HMAC method",
    .set_priv_raw = hmac_set_key,
    .get_priv_raw = hmac_get_key,
    .pkey_size = hmac_size,
    .pkey_free = hmac_key_free,
};
