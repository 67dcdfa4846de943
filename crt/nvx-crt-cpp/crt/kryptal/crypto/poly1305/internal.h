#ifndef KRYPTAL_CRYPTO_POLY1305_INTERNAL_H
#define KRYPTAL_CRYPTO_POLY1305_INTERNAL_H

/* Eight-lane Poly1305 in 512-bit vectors (AVX-512F), shared by the one-time authenticator and
 * the fused ChaCha20-Poly1305 kernels: radix 2^26, one block per 64-bit lane, eight blocks
 * (128 bytes) per step. Each step is H = H·r^8 + (b0, b4, b1, b5, b2, b6, b3, b7), the lane
 * order of two unpacked 64-byte loads; the last multiply goes lane by lane by the power that
 * each lane's block still owes (r^8 for b0 down to r for b7), so that the lanes add up to the
 * scalar accumulator. Lane products are 32 × 32 → 64 bits: limbs of about 27 bits times
 * 5·26 bits, five at a time, stay below 2^60. Nothing branches on or indexes by the key, the
 * message or the accumulator. */

#include <openssl/base.h>
#include <openssl/mem.h>
#include <openssl/poly1305.h>

#include "../internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define POLY8_TARGET __attribute__((target("avx2,avx512f")))
#define POLY8_INLINE static inline __attribute__((always_inline))
#define POLY8_M26 0x3ffffffULL

/* Poly1305 with h in three 64-bit words and r in two. */
typedef struct {
  uint64_t h0, h1, h2;
  uint64_t r0, r1, s1; /* s1 = r1 + r1/4: 2^130 ≡ 5 folds r1·2^128 back as 5·r1/4 */
  uint64_t pad0, pad1;
} poly64;

/* One block into the accumulator held in locals: h = (h + m + hibit·2^128)·r, partly
 * reduced. In assembly: as C with 128-bit sums it compiled to about twice the instructions
 * (halves widened and carried through stack slots), and these blocks share the processor
 * with the vector rounds they are placed between (in the fused ChaCha20-Poly1305 kernels). Only rax and rdx are named; every
 * other register is the compiler's choice, so no frame base is touched. r is read from the
 * record |p| each time, never copied into the frame, whose spill slots nobody wipes. h2·s1
 * and h2·r0 fit in 64 bits: h2 stays below 8, s1 below 2^61 and r0 below 2^60 (r is
 * clamped). POLY_BLOCK_TEXT is the instructions, the caller naming the registers and operands:
 * h in a0 to a2, the products in d0, e0, d1 and e1 (besides rax and rdx), the block at |in|, the
 * high bit as hb, and r0, r1 and s1 as rr0, rr1 and ss1. */
#define POLY_BLOCK_TEXT(a0, a1, a2, d0, e0, d1, e1, in, hb, rr0, rr1, ss1)                 \
  "add 0(" in "), " a0 "\n\t"                                                              \
  "adc 8(" in "), " a1 "\n\t"                                                              \
  "adc " hb ", " a2 "\n\t"                                                                 \
  /* d0 = a0·r0 + a1·s1 */                                                                 \
  "mov " a0 ", %%rax\n\t"                                                                  \
  "mulq " rr0 "\n\t"                                                                       \
  "mov %%rax, " d0 "\n\t"                                                                  \
  "mov %%rdx, " e0 "\n\t"                                                                  \
  "mov " a1 ", %%rax\n\t"                                                                  \
  "mulq " ss1 "\n\t"                                                                       \
  "add %%rax, " d0 "\n\t"                                                                  \
  "adc %%rdx, " e0 "\n\t"                                                                  \
  /* d1 = a0·r1 + a1·r0 + a2·s1 + d0's high word */                                        \
  "mov " a0 ", %%rax\n\t"                                                                  \
  "mulq " rr1 "\n\t"                                                                       \
  "mov %%rax, " d1 "\n\t"                                                                  \
  "mov %%rdx, " e1 "\n\t"                                                                  \
  "mov " a1 ", %%rax\n\t"                                                                  \
  "mulq " rr0 "\n\t"                                                                       \
  "add %%rax, " d1 "\n\t"                                                                  \
  "adc %%rdx, " e1 "\n\t"                                                                  \
  "mov " ss1 ", %%rax\n\t"                                                                 \
  "imul " a2 ", %%rax\n\t"                                                                 \
  "add %%rax, " d1 "\n\t"                                                                  \
  "adc $0, " e1 "\n\t"                                                                     \
  "add " e0 ", " d1 "\n\t"                                                                 \
  "adc $0, " e1 "\n\t"                                                                     \
  /* d2 = a2·r0 + d1's high word; bits from 130 up come back times 5 */                    \
  "mov " rr0 ", %%rax\n\t"                                                                 \
  "imul " a2 ", %%rax\n\t"                                                                 \
  "add %%rax, " e1 "\n\t"                                                                  \
  "mov " e1 ", " a2 "\n\t"                                                                 \
  "and $3, " a2 "\n\t"                                                                     \
  "mov " e1 ", %%rax\n\t"                                                                  \
  "and $-4, %%rax\n\t"                                                                     \
  "shr $2, " e1 "\n\t"                                                                     \
  "add %%rax, " e1 "\n\t"                                                                  \
  "add " e1 ", " d0 "\n\t"                                                                 \
  "adc $0, " d1 "\n\t"                                                                     \
  "adc $0, " a2 "\n\t"                                                                     \
  "mov " d0 ", " a0 "\n\t"                                                                 \
  "mov " d1 ", " a1

