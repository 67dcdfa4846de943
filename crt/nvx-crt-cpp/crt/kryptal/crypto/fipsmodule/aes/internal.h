#ifndef KRYPTAL_CRYPTO_AES_INTERNAL_H
#define KRYPTAL_CRYPTO_AES_INTERNAL_H

/* The AES implementations behind the public functions, and the choice between them. */

#include <openssl/aes.h>

#include "../../internal.h"
#include "../modes/internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* The choice reads the capability words on every call and stores nothing, so all calls in
 * a process agree: AES-NI, else the vector-permutation kernels (SSSE3), else the bitsliced
 * code. */
static inline int hwaes_capable(void) { return (OPENSSL_ia32cap_P[1] & (1u << 25)) != 0; }
#if defined(__x86_64__)
static inline int vpaes_capable(void) { return (OPENSSL_ia32cap_P[1] & (1u << 9)) != 0; }
#else
static inline int vpaes_capable(void) { return 0; }
#endif

#if defined(__x86_64__)
#include <emmintrin.h>

/* Multiplies an XTS tweak by x: the 128 bits little-endian, a carry out of the top folds
 * into the low byte as 87. SSE2 only, for the AES-NI and the vector-permutation kernels. */
static inline __m128i aes_xts_double(__m128i t) {
  const __m128i poly = _mm_setr_epi32(0x87, 1, 1, 1);
  /* Each 32-bit lane's top bit, moved to where it must land: the next lane's bit 0, and for
   * the top lane the 87 of the low lane. */
  __m128i carries = _mm_srai_epi32(t, 31);
  carries = _mm_shuffle_epi32(carries, 0x93); /* lane i takes lane i-1, lane 0 takes 3 */
  carries = _mm_and_si128(carries, poly);
  return _mm_xor_si128(_mm_slli_epi32(t, 1), carries);
}
#endif

/* Vector-permutation AES (rounds 9, 11, 13; schedules in a basis of its own). */
int vpaes_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key);
int vpaes_set_decrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key);
void vpaes_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);
void vpaes_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);
void vpaes_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                const AES_KEY *key, const uint8_t ivec[16]);
void vpaes_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key,
                       uint8_t *ivec, int enc);
void vpaes_encrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key);
void vpaes_decrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key);
/* XTS blocks (see xts128_blocks_fn) on an encryption or a decryption schedule. */
void vpaes_xts_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const void *key,
                              uint8_t t[16]);
void vpaes_xts_decrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const void *key,
                              uint8_t t[16]);
void vpaes_ctr32_encrypt_blocks_wrapper(const uint8_t *in, uint8_t *out, size_t blocks,
                                        const void *key, const uint8_t ivec[16]);

/* AES-NI (rounds 9, 11, 13). */
int aes_hw_set_encrypt_key(const uint8_t *user_key, int bits, AES_KEY *key);
int aes_hw_set_decrypt_key(const uint8_t *user_key, int bits, AES_KEY *key);
void aes_hw_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);
void aes_hw_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);
void aes_hw_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key,
                        int enc);
void aes_hw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                 const AES_KEY *key, const uint8_t ivec[16]);
void aes_hw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key,
                        uint8_t *ivec, int enc);
/* CBC decryption of |blocks| whole blocks: the plaintext of all but the last to |out|, that of
 * the last to |held| (16 bytes apart from both buffers). |in| and |out| may be the same. */
void aes_hw_cbc_decrypt_held(const uint8_t *in, uint8_t *out, uint8_t held[16], size_t blocks,
                             const AES_KEY *key, uint8_t ivec[16]);
void aes_hw_xts_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]);
void aes_hw_xts_decrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]);
/* Returns 0 for a length below 16, else 1. */
/* The wide-vector XTS kernels: 256-bit AES-NI schedules only (round keys 0 to 14). */
void aes_hw_xts_encrypt_avx512(const uint8_t *in, uint8_t *out, size_t length,
                               const AES_KEY *key1, const AES_KEY *key2, const uint8_t iv[16]);
void aes_hw_xts_decrypt_avx512(const uint8_t *in, uint8_t *out, size_t length,
                               const AES_KEY *key1, const AES_KEY *key2, const uint8_t iv[16]);

OPENSSL_EXPORT int aes_hw_xts_cipher(const uint8_t *in, uint8_t *out, size_t length,
                                     const AES_KEY *key1, const AES_KEY *key2,
                                     const uint8_t iv[16], int enc);

/* The two key-expansion forms of the AES-NI set-up, for tests: the AESKEYGENASSIST form and
 * the shuffle form. Both return 0 and write the same schedule. */
int aes_hw_set_encrypt_key_assist(const uint8_t *user_key, int bits, AES_KEY *key);
int aes_hw_set_encrypt_key_shuffle(const uint8_t *user_key, int bits, AES_KEY *key);

/* Constant-time bitsliced code (rounds 10, 12, 14; one schedule for both directions). */
int aes_nohw_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey);
int aes_nohw_set_decrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey);
void aes_nohw_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);
void aes_nohw_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);
void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                   const AES_KEY *key, const uint8_t ivec[16]);
void aes_nohw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                          uint8_t *ivec, const int enc);
/* XTS blocks (see xts128_blocks_fn), a bitsliced batch at a time. */
void aes_nohw_xts_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                 const void *key, uint8_t t[16]);
void aes_nohw_xts_decrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                 const void *key, uint8_t t[16]);
/* The S-box on each of 16 bytes, in constant time. */
void aes_nohw_sub_block(uint8_t out[16], const uint8_t in[16]);
void aes_nohw_inv_sub_block(uint8_t out[16], const uint8_t in[16]);

/* Function-pointer forms of the kernels. */
void aes_hw_encrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key);
void aes_hw_decrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key);
void aes_nohw_encrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key);
void aes_nohw_decrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key);
void aes_hw_ctr32_encrypt_blocks_wrapper(const uint8_t *in, uint8_t *out, size_t blocks,
                                         const void *key, const uint8_t ivec[16]);
void aes_nohw_ctr32_encrypt_blocks_wrapper(const uint8_t *in, uint8_t *out, size_t blocks,
                                           const void *key, const uint8_t ivec[16]);

/* The key-wrap core shared with the wrap cipher: recovers the data into |out| (in_len - 8
 * bytes) and the final integrity value into |out_iv|. Returns 0 for a bad length, before
 * writing anything. */
int aes_unwrap_key_inner(const AES_KEY *key, uint8_t *out, uint8_t out_iv[8],
                         const uint8_t *in, size_t in_len);

#if defined(__cplusplus)
}
#endif

#endif
