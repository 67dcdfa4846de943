/* The fused AES-GCM kernels: six counter blocks of AES-NI encryption interleaved with the
 * GHASH of six ciphertext blocks, one reduction per six blocks, over the AVX GHASH table
 * (H'^1..H'^6 and their Karatsuba words, see ghash_x86.c). Decryption hashes the ciphertext
 * it decrypts; encryption hashes, while encrypting one group, the group it produced before. */

#include "internal.h"

#include <openssl/aes.h>

#include "../../internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define FUSED_TARGET __attribute__((target("aes,pclmul,avx,sse4.1,ssse3")))

#define GROUP 6
#define GROUP_BYTES (16 * GROUP)

FUSED_TARGET static inline __m128i bswap128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

/* H'^(k+1) and its Karatsuba word in the low lane; the fourth pair's word is stored the
 * other way round, but only the first three pairs are read here. */
typedef struct {
  __m128i power[GROUP];
  __m128i kword[GROUP];
} fused_powers;

FUSED_TARGET static void load_powers(fused_powers *p, const u128 *t) {
  for (int k = 0; k < GROUP; k++) {
    p->power[k] = _mm_loadu_si128((const __m128i *)&t[3 * (k / 2) + (k % 2)]);
    const __m128i e = _mm_loadu_si128((const __m128i *)&t[3 * (k / 2) + 2]);
    p->kword[k] = (k % 2) ? _mm_srli_si128(e, 8) : e;
  }
}

/* The six counter blocks from |ctr| on: the last four bytes count big-endian modulo 2^32,
 * the first twelve never change. */
FUSED_TARGET static inline void counter_blocks(__m128i b[GROUP], __m128i prefix, uint32_t ctr) {
  for (int j = 0; j < GROUP; j++) {
    b[j] = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr + (uint32_t)j), 3);
  }
}

/* Encrypts the six blocks in |b| in place; when |c| is given, folds those six ciphertext
 * blocks (the first XORed with |*x|) into |*x| meanwhile. */
FUSED_TARGET static inline void aes_ghash_group(const AES_KEY *key, __m128i b[GROUP],
                                                const uint8_t *c, __m128i *x,
                                                const fused_powers *p) {
  const __m128i *rk = (const __m128i *)key->round_keys;
  const unsigned rounds = key->rounds;
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  const __m128i k0 = _mm_loadu_si128(&rk[0]);
  for (int j = 0; j < GROUP; j++) {
    b[j] = _mm_xor_si128(b[j], k0);
  }
  for (unsigned r = 1; r <= rounds; r++) {
    const __m128i k = _mm_loadu_si128(&rk[r]);
    for (int j = 0; j < GROUP; j++) {
      b[j] = _mm_aesenc_si128(b[j], k);
    }
    /* One block of hashing per round: the multiplier works while AES waits. */
    if (c != NULL && r <= GROUP) {
      const int j = (int)r - 1;
      __m128i v = bswap128(_mm_loadu_si128((const __m128i *)(c + 16 * j)));
      if (j == 0) {
        v = _mm_xor_si128(v, *x);
      }
      const __m128i h = p->power[GROUP - 1 - j];
      const __m128i vk = _mm_xor_si128(v, _mm_shuffle_epi32(v, 0x4e));
      lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(v, h, 0x00));
      hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(v, h, 0x11));
      mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(vk, p->kword[GROUP - 1 - j], 0x00));
    }
  }
  const __m128i klast = _mm_loadu_si128(&rk[rounds + 1]);
  for (int j = 0; j < GROUP; j++) {
    b[j] = _mm_aesenclast_si128(b[j], klast);
  }
  if (c != NULL) {
    /* The Karatsuba middle, then the reduction by x^128 + x^127 + x^126 + x^121 + 1. */
    mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    const __m128i poly = _mm_set_epi64x(0, (long long)UINT64_C(0xc200000000000000));
    const __m128i t = _mm_clmulepi64_si128(lo, poly, 0x00);
    lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
    const __m128i u = _mm_clmulepi64_si128(lo, poly, 0x01);
    *x = _mm_xor_si128(_mm_xor_si128(hi, lo), _mm_xor_si128(u, _mm_srli_si128(t, 8)));
  }
}

