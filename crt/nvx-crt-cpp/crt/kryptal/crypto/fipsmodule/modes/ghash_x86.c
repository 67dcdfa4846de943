/* GHASH kernels for x86-64: carry-less multiplication (4 blocks per reduction), the same with
 * AVX encoding (8 blocks per reduction), and a constant-time SSSE3 table method for
 * processors without carry-less multiplication.
 *
 * The carry-less kernels work on byte-reversed elements, where the product of two
 * bit-reflected values is the reflected product shifted by one bit; the table therefore holds
 * H' = H·x, and the powers H'^k, as 128-bit little-endian numbers (low word in bytes 0-7),
 * each pair followed by its Karatsuba entry (high XOR low of both powers). */

#include "internal.h"

#include "../../internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define CLMUL_TARGET __attribute__((target("pclmul,ssse3")))
#define AVX_TARGET __attribute__((target("pclmul,avx")))
#define SSSE3_TARGET __attribute__((target("ssse3")))

/* Everything below is written once and compiled for each instruction set. */
#define GHASH_BODY(TARGET, SUFFIX)                                                            \
  static TARGET inline __m128i bswap128_##SUFFIX(__m128i v) {                                  \
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, \
                                            15));                                             \
  }                                                                                           \
  /* Unreduced Karatsuba product, accumulated into (lo, mid, hi); |k| is the Karatsuba word \
   * of |h| in its low lane. */                                                               \
  static TARGET inline void mul_acc_##SUFFIX(__m128i x, __m128i h, __m128i k, __m128i *lo,    \
                                             __m128i *mid, __m128i *hi) {                     \
    const __m128i xk = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e));                          \
    *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(x, h, 0x00));                               \
    *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(x, h, 0x11));                               \
    *mid = _mm_xor_si128(*mid, _mm_clmulepi64_si128(xk, k, 0x00));                            \
  }                                                                                           \
  /* Completes the Karatsuba middle and reduces the 256-bit product by x^128 + x^127 +       \
   * x^126 + x^121 + 1 in two folds of the low word. */                                       \
  static TARGET inline __m128i reduce_##SUFFIX(__m128i lo, __m128i mid, __m128i hi) {         \
    mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));                                          \
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));                                           \
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));                                           \
    const __m128i poly = _mm_set_epi64x(0, (long long)UINT64_C(0xc200000000000000));          \
    const __m128i t = _mm_clmulepi64_si128(lo, poly, 0x00);                                   \
    lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));                                             \
    const __m128i u = _mm_clmulepi64_si128(lo, poly, 0x01);                                   \
    return _mm_xor_si128(_mm_xor_si128(hi, lo), _mm_xor_si128(u, _mm_srli_si128(t, 8)));      \
  }                                                                                           \
  static TARGET inline __m128i karatsuba_word_##SUFFIX(__m128i h) {                           \
    return _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4e));                                      \
  }                                                                                           \
  static TARGET inline __m128i gmul_##SUFFIX(__m128i x, __m128i h) {                          \
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;                                      \
    mul_acc_##SUFFIX(x, h, karatsuba_word_##SUFFIX(h), &lo, &mid, &hi);                       \
    return reduce_##SUFFIX(lo, mid, hi);                                                      \
  }                                                                                           \
  /* Table entry of H'^(k+1) and its Karatsuba word, for k = 0..7. */                         \
  static TARGET inline __m128i power_##SUFFIX(const u128 *t, int k) {                         \
    return _mm_loadu_si128((const __m128i *)&t[3 * (k / 2) + (k % 2)]);                       \
  }                                                                                           \
  static TARGET inline __m128i kword_##SUFFIX(const u128 *t, int k) {                         \
    const __m128i e = _mm_loadu_si128((const __m128i *)&t[3 * (k / 2) + 2]);                  \
    /* The last pair's entry is stored the other way round. */                                \
    const int high = (k == 6 || k == 7) ? (k == 6) : (k % 2);                                 \
    return high ? _mm_srli_si128(e, 8) : e;                                                   \
  }                                                                                           \
  static TARGET void init_table_##SUFFIX(u128 Htable[16], const uint64_t H[2], int pairs) {   \
    const uint64_t c = H[0] >> 63;                                                            \
    const uint64_t hi = ((H[0] << 1) | (H[1] >> 63)) ^ (UINT64_C(0xc200000000000000) & (0 - c)); \
    const uint64_t lo = (H[1] << 1) | c;                                                      \
    const __m128i h1 = _mm_set_epi64x((long long)hi, (long long)lo);                          \
    __m128i p = h1;                                                                           \
    for (int i = 0; i < pairs; i++) {                                                         \
      const __m128i a = p, b = gmul_##SUFFIX(p, h1);                                          \
      p = gmul_##SUFFIX(b, h1);                                                               \
      const __m128i ka = karatsuba_word_##SUFFIX(a), kb = karatsuba_word_##SUFFIX(b);         \
      const __m128i k = (i == 3) ? _mm_unpacklo_epi64(kb, ka) : _mm_unpacklo_epi64(ka, kb);   \
      _mm_storeu_si128((__m128i *)&Htable[3 * i], a);                                          \
      _mm_storeu_si128((__m128i *)&Htable[3 * i + 1], b);                                      \
      _mm_storeu_si128((__m128i *)&Htable[3 * i + 2], k);                                      \
    }                                                                                         \
  }                                                                                           \
  /* X = (X xor b0)·H^n + b1·H^(n-1) + ... + b(n-1)·H, one reduction. */                      \
  static TARGET inline __m128i fold_##SUFFIX(__m128i x, const uint8_t *in, int n,             \
                                             const u128 *t) {                                 \
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;                                      \
    for (int j = 0; j < n; j++) {                                                             \
      __m128i b = bswap128_##SUFFIX(_mm_loadu_si128((const __m128i *)(in + 16 * j)));         \
      if (j == 0) {                                                                           \
        b = _mm_xor_si128(b, x);                                                              \
      }                                                                                       \
      mul_acc_##SUFFIX(b, power_##SUFFIX(t, n - 1 - j), kword_##SUFFIX(t, n - 1 - j), &lo,    \
                       &mid, &hi);                                                            \
    }                                                                                         \
    return reduce_##SUFFIX(lo, mid, hi);                                                      \
  }                                                                                           \
  TARGET void gcm_gmult_##SUFFIX(uint8_t Xi[16], const u128 Htable[16]) {                     \
    const __m128i x = bswap128_##SUFFIX(_mm_loadu_si128((const __m128i *)Xi));                \
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;                                      \
    mul_acc_##SUFFIX(x, power_##SUFFIX(Htable, 0), kword_##SUFFIX(Htable, 0), &lo, &mid, &hi); \
    _mm_storeu_si128((__m128i *)Xi, bswap128_##SUFFIX(reduce_##SUFFIX(lo, mid, hi)));         \
  }

