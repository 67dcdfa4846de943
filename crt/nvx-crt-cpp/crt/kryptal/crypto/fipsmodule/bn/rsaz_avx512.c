/* Two modular exponentiations at once on AVX-512 IFMA: numbers in 52-bit digits, one per
 * 64-bit lane, multiplied with the 52-bit multiply-add of the low and high product halves.
 * The products are almost-Montgomery (no final subtraction, results below 2m); the driver
 * reduces once at the end. */

#include <openssl/bn.h>

#include <immintrin.h>
#include <stdint.h>

#include <openssl/mem.h>

#include "internal.h"

#define IFMA_TARGET __attribute__((target("avx512f,avx512vl,avx512dq,avx512ifma,bmi2")))
#define IFMA_INLINE static inline __attribute__((always_inline)) IFMA_TARGET
/* The kernels run in frames of their own, wiped (spilled registers included) on return. */
#define IFMA_FRAME static __attribute__((noinline)) IFMA_TARGET
#define DIGIT52_MASK (((BN_ULONG)1 << 52) - 1)
#define MAX_VECTORS 10

/* Carries of the n' lanes resolved: one parallel pass, then the lanes that overflow (G) or
 * sit at 2^52 - 1 (P) settle by one integer addition on their bit masks,
 * C = ((G << 1) + P) XOR P: a set bit adds one to its lane. */
IFMA_INLINE void normalize52(__m256i *x, int nv) {
  const __m256i mask = _mm256_set1_epi64x((long long)DIGIT52_MASK);
  const __m256i zero = _mm256_setzero_si256();
  __m256i carry[MAX_VECTORS];
  #pragma GCC unroll 16
  for (int v = 0; v < nv; v++) {
    carry[v] = _mm256_srli_epi64(x[v], 52);
  }
  uint64_t g = 0, p = 0;
  #pragma GCC unroll 16
  for (int v = 0; v < nv; v++) {
    /* Lane k takes the carry of lane k - 1. */
    const __m256i in = _mm256_alignr_epi64(carry[v], v > 0 ? carry[v - 1] : zero, 3);
    x[v] = _mm256_add_epi64(_mm256_and_si256(x[v], mask), in);
    g |= (uint64_t)_mm256_cmpgt_epu64_mask(x[v], mask) << (4 * v);
    p |= (uint64_t)_mm256_cmpeq_epu64_mask(x[v], mask) << (4 * v);
  }
  const uint64_t c = ((g << 1) + p) ^ p;
  #pragma GCC unroll 16
  for (int v = 0; v < nv; v++) {
    const __mmask8 k = (__mmask8)((c >> (4 * v)) & 0xf);
    x[v] = _mm256_and_si256(_mm256_mask_sub_epi64(x[v], k, x[v], mask), mask);
  }
}

/* res = a b / 2^(52 n) mod m, up to one m, for |halves| independent products laid out
 * |stride| slots apart, interleaved one digit of each per pass. nv vectors of four lanes
 * hold the n digits of each. */
IFMA_INLINE void amm52(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                       const BN_ULONG *k0, int n, int nv, int halves, int stride) {
  __m256i av[2][MAX_VECTORS], mv[2][MAX_VECTORS], x[2][MAX_VECTORS];
  BN_ULLONG t[2] = {0, 0};
  #pragma GCC unroll 16
  for (int h = 0; h < halves; h++) {
    #pragma GCC unroll 16
    for (int v = 0; v < nv; v++) {
      av[h][v] = _mm256_loadu_si256((const __m256i *)(a + h * stride + 4 * v));
      mv[h][v] = _mm256_loadu_si256((const __m256i *)(m + h * stride + 4 * v));
      x[h][v] = _mm256_setzero_si256();
    }
  }
  const __m256i zero = _mm256_setzero_si256();
  for (int j = 0; j < n; j++) {
    #pragma GCC unroll 16
    for (int h = 0; h < halves; h++) {
      const BN_ULONG *ah = a + h * stride, *mh = m + h * stride;
      const BN_ULONG bj = b[h * stride + j];
      /* Lane 1 as it stands, which becomes lane 0 after this digit's low halves and the
       * shift: t takes it in scalar arithmetic instead of waiting for the vectors. */
      const BN_ULONG lane1 = (BN_ULONG)_mm256_extract_epi64(x[h][0], 1);
      t[h] += (BN_ULLONG)ah[0] * bj;
      const BN_ULONG y = ((BN_ULONG)t[h] * k0[h]) & DIGIT52_MASK;
      t[h] += (BN_ULLONG)mh[0] * y;
      t[h] >>= 52;
      t[h] += lane1 + ((ah[1] * bj) & DIGIT52_MASK) + ((mh[1] * y) & DIGIT52_MASK);
      const __m256i bv = _mm256_set1_epi64x((long long)bj);
      const __m256i yv = _mm256_set1_epi64x((long long)y);
      #pragma GCC unroll 16
      for (int v = 0; v < nv; v++) {
        x[h][v] = _mm256_madd52lo_epu64(x[h][v], av[h][v], bv);
        x[h][v] = _mm256_madd52lo_epu64(x[h][v], mv[h][v], yv);
      }
      /* Down one lane; lane 0's own sums are carried exactly by t. */
      #pragma GCC unroll 16
      for (int v = 0; v < nv; v++) {
        x[h][v] = _mm256_alignr_epi64(v + 1 < nv ? x[h][v + 1] : zero, x[h][v], 1);
      }
      #pragma GCC unroll 16
      for (int v = 0; v < nv; v++) {
        x[h][v] = _mm256_madd52hi_epu64(x[h][v], av[h][v], bv);
        x[h][v] = _mm256_madd52hi_epu64(x[h][v], mv[h][v], yv);
      }
    }
  }
  #pragma GCC unroll 16
  for (int h = 0; h < halves; h++) {
    x[h][0] = _mm256_mask_set1_epi64(x[h][0], 1, (long long)(BN_ULONG)t[h]);
    normalize52(x[h], nv);
    #pragma GCC unroll 16
    for (int v = 0; v < nv; v++) {
      _mm256_storeu_si256((__m256i *)(res + h * stride + 4 * v), x[h][v]);
    }
  }
  _mm256_zeroupper();
}

