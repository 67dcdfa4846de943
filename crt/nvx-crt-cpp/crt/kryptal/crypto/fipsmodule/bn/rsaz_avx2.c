/* 1024-bit modular exponentiation on AVX2: numbers in 36 digits of 29 bits, one digit per
 * 64-bit lane, multiplied four lanes at a time with the 32 x 32 -> 64-bit vector multiply.
 * The Montgomery radix is R = 2^1044, far above the modulus: a product of two values below
 * 2^1025 is below N + 2^1006 again, so no product needs a final subtraction; the driver
 * subtracts N once at the end.
 *
 * A product runs by columns, four at a time: block D of the double-width result holds
 * columns 4D .. 4D + 3 in one vector, the sum of x_i times the four digits of y from
 * 4D - i on (an unaligned load from a zero-padded copy, so no lane is ever moved across
 * the vector). The reduction follows the same blocks: the four multipliers of block D come
 * from its lanes at once, as the lowest 116 bits of the block times -N^-1 mod 2^116, and
 * enter the later blocks as the columns of M N do. Lanes are never carried one by one on the
 * way: every column sum stays below 2^64 (digits below 2^29 + 64, at most 37 products of
 * 2^58 before the block's halves are split, 35 after), and two carry passes at the end
 * leave digits below 2^29 + 64 again.
 *
 * Every step is straight-line code over fixed offsets: no branch and no address depends on
 * the operands, the modulus or the exponent. */

#include <openssl/bn.h>

#include <immintrin.h>
#include <stdint.h>

#include <openssl/mem.h>

#include "internal.h"

#define AVX2_TARGET __attribute__((target("avx2")))
#define AVX2_INLINE static inline __attribute__((always_inline, target("avx2")))
#define DIGIT_BITS 29
#define DIGIT_MASK ((BN_ULONG)((1u << DIGIT_BITS) - 1))
#define DIGITS 36
#define SLOTS 40
/* A padded operand: PAD zero slots below the digits, zeros above up to PADDED_SLOTS. */
#define PAD 4
#define PADDED_SLOTS 48

/* 1 and 2^80 in the 29-bit radix. */
static const BN_ULONG rsaz_one[SLOTS] __attribute__((aligned(32))) = {1};
static const BN_ULONG rsaz_two80[SLOTS] __attribute__((aligned(32))) = {0, 0, (BN_ULONG)1 << 22};

void rsaz_1024_norm2red_avx2(BN_ULONG out[40], const BN_ULONG in[16]) {
  for (int k = 0; k < DIGITS; k++) {
    const int pos = DIGIT_BITS * k;
    const int w = pos / 64, s = pos % 64;
    BN_ULONG v = in[w] >> s;
    if (s > 64 - DIGIT_BITS && w + 1 < 16) {
      v |= in[w + 1] << (64 - s);
    }
    out[k] = v & DIGIT_MASK;
  }
  for (int k = DIGITS; k < SLOTS; k++) {
    out[k] = 0;
  }
}

void rsaz_1024_red2norm_avx2(BN_ULONG out[16], const BN_ULONG in[40]) {
  BN_ULLONG acc[17] = {0};
  for (int k = 0; k < DIGITS; k++) {
    const int pos = DIGIT_BITS * k;
    const BN_ULLONG v = (BN_ULLONG)in[k] << (pos % 64);
    acc[pos / 64] += (BN_ULONG)v;
    acc[pos / 64 + 1] += (BN_ULONG)(v >> 64);
  }
  BN_ULLONG carry = 0;
  for (int w = 0; w < 16; w++) {
    const BN_ULLONG t = acc[w] + carry;
    out[w] = (BN_ULONG)t;
    carry = t >> 64;
  }
}

/* What a product needs of the modulus: its digits (40 slots, zeros from 36 on, read in
 * unaligned windows), its lowest four digits for the scalar side, and -N^-1 mod 2^116. */
struct amm_modulus {
  const BN_ULONG *np;
  BN_ULONG n[4];
  BN_ULLONG k;
};

#define MASK116 ((((BN_ULLONG)1) << 116) - 1)

/* n0 is -N^-1 mod 2^64; one Newton step takes the inverse to 128 bits. */
static void amm_modulus_init(struct amm_modulus *mod, const BN_ULONG np[40], BN_ULONG n0) {
  BN_ULLONG n128 = 0;
  for (int d = 4; d >= 0; d--) {
    n128 = (n128 << DIGIT_BITS) + np[d];
  }
  const BN_ULLONG inv64 = (BN_ULONG)(0 - n0);
  const BN_ULLONG inv128 = inv64 * (2 - n128 * inv64);
  mod->np = np;
  for (int d = 0; d < 4; d++) {
    mod->n[d] = np[d];
  }
  mod->k = (0 - inv128) & MASK116;
}

