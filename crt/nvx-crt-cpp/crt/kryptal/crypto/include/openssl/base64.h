#ifndef KRYPTAL_HEADER_BASE64_H
#define KRYPTAL_HEADER_BASE64_H

/* Base64 in the standard alphabet: one-shot block coding and the streaming, line-breaking
 * coder used for PEM. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct evp_encode_ctx_st EVP_ENCODE_CTX;

struct evp_encode_ctx_st {
  /* Bytes buffered in |data|: input awaiting encoding, or characters of the current quad. */
  unsigned data_used;
  uint8_t data[48];
  /* Decoder: a padded quad has ended the input. */
  char eof_seen;
  /* Decoder: an error happened; every later update fails. */
  char error_encountered;
};

OPENSSL_EXPORT int EVP_EncodedLength(size_t *out_len, size_t len);
OPENSSL_EXPORT size_t EVP_EncodeBlock(uint8_t *dst, const uint8_t *src, size_t src_len);
OPENSSL_EXPORT EVP_ENCODE_CTX *EVP_ENCODE_CTX_new(void);
OPENSSL_EXPORT void EVP_ENCODE_CTX_free(EVP_ENCODE_CTX *ctx);
OPENSSL_EXPORT void EVP_EncodeInit(EVP_ENCODE_CTX *ctx);
OPENSSL_EXPORT int EVP_EncodeUpdate(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len,
                                    const uint8_t *in, size_t in_len);
OPENSSL_EXPORT void EVP_EncodeFinal(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len);

OPENSSL_EXPORT int EVP_DecodedLength(size_t *out_len, size_t len);
OPENSSL_EXPORT int EVP_DecodeBase64(uint8_t *out, size_t *out_len, size_t max_out,
                                    const uint8_t *in, size_t in_len);
OPENSSL_EXPORT int EVP_DecodeBlock(uint8_t *dst, const uint8_t *src, size_t src_len);
OPENSSL_EXPORT void EVP_DecodeInit(EVP_ENCODE_CTX *ctx);
OPENSSL_EXPORT int EVP_DecodeUpdate(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len,
                                    const uint8_t *in, size_t in_len);
OPENSSL_EXPORT int EVP_DecodeFinal(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len);

#if defined(__cplusplus)
}
#endif

#endif
