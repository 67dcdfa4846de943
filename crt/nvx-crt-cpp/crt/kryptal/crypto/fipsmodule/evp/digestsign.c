/* Signing and verifying with a digest: a digest context paired with a key context. Hashing
 * key types sign the final hash; whole-message types sign the message in one call; HMAC keys
 * compute a tag through the same calls. */

#include <openssl/evp.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../digest/internal.h"
#include "internal.h"

/* ML-DSA descriptors' NIDs: these keys always sign the whole message. */
static int is_ml_dsa_key(const EVP_PKEY *pkey) {
  /* Reads the NID through two pointers without knowing the key's type: the key record begins with
     a pointer to its descriptor, and the descriptor begins with an int. */
  if (pkey == NULL || pkey->type != EVP_PKEY_PQDSA) {
    return 0;
  }
  const int *const *key = pkey->key;
  if (key == NULL || *key == NULL) {
    return 0;
  }
  int nid = **key;
  return nid == 994 || nid == 995 || nid == 996;
}

enum evp_sign_verify_t { evp_sign, evp_verify };

/* Needs ctx->pctx to be set. ML-DSA keys are ruled out first, so they take the whole-message route
   even if their method has a sign or verify callback. */
static int uses_prehash(const EVP_MD_CTX *ctx, enum evp_sign_verify_t op) {
  if (is_ml_dsa_key(ctx->pctx->pkey)) {
    return 0;
  }
  return op == evp_sign ? ctx->pctx->method->sign != NULL : ctx->pctx->method->verify != NULL;
}

/* The finished flag is masked off so that a context stays in HMAC mode after its digest is
   finished. The comparison is exact, so any other extra flag makes the answer no. */
static int hmac_mode(const EVP_MD_CTX *ctx) {
  return (ctx->flags & ~EVP_MD_CTX_FLAG_FINISHED) == EVP_MD_CTX_HMAC;
}

/* Both pointers are NULL until EVP_MD_pctx_ops_init has run, so take the table from
   EVP_MD_pctx_ops, which runs it once even with several threads. */
static struct evp_md_pctx_ops md_pctx_ops_storage;
static CRYPTO_once_t md_pctx_ops_once = CRYPTO_ONCE_INIT;

static void EVP_MD_pctx_ops_init(void) {
  md_pctx_ops_storage.free = EVP_PKEY_CTX_free;
  md_pctx_ops_storage.dup = EVP_PKEY_CTX_dup;
}

const struct evp_md_pctx_ops *EVP_MD_pctx_ops(void) {
  CRYPTO_once(&md_pctx_ops_once, EVP_MD_pctx_ops_init);
  return &md_pctx_ops_storage;
}

/* Installed as ctx->update for HMAC keys, so data goes into the HMAC state held by the key context
   and not into the digest state of ctx. */
int hmac_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  HMAC_PKEY_DATA *hctx = ctx->pctx->data;
  /* Keyed (1) or in progress (2) only: a finished state needs a new key first. */
  if (hctx->hmac.state != 1 && hctx->hmac.state != 2) {
    return 0;
  }
  return HMAC_Update(&hctx->hmac, data, count);
}

static int do_sigver_init(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e,
                          EVP_PKEY *pkey, enum evp_sign_verify_t op) {
  /* A key context already attached to ctx is reused, and pkey then only decides whether the HMAC
     branch below is taken. */
  if (ctx->pctx == NULL) {
    ctx->pctx = evp_pkey_ctx_new(pkey, e, -1);
    if (ctx->pctx == NULL) {
      return 0;
    }
  }
  ctx->pctx_ops = EVP_MD_pctx_ops();

  if (op == evp_verify) {
    if (!EVP_PKEY_verify_init(ctx->pctx)) {
      return 0;
    }
  } else if (pkey != NULL && pkey->type == EVP_PKEY_HMAC) {
    /* HMAC skips EVP_PKEY_sign_init, so the operation is recorded by hand. The flag set next is
       what hmac_mode looks for in the later calls. */
    ctx->pctx->operation = EVP_PKEY_OP_SIGN;
    ctx->flags |= EVP_MD_CTX_HMAC;
    ctx->update = hmac_update;
  } else if (!EVP_PKEY_sign_init(ctx->pctx)) {
    return 0;
  }

  if (type != NULL && EVP_PKEY_CTX_set_signature_md(ctx->pctx, type) == 0) {
    return 0;
  }

  /* Whole-message types skip this and may pass a NULL type. HMAC needs it too, because
     EVP_DigestSignFinal takes the tag length from ctx->digest. */
  if (uses_prehash(ctx, op) || hmac_mode(ctx)) {
    if (type == NULL) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_DEFAULT_DIGEST);
      return 0;
    }
    if (!EVP_DigestInit_ex(ctx, type, e)) {
      return 0;
    }
  }

  /* The caller gets a borrowed pointer; the key context still belongs to ctx. */
  if (pctx != NULL) {
    *pctx = ctx->pctx;
  }
  return 1;
}

int EVP_DigestSignInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e,
                       EVP_PKEY *pkey) {
  return do_sigver_init(ctx, pctx, type, e, pkey, evp_sign);
}

int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e,
                         EVP_PKEY *pkey) {
  return do_sigver_init(ctx, pctx, type, e, pkey, evp_verify);
}

