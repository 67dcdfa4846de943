#ifndef KRYPTAL_CRYPTO_MODES_INTERNAL_H
#define KRYPTAL_CRYPTO_MODES_INTERNAL_H

/* Block-cipher modes over any cipher with 16-byte blocks, GHASH, GCM and POLYVAL. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* One block; |in| and |out| may coincide. */
typedef void (*block128_fn)(const uint8_t in[16], uint8_t out[16], const void *key);

/* |blocks| blocks of counter mode: output block k is input block k XOR the encryption of
 * |ivec| with its last four bytes, read big-endian, increased by k modulo 2^32. |ivec| is
 * only read. */
typedef void (*ctr32_blocks_fn)(const uint8_t *in, uint8_t *out, size_t blocks,
                                const void *key, const uint8_t ivec[16]);

/* Uses the bytes of |ks| from |*num| on, until the block or the input ends. */
static inline void crypto_xor_leftover(const uint8_t **in, uint8_t **out, size_t *len,
                                       const uint8_t ks[16], unsigned *num) {
  unsigned n = *num;
  while (n != 0 && *len > 0) {
    *((*out)++) = *((*in)++) ^ ks[n];
    --*len;
    n = (n + 1) % 16;
  }
  *num = n;
}

/* XORs a tail of |len| (under 16) bytes with the start of a fresh key-stream block. */
static inline unsigned crypto_xor_tail(const uint8_t *in, uint8_t *out, size_t len,
                                       const uint8_t ks[16]) {
  for (size_t i = 0; i < len; i++) {
    out[i] = in[i] ^ ks[i];
  }
  return (unsigned)len;
}

void CRYPTO_cbc128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], block128_fn block);
void CRYPTO_cbc128_decrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], block128_fn block);
void CRYPTO_ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num,
                           block128_fn block);
void CRYPTO_ctr128_encrypt_ctr32(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                                 uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num,
                                 ctr32_blocks_fn ctr);
void CRYPTO_ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], unsigned *num, block128_fn block);
void CRYPTO_cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], unsigned *num, int enc, block128_fn block);
void CRYPTO_cfb128_8_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                             uint8_t ivec[16], unsigned *num, int enc, block128_fn block);
void CRYPTO_cfb128_1_encrypt(const uint8_t *in, uint8_t *out, size_t bits, const void *key,
                             uint8_t ivec[16], unsigned *num, int enc, block128_fn block);

/* GHASH and GCM. Field elements are 16 bytes in GCM's bit order; as two 64-bit words
 * they are the big-endian halves, high word first. */
typedef struct {
  uint64_t hi, lo;
} u128;

typedef void (*ghash_mult_fn)(uint8_t Xi[16], const u128 Htable[16]);
/* |len| is a positive multiple of 16. */
typedef void (*ghash_blocks_fn)(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in,
                                size_t len);

typedef struct gcm128_key_st {
  u128 hash_table[16];
  ghash_mult_fn gmult;
  ghash_blocks_fn ghash;
  block128_fn block;
  /* Set only when the block cipher is AES-NI and the GHASH is a wide one: the fused
   * AES-GCM kernels may then run. */
  unsigned fused_kernels : 1;
} GCM128_KEY;

/* The state of one message. 16-byte aligned; the fused kernels address it directly. */
typedef struct {
  uint8_t counter_block[16] __attribute__((aligned(16))); /* Y; bytes 12-15 the counter */
  uint8_t keystream_block[16]; /* encryption of the last counter used */
  uint8_t initial_mask[16];    /* E(K, J0) */
  uint64_t aad_length, message_length;
  uint8_t hash_state[16]; /* X, the GHASH accumulator */
  GCM128_KEY key;
  unsigned message_residue, aad_residue;
} GCM128_CONTEXT;

/* The message limit: 2^32 - 2 blocks. */
#define GCM128_MAX_MESSAGE ((UINT64_C(1) << 36) - 32)
#define GCM128_MAX_AAD (UINT64_C(1) << 61)

