#ifndef KRYPTAL_HEADER_ECDH_H
#define KRYPTAL_HEADER_ECDH_H

/* Elliptic-curve Diffie-Hellman: the x coordinate of d Q, raw or hashed. */

#include <openssl/base.h>
#include <openssl/ec_key.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* |*out_len| holds the capacity of |out| on entry and the bytes written (the field's byte
 * length) on success. */
OPENSSL_EXPORT int ECDH_compute_shared_secret(uint8_t *out, size_t *out_len,
                                              const EC_POINT *pub_key, const EC_KEY *priv_key);
/* SHA-224, -256, -384 or -512 of the shared secret, chosen by |out_len| (28, 32, 48, 64). */
OPENSSL_EXPORT int ECDH_compute_key_fips(uint8_t *out, size_t out_len, const EC_POINT *pub_key,
                                         const EC_KEY *priv_key);

#if defined(__cplusplus)
}
#endif

#define ECDH_R_KDF_FAILED 100
#define ECDH_R_NO_PRIVATE_VALUE 101
#define ECDH_R_POINT_ARITHMETIC_FAILURE 102
#define ECDH_R_UNKNOWN_DIGEST_LENGTH 103

#endif