static int call_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return ctx->update != NULL && ctx->update(ctx, data, len);
}

int EVP_DigestSignUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) {
  if (ctx->pctx == NULL || !(uses_prehash(ctx, evp_sign) || hmac_mode(ctx))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return call_update(ctx, data, len);
}

int EVP_DigestVerifyUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) {
  /* HMAC mode is refused here, as tags are made only through the signing calls; a caller checks
     one by computing it again and comparing. */
  if (ctx->pctx == NULL || !uses_prehash(ctx, evp_verify) || hmac_mode(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return call_update(ctx, data, len);
}

/* Finishes a copy of the digest into |md|, leaving |ctx| untouched. */
static int finish_copy(const EVP_MD_CTX *ctx, uint8_t md[EVP_MAX_MD_SIZE], unsigned *md_len) {
  /* Working on a copy lets the caller add more data afterwards and finish again over the longer
     message. */
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  int ok = EVP_MD_CTX_copy_ex(&tmp, ctx) && EVP_DigestFinal_ex(&tmp, md, md_len);
  EVP_MD_CTX_cleanup(&tmp);
  return ok;
}

int EVP_DigestSignFinal(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len) {
  if (ctx->pctx == NULL || !(uses_prehash(ctx, evp_sign) || hmac_mode(ctx))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (ctx->digest == NULL) {
    /* The initialisation failed before the digest was set up. */
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  const size_t md_size = EVP_MD_size(ctx->digest);
  /* A length query: nothing is finished or signed. HMAC answers with the digest size, for example
     32 for SHA-256, while other keys let their method report the length. */
  if (out_sig == NULL) {
    if (hmac_mode(ctx)) {
      *out_sig_len = md_size;
      return 1;
    }
    return EVP_PKEY_sign(ctx->pctx, NULL, out_sig_len, NULL, md_size);
  }

  if (hmac_mode(ctx)) {
    /* *out_sig_len holds the buffer's capacity on entry. HMAC_Final takes no capacity, so this
       test is what prevents an overrun: with SHA-256, 31 is refused and 32 accepted. */
    if (*out_sig_len < md_size) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    EVP_MD_CTX tmp;
    EVP_MD_CTX_init(&tmp);
    int ok = 0;
    if (EVP_MD_CTX_copy_ex(&tmp, ctx)) {
      /* The tag is finished on the copy's own key context, so the running HMAC in ctx can still
         take data. */
      HMAC_PKEY_DATA *hctx = tmp.pctx->data;
      unsigned len = 0;
      ok = HMAC_Final(&hctx->hmac, out_sig, &len);
      if (ok) {
        *out_sig_len = len;
      }
    }
    EVP_MD_CTX_cleanup(&tmp);
    return ok;
  }

  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  /* The comparison with 0 turns a negative result from the key method into a plain failure. */
  int ok = finish_copy(ctx, md, &md_len) &&
           EVP_PKEY_sign(ctx->pctx, out_sig, out_sig_len, md, md_len) > 0;
  OPENSSL_cleanse(md, sizeof(md));
  return ok;
}

int EVP_DigestVerifyFinal(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len) {
  if (ctx->pctx == NULL || is_ml_dsa_key(ctx->pctx->pkey) || ctx->pctx->method->verify == NULL ||
      hmac_mode(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  int ok = finish_copy(ctx, md, &md_len) &&
           EVP_PKEY_verify(ctx->pctx, sig, sig_len, md, md_len) > 0;
  return ok;
}

int EVP_DigestSign(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len, const uint8_t *data,
                   size_t data_len) {
  if (ctx->pctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (uses_prehash(ctx, evp_sign) || hmac_mode(ctx)) {
    /* A length query must not absorb the data, or the real call that follows would hash the
       message twice. */
    if (out_sig != NULL && !EVP_DigestSignUpdate(ctx, data, data_len)) {
      return 0;
    }
    return EVP_DigestSignFinal(ctx, out_sig, out_sig_len);
  }
  if (ctx->pctx->method->sign_message == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  /* The message goes to the key method as it is, in one piece; earlier update calls are refused
     for these types. */
  return ctx->pctx->method->sign_message(ctx->pctx, out_sig, out_sig_len, data, data_len);
}

int EVP_DigestVerify(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *data,
                     size_t len) {
  if (ctx->pctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (uses_prehash(ctx, evp_verify) && !hmac_mode(ctx)) {
    if (!EVP_DigestVerifyUpdate(ctx, data, len)) {
      return 0;
    }
    return EVP_DigestVerifyFinal(ctx, sig, sig_len);
  }
  if (ctx->pctx->method->verify_message == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pctx->method->verify_message(ctx->pctx, sig, sig_len, data, len);
}

/* The keep flag marks a key context the caller owns. Such a context is not freed when replaced, so
   it must outlive its use by ctx, while one made by do_sigver_init is freed here. Passing NULL
   detaches and clears the flag. */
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

EVP_PKEY_CTX *EVP_MD_CTX_get_pkey_ctx(const EVP_MD_CTX *ctx) {
  return ctx == NULL ? NULL : ctx->pctx;
}

EVP_PKEY_CTX *EVP_MD_CTX_pkey_ctx(const EVP_MD_CTX *ctx) { return EVP_MD_CTX_get_pkey_ctx(ctx); }
