/* 1024-bit modular exponentiation on AVX2: numbers in 36 digits of 29 bits, one digit per
 * 64-bit lane, multiplied four lanes at a time with the 32 x 32 -> 64-bit vector multiply.
 * The Montgomery radix is R = 2^1044, far above the modulus: a product of two values below
 * 2^1025 is below N + 2^1006 again, so no product needs a final subtraction; the driver
 * subtracts N once at the end.
 *
 * A product scans the multiplier four digits at a time against an accumulator of ten
 * vectors kept in registers (see the kernels below). The reduction takes each block's four
 * multipliers at once, as the block's lowest 116 bits times -N^-1 mod 2^116, in scalar
 * registers. Lanes are never carried one by one on the way: every lane stays below 2^64 (one
 * split of all blocks half way), and two carry passes at the end leave digits below
 * 2^29 + 64, which the next product takes as they are.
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
  BN_ULONG k_lo, k_hi;
};

#define MASK116 ((((BN_ULLONG)1) << 116) - 1)

/* n0 is -N^-1 modulo 2^29 at least (the word-level n0 holds it modulo 2^64): each Newton
 * step doubles the bits of the inverse that are right, two take 29 to 116. */
static void amm_modulus_init(struct amm_modulus *mod, const BN_ULONG np[40], BN_ULONG n0) {
  BN_ULLONG n128 = 0;
  for (int d = 4; d >= 0; d--) {
    n128 = (n128 << DIGIT_BITS) + np[d];
  }
  BN_ULLONG inv128 = (BN_ULONG)(0 - n0);
  inv128 *= 2 - n128 * inv128;
  inv128 *= 2 - n128 * inv128;
  mod->np = np;
  for (int d = 0; d < 4; d++) {
    mod->n[d] = np[d];
  }
  const BN_ULLONG k = (0 - inv128) & MASK116;
  mod->k_lo = (BN_ULONG)k;
  mod->k_hi = (BN_ULONG)(k >> 64);
}

/* The kernels' pointers into a, b and N point BIAS slots past their start, so that the
 * offsets of most windows fit in a byte: the encoding is shorter by three bytes each, which
 * keeps more of the kernels in the decoded-instruction cache. */
#define BIAS 16

/* The window of four slots from slot s of w, a biased pointer. */
AVX2_INLINE __m256i window(const BN_ULONG *w, int s) {
  return _mm256_loadu_si256((const __m256i *)(w + s - BIAS));
}

/* Lanes (v3, v0, v1, v2): each lane's carry moves up one lane, the top one to the next
 * block. */
#define ROTATE_UP 0x93

/* The four multipliers of a block from its lanes t and the carry *c into it: with U the
 * block's value, M = U (-N^-1) mod 2^116 makes U + M N a multiple of 2^116. The products of
 * M's digits by N's lowest four that fall inside the block give the carry out; the others
 * reach the next blocks as columns. This is the one serial chain of a product, so it works on
 * 64-bit halves (a 128-bit temporary would go through the stack) and needs only one full
 * product. Lanes are below 2^63.9, *c below 2^37. */
