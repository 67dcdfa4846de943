/*
 * Declares the BLAKE2b hash with a 256-bit digest, computed in one call or streamed as Init,
 * repeated Updates and Final over a context the caller supplies.
 */
#ifndef KRYPTAL_HEADER_BLAKE2_H
#define KRYPTAL_HEADER_BLAKE2_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define BLAKE2B256_DIGEST_LENGTH (256 / 8)
#define BLAKE2B_CBLOCK 128

struct blake2b_state_st {
  uint64_t h[8];
  uint64_t byte_count[2];
  /* BLAKE2b flags its last block, so a full buffer waits until more input follows. */
  uint8_t block[BLAKE2B_CBLOCK];
  size_t block_fill;
};

OPENSSL_EXPORT void BLAKE2B256_Init(BLAKE2B_CTX *b2b);
OPENSSL_EXPORT void BLAKE2B256_Update(BLAKE2B_CTX *b2b, const void *data, size_t len);
OPENSSL_EXPORT void BLAKE2B256_Final(uint8_t out[BLAKE2B256_DIGEST_LENGTH], BLAKE2B_CTX *b2b);
OPENSSL_EXPORT void BLAKE2B256(const uint8_t *data, size_t len,
                               uint8_t out[BLAKE2B256_DIGEST_LENGTH]);

#if defined(__cplusplus)
}
#endif

#endif
