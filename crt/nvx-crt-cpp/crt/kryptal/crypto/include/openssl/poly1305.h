#ifndef KRYPTAL_HEADER_POLY1305_H
#define KRYPTAL_HEADER_POLY1305_H

/* The Poly1305 one-time authenticator: a 32-byte key used for one message only. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Opaque and unaligned; the caller wipes it after use. */
typedef uint8_t poly1305_mac_state[512];

OPENSSL_EXPORT void CRYPTO_poly1305_init(poly1305_mac_state *state, const uint8_t key[32]);
OPENSSL_EXPORT void CRYPTO_poly1305_update(poly1305_mac_state *state, const uint8_t *in,
                                           size_t in_len);
OPENSSL_EXPORT void CRYPTO_poly1305_finish(poly1305_mac_state *state, uint8_t mac[16]);

#if defined(__cplusplus)
}
#endif

#endif
