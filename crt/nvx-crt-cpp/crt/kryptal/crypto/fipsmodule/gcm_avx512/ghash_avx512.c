/* GHASH on 512-bit vectors: the key table, the single-block multiply, bulk hashing with one
 * reduction per pass of up to 48 blocks, and the IV set-up. */

#include "internal.h"

#if defined(KRYPTAL_GCM_AVX512)

#include <openssl/mem.h>

/* Key form of H: the reflected value shifted left by one bit, POLY folded in when bit 127
 * was set; the fold is a mask, not a branch. */
AVX512_INLINE __m128i key_form(__m128i v) {
  const __m128i carries = _mm_srli_epi64(v, 63);
  __m128i shifted = _mm_or_si128(_mm_slli_epi64(v, 1), _mm_slli_si128(carries, 8));
  /* Words 0 and 3 = bit 127, words 1 and 2 = 0, compared with TWOONE. */
  const __m128i c = _mm_shuffle_epi32(carries, 0x96);
  const __m128i mask = _mm_cmpeq_epi32(c, _mm_load_si128((const __m128i *)TWOONE));
  return _mm_xor_si128(shifted, _mm_and_si128(mask, _mm_load_si128((const __m128i *)POLY)));
}

AVX512_TARGET void gcm_init_avx512(u128 Htable[16], const uint64_t H[2]) {
  const __m128i k1 = key_form(_mm_set_epi64x((long long)H[0], (long long)H[1]));
  const __m128i k2 = gmul128(k1, k1);
  /* (K2, K1) x (K2, K2) = (K4, K3). */
  const __m256i k43 = _mm256_inserti128_si256(
      _mm256_castsi128_si256(gmul128(k2, k2)), gmul128(k1, k2), 1);
  const __m512i k4321 = _mm512_inserti64x4(
      _mm512_castsi256_si512(k43), _mm256_inserti128_si256(_mm256_castsi128_si256(k2), k1, 1), 1);
  const __m512i k4 = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k43));
  const __m512i k8765 = gmul512(k4321, k4);
  const __m512i k8 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(k8765));
  const __m512i k12_9 = gmul512(k4321, k8);
  const __m512i k16_13 = gmul512(k8765, k8);
  _mm512_storeu_si512(&Htable[0], k16_13);
  _mm512_storeu_si512(&Htable[4], k12_9);
  _mm512_storeu_si512(&Htable[8], k8765);
  _mm512_storeu_si512(&Htable[12], k4321);
}

AVX512_TARGET void gcm_gmult_avx512(uint8_t Xi[16], const u128 Htable[16]) {
  const __m128i x = reflect128(_mm_loadu_si128((const __m128i *)Xi));
  const __m128i h = _mm_loadu_si128((const __m128i *)&Htable[15]);
  _mm_storeu_si128((__m128i *)Xi, reflect128(gmul128(x, h)));
}

/* One pass over |groups| groups of four whole blocks; group g meets power group |pw|[g]. */
AVX512_INLINE __m128i hash_pass(__m128i hash, const uint8_t *in, const __m512i *pw, int groups) {
  ghash_sums s;
  sums_clear(&s);
  for (int g = 0; g < groups; g++) {
    __m512i x = reflect512(_mm512_loadu_si512(in + 64 * g));
    if (g == 0) {
      x = _mm512_xor_si512(x, _mm512_zextsi128_si512(hash));
    }
    sums_add(&s, x, pw[g]);
  }
  return sums_reduce(&s);
}

/* The last 1 to 255 bytes: n blocks (the last zero-padded), block i times H^(n - i). */
AVX512_INLINE __m128i hash_tail(__m128i hash, const u128 *table, const uint8_t *in, size_t r) {
  const int n = (int)((r + 15) / 16);
  const int v = (n + 3) / 4;
  ghash_sums s;
  sums_clear(&s);
  for (int k = 0; k < v; k++) {
    const __mmask64 m = k < v - 1 ? ~(__mmask64)0 : byte64_len_to_mask((unsigned)(r - 64 * k));
    __m512i x = reflect512(_mm512_maskz_loadu_epi8(m, in + 64 * k));
    if (k == 0) {
      x = _mm512_xor_si512(x, _mm512_zextsi128_si512(hash));
    }
    const int first = 16 - n + 4 * k;
    sums_add(&s, x, load_powers(table, first, n - 4 * k < 4 ? n - 4 * k : 4));
  }
  return sums_reduce(&s);
}