/* The single and dual forms of one size, each run in a frame of its own; the dual form
 * takes two independent products in the pair layout (halves n' slots apart). */
#define AMM52_KERNELS(n, nv, slots)                                                         \
  IFMA_FRAME void amm52x##n##_x1(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,       \
                                 const BN_ULONG *m, BN_ULONG k0) {                          \
    amm52(res, a, b, m, &k0, n, nv, 1, 0);                                                  \
  }                                                                                         \
  void rsaz_amm52x##n##_x1_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,     \
                                   const BN_ULONG *m, BN_ULONG k0) {                        \
    amm52x##n##_x1(res, a, b, m, k0);                                                       \
    bn_wipe_stack(2048);                                                                    \
  }                                                                                         \
  IFMA_FRAME void amm52x##n##_x2(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,       \
                                 const BN_ULONG *m, const BN_ULONG k0[2]) {                 \
    amm52(res, a, b, m, k0, n, nv, 2, slots);                                               \
  }                                                                                         \
  void rsaz_amm52x##n##_x2_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,     \
                                   const BN_ULONG *m, const BN_ULONG k0[2]) {               \
    amm52x##n##_x2(res, a, b, m, k0);                                                       \
    bn_wipe_stack(2048);                                                                    \
  }

AMM52_KERNELS(20, 5, 20)
AMM52_KERNELS(30, 8, 32)
AMM52_KERNELS(40, 10, 40)

/* out's first half = first half of entry idx1, its second half = second half of entry
 * idx2, reading every entry of the 32-entry table completely. */
IFMA_INLINE void extract2(BN_ULONG *out, const BN_ULONG *table, BN_ULONG idx1, BN_ULONG idx2,
                          int nv) {
  const int half = 4 * nv;
  __m256i acc1[MAX_VECTORS], acc2[MAX_VECTORS];
  #pragma GCC unroll 16
  for (int v = 0; v < nv; v++) {
    acc1[v] = _mm256_setzero_si256();
    acc2[v] = _mm256_setzero_si256();
  }
  const __m256i i1 = _mm256_set1_epi64x((long long)idx1);
  const __m256i i2 = _mm256_set1_epi64x((long long)idx2);
  const __m256i one = _mm256_set1_epi64x(1);
  __m256i counter = _mm256_setzero_si256();
  for (int t = 0; t < 32; t++) {
    const BN_ULONG *entry = table + (size_t)t * 2 * half;
    const __m256i m1 = _mm256_cmpeq_epi64(counter, i1);
    const __m256i m2 = _mm256_cmpeq_epi64(counter, i2);
    #pragma GCC unroll 16
    for (int v = 0; v < nv; v++) {
      acc1[v] = _mm256_or_si256(
          acc1[v], _mm256_and_si256(m1, _mm256_loadu_si256((const __m256i *)(entry + 4 * v))));
      acc2[v] = _mm256_or_si256(
          acc2[v],
          _mm256_and_si256(m2, _mm256_loadu_si256((const __m256i *)(entry + half + 4 * v))));
    }
    counter = _mm256_add_epi64(counter, one);
  }
  #pragma GCC unroll 16
  for (int v = 0; v < nv; v++) {
    _mm256_storeu_si256((__m256i *)(out + 4 * v), acc1[v]);
    _mm256_storeu_si256((__m256i *)(out + half + 4 * v), acc2[v]);
  }
  _mm256_zeroupper();
}

