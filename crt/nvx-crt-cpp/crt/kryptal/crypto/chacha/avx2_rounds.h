#ifndef KRYPTAL_CRYPTO_CHACHA_AVX2_ROUNDS_H
#define KRYPTAL_CRYPTO_CHACHA_AVX2_ROUNDS_H

/* The twenty rounds of eight ChaCha20 blocks in 256-bit registers, one register per state word
 * and one lane per block, as inline-assembly text. Written out because the compiler's own
 * allocation of the sixteen state vectors and a rotation temporary (seventeen values for
 * sixteen registers) stored values to the stack and reloaded them a few instructions later, on
 * the rounds' dependency chains: its rounds took about a fifth longer than these.
 *
 * Registers: words 0 to 7 in ymm0-7, words 8 to 10 in ymm8-10, words 12 to 15 in ymm11-14,
 * ymm15 the rotations' temporary. Word 11 stays in its slot of the state array %[x] (aligned,
 * sixteen vectors): it is the one word whose quarter round runs against memory, its
 * store and reload off the other three rounds' chains. The four quarter rounds of a column or
 * diagonal round go step by step side by side, so that four chains are in flight. Rotations
 * by 16 and 8 are byte shuffles by the masks %[rot16] and %[rot8]; by 12 and 7, shifts and OR.
 *
 * The user supplies, in the asm statement: [from] the input state and [x] the output array
 * (both "r", sixteen vectors each, 32-byte aligned, and may be the same), [rot16] and [rot8]
 * the masks ("m"), and CHACHA8_LOAD, CHACHA8_STORE around ten of CHACHA8_DOUBLE_ROUND(S0, S1,
 * S2, S3), where S0 to S3 are instruction text run after each half of each of its two rounds (for
 * work on the general-purpose registers, which the rounds leave idle); it clobbers ymm0-15.
 * CHACHA8_ROUNDS is such a statement with nothing beside the rounds. */

/* The register file and vector size, read where an asm statement expands the macros: 256-bit
 * registers (eight lanes) unless a user redefines these as "xmm" and "16" around its statement,
 * for the same rounds on four lanes in 128-bit registers (AVX encoding). */
#define CHACHA8_VR "ymm"
#define CHACHA8_VB "32"

#define CHACHA8_I3(op, s, d) op " " s ", " d ", " d "\n\t"

/* a += b; d ^= a; d = rotl(d, 16 or 8) for the four chains. */
#define CHACHA8_ADX(a0, b0, d0, a1, b1, d1, a2, b2, d2, a3, b3, d3, mask)                     \
  CHACHA8_I3("vpaddd", b0, a0) CHACHA8_I3("vpaddd", b1, a1) CHACHA8_I3("vpaddd", b2, a2)       \
  CHACHA8_I3("vpaddd", b3, a3) CHACHA8_I3("vpxor", a0, d0) CHACHA8_I3("vpxor", a1, d1)         \
  CHACHA8_I3("vpxor", a2, d2) CHACHA8_I3("vpxor", a3, d3) CHACHA8_I3("vpshufb", mask, d0)      \
  CHACHA8_I3("vpshufb", mask, d1) CHACHA8_I3("vpshufb", mask, d2)                              \
  CHACHA8_I3("vpshufb", mask, d3)

#define CHACHA8_ROT(b, l, r)                                                                   \
  "vpsrld $" #r ", " b ", %%" CHACHA8_VR "15\n\t"                                                          \
  "vpslld $" #l ", " b ", " b "\n\t"                                                            \
  "vpor %%" CHACHA8_VR "15, " b ", " b "\n\t"

