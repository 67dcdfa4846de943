/*
 * Declares the RIPEMD-160 hash, either in one call or as Init, then Update as often as needed,
 * then Final, with the context carrying partial input between calls.
 */
#ifndef KRYPTAL_HEADER_RIPEMD_H
#define KRYPTAL_HEADER_RIPEMD_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define RIPEMD160_CBLOCK 64
#define RIPEMD160_DIGEST_LENGTH 20

struct ripemd160_state_st {
  uint32_t h[5];
  /* The message length in bits, split into two 32-bit halves, as the final padding needs it. */
  uint32_t bit_count_lo, bit_count_hi;
  uint8_t block[RIPEMD160_CBLOCK];
  /* Bytes waiting in |block|: after 100 bytes of input, 64 form a full block and 36 wait. */
  uint32_t block_fill;
};

OPENSSL_EXPORT int RIPEMD160_Init(RIPEMD160_CTX *ctx);
OPENSSL_EXPORT int RIPEMD160_Update(RIPEMD160_CTX *ctx, const void *data, size_t len);
OPENSSL_EXPORT int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX *ctx);
OPENSSL_EXPORT uint8_t *RIPEMD160(const uint8_t *data, size_t len,
                                  uint8_t out[RIPEMD160_DIGEST_LENGTH]);

#if defined(__cplusplus)
}
#endif

#endif