#define POLY_BLOCK(h0, h1, h2, p, m, hibit)                                               \
  do {                                                                                   \
    uint64_t d0_, e0_, d1_, e1_;                                                         \
    __asm__(POLY_BLOCK_TEXT("%[a0]", "%[a1]", "%[a2]", "%[d0]", "%[e0]", "%[d1]", "%[e1]", \
                            "%[in]", "%[hb]", "%[rr0]", "%[rr1]", "%[ss1]")                 \
            : [a0] "+&r"(h0), [a1] "+&r"(h1), [a2] "+&r"(h2), [d0] "=&r"(d0_),            \
              [e0] "=&r"(e0_), [d1] "=&r"(d1_), [e1] "=&r"(e1_)                           \
            : [in] "r"(m), "m"(*(const uint8_t(*)[16])(m)), [hb] "re"((uint64_t)(hibit)), \
              [rr0] "m"((p)->r0), [rr1] "m"((p)->r1), [ss1] "m"((p)->s1)                  \
            : "rax", "rdx", "cc");                                                       \
  } while (0)

/* Whether the processor words allow AVX-512F (word 2 bit 16, which is only set on request)
 * on top of AVX2: clearing AVX2 turns both off. */
static inline int poly1305_avx512_capable(void) {
  return (OPENSSL_ia32cap_P[2] & ((1u << 16) | (1u << 5))) == ((1u << 16) | (1u << 5));
}

/* A value of radix 2^64 (lo, hi, top) as five 26-bit limbs (the top limb may be wider). */
static inline void poly8_split26(uint64_t l[5], uint64_t lo, uint64_t hi, uint64_t top) {
  l[0] = lo & POLY8_M26;
  l[1] = (lo >> 26) & POLY8_M26;
  l[2] = ((lo >> 52) | (hi << 12)) & POLY8_M26;
  l[3] = (hi >> 14) & POLY8_M26;
  l[4] = (hi >> 40) | (top << 24);
}

/* The multipliers of a run: r^8 in every lane, and the last step's powers in lane order. */
typedef struct {
  __m512i r[5], s[5];   /* s[i] = 5·r[i]; s[0] is unused */
  __m512i rf[5], sf[5];
} poly8_key;

/* h ← h·r lane by lane, then one pass of lazy carries; the same for any lane width, given
 * its 32 × 32 → 64-bit multiply, 64-bit add, shifts, AND and the broadcast 2^26 − 1. */
#define POLY26_MUL_LANES(V, MUL, ADD, SRLI, SLLI, AND, mask, h, r, s)                          \
  do {                                                                                       \
    V d0 = ADD(ADD(ADD(MUL(h[0], r[0]), MUL(h[1], s[4])), ADD(MUL(h[2], s[3]), MUL(h[3], s[2]))), \
               MUL(h[4], s[1]));                                                             \
    V d1 = ADD(ADD(ADD(MUL(h[0], r[1]), MUL(h[1], r[0])), ADD(MUL(h[2], s[4]), MUL(h[3], s[3]))), \
               MUL(h[4], s[2]));                                                             \
    V d2 = ADD(ADD(ADD(MUL(h[0], r[2]), MUL(h[1], r[1])), ADD(MUL(h[2], r[0]), MUL(h[3], s[4]))), \
               MUL(h[4], s[3]));                                                             \
    V d3 = ADD(ADD(ADD(MUL(h[0], r[3]), MUL(h[1], r[2])), ADD(MUL(h[2], r[1]), MUL(h[3], r[0]))), \
               MUL(h[4], s[4]));                                                             \
    V d4 = ADD(ADD(ADD(MUL(h[0], r[4]), MUL(h[1], r[3])), ADD(MUL(h[2], r[2]), MUL(h[3], r[1]))), \
               MUL(h[4], r[0]));                                                             \
    V c;                                                                                     \
    c = SRLI(d0, 26); d0 = AND(d0, mask); d1 = ADD(d1, c);                                   \
    c = SRLI(d3, 26); d3 = AND(d3, mask); d4 = ADD(d4, c);                                   \
    c = SRLI(d1, 26); d1 = AND(d1, mask); d2 = ADD(d2, c);                                   \
    c = SRLI(d4, 26); d4 = AND(d4, mask);                                                    \
    d0 = ADD(d0, ADD(c, SLLI(c, 2)));                                                        \
    c = SRLI(d2, 26); d2 = AND(d2, mask); d3 = ADD(d3, c);                                   \
    c = SRLI(d0, 26); d0 = AND(d0, mask); d1 = ADD(d1, c);                                   \
    c = SRLI(d3, 26); d3 = AND(d3, mask); d4 = ADD(d4, c);                                   \
    h[0] = d0; h[1] = d1; h[2] = d2; h[3] = d3; h[4] = d4;                                   \
  } while (0)