/* c += d; b ^= c; b = rotl(b, l) for the four chains, the last (cm, dm, bm) with c in memory. */
#define CHACHA8_CBX(c0, d0, b0, c1, d1, b1, c2, d2, b2, cm, dm, bm, l, r)                     \
  CHACHA8_I3("vpaddd", d0, c0) CHACHA8_I3("vpaddd", d1, c1) CHACHA8_I3("vpaddd", d2, c2)       \
  "vpaddd " cm ", " dm ", %%" CHACHA8_VR "15\n\t"                                                \
  "vmovdqa %%" CHACHA8_VR "15, " cm "\n\t"                                                       \
  CHACHA8_I3("vpxor", c0, b0) CHACHA8_I3("vpxor", c1, b1) CHACHA8_I3("vpxor", c2, b2)          \
  CHACHA8_I3("vpxor", "%%" CHACHA8_VR "15", bm)                                                            \
  CHACHA8_ROT(b0, l, r) CHACHA8_ROT(b1, l, r) CHACHA8_ROT(b2, l, r) CHACHA8_ROT(bm, l, r)

/* Four quarter rounds side by side, the fourth on the memory word; SA after the first half
 * (to the rotation by 12), SB after the second. */
#define CHACHA8_QR4(a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, am, bm, cm, dm, SA, SB)   \
  CHACHA8_ADX(a0, b0, d0, a1, b1, d1, a2, b2, d2, am, bm, dm, "%[rot16]")                      \
  CHACHA8_CBX(c0, d0, b0, c1, d1, b1, c2, d2, b2, cm, dm, bm, 12, 20) SA                       \
  CHACHA8_ADX(a0, b0, d0, a1, b1, d1, a2, b2, d2, am, bm, dm, "%[rot8]")                       \
  CHACHA8_CBX(c0, d0, b0, c1, d1, b1, c2, d2, b2, cm, dm, bm, 7, 25) SB

#define CHACHA8_Y(n) "%%" CHACHA8_VR #n
#define CHACHA8_W11 "11*" CHACHA8_VB "(%[x])"

/* Column round (0,4,8,12) (1,5,9,13) (2,6,10,14) (3,7,11,15), then diagonal round
 * (0,5,10,15) (2,7,8,13) (3,4,9,14) (1,6,11,12); word 11 in memory is the fourth of each. */
#define CHACHA8_DOUBLE_ROUND(S0, S1, S2, S3)                                                  \
  CHACHA8_QR4(CHACHA8_Y(0), CHACHA8_Y(4), CHACHA8_Y(8), CHACHA8_Y(11), CHACHA8_Y(1),          \
              CHACHA8_Y(5), CHACHA8_Y(9), CHACHA8_Y(12), CHACHA8_Y(2), CHACHA8_Y(6),          \
              CHACHA8_Y(10), CHACHA8_Y(13), CHACHA8_Y(3), CHACHA8_Y(7), CHACHA8_W11,          \
              CHACHA8_Y(14), S0, S1)                                                          \
  CHACHA8_QR4(CHACHA8_Y(0), CHACHA8_Y(5), CHACHA8_Y(10), CHACHA8_Y(14), CHACHA8_Y(2),         \
              CHACHA8_Y(7), CHACHA8_Y(8), CHACHA8_Y(12), CHACHA8_Y(3), CHACHA8_Y(4),          \
              CHACHA8_Y(9), CHACHA8_Y(13), CHACHA8_Y(1), CHACHA8_Y(6), CHACHA8_W11,           \
              CHACHA8_Y(11), S2, S3)

/* Vector register n from (to) vector slot n of %[from] (%[x]). */
#define CHACHA8_LD(n) "vmovdqa " #n "*" CHACHA8_VB "(%[from]), %%" CHACHA8_VR #n "\n\t"
#define CHACHA8_LDAT(n, r) "vmovdqa " #n "*" CHACHA8_VB "(%[from]), %%" CHACHA8_VR #r "\n\t"
#define CHACHA8_STAT(n, r) "vmovdqa %%" CHACHA8_VR #r ", " #n "*" CHACHA8_VB "(%[x])\n\t"

/* The state from %[from] (sixteen vectors, aligned); word 11 into its slot of %[x]. */
#define CHACHA8_LOAD                                                                           \
  CHACHA8_LDAT(11, 15) CHACHA8_STAT(11, 15)                                                    \
  CHACHA8_LD(0) CHACHA8_LD(1) CHACHA8_LD(2) CHACHA8_LD(3) CHACHA8_LD(4) CHACHA8_LD(5)          \
  CHACHA8_LD(6) CHACHA8_LD(7) CHACHA8_LD(8) CHACHA8_LD(9) CHACHA8_LD(10)                       \
  CHACHA8_LDAT(12, 11) CHACHA8_LDAT(13, 12) CHACHA8_LDAT(14, 13) CHACHA8_LDAT(15, 14)

