/*
 * Fixes the buffer sizes of the three parameter sets and stamps out the same family of functions
 * for each from one macro. A key pair comes first; the peer encapsulates to the public key, which
 * yields a ciphertext and a shared secret, and the secret key's owner decapsulates that ciphertext
 * to reach the same secret. The deterministic variants take their randomness from the caller as a
 * seed.
 */
#ifndef KRYPTAL_HEADER_MLKEM_H
#define KRYPTAL_HEADER_MLKEM_H

/* ML-KEM key encapsulation (FIPS 203) for ML-KEM-512, ML-KEM-768 and ML-KEM-1024.
 *
 * Unlike the rest of the library these functions return 0 on success and 1 on failure, and
 * push nothing onto the error queue. Each length argument holds the capacity of its buffer on
 * entry and receives the exact length on success; on failure nothing is written. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* With k = 2, 3 or 4 for the three sets, a public key takes 384k + 32 bytes and a secret key 768k
   + 96; k = 3 gives 1184 and 2400. */
#define MLKEM512_PUBLIC_KEY_BYTES 800
#define MLKEM512_SECRET_KEY_BYTES 1632
#define MLKEM512_CIPHERTEXT_BYTES 768
#define MLKEM768_PUBLIC_KEY_BYTES 1184
#define MLKEM768_SECRET_KEY_BYTES 2400
#define MLKEM768_CIPHERTEXT_BYTES 1088
#define MLKEM1024_PUBLIC_KEY_BYTES 1568
#define MLKEM1024_SECRET_KEY_BYTES 3168
#define MLKEM1024_CIPHERTEXT_BYTES 1568
#define MLKEM_SHARED_SECRET_BYTES 32
/* Two 32-byte seeds end to end: one for the key pair itself, one for the secret used when
   decapsulation rejects a ciphertext. */
#define MLKEM_KEYGEN_SEED_BYTES 64
#define MLKEM_ENCAPS_SEED_BYTES 32

/* The last declaration has no semicolon, so each use supplies it. Under FIPS 203 an altered
   ciphertext of the right length decapsulates to an unrelated secret instead of an error, so
   success does not prove that both sides agree. */
#define MLKEM_DECLARE_SET(n)                                                                  \
  OPENSSL_EXPORT int ml_kem_##n##_keypair_deterministic(uint8_t *public_key,                  \
                                                        size_t *public_len,                   \
                                                        uint8_t *secret_key,                  \
                                                        size_t *secret_len,                   \
                                                        const uint8_t *seed);                 \
  OPENSSL_EXPORT int ml_kem_##n##_keypair(uint8_t *public_key, size_t *public_len,            \
                                          uint8_t *secret_key, size_t *secret_len);           \
  OPENSSL_EXPORT int ml_kem_##n##_encapsulate_deterministic(                                  \
      uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,                    \
      size_t *shared_secret_len, const uint8_t *public_key, const uint8_t *seed);             \
  OPENSSL_EXPORT int ml_kem_##n##_encapsulate(uint8_t *ciphertext, size_t *ciphertext_len,    \
                                              uint8_t *shared_secret,                         \
                                              size_t *shared_secret_len,                      \
                                              const uint8_t *public_key);                     \
  OPENSSL_EXPORT int ml_kem_##n##_decapsulate(uint8_t *shared_secret,                         \
                                              size_t *shared_secret_len,                      \
                                              const uint8_t *ciphertext,                      \
                                              const uint8_t *secret_key);                     \
  OPENSSL_EXPORT int ml_kem_##n##_check_pk(const uint8_t *public_key, size_t public_len);     \
  OPENSSL_EXPORT int ml_kem_##n##_check_sk(const uint8_t *secret_key, size_t secret_len)

MLKEM_DECLARE_SET(512);
MLKEM_DECLARE_SET(768);
MLKEM_DECLARE_SET(1024);

#undef MLKEM_DECLARE_SET

#if defined(__cplusplus)
}
#endif

#endif