GHASH_BODY(CLMUL_TARGET, clmul)
GHASH_BODY(AVX_TARGET, avx)

CLMUL_TARGET void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]) {
  init_table_clmul(Htable, H, 2);
}

CLMUL_TARGET void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in,
                                  size_t len) {
  __m128i x = bswap128_clmul(_mm_loadu_si128((const __m128i *)Xi));
  while (len >= 64) {
    x = fold_clmul(x, in, 4, Htable);
    in += 64;
    len -= 64;
  }
  if (len >= 32) {
    x = fold_clmul(x, in, 2, Htable);
    in += 32;
    len -= 32;
  }
  if (len >= 16) {
    x = fold_clmul(x, in, 1, Htable);
  }
  _mm_storeu_si128((__m128i *)Xi, bswap128_clmul(x));
}

AVX_TARGET void gcm_init_avx(u128 Htable[16], const uint64_t H[2]) {
  init_table_avx(Htable, H, 4);
}

AVX_TARGET void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in,
                              size_t len) {
  __m128i x = bswap128_avx(_mm_loadu_si128((const __m128i *)Xi));
  while (len >= 128) {
    x = fold_avx(x, in, 8, Htable);
    in += 128;
    len -= 128;
  }
  const int rest = (int)(len / 16);
  switch (rest) {
#define FOLD_REST(n) \
  case n:            \
    x = fold_avx(x, in, n, Htable); \
    break;
    FOLD_REST(1)
    FOLD_REST(2)
    FOLD_REST(3)
    FOLD_REST(4)
    FOLD_REST(5)
    FOLD_REST(6)
    FOLD_REST(7)
#undef FOLD_REST
    default:
      break;
  }
  _mm_storeu_si128((__m128i *)Xi, bswap128_avx(x));
}

/* SSSE3: the 16 multiples j·H for the 4-bit values j in GCM's reflected order (entry 8 is
 * H, 4 is H·x, 2 is H·x^2, 1 is H·x^3), each a 128-bit little-endian number, then
 * transposed so that row i holds byte i of every multiple. A block is multiplied by
 * selecting, for every byte of X at once, the multiple its nibble names (one byte shuffle
 * per row and nibble half); every row is read for every block, so no address depends on H
 * or the data. */