#define EXTRACT_KERNEL(n, nv)                                                          \
  IFMA_FRAME void extract_2x##n(BN_ULONG *out, const BN_ULONG *table, BN_ULONG idx1,    \
                                BN_ULONG idx2) {                                        \
    extract2(out, table, idx1, idx2, nv);                                               \
  }                                                                                     \
  void extract_multiplier_2x##n##_win5(BN_ULONG *out, const BN_ULONG *table,            \
                                       BN_ULONG idx1, BN_ULONG idx2) {                  \
    extract_2x##n(out, table, idx1, idx2);                                              \
    bn_wipe_stack(1024);                                                                \
  }

EXTRACT_KERNEL(20, 5)
EXTRACT_KERNEL(30, 8)
EXTRACT_KERNEL(40, 10)

void to_words52(BN_ULONG *out, int out_len, const BN_ULONG *in, int bits) {
  const int in_words = (bits + 63) / 64;
  const int digits = (bits + 51) / 52;
  for (int i = 0; i < out_len; i++) {
    BN_ULONG v = 0;
    if (i < digits) {
      const int pos = 52 * i, w = pos / 64, s = pos % 64;
      v = in[w] >> s;
      if (s > 12 && w + 1 < in_words) {
        v |= in[w + 1] << (64 - s);
      }
      v &= DIGIT52_MASK;
    }
    out[i] = v;
  }
}

void from_words52(BN_ULONG *out, int bits, const BN_ULONG *in) {
  const int out_words = (bits + 63) / 64;
  const int digits = (bits + 51) / 52;
  OPENSSL_memset(out, 0, (size_t)out_words * sizeof(BN_ULONG));
  for (int i = 0; i < digits; i++) {
    const int pos = 52 * i, w = pos / 64, s = pos % 64;
    const BN_ULONG v = in[i] & DIGIT52_MASK;
    out[w] |= v << s;
    if (s > 12 && w + 1 < out_words) {
      out[w + 1] |= v >> (64 - s);
    }
  }
}

typedef void (*amm_x1_fn)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                          BN_ULONG);
typedef void (*amm_x2_fn)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                          const BN_ULONG *);
typedef void (*extract_fn)(BN_ULONG *, const BN_ULONG *, BN_ULONG, BN_ULONG);

static BN_ULONG *align64(void *p) {
  return (BN_ULONG *)(((uintptr_t)p + 63) & ~(uintptr_t)63);
}

/* Five exponent bits from bit n up, the bits above coming from the next word if needed. */
static BN_ULONG exp_window(const BN_ULONG *e, int n) {
  const BN_ULLONG two = ((BN_ULLONG)e[n / 64 + 1] << 64) | e[n / 64];
  return (BN_ULONG)(two >> (n % 64)) & 31;
}

/* res = res - m unless that borrows, over |words| words, with |d| as scratch. */
static void reduce_result(BN_ULONG *res, const BN_ULONG *m, BN_ULONG *d, int words) {
  const BN_ULONG borrow = bn_sub_words(d, res, m, (size_t)words);
  bn_select_words(res, bn_value_barrier_w(0 - borrow), res, d, (size_t)words);
}

