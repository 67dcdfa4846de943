#ifndef KRYPTAL_HEADER_EVP_H
#define KRYPTAL_HEADER_EVP_H

#include <openssl/base.h>
#include <openssl/cipher.h>
#include <openssl/digest.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* PBKDF2 (RFC 8018 section 5.2) with HMAC over |digest|. An iteration count of 0 writes the
 * key of count 1 and returns 0. */
OPENSSL_EXPORT int PKCS5_PBKDF2_HMAC(const char *password, size_t password_len,
                                     const uint8_t *salt, size_t salt_len, uint32_t iterations,
                                     const EVP_MD *digest, size_t key_len, uint8_t *out_key);
OPENSSL_EXPORT int PKCS5_PBKDF2_HMAC_SHA1(const char *password, size_t password_len,
                                          const uint8_t *salt, size_t salt_len,
                                          uint32_t iterations, size_t key_len,
                                          uint8_t *out_key);

#if defined(__cplusplus)
}
#endif

#endif
