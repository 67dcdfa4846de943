#ifndef KRYPTAL_HEADER_CHACHA_H
#define KRYPTAL_HEADER_CHACHA_H

/* The ChaCha20 stream cipher: 32-byte key, 96-bit nonce, 32-bit block counter. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* XORs |in_len| bytes of key stream, starting at block |counter|, into |in| and writes them to
 * |out|. |out| equals |in| or does not overlap it. A run past block 2^32 - 1 goes on at block
 * 0 with the same nonce: callers bound their own lengths. */
OPENSSL_EXPORT void CRYPTO_chacha_20(uint8_t *out, const uint8_t *in, size_t in_len,
                                     const uint8_t key[32], const uint8_t nonce[12],
                                     uint32_t counter);

#if defined(__cplusplus)
}
#endif

#endif