void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]) {
  uint64_t m[16][2] = {{0, 0}}; /* {high, low} words of j·H */
  m[8][0] = H[0];
  m[8][1] = H[1];
  for (int j = 4; j > 0; j >>= 1) {
    /* Multiplication by x: a right shift in GCM's bit order, 0xE1 folded into the top byte
     * when a bit falls out. */
    const uint64_t carry = 0 - (m[2 * j][1] & 1);
    m[j][1] = (m[2 * j][1] >> 1) | (m[2 * j][0] << 63);
    m[j][0] = (m[2 * j][0] >> 1) ^ (UINT64_C(0xe100000000000000) & carry);
  }
  for (int j = 2; j < 16; j <<= 1) {
    for (int k = 1; k < j; k++) {
      m[j + k][0] = m[j][0] ^ m[k][0];
      m[j + k][1] = m[j][1] ^ m[k][1];
    }
  }
  uint8_t bytes[16][16];
  for (int j = 0; j < 16; j++) {
    CRYPTO_store_u64_le(bytes[j], m[j][1]);
    CRYPTO_store_u64_le(bytes[j] + 8, m[j][0]);
  }
  uint8_t *out = (uint8_t *)Htable;
  for (int i = 0; i < 16; i++) {
    for (int j = 0; j < 16; j++) {
      out[16 * i + j] = bytes[j][i];
    }
  }
  OPENSSL_cleanse(m, sizeof(m));
  OPENSSL_cleanse(bytes, sizeof(bytes));
}

/* The 32 bytes of a product, GCM byte order, as four big-endian words. */
typedef struct {
  uint64_t w[4];
} wide_product;

SSSE3_TARGET static void ssse3_accumulate(const __m128i rows[16], __m128i nibbles,
                                          wide_product *out) {
  /* Row 15 - q holds GCM byte q of every multiple; GCM byte q of the multiple named by byte
   * p of X lands at product byte p + q. Horner over q: shift the sum up one byte, add the
   * next row's selection. */
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int q = 15; q >= 0; q--) {
    hi = _mm_alignr_epi8(hi, lo, 15);
    lo = _mm_slli_si128(lo, 1);
    lo = _mm_xor_si128(lo, _mm_shuffle_epi8(rows[15 - q], nibbles));
  }
  uint8_t b[32];
  _mm_storeu_si128((__m128i *)b, lo);
  _mm_storeu_si128((__m128i *)(b + 16), hi);
  for (int i = 0; i < 4; i++) {
    out->w[i] = CRYPTO_load_u64_be(b + 8 * i);
  }
}

SSSE3_TARGET static void ssse3_mul(uint8_t Xi[16], const __m128i rows[16]) {
  const __m128i x = _mm_loadu_si128((const __m128i *)Xi);
  const __m128i mask = _mm_set1_epi8(0x0f);
  /* The high nibble of each byte holds its lower powers of x. */
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), mask);
  const __m128i low = _mm_and_si128(x, mask);
  wide_product a, b;
  ssse3_accumulate(rows, high, &a);
  ssse3_accumulate(rows, low, &b);
  /* The low nibbles stand four powers of x further on: shift their sum by four bits. */
  uint64_t p[4];
  p[0] = a.w[0] ^ (b.w[0] >> 4);
  for (int i = 1; i < 4; i++) {
    p[i] = a.w[i] ^ (b.w[i] >> 4) ^ (b.w[i - 1] << 60);
  }
  /* Reduce the high half Q: Q·x^128 = Q·(1 + x + x^2 + x^7), where multiplying by x^k is a
   * right shift by k bits; what falls out past x^127 is folded in once more. */
  const uint64_t h0 = p[2], h1 = p[3];
  const uint64_t w = (h1 << 63) ^ (h1 << 62) ^ (h1 << 57);
  const uint64_t z0 = p[0] ^ h0 ^ (h0 >> 1) ^ (h0 >> 2) ^ (h0 >> 7) ^ w ^ (w >> 1) ^ (w >> 2) ^
                      (w >> 7);
  const uint64_t z1 = p[1] ^ h1 ^ ((h1 >> 1) | (h0 << 63)) ^ ((h1 >> 2) | (h0 << 62)) ^
                      ((h1 >> 7) | (h0 << 57));
  CRYPTO_store_u64_be(Xi, z0);
  CRYPTO_store_u64_be(Xi + 8, z1);
}

SSSE3_TARGET static void ssse3_load_rows(__m128i rows[16], const u128 Htable[16]) {
  for (int i = 0; i < 16; i++) {
    rows[i] = _mm_loadu_si128((const __m128i *)&Htable[i]);
  }
}

SSSE3_TARGET void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]) {
  __m128i rows[16];
  ssse3_load_rows(rows, Htable);
  ssse3_mul(Xi, rows);
}

SSSE3_TARGET void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t *in,
                                  size_t len) {
  __m128i rows[16];
  ssse3_load_rows(rows, Htable);
  while (len >= 16) {
    for (int i = 0; i < 16; i++) {
      Xi[i] ^= in[i];
    }
    ssse3_mul(Xi, rows);
    in += 16;
    len -= 16;
  }
}

#endif