AVX2_INLINE __m256i bcast(const BN_ULONG *x, int i) {
  return _mm256_set1_epi64x((long long)x[i]);
}

AVX2_INLINE __m256i window(const BN_ULONG *w, int s) {
  return _mm256_loadu_si256((const __m256i *)(w + s));
}

/* acc + x_i (y_s, y_(s+1), y_(s+2), y_(s+3)). */
AVX2_INLINE __m256i mac(__m256i acc, const BN_ULONG *x, int i, const BN_ULONG *y, int s) {
  return _mm256_add_epi64(acc, _mm256_mul_epu32(bcast(x, i), window(y, s)));
}

#define MAX_OF(a, b) ((a) > (b) ? (a) : (b))
#define MIN_OF(a, b) ((a) < (b) ? (a) : (b))

/* Lanes (v3, v0, v1, v2): each lane's carry moves up one lane, the top one to the next
 * block. */
#define ROTATE_UP 0x93

/* One block's columns before the reduction: for a square, the products a_i a_j with i < j
 * (the two diagonal windows masked), doubled, and the squares a_i^2 at the even columns. */
#define SQUARE_COLUMNS(D, t)                                                              \
  do {                                                                                    \
    __m256i u_ = zero;                                                                    \
    _Pragma("GCC unroll 40") for (int i = MAX_OF(0, 4 * (D) - 35);                        \
                                  i <= MIN_OF(2 * (D) - 1, 35); i++) {                    \
      if (i % 2 == 0) {                                                                   \
        t = mac(t, ap, i, ap, 4 * (D) - i);                                               \
      } else {                                                                            \
        u_ = mac(u_, ap, i, ap, 4 * (D) - i);                                             \
      }                                                                                   \
    }                                                                                     \
    if (2 * (D) <= 35) {                                                                  \
      t = _mm256_add_epi64(                                                               \
          t, _mm256_mul_epu32(bcast(ap, 2 * (D)),                                         \
                              _mm256_blend_epi32(window(ap, 2 * (D)), zero, 0x03)));      \
    }                                                                                     \
    if (2 * (D) + 1 <= 35) {                                                              \
      u_ = _mm256_add_epi64(                                                              \
          u_, _mm256_mul_epu32(bcast(ap, 2 * (D) + 1),                                    \
                               _mm256_blend_epi32(window(ap, 2 * (D) - 1), zero, 0x3f))); \
    }                                                                                     \
    t = _mm256_add_epi64(t, u_);                                                          \
    t = _mm256_add_epi64(t, t);                                                           \
    if (2 * (D) <= 35) {                                                                  \
      const __m256i d_ =                                                                  \
          _mm256_and_si256(_mm256_permute4x64_epi64(window(ap, 2 * (D)), 0x50), even);    \
      t = _mm256_add_epi64(t, _mm256_mul_epu32(d_, d_));                                  \
    }                                                                                     \
  } while (0)

#define PRODUCT_COLUMNS(D, t)                                                             \
  do {                                                                                    \
    __m256i u_ = zero;                                                                    \
    _Pragma("GCC unroll 40") for (int i = MAX_OF(0, 4 * (D) - 35);                        \
                                  i <= MIN_OF(4 * (D) + 3, 35); i++) {                    \
      if (i % 2 == 0) {                                                                   \
        t = mac(t, bp, i, ap, 4 * (D) - i);                                               \
      } else {                                                                            \
        u_ = mac(u_, bp, i, ap, 4 * (D) - i);                                             \
      }                                                                                   \
    }                                                                                     \
    t = _mm256_add_epi64(t, u_);                                                          \
  } while (0)

/* Block D's columns, their halves split (the low 29 bits stay, the rest moves up a lane):
 * p[D]. */
