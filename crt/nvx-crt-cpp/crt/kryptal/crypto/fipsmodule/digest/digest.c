/* Digest contexts: bind a descriptor, own its state and drive it through the descriptor's
 * callbacks. */

#include <openssl/digest.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../evp/internal.h"
#include "internal.h"

/* Computes message digests by binding a context to a descriptor and passing the data through that
   descriptor's callbacks. Starting a context allocates ctx_size bytes as md_data and caches the
   update callback; later calls work on that buffer. Fixed-length digests end in
   EVP_DigestFinal_ex, which wipes the state and marks the context finished, while
   extendable-output ones end in EVP_DigestFinalXOF or are read in pieces with EVP_DigestSqueeze. A
   context must be zeroed before its first start, because starting and cleaning up both read its
   old pointers. */
int EVP_MD_type(const EVP_MD *md) { return md->type; }
int EVP_MD_nid(const EVP_MD *md) { return EVP_MD_type(md); }
uint32_t EVP_MD_flags(const EVP_MD *md) { return md->flags; }
uint32_t EVP_MD_meth_get_flags(const EVP_MD *md) { return EVP_MD_flags(md); }
size_t EVP_MD_size(const EVP_MD *md) { return md->md_size; }
size_t EVP_MD_block_size(const EVP_MD *md) { return md->block_size; }

void EVP_MD_unstable_sha3_enable(int enable) { (void)enable; }
int EVP_MD_unstable_sha3_is_enabled(void) { return 1; }
int EVP_add_digest(const EVP_MD *digest) {
  (void)digest;
  return 1;
}

/* All zeroes is the empty state. Nothing is released here, so a context that owns a state block
   must go through cleanup instead. */
void EVP_MD_CTX_init(EVP_MD_CTX *ctx) { OPENSSL_memset(ctx, 0, sizeof(EVP_MD_CTX)); }

EVP_MD_CTX *EVP_MD_CTX_new(void) { return OPENSSL_zalloc(sizeof(EVP_MD_CTX)); }

EVP_MD_CTX *EVP_MD_CTX_create(void) { return EVP_MD_CTX_new(); }

int EVP_MD_CTX_cleanup(EVP_MD_CTX *ctx) {
  if (ctx == NULL) {
    return 1;
  }
  OPENSSL_free(ctx->md_data);
  /* The keep flag marks a key context that belongs to someone else, so cleanup leaves it alone. */
  if (ctx->pctx_ops != NULL && (ctx->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX) == 0) {
    ctx->pctx_ops->free(ctx->pctx);
  }
  EVP_MD_CTX_init(ctx);
  return 1;
}

void EVP_MD_CTX_cleanse(EVP_MD_CTX *ctx) {
  if (ctx == NULL || ctx->md_data == NULL || ctx->digest == NULL) {
    return;
  }
  /* Wiping has to come first: cleanup frees the block and clears the descriptor that gives its
     size. */
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  EVP_MD_CTX_cleanup(ctx);
}

void EVP_MD_CTX_free(EVP_MD_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  EVP_MD_CTX_cleanup(ctx);
  OPENSSL_free(ctx);
}

void EVP_MD_CTX_destroy(EVP_MD_CTX *ctx) { EVP_MD_CTX_free(ctx); }

int EVP_MD_CTX_reset(EVP_MD_CTX *ctx) {
  EVP_MD_CTX_cleanup(ctx);
  EVP_MD_CTX_init(ctx);
  return 1;
}

void EVP_MD_CTX_set_flags(EVP_MD_CTX *ctx, int flags) {
  (void)ctx;
  (void)flags;
}

/* Builds the duplicates of the key context and the state block before touching out, so a failed
   allocation leaves out as it was. */