/* The five limb sums of the lanes (each below 2^64) back in radix 2^64, partly reduced: the
 * top word at most 4. */
static inline void poly26_join(uint64_t l0, uint64_t l1, uint64_t l2, uint64_t l3, uint64_t l4,
                               uint64_t *h0_out, uint64_t *h1_out, uint64_t *h2_out) {
  unsigned __int128 t = (unsigned __int128)l0 + ((unsigned __int128)l1 << 26) +
                        ((unsigned __int128)l2 << 52) + ((unsigned __int128)l3 << 78);
  uint64_t h0 = (uint64_t)t;
  t = (t >> 64) + ((unsigned __int128)l4 << 40);
  uint64_t h1 = (uint64_t)t;
  uint64_t h2 = (uint64_t)(t >> 64);
  t = (unsigned __int128)h0 + 5 * (h2 >> 2);
  h2 &= 3;
  h0 = (uint64_t)t;
  t = (unsigned __int128)h1 + (uint64_t)(t >> 64);
  h1 = (uint64_t)t;
  h2 += (uint64_t)(t >> 64);
  *h0_out = h0;
  *h1_out = h1;
  *h2_out = h2;
}

/* h ← h·r lane by lane, then one pass of lazy carries. */
POLY8_TARGET POLY8_INLINE void poly8_mul(__m512i h[5], const __m512i r[5], const __m512i s[5]) {
  const __m512i mask = _mm512_set1_epi64((long long)POLY8_M26);
  POLY26_MUL_LANES(__m512i, _mm512_mul_epu32, _mm512_add_epi64, _mm512_srli_epi64,
                   _mm512_slli_epi64, _mm512_and_si512, mask, h, r, s);
}

/* Every lane's limb |i| from lane |lane| of |v|. */
#define POLY8_BCAST(v, lane) _mm512_permutexvar_epi64(_mm512_set1_epi64(lane), v)

/* The multipliers from the clamped r (two little-endian 64-bit halves), computed in the
 * lanes: r in every lane, then the odd lanes times r, lanes 2, 3, 6 and 7 times r^2, and
 * lanes 4 to 7 times r^4 leave r^(j + 1) in lane j, three multiplies deep. */
POLY8_TARGET POLY8_INLINE void poly8_key_init(poly8_key *k, uint64_t r_lo, uint64_t r_hi) {
  uint64_t l[5];
  poly8_split26(l, r_lo, r_hi, 0);
  __m512i p[5], m[5], sm[5];
  for (int i = 0; i < 5; i++) p[i] = _mm512_set1_epi64((long long)l[i]);
  CRYPTO_cleanse_inline(l, sizeof(l));
  /* Per step: the lanes multiplied, and the lane holding r, r^2 or r^4. */
#define POLY8_POWER_STEP(lanes, from)                                                    \
  for (int i = 0; i < 5; i++) {                                                          \
    m[i] = _mm512_mask_mov_epi64(_mm512_set1_epi64(i == 0 ? 1 : 0), lanes,               \
                                 POLY8_BCAST(p[i], from));                               \
    sm[i] = _mm512_add_epi64(m[i], _mm512_slli_epi64(m[i], 2));                          \
  }                                                                                      \
  poly8_mul(p, m, sm)
  POLY8_POWER_STEP(0xaa, 0);
  POLY8_POWER_STEP(0xcc, 1);
  POLY8_POWER_STEP(0xf0, 3);
#undef POLY8_POWER_STEP
  /* Lane j of the last step holds block j/2 (even j) or j/2 + 4 (odd j), which owes
   * r^(8 - block): r^8, r^4, r^7, r^3, r^6, r^2, r^5, r. */
  const __m512i owed = _mm512_set_epi64(0, 4, 1, 5, 2, 6, 3, 7);
  for (int i = 0; i < 5; i++) {
    k->r[i] = POLY8_BCAST(p[i], 7);
    k->s[i] = _mm512_add_epi64(k->r[i], _mm512_slli_epi64(k->r[i], 2));
    k->rf[i] = _mm512_permutexvar_epi64(owed, p[i]);
    k->sf[i] = _mm512_add_epi64(k->rf[i], _mm512_slli_epi64(k->rf[i], 2));
  }
}