#define COLUMNS_OF(D, COLUMNS)                                                            \
  do {                                                                                    \
    /* Each block loads its broadcasts and windows afresh: reusing them from earlier      \
     * blocks would keep hundreds of values live and spill them. */                       \
    __asm__("" : "+r"(ap), "+r"(bp));                                                     \
    __m256i t = zero;                                                                     \
    COLUMNS(D, t);                                                                        \
    const __m256i hi_ = _mm256_permute4x64_epi64(_mm256_srli_epi64(t, DIGIT_BITS),        \
                                                 ROTATE_UP);                              \
    p[D] = _mm256_add_epi64(_mm256_and_si256(t, mask),                                    \
                            _mm256_blend_epi32(hi_, carry, 0x03));                        \
    carry = hi_;                                                                          \
  } while (0)

/* Block D's reduction: M N's columns from the multipliers known so far, those of the block
 * below last. Blocks 0-8 then give their four multipliers and the carry out of the block;
 * blocks 9-17 are the result. */
#define REDUCE(D)                                                                         \
  do {                                                                                    \
    __asm__("" : "+r"(np), "+r"(m));                                                      \
    __m256i t = p[D];                                                                     \
    __m256i u = zero;                                                                     \
    const int last_ = MIN_OF(4 * (D) - 1, 35);                                            \
    _Pragma("GCC unroll 40") for (int i = MAX_OF(0, 4 * (D) - 35); i <= last_ - 4; i++) { \
      if (i % 2 == 0) {                                                                   \
        t = mac(t, m, i, np, 4 * (D) - i);                                                \
      } else {                                                                            \
        u = mac(u, m, i, np, 4 * (D) - i);                                                \
      }                                                                                   \
    }                                                                                     \
    t = _mm256_add_epi64(t, u);                                                           \
    if ((D) >= 1 && (D) <= 9) {                                                           \
      const int i_ = 4 * (D) - 4;                                                         \
      __m256i p0_ = _mm256_mul_epu32(bcast(m, i_), window(np, 4));                        \
      __m256i p1_ = _mm256_mul_epu32(bcast(m, i_ + 1), window(np, 3));                    \
      p0_ = mac(p0_, m, i_ + 2, np, 2);                                                   \
      p1_ = mac(p1_, m, i_ + 3, np, 1);                                                   \
      t = _mm256_add_epi64(t, _mm256_add_epi64(p0_, p1_));                                \
    } else if ((D) > 9) {                                                                 \
      _Pragma("GCC unroll 4") for (int i = MAX_OF(last_ - 3, 4 * (D) - 35); i <= last_;   \
                                   i++) {                                                 \
        t = mac(t, m, i, np, 4 * (D) - i);                                                \
      }                                                                                   \
    }                                                                                     \
    if ((D) <= 8) {                                                                       \
      reduce_block(m + 4 * (D), &c, t, mod);                                              \
    } else {                                                                              \
      if ((D) == 9) {                                                                     \
        t = _mm256_add_epi64(t, _mm256_setr_epi64x((long long)c, 0, 0, 0));               \
      }                                                                                   \
      res[(D) - 9] = t;                                                                   \
    }                                                                                     \
  } while (0)

/* The four multipliers of a block from its lanes t and the carry *c into it: with U the
 * block's value, M = U (-N^-1) mod 2^116 makes U + M N a multiple of 2^116. The products of
 * M's digits by N's lowest four that fall inside the block give the carry out; the others
 * reach the next blocks as columns. */
AVX2_INLINE void reduce_block(BN_ULONG m[4], BN_ULONG *c, __m256i t,
                              const struct amm_modulus *mod) {
  const BN_ULONG u0 = (BN_ULONG)_mm256_extract_epi64(t, 0) + *c;
  const BN_ULONG u1 = (BN_ULONG)_mm256_extract_epi64(t, 1);
  const BN_ULONG u2 = (BN_ULONG)_mm256_extract_epi64(t, 2);
  const BN_ULONG u3 = (BN_ULONG)_mm256_extract_epi64(t, 3);
  const BN_ULLONG value = (BN_ULLONG)u0 + ((BN_ULLONG)u1 << 29) + ((BN_ULLONG)u2 << 58) +
                          ((BN_ULLONG)u3 << 87);
  const BN_ULLONG mm = (value * mod->k) & MASK116;
  const BN_ULONG m0 = (BN_ULONG)mm & DIGIT_MASK;
  const BN_ULONG m1 = (BN_ULONG)(mm >> 29) & DIGIT_MASK;
  const BN_ULONG m2 = (BN_ULONG)(mm >> 58) & DIGIT_MASK;
  const BN_ULONG m3 = (BN_ULONG)(mm >> 87);
  m[0] = m0;
  m[1] = m1;
  m[2] = m2;
  m[3] = m3;
  const BN_ULONG *n = mod->n;
  const BN_ULONG v0 = u0 + m0 * n[0];
  const BN_ULONG v1 = u1 + m0 * n[1] + m1 * n[0];
  const BN_ULONG v2 = u2 + m0 * n[2] + m1 * n[1] + m2 * n[0];
  const BN_ULONG v3 = u3 + m0 * n[3] + m1 * n[2] + m2 * n[1] + m3 * n[0];
  BN_ULONG carry = v0 >> DIGIT_BITS;
  carry = (carry + v1) >> DIGIT_BITS;
  carry = (carry + v2) >> DIGIT_BITS;
  *c = (carry + v3) >> DIGIT_BITS;
}