OPENSSL_EXPORT void CRYPTO_gcm128_setiv(GCM128_CONTEXT *ctx, const void *key,
                                        const uint8_t *iv, size_t iv_len);
/* 0 for AAD after message data or past its limit. */
OPENSSL_EXPORT int CRYPTO_gcm128_aad(GCM128_CONTEXT *ctx, const uint8_t *aad, size_t len);
/* 0 when the message would pass its limit; the context is then unchanged. */
OPENSSL_EXPORT int CRYPTO_gcm128_encrypt(GCM128_CONTEXT *ctx, const void *key,
                                         const uint8_t *in, uint8_t *out, size_t len);
OPENSSL_EXPORT int CRYPTO_gcm128_decrypt(GCM128_CONTEXT *ctx, const void *key,
                                         const uint8_t *in, uint8_t *out, size_t len);
OPENSSL_EXPORT int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT *ctx, const void *key,
                                               const uint8_t *in, uint8_t *out, size_t len,
                                               ctr32_blocks_fn stream);
OPENSSL_EXPORT int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT *ctx, const void *key,
                                               const uint8_t *in, uint8_t *out, size_t len,
                                               ctr32_blocks_fn stream);
/* 1 when the first |len| bytes of the tag equal |tag|; 0 for a mismatch, a null tag, or a
 * length of 0 or above 16. */
OPENSSL_EXPORT int CRYPTO_gcm128_finish(GCM128_CONTEXT *ctx, const uint8_t *tag, size_t len);
OPENSSL_EXPORT void CRYPTO_gcm128_tag(GCM128_CONTEXT *ctx, uint8_t *tag, size_t len);

void CRYPTO_ghash_init(ghash_mult_fn *out_mult, ghash_blocks_fn *out_hash, u128 out_table[16],
                       int *out_is_avx, const uint8_t gcm_key[16]);
void CRYPTO_gcm128_init_key(GCM128_KEY *gcm_key, const void *key, block128_fn block,
                            int block_is_hwaes);
int crypto_gcm_avx512_enabled(void);
int crypto_gcm_clmul_enabled(void);

void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t *inp, size_t len);

/* The x86-64 GHASH kernels, each with a table layout of its own: carry-less multiplication
 * (H'^1..H'^4, 4 blocks per reduction), the same with AVX (H'^1..H'^8, 8 blocks), and the
 * SSSE3 table method. The many-block functions take a positive multiple of 16. */
void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_clmul(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in, size_t len);
void gcm_init_avx(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_avx(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in, size_t len);
void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in, size_t len);

/* Fused AES-CTR and GHASH over the largest multiple of 96 bytes of |len| (nothing below 288
 * bytes for encryption, 96 for decryption), with an AES-NI key schedule and a table of the
 * AVX GHASH. |ivec| holds the next counter block and |Xi| the accumulator, both updated.
 * Returns the bytes processed. */
size_t aesni_gcm_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                         uint8_t ivec[16], const u128 Htable[16], uint8_t Xi[16]);
size_t aesni_gcm_decrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                         uint8_t ivec[16], const u128 Htable[16], uint8_t Xi[16]);

/* POLYVAL (RFC 8452) over the GHASH functions. */
struct polyval_ctx {
  uint8_t accumulator[16]; /* in GHASH byte order */
  u128 hash_table[16];
  ghash_mult_fn gmult;
  ghash_blocks_fn ghash;
};
typedef struct polyval_ctx POLYVAL_STATE;

void CRYPTO_POLYVAL_init(struct polyval_ctx *ctx, const uint8_t key[16]);
void CRYPTO_POLYVAL_update_blocks(struct polyval_ctx *ctx, const uint8_t *in, size_t in_len);
void CRYPTO_POLYVAL_finish(const struct polyval_ctx *ctx, uint8_t out[16]);

#if defined(__cplusplus)
}
#endif

#endif