/* h += the blocks whose low and high 64-bit halves are the lanes of |lo| and |hi|, each with
 * the 2^128 bit. */
#define POLY26_ADD_LANES(ADD, SRLI, SLLI, AND, OR, mask, hibit, h, lo, hi)                  \
  do {                                                                                     \
    h[0] = ADD(h[0], AND(lo, mask));                                                       \
    h[1] = ADD(h[1], AND(SRLI(lo, 26), mask));                                             \
    h[2] = ADD(h[2], AND(OR(SRLI(lo, 52), SLLI(hi, 12)), mask));                           \
    h[3] = ADD(h[3], AND(SRLI(hi, 14), mask));                                             \
    h[4] = ADD(h[4], OR(SRLI(hi, 40), hibit));                                             \
  } while (0)

/* h += eight blocks, each with the 2^128 bit. */
POLY8_TARGET POLY8_INLINE void poly8_add_blocks(__m512i h[5], const uint8_t *in) {
  const __m512i a = _mm512_loadu_si512((const void *)in);
  const __m512i b = _mm512_loadu_si512((const void *)(in + 64));
  const __m512i lo = _mm512_unpacklo_epi64(a, b), hi = _mm512_unpackhi_epi64(a, b);
  const __m512i mask = _mm512_set1_epi64((long long)POLY8_M26);
  POLY26_ADD_LANES(_mm512_add_epi64, _mm512_srli_epi64, _mm512_slli_epi64, _mm512_and_si512,
                   _mm512_or_si512, mask, _mm512_set1_epi64(1 << 24), h, lo, hi);
}

/* Starts a run from the accumulator h (radix 2^64, top word small): h goes into lane 0 and
 * the first 128 bytes at |in| are added. */
POLY8_TARGET POLY8_INLINE void poly8_begin(__m512i h[5], uint64_t h0, uint64_t h1, uint64_t h2,
                                           const uint8_t *in) {
  uint64_t l[5];
  poly8_split26(l, h0, h1, h2);
  for (int i = 0; i < 5; i++) h[i] = _mm512_maskz_set1_epi64(1, (long long)l[i]);
  CRYPTO_cleanse_inline(l, sizeof(l));
  poly8_add_blocks(h, in);
}

/* |groups| × 128 bytes more. */
POLY8_TARGET POLY8_INLINE void poly8_absorb(__m512i h[5], const poly8_key *k, const uint8_t *in,
                                            size_t groups) {
  for (; groups > 0; groups--, in += 128) {
    poly8_mul(h, k->r, k->s);
    poly8_add_blocks(h, in);
  }
}

/* Ends a run: the accumulator in radix 2^64, partly reduced (the top word at most 4). */
POLY8_TARGET POLY8_INLINE void poly8_end(__m512i h[5], const poly8_key *k, uint64_t *h0_out,
                                         uint64_t *h1_out, uint64_t *h2_out) {
  poly8_mul(h, k->rf, k->sf);
  poly26_join((uint64_t)_mm512_reduce_add_epi64(h[0]), (uint64_t)_mm512_reduce_add_epi64(h[1]),
              (uint64_t)_mm512_reduce_add_epi64(h[2]), (uint64_t)_mm512_reduce_add_epi64(h[3]),
              (uint64_t)_mm512_reduce_add_epi64(h[4]), h0_out, h1_out, h2_out);
}

/* Four-lane Poly1305 in 256-bit vectors (AVX2), for runs of blocks that are hashed on their
 * own rather than between key-stream rounds: one block per 64-bit lane, four blocks (64
 * bytes) per step, H = H·r^4 + (b0, b2, b1, b3), the lane order of two unpacked 32-byte
 * loads. The last multiply goes lane by lane by the power each lane's block still owes (r^4,
 * r^2, r^3, r), so that the lanes add up to the scalar accumulator. The same limb bounds as
 * the eight-lane form. The multiplies and the steps are assembly that reads the powers from
 * the key record: as intrinsics the compiler spilled powers and accumulator all over a frame
 * that nobody wipes, and the spills cost more than the lanes saved. */
