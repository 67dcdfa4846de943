#ifndef KRYPTAL_CRYPTO_DES_INTERNAL_H
#define KRYPTAL_CRYPTO_DES_INTERNAL_H

#include <openssl/des.h>

#if defined(__cplusplus)
extern "C" {
#endif

void DES_set_key_ex(const uint8_t key[8], DES_KEY *schedule);
/* A full DES operation (initial permutation, 16 rounds, final permutation) in word form. */
void DES_encrypt1(uint32_t data[2], const DES_KEY *schedule, int enc);
/* The 16 rounds alone, on words already through the initial permutation. */
void DES_encrypt2(uint32_t data[2], const DES_KEY *schedule, int enc);
void DES_ecb_encrypt_ex(const uint8_t in[8], uint8_t out[8], const DES_KEY *schedule, int enc);
void DES_ecb3_encrypt_ex(const uint8_t in[8], uint8_t out[8], const DES_KEY *ks1,
                         const DES_KEY *ks2, const DES_KEY *ks3, int enc);
void DES_ncbc_encrypt_ex(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *schedule,
                         uint8_t ivec[8], int enc);
void DES_ede3_cbc_encrypt_ex(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *ks1,
                             const DES_KEY *ks2, const DES_KEY *ks3, uint8_t ivec[8], int enc);

#if defined(__cplusplus)
}
#endif

#endif
