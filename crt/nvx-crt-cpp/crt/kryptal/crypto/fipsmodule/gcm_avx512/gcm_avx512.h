#ifndef KRYPTAL_CRYPTO_GCM_AVX512_H
#define KRYPTAL_CRYPTO_GCM_AVX512_H

/* AES-GCM on 512-bit vectors with VAES and VPCLMULQDQ: the GHASH key table, single-block
 * multiply, bulk GHASH, IV set-up and the encryption and decryption kernels. Callers check
 * crypto_gcm_avx512_enabled() first; every routine here is a leaf that keeps no state
 * outside its arguments. */

#include <openssl/aes.h>

#include "../modes/internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

#if defined(__x86_64__)
#define KRYPTAL_GCM_AVX512 1

/* Fills |Htable| with the key forms of H^16 (entry 0) down to H^1 (entry 15). |H| is the
 * hash key as two big-endian halves, first half first. */
void gcm_init_avx512(u128 Htable[16], const uint64_t H[2]);
/* Xi = Xi * H. */
void gcm_gmult_avx512(uint8_t Xi[16], const u128 Htable[16]);
/* Folds |len| bytes into Xi; a partial last block counts as zero-padded. */
void gcm_ghash_avx512(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in, size_t len);
/* Sets |counter_block| (J0, byte-reversed) and |initial_mask| (E(K, J0)) of |ctx|. */
void gcm_setiv_avx512(const AES_KEY *key, GCM128_CONTEXT *ctx, const uint8_t *iv,
                      uint64_t iv_len);
/* Encrypts |len| bytes at the message position |ctx| records and folds the ciphertext into
 * its hash. |partial| is &ctx->message_residue. A schedule whose |rounds| is not 9, 11 or
 * 13 changes nothing. */
void aes_gcm_encrypt_avx512(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                            const uint8_t *in, uint64_t len, uint8_t *out);
/* The same for decryption: hashes the ciphertext it reads. |in| may equal |out|. */
void aes_gcm_decrypt_avx512(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                            const uint8_t *in, uint64_t len, uint8_t *out);
#endif

#if defined(__cplusplus)
}
#endif

#endif