int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in) {
  if (in == NULL) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }

  EVP_PKEY_CTX *pctx = NULL;
  /* A source with a key context but no descriptor can still be copied; one with neither counts as
     uninitialized. */
  if (in->pctx != NULL) {
    pctx = in->pctx_ops->dup(in->pctx);
    if (pctx == NULL) {
      return 0;
    }
  } else if (in->digest == NULL) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }

  uint8_t *tmp_buf = NULL;
  if (in->digest != NULL) {
    if (out->digest != in->digest) {
      tmp_buf = OPENSSL_malloc(in->digest->ctx_size);
      if (tmp_buf == NULL) {
        if (pctx != NULL) {
          in->pctx_ops->free(pctx);
        }
        return 0;
      }
    } else {
      /* The same descriptor: reuse the target's state block. */
      tmp_buf = out->md_data;
      /* Detached so that the cleanup below does not free the block about to be reused. */
      out->md_data = NULL;
    }
  }

  EVP_MD_CTX_cleanup(out);

  out->digest = in->digest;
  out->md_data = tmp_buf;
  if (in->digest != NULL && in->md_data != NULL) {
    OPENSSL_memcpy(out->md_data, in->md_data, in->digest->ctx_size);
  }
  out->update = in->update;
  /* The copy owns its duplicated key context even if the source only borrowed one, so the keep
     flag must not carry over. */
  out->flags = in->flags & ~((unsigned long)EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
  out->pctx = pctx;
  out->pctx_ops = in->pctx_ops;
  return 1;
}

void EVP_MD_CTX_move(EVP_MD_CTX *out, EVP_MD_CTX *in) {
  EVP_MD_CTX_cleanup(out);
  /* The whole record moves, ownership of state and key context with it. */
  OPENSSL_memcpy(out, in, sizeof(EVP_MD_CTX));
  /* Zeroed rather than cleaned up, since cleanup would free the block and key context that out now
     holds. */
  EVP_MD_CTX_init(in);
}

/* For a target that holds nothing yet: its old pointers are overwritten, not freed. */
int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in) {
  EVP_MD_CTX_init(out);
  return EVP_MD_CTX_copy_ex(out, in);
}

int used_for_hmac(const EVP_MD_CTX *ctx) {
  /* The finished mark is this file's own bookkeeping, not one of the caller's flags. */
  return (ctx->flags & ~EVP_MD_CTX_FLAG_FINISHED) == EVP_MD_CTX_HMAC && ctx->pctx != NULL;
}

/* A context the key envelope prepared for HMAC signing: starting it keys the HMAC context
 * embedded in the key context instead of the descriptor's own state. */
static int digest_init_for_hmac(EVP_MD_CTX *ctx, const EVP_MD *type) {
  /* The new block is allocated before the old one is freed, so on failure the context keeps its
     previous descriptor and state. */
  if (ctx->digest != type) {
    void *md_data = OPENSSL_zalloc(type->ctx_size);
    if (md_data == NULL) {
      return 0;
    }
    OPENSSL_free(ctx->md_data);
    ctx->md_data = md_data;
    ctx->digest = type;
  }
  ctx->flags &= ~EVP_MD_CTX_FLAG_FINISHED;
  HMAC_PKEY_DATA *hctx = ctx->pctx->data;
  const EVP_PKEY *pkey = ctx->pctx->pkey;
  const HMAC_KEY *key = pkey != NULL ? pkey->key : NULL;
  if (hctx == NULL || key == NULL) {
    return 0;
  }
  /* Both the key and the digest come from the key context; type only sets the descriptor and block
     of the outer context. */
  return HMAC_Init_ex(&hctx->hmac, key->key, key->key_len, hctx->md, NULL);
}

int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *engine) {
  (void)engine;
  if (ctx == NULL || type == NULL) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (used_for_hmac(ctx)) {
    return digest_init_for_hmac(ctx, type);
  }
  /* Descriptors are compared by address. Restarting with the same one skips the allocation and
     reuses the block. */
  if (ctx->digest != type) {
    OPENSSL_free(ctx->md_data);
    /* Cleared before allocating, so a failure leaves an empty context instead of a pointer to
       freed memory. */
    ctx->digest = NULL;
    ctx->md_data = NULL;
    ctx->update = NULL;
    void *md_data = OPENSSL_malloc(type->ctx_size);
    if (md_data == NULL) {
      return 0;
    }
    ctx->md_data = md_data;
    ctx->update = type->update;
    ctx->digest = type;
  }
  ctx->flags &= ~EVP_MD_CTX_FLAG_FINISHED;
  ctx->digest->init(ctx);
  return 1;
}

int EVP_DigestInit(EVP_MD_CTX *ctx, const EVP_MD *type) {
  EVP_MD_CTX_init(ctx);
  return EVP_DigestInit_ex(ctx, type, NULL);
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) {
  if (ctx->update == NULL) {
    return 0;
  }
  return ctx->update(ctx, data, len);
}

