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

FUSED_TARGET static inline __attribute__((always_inline)) __m128i bswap128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

/* H'^1..H'^6, and the Karatsuba words of each pair in one register (the first power's in
 * the low lane). */
typedef struct {
  __m128i power[GROUP];
  __m128i kpair[GROUP / 2];
} fused_powers;

FUSED_TARGET static void load_powers(fused_powers *p, const u128 *t) {
  for (int k = 0; k < GROUP; k++) {
    p->power[k] = _mm_loadu_si128((const __m128i *)&t[3 * (k / 2) + (k % 2)]);
  }
  for (int i = 0; i < GROUP / 2; i++) {
    p->kpair[i] = _mm_loadu_si128((const __m128i *)&t[3 * i + 2]);
  }
}

#define FUSED_INLINE FUSED_TARGET static inline __attribute__((always_inline))

/* Six blocks held in registers. */
typedef struct {
  __m128i b0, b1, b2, b3, b4, b5;
} group6;

/* The six counter blocks from |ctr| on: the last four bytes count big-endian modulo 2^32,
 * the first twelve never change. While the last byte cannot overflow within the group, the
 * increments are added to that byte directly, which needs no byte shuffles; otherwise each
 * block is built from the full 32-bit counter. */
FUSED_INLINE group6 counter_blocks(__m128i prefix, uint32_t ctr) {
  group6 g;
  if ((ctr & 0xff) <= 0xff - (GROUP - 1)) {
    const __m128i base = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr), 3);
    g.b0 = base;
    g.b1 = _mm_add_epi8(base, _mm_set_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    g.b2 = _mm_add_epi8(base, _mm_set_epi8(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    g.b3 = _mm_add_epi8(base, _mm_set_epi8(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    g.b4 = _mm_add_epi8(base, _mm_set_epi8(4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    g.b5 = _mm_add_epi8(base, _mm_set_epi8(5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    return g;
  }
  g.b0 = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr), 3);
  g.b1 = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr + 1), 3);
  g.b2 = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr + 2), 3);
  g.b3 = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr + 3), 3);
  g.b4 = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr + 4), 3);
  g.b5 = _mm_insert_epi32(prefix, (int)CRYPTO_bswap4(ctr + 5), 3);
  return g;
}

/* One operation with the same second operand on each of the six blocks. */
#define EACH6(g, op, k)            \
  do {                             \
    const __m128i k_ = (k);        \
    (g).b0 = op((g).b0, k_);       \
    (g).b1 = op((g).b1, k_);       \
    (g).b2 = op((g).b2, k_);       \
    (g).b3 = op((g).b3, k_);       \
    (g).b4 = op((g).b4, k_);       \
    (g).b5 = op((g).b5, k_);       \
  } while (0)

#define ENC_ROUND(g, k) EACH6(g, _mm_aesenc_si128, k)

/* Karatsuba product of ciphertext block j (the first XORed with the accumulator) with
 * H'^(6-j), added to the running sums. */
FUSED_INLINE void hash_step(const uint8_t *c, int j, __m128i x, const fused_powers *p,
                            __m128i *lo, __m128i *mid, __m128i *hi) {
  __m128i v = bswap128(_mm_loadu_si128((const __m128i *)(c + 16 * j)));
  if (j == 0) {
    v = _mm_xor_si128(v, x);
  }
  const int k = GROUP - 1 - j;
  const __m128i h = p->power[k];
  const __m128i vk = _mm_xor_si128(v, _mm_shuffle_epi32(v, 0x4e));
  *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(v, h, 0x00));
  *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(v, h, 0x11));
  const __m128i m = (k % 2) ? _mm_clmulepi64_si128(vk, p->kpair[k / 2], 0x10)
                            : _mm_clmulepi64_si128(vk, p->kpair[k / 2], 0x00);
  *mid = _mm_xor_si128(*mid, m);
}

/* The Karatsuba middle, then the reduction by x^128 + x^127 + x^126 + x^121 + 1. */
FUSED_INLINE __m128i hash_reduce(__m128i lo, __m128i mid, __m128i hi) {
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_set_epi64x(0, (long long)UINT64_C(0xc200000000000000));
  const __m128i t = _mm_clmulepi64_si128(lo, poly, 0x00);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  const __m128i u = _mm_clmulepi64_si128(lo, poly, 0x01);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), _mm_xor_si128(u, _mm_srli_si128(t, 8)));
}

/* Encrypts the six blocks of |g|; when |c| is given, folds those six ciphertext blocks
 * into |*x| meanwhile, one block per AES round. */
