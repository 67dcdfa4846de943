#ifndef KRYPTAL_CRYPTO_CHACHA_INTERNAL_H
#define KRYPTAL_CRYPTO_CHACHA_INTERNAL_H

#include <openssl/base.h>
#include <openssl/chacha.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* One quarter round on words a, b, c and d of the 16-word state |x| (in general-purpose
 * registers wherever |x| is a local array indexed by constants). Needs CRYPTO_rotl_u32. */
#define CHACHA_QUARTERROUND(x, a, b, c, d)        \
  (x)[a] += (x)[b];                               \
  (x)[d] = CRYPTO_rotl_u32((x)[d] ^ (x)[a], 16);  \
  (x)[c] += (x)[d];                               \
  (x)[b] = CRYPTO_rotl_u32((x)[b] ^ (x)[c], 12);  \
  (x)[a] += (x)[b];                               \
  (x)[d] = CRYPTO_rotl_u32((x)[d] ^ (x)[a], 8);   \
  (x)[c] += (x)[d];                               \
  (x)[b] = CRYPTO_rotl_u32((x)[b] ^ (x)[c], 7)

/* The extended-nonce subkey: the first and last rows of the permuted state, without the
 * input added back. */
void CRYPTO_hchacha20(uint8_t out[32], const uint8_t key[32], const uint8_t nonce[16]);

/* The kernels: |len| > 0 and the counter in |counter_nonce[0]| must not pass 2^32 - 1 within
 * the call. They only read |key| and |counter_nonce|. */
typedef void (*chacha20_kernel_fn)(uint8_t *out, const uint8_t *in, size_t len,
                                   const uint32_t key[8], const uint32_t counter_nonce[4]);
void ChaCha20_ctr32_nohw(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                         const uint32_t counter_nonce[4]);
void ChaCha20_ctr32_ssse3(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                          const uint32_t counter_nonce[4]);
void ChaCha20_ctr32_ssse3_4x(uint8_t *out, const uint8_t *in, size_t len,
                             const uint32_t key[8], const uint32_t counter_nonce[4]);
/* The one-block and four-block kernels in SSE2 alone (x86-64 without SSSE3). */
void ChaCha20_ctr32_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                         const uint32_t counter_nonce[4]);
void ChaCha20_ctr32_sse2_4x(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                            const uint32_t counter_nonce[4]);
/* The four-block kernel's steps with its rounds in the AVX encoding, where AVX is enabled. */
void ChaCha20_ctr32_avx_4x(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                           const uint32_t counter_nonce[4]);
void ChaCha20_ctr32_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                         const uint32_t counter_nonce[4]);
/* Two blocks per 256-bit register, one register per state row, up to six blocks per step. */
void ChaCha20_ctr32_avx2_rows(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                              const uint32_t counter_nonce[4]);
void ChaCha20_ctr32_avx512(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                           const uint32_t counter_nonce[4]);

/* Poly1305 beside the key stream: the accumulator |h| in radix 2^64 (the top word small)
 * under the clamped key words |r| (r0, r1 and r1 + r1/4), absorbing the text at |text| one
 * step's worth at a time in each step from the |lag|-th (numbered from 0) on: 256 bytes per
 * step of the four-block kernel, 512 of the eight-block one. On return |h| holds the sum.
 * Where |then| is not NULL, the first hashed step takes its step's worth at |text| and the
 * later steps continue at |then| (text held from an earlier call, then the output). */
struct chacha20_hash {
  uint64_t h[3];
  uint64_t r[3];
  const uint8_t *text;
  size_t lag;
  const uint8_t *then;
};

/* |len| a multiple of 256 (four blocks) or 512 (eight): steps of the four-block AVX kernel and
 * of the eight-block AVX2 one, hashing as |hash| says. The AVX2 one also takes a multiple of
 * 128 where |hash->lag| is 0 or |len| holds a whole step: the pairs after its last whole step
 * (at most three) go through the rows kernel, each hashing the next 128 bytes of the text
 * where the steps left off. */
void ChaCha20_ctr32_avx_4x_hash(uint8_t *out, const uint8_t *in, size_t len,
                                const uint32_t key[8], const uint32_t counter_nonce[4],
                                struct chacha20_hash *hash);
void ChaCha20_ctr32_avx2_hash(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                              const uint32_t counter_nonce[4], struct chacha20_hash *hash);

/* AVX-512F (word 2 bit 16) on top of AVX2: clearing AVX2 turns both off. */
int chacha20_avx512_capable(void);

/* The kernel |CRYPTO_chacha_20| takes for a piece of |len| bytes on this processor. */
chacha20_kernel_fn chacha20_choose_kernel(size_t len);

#if defined(__cplusplus)
}
#endif

#endif
