/* The Ed25519 key-operation method: whole-message signatures through
 * digest-sign, and key generation. */

#include <openssl/evp.h>

#include <openssl/curve25519.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include "../../internal.h"
#include "../curve25519/internal.h"
#include "internal.h"

/* Signs and verifies whole messages with Ed25519 and makes keys from random seeds. The context
   carries no method data, so copying has nothing to do, and both message operations read the key
   directly from the context. */
static int pkey_ed25519_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  (void)dst;
  (void)src;
  return 1;
}

static int pkey_ed25519_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  (void)ctx;
  ED25519_KEY *key = OPENSSL_malloc(sizeof(ED25519_KEY));
  if (key == NULL) {
    return 0;
  }
  uint8_t seed[ED25519_SEED_LEN];
  uint8_t pub[ED25519_PUBLIC_KEY_LEN];
  if (!RAND_priv_bytes(seed, sizeof(seed))) {
    OPENSSL_free(key);
    return 0;
  }
  /* Fills all 64 bytes of key->key, the seed first and the public key after it, which is the
     layout verification relies on. */
  ED25519_keypair_from_seed(pub, key->key, seed);
  OPENSSL_cleanse(seed, sizeof(seed));
  key->has_private = 1;
  evp_pkey_set0(pkey, &ed25519_asn1_meth, key);
  return 1;
}

static const ED25519_KEY *ed25519_key_of(const EVP_PKEY_CTX *ctx) {
  return ctx->pkey == NULL ? NULL : ctx->pkey->key;
}

static int pkey_ed25519_sign_message(EVP_PKEY_CTX *ctx, uint8_t *sig,
                                     size_t *siglen, const uint8_t *tbs,
                                     size_t tbslen) {
  const ED25519_KEY *key = ed25519_key_of(ctx);
  /* This check precedes the size query, so a public-only key cannot even ask for the length. */
  if (key == NULL || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (sig == NULL) {
    *siglen = ED25519_SIGNATURE_LEN;
    return 1;
  }
  if (*siglen < ED25519_SIGNATURE_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  /* Plain Ed25519 has no context string, hence NULL and 0. */
  if (!ed25519_sign_internal(ED25519_ALG, sig, tbs, tbslen, key->key, NULL,
                             0)) {
    return 0;
  }
  *siglen = ED25519_SIGNATURE_LEN;
  return 1;
}

static int pkey_ed25519_verify_message(EVP_PKEY_CTX *ctx, const uint8_t *sig,
                                       size_t siglen, const uint8_t *tbs,
                                       size_t tbslen) {
  const ED25519_KEY *key = ed25519_key_of(ctx);
  /* The public key sits at offset 32, so a key without its private half can still verify. */
  if (key == NULL || siglen != ED25519_SIGNATURE_LEN ||
      !ED25519_verify(tbs, tbslen, sig, key->key + ED25519_SEED_LEN)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

/* Only the message slots are set: signing hashes the message in two passes, so a caller's digest
   cannot replace it. */
static const EVP_PKEY_METHOD ed25519_pkey_meth = {
    .pkey_id = EVP_PKEY_ED25519,
    .copy = pkey_ed25519_copy,
    .keygen = pkey_ed25519_keygen,
    .sign_message = pkey_ed25519_sign_message,
    .verify_message = pkey_ed25519_verify_message,
};

const EVP_PKEY_METHOD *EVP_PKEY_ed25519_pkey_meth(void) {
  return &ed25519_pkey_meth;
}