AVX2_INLINE void reduce_block(BN_ULONG m[4], BN_ULONG *c, __m256i t,
                              const struct amm_modulus *mod) {
  const BN_ULONG u0 = (BN_ULONG)_mm256_extract_epi64(t, 0) + *c;
  const BN_ULONG u1 = (BN_ULONG)_mm256_extract_epi64(t, 1);
  const BN_ULONG u2 = (BN_ULONG)_mm256_extract_epi64(t, 2);
  const BN_ULONG u3 = (BN_ULONG)_mm256_extract_epi64(t, 3);
  /* U mod 2^128 in two words; only its low 116 bits matter. */
  const BN_ULONG s1 = u1 << 29, s2 = u2 << 58;
  BN_ULONG lo = u0 + s1;
  BN_ULONG hi = (u1 >> 35) + (u2 >> 6) + (u3 << 23) + (lo < s1);
  lo += s2;
  hi += lo < s2;
  const BN_ULONG klo = mod->k_lo, khi = mod->k_hi;
  const BN_ULLONG p = (BN_ULLONG)lo * klo;
  const BN_ULONG mlo = (BN_ULONG)p;
  const BN_ULONG mhi = ((BN_ULONG)(p >> 64) + lo * khi + hi * klo) & (((BN_ULONG)1 << 52) - 1);
  const BN_ULONG m0 = mlo & DIGIT_MASK;
  const BN_ULONG m1 = (mlo >> 29) & DIGIT_MASK;
  const BN_ULONG m2 = ((mlo >> 58) | (mhi << 6)) & DIGIT_MASK;
  const BN_ULONG m3 = mhi >> 23;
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

/* --- Operand scanning with the accumulator in registers ---
 * Ten accumulator vectors hold blocks q .. q + 9 of the running sum (k below counts from
 * block q). Step q has added the products of the multiplier digits b_(4q) .. b_(4q+3), each
 * broadcast against windows of a: digit 4q + r meets the window from 4k - r in block k. It
 * then takes block q's four reduction multipliers from its lanes and adds them against
 * windows of N; block q leaves (its carry goes on in a scalar) and a new block enters at the
 * top. Each window load feeds one product and each broadcast ten.
 *
 * The multipliers are the one serial chain: block q + 1 gets the next step's products before
 * them, then their products go there first, so that its lanes are ready a few products
 * after the multipliers; the rest of the step's work is ordered around that (CIOS_STEP).
 *
 * A square uses its symmetry: digit i, doubled, meets only the digits above it, and the
 * squares a_i^2 go in as two per block at the even columns.
 *
 * A lane takes at most eight products of about 2^58 per step (a square's doubled ones count
 * twice): once in step 4 every block's halves are split, so that no lane passes 2^64. */

/* The accumulator passes through an empty statement after each addition: otherwise the
 * compiler regroups the sums, computing every product first and spilling most of them. */
#define CIOS_ADD(acc, x)                   \
  do {                                     \
    acc = _mm256_add_epi64(acc, x);        \
    __asm__("" : "+x"(acc));               \
  } while (0)
#define CIOS_MAC(acc, bc, p, s) CIOS_ADD(acc, _mm256_mul_epu32(bc, window(p, s)))

#define MODE_MUL 0
#define MODE_SQR 1

/* Digit 4 q1 + r of the multiplier (bc) against the window of block k, for a product or a
 * square; windows from 36 up are zero. */
#define CIOS_TERM(mode, q1, k, r, bc, T)                                                 \
  do {                                                                                   \
    if (4 * (k) - (r) <= 35) {                                                           \
      if ((mode) == MODE_MUL) {                                                          \
        CIOS_MAC(T, bc, ap, 4 * (k) - (r));                                              \
      } else {                                                                           \
        const int d_ = (k) - (q1);                                                       \
        if (d_ >= 2 || (d_ == 1 && (r) <= 1)) {                                          \
          CIOS_MAC(T, bc, ap, 4 * (k) - (r));                                           \
        } else if ((d_ == 1 && (r) == 2) || (d_ == 0 && (r) == 0)) {                     \
          CIOS_ADD(T, _mm256_mul_epu32(                                                  \
                          bc, _mm256_blend_epi32(window(ap, 4 * (k) - (r)), zero, 0x03))); \
        } else if ((d_ == 1 && (r) == 3) || (d_ == 0 && (r) == 1)) {                     \
          CIOS_ADD(T, _mm256_mul_epu32(                                                  \
                          bc, _mm256_blend_epi32(window(ap, 4 * (k) - (r)), zero, 0x3f))); \
        }                                                                                \
      }                                                                                  \
    }                                                                                    \
  } while (0)

/* The squares a_(2D)^2 and a_(2D+1)^2 at block D's even columns. */
#define CIOS_DIAGONAL(D, T)                                                               \
  do {                                                                                    \
    const __m256i d_ = _mm256_and_si256(_mm256_permute4x64_epi64(window(ap, 2 * (D)), 0x50), \
                                        even);                                            \
    CIOS_ADD(T, _mm256_mul_epu32(d_, d_));                                                \
  } while (0)

/* All products of step q1's digits (broadcast in b0v .. b3v) into its block k (T). */
#define CIOS_PRODUCTS(mode, q1, k, T)                                                    \
  do {                                                                                   \
    CIOS_TERM(mode, q1, k, 0, b0v, T);                                                   \
    CIOS_TERM(mode, q1, k, 1, b1v, T);                                                   \
    CIOS_TERM(mode, q1, k, 2, b2v, T);                                                   \
    CIOS_TERM(mode, q1, k, 3, b3v, T);                                                   \
    if ((mode) == MODE_SQR && ((k) == (q1) || (k) == (q1) + 1)) {                         \
      CIOS_DIAGONAL((q1) + (k), T);                                                      \
    }                                                                                    \
  } while (0)

/* Multiplier digit x, broadcast: doubled for a square, whose products a_i a_j with j > i all
 * count twice (the squares a_i^2 come in separately). A doubled digit is below 2^31, still
 * inside the multiply's 32 bits. */
#define CIOS_DIGIT(mode, x)                                                              \
  ((mode) == MODE_MUL ? _mm256_set1_epi64x((long long)(x))                               \
                      : _mm256_set1_epi64x((long long)((x) << 1)))

/* Step q1's multiplier digits, broadcast; the windows are loaded afresh for each step. */
#define CIOS_BROADCASTS(mode, q1)                                                        \
  __asm__("" : "+r"(ap), "+r"(bp));                                                      \
  const __m256i b0v = CIOS_DIGIT(mode, bp[4 * (q1) - BIAS]);                                    \
  const __m256i b1v = CIOS_DIGIT(mode, bp[4 * (q1) + 1 - BIAS]);                                \
  const __m256i b2v = CIOS_DIGIT(mode, bp[4 * (q1) + 2 - BIAS]);                                \
  const __m256i b3v = CIOS_DIGIT(mode, bp[4 * (q1) + 3 - BIAS])

/* Step q1's products into nine consecutive blocks from its block k0. */
#define CIOS_NINE_PRODUCTS(mode, q1, k0, Ta, Tb, Tc, Td, Te, Tf, Tg, Th, Ti) \
  do {                                                                     \
    CIOS_PRODUCTS(mode, q1, (k0), Ta);                                     \
    CIOS_PRODUCTS(mode, q1, (k0) + 1, Tb);                                 \
    CIOS_PRODUCTS(mode, q1, (k0) + 2, Tc);                                 \
    CIOS_PRODUCTS(mode, q1, (k0) + 3, Td);                                 \
    CIOS_PRODUCTS(mode, q1, (k0) + 4, Te);                                 \
    CIOS_PRODUCTS(mode, q1, (k0) + 5, Tf);                                 \
    CIOS_PRODUCTS(mode, q1, (k0) + 6, Tg);                                 \
    CIOS_PRODUCTS(mode, q1, (k0) + 7, Th);                                 \
    CIOS_PRODUCTS(mode, q1, (k0) + 8, Ti);                                 \
  } while (0)

/* The four multipliers' products into block k (T), N's window from 4k - r; windows from 36
 * up are zero. */
#define CIOS_REDUCE(k, T)                                   \
  do {                                                      \
    __asm__("" : "+r"(np));                                 \
    CIOS_MAC(T, m0v, np, 4 * (k));                          \
    CIOS_MAC(T, m1v, np, 4 * (k) - 1);                      \
    CIOS_MAC(T, m2v, np, 4 * (k) - 2);                      \
    CIOS_MAC(T, m3v, np, 4 * (k) - 3);                      \
  } while (0)

#define CIOS_SPLIT(T)                                                                      \
  do {                                                                                     \
    const __m256i hi_ = _mm256_permute4x64_epi64(_mm256_srli_epi64(T, DIGIT_BITS),         \
                                                 ROTATE_UP);                               \
    T = _mm256_add_epi64(_mm256_and_si256(T, mask), _mm256_blend_epi32(hi_, carry, 0x03)); \
    carry = hi_;                                                                           \
  } while (0)

/* The next step's products before this step's reduction and after it, early (0 .. 8, then
 * 9) or late (0, then 1 .. 9); T0 .. T9 are this step's blocks. */
#define CIOS_FIRST_PRODUCTS_1(mode, q1, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9) \
  CIOS_NINE_PRODUCTS(mode, q1, 0, T1, T2, T3, T4, T5, T6, T7, T8, T9)
#define CIOS_LAST_PRODUCTS_1(mode, q1, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9) \
  CIOS_PRODUCTS(mode, q1, 9, T0)
#define CIOS_FIRST_PRODUCTS_0(mode, q1, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9) \
  CIOS_PRODUCTS(mode, q1, 0, T1)
#define CIOS_LAST_PRODUCTS_0(mode, q1, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9) \
  CIOS_NINE_PRODUCTS(mode, q1, 1, T2, T3, T4, T5, T6, T7, T8, T9, T0)

/* One step. |early| (0 or 1) puts the next step's products before this step's reduction, where the
 * processor can work on them while the multipliers pass the scalar chain (faster for
 * products); otherwise only those into the next step's low block come first (faster for
 * squares, whose products are fewer). */
#define CIOS_STEP(mode, early, q, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9)                 \
  do {                                                                                    \
    if ((q) == 4) {                                                                       \
      carry = zero;                                                                       \
      CIOS_SPLIT(T0); CIOS_SPLIT(T1); CIOS_SPLIT(T2); CIOS_SPLIT(T3); CIOS_SPLIT(T4);     \
      CIOS_SPLIT(T5); CIOS_SPLIT(T6); CIOS_SPLIT(T7); CIOS_SPLIT(T8); CIOS_SPLIT(T9);     \
    }                                                                                     \
    if ((q) < 8) {                                                                        \
      CIOS_BROADCASTS(mode, (q) + 1);                                                     \
      CIOS_FIRST_PRODUCTS_##early(mode, (q) + 1, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9); \
    }                                                                                     \
    BN_ULONG mq[4];                                                                       \
    /* mod made opaque: the chain reads the modulus' words afresh from the structure      \
     * rather than the compiler keeping them across steps in stack slots of its own, whose \
     * spills and reloads cost code and time. */                                         \
    __asm__("" : "+r"(mod));                                                              \
    reduce_block(mq, &c, T0, mod);                                                        \
    const __m256i m0v = _mm256_set1_epi64x((long long)mq[0]);                             \
    const __m256i m1v = _mm256_set1_epi64x((long long)mq[1]);                             \
    const __m256i m2v = _mm256_set1_epi64x((long long)mq[2]);                             \
    const __m256i m3v = _mm256_set1_epi64x((long long)mq[3]);                             \
    {                                                                                     \
      /* m0 and m1 come from the low half of the scalar product, m3 and then m2 from its   \
       * high half: each goes in as it arrives, the last one a single addition from T1. */  \
      CIOS_ADD(T1, _mm256_add_epi64(_mm256_mul_epu32(m0v, window(np, 4)),                 \
                                    _mm256_mul_epu32(m1v, window(np, 3))));               \
      CIOS_MAC(T1, m3v, np, 1);                                                           \
      CIOS_MAC(T1, m2v, np, 2);                                                           \
    }                                                                                     \
    CIOS_REDUCE(2, T2); CIOS_REDUCE(3, T3); CIOS_REDUCE(4, T4); CIOS_REDUCE(5, T5);       \
    CIOS_REDUCE(6, T6); CIOS_REDUCE(7, T7); CIOS_REDUCE(8, T8); CIOS_REDUCE(9, T9);       \
    /* The block above the top one enters: zero, or the top lane's carry of the split,   \
     * then the rest of the next step's products. */                                      \
    T0 = (q) == 4 ? _mm256_blend_epi32(zero, carry, 0x03) : zero;                         \
    if ((q) < 8) {                                                                        \
      /* Broadcast again rather than kept live across the reduction. */                   \
      CIOS_BROADCASTS(mode, (q) + 1);                                                     \
      CIOS_LAST_PRODUCTS_##early(mode, (q) + 1, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9);  \
    }                                                                                     \
  } while (0)

#define CIOS_KERNEL(mode, early)                                                             \
  do {                                                                                    \
    {                                                                                     \
      CIOS_BROADCASTS(mode, 0);                                                           \
      CIOS_NINE_PRODUCTS(mode, 0, 0, A0, A1, A2, A3, A4, A5, A6, A7, A8);                   \
      CIOS_PRODUCTS(mode, 0, 9, A9);                                                      \
    }                                                                                     \
    CIOS_STEP(mode, early, 0, A0, A1, A2, A3, A4, A5, A6, A7, A8, A9);                           \
    CIOS_STEP(mode, early, 1, A1, A2, A3, A4, A5, A6, A7, A8, A9, A0);                           \
    CIOS_STEP(mode, early, 2, A2, A3, A4, A5, A6, A7, A8, A9, A0, A1);                           \
    CIOS_STEP(mode, early, 3, A3, A4, A5, A6, A7, A8, A9, A0, A1, A2);                           \
    CIOS_STEP(mode, early, 4, A4, A5, A6, A7, A8, A9, A0, A1, A2, A3);                           \
    CIOS_STEP(mode, early, 5, A5, A6, A7, A8, A9, A0, A1, A2, A3, A4);                           \
    CIOS_STEP(mode, early, 6, A6, A7, A8, A9, A0, A1, A2, A3, A4, A5);                           \
    CIOS_STEP(mode, early, 7, A7, A8, A9, A0, A1, A2, A3, A4, A5, A6);                           \
    CIOS_STEP(mode, early, 8, A8, A9, A0, A1, A2, A3, A4, A5, A6, A7);                           \
    __m256i res[9] = {A9, A0, A1, A2, A3, A4, A5, A6, A7};                                \
    res[0] = _mm256_add_epi64(res[0], _mm256_setr_epi64x((long long)c, 0, 0, 0));         \
    normalize_store(out, res);                                                            \
  } while (0)

/* The frame of both kernels: a padded copy of a (windows reach three slots below its digits
 * and four past them). */
#define CIOS_FRAME_START(a)                                                              \
  const __m256i zero = _mm256_setzero_si256();                                           \
  const __m256i mask = _mm256_set1_epi64x((long long)DIGIT_MASK);                        \
  const __m256i even = _mm256_setr_epi64x(-1, 0, -1, 0);                                 \
  _Alignas(32) BN_ULONG padded[PADDED_SLOTS];                                            \
  _mm256_store_si256((__m256i *)padded, zero);                                           \
  _Pragma("GCC unroll 9") for (int v = 0; v < 9; v++) {                                  \
    _mm256_store_si256((__m256i *)(padded + PAD + 4 * v),                                \
                       _mm256_loadu_si256((const __m256i *)((a) + 4 * v)));              \
  }                                                                                      \
  _mm256_store_si256((__m256i *)(padded + PAD + DIGITS), zero);                          \
  _mm256_store_si256((__m256i *)(padded + PAD + DIGITS + 4), zero);                      \
  const BN_ULONG *ap = padded + PAD + BIAS;                                              \
  /* Windows are loads from the copy: kept opaque, the compiler would build each window  \
   * from registers instead, spilling most of them. */                                   \
  __asm__ volatile("" : "+r"(ap) : : "memory");                                          \
  const BN_ULONG *np = mod->np + BIAS;                                                   \
  __m256i carry = zero;                                                                  \
  BN_ULONG c = 0;                                                                        \
  __m256i A0 = zero, A1 = zero, A2 = zero, A3 = zero, A4 = zero, A5 = zero, A6 = zero,   \
          A7 = zero, A8 = zero, A9 = zero

/* The kernels start on a 64-byte boundary: their speed depends on how their code falls into
 * the decoded-instruction cache, by up to a tenth. */
#define AMM_KERNEL __attribute__((noinline, aligned(64))) AVX2_TARGET static void

/* out = a b / 2^1044 mod N (below N + 2^1006 for a, b below 2^1025). out may be a or b: b is
 * read to the last step and out written after it. */
AMM_KERNEL amm_mul(BN_ULONG out[40], const BN_ULONG a[40], const BN_ULONG b[40],
                   const struct amm_modulus *mod) {
  CIOS_FRAME_START(a);
  const BN_ULONG *bp = b + BIAS;
  /* The product's steps differ only in the multiplier digits they read, so they run as a
   * loop, the accumulator's names moving down one block per step: the kernel's code stays
   * small enough to share the decoded-instruction cache with the squaring's. */
  {
    CIOS_BROADCASTS(MODE_MUL, 0);
    CIOS_NINE_PRODUCTS(MODE_MUL, 0, 0, A0, A1, A2, A3, A4, A5, A6, A7, A8);
    CIOS_PRODUCTS(MODE_MUL, 0, 9, A9);
  }
  for (int q = 0; q < 9; q++) {
    CIOS_STEP(MODE_MUL, 1, q, A0, A1, A2, A3, A4, A5, A6, A7, A8, A9);
    const __m256i low = A0;
    A0 = A1;
    A1 = A2;
    A2 = A3;
    A3 = A4;
    A4 = A5;
    A5 = A6;
    A6 = A7;
    A7 = A8;
    A8 = A9;
    A9 = low;
  }
  __m256i res[9] = {A0, A1, A2, A3, A4, A5, A6, A7, A8};
  res[0] = _mm256_add_epi64(res[0], _mm256_setr_epi64x((long long)c, 0, 0, 0));
  normalize_store(out, res);
}

/* out = a^2 / 2^1044 mod N, the same value as amm_mul(out, a, a). */
AMM_KERNEL amm_sqr(BN_ULONG out[40], const BN_ULONG a[40], const struct amm_modulus *mod) {
  CIOS_FRAME_START(a);
  const BN_ULONG *bp = ap;
  CIOS_KERNEL(MODE_SQR, 0);
}

/* The kernels run in frames of their own, wiped (spilled registers included) on return. */
void rsaz_1024_mul_avx2(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG b[40],
                        const BN_ULONG np[40], BN_ULONG n0) {
  struct amm_modulus mod;
  amm_modulus_init(&mod, np, n0);
  amm_mul(rp, a, b, &mod);
  OPENSSL_cleanse(&mod, sizeof(mod));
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
  OPENSSL_cleanse(&mod, sizeof(mod));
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

/* Reads every entry of the table, keeping the one at |index| by masks: the 32-byte piece j
 * of each row holds entries 2j and 2j + 1, so one mask serves the same piece of all nine
 * rows, which accumulate in registers. */
__attribute__((noinline)) AVX2_TARGET static void gather_frame(BN_ULONG value[40],
                                                              const void *table, int index) {
  const uint8_t *t = (const uint8_t *)table;
  const __m256i idx = _mm256_set1_epi32(index);
  const __m256i step = _mm256_set1_epi32(2);
  __m256i lanes = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  __m256i acc[9];
  #pragma GCC unroll 9
  for (int k = 0; k < 9; k++) {
    acc[k] = _mm256_setzero_si256();
  }
  /* A loop, not unrolled: sixteen copies of its body would push the squaring's code out of
   * the decoded-instruction cache, which costs the exponentiation more than the loop. */
  #pragma GCC unroll 1
  for (int j = 0; j < 16; j++) {
    const __m256i mask = _mm256_cmpeq_epi32(lanes, idx);
    lanes = _mm256_add_epi32(lanes, step);
    #pragma GCC unroll 9
    for (int k = 0; k < 9; k++) {
      const __m256i piece = _mm256_load_si256((const __m256i *)(t + 512 * k + 32 * j));
      acc[k] = _mm256_or_si256(acc[k], _mm256_and_si256(piece, mask));
    }
  }
  #pragma GCC unroll 9
  for (int k = 0; k < 9; k++) {
    const __m128i digits =
        _mm_or_si128(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
    _mm256_storeu_si256((__m256i *)(value + 4 * k), _mm256_cvtepu32_epi64(digits));
  }
  _mm256_storeu_si256((__m256i *)(value + DIGITS), _mm256_setzero_si256());
  _mm256_zeroupper();
}

void rsaz_1024_gather5_avx2(BN_ULONG value[40], const void *table, int index) {
  gather_frame(value, table, index);
  /* Registers the frame may have spilled. */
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