/* Folds |len| bytes into the reflected |hash|. The stacked powers are built at most once
 * and wiped by the caller. */
AVX512_INLINE __m128i ghash_body(__m128i hash, const u128 *table, const uint8_t *in, size_t len,
                                 stacked_powers *frame) {
  int built = 0;
  while (len >= 768) {
    if (!built) {
      build_powers(frame, table, 1);
      built = 1;
    }
    hash = hash_pass(hash, in, frame->group, 12);
    in += 768;
    len -= 768;
  }
  if (len >= 512) {
    if (!built) {
      build_powers(frame, table, 0);
      built = 1;
    }
    hash = hash_pass(hash, in, frame->group + 4, 8);
    in += 512;
    len -= 512;
  } else if (len >= 256) {
    __m512i tab[4];
    for (int g = 0; g < 4; g++) {
      tab[g] = _mm512_loadu_si512(&table[4 * g]);
    }
    hash = hash_pass(hash, in, tab, 4);
    in += 256;
    len -= 256;
  }
  if (len > 0) {
    hash = hash_tail(hash, table, in, len);
  }
  return hash;
}

AVX512_TARGET void gcm_ghash_avx512(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in,
                                    size_t len) {
  stacked_powers frame __attribute__((aligned(64)));
  __m128i hash = reflect128(_mm_loadu_si128((const __m128i *)Xi));
  if (len > 0) {
    hash = ghash_body(hash, Htable, in, len, &frame);
  }
  _mm_storeu_si128((__m128i *)Xi, reflect128(hash));
  if (len > 256) {
    OPENSSL_cleanse(&frame, sizeof(frame));
  }
}

/* AES of one block with |nr| rounds (10, 12 or 14), written out for each. */
AVX512_INLINE __m128i aes_block(const AES_KEY *key, __m128i x, const int nr) {
  const __m128i *rk = (const __m128i *)key->round_keys;
  x = _mm_xor_si128(x, _mm_loadu_si128(&rk[0]));
#pragma GCC unroll 14
  for (int r = 1; r < nr; r++) {
    x = _mm_aesenc_si128(x, _mm_loadu_si128(&rk[r]));
  }
  return _mm_aesenclast_si128(x, _mm_loadu_si128(&rk[nr]));
}

AVX512_TARGET void gcm_setiv_avx512(const AES_KEY *key, GCM128_CONTEXT *ctx, const uint8_t *iv,
                                    uint64_t iv_len) {
  const unsigned rounds = key->rounds;
  if (rounds != 9 && rounds != 11 && rounds != 13) {
    return; /* not a schedule of the hardware key set-up */
  }
  stacked_powers frame __attribute__((aligned(64)));
  __m128i j0;
  if (iv_len == 12) {
    /* IV || 00 00 00 01; the mask keeps the load inside the 12 IV bytes. */
    j0 = _mm_mask_loadu_epi8(_mm_load_si128((const __m128i *)ONEf), 0x0FFF, iv);
  } else {
    __m128i hash = _mm_setzero_si128();
    if (iv_len > 0) {
      hash = ghash_body(hash, ctx->key.hash_table, iv, (size_t)iv_len, &frame);
    }
    hash = _mm_xor_si128(hash, _mm_cvtsi64_si128((long long)(iv_len << 3)));
    hash = gmul128(hash, _mm_loadu_si128((const __m128i *)&ctx->key.hash_table[15]));
    j0 = reflect128(hash);
  }
  __m128i mask;
  if (rounds == 9) {
    mask = aes_block(key, j0, 10);
  } else if (rounds == 11) {
    mask = aes_block(key, j0, 12);
  } else {
    mask = aes_block(key, j0, 14);
  }
  _mm_storeu_si128((__m128i *)ctx->initial_mask, mask);
  _mm_storeu_si128((__m128i *)ctx->counter_block, reflect128(j0));
  if (iv_len > 256) {
    OPENSSL_cleanse(&frame, sizeof(frame));
  }
}

#endif