/* Two passes of carries over the result's lanes, each lane keeping 29 bits and passing the
 * rest up: afterwards every digit is below 2^29 + 64. The top lane never carries out, the
 * value being below 2^1025. */
AVX2_INLINE void normalize_store(BN_ULONG out[40], __m256i res[9]) {
  const __m256i mask = _mm256_set1_epi64x((long long)DIGIT_MASK);
  const __m256i zero = _mm256_setzero_si256();
  _Pragma("GCC unroll 2") for (int pass = 0; pass < 2; pass++) {
    __m256i carry = zero;
    _Pragma("GCC unroll 9") for (int v = 0; v < 9; v++) {
      const __m256i hi =
          _mm256_permute4x64_epi64(_mm256_srli_epi64(res[v], DIGIT_BITS), ROTATE_UP);
      res[v] = _mm256_add_epi64(_mm256_and_si256(res[v], mask),
                                _mm256_blend_epi32(hi, carry, 0x03));
      carry = hi;
    }
  }
  _Pragma("GCC unroll 9") for (int v = 0; v < 9; v++) {
    _mm256_storeu_si256((__m256i *)(out + 4 * v), res[v]);
  }
  _mm256_storeu_si256((__m256i *)(out + DIGITS), zero);
}

/* The product's frame: a padded copy of a (windows reach three slots below and past the
 * digits), the multipliers of M, the result blocks. */
#define AMM_FRAME_START(a, b)                                                              \
  const __m256i zero = _mm256_setzero_si256();                                            \
  const __m256i mask = _mm256_set1_epi64x((long long)DIGIT_MASK);                         \
  _Alignas(32) BN_ULONG padded[PADDED_SLOTS];                                             \
  _Alignas(32) BN_ULONG m_digits[DIGITS];                                                 \
  BN_ULONG *m = m_digits;                                                                 \
  _mm256_store_si256((__m256i *)padded, zero);                                            \
  _Pragma("GCC unroll 9") for (int v = 0; v < 9; v++) {                                   \
    _mm256_store_si256((__m256i *)(padded + PAD + 4 * v),                                 \
                       _mm256_loadu_si256((const __m256i *)((a) + 4 * v)));               \
  }                                                                                       \
  _mm256_store_si256((__m256i *)(padded + PAD + DIGITS), zero);                           \
  _mm256_store_si256((__m256i *)(padded + PAD + DIGITS + 4), zero);                       \
  const BN_ULONG *ap = padded + PAD;                                                      \
  /* Windows are loads from the copy: kept opaque, the compiler would build each window   \
   * from registers instead, spilling most of them. */                                    \
  __asm__ volatile("" : "+r"(ap) : : "memory");                                           \
  const BN_ULONG *np = mod->np;                                                           \
  const BN_ULONG *bp = (b);                                                               \
  __m256i carry = zero, p[18], res[9];                                                    \
  BN_ULONG c = 0

/* The columns run ahead of the reductions, so that the processor has independent products
 * to work on while a block's multipliers pass through the scalar unit. */
#define ALL_BLOCKS(COLUMNS)                                                               \
  COLUMNS_OF(0, COLUMNS); COLUMNS_OF(1, COLUMNS); COLUMNS_OF(2, COLUMNS);                 \
  REDUCE(0); COLUMNS_OF(3, COLUMNS); REDUCE(1); COLUMNS_OF(4, COLUMNS); REDUCE(2);        \
  COLUMNS_OF(5, COLUMNS); REDUCE(3); COLUMNS_OF(6, COLUMNS); REDUCE(4);                   \
  COLUMNS_OF(7, COLUMNS); REDUCE(5); COLUMNS_OF(8, COLUMNS); REDUCE(6);                   \
  COLUMNS_OF(9, COLUMNS); REDUCE(7); COLUMNS_OF(10, COLUMNS); REDUCE(8);                  \
  COLUMNS_OF(11, COLUMNS); REDUCE(9); COLUMNS_OF(12, COLUMNS); REDUCE(10);                \
  COLUMNS_OF(13, COLUMNS); REDUCE(11); COLUMNS_OF(14, COLUMNS); REDUCE(12);               \
  COLUMNS_OF(15, COLUMNS); REDUCE(13); COLUMNS_OF(16, COLUMNS); REDUCE(14);               \
  COLUMNS_OF(17, COLUMNS); REDUCE(15); REDUCE(16); REDUCE(17)

