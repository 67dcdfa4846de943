#ifndef KRYPTAL_CRYPTO_GCM_AVX512_INTERNAL_H
#define KRYPTAL_CRYPTO_GCM_AVX512_INTERNAL_H

/* Shared by the GHASH helpers and the AES-GCM kernels: constant tables, the carry-less
 * multiply with its two-step reduction, and lane helpers.
 *
 * Values are held in reflected form (a block's bytes reversed, so that the lane's 128-bit
 * little-endian number is the block read big-endian) and hash-key powers in key form (the
 * reflected form shifted left by one bit, POLY folded in on carry), so the product of a
 * reflected value and a key form is the reflected field product. */

#include <immintrin.h>
#include <stdint.h>

#include "gcm_avx512.h"

#define AVX512_TARGET \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,vaes,vpclmulqdq,aes,pclmul")))
#define AVX512_INLINE static inline __attribute__((always_inline)) AVX512_TARGET

/* Each table is 64 bytes on a 64-byte boundary; lane l is bytes 16l to 16l + 15. */
static const uint8_t POLY[64] __attribute__((aligned(64))) = {
    0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2};
static const uint8_t POLY2[64] __attribute__((aligned(64))) = {
    0, 0, 0, 0xC2, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2,
    0, 0, 0, 0xC2, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2,
    0, 0, 0, 0xC2, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2,
    0, 0, 0, 0xC2, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2};
static const uint8_t TWOONE[64] __attribute__((aligned(64))) = {
    0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
static const uint8_t SHUF_MASK[64] __attribute__((aligned(64))) = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
/* SHIFT_MASK, ALL_F and ZERO must be contiguous: the partial-block continuation reads 16
 * bytes at SHIFT_MASK + k and at ALL_F + j for k and j from 0 to 16. */
static const uint8_t SHIFT_MASK_ALL_F_ZERO[48] __attribute__((aligned(64))) = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#define SHIFT_MASK (SHIFT_MASK_ALL_F_ZERO)
#define ALL_F (SHIFT_MASK_ALL_F_ZERO + 16)
#define ZERO (SHIFT_MASK_ALL_F_ZERO + 32)
static const uint8_t ONEf[16] __attribute__((aligned(16))) = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
/* Counter steps on the byte-reversed counter block: 32-bit lane additions that change only
 * the block counter. */
static const uint8_t ddq_add_1234[64] __attribute__((aligned(64))) = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static const uint8_t ddq_add_5678[64] __attribute__((aligned(64))) = {
    5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static const uint8_t ddq_add_8888[64] __attribute__((aligned(64))) = {
    8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

static const uint8_t ddq_add_4444[64] __attribute__((aligned(64))) = {
    4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
/* The fast steps on counter blocks in AES input form: byte 15 only, for counters whose low
 * byte cannot carry. */
static const uint8_t ddq_addbe_1234[64] __attribute__((aligned(64))) = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
static const uint8_t ddq_addbe_4444[64] __attribute__((aligned(64))) = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};

/* Byte masks selecting the first n bytes of a block (n <= 16) or of a group (n <= 64). */
static inline __mmask16 byte_len_to_mask(unsigned n) { return (__mmask16)((1u << n) - 1); }
static inline __mmask64 byte64_len_to_mask(unsigned n) {
  return n >= 64 ? ~(__mmask64)0 : (((__mmask64)1 << n) - 1);
}

AVX512_INLINE __m128i reflect128(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_load_si128((const __m128i *)SHUF_MASK));
}
AVX512_INLINE __m512i reflect512(__m512i x) {
  return _mm512_shuffle_epi8(x, _mm512_load_si512((const void *)SHUF_MASK));
}

/* The two reduction steps of a 256-bit product (|high|, |low|) by POLY2, lane by lane. The
 * steps are apart so that a pass can place them between different AES rounds. */
AVX512_INLINE __m128i reduce128_step1(__m128i low) {
  const __m128i poly2 = _mm_load_si128((const __m128i *)POLY2);
  const __m128i t = _mm_clmulepi64_si128(poly2, low, 0x01);
  return _mm_xor_si128(low, _mm_slli_si128(t, 8));
}
AVX512_INLINE __m128i reduce128_step2(__m128i high, __m128i low) {
  const __m128i poly2 = _mm_load_si128((const __m128i *)POLY2);
  const __m128i u = _mm_srli_si128(_mm_clmulepi64_si128(poly2, low, 0x00), 4);
  const __m128i w = _mm_slli_si128(_mm_clmulepi64_si128(poly2, low, 0x10), 4);
  return _mm_ternarylogic_epi64(high, u, w, 0x96);
}
AVX512_INLINE __m128i reduce128(__m128i high, __m128i low) {
  return reduce128_step2(high, reduce128_step1(low));
}
AVX512_INLINE __m512i reduce512(__m512i high, __m512i low) {
  const __m512i poly2 = _mm512_load_si512((const void *)POLY2);
  const __m512i t = _mm512_clmulepi64_epi128(poly2, low, 0x01);
  low = _mm512_xor_si512(low, _mm512_bslli_epi128(t, 8));
  const __m512i u = _mm512_bsrli_epi128(_mm512_clmulepi64_epi128(poly2, low, 0x00), 4);
  const __m512i w = _mm512_bslli_epi128(_mm512_clmulepi64_epi128(poly2, low, 0x10), 4);
  return _mm512_ternarylogic_epi64(high, u, w, 0x96);
}

/* GHASH multiply, four products per block, fully reduced. */
AVX512_INLINE __m128i gmul128(__m128i a, __m128i b) {
  const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
  const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
  const __m128i mid =
      _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
  return reduce128(_mm_xor_si128(hi, _mm_srli_si128(mid, 8)),
                   _mm_xor_si128(lo, _mm_slli_si128(mid, 8)));
}
AVX512_INLINE __m512i gmul512(__m512i a, __m512i b) {
  const __m512i hi = _mm512_clmulepi64_epi128(a, b, 0x11);
  const __m512i lo = _mm512_clmulepi64_epi128(a, b, 0x00);
  const __m512i mid =
      _mm512_xor_si512(_mm512_clmulepi64_epi128(a, b, 0x01), _mm512_clmulepi64_epi128(a, b, 0x10));
  return reduce512(_mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8)),
                   _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8)));
}

