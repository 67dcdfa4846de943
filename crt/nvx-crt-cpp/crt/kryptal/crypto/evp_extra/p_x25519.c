/* The X25519 key-operation method: key generation and shared secrets. */

#include <openssl/evp.h>

#include <openssl/curve25519.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../fipsmodule/evp/internal.h"
#include "../internal.h"
#include "internal.h"

/* Provides X25519 key generation and key agreement through a method table. Key generation fills a
   new X25519_KEY and attaches it to the caller's EVP_PKEY, while derivation reads the context's
   own key and its peer key and writes a 32-byte secret. These methods store nothing of their own
   in the context, so copying one has nothing to duplicate. */
static int pkey_x25519_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  (void)dst;
  (void)src;
  return 1;
}

static int pkey_x25519_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  (void)ctx;
  X25519_KEY *key = OPENSSL_malloc(sizeof(X25519_KEY));
  if (key == NULL) {
    return 0;
  }
  X25519_keypair(key->pub, key->priv);
  key->has_private = 1;
  /* No free follows: the record goes to |pkey| along with the table whose pkey_free hook releases
     it. */
  evp_pkey_set0(pkey, &x25519_asn1_meth, key);
  return 1;
}

/* Gives NULL for a missing key, another key type or an X25519 key with no record, so one null test
   in the caller covers all three. */
static const X25519_KEY *x25519_key_of(const EVP_PKEY *pkey) {
  return pkey == NULL || pkey->type != EVP_PKEY_X25519 ? NULL : pkey->key;
}

static int pkey_x25519_derive(EVP_PKEY_CTX *ctx, uint8_t *out,
                              size_t *out_len) {
  const X25519_KEY *own = x25519_key_of(ctx->pkey);
  const X25519_KEY *peer = x25519_key_of(ctx->peer_key);
  if (own == NULL || peer == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  /* Only the own key needs a private half; the peer may be public-only. */
  if (!own->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  /* A size query comes after the key checks, so it too fails until both keys are usable. */
  if (out == NULL) {
    *out_len = 32;
    return 1;
  }
  if (*out_len < 32) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (!X25519(out, own->priv, peer->pub)) {
    /* A small-order peer value gives the all-zero secret. */
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PEER_KEY);
    return 0;
  }
  *out_len = 32;
  return 1;
}

static int pkey_x25519_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  (void)ctx;
  (void)p1;
  (void)p2;
  if (type == EVP_PKEY_CTRL_PEER_KEY) {
    /* The generic layer keeps the peer. */
    return 1;
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

const EVP_PKEY_METHOD x25519_pkey_meth = {
    .pkey_id = EVP_PKEY_X25519,
    .copy = pkey_x25519_copy,
    .keygen = pkey_x25519_keygen,
    .derive = pkey_x25519_derive,
    .ctrl = pkey_x25519_ctrl,
};

const EVP_PKEY_METHOD *EVP_PKEY_x25519_pkey_meth(void) {
  return &x25519_pkey_meth;
}