/* Folds six ciphertext blocks without encrypting anything. */
FUSED_TARGET static inline void ghash_group(const uint8_t *c, __m128i *x,
                                            const fused_powers *p) {
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  for (int j = 0; j < GROUP; j++) {
    __m128i v = bswap128(_mm_loadu_si128((const __m128i *)(c + 16 * j)));
    if (j == 0) {
      v = _mm_xor_si128(v, *x);
    }
    const __m128i h = p->power[GROUP - 1 - j];
    const __m128i vk = _mm_xor_si128(v, _mm_shuffle_epi32(v, 0x4e));
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(v, h, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(v, h, 0x11));
    mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(vk, p->kword[GROUP - 1 - j], 0x00));
  }
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_set_epi64x(0, (long long)UINT64_C(0xc200000000000000));
  const __m128i t = _mm_clmulepi64_si128(lo, poly, 0x00);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  const __m128i u = _mm_clmulepi64_si128(lo, poly, 0x01);
  *x = _mm_xor_si128(_mm_xor_si128(hi, lo), _mm_xor_si128(u, _mm_srli_si128(t, 8)));
}

FUSED_TARGET static inline void xor_out(uint8_t *out, const uint8_t *in, const __m128i b[GROUP]) {
  /* All six input blocks are read before any output is written: in and out may coincide. */
  __m128i v[GROUP];
  for (int j = 0; j < GROUP; j++) {
    v[j] = _mm_loadu_si128((const __m128i *)(in + 16 * j));
  }
  for (int j = 0; j < GROUP; j++) {
    _mm_storeu_si128((__m128i *)(out + 16 * j), _mm_xor_si128(v[j], b[j]));
  }
}

FUSED_TARGET size_t aesni_gcm_decrypt(const uint8_t *in, uint8_t *out, size_t len,
                                      const void *key_v, uint8_t ivec[16],
                                      const u128 Htable[16], uint8_t Xi[16]) {
  if (len < GROUP_BYTES) {
    return 0;
  }
  const AES_KEY *key = key_v;
  const size_t total = len - len % GROUP_BYTES;
  fused_powers p;
  load_powers(&p, Htable);
  __m128i x = bswap128(_mm_loadu_si128((const __m128i *)Xi));
  const __m128i prefix = _mm_loadu_si128((const __m128i *)ivec);
  uint32_t ctr = CRYPTO_load_u32_be(ivec + 12);
  for (size_t done = 0; done < total; done += GROUP_BYTES) {
    __m128i b[GROUP];
    counter_blocks(b, prefix, ctr);
    aes_ghash_group(key, b, in + done, &x, &p);
    xor_out(out + done, in + done, b);
    ctr += GROUP;
  }
  _mm_storeu_si128((__m128i *)Xi, bswap128(x));
  CRYPTO_store_u32_be(ivec + 12, ctr);
  return total;
}

FUSED_TARGET size_t aesni_gcm_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                      const void *key_v, uint8_t ivec[16],
                                      const u128 Htable[16], uint8_t Xi[16]) {
  if (len < 3 * GROUP_BYTES) {
    return 0;
  }
  const AES_KEY *key = key_v;
  const size_t total = len - len % GROUP_BYTES;
  fused_powers p;
  load_powers(&p, Htable);
  __m128i x = bswap128(_mm_loadu_si128((const __m128i *)Xi));
  const __m128i prefix = _mm_loadu_si128((const __m128i *)ivec);
  uint32_t ctr = CRYPTO_load_u32_be(ivec + 12);
  __m128i b[GROUP];
  counter_blocks(b, prefix, ctr);
  aes_ghash_group(key, b, NULL, &x, &p);
  xor_out(out, in, b);
  ctr += GROUP;
  for (size_t done = GROUP_BYTES; done < total; done += GROUP_BYTES) {
    counter_blocks(b, prefix, ctr);
    aes_ghash_group(key, b, out + done - GROUP_BYTES, &x, &p);
    xor_out(out + done, in + done, b);
    ctr += GROUP;
  }
  ghash_group(out + total - GROUP_BYTES, &x, &p);
  _mm_storeu_si128((__m128i *)Xi, bswap128(x));
  CRYPTO_store_u32_be(ivec + 12, ctr);
  return total;
}

#endif
