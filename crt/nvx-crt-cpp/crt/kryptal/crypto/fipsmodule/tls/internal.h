#ifndef KRYPTAL_CRYPTO_FIPSMODULE_TLS_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_TLS_INTERNAL_H

/* The key derivations of TLS: the TLS 1.0-1.2 PRF and TLS 1.3's HKDF-Expand-Label. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The PRF of TLS 1.0-1.2 with seed label || seed1 || seed2; |digest| EVP_md5_sha1 gives the
 * MD5 and SHA-1 split of TLS 1.0 and 1.1. */
OPENSSL_EXPORT int CRYPTO_tls1_prf(const EVP_MD *digest, uint8_t *out, size_t out_len,
                                   const uint8_t *secret, size_t secret_len, const char *label,
                                   size_t label_len, const uint8_t *seed1, size_t seed1_len,
                                   const uint8_t *seed2, size_t seed2_len);

/* HKDF-Expand-Label of RFC 8446 section 7.1, with |hash| as the context. */
OPENSSL_EXPORT int CRYPTO_tls13_hkdf_expand_label(uint8_t *out, size_t out_len,
                                                  const EVP_MD *digest, const uint8_t *secret,
                                                  size_t secret_len, const uint8_t *label,
                                                  size_t label_len, const uint8_t *hash,
                                                  size_t hash_len);

#if defined(__cplusplus)
}
#endif

#endif