#define POLY4_TARGET __attribute__((target("avx2")))

typedef struct {
  __m256i r[5], s[5];   /* r^4 in every lane; s[i] = 5·r[i] (s[0] unused) */
  __m256i rf[5], sf[5]; /* (r^4, r^2, r^3, r), and five times them */
} poly4_key;

static const uint64_t kPoly4Consts[8] __attribute__((aligned(32))) = {
    POLY8_M26, POLY8_M26, POLY8_M26, POLY8_M26, 1 << 24, 1 << 24, 1 << 24, 1 << 24};

/* d = h·(r, s) at byte offset R (S) of the key record at %[k], carried once. */
#define POLY4_MUL_ASM(R, S)                                                   \
  "vpmuludq " #R "+0(%[k]), %[h0], %[d0]\n\t"                                 \
  "vpmuludq " #R "+32(%[k]), %[h0], %[d1]\n\t"                                \
  "vpmuludq " #R "+64(%[k]), %[h0], %[d2]\n\t"                                \
  "vpmuludq " #R "+96(%[k]), %[h0], %[d3]\n\t"                                \
  "vpmuludq " #R "+128(%[k]), %[h0], %[d4]\n\t"                               \
  "vpmuludq " #S "+128(%[k]), %[h1], %[t0]\n\t"                               \
  "vpmuludq " #R "+0(%[k]), %[h1], %[t1]\n\t"                                 \
  "vpaddq %[t0], %[d0], %[d0]\n\t"                                            \
  "vpaddq %[t1], %[d1], %[d1]\n\t"                                            \
  "vpmuludq " #R "+32(%[k]), %[h1], %[t0]\n\t"                                \
  "vpmuludq " #R "+64(%[k]), %[h1], %[t1]\n\t"                                \
  "vpaddq %[t0], %[d2], %[d2]\n\t"                                            \
  "vpaddq %[t1], %[d3], %[d3]\n\t"                                            \
  "vpmuludq " #R "+96(%[k]), %[h1], %[t0]\n\t"                                \
  "vpmuludq " #S "+96(%[k]), %[h2], %[t1]\n\t"                                \
  "vpaddq %[t0], %[d4], %[d4]\n\t"                                            \
  "vpaddq %[t1], %[d0], %[d0]\n\t"                                            \
  "vpmuludq " #S "+128(%[k]), %[h2], %[t0]\n\t"                               \
  "vpmuludq " #R "+0(%[k]), %[h2], %[t1]\n\t"                                 \
  "vpaddq %[t0], %[d1], %[d1]\n\t"                                            \
  "vpaddq %[t1], %[d2], %[d2]\n\t"                                            \
  "vpmuludq " #R "+32(%[k]), %[h2], %[t0]\n\t"                                \
  "vpmuludq " #R "+64(%[k]), %[h2], %[t1]\n\t"                                \
  "vpaddq %[t0], %[d3], %[d3]\n\t"                                            \
  "vpaddq %[t1], %[d4], %[d4]\n\t"                                            \
  "vpmuludq " #S "+64(%[k]), %[h3], %[t0]\n\t"                                \
  "vpmuludq " #S "+96(%[k]), %[h3], %[t1]\n\t"                                \
  "vpaddq %[t0], %[d0], %[d0]\n\t"                                            \
  "vpaddq %[t1], %[d1], %[d1]\n\t"                                            \
  "vpmuludq " #S "+128(%[k]), %[h3], %[t0]\n\t"                               \
  "vpmuludq " #R "+0(%[k]), %[h3], %[t1]\n\t"                                 \
  "vpaddq %[t0], %[d2], %[d2]\n\t"                                            \
  "vpaddq %[t1], %[d3], %[d3]\n\t"                                            \
  "vpmuludq " #R "+32(%[k]), %[h3], %[t0]\n\t"                                \
  "vpmuludq " #S "+32(%[k]), %[h4], %[t1]\n\t"                                \
  "vpaddq %[t0], %[d4], %[d4]\n\t"                                            \
  "vpaddq %[t1], %[d0], %[d0]\n\t"                                            \
  "vpmuludq " #S "+64(%[k]), %[h4], %[t0]\n\t"                                \
  "vpmuludq " #S "+96(%[k]), %[h4], %[t1]\n\t"                                \
  "vpaddq %[t0], %[d1], %[d1]\n\t"                                            \
  "vpaddq %[t1], %[d2], %[d2]\n\t"                                            \
  "vpmuludq " #S "+128(%[k]), %[h4], %[t0]\n\t"                               \
  "vpmuludq " #R "+0(%[k]), %[h4], %[t1]\n\t"                                 \
  "vpaddq %[t0], %[d3], %[d3]\n\t"                                            \
  "vpaddq %[t1], %[d4], %[d4]\n\t"                                            \
  /* One pass of lazy carries, two chains side by side. */                    \
  "vpsrlq $26, %[d0], %[t0]\n\t"                                              \
  "vpsrlq $26, %[d3], %[t1]\n\t"                                              \
  "vpand 0(%[c]), %[d0], %[d0]\n\t"                                           \
  "vpand 0(%[c]), %[d3], %[d3]\n\t"                                           \
  "vpaddq %[t0], %[d1], %[d1]\n\t"                                            \
  "vpaddq %[t1], %[d4], %[d4]\n\t"                                            \
  "vpsrlq $26, %[d1], %[t0]\n\t"                                              \
  "vpsrlq $26, %[d4], %[t1]\n\t"                                              \
  "vpand 0(%[c]), %[d1], %[d1]\n\t"                                           \
  "vpand 0(%[c]), %[d4], %[d4]\n\t"                                           \
  "vpaddq %[t0], %[d2], %[d2]\n\t"                                            \
  "vpaddq %[t1], %[d0], %[d0]\n\t"                                            \
  "vpsllq $2, %[t1], %[t1]\n\t"                                               \
  "vpaddq %[t1], %[d0], %[d0]\n\t"                                            \
  "vpsrlq $26, %[d2], %[t0]\n\t"                                              \
  "vpsrlq $26, %[d0], %[t1]\n\t"                                              \
  "vpand 0(%[c]), %[d2], %[d2]\n\t"                                           \
  "vpand 0(%[c]), %[d0], %[d0]\n\t"                                           \
  "vpaddq %[t0], %[d3], %[d3]\n\t"                                            \
  "vpaddq %[t1], %[d1], %[d1]\n\t"                                            \
  "vpsrlq $26, %[d3], %[t0]\n\t"                                              \
  "vpand 0(%[c]), %[d3], %[d3]\n\t"                                           \
  "vpaddq %[t0], %[d4], %[d4]\n\t"

