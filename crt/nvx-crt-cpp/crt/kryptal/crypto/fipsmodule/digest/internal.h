#ifndef KRYPTAL_CRYPTO_FIPSMODULE_DIGEST_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_DIGEST_INTERNAL_H

#include <openssl/digest.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct env_md_st {
  int type;
  unsigned md_size;
  uint32_t flags;
  void (*init)(EVP_MD_CTX *ctx);
  int (*update)(EVP_MD_CTX *ctx, const void *data, size_t count);
  /* Writes md_size bytes; answers 0 when it could not (a wiped, finished state). */
  int (*final)(EVP_MD_CTX *ctx, uint8_t *out);
  unsigned block_size;
  unsigned ctx_size;
  int (*final_xof)(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
  int (*squeeze_xof)(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
};

/* Set in a context's flags by EVP_DigestFinal_ex and cleared by EVP_DigestInit_ex: the state
 * block of a finished context is zeroed, and no descriptor can tell that from a live state,
 * so a second final is refused here for all of them alike. */
#define EVP_MD_CTX_FLAG_FINISHED 0x80000000UL

/* Release and duplicate operations on a digest context's key context. */
struct evp_md_pctx_ops {
  void (*free)(EVP_PKEY_CTX *pctx);
  EVP_PKEY_CTX *(*dup)(EVP_PKEY_CTX *pctx);
};

const struct evp_md_pctx_ops *EVP_MD_pctx_ops(void);

/* 1 for a context the key envelope prepared for HMAC signing: flags exactly
 * EVP_MD_CTX_HMAC and a key context attached. */
int used_for_hmac(const EVP_MD_CTX *ctx);

#if defined(__cplusplus)
}
#endif

#endif
