#ifndef KRYPTAL_HEADER_RC4_H
#define KRYPTAL_HEADER_RC4_H

/* The RC4 stream cipher, kept for old TLS cipher suites and old key formats. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The RC4 state. Holds key material. */
typedef struct rc4_key_st {
  uint32_t index_i;
  uint32_t index_j;
  uint32_t perm[256];
} RC4_KEY;

/* Builds the state from |len| key bytes (bytes past the 256th are never read). A length of 0
 * leaves the identity permutation and reads no key byte. */
OPENSSL_EXPORT void RC4_set_key(RC4_KEY *key, unsigned len, const uint8_t *key_data);
/* XORs |len| bytes of key stream into |in| and writes them to |out|, which may equal |in|. */
OPENSSL_EXPORT void RC4(RC4_KEY *key, size_t len, const uint8_t *in, uint8_t *out);
OPENSSL_EXPORT const char *RC4_options(void);

#if defined(__cplusplus)
}
#endif

#endif