#define POLY4_OPERANDS_OUT                                                            \
  [h0] "+x"(h[0]), [h1] "+x"(h[1]), [h2] "+x"(h[2]), [h3] "+x"(h[3]), [h4] "+x"(h[4]), \
      [d0] "=&x"(d0), [d1] "=&x"(d1), [d2] "=&x"(d2), [d3] "=&x"(d3), [d4] "=&x"(d4),  \
      [t0] "=&x"(t0), [t1] "=&x"(t1)

/* h ← h·(powers at R, S) for the record |k|, lane by lane. */
#define POLY4_MUL(h, k, R, S)                                                          \
  do {                                                                                 \
    __m256i d0, d1, d2, d3, d4, t0, t1;                                                \
    __asm__(POLY4_MUL_ASM(R, S)                                                        \
            "vmovdqa %[d0], %[h0]\n\t"                                                 \
            "vmovdqa %[d1], %[h1]\n\t"                                                 \
            "vmovdqa %[d2], %[h2]\n\t"                                                 \
            "vmovdqa %[d3], %[h3]\n\t"                                                 \
            "vmovdqa %[d4], %[h4]"                                                     \
            : POLY4_OPERANDS_OUT                                                       \
            : [k] "r"(k), "m"(*(const poly4_key *)(k)), [c] "r"(kPoly4Consts),         \
              "m"(kPoly4Consts));                                                      \
  } while (0)

/* The multipliers from the clamped r (two little-endian 64-bit halves), two multiplies deep:
 * (r, r, r, r)·(r, r, r, 1) = (r^2, r^2, r^2, r), then times (r^2, 1, r, 1). The multipliers
 * of each multiply are laid in rf and sf, which take their final values last. */
