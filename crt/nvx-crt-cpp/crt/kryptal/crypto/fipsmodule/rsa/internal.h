#ifndef KRYPTAL_CRYPTO_RSA_INTERNAL_H
#define KRYPTAL_CRYPTO_RSA_INTERNAL_H

#include <openssl/rsa.h>

#include "../../internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Throws away every value derived from the key; the caller owns the key exclusively. */
void rsa_invalidate_key(RSA *rsa);
size_t rsa_default_size(const RSA *rsa);

int rsa_padding_add_PKCS1_type_2(uint8_t *to, size_t to_len, const uint8_t *from,
                                 size_t from_len);
/* Checks and strips a type 2 block in constant time; every bad block gives one reason. */
int rsa_padding_check_PKCS1_type_2(uint8_t *out, size_t *out_len, size_t max_out,
                                   const uint8_t *from, size_t from_len);
int rsa_pss_max_saltlen(const RSA *rsa, size_t hash_len);
int rsa_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash, const EVP_MD *Hash,
                              const EVP_MD *mgf1Hash, const uint8_t *EM, int sLen,
                              int min_salt_len);

#if defined(__cplusplus)
}
#endif

#endif