/* Unreduced product sums of many blocks: one reduction serves them all. */
typedef struct {
  __m512i hi, lo, mid;
} ghash_sums;

AVX512_INLINE void sums_clear(ghash_sums *s) {
  s->hi = s->lo = s->mid = _mm512_setzero_si512();
}
/* Adds the four products of each lane of |x| (reflected blocks) and |h| (powers). */
AVX512_INLINE void sums_add(ghash_sums *s, __m512i x, __m512i h) {
  s->hi = _mm512_xor_si512(s->hi, _mm512_clmulepi64_epi128(x, h, 0x11));
  s->lo = _mm512_xor_si512(s->lo, _mm512_clmulepi64_epi128(x, h, 0x00));
  s->mid = _mm512_ternarylogic_epi64(s->mid, _mm512_clmulepi64_epi128(x, h, 0x01),
                                     _mm512_clmulepi64_epi128(x, h, 0x10), 0x96);
}
AVX512_INLINE __m128i xor_lanes(__m512i x) {
  const __m256i t = _mm256_xor_si256(_mm512_castsi512_si256(x), _mm512_extracti64x4_epi64(x, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}
/* Folds the middle sum into the halves, the lanes into one value, and reduces once. */
AVX512_INLINE __m128i sums_reduce(const ghash_sums *s) {
  const __m512i hi = _mm512_xor_si512(s->hi, _mm512_bsrli_epi128(s->mid, 8));
  const __m512i lo = _mm512_xor_si512(s->lo, _mm512_bslli_epi128(s->mid, 8));
  return reduce128(xor_lanes(hi), xor_lanes(lo));
}
/* Adds the products of four groups of blocks (|x0| XORed into the first) with four groups of
 * powers read from |powers| on (any 16-byte boundary) to |s|. */
AVX512_INLINE void sums_add_groups(ghash_sums *s, const __m512i *groups, __m512i x0,
                                   const uint8_t *powers) {
  #pragma GCC unroll 4
  for (int g = 0; g < 4; g++) {
    const __m512i x = g == 0 ? _mm512_xor_si512(groups[0], x0) : groups[g];
    sums_add(s, x, _mm512_loadu_si512(powers + 64 * g));
  }
}

/* The stacked key powers of one call: slot j holds H^(48 - j), group g slots 4g to 4g + 3;
 * slots 32 to 47 copy the table. */
typedef struct {
  __m512i group[12];
} stacked_powers;

/* Slots 16 to 47, and with |all48| slots 0 to 15 too, built down from the table by two
 * alternating chains of multiplies by H^8. */
AVX512_INLINE void build_powers(stacked_powers *f, const u128 *table, int all48) {
  #pragma GCC unroll 4
  for (int g = 0; g < 4; g++) {
    f->group[8 + g] = _mm512_loadu_si512(&table[4 * g]);
  }
  const __m512i p = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)&table[8]));
  f->group[7] = gmul512(f->group[9], p);
  f->group[6] = gmul512(f->group[8], p);
  f->group[5] = gmul512(f->group[7], p);
  f->group[4] = gmul512(f->group[6], p);
  if (all48) {
    f->group[3] = gmul512(f->group[5], p);
    f->group[2] = gmul512(f->group[4], p);
    f->group[1] = gmul512(f->group[3], p);
    f->group[0] = gmul512(f->group[2], p);
  }
}

