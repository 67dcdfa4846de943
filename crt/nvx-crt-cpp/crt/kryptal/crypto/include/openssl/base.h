#ifndef KRYPTAL_HEADER_BASE_H
#define KRYPTAL_HEADER_BASE_H

/* Common types and export macros of the crypto library. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define OPENSSL_EXPORT __attribute__((visibility("default")))
#define OPENSSL_PRINTF_FORMAT_FUNC(string_index, first_to_check) \
  __attribute__((__format__(__printf__, string_index, first_to_check)))

#define OPENSSL_IS_KRYPTAL
#define KRYPTAL_API_VERSION 38
#define OPENSSL_VERSION_NUMBER 0x1010107f
#define SSLEAY_VERSION_NUMBER OPENSSL_VERSION_NUMBER

typedef int CRYPTO_THREADID;
typedef ssize_t ossl_ssize_t;

typedef struct buf_mem_st BUF_MEM;
typedef struct crypto_buffer_pool_st CRYPTO_BUFFER_POOL;
typedef struct crypto_buffer_st CRYPTO_BUFFER;
typedef struct cbs_st CBS;
typedef struct cbb_st CBB;
typedef struct bio_method_st BIO_METHOD;
typedef struct stack_st OPENSSL_STACK;
typedef struct bio_st BIO;
typedef struct engine_st ENGINE;
typedef struct env_md_st EVP_MD;
typedef struct env_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_pkey_asn1_method_st EVP_PKEY_ASN1_METHOD;
typedef struct evp_md_pctx_ops EVP_MD_pctx_ops_st;
typedef struct hmac_ctx_st HMAC_CTX;
typedef struct sha_state_st SHA_CTX;
typedef struct sha256_state_st SHA256_CTX;
typedef struct sha512_state_st SHA512_CTX;
typedef struct md4_state_st MD4_CTX;
typedef struct md5_state_st MD5_CTX;
typedef struct ripemd160_state_st RIPEMD160_CTX;
typedef struct blake2b_state_st BLAKE2B_CTX;
typedef struct keccak_st KECCAK1600_CTX;
typedef struct rsa_meth_st RSA_METHOD;
typedef struct ec_key_method_st EC_KEY_METHOD;
typedef struct ossl_init_settings_st OPENSSL_INIT_SETTINGS;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct evp_pkey_st EVP_PKEY;

#if defined(__cplusplus)
}
#endif

#endif
