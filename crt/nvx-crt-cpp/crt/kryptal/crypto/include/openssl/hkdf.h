#ifndef KRYPTAL_HEADER_HKDF_H
#define KRYPTAL_HEADER_HKDF_H

/* HKDF (RFC 5869): extract, expand, and both in one call. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

OPENSSL_EXPORT int HKDF(uint8_t *out_key, size_t out_len, const EVP_MD *digest,
                        const uint8_t *secret, size_t secret_len, const uint8_t *salt,
                        size_t salt_len, const uint8_t *info, size_t info_len);
/* Writes the digest's output size in bytes to |out_key|. */
OPENSSL_EXPORT int HKDF_extract(uint8_t *out_key, size_t *out_len, const EVP_MD *digest,
                                const uint8_t *secret, size_t secret_len, const uint8_t *salt,
                                size_t salt_len);
/* At most 255 blocks of the digest's size. */
OPENSSL_EXPORT int HKDF_expand(uint8_t *out_key, size_t out_len, const EVP_MD *digest,
                               const uint8_t *prk, size_t prk_len, const uint8_t *info,
                               size_t info_len);

#define HKDF_R_OUTPUT_TOO_LARGE 100

#if defined(__cplusplus)
}
#endif

#endif
