/* x86-64 SHA kernels: vector message schedules (SSSE3, AVX, AVX2) and the SHA extensions. */

#include "internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "../../internal.h"
#include "sha_rounds.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

#define VEC_TARGET "ssse3"
#define VEC_SUFFIX ssse3
#include "sha_x86_vec.inc"
#undef VEC_TARGET
#undef VEC_SUFFIX

#define VEC_TARGET "avx"
#define VEC_SUFFIX avx
#include "sha_x86_vec.inc"
#undef VEC_TARGET
#undef VEC_SUFFIX

#pragma GCC diagnostic pop

void sha512_block_data_order_avx(uint64_t state[8], const uint8_t *data, size_t num) {
  sha512_vec_avx(state, data, num);
}

/* SHA-1, two blocks per pass: block 2k in the low and block 2k+1 in the high 128-bit half of
 * every schedule vector. The schedule of both runs beside the rounds of the first, as in the
 * one-block kernels, and keeps every group of the second for its rounds afterwards. With one
 * block left, the high half repeats it and its rounds are skipped. */

__attribute__((target("avx2,bmi,bmi2"))) static inline __m256i sha1_rotl_avx2(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

#define SHA1_SCHEDULE8(j)                                                                       \
  do {                                                                                          \
    if ((j) < 4) {                                                                              \
      __m256i x_ = _mm256_xor_si256(_mm256_srli_si256(v[((j) + 3) & 7], 4), v[((j) + 2) & 7]);  \
      x_ = _mm256_xor_si256(x_, _mm256_alignr_epi8(v[((j) + 1) & 7], v[(j) & 7], 8));           \
      x_ = _mm256_xor_si256(x_, v[(j) & 7]);                                                    \
      const __m256i fix_ = _mm256_slli_si256(x_, 12);                                           \
      v[((j) + 4) & 7] = _mm256_xor_si256(sha1_rotl_avx2(x_, 1), sha1_rotl_avx2(fix_, 2));      \
    } else if ((j) < 16) {                                                                      \
      __m256i x_ = _mm256_xor_si256(_mm256_alignr_epi8(v[((j) + 3) & 7], v[((j) + 2) & 7], 8),  \
                                    v[(j) & 7]);                                                \
      x_ = _mm256_xor_si256(x_, _mm256_xor_si256(v[((j) + 5) & 7], v[((j) + 4) & 7]));          \
      v[((j) + 4) & 7] = sha1_rotl_avx2(x_, 2);                                                 \
    }                                                                                           \
  } while (0)

#define SHA1_GROUP2(F, j, a, b, c, d, e)                                                        \
  do {                                                                                          \
    _mm256_store_si256((__m256i *)&wk[8 * (j)],                                                 \
                       _mm256_add_epi32(v[(j) & 7], _mm256_load_si256(                          \
                                                        (const __m256i *)&K_XX_XX[8 * ((j) / 5)]))); \
    __asm__("" : "+m"(*(uint8_t(*)[32]) & wk[8 * (j)]));                                        \
    SHA1_SCHEDULE8(j);                                                                          \
    SHA1_ROUND(F, a, b, c, d, e, wk[8 * (j) + 0]);                                              \
    SHA1_ROUND(F, e, a, b, c, d, wk[8 * (j) + 1]);                                              \
    SHA1_ROUND(F, d, e, a, b, c, wk[8 * (j) + 2]);                                              \
    SHA1_ROUND(F, c, d, e, a, b, wk[8 * (j) + 3]);                                              \
  } while (0)

#define SHA1_ROUNDS20_2(F, j)                \
  do {                                       \
    SHA1_GROUP2(F, (j) + 0, a, b, c, d, e);  \
    SHA1_GROUP2(F, (j) + 1, b, c, d, e, a);  \
    SHA1_GROUP2(F, (j) + 2, c, d, e, a, b);  \
    SHA1_GROUP2(F, (j) + 3, d, e, a, b, c);  \
    SHA1_GROUP2(F, (j) + 4, e, a, b, c, d);  \
  } while (0)

/* Rounds of the second block, from the high halves of the stored groups. */
#define SHA1_ROUNDS5_HIGH(F, t)                                          \
  do {                                                                   \
    SHA1_ROUND(F, a, b, c, d, e, wk[8 * (((t) + 0) >> 2) + 4 + (((t) + 0) & 3)]); \
    SHA1_ROUND(F, e, a, b, c, d, wk[8 * (((t) + 1) >> 2) + 4 + (((t) + 1) & 3)]); \
    SHA1_ROUND(F, d, e, a, b, c, wk[8 * (((t) + 2) >> 2) + 4 + (((t) + 2) & 3)]); \
    SHA1_ROUND(F, c, d, e, a, b, wk[8 * (((t) + 3) >> 2) + 4 + (((t) + 3) & 3)]); \
    SHA1_ROUND(F, b, c, d, e, a, wk[8 * (((t) + 4) >> 2) + 4 + (((t) + 4) & 3)]); \
  } while (0)

#define SHA1_ROUNDS20_HIGH(F, t)         \
  do {                                   \
    SHA1_ROUNDS5_HIGH(F, (t) + 0);       \
    SHA1_ROUNDS5_HIGH(F, (t) + 5);       \
    SHA1_ROUNDS5_HIGH(F, (t) + 10);      \
    SHA1_ROUNDS5_HIGH(F, (t) + 15);      \
  } while (0)

__attribute__((target("avx2,bmi,bmi2"))) void sha1_block_data_order_avx2(uint32_t state[5],
                                                                         const uint8_t *data,
                                                                         size_t num) {
  const __m256i bswap = _mm256_load_si256((const __m256i *)&K_XX_XX[32]);
  __attribute__((aligned(32))) uint32_t wk[160];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (;;) {
    const uint8_t *second = num > 1 ? data + 64 : data;
    __m256i v[8];
    for (int i = 0; i < 4; i++) {
      __m256i x = _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(data + 16 * i)));
      x = _mm256_inserti128_si256(x, _mm_loadu_si128((const __m128i *)(second + 16 * i)), 1);
      v[i] = _mm256_shuffle_epi8(x, bswap);
    }
    SHA1_ROUNDS20_2(SHA1_CHOOSE, 0);
    SHA1_ROUNDS20_2(SHA1_PARITY, 5);
    SHA1_ROUNDS20_2(SHA1_MAJORITY, 10);
    SHA1_ROUNDS20_2(SHA1_PARITY, 15);
    SHA1_ADD_TO_STATE(state);
    if (num == 1) {
      break;
    }
    SHA1_ROUNDS20_HIGH(SHA1_CHOOSE, 0);
    SHA1_ROUNDS20_HIGH(SHA1_PARITY, 20);
    SHA1_ROUNDS20_HIGH(SHA1_MAJORITY, 40);
    SHA1_ROUNDS20_HIGH(SHA1_PARITY, 60);
    SHA1_ADD_TO_STATE(state);
    num -= 2;
    if (num == 0) {
      break;
    }
    data += 128;
  }
}

