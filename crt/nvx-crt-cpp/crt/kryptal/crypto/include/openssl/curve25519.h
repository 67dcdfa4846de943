#ifndef KRYPTAL_HEADER_CURVE25519_H
#define KRYPTAL_HEADER_CURVE25519_H

/* X25519 key agreement (RFC 7748) and Ed25519, Ed25519ctx and Ed25519ph signatures
 * (RFC 8032). Keys, values and signatures are little-endian byte strings. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define X25519_PRIVATE_KEY_LEN 32
#define X25519_PUBLIC_VALUE_LEN 32
#define X25519_SHARED_KEY_LEN 32

/* Private keys are stored with the three low bits of byte 0 and bit 7 of byte 31 set and bit
 * 6 of byte 31 clear; every use clamps them anyway. */
OPENSSL_EXPORT void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]);
/* 0 when the shared key is all zeros (a small-order peer value): a failed agreement. */
OPENSSL_EXPORT int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
                          const uint8_t peer_public_value[32]);
OPENSSL_EXPORT void X25519_public_from_private(uint8_t out_public_value[32],
                                               const uint8_t private_key[32]);

#define ED25519_PRIVATE_KEY_LEN 64
#define ED25519_PUBLIC_KEY_LEN 32
#define ED25519_SIGNATURE_LEN 64
#define ED25519_SEED_LEN 32

/* A private key is the 32-byte seed followed by the public key. */
OPENSSL_EXPORT void ED25519_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64]);
OPENSSL_EXPORT void ED25519_keypair_from_seed(uint8_t out_public_key[32],
                                              uint8_t out_private_key[64],
                                              const uint8_t seed[32]);
OPENSSL_EXPORT int ED25519_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                                const uint8_t private_key[64]);
OPENSSL_EXPORT int ED25519_verify(const uint8_t *message, size_t message_len,
                                  const uint8_t signature[64], const uint8_t public_key[32]);
/* Contexts of 1-255 bytes. */
OPENSSL_EXPORT int ED25519ctx_sign(uint8_t out_sig[64], const uint8_t *message,
                                   size_t message_len, const uint8_t private_key[64],
                                   const uint8_t *context, size_t context_len);
OPENSSL_EXPORT int ED25519ctx_verify(const uint8_t *message, size_t message_len,
                                     const uint8_t signature[64], const uint8_t public_key[32],
                                     const uint8_t *context, size_t context_len);
/* Pre-hashed (SHA-512) with contexts of 0-255 bytes. */
OPENSSL_EXPORT int ED25519ph_sign(uint8_t out_sig[64], const uint8_t *message,
                                  size_t message_len, const uint8_t private_key[64],
                                  const uint8_t *context, size_t context_len);
OPENSSL_EXPORT int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64],
                                         const uint8_t private_key[64], const uint8_t *context,
                                         size_t context_len);
OPENSSL_EXPORT int ED25519ph_verify(const uint8_t *message, size_t message_len,
                                    const uint8_t signature[64], const uint8_t public_key[32],
                                    const uint8_t *context, size_t context_len);
OPENSSL_EXPORT int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64],
                                           const uint8_t public_key[32],
                                           const uint8_t *context, size_t context_len);
OPENSSL_EXPORT int ED25519_check_public_key(const uint8_t public_key[32]);

#if defined(__cplusplus)
}
#endif

#endif