/* The rounds' output into %[x]. */
#define CHACHA8_STORE                                                                          \
  CHACHA8_STAT(0, 0) CHACHA8_STAT(1, 1) CHACHA8_STAT(2, 2) CHACHA8_STAT(3, 3)                  \
  CHACHA8_STAT(4, 4) CHACHA8_STAT(5, 5) CHACHA8_STAT(6, 6) CHACHA8_STAT(7, 7)                  \
  CHACHA8_STAT(8, 8) CHACHA8_STAT(9, 9) CHACHA8_STAT(10, 10) CHACHA8_STAT(12, 11)              \
  CHACHA8_STAT(13, 12) CHACHA8_STAT(14, 13) CHACHA8_STAT(15, 14)

/* The twenty rounds from |from| into |x|, with nothing beside them. */
#define CHACHA8_ROUNDS(x, from)                                                                \
  do {                                                                                         \
    size_t n_ = 10;                                                                            \
    __asm__ volatile(CHACHA8_LOAD "1:\n\t" CHACHA8_DOUBLE_ROUND("", "", "", "")                 \
                     "dec %[n]\n\t" "jnz 1b\n\t" CHACHA8_STORE                                   \
                     : [n] "+r"(n_)                                                            \
                     : [x] "r"(x), [from] "r"(from), [rot16] "m"(kChacha8Rot16),               \
                       [rot8] "m"(kChacha8Rot8)                                                \
                     : "memory", "cc", CHACHA8_CLOBBERS);                                      \
  } while (0)

/* The twenty rounds from |from| into |x| with Poly1305 blocks between them: one block of the
 * text at |msg| after each half of a round named in |HOOKS| (four arguments of
 * CHACHA8_DOUBLE_ROUND, each CHACHA8_HASH or ""), in each of the first eight double rounds, so
 * that the multiplier chains run on the general-purpose registers while the vector units work.
 * |hv0| to |hv2| are the accumulator in radix 2^64 (POLY_BLOCK_TEXT) and |rw| the key words r0,
 * r1 and s1; |msg| comes back past the blocks hashed. */
#define CHACHA8_HASH                                                                           \
  POLY_BLOCK_TEXT("%[a0]", "%[a1]", "%[a2]", "%[d0]", "%[e0]", "%[d1]", "%[e1]", "%[m]", "$1",    \
                  "%[rr0]", "%[rr1]", "%[ss1]")                                                 \
  "\n\tadd $16, %[m]\n\t"
#define CHACHA8_ROUNDS_HASH(xv, fromv, hv0, hv1, hv2, rw, msg, HOOKS)                                  \
  do {                                                                                         \
    size_t n_ = 8;                                                                             \
    uint64_t d0_, e0_, d1_, e1_;                                                               \
    __asm__ volatile(CHACHA8_LOAD "1:\n\t" CHACHA8_DOUBLE_ROUND HOOKS                           \
                     "dec %[n]\n\t" "jnz 1b\n\t" "mov $2, %[n]\n\t"                             \
                     "2:\n\t" CHACHA8_DOUBLE_ROUND("", "", "", "")                                \
                     "dec %[n]\n\t" "jnz 2b\n\t" CHACHA8_STORE                                   \
                     : [n] "+&r"(n_), [a0] "+&r"(hv0), [a1] "+&r"(hv1), [a2] "+&r"(hv2),           \
                       [m] "+&r"(msg), [d0] "=&r"(d0_), [e0] "=&r"(e0_), [d1] "=&r"(d1_),         \
                       [e1] "=&r"(e1_)                                                         \
                     : [x] "r"(xv), [from] "r"(fromv), [rot16] "m"(kChacha8Rot16),               \
                       [rot8] "m"(kChacha8Rot8), [rr0] "m"((rw)[0]), [rr1] "m"((rw)[1]),         \
                       [ss1] "m"((rw)[2])                                                       \
                     : "memory", "cc", "rax", "rdx", CHACHA8_CLOBBERS);                        \
  } while (0)