#undef SHA1_SCHEDULE8
#undef SHA1_GROUP2
#undef SHA1_ROUNDS20_2
#undef SHA1_ROUNDS5_HIGH
#undef SHA1_ROUNDS20_HIGH

/* SHA extensions. */

#define SHA1_HW_ROUNDS4(func, i)                                                       \
  do {                                                                                 \
    if ((i) >= 4) {                                                                    \
      m[(i) % 4] = _mm_sha1msg2_epu32(                                                 \
          _mm_xor_si128(_mm_sha1msg1_epu32(m[(i) % 4], m[((i) + 1) % 4]), m[((i) + 2) % 4]), \
          m[((i) + 3) % 4]);                                                           \
    }                                                                                  \
    __m128i e_in = (i) == 0 ? _mm_add_epi32(e0, m[0]) : _mm_sha1nexte_epu32(e_prev, m[(i) % 4]); \
    e_prev = abcd;                                                                     \
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, func);                                      \
  } while (0)

__attribute__((target("sha,ssse3,sse4.1"))) void sha1_block_data_order_hw(uint32_t state[5],
                                                                          const uint8_t *data,
                                                                          size_t num) {
  const __m128i reverse = _mm_load_si128((const __m128i *)&K_XX_XX[40]);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1b);
  __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
  do {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i m[4];
    __m128i e_prev = abcd;
    for (int i = 0; i < 4; i++) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), reverse);
    }
    SHA1_HW_ROUNDS4(0, 0);
    SHA1_HW_ROUNDS4(0, 1);
    SHA1_HW_ROUNDS4(0, 2);
    SHA1_HW_ROUNDS4(0, 3);
    SHA1_HW_ROUNDS4(0, 4);
    SHA1_HW_ROUNDS4(1, 5);
    SHA1_HW_ROUNDS4(1, 6);
    SHA1_HW_ROUNDS4(1, 7);
    SHA1_HW_ROUNDS4(1, 8);
    SHA1_HW_ROUNDS4(1, 9);
    SHA1_HW_ROUNDS4(2, 10);
    SHA1_HW_ROUNDS4(2, 11);
    SHA1_HW_ROUNDS4(2, 12);
    SHA1_HW_ROUNDS4(2, 13);
    SHA1_HW_ROUNDS4(2, 14);
    SHA1_HW_ROUNDS4(3, 15);
    SHA1_HW_ROUNDS4(3, 16);
    SHA1_HW_ROUNDS4(3, 17);
    SHA1_HW_ROUNDS4(3, 18);
    SHA1_HW_ROUNDS4(3, 19);
    e0 = _mm_sha1nexte_epu32(e_prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
    data += 64;
  } while (--num != 0);
  _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