/* |count| (0 to 4) consecutive table entries from |entry| on, zero in the other lanes;
 * nothing outside those entries is read. */
AVX512_INLINE __m512i load_powers(const u128 *table, int entry, int count) {
  if (count <= 0) {
    return _mm512_setzero_si512();
  }
  return _mm512_maskz_loadu_epi64((__mmask8)((1u << (2 * count)) - 1), &table[entry]);
}

/* Lane |lane| (0 to 3) of |x| in every lane. */
AVX512_INLINE __m512i broadcast_lane(__m512i x, unsigned lane) {
  const __m512i idx = _mm512_add_epi64(_mm512_set_epi64(1, 0, 1, 0, 1, 0, 1, 0),
                                       _mm512_set1_epi64(2 * (long long)lane));
  return _mm512_permutexvar_epi64(idx, x);
}
/* Lane |lane| (0 to 3) of |x|. */
AVX512_INLINE __m128i lane_of(__m512i x, unsigned lane) {
  return _mm512_castsi512_si128(broadcast_lane(x, lane));
}

/* Counter blocks of the |n| (1 to 16) blocks after the counter register |*ctr| (AES input
 * form in every lane), in |v| = ceil(n / 4) vectors. When the low byte |*low| cannot carry,
 * the fast step adds to byte 15 directly; otherwise the 32-bit block counter is stepped in
 * the stored form, where it wraps modulo 2^32 and the other 96 bits never change. |*ctr|
 * becomes the counter block of block n and |*low| its low byte. */
AVX512_INLINE void next_counters(__m512i *ctr, unsigned *low, const unsigned n, __m512i *b,
                                 const int v) {
  if (*low + n < 256) {
    b[0] = _mm512_add_epi32(*ctr, _mm512_load_si512((const void *)ddq_addbe_1234));
    #pragma GCC unroll 4
    for (int t = 1; t < v; t++) {
      b[t] = _mm512_add_epi32(b[t - 1], _mm512_load_si512((const void *)ddq_addbe_4444));
    }
  } else {
    b[0] = _mm512_add_epi32(reflect512(*ctr), _mm512_load_si512((const void *)ddq_add_1234));
    #pragma GCC unroll 4
    for (int t = 1; t < v; t++) {
      b[t] = _mm512_add_epi32(b[t - 1], _mm512_load_si512((const void *)ddq_add_4444));
    }
    #pragma GCC unroll 4
    for (int t = 0; t < v; t++) {
      b[t] = reflect512(b[t]);
    }
  }
  *ctr = broadcast_lane(b[v - 1], (n - 1) % 4);
  *low = (*low + n) & 0xFF;
}

#endif