/* The rounds of the next step from |from| into |x| with the previous step's output written
 * beside them on the general-purpose registers, which the rounds leave idle: out = in XOR key
 * stream for the |lanes| blocks (64 bytes each) at |in| and |out|, from that step's rounds'
 * output |prev| (a vector per word, as |x|) and its counters |prev12| (word 12, a vector);
 * its other input words are those of |from|. One block per double round of the first |lanes|
 * (fewer than ten), a word at a time: the vector units would spend on the transposition and the
 * stores about a sixth of the rounds' time, the scalar units hide it. Each word of |prev| is
 * zeroed once read, so that the caller need not wipe it. |in| and |out| may be the same; neither
 * may overlap |x| or |prev|. */
#define CHACHA8_FW(w, src)                                                                     \
  "mov " #w "*" CHACHA8_VB "(%[xp]), %k[t]\n\t"                                                \
  "movl $0, " #w "*" CHACHA8_VB "(%[xp])\n\t"                                                   \
  "add " src ", %k[t]\n\t"                                                                     \
  "xor 4*" #w "(%[pin]), %k[t]\n\t"                                                            \
  "mov %k[t], 4*" #w "(%[pout])\n\t"
#define CHACHA8_FWI(w) CHACHA8_FW(w, #w "*" CHACHA8_VB "(%[from])")
#define CHACHA8_FIN0 CHACHA8_FWI(0) CHACHA8_FWI(1) CHACHA8_FWI(2) CHACHA8_FWI(3)
#define CHACHA8_FIN1 CHACHA8_FWI(4) CHACHA8_FWI(5) CHACHA8_FWI(6) CHACHA8_FWI(7)
#define CHACHA8_FIN2 CHACHA8_FWI(8) CHACHA8_FWI(9) CHACHA8_FWI(10) CHACHA8_FWI(11)
#define CHACHA8_FIN3 CHACHA8_FW(12, "(%[p12])") CHACHA8_FWI(13) CHACHA8_FWI(14) CHACHA8_FWI(15)
/* To the next block: the next lane of |prev| and |prev12|, 64 bytes on in the text. */
#define CHACHA8_FIN_NEXT                                                                       \
  "add $4, %[xp]\n\t" "add $4, %[p12]\n\t" "add $64, %[pin]\n\t" "add $64, %[pout]\n\t"
#define CHACHA8_ROUNDS_FINISH(xv, fromv, prev, prev12, in, out, lanes)                         \
  do {                                                                                         \
    size_t n_ = (lanes);                                                                       \
    uint32_t t_;                                                                               \
    const void *xp_ = (prev), *p12_ = (prev12);                                                \
    const uint8_t *pin_ = (in);                                                                \
    uint8_t *pout_ = (out);                                                                    \
    __asm__ volatile(CHACHA8_LOAD "1:\n\t"                                                    \
                     CHACHA8_DOUBLE_ROUND(CHACHA8_FIN0, CHACHA8_FIN1, CHACHA8_FIN2, CHACHA8_FIN3) \
                     CHACHA8_FIN_NEXT "dec %[n]\n\t" "jnz 1b\n\t" "mov %[rest], %[n]\n\t"       \
                     "2:\n\t" CHACHA8_DOUBLE_ROUND("", "", "", "")                                \
                     "dec %[n]\n\t" "jnz 2b\n\t" CHACHA8_STORE                                   \
                     : [n] "+&r"(n_), [t] "=&r"(t_), [xp] "+&r"(xp_), [p12] "+&r"(p12_),         \
                       [pin] "+&r"(pin_), [pout] "+&r"(pout_)                                   \
                     : [x] "r"(xv), [from] "r"(fromv), [rest] "i"(10 - (lanes)),                \
                       [rot16] "m"(kChacha8Rot16), [rot8] "m"(kChacha8Rot8)                     \
                     : "memory", "cc", CHACHA8_CLOBBERS);                                      \
  } while (0)