#define SHA256_HW_ROUNDS4(i)                                                         \
  do {                                                                               \
    __m128i msg = _mm_add_epi32(m[(i) % 4], _mm_load_si128((const __m128i *)&K256[8 * (i)])); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                             \
    if ((i) >= 3 && (i) < 15) {                                                      \
      __m128i t = _mm_alignr_epi8(m[(i) % 4], m[((i) + 3) % 4], 4);                  \
      m[((i) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[((i) + 1) % 4], t), m[(i) % 4]); \
    }                                                                                \
    msg = _mm_shuffle_epi32(msg, 0x0e);                                              \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                             \
    if ((i) >= 1 && (i) < 13) {                                                      \
      m[((i) + 3) % 4] = _mm_sha256msg1_epu32(m[((i) + 3) % 4], m[(i) % 4]);         \
    }                                                                                \
  } while (0)

__attribute__((target("sha,ssse3,sse4.1"))) void sha256_block_data_order_hw(uint32_t state[8],
                                                                            const uint8_t *data,
                                                                            size_t num) {
  const __m128i bswap = _mm_load_si128((const __m128i *)&K256[128]);
  /* The round instructions want the words as ABEF and CDGH. */
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[0]), 0xb1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[4]), 0x1b);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xf0);
  do {
    const __m128i abef_save = state0;
    const __m128i cdgh_save = state1;
    __m128i m[4];
    for (int i = 0; i < 4; i++) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), bswap);
    }
    SHA256_HW_ROUNDS4(0);
    SHA256_HW_ROUNDS4(1);
    SHA256_HW_ROUNDS4(2);
    SHA256_HW_ROUNDS4(3);
    SHA256_HW_ROUNDS4(4);
    SHA256_HW_ROUNDS4(5);
    SHA256_HW_ROUNDS4(6);
    SHA256_HW_ROUNDS4(7);
    SHA256_HW_ROUNDS4(8);
    SHA256_HW_ROUNDS4(9);
    SHA256_HW_ROUNDS4(10);
    SHA256_HW_ROUNDS4(11);
    SHA256_HW_ROUNDS4(12);
    SHA256_HW_ROUNDS4(13);
    SHA256_HW_ROUNDS4(14);
    SHA256_HW_ROUNDS4(15);
    state0 = _mm_add_epi32(state0, abef_save);
    state1 = _mm_add_epi32(state1, cdgh_save);
    data += 64;
  } while (--num != 0);
  tmp = _mm_shuffle_epi32(state0, 0x1b);
  state1 = _mm_shuffle_epi32(state1, 0xb1);
  state0 = _mm_blend_epi16(tmp, state1, 0xf0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128((__m128i *)&state[0], state0);
  _mm_storeu_si128((__m128i *)&state[4], state1);
}

#endif
