/* The digest context's view of key-operation contexts. Key contexts are created by the key
 * envelope; until it attaches one, a digest context's key context stays null. */

#include <openssl/digest.h>

#include <openssl/thread.h>

#include "../fipsmodule/digest/internal.h"

void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  /* No key context can exist before the key envelope provides one. */
}

EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx) {
  (void)ctx;
  return NULL;
}

static struct evp_md_pctx_ops md_pctx_ops_storage;
static CRYPTO_once_t md_pctx_ops_once = CRYPTO_ONCE_INIT;

static void md_pctx_ops_init(void) {
  md_pctx_ops_storage.free = EVP_PKEY_CTX_free;
  md_pctx_ops_storage.dup = EVP_PKEY_CTX_dup;
}

const struct evp_md_pctx_ops *EVP_MD_pctx_ops(void) {
  CRYPTO_once(&md_pctx_ops_once, md_pctx_ops_init);
  return &md_pctx_ops_storage;
}

void EVP_MD_CTX_set_pkey_ctx(EVP_MD_CTX *ctx, EVP_PKEY_CTX *pctx) {
  if (ctx->pctx_ops != NULL && (ctx->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX) == 0) {
    ctx->pctx_ops->free(ctx->pctx);
  }
  ctx->pctx = pctx;
  ctx->pctx_ops = EVP_MD_pctx_ops();
  if (pctx != NULL) {
    ctx->flags |= EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
  } else {
    ctx->flags &= ~((unsigned long)EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
  }
}