#define CHACHA8_CLOBBERS                                                                       \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",     \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

#if defined(__x86_64__)

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

/* The byte shuffles that rotate each 32-bit word left by 16 and by 8, for %[rot16], %[rot8]. */
static const uint8_t kChacha8Rot16[32] __attribute__((aligned(32), unused)) = {
    2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
    2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
static const uint8_t kChacha8Rot8[32] __attribute__((aligned(32), unused)) = {
    3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
    3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};

/* The same rotations in intrinsics, for kernels written in C: each 32-bit word left by 16, by 8,
 * and by |n| through two shifts. */
static inline __attribute__((target("avx2"), always_inline)) __m256i rot16_256(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_load_si256((const __m256i *)kChacha8Rot16));
}
static inline __attribute__((target("avx2"), always_inline)) __m256i rot8_256(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_load_si256((const __m256i *)kChacha8Rot8));
}
#define ROTL256(v, n) _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - (n)))

/* The key stream of the eight blocks after the rounds: |x| the rounds' output and |input| the
 * state they started from, both a vector per word, lane j block j. Halves of the state at a
 * time (words 0 to 7 are bytes 0 to 31 of each block), so that the transposition stays in
 * registers. With |in|, writes out = in XOR key stream (512 bytes, |out| may be |in|); else
 * the key stream itself to |out|. Zeroes |x| as it reads it: a wipe of it afterwards took
 * about a thirtieth of a 1 KiB run. */
/* Its loops unrolled, so that the eight vectors of a half stay in registers. */
#define CHACHA8_UNROLL _Pragma("GCC unroll 8")
static inline __attribute__((target("avx2"), always_inline)) void chacha8_finish(
    __m256i x[16], const __m256i input[16], uint8_t *out, const uint8_t *in) {
  CHACHA8_UNROLL for (int half = 0; half < 2; half++) {
    __m256i v[8];
    CHACHA8_UNROLL for (int i = 0; i < 8; i++) {
      v[i] = _mm256_add_epi32(x[8 * half + i], input[8 * half + i]);
      x[8 * half + i] = _mm256_setzero_si256();
    }
    CHACHA8_UNROLL for (int g = 0; g < 8; g += 4) {
      const __m256i t0 = _mm256_unpacklo_epi32(v[g], v[g + 1]);
      const __m256i t1 = _mm256_unpackhi_epi32(v[g], v[g + 1]);
      const __m256i t2 = _mm256_unpacklo_epi32(v[g + 2], v[g + 3]);
      const __m256i t3 = _mm256_unpackhi_epi32(v[g + 2], v[g + 3]);
      v[g] = _mm256_unpacklo_epi64(t0, t2);
      v[g + 1] = _mm256_unpackhi_epi64(t0, t2);
      v[g + 2] = _mm256_unpacklo_epi64(t1, t3);
      v[g + 3] = _mm256_unpackhi_epi64(t1, t3);
    }
    /* v[j] holds words 8·half + (0 to 3) of blocks j (low lane) and j + 4 (high lane), v[4 + j]
     * the next four words. */
    CHACHA8_UNROLL for (int j = 0; j < 4; j++) {
      __m256i lo = _mm256_permute2x128_si256(v[j], v[4 + j], 0x20);
      __m256i hi = _mm256_permute2x128_si256(v[j], v[4 + j], 0x31);
      const size_t at_lo = 64 * (size_t)j + 32 * (size_t)half, at_hi = at_lo + 256;
      if (in != NULL) {
        lo = _mm256_xor_si256(lo, _mm256_loadu_si256((const __m256i *)(in + at_lo)));
        hi = _mm256_xor_si256(hi, _mm256_loadu_si256((const __m256i *)(in + at_hi)));
      }
      _mm256_storeu_si256((__m256i *)(out + at_lo), lo);
      _mm256_storeu_si256((__m256i *)(out + at_hi), hi);
    }
    /* The halves one after the other: interleaved, they spilled key stream to the stack. */
    __asm__ volatile("" : : "r"(x) : "memory");
  }
}

#endif

#endif
