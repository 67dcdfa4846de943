/* The Ed25519ph key-operation method: signatures over a SHA-512 digest of the
 * message, with an optional context string. Its keys are made from raw bytes
 * only. */

#include <openssl/evp.h>

#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>

#include "../../internal.h"
#include "../curve25519/internal.h"
#include "internal.h"

/* Signs and verifies a SHA-512 digest with Ed25519ph, mixing in a context string held in the
   context's own record. Init creates the record empty, a control command replaces the string, and
   both signing and verifying pass it on with the digest. The two sides must therefore set the same
   string before they operate, or a signature will not verify. Copying a context duplicates the
   string, so later changes to one do not reach the other. */
#define ED25519PH_CONTEXT_MAX 255
/* SHA-512's output size. Longer input is accepted, but only its first 64 bytes are used. */
#define ED25519PH_DIGEST_LEN 64

typedef struct {
  /* Stored inline at the largest permitted length, so the record needs no second allocation and is
     freed in one step. */
  uint8_t context[ED25519PH_CONTEXT_MAX];
  uint64_t context_len;
} ED25519PH_PKEY_DATA;

/* Zeroing makes context_len 0, so a context with no string set signs with the empty one. */
static int pkey_ed25519ph_init(EVP_PKEY_CTX *ctx) {
  ED25519PH_PKEY_DATA *dctx = OPENSSL_zalloc(sizeof(ED25519PH_PKEY_DATA));
  if (dctx == NULL) {
    return 0;
  }
  ctx->data = dctx;
  return 1;
}

static int pkey_ed25519ph_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  const ED25519PH_PKEY_DATA *sctx = src->data;
  /* Tested before dst is given a record, so this failure leaves dst with nothing to release. */
  if (sctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!pkey_ed25519ph_init(dst)) {
    return 0;
  }
  ED25519PH_PKEY_DATA *dctx = dst->data;
  OPENSSL_memcpy(dctx->context, sctx->context, sizeof(dctx->context));
  dctx->context_len = sctx->context_len;
  return 1;
}

static void pkey_ed25519ph_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = NULL;
}

static int pkey_ed25519ph_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *siglen,
                               const uint8_t *digest, size_t digest_len) {
  const ED25519_KEY *key = ctx->pkey == NULL ? NULL : ctx->pkey->key;
  if (key == NULL || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  /* The size query comes after the key check but before the digest is looked at, so it works with
     no digest at hand. */
  if (sig == NULL) {
    *siglen = ED25519_SIGNATURE_LEN;
    return 1;
  }
  /* One error covers both a signature buffer under 64 bytes and a digest under 64 bytes. */
  if (*siglen < ED25519_SIGNATURE_LEN || digest_len < ED25519PH_DIGEST_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const ED25519PH_PKEY_DATA *dctx = ctx->data;
  if (dctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!ed25519_sign_internal(ED25519PH_ALG, sig, digest, ED25519PH_DIGEST_LEN,
                             key->key, dctx->context, dctx->context_len)) {
    return 0;
  }
  *siglen = ED25519_SIGNATURE_LEN;
  return 1;
}

static int pkey_ed25519ph_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig,
                                 size_t siglen, const uint8_t *digest,
                                 size_t digest_len) {
  const ED25519PH_PKEY_DATA *dctx = ctx->data;
  if (dctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const ED25519_KEY *key = ctx->pkey == NULL ? NULL : ctx->pkey->key;
  /* The length tests run first, so the verifier never reads past a short signature or digest. A
     missing key, a bad length and a failed check all report the same error. */
  if (key == NULL || siglen != ED25519_SIGNATURE_LEN ||
      digest_len < ED25519PH_DIGEST_LEN ||
      !ed25519_verify_internal(ED25519PH_ALG, digest, ED25519PH_DIGEST_LEN, sig,
                               key->key + ED25519_SEED_LEN, dctx->context,
                               dctx->context_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

static int pkey_ed25519ph_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  (void)p1;
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  ED25519PH_PKEY_DATA *dctx = ctx->data;
  switch (type) {
  case EVP_PKEY_CTRL_MD: {
    const EVP_MD *md = p2;
    /* SHA-512 is the only digest allowed, so it is checked and not stored. */
    if (md == NULL || EVP_MD_type(md) != NID_sha512) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
    }
    return 1;
  }
  case EVP_PKEY_CTRL_SIGNING_CONTEXT: {
    const EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS *params = p2;
    /* A NULL pointer is allowed only with length 0, which resets the string to empty. Length 255
       fits; 256 is refused with the old string intact. */
    if (params == NULL || dctx == NULL ||
        params->context_len > ED25519PH_CONTEXT_MAX ||
        (params->context == NULL && params->context_len != 0)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
      return 0;
    }
    /* Clearing the whole array first keeps the tail of a longer earlier string from lingering
       behind a shorter one. */
    OPENSSL_cleanse(dctx->context, sizeof(dctx->context));
    if (params->context_len != 0) {
      OPENSSL_memcpy(dctx->context, params->context, params->context_len);
    }
    dctx->context_len = params->context_len;
    return 1;
  }
  case EVP_PKEY_CTRL_GET_SIGNING_CONTEXT: {
    EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS *params = p2;
    if (params == NULL || dctx == NULL) {
      return 0;
    }
    /* Hands out a pointer into the record, not a copy: it is good only while the context lives,
       and a later set command changes the bytes behind it. */
    params->context = dctx->context_len != 0 ? dctx->context : NULL;
    params->context_len = dctx->context_len;
    return 1;
  }
  default:
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
}

static const EVP_PKEY_METHOD ed25519ph_pkey_meth = {
    .pkey_id = EVP_PKEY_ED25519PH,
    .init = pkey_ed25519ph_init,
    .copy = pkey_ed25519ph_copy,
    .cleanup = pkey_ed25519ph_cleanup,
    .sign = pkey_ed25519ph_sign,
    .verify = pkey_ed25519ph_verify,
    .ctrl = pkey_ed25519ph_ctrl,
};

const EVP_PKEY_METHOD *EVP_PKEY_ed25519ph_pkey_meth(void) {
  return &ed25519ph_pkey_meth;
}
