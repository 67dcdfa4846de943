/* The digest context's view of key-operation contexts: release, duplication and attachment.
 * Key contexts are created by the key envelope. */

#include <openssl/digest.h>

#include <openssl/mem.h>
#include <openssl/thread.h>

#include "../fipsmodule/digest/internal.h"
#include "internal.h"

void EVP_PKEY_free(EVP_PKEY *pkey) {
  /* Only the holder that drops the last reference goes on to free anything. */
  if (pkey == NULL || !CRYPTO_refcount_dec_and_test_zero(&pkey->references)) {
    return;
  }
  if (pkey->type == EVP_PKEY_HMAC && pkey->pkey != NULL) {
    HMAC_KEY *key = pkey->pkey;
    OPENSSL_free(key->key);
    OPENSSL_free(key);
  }
  OPENSSL_free(pkey);
}

int EVP_PKEY_up_ref(EVP_PKEY *pkey) {
  CRYPTO_refcount_inc(&pkey->references);
  return 1;
}

void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  /* The method data goes first, while the context and its keys are still whole. */
  if (ctx->pmeth != NULL && ctx->pmeth->cleanup != NULL) {
    ctx->pmeth->cleanup(ctx);
  }
  EVP_PKEY_free(ctx->pkey);
  EVP_PKEY_free(ctx->peerkey);
  OPENSSL_free(ctx);
}

/* The copy shares both keys by reference but gets its own method data, so the two contexts can
   proceed and be freed separately. |app_data| is not carried over. */
EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx) {
  if (ctx == NULL || ctx->pmeth == NULL || ctx->pmeth->copy == NULL) {
    return NULL;
  }
  EVP_PKEY_CTX *ret = OPENSSL_zalloc(sizeof(EVP_PKEY_CTX));
  if (ret == NULL) {
    return NULL;
  }
  ret->pmeth = ctx->pmeth;
  ret->engine = ctx->engine;
  ret->operation = ctx->operation;
  /* The reference is taken before the pointer is stored, so freeing the copy on any path gives
     back exactly what it holds. */
  if (ctx->pkey != NULL) {
    EVP_PKEY_up_ref(ctx->pkey);
    ret->pkey = ctx->pkey;
  }
  if (ctx->peerkey != NULL) {
    EVP_PKEY_up_ref(ctx->peerkey);
    ret->peerkey = ctx->peerkey;
  }
  if (!ctx->pmeth->copy(ret, ctx)) {
    ret->pmeth = NULL; /* the copy left no method data to clean up */
    EVP_PKEY_CTX_free(ret);
    return NULL;
  }
  return ret;
}

static struct evp_md_pctx_ops md_pctx_ops_storage;
static CRYPTO_once_t md_pctx_ops_once = CRYPTO_ONCE_INIT;

static void md_pctx_ops_init(void) {
  md_pctx_ops_storage.free = EVP_PKEY_CTX_free;
  md_pctx_ops_storage.dup = EVP_PKEY_CTX_dup;
}

const struct evp_md_pctx_ops *EVP_MD_pctx_ops(void) {
  /* The table is filled once, even when several threads ask for it first at the same time. */
  CRYPTO_once(&md_pctx_ops_once, md_pctx_ops_init);
  return &md_pctx_ops_storage;
}

void EVP_MD_CTX_set_pkey_ctx(EVP_MD_CTX *ctx, EVP_PKEY_CTX *pctx) {
  /* A context set by an earlier call carries the keep flag and is left to its owner; one without
     the flag belongs to the digest context and is freed. */
  if (ctx->pctx_ops != NULL && (ctx->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX) == 0) {
    ctx->pctx_ops->free(ctx->pctx);
  }
  ctx->pctx = pctx;
  ctx->pctx_ops = EVP_MD_pctx_ops();
  /* The caller keeps ownership of |pctx| and must keep it alive while it is attached. Passing null
     detaches it and drops the flag. */
  if (pctx != NULL) {
    ctx->flags |= EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
  } else {
    ctx->flags &= ~((unsigned long)EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
  }
}