/* out = a b / 2^1044 mod N (below N + 2^1006 for a, b below 2^1025). out may be a or b: b is
 * read to the last block and out written after it. */
__attribute__((noinline)) AVX2_TARGET static void amm_mul(BN_ULONG out[40], const BN_ULONG a[40],
                                                         const BN_ULONG b[40],
                                                         const struct amm_modulus *mod) {
  AMM_FRAME_START(a, b);
  ALL_BLOCKS(PRODUCT_COLUMNS);
  normalize_store(out, res);
}

/* out = a^2 / 2^1044 mod N, the same value as amm_mul(out, a, a). */
__attribute__((noinline)) AVX2_TARGET static void amm_sqr(BN_ULONG out[40], const BN_ULONG a[40],
                                                         const struct amm_modulus *mod) {
  AMM_FRAME_START(a, a);
  const __m256i even = _mm256_setr_epi64x(-1, 0, -1, 0);
  ALL_BLOCKS(SQUARE_COLUMNS);
  normalize_store(out, res);
}

/* The kernels run in frames of their own, wiped (spilled registers included) on return. */
void rsaz_1024_mul_avx2(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG b[40],
                        const BN_ULONG np[40], BN_ULONG n0) {
  struct amm_modulus mod;
  amm_modulus_init(&mod, np, n0);
  amm_mul(rp, a, b, &mod);
  bn_wipe_stack(2048);
}

void rsaz_1024_sqr_avx2(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG np[40],
                        BN_ULONG n0, int count) {
  struct amm_modulus mod;
  amm_modulus_init(&mod, np, n0);
  const BN_ULONG *src = a;
  for (int i = 0; i < count; i++) {
    amm_sqr(rp, src, &mod);
    src = rp;
  }
  bn_wipe_stack(2048);
}

/* Table rows: row k (512 bytes) holds digits 4k .. 4k + 3 of every entry as four 32-bit
 * values, entry i at byte 16 i of the row. */
void rsaz_1024_scatter5_avx2(void *table, const BN_ULONG value[40], int index) {
  uint8_t *t = (uint8_t *)table;
  for (int k = 0; k < 9; k++) {
    uint32_t *cell = (uint32_t *)(t + 512 * k + 16 * index);
    for (int d = 0; d < 4; d++) {
      cell[d] = (uint32_t)value[4 * k + d];
    }
  }
}

/* Reads every entry of the table, keeping the one at |index| by masks. */
__attribute__((noinline)) AVX2_TARGET static void gather_frame(BN_ULONG value[40],
                                                              const void *table, int index) {
  const uint8_t *t = (const uint8_t *)table;
  __m256i masks[16];
  const __m256i idx = _mm256_set1_epi32(index);
  __m256i lanes = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i step = _mm256_set1_epi32(2);
  #pragma GCC unroll 16
  for (int j = 0; j < 16; j++) {
    masks[j] = _mm256_cmpeq_epi32(lanes, idx);
    lanes = _mm256_add_epi32(lanes, step);
  }
  for (int k = 0; k < 9; k++) {
    __m256i acc = _mm256_setzero_si256();
    #pragma GCC unroll 16
    for (int j = 0; j < 16; j++) {
      const __m256i piece = _mm256_load_si256((const __m256i *)(t + 512 * k + 32 * j));
      acc = _mm256_or_si256(acc, _mm256_and_si256(piece, masks[j]));
    }
    const __m128i digits =
        _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256((__m256i *)(value + 4 * k), _mm256_cvtepu32_epi64(digits));
  }
  _mm256_storeu_si256((__m256i *)(value + DIGITS), _mm256_setzero_si256());
  OPENSSL_cleanse(masks, sizeof(masks));
  _mm256_zeroupper();
}