POLY4_TARGET POLY8_INLINE void poly4_key_init(poly4_key *k, uint64_t r_lo, uint64_t r_hi) {
  uint64_t l[5];
  poly8_split26(l, r_lo, r_hi, 0);
  __m256i h[5];
  for (int i = 0; i < 5; i++) {
    const __m256i one = _mm256_set1_epi64x(i == 0 ? 1 : 0);
    k->r[i] = _mm256_set1_epi64x((long long)l[i]);
    h[i] = k->r[i];
    k->rf[i] = _mm256_blend_epi32(k->r[i], one, 0xc0);
    k->sf[i] = _mm256_add_epi64(k->rf[i], _mm256_slli_epi64(k->rf[i], 2));
  }
  CRYPTO_cleanse_inline(l, sizeof(l));
  POLY4_MUL(h, k, 320, 480);
  for (int i = 0; i < 5; i++) {
    const __m256i one = _mm256_set1_epi64x(i == 0 ? 1 : 0);
    k->rf[i] = _mm256_blend_epi32(
        _mm256_blend_epi32(one, _mm256_permute4x64_epi64(h[i], 0), 0x03), k->r[i], 0x30);
    k->sf[i] = _mm256_add_epi64(k->rf[i], _mm256_slli_epi64(k->rf[i], 2));
  }
  POLY4_MUL(h, k, 320, 480);
  for (int i = 0; i < 5; i++) {
    k->r[i] = _mm256_permute4x64_epi64(h[i], 0);
    k->s[i] = _mm256_add_epi64(k->r[i], _mm256_slli_epi64(k->r[i], 2));
    k->rf[i] = h[i];
    k->sf[i] = _mm256_add_epi64(h[i], _mm256_slli_epi64(h[i], 2));
  }
}

/* The multipliers from r, r^2, r^3 and r^4 already made in radix 2^64 (|pw|, three words each,
 * partly reduced: the top limbs come out a bit wider than 26 bits, as lazily carried ones do). */
POLY4_TARGET POLY8_INLINE void poly4_key_from_powers(poly4_key *k, const uint64_t pw[12]) {
  uint64_t l[4][5];
  for (int j = 0; j < 4; j++) poly8_split26(l[j], pw[3 * j], pw[3 * j + 1], pw[3 * j + 2]);
  for (int i = 0; i < 5; i++) {
    k->r[i] = _mm256_set1_epi64x((long long)l[3][i]);
    k->s[i] = _mm256_add_epi64(k->r[i], _mm256_slli_epi64(k->r[i], 2));
    k->rf[i] = _mm256_set_epi64x((long long)l[0][i], (long long)l[2][i], (long long)l[1][i],
                                 (long long)l[3][i]);
    k->sf[i] = _mm256_add_epi64(k->rf[i], _mm256_slli_epi64(k->rf[i], 2));
  }
  CRYPTO_cleanse_inline(l, sizeof(l));
}

/* d + the four blocks at %[in] (limbs, each with the 2^128 bit) into h. */
#define POLY4_ADD_BLOCKS_ASM                               \
  "vmovdqu 0(%[in]), %[t0]\n\t"                            \
  "vmovdqu 32(%[in]), %[t1]\n\t"                           \
  "vpunpckhqdq %[t1], %[t0], %[h4]\n\t"                    \
  "vpunpcklqdq %[t1], %[t0], %[h3]\n\t"                    \
  "vpand 0(%[c]), %[h3], %[h0]\n\t"                        \
  "vpaddq %[d0], %[h0], %[h0]\n\t"                         \
  "vpsrlq $26, %[h3], %[h1]\n\t"                           \
  "vpand 0(%[c]), %[h1], %[h1]\n\t"                        \
  "vpaddq %[d1], %[h1], %[h1]\n\t"                         \
  "vpsrlq $52, %[h3], %[h2]\n\t"                           \
  "vpsllq $12, %[h4], %[t0]\n\t"                           \
  "vpor %[t0], %[h2], %[h2]\n\t"                           \
  "vpand 0(%[c]), %[h2], %[h2]\n\t"                        \
  "vpaddq %[d2], %[h2], %[h2]\n\t"                         \
  "vpsrlq $14, %[h4], %[h3]\n\t"                           \
  "vpand 0(%[c]), %[h3], %[h3]\n\t"                        \
  "vpaddq %[d3], %[h3], %[h3]\n\t"                         \
  "vpsrlq $40, %[h4], %[h4]\n\t"                           \
  "vpor 32(%[c]), %[h4], %[h4]\n\t"                        \
  "vpaddq %[d4], %[h4], %[h4]\n\t"

/* Starts a four-lane run from the accumulator (radix 2^64, top word small): it goes into lane
 * 0 beside the first four blocks at |in|. */
