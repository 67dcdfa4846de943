/* x86-64 SHA kernels: vector message schedules (SSSE3, AVX, AVX2) and the SHA extensions. */

#include "internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "../../internal.h"
#include "sha_rounds.h"

/* Scalar rounds over a schedule that already has the round constants added. */

#define SHA1_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

#define SHA1_WK_ROUND(F, a, b, c, d, e, t)                                    \
  do {                                                                        \
    (e) += CRYPTO_rotl_u32((a), 5) + F((b), (c), (d)) + wk[((t) >> 2) * gs + ((t) & 3)]; \
    (b) = CRYPTO_rotl_u32((b), 30);                                           \
  } while (0)

#define SHA1_WK_ROUNDS5(F, t)                     \
  do {                                            \
    SHA1_WK_ROUND(F, a, b, c, d, e, (t));         \
    SHA1_WK_ROUND(F, e, a, b, c, d, (t) + 1);     \
    SHA1_WK_ROUND(F, d, e, a, b, c, (t) + 2);     \
    SHA1_WK_ROUND(F, c, d, e, a, b, (t) + 3);     \
    SHA1_WK_ROUND(F, b, c, d, e, a, (t) + 4);     \
  } while (0)

/* |gs| is the distance in words between consecutive groups of four schedule words. */
static inline __attribute__((always_inline)) void sha1_rounds_wk_gs(uint32_t state[5],
                                                                    const uint32_t *wk,
                                                                    const int gs) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 20; t += 5) {
    SHA1_WK_ROUNDS5(SHA1_F0, t);
  }
  for (int t = 20; t < 40; t += 5) {
    SHA1_WK_ROUNDS5(SHA1_F1, t);
  }
  for (int t = 40; t < 60; t += 5) {
    SHA1_WK_ROUNDS5(SHA1_F2, t);
  }
  for (int t = 60; t < 80; t += 5) {
    SHA1_WK_ROUNDS5(SHA1_F1, t);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

static inline __attribute__((always_inline)) void sha1_rounds_wk(uint32_t state[5],
                                                                 const uint32_t *wk) {
  sha1_rounds_wk_gs(state, wk, 4);
}

#define S256_SIGMA0(x) (CRYPTO_rotr_u32((x), 2) ^ CRYPTO_rotr_u32((x), 13) ^ CRYPTO_rotr_u32((x), 22))
#define S256_SIGMA1(x) (CRYPTO_rotr_u32((x), 6) ^ CRYPTO_rotr_u32((x), 11) ^ CRYPTO_rotr_u32((x), 25))
#define CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

#define S256_WK_ROUND(a, b, c, d, e, f, g, h, t)                        \
  do {                                                                  \
    uint32_t t1 = (h) + S256_SIGMA1(e) + CH(e, f, g) + wk[t];           \
    uint32_t t2 = S256_SIGMA0(a) + MAJ(a, b, c);                        \
    (d) += t1;                                                          \
    (h) = t1 + t2;                                                      \
  } while (0)

static inline __attribute__((always_inline)) void sha256_rounds_wk(uint32_t state[8],
                                                                   const uint32_t *wk) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; t += 8) {
    S256_WK_ROUND(a, b, c, d, e, f, g, h, t);
    S256_WK_ROUND(h, a, b, c, d, e, f, g, t + 1);
    S256_WK_ROUND(g, h, a, b, c, d, e, f, t + 2);
    S256_WK_ROUND(f, g, h, a, b, c, d, e, t + 3);
    S256_WK_ROUND(e, f, g, h, a, b, c, d, t + 4);
    S256_WK_ROUND(d, e, f, g, h, a, b, c, t + 5);
    S256_WK_ROUND(c, d, e, f, g, h, a, b, t + 6);
    S256_WK_ROUND(b, c, d, e, f, g, h, a, t + 7);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#define S512_SIGMA0(x) (CRYPTO_rotr_u64((x), 28) ^ CRYPTO_rotr_u64((x), 34) ^ CRYPTO_rotr_u64((x), 39))
#define S512_SIGMA1(x) (CRYPTO_rotr_u64((x), 14) ^ CRYPTO_rotr_u64((x), 18) ^ CRYPTO_rotr_u64((x), 41))

#define S512_WK_ROUND(a, b, c, d, e, f, g, h, t)                        \
  do {                                                                  \
    uint64_t t1 = (h) + S512_SIGMA1(e) + CH(e, f, g) + wk[t];           \
    uint64_t t2 = S512_SIGMA0(a) + MAJ(a, b, c);                        \
    (d) += t1;                                                          \
    (h) = t1 + t2;                                                      \
  } while (0)

static inline __attribute__((always_inline)) void sha512_rounds_wk(uint64_t state[8],
                                                                   const uint64_t *wk) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 80; t += 8) {
    S512_WK_ROUND(a, b, c, d, e, f, g, h, t);
    S512_WK_ROUND(h, a, b, c, d, e, f, g, t + 1);
    S512_WK_ROUND(g, h, a, b, c, d, e, f, t + 2);
    S512_WK_ROUND(f, g, h, a, b, c, d, e, t + 3);
    S512_WK_ROUND(e, f, g, h, a, b, c, d, t + 4);
    S512_WK_ROUND(d, e, f, g, h, a, b, c, t + 5);
    S512_WK_ROUND(c, d, e, f, g, h, a, b, t + 6);
    S512_WK_ROUND(b, c, d, e, f, g, h, a, t + 7);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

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
 * every schedule vector. With one block left, the high half repeats it and is not used. */

__attribute__((target("avx2,bmi,bmi2"))) static inline __m256i rotl32x8(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

__attribute__((target("avx2,bmi,bmi2"))) void sha1_block_data_order_avx2(uint32_t state[5],
                                                                         const uint8_t *data,
                                                                         size_t num) {
  const __m256i bswap = _mm256_load_si256((const __m256i *)&K_XX_XX[32]);
  __attribute__((aligned(32))) uint32_t wk[160];
  while (num > 0) {
    const uint8_t *second = num > 1 ? data + 64 : data;
    __m256i g[20];
    for (int i = 0; i < 4; i++) {
      __m256i v = _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(data + 16 * i)));
      v = _mm256_inserti128_si256(v, _mm_loadu_si128((const __m128i *)(second + 16 * i)), 1);
      g[i] = _mm256_shuffle_epi8(v, bswap);
    }
    for (int i = 4; i < 8; i++) {
      __m256i x = _mm256_xor_si256(_mm256_srli_si256(g[i - 1], 4), g[i - 2]);
      x = _mm256_xor_si256(x, _mm256_alignr_epi8(g[i - 3], g[i - 4], 8));
      x = _mm256_xor_si256(x, g[i - 4]);
      __m256i r = rotl32x8(x, 1);
      __m256i fix = _mm256_slli_si256(x, 12);
      g[i] = _mm256_xor_si256(r, rotl32x8(fix, 2));
    }
    for (int i = 8; i < 20; i++) {
      __m256i x = _mm256_xor_si256(_mm256_alignr_epi8(g[i - 1], g[i - 2], 8), g[i - 4]);
      x = _mm256_xor_si256(x, _mm256_xor_si256(g[i - 7], g[i - 8]));
      g[i] = rotl32x8(x, 2);
    }
    for (int i = 0; i < 20; i++) {
      const __m256i k = _mm256_load_si256((const __m256i *)&K_XX_XX[8 * (i / 5)]);
      _mm256_store_si256((__m256i *)&wk[8 * i], _mm256_add_epi32(g[i], k));
    }
    sha1_rounds_wk_gs(state, wk, 8);
    if (num == 1) {
      break;
    }
    sha1_rounds_wk_gs(state, wk + 4, 8);
    data += 128;
    num -= 2;
  }
}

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
