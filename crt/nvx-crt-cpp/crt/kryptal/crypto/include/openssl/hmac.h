/*
 * Declares HMAC message authentication over the library's digests. A context is prepared with
 * HMAC_CTX_init or HMAC_CTX_new, keyed by an Init call, fed through HMAC_Update and closed by
 * HMAC_Final, while the one-shot calls take key and message together. A second route exports the
 * keyed state as bytes and later starts a context from those bytes in place of the key.
 */
#ifndef KRYPTAL_HEADER_HMAC_H
#define KRYPTAL_HEADER_HMAC_H

#include <openssl/base.h>
#include <openssl/digest.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <openssl/sha3.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Room for two chaining values, one for the inner hash and one for the outer. SHA-256, with a
   32-byte chaining value, needs 2 * 32 = 64 bytes. */
#define HMAC_MAX_PRECOMPUTED_KEY_SIZE (2 * EVP_MAX_MD_CHAINING_LENGTH)

/* Each slot holds the largest digest state HMAC supports. */
union md_ctx_union {
  MD5_CTX md5;
  SHA_CTX sha1;
  SHA256_CTX sha256;
  SHA512_CTX sha512;
  KECCAK1600_CTX sha3;
};

struct hmac_methods_st;

struct hmac_ctx_st {
  const EVP_MD *md;
  const struct hmac_methods_st *methods;
  /* The three states are held by value, so keying a context needs no separate allocation for them.
     Members of each union share storage, so a slot must be read through the member that matches
     |md|. */
  union md_ctx_union md_ctx;
  union md_ctx_union i_ctx;
  union md_ctx_union o_ctx;
  int8_t state;
};

OPENSSL_EXPORT void HMAC_CTX_init(HMAC_CTX *ctx);
OPENSSL_EXPORT HMAC_CTX *HMAC_CTX_new(void);
OPENSSL_EXPORT void HMAC_CTX_cleanup(HMAC_CTX *ctx);
OPENSSL_EXPORT void HMAC_CTX_cleanse(HMAC_CTX *ctx);
OPENSSL_EXPORT void HMAC_CTX_free(HMAC_CTX *ctx);
OPENSSL_EXPORT void HMAC_CTX_reset(HMAC_CTX *ctx);
OPENSSL_EXPORT int HMAC_CTX_copy_ex(HMAC_CTX *dest, const HMAC_CTX *src);
OPENSSL_EXPORT int HMAC_CTX_copy(HMAC_CTX *dest, const HMAC_CTX *src);
OPENSSL_EXPORT size_t HMAC_size(const HMAC_CTX *ctx);
OPENSSL_EXPORT const EVP_MD *HMAC_CTX_get_md(const HMAC_CTX *ctx);

OPENSSL_EXPORT int HMAC_Init_ex(HMAC_CTX *ctx, const void *key, size_t key_len,
                                const EVP_MD *md, ENGINE *impl);
/* |key_len| is an int here, whereas HMAC_Init_ex takes a size_t. */
OPENSSL_EXPORT int HMAC_Init(HMAC_CTX *ctx, const void *key, int key_len, const EVP_MD *md);
OPENSSL_EXPORT int HMAC_Update(HMAC_CTX *ctx, const uint8_t *data, size_t data_len);
OPENSSL_EXPORT int HMAC_Final(HMAC_CTX *ctx, uint8_t *out, unsigned int *out_len);
OPENSSL_EXPORT uint8_t *HMAC(const EVP_MD *evp_md, const void *key, size_t key_len,
                             const uint8_t *data, size_t data_len, uint8_t *out,
                             unsigned int *out_len);
OPENSSL_EXPORT uint8_t *HMAC_with_precompute(const EVP_MD *evp_md, const void *key,
                                             size_t key_len, const uint8_t *data,
                                             size_t data_len, uint8_t *out,
                                             unsigned int *out_len);

/* Goes between an Init call and HMAC_get_precomputed_key, before any data is fed in; the error
   codes 103 and 104 stand for breaking this order. */
OPENSSL_EXPORT int HMAC_set_precomputed_key_export(HMAC_CTX *ctx);
OPENSSL_EXPORT int HMAC_get_precomputed_key(HMAC_CTX *ctx, uint8_t *out, size_t *out_len);
OPENSSL_EXPORT int HMAC_Init_from_precomputed_key(HMAC_CTX *ctx,
                                                  const uint8_t *precomputed_key,
                                                  size_t precompute_key_len,
                                                  const EVP_MD *md);

#define HMAC_R_MISSING_PARAMETERS 100
#define HMAC_R_BUFFER_TOO_SMALL 102
#define HMAC_R_SET_PRECOMPUTED_KEY_EXPORT_NOT_CALLED 103
#define HMAC_R_NOT_CALLED_JUST_AFTER_INIT 104
#define HMAC_R_PRECOMPUTED_KEY_NOT_SUPPORTED_FOR_DIGEST 105
#define HMAC_R_XOF_NOT_SUPPORTED 106

#if defined(__cplusplus)
}
#endif

#endif