FUSED_INLINE void aes_ghash_group(const AES_KEY *key, group6 *g, const uint8_t *c, __m128i *x,
                                  const fused_powers *p) {
  const __m128i *rk = (const __m128i *)key->round_keys;
  const unsigned rounds = key->rounds;
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  EACH6(*g, _mm_xor_si128, _mm_loadu_si128(&rk[0]));
#define ROUND_AND_HASH(r)                                 \
  ENC_ROUND(*g, _mm_loadu_si128(&rk[r]));                 \
  if (c != NULL) {                                        \
    hash_step(c, (r) - 1, *x, p, &lo, &mid, &hi);         \
  }
  ROUND_AND_HASH(1)
  ROUND_AND_HASH(2)
  ROUND_AND_HASH(3)
  ROUND_AND_HASH(4)
  ROUND_AND_HASH(5)
  ROUND_AND_HASH(6)
#undef ROUND_AND_HASH
  ENC_ROUND(*g, _mm_loadu_si128(&rk[7]));
  ENC_ROUND(*g, _mm_loadu_si128(&rk[8]));
  ENC_ROUND(*g, _mm_loadu_si128(&rk[9]));
  if (rounds > 9) {
    ENC_ROUND(*g, _mm_loadu_si128(&rk[10]));
    ENC_ROUND(*g, _mm_loadu_si128(&rk[11]));
    if (rounds > 11) {
      ENC_ROUND(*g, _mm_loadu_si128(&rk[12]));
      ENC_ROUND(*g, _mm_loadu_si128(&rk[13]));
    }
  }
  EACH6(*g, _mm_aesenclast_si128, _mm_loadu_si128(&rk[rounds + 1]));
  if (c != NULL) {
    *x = hash_reduce(lo, mid, hi);
  }
}

/* Folds six ciphertext blocks without encrypting anything. */
FUSED_INLINE void ghash_group(const uint8_t *c, __m128i *x, const fused_powers *p) {
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  for (int j = 0; j < GROUP; j++) {
    hash_step(c, j, *x, p, &lo, &mid, &hi);
  }
  *x = hash_reduce(lo, mid, hi);
}

FUSED_INLINE void xor_out(uint8_t *out, const uint8_t *in, const group6 *g) {
  /* All six input blocks are read before any output is written: in and out may coincide. */
  const __m128i v0 = _mm_loadu_si128((const __m128i *)(in + 0));
  const __m128i v1 = _mm_loadu_si128((const __m128i *)(in + 16));
  const __m128i v2 = _mm_loadu_si128((const __m128i *)(in + 32));
  const __m128i v3 = _mm_loadu_si128((const __m128i *)(in + 48));
  const __m128i v4 = _mm_loadu_si128((const __m128i *)(in + 64));
  const __m128i v5 = _mm_loadu_si128((const __m128i *)(in + 80));
  _mm_storeu_si128((__m128i *)(out + 0), _mm_xor_si128(v0, g->b0));
  _mm_storeu_si128((__m128i *)(out + 16), _mm_xor_si128(v1, g->b1));
  _mm_storeu_si128((__m128i *)(out + 32), _mm_xor_si128(v2, g->b2));
  _mm_storeu_si128((__m128i *)(out + 48), _mm_xor_si128(v3, g->b3));
  _mm_storeu_si128((__m128i *)(out + 64), _mm_xor_si128(v4, g->b4));
  _mm_storeu_si128((__m128i *)(out + 80), _mm_xor_si128(v5, g->b5));
}

/* What one call carries from group to group: the key powers, the accumulator and the
 * counter. */
typedef struct {
  fused_powers p;
  __m128i x, prefix;
  uint32_t ctr;
} fused_state;

FUSED_INLINE void fused_begin(fused_state *st, const uint8_t ivec[16], const u128 Htable[16],
                              const uint8_t Xi[16]) {
  load_powers(&st->p, Htable);
  st->x = bswap128(_mm_loadu_si128((const __m128i *)Xi));
  st->prefix = _mm_loadu_si128((const __m128i *)ivec);
  st->ctr = CRYPTO_load_u32_be(ivec + 12);
}

FUSED_INLINE void fused_end(const fused_state *st, uint8_t ivec[16], uint8_t Xi[16]) {
  _mm_storeu_si128((__m128i *)Xi, bswap128(st->x));
  CRYPTO_store_u32_be(ivec + 12, st->ctr);
}

FUSED_TARGET size_t aesni_gcm_decrypt(const uint8_t *in, uint8_t *out, size_t len,
                                      const void *key_v, uint8_t ivec[16],
                                      const u128 Htable[16], uint8_t Xi[16]) {
  if (len < GROUP_BYTES) {
    return 0;
  }
  const AES_KEY *key = key_v;
  const size_t total = len - len % GROUP_BYTES;
  fused_state st;
  fused_begin(&st, ivec, Htable, Xi);
  for (size_t done = 0; done < total; done += GROUP_BYTES) {
    group6 g = counter_blocks(st.prefix, st.ctr);
    aes_ghash_group(key, &g, in + done, &st.x, &st.p);
    xor_out(out + done, in + done, &g);
    st.ctr += GROUP;
  }
  fused_end(&st, ivec, Xi);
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
  fused_state st;
  fused_begin(&st, ivec, Htable, Xi);
  group6 g = counter_blocks(st.prefix, st.ctr);
  aes_ghash_group(key, &g, NULL, &st.x, &st.p);
  xor_out(out, in, &g);
  st.ctr += GROUP;
  for (size_t done = GROUP_BYTES; done < total; done += GROUP_BYTES) {
    /* Each group hashes the ciphertext of the group before it. */
    g = counter_blocks(st.prefix, st.ctr);
    aes_ghash_group(key, &g, out + done - GROUP_BYTES, &st.x, &st.p);
    xor_out(out + done, in + done, &g);
    st.ctr += GROUP;
  }
  ghash_group(out + total - GROUP_BYTES, &st.x, &st.p);
  fused_end(&st, ivec, Xi);
  return total;
}

#endif
