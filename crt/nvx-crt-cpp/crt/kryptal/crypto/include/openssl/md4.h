/*
 * Declares the MD4 hash, run either in steps as Init, any number of Update calls and Final on one
 * context, or in a single call through MD4, with the running state kept in an openly defined
 * struct.
 */
#ifndef KRYPTAL_HEADER_MD4_H
#define KRYPTAL_HEADER_MD4_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define MD4_CBLOCK 64
#define MD4_DIGEST_LENGTH 16

struct md4_state_st {
  uint32_t h[4];
  uint32_t bit_count_lo, bit_count_hi;
  uint8_t block[MD4_CBLOCK];
  uint32_t block_fill;
};

OPENSSL_EXPORT int MD4_Init(MD4_CTX *md4);
OPENSSL_EXPORT int MD4_Update(MD4_CTX *md4, const void *data, size_t len);
OPENSSL_EXPORT int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX *md4);
OPENSSL_EXPORT uint8_t *MD4(const uint8_t *data, size_t len, uint8_t out[MD4_DIGEST_LENGTH]);
OPENSSL_EXPORT void MD4_Transform(MD4_CTX *md4, const uint8_t block[MD4_CBLOCK]);

#if defined(__cplusplus)
}
#endif

#endif
