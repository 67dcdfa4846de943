#ifndef KRYPTAL_HEADER_CMAC_H
#define KRYPTAL_HEADER_CMAC_H

/* CMAC: the block-cipher MAC (AES-CMAC for AES) over a CBC-mode cipher context. */

#include <openssl/base.h>
#include <openssl/cipher.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct cmac_ctx_st CMAC_CTX;

/* One-shot AES-CMAC with a 16- or 32-byte key into a 16-byte output; 1 or 0. */
OPENSSL_EXPORT int AES_CMAC(uint8_t out[16], const uint8_t *key, size_t key_len,
                            const uint8_t *in, size_t in_len);

OPENSSL_EXPORT CMAC_CTX *CMAC_CTX_new(void);
OPENSSL_EXPORT void CMAC_CTX_free(CMAC_CTX *ctx);
OPENSSL_EXPORT int CMAC_CTX_copy(CMAC_CTX *out, const CMAC_CTX *in);
/* |cipher| must be a CBC-mode descriptor with 8- or 16-byte blocks. */
OPENSSL_EXPORT int CMAC_Init(CMAC_CTX *ctx, const void *key, size_t key_len,
                             const EVP_CIPHER *cipher, ENGINE *engine);
OPENSSL_EXPORT int CMAC_Reset(CMAC_CTX *ctx);
OPENSSL_EXPORT int CMAC_Update(CMAC_CTX *ctx, const uint8_t *in, size_t in_len);
/* A null |out| only reports the length. Call CMAC_Reset before the next message. */
OPENSSL_EXPORT int CMAC_Final(CMAC_CTX *ctx, uint8_t *out, size_t *out_len);
OPENSSL_EXPORT EVP_CIPHER_CTX *CMAC_CTX_get0_cipher_ctx(CMAC_CTX *ctx);

#if defined(__cplusplus)
}
#endif

#endif