__attribute__((noinline)) static int mod_exp_x2_frame(
    BN_ULONG *res1, const BN_ULONG *base1, const BN_ULONG *exp1, const BN_ULONG *m1,
    const BN_ULONG *rr1, BN_ULONG k0_1, BN_ULONG *res2, const BN_ULONG *base2,
    const BN_ULONG *exp2, const BN_ULONG *m2, const BN_ULONG *rr2, BN_ULONG k0_2, int bits) {
  amm_x1_fn amm;
  amm_x2_fn damm;
  extract_fn extract;
  switch (bits) {
    /* The kernels' own frames: the driver's caller wipes them all at once. */
    case 1024:
      amm = amm52x20_x1;
      damm = amm52x20_x2;
      extract = extract_2x20;
      break;
    case 1536:
      amm = amm52x30_x1;
      damm = amm52x30_x2;
      extract = extract_2x30;
      break;
    case 2048:
      amm = amm52x40_x1;
      damm = amm52x40_x2;
      extract = extract_2x40;
      break;
    default:
      return 0;
  }
  const int d = (bits + 2 + 51) / 52;
  const int r = (d + 3) & ~3;
  const int e = bits / 64;
  const size_t r_sz = (size_t)r;

  const size_t first_len = 7 * r_sz * sizeof(BN_ULONG) + 64;
  void *first = OPENSSL_malloc(first_len);
  if (first == NULL) {
    return 0;
  }
  BN_ULONG *base = align64(first); /* base1, base2 */
  BN_ULONG *m = base + 2 * r;      /* m1, m2 */
  BN_ULONG *rr = m + 2 * r;        /* rr1, rr2 */
  BN_ULONG *coeff = rr + 2 * r;
  to_words52(base, r, base1, bits);
  to_words52(base + r, r, base2, bits);
  to_words52(m, r, m1, bits);
  to_words52(m + r, r, m2, bits);
  to_words52(rr, r, rr1, bits);
  to_words52(rr + r, r, rr2, bits);

  /* 2^(2 bits) to 2^(2 52 d), the square of the radix, through 2^k with
   * k = 4 (52 d - bits). */
  OPENSSL_memset(coeff, 0, r_sz * sizeof(BN_ULONG));
  const int k = 4 * (52 * d - bits);
  coeff[k / 52] = (BN_ULONG)1 << (k % 52);
  amm(rr, rr, rr, m, k0_1);
  amm(rr, rr, coeff, m, k0_1);
  amm(rr + r, rr + r, rr + r, m + r, k0_2);
  amm(rr + r, rr + r, coeff, m + r, k0_2);

  const size_t second_words = 2 * r_sz + 2 * r_sz + 64 * r_sz + 2 * ((size_t)e + 1);
  const size_t second_len = second_words * sizeof(BN_ULONG) + 64;
  void *second = OPENSSL_zalloc(second_len);
  if (second == NULL) {
    OPENSSL_free(first);
    return 0;
  }
  BN_ULONG *y = align64(second);
  BN_ULONG *x = y + 2 * r;
  BN_ULONG *table = x + 2 * r;
  BN_ULONG *expz = table + 64 * r;
  const BN_ULONG k0[2] = {k0_1, k0_2};
  const size_t entry = 2 * r_sz;

  x[0] = 1;
  x[r] = 1;
  damm(table, x, rr, m, k0);
  damm(table + entry, base, rr, m, k0);
  for (size_t i = 1; i < 16; i++) {
    damm(table + 2 * i * entry, table + i * entry, table + i * entry, m, k0);
    damm(table + (2 * i + 1) * entry, table + 2 * i * entry, table + entry, m, k0);
  }

  OPENSSL_memcpy(expz, exp1, (size_t)e * sizeof(BN_ULONG));
  expz[e] = 0;
  OPENSSL_memcpy(expz + e + 1, exp2, (size_t)e * sizeof(BN_ULONG));
  expz[2 * e + 1] = 0;
  const BN_ULONG *ez1 = expz, *ez2 = expz + e + 1;

  int n = bits - bits % 5;
  extract(y, table, ez1[n / 64] >> (n % 64), ez2[n / 64] >> (n % 64));
  for (n -= 5; n >= 0; n -= 5) {
    extract(x, table, exp_window(ez1, n), exp_window(ez2, n));
    for (int s = 0; s < 5; s++) {
      damm(y, y, y, m, k0);
    }
    damm(y, y, x, m, k0);
  }

  /* Out of Montgomery form: a value of at most m. */
  OPENSSL_memset(x, 0, entry * sizeof(BN_ULONG));
  x[0] = 1;
  x[r] = 1;
  damm(rr, y, x, m, k0);
  OPENSSL_cleanse(second, second_len);
  OPENSSL_free(second);

  from_words52(res1, bits, rr);
  from_words52(res2, bits, rr + r);
  BN_ULONG *scratch = base; /* bits / 64 words fit in the two base buffers */
  reduce_result(res1, m1, scratch, e);
  reduce_result(res2, m2, scratch, e);
  OPENSSL_cleanse(first, first_len);
  OPENSSL_free(first);
  return 1;
}

int RSAZ_mod_exp_avx512_x2(BN_ULONG *res1, const BN_ULONG *base1, const BN_ULONG *exp1,
                           const BN_ULONG *m1, const BN_ULONG *rr1, BN_ULONG k0_1,
                           BN_ULONG *res2, const BN_ULONG *base2, const BN_ULONG *exp2,
                           const BN_ULONG *m2, const BN_ULONG *rr2, BN_ULONG k0_2,
                           int bits) {
  const int ret = mod_exp_x2_frame(res1, base1, exp1, m1, rr1, k0_1, res2, base2, exp2, m2,
                                   rr2, k0_2, bits);
  bn_wipe_stack(4096);
  return ret;
}