void rsaz_1024_gather5_avx2(BN_ULONG value[40], const void *table, int index) {
  gather_frame(value, table, index);
  /* The frame is over 600 bytes with its 32-byte alignment (the masks and spilled rows). */
  bn_wipe_stack(1024);
}

/* |n| bits of the exponent from bit |low| up (n <= 5), reading only its 128 bytes. */
static int exponent_bits(const uint8_t e[128], int low, int n) {
  const int byte = low >> 3;
  int v = e[byte];
  if (byte + 1 < 128) {
    v |= e[byte + 1] << 8;
  }
  return (v >> (low & 7)) & ((1 << n) - 1);
}

__attribute__((noinline)) static void mod_exp_frame(BN_ULONG result_norm[16],
                                                    const BN_ULONG base_norm[16],
                                                    const BN_ULONG exponent[16], int bits,
                                                    const BN_ULONG m_norm[16],
                                                    const BN_ULONG RR[16], BN_ULONG k0,
                                                    BN_ULONG storage[696]) {
  uint8_t *st = (uint8_t *)storage;
  BN_ULONG *m = (BN_ULONG *)st;
  BN_ULONG *result = (BN_ULONG *)(st + 320);
  BN_ULONG *base = (BN_ULONG *)(st + 640);
  uint8_t *table = st + 960;
  BN_ULONG *R2 = (BN_ULONG *)table; /* until the table is filled */
  const uint8_t *e = (const uint8_t *)exponent;

  rsaz_1024_norm2red_avx2(m, m_norm);
  rsaz_1024_norm2red_avx2(base, base_norm);
  rsaz_1024_norm2red_avx2(R2, RR);
  struct amm_modulus mod;
  amm_modulus_init(&mod, m, k0);

  /* 2^2048 mod m to 2^2088 mod m, the square of the radix 2^1044. */
  amm_sqr(R2, R2, &mod);
  amm_mul(R2, R2, rsaz_two80, &mod);

  amm_mul(result, R2, rsaz_one, &mod);
  amm_mul(base, base, R2, &mod);

  rsaz_1024_scatter5_avx2(table, result, 0);
  rsaz_1024_scatter5_avx2(table, base, 1);
  amm_sqr(result, base, &mod);
  rsaz_1024_scatter5_avx2(table, result, 2);
  for (int i = 4; i < 32; i *= 2) {
    amm_sqr(result, result, &mod);
    rsaz_1024_scatter5_avx2(table, result, i);
  }
  for (int i = 3; i < 32; i += 2) {
    gather_frame(result, table, i - 1);
    amm_mul(result, result, base, &mod);
    rsaz_1024_scatter5_avx2(table, result, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      amm_sqr(result, result, &mod);
      rsaz_1024_scatter5_avx2(table, result, j);
    }
  }

  /* The first window holds the top ((bits - 1) mod 5) + 1 bits, the others five each. */
  const int first = (bits - 1) % 5 + 1;
  int low = bits - first;
  gather_frame(result, table, exponent_bits(e, low, first));
  while (low > 0) {
    low -= 5;
    for (int k = 0; k < 5; k++) {
      amm_sqr(result, result, &mod);
    }
    gather_frame(base, table, exponent_bits(e, low, 5));
    amm_mul(result, result, base, &mod);
  }

  /* Out of Montgomery form (a value of at most m), back to words, one masked subtraction. */
  amm_mul(result, result, rsaz_one, &mod);
  rsaz_1024_red2norm_avx2(result_norm, result);
  BN_ULONG d[16];
  const BN_ULONG borrow = bn_sub_words(d, result_norm, m_norm, 16);
  bn_select_words(result_norm, bn_value_barrier_w(0 - borrow), result_norm, d, 16);
  OPENSSL_cleanse(d, sizeof(d));
  OPENSSL_cleanse(storage, 696 * sizeof(BN_ULONG));
}

void rsaz_1024_mod_exp_avx2_bits(BN_ULONG result[16], const BN_ULONG base[16],
                                 const BN_ULONG exponent[16], int bits, const BN_ULONG m[16],
                                 const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696]) {
  /* One wipe covers the driver's frame and those of the kernels it called. */
  mod_exp_frame(result, base, exponent, bits, m, RR, k0, storage);
  bn_wipe_stack(2048);
}

void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base[16],
                            const BN_ULONG exponent[16], const BN_ULONG m[16],
                            const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696]) {
  rsaz_1024_mod_exp_avx2_bits(result, base, exponent, 1024, m, RR, k0, storage);
}