int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, uint8_t *md_out, unsigned int *size) {
  if (ctx->digest == NULL) {
    return 0;
  }
  if ((EVP_MD_flags(ctx->digest) & EVP_MD_FLAG_XOF) != 0) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  /* A second final call lands here and reports zero bytes, because the first one wiped the state. */
  if (ctx->md_data == NULL || (ctx->flags & EVP_MD_CTX_FLAG_FINISHED) != 0) {
    if (size != NULL) {
      *size = 0;
    }
    return 0;
  }
  const int wrote = ctx->digest->final(ctx, md_out);
  if (size != NULL) {
    *size = wrote ? ctx->digest->md_size : 0;
  }
  /* The block is wiped but stays allocated, so EVP_DigestInit_ex can restart the same digest
     without allocating. */
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  ctx->flags |= EVP_MD_CTX_FLAG_FINISHED;
  return wrote ? 1 : 0;
}

int EVP_DigestFinal(EVP_MD_CTX *ctx, uint8_t *md, unsigned int *size) {
  int ok = EVP_DigestFinal_ex(ctx, md, size);
  EVP_MD_CTX_cleanup(ctx);
  return ok;
}

int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, uint8_t *out, size_t len) {
  if (ctx->digest == NULL) {
    return 0;
  }
  if ((EVP_MD_flags(ctx->digest) & EVP_MD_FLAG_XOF) == 0) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  int ok = ctx->md_data != NULL && ctx->digest->final_xof(ctx, out, len);
  /* One-shot: the context is emptied even when the output failed, so further output needs a new
     start. */
  if (ctx->md_data != NULL && ctx->digest != NULL) {
    OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
    EVP_MD_CTX_cleanup(ctx);
  }
  return ok;
}

/* Unlike EVP_DigestFinalXOF this keeps the state, so repeated calls can continue the output
   stream. */
int EVP_DigestSqueeze(EVP_MD_CTX *ctx, uint8_t *out, size_t len) {
  if (ctx->digest == NULL) {
    return 0;
  }
  if ((EVP_MD_flags(ctx->digest) & EVP_MD_FLAG_XOF) == 0) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (ctx->md_data == NULL) {
    return 0;
  }
  /* The squeeze's own answer: a finished or refused stream is not reported as success. */
  return ctx->digest->squeeze_xof(ctx, out, len);
}

int EVP_Digest(const void *data, size_t count, uint8_t *out_md, unsigned int *out_size,
               const EVP_MD *type, ENGINE *impl) {
  (void)impl;
  EVP_MD_CTX ctx;
  int ret = 0;

  if (type == NULL) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* For an extendable-output digest out_size is an input, the number of bytes wanted: 16 there
     asks for 16 bytes. For SHA-256 it is optional and receives 32. */
  if ((EVP_MD_flags(type) & EVP_MD_FLAG_XOF) != 0 && out_size == NULL) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }

  EVP_MD_CTX_init(&ctx);
  if (!EVP_DigestInit_ex(&ctx, type, NULL) || ctx.update == NULL ||
      !ctx.update(&ctx, data, count)) {
    goto out;
  }

  if ((EVP_MD_flags(type) & EVP_MD_FLAG_XOF) != 0) {
    ret = type->final_xof(&ctx, out_md, *out_size) ? 1 : 0;
  } else {
    ret = type->final(&ctx, out_md) ? 1 : 0;
    if (out_size != NULL) {
      *out_size = ret ? type->md_size : 0;
    }
  }
  OPENSSL_cleanse(ctx.md_data, type->ctx_size);

out:
  EVP_MD_CTX_cleanup(&ctx);
  return ret;
}

const EVP_MD *EVP_MD_CTX_md(const EVP_MD_CTX *ctx) {
  if (ctx == NULL) {
    return NULL;
  }
  return ctx->digest;
}

/* A descriptor must be bound, as the size is read through it without a check. */
size_t EVP_MD_CTX_size(const EVP_MD_CTX *ctx) { return EVP_MD_size(EVP_MD_CTX_md(ctx)); }

size_t EVP_MD_CTX_block_size(const EVP_MD_CTX *ctx) {
  return EVP_MD_block_size(EVP_MD_CTX_md(ctx));
}

int EVP_MD_CTX_type(const EVP_MD_CTX *ctx) { return EVP_MD_type(EVP_MD_CTX_md(ctx)); }
