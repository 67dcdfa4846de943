/* The HMAC key type's method data (the digest, an HMAC context and a copy of the key), as
 * far as copying and releasing a key context and HMAC signing through a digest context need
 * it. */

#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"

static int hmac_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  const HMAC_PKEY_CTX *sctx = src->data;
  HMAC_PKEY_CTX *dctx = OPENSSL_zalloc(sizeof(HMAC_PKEY_CTX));
  if (dctx == NULL) {
    return 0;
  }
  HMAC_CTX_init(&dctx->ctx);
  dctx->md = sctx->md;
  if (sctx->ktmp.key != NULL && sctx->ktmp.length != 0) {
    dctx->ktmp.key = OPENSSL_memdup(sctx->ktmp.key, sctx->ktmp.length);
    if (dctx->ktmp.key == NULL) {
      OPENSSL_free(dctx);
      return 0;
    }
    dctx->ktmp.length = sctx->ktmp.length;
  }
  if (!HMAC_CTX_copy_ex(&dctx->ctx, &sctx->ctx)) {
    OPENSSL_free(dctx->ktmp.key);
    HMAC_CTX_cleanup(&dctx->ctx);
    OPENSSL_free(dctx);
    return 0;
  }
  dst->data = dctx;
  return 1;
}

static void hmac_cleanup(EVP_PKEY_CTX *ctx) {
  HMAC_PKEY_CTX *hctx = ctx->data;
  if (hctx == NULL) {
    return;
  }
  OPENSSL_free(hctx->ktmp.key);
  HMAC_CTX_cleanup(&hctx->ctx);
  OPENSSL_free(hctx);
  ctx->data = NULL;
}

static const EVP_PKEY_METHOD kHmacPkeyMeth = {EVP_PKEY_HMAC, hmac_copy, hmac_cleanup};

const EVP_PKEY_METHOD *hmac_pkey_meth(void) { return &kHmacPkeyMeth; }

int hmac_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  HMAC_PKEY_CTX *hctx = ctx->pctx->data;
  return HMAC_Update(&hctx->ctx, data, count);
}