POLY4_TARGET POLY8_INLINE void poly4_start(__m256i h[5], uint64_t h0, uint64_t h1, uint64_t h2,
                                           const uint8_t *in) {
  uint64_t l[5];
  poly8_split26(l, h0, h1, h2);
  __m256i d0 = _mm256_set_epi64x(0, 0, 0, (long long)l[0]);
  __m256i d1 = _mm256_set_epi64x(0, 0, 0, (long long)l[1]);
  __m256i d2 = _mm256_set_epi64x(0, 0, 0, (long long)l[2]);
  __m256i d3 = _mm256_set_epi64x(0, 0, 0, (long long)l[3]);
  __m256i d4 = _mm256_set_epi64x(0, 0, 0, (long long)l[4]);
  __m256i t0, t1;
  __asm__(POLY4_ADD_BLOCKS_ASM
          : [h0] "=&x"(h[0]), [h1] "=&x"(h[1]), [h2] "=&x"(h[2]), [h3] "=&x"(h[3]),
            [h4] "=&x"(h[4]), [t0] "=&x"(t0), [t1] "=&x"(t1)
          : [d0] "x"(d0), [d1] "x"(d1), [d2] "x"(d2), [d3] "x"(d3), [d4] "x"(d4),
            [in] "r"(in), "m"(*(const uint8_t(*)[64])in), [c] "r"(kPoly4Consts),
            "m"(kPoly4Consts));
  CRYPTO_cleanse_inline(l, sizeof(l));
}

/* |groups| × 64 bytes more at |in|: H = H·r^4 + the next four blocks. Only the r^4 and 5·r^4
 * of the record |k| are read. */
POLY4_TARGET POLY8_INLINE void poly4_steps(__m256i h[5], const poly4_key *k, const uint8_t *in,
                                           size_t groups) {
  if (groups == 0) return;
  __m256i d0, d1, d2, d3, d4, t0, t1;
  __asm__("1:\n\t" POLY4_MUL_ASM(0, 160) POLY4_ADD_BLOCKS_ASM
          "add $64, %[in]\n\t"
          "dec %[n]\n\t"
          "jnz 1b"
          : POLY4_OPERANDS_OUT, [in] "+r"(in), [n] "+r"(groups)
          : [k] "r"(k), "m"(*(const __m256i(*)[10])k), [c] "r"(kPoly4Consts),
            "m"(kPoly4Consts)
          /* The blocks read have no fixed size: any memory may be read. */
          : "cc", "memory");
}

/* Ends a run: each lane times the power its block still owes, and the lanes' sum in radix
 * 2^64, partly reduced (the top word at most 4). */
POLY4_TARGET POLY8_INLINE void poly4_end(__m256i h[5], const poly4_key *k, uint64_t *h0,
                                         uint64_t *h1, uint64_t *h2) {
  POLY4_MUL(h, k, 320, 480);
  uint64_t sum[5];
  for (int i = 0; i < 5; i++) {
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(h[i]), _mm256_extracti128_si256(h[i], 1));
    sum[i] = (uint64_t)_mm_cvtsi128_si64(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t)));
  }
  poly26_join(sum[0], sum[1], sum[2], sum[3], sum[4], h0, h1, h2);
}

/* The accumulator (radix 2^64, top word small) absorbs |groups| (at least 1) × 64 bytes at
 * |in|; it comes back partly reduced, the top word at most 4. */
POLY4_TARGET POLY8_INLINE void poly4_absorb(const poly4_key *k, uint64_t *h0, uint64_t *h1,
                                            uint64_t *h2, const uint8_t *in, size_t groups) {
  __m256i h[5];
  poly4_start(h, *h0, *h1, *h2, in);
  poly4_steps(h, k, in + 64, groups - 1);
  poly4_end(h, k, h0, h1, h2);
}

/* The stack pointer where it is read: in a kernel that keeps powers of r in vectors, below
 * every slot the compiler may have spilled them to. */
#define POLY8_STACK_BOTTOM(sp) __asm__ volatile("mov %%rsp, %0" : "=r"(sp))

/* Zeroes the stack from |top| down to |below| bytes under |bottom|: its own array is laid
 * where the frame of a kernel that returned |bottom| was, spill slots included, and where the
 * frames of that kernel's own callees were (|below| must cover the deepest of them). */
static __attribute__((noinline, unused)) void poly8_wipe_stack_down_to(uintptr_t top,
                                                                       uintptr_t bottom,
                                                                       size_t below) {
  uint8_t area[top - bottom + below];
  OPENSSL_cleanse(area, sizeof(area));
}

/* For kernels that hash whole blocks beside other work (POLY_BLOCK_TEXT): the clamped r as
 * (r0, r1, r1 + r1/4) and the accumulator in radix 2^64, and 1, where no bytes are buffered;
 * else 0 and nothing written. The accumulator goes back with poly1305_set_radix64. */
int poly1305_get_radix64(poly1305_mac_state *state, uint64_t r[3], uint64_t h[3]);
void poly1305_set_radix64(poly1305_mac_state *state, const uint64_t h[3]);

#endif /* __x86_64__ */

#endif
