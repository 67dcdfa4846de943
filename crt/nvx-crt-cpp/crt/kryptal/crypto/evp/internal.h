#ifndef KRYPTAL_CRYPTO_EVP_INTERNAL_H
#define KRYPTAL_CRYPTO_EVP_INTERNAL_H

/* The key envelope's records, as far as digest contexts reach into them: a key-operation
 * context, a key, and the HMAC key and key context that HMAC signing uses. */

#include <openssl/base.h>
#include <openssl/hmac.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define EVP_PKEY_HMAC 855

#define EVP_PKEY_OP_UNDEFINED 0
#define EVP_PKEY_OP_SIGN (1 << 3)

typedef struct evp_pkey_method_st EVP_PKEY_METHOD;

/* Operations of one key type. */
struct evp_pkey_method_st {
  int pkey_id;
  /* Copies the method data of |src| into |dst|, whose data is still null; 1 or 0. */
  int (*copy)(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src);
  /* Releases the method data. */
  void (*cleanup)(EVP_PKEY_CTX *ctx);
};

struct evp_pkey_st {
  CRYPTO_refcount_t references;
  int type;
  /* The type-specific key: an HMAC_KEY for EVP_PKEY_HMAC. */
  void *pkey;
};

struct evp_pkey_ctx_st {
  const EVP_PKEY_METHOD *pmeth;
  ENGINE *engine;
  EVP_PKEY *pkey;
  EVP_PKEY *peerkey;
  int operation;
  /* Method data: for an HMAC key, an HMAC_PKEY_CTX. */
  void *data;
  void *app_data;
};

/* An HMAC key: the key bytes and their count. */
typedef struct {
  uint8_t *key;
  size_t length;
} HMAC_KEY;

/* The method data of a context holding an HMAC key. */
typedef struct {
  const EVP_MD *md;
  HMAC_CTX ctx;
  HMAC_KEY ktmp;
} HMAC_PKEY_CTX;

/* The HMAC key type's operations, and the update a signing digest context installs: it feeds
 * the embedded HMAC context. */
const EVP_PKEY_METHOD *hmac_pkey_meth(void);
int hmac_update(EVP_MD_CTX *ctx, const void *data, size_t count);

OPENSSL_EXPORT void EVP_PKEY_free(EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_up_ref(EVP_PKEY *pkey);

#if defined(__cplusplus)
}
#endif

#endif
