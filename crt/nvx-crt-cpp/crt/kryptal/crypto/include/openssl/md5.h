/*
 * Declares the MD5 hash with the usual Init, Update, Final and one-call forms, plus a pair that
 * exports the running state and starts a new context from it, so hashing can resume elsewhere.
 */
#ifndef KRYPTAL_HEADER_MD5_H
#define KRYPTAL_HEADER_MD5_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define MD5_CBLOCK 64
#define MD5_DIGEST_LENGTH 16
/* Four 32-bit words, 4 * 4 = 16 bytes; MD5 outputs its whole state, hence the match with the
   digest length. */
#define MD5_CHAINING_LENGTH 16

struct md5_state_st {
  uint32_t h[4];
  uint32_t bit_count_lo, bit_count_hi;
  uint8_t block[MD5_CBLOCK];
  uint32_t block_fill;
};

OPENSSL_EXPORT int MD5_Init(MD5_CTX *md5);
OPENSSL_EXPORT int MD5_Update(MD5_CTX *md5, const void *data, size_t len);
OPENSSL_EXPORT int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX *md5);
OPENSSL_EXPORT uint8_t *MD5(const uint8_t *data, size_t len, uint8_t out[MD5_DIGEST_LENGTH]);
OPENSSL_EXPORT void MD5_Transform(MD5_CTX *md5, const uint8_t block[MD5_CBLOCK]);
OPENSSL_EXPORT int MD5_Init_from_state(MD5_CTX *md5, const uint8_t h[MD5_CHAINING_LENGTH],
                                       uint64_t n);
OPENSSL_EXPORT int MD5_get_state(MD5_CTX *md5, uint8_t out_h[MD5_CHAINING_LENGTH],
                                 uint64_t *out_n);

#if defined(__cplusplus)
}
#endif

#endif
