#ifndef KRYPTAL_VRIX_BIGNUM_P256_MONT_ASM_H
#define KRYPTAL_VRIX_BIGNUM_P256_MONT_ASM_H

/* The P-256 Montgomery product and square cores in x86-64 assembly, in two processor forms: one
 * on MULX with the ADCX and ADOX carry chains, one on plain MUL and add-with-carry. Each gives the
 * five-word t = (a b + m p) / 2^256, m the unique value below 2^256 making the sum divisible, so
 * t < 2^256 + p and every form (and the C code it replaces) gives the same words. The _core
 * forms leave t to the caller; the others end in the one conditional subtraction of p. The
 * order n has a MULX product core of the same shape (its squaring is C, which runs faster).
 * Straight-line code: no branch or memory access depends on a, b; selections are conditional
 * moves.
 *
 * The reduction multiplier of each word step is the low word m itself (-p^-1 = 1 mod 2^64); m p
 * plus the low word is m 2^96 (m << 32 and m >> 32 into words 1 and 2) plus m 0xffffffff00000001
 * 2^192 (one product into words 3 and 4). The accumulator registers change roles as the words
 * move down, so no word is copied.
 *
 * The MULX forms are inlined only into functions compiled for BMI2 and ADX; the assembler takes
 * the instructions either way. */

#include <immintrin.h>
#include <stdint.h>

#define P256_ASM_P3 0xffffffff00000001ull

/* One reduction step, MULX form: (A0..A5) += A0 p, after which A1..A5 hold the value and A0 is
 * free. Uses %rdx and [lo], [hi]. */
#define P256_MX_RED(A0, A1, A2, A3, A4, A5)            \
  "movq %" A0 ", %%rdx\n\t"                              \
  "mulxq %[p3], %[lo], %[hi]\n\t"                        \
  "shlq $32, %" A0 "\n\t"                                \
  "shrq $32, %%rdx\n\t"                                  \
  "addq %" A0 ", %" A1 "\n\t"                            \
  "adcq %%rdx, %" A2 "\n\t"                              \
  "adcq %[lo], %" A3 "\n\t"                              \
  "adcq %[hi], %" A4 "\n\t"                              \
  "adcq $0, %" A5 "\n\t"

/* (A0..A5) = (A0..A4) + a b_i, MULX form: the low halves on the overflow chain, the high halves
 * on the carry chain. A5 is zeroed first (which clears both flags). */
#define P256_MX_ROW(OFF, A0, A1, A2, A3, A4, A5)       \
  "movq " OFF "(%[b]), %%rdx\n\t"                        \
  "xorq %" A5 ", %" A5 "\n\t"                            \
  "mulxq 0(%[a]), %[lo], %[hi]\n\t"                      \
  "adoxq %[lo], %" A0 "\n\t"                             \
  "adcxq %[hi], %" A1 "\n\t"                             \
  "mulxq 8(%[a]), %[lo], %[hi]\n\t"                      \
  "adoxq %[lo], %" A1 "\n\t"                             \
  "adcxq %[hi], %" A2 "\n\t"                             \
  "mulxq 16(%[a]), %[lo], %[hi]\n\t"                     \
  "adoxq %[lo], %" A2 "\n\t"                             \
  "adcxq %[hi], %" A3 "\n\t"                             \
  "mulxq 24(%[a]), %[lo], %[hi]\n\t"                     \
  "adoxq %[lo], %" A3 "\n\t"                             \
  "adcxq %[hi], %" A4 "\n\t"                             \
  "adoxq %" A5 ", %" A4 "\n\t"                           \
  "adcxq %" A5 ", %" A5 "\n\t"                           \
  "movl $0, %k[lo]\n\t"                                  \
  "adoxq %[lo], %" A5 "\n\t"

static inline __attribute__((always_inline)) void p256_mont_mul_core_mulx(uint64_t t[5],
                                                                          const uint64_t a[4],
                                                                          const uint64_t b[4]) {
  uint64_t r0, r1, r2, r3, r4, r5, lo, hi, dx;
  __asm__(
      /* Row 0 into r0..r4. */
      "movq 0(%[b]), %%rdx\n\t"
      "mulxq 0(%[a]), %[r0], %[r1]\n\t"
      "mulxq 8(%[a]), %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulxq 16(%[a]), %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulxq 24(%[a]), %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      "xorq %[r5], %[r5]\n\t"
      P256_MX_RED("[r0]", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]")
      P256_MX_ROW("8", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MX_RED("[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MX_ROW("16", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MX_RED("[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MX_ROW("24", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      P256_MX_RED("[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
        [r5] "=&r"(r5), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(dx)
      : [a] "r"(a), [b] "r"(b), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a),
        "m"(*(const uint64_t(*)[4])b)
      : "cc");
  t[0] = r4;
  t[1] = r5;
  t[2] = r0;
  t[3] = r1;
  t[4] = r2;
}

/* One reduction step of a squaring's low half, MULX form: (X0..X3) + X0 p shifted down one
 * word lands in X1, X2, X3, HI; X0 and LO are free after it. */
#define P256_MX_SRED(X0, X1, X2, X3, LO, HI)           \
  "movq %" X0 ", %%rdx\n\t"                              \
  "mulxq %[p3], %" LO ", %" HI "\n\t"                    \
  "shlq $32, %" X0 "\n\t"                                \
  "shrq $32, %%rdx\n\t"                                  \
  "addq %" X0 ", %" X1 "\n\t"                            \
  "adcq %%rdx, %" X2 "\n\t"                              \
  "adcq %" LO ", %" X3 "\n\t"                            \
  "adcq $0, %" HI "\n\t"

static inline __attribute__((always_inline)) void p256_mont_sqr_core_mulx(uint64_t t[5],
                                                                          const uint64_t a[4]) {
  uint64_t w0, w1, w2, w3, w4, w5, w6, w7, lo, hi, dx;
  __asm__(
      /* The cross products a_i a_j, i < j, into w1..w6. */
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq 8(%[a]), %[w1], %[w2]\n\t"
      "mulxq 16(%[a]), %[lo], %[w3]\n\t"
      "addq %[lo], %[w2]\n\t"
      "mulxq 24(%[a]), %[lo], %[w4]\n\t"
      "adcq %[lo], %[w3]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq 24(%[a]), %[lo], %[w5]\n\t"
      "adcq %[lo], %[w4]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq 24(%[a]), %[lo], %[w6]\n\t"
      "adcq %[lo], %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "addq %[lo], %[w3]\n\t"
      "adcq %[hi], %[w4]\n\t"
      "adcq $0, %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      /* Doubled on the carry chain, the squares added on the overflow chain. */
      "xorq %[w7], %[w7]\n\t"
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[w0], %[hi]\n\t"
      "adcxq %[w1], %[w1]\n\t"
      "adoxq %[hi], %[w1]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w2], %[w2]\n\t"
      "adoxq %[lo], %[w2]\n\t"
      "adcxq %[w3], %[w3]\n\t"
      "adoxq %[hi], %[w3]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w4], %[w4]\n\t"
      "adoxq %[lo], %[w4]\n\t"
      "adcxq %[w5], %[w5]\n\t"
      "adoxq %[hi], %[w5]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w6], %[w6]\n\t"
      "adoxq %[lo], %[w6]\n\t"
      "adcxq %[w7], %[w7]\n\t"
      "adoxq %[hi], %[w7]\n\t"
      /* Four steps on the low half; the words rotate through w0..w3, lo and hi. */
      P256_MX_SRED("[w0]", "[w1]", "[w2]", "[w3]", "[lo]", "[hi]")
      P256_MX_SRED("[w1]", "[w2]", "[w3]", "[hi]", "[lo]", "[w0]")
      P256_MX_SRED("[w2]", "[w3]", "[hi]", "[w0]", "[lo]", "[w1]")
      P256_MX_SRED("[w3]", "[hi]", "[w0]", "[w1]", "[lo]", "[w2]")
      /* Plus the high half. */
      "xorq %[w3], %[w3]\n\t"
      "addq %[w4], %[hi]\n\t"
      "adcq %[w5], %[w0]\n\t"
      "adcq %[w6], %[w1]\n\t"
      "adcq %[w7], %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),
        [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        "=&d"(dx)
      : [a] "r"(a), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a)
      : "cc");
  t[0] = hi;
  t[1] = w0;
  t[2] = w1;
  t[3] = w2;
  t[4] = w3;
}

/* One reduction step, plain form: (A0..A5) += A0 p; A1..A5 hold the value after it. Uses %rax,
 * %rdx and [c]. */
#define P256_MQ_RED(A0, A1, A2, A3, A4, A5)            \
  "movq %" A0 ", %%rax\n\t"                              \
  "mulq %[p3]\n\t"                                       \
  "movq %" A0 ", %[c]\n\t"                               \
  "shlq $32, %" A0 "\n\t"                                \
  "shrq $32, %[c]\n\t"                                   \
  "addq %" A0 ", %" A1 "\n\t"                            \
  "adcq %[c], %" A2 "\n\t"                               \
  "adcq %%rax, %" A3 "\n\t"                              \
  "adcq %%rdx, %" A4 "\n\t"                              \
  "adcq $0, %" A5 "\n\t"

/* (A0..A5) = (A0..A4) + a b_i, plain form: each product's high word carried in [c]. */
#define P256_MQ_ROW(OFF, A0, A1, A2, A3, A4, A5)       \
  "movq 0(%[a]), %%rax\n\t"                              \
  "mulq " OFF "(%[b])\n\t"                               \
  "addq %%rax, %" A0 "\n\t"                              \
  "adcq $0, %%rdx\n\t"                                   \
  "movq %%rdx, %[c]\n\t"                                 \
  "movq 8(%[a]), %%rax\n\t"                              \
  "mulq " OFF "(%[b])\n\t"                               \
  "addq %[c], %%rax\n\t"                                 \
  "adcq $0, %%rdx\n\t"                                   \
  "addq %%rax, %" A1 "\n\t"                              \
  "adcq $0, %%rdx\n\t"                                   \
  "movq %%rdx, %[c]\n\t"                                 \
  "movq 16(%[a]), %%rax\n\t"                             \
  "mulq " OFF "(%[b])\n\t"                               \
  "addq %[c], %%rax\n\t"                                 \
  "adcq $0, %%rdx\n\t"                                   \
  "addq %%rax, %" A2 "\n\t"                              \
  "adcq $0, %%rdx\n\t"                                   \
  "movq %%rdx, %[c]\n\t"                                 \
  "movq 24(%[a]), %%rax\n\t"                             \
  "mulq " OFF "(%[b])\n\t"                               \
  "movl $0, %k" A5 "\n\t"                                \
  "addq %[c], %%rax\n\t"                                 \
  "adcq $0, %%rdx\n\t"                                   \
  "addq %%rax, %" A3 "\n\t"                              \
  "adcq %%rdx, %" A4 "\n\t"                              \
  "adcq $0, %" A5 "\n\t"

static inline __attribute__((always_inline)) void p256_mont_mul_core_mulq(uint64_t t[5],
                                                                          const uint64_t a[4],
                                                                          const uint64_t b[4]) {
  uint64_t r0, r1, r2, r3, r4, r5, c, ax, dx;
  __asm__(
      /* Row 0 into r0..r4. */
      "movq 0(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "movq %%rax, %[r0]\n\t"
      "movq %%rdx, %[r1]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "addq %%rax, %[r1]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[r2]\n\t"
      "movq 16(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "addq %%rax, %[r2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[r3]\n\t"
      "movq 24(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "addq %%rax, %[r3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[r4]\n\t"
      "xorq %[r5], %[r5]\n\t"
      P256_MQ_RED("[r0]", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]")
      P256_MQ_ROW("8", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MQ_RED("[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MQ_ROW("16", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MQ_RED("[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MQ_ROW("24", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      P256_MQ_RED("[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
        [r5] "=&r"(r5), [c] "=&r"(c), "=&a"(ax), "=&d"(dx)
      : [a] "r"(a), [b] "r"(b), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a),
        "m"(*(const uint64_t(*)[4])b)
      : "cc");
  t[0] = r4;
  t[1] = r5;
  t[2] = r0;
  t[3] = r1;
  t[4] = r2;
}

/* One reduction step of a squaring's low half, plain form: (X0..X3) + X0 p shifted down one word
 * lands in X1, X2, X3, X0. */
#define P256_MQ_SRED(X0, X1, X2, X3)                   \
  "movq %" X0 ", %%rax\n\t"                              \
  "mulq %[p3]\n\t"                                       \
  "movq %" X0 ", %[c]\n\t"                               \
  "shlq $32, %" X0 "\n\t"                                \
  "shrq $32, %[c]\n\t"                                   \
  "addq %" X0 ", %" X1 "\n\t"                            \
  "adcq %[c], %" X2 "\n\t"                               \
  "adcq %%rax, %" X3 "\n\t"                              \
  "adcq $0, %%rdx\n\t"                                   \
  "movq %%rdx, %" X0 "\n\t"

static inline __attribute__((always_inline)) void p256_mont_sqr_core_mulq(uint64_t t[5],
                                                                          const uint64_t a[4]) {
  uint64_t w0, w1, w2, w3, w4, w5, w6, w7, c, ax, dx;
  __asm__(
      /* The cross products a_i a_j, i < j, into w1..w6. */
      "movq 0(%[a]), %%rax\n\t"
      "mulq 8(%[a])\n\t"
      "movq %%rax, %[w1]\n\t"
      "movq %%rdx, %[w2]\n\t"
      "movq 0(%[a]), %%rax\n\t"
      "mulq 16(%[a])\n\t"
      "addq %%rax, %[w2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w3]\n\t"
      "movq 0(%[a]), %%rax\n\t"
      "mulq 24(%[a])\n\t"
      "addq %%rax, %[w3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w4]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq 24(%[a])\n\t"
      "addq %%rax, %[w4]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w5]\n\t"
      "movq 16(%[a]), %%rax\n\t"
      "mulq 24(%[a])\n\t"
      "addq %%rax, %[w5]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w6]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq 16(%[a])\n\t"
      "addq %%rax, %[w3]\n\t"
      "adcq %%rdx, %[w4]\n\t"
      "adcq $0, %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      /* Doubled. */
      "xorq %[w7], %[w7]\n\t"
      "addq %[w1], %[w1]\n\t"
      "adcq %[w2], %[w2]\n\t"
      "adcq %[w3], %[w3]\n\t"
      "adcq %[w4], %[w4]\n\t"
      "adcq %[w5], %[w5]\n\t"
      "adcq %[w6], %[w6]\n\t"
      "adcq $0, %[w7]\n\t"
      /* Plus the squares, the carry between them kept as a mask in c. */
      "movq 0(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "movq %%rax, %[w0]\n\t"
      "addq %%rdx, %[w1]\n\t"
      "sbbq %[c], %[c]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "negq %[c]\n\t"
      "adcq %%rax, %[w2]\n\t"
      "adcq %%rdx, %[w3]\n\t"
      "sbbq %[c], %[c]\n\t"
      "movq 16(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "negq %[c]\n\t"
      "adcq %%rax, %[w4]\n\t"
      "adcq %%rdx, %[w5]\n\t"
      "sbbq %[c], %[c]\n\t"
      "movq 24(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "negq %[c]\n\t"
      "adcq %%rax, %[w6]\n\t"
      "adcq %%rdx, %[w7]\n\t"
      /* Four steps on the low half, then the high half added. */
      P256_MQ_SRED("[w0]", "[w1]", "[w2]", "[w3]")
      P256_MQ_SRED("[w1]", "[w2]", "[w3]", "[w0]")
      P256_MQ_SRED("[w2]", "[w3]", "[w0]", "[w1]")
      P256_MQ_SRED("[w3]", "[w0]", "[w1]", "[w2]")
      "movl $0, %k[c]\n\t"
      "addq %[w4], %[w0]\n\t"
      "adcq %[w5], %[w1]\n\t"
      "adcq %[w6], %[w2]\n\t"
      "adcq %[w7], %[w3]\n\t"
      "adcq $0, %[c]\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),
        [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [c] "=&r"(c), "=&a"(ax), "=&d"(dx)
      : [a] "r"(a), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a)
      : "cc");
  t[0] = w0;
  t[1] = w1;
  t[2] = w2;
  t[3] = w3;
  t[4] = c;
}


/* The correction into the field, after a core: (T0..T4) - p when that does not borrow, else
 * T0..T3, by conditional moves. S0..S3 and K are scratch. */
#define P256_CORRECT(T0, T1, T2, T3, T4, S0, S1, S2, S3, K) \
  "movq %" T0 ", %" S0 "\n\t"                                \
  "movq %" T1 ", %" S1 "\n\t"                                \
  "movq %" T2 ", %" S2 "\n\t"                                \
  "movq %" T3 ", %" S3 "\n\t"                                \
  "movl $0xffffffff, %k" K "\n\t"                            \
  "subq $-1, %" S0 "\n\t"                                    \
  "sbbq %" K ", %" S1 "\n\t"                                 \
  "sbbq $0, %" S2 "\n\t"                                     \
  "sbbq %[p3], %" S3 "\n\t"                                  \
  "sbbq $0, %" T4 "\n\t"                                     \
  "cmovncq %" S0 ", %" T0 "\n\t"                             \
  "cmovncq %" S1 ", %" T1 "\n\t"                             \
  "cmovncq %" S2 ", %" T2 "\n\t"                             \
  "cmovncq %" S3 ", %" T3 "\n\t"

/* The same products and squares corrected into the field: a b 2^-256 mod p whenever
 * a b < 2^256 p (below p). */
static inline __attribute__((always_inline)) void p256_mont_mul_mulx(uint64_t r[4],
                                                                     const uint64_t a[4],
                                                                     const uint64_t b[4]) {
  uint64_t r0, r1, r2, r3, r4, r5, lo, hi, dx;
  const uint64_t *bp = b;
  __asm__(
      /* Row 0 into r0..r4. */
      "movq 0(%[b]), %%rdx\n\t"
      "mulxq 0(%[a]), %[r0], %[r1]\n\t"
      "mulxq 8(%[a]), %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulxq 16(%[a]), %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulxq 24(%[a]), %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      "xorq %[r5], %[r5]\n\t"
      P256_MX_RED("[r0]", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]")
      P256_MX_ROW("8", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MX_RED("[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MX_ROW("16", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MX_RED("[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MX_ROW("24", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      P256_MX_RED("[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      P256_CORRECT("[r4]", "[r5]", "[r0]", "[r1]", "[r2]", "[r3]", "[lo]", "[hi]", "%rdx", "[b]")
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
        [r5] "=&r"(r5), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(dx), [b] "+r"(bp)
      : [a] "r"(a), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a),
        "m"(*(const uint64_t(*)[4])b)
      : "cc");
  r[0] = r4;
  r[1] = r5;
  r[2] = r0;
  r[3] = r1;
  (void)r2;
}

static inline __attribute__((always_inline)) void p256_mont_mul_mulq(uint64_t r[4],
                                                                     const uint64_t a[4],
                                                                     const uint64_t b[4]) {
  uint64_t r0, r1, r2, r3, r4, r5, c, ax, dx;
  const uint64_t *bp = b;
  __asm__(
      /* Row 0 into r0..r4. */
      "movq 0(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "movq %%rax, %[r0]\n\t"
      "movq %%rdx, %[r1]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "addq %%rax, %[r1]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[r2]\n\t"
      "movq 16(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "addq %%rax, %[r2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[r3]\n\t"
      "movq 24(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "addq %%rax, %[r3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[r4]\n\t"
      "xorq %[r5], %[r5]\n\t"
      P256_MQ_RED("[r0]", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]")
      P256_MQ_ROW("8", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MQ_RED("[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MQ_ROW("16", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MQ_RED("[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MQ_ROW("24", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      P256_MQ_RED("[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      P256_CORRECT("[r4]", "[r5]", "[r0]", "[r1]", "[r2]", "[r3]", "[c]", "%rax", "%rdx", "[b]")
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
        [r5] "=&r"(r5), [c] "=&r"(c), "=&a"(ax), "=&d"(dx), [b] "+r"(bp)
      : [a] "r"(a), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a),
        "m"(*(const uint64_t(*)[4])b)
      : "cc");
  r[0] = r4;
  r[1] = r5;
  r[2] = r0;
  r[3] = r1;
  (void)r2;
}

static inline __attribute__((always_inline)) void p256_mont_sqr_mulx(uint64_t r[4],
                                                                     const uint64_t a[4]) {
  uint64_t w0, w1, w2, w3, w4, w5, w6, w7, lo, hi, dx;
  __asm__(
      /* The cross products a_i a_j, i < j, into w1..w6. */
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq 8(%[a]), %[w1], %[w2]\n\t"
      "mulxq 16(%[a]), %[lo], %[w3]\n\t"
      "addq %[lo], %[w2]\n\t"
      "mulxq 24(%[a]), %[lo], %[w4]\n\t"
      "adcq %[lo], %[w3]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq 24(%[a]), %[lo], %[w5]\n\t"
      "adcq %[lo], %[w4]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq 24(%[a]), %[lo], %[w6]\n\t"
      "adcq %[lo], %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "addq %[lo], %[w3]\n\t"
      "adcq %[hi], %[w4]\n\t"
      "adcq $0, %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      /* Doubled on the carry chain, the squares added on the overflow chain. */
      "xorq %[w7], %[w7]\n\t"
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[w0], %[hi]\n\t"
      "adcxq %[w1], %[w1]\n\t"
      "adoxq %[hi], %[w1]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w2], %[w2]\n\t"
      "adoxq %[lo], %[w2]\n\t"
      "adcxq %[w3], %[w3]\n\t"
      "adoxq %[hi], %[w3]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w4], %[w4]\n\t"
      "adoxq %[lo], %[w4]\n\t"
      "adcxq %[w5], %[w5]\n\t"
      "adoxq %[hi], %[w5]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[w6], %[w6]\n\t"
      "adoxq %[lo], %[w6]\n\t"
      "adcxq %[w7], %[w7]\n\t"
      "adoxq %[hi], %[w7]\n\t"
      /* Four steps on the low half; the words rotate through w0..w3, lo and hi. */
      P256_MX_SRED("[w0]", "[w1]", "[w2]", "[w3]", "[lo]", "[hi]")
      P256_MX_SRED("[w1]", "[w2]", "[w3]", "[hi]", "[lo]", "[w0]")
      P256_MX_SRED("[w2]", "[w3]", "[hi]", "[w0]", "[lo]", "[w1]")
      P256_MX_SRED("[w3]", "[hi]", "[w0]", "[w1]", "[lo]", "[w2]")
      /* Plus the high half. */
      "xorq %[w3], %[w3]\n\t"
      "addq %[w4], %[hi]\n\t"
      "adcq %[w5], %[w0]\n\t"
      "adcq %[w6], %[w1]\n\t"
      "adcq %[w7], %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      P256_CORRECT("[hi]", "[w0]", "[w1]", "[w2]", "[w3]", "[lo]", "[w5]", "[w6]", "[w7]", "[w4]")
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),
        [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        "=&d"(dx)
      : [a] "r"(a), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a)
      : "cc");
  r[0] = hi;
  r[1] = w0;
  r[2] = w1;
  r[3] = w2;
  (void)w3;
}

static inline __attribute__((always_inline)) void p256_mont_sqr_mulq(uint64_t r[4],
                                                                     const uint64_t a[4]) {
  uint64_t w0, w1, w2, w3, w4, w5, w6, w7, c, ax, dx;
  __asm__(
      /* The cross products a_i a_j, i < j, into w1..w6. */
      "movq 0(%[a]), %%rax\n\t"
      "mulq 8(%[a])\n\t"
      "movq %%rax, %[w1]\n\t"
      "movq %%rdx, %[w2]\n\t"
      "movq 0(%[a]), %%rax\n\t"
      "mulq 16(%[a])\n\t"
      "addq %%rax, %[w2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w3]\n\t"
      "movq 0(%[a]), %%rax\n\t"
      "mulq 24(%[a])\n\t"
      "addq %%rax, %[w3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w4]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq 24(%[a])\n\t"
      "addq %%rax, %[w4]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w5]\n\t"
      "movq 16(%[a]), %%rax\n\t"
      "mulq 24(%[a])\n\t"
      "addq %%rax, %[w5]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[w6]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq 16(%[a])\n\t"
      "addq %%rax, %[w3]\n\t"
      "adcq %%rdx, %[w4]\n\t"
      "adcq $0, %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      /* Doubled. */
      "xorq %[w7], %[w7]\n\t"
      "addq %[w1], %[w1]\n\t"
      "adcq %[w2], %[w2]\n\t"
      "adcq %[w3], %[w3]\n\t"
      "adcq %[w4], %[w4]\n\t"
      "adcq %[w5], %[w5]\n\t"
      "adcq %[w6], %[w6]\n\t"
      "adcq $0, %[w7]\n\t"
      /* Plus the squares, the carry between them kept as a mask in c. */
      "movq 0(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "movq %%rax, %[w0]\n\t"
      "addq %%rdx, %[w1]\n\t"
      "sbbq %[c], %[c]\n\t"
      "movq 8(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "negq %[c]\n\t"
      "adcq %%rax, %[w2]\n\t"
      "adcq %%rdx, %[w3]\n\t"
      "sbbq %[c], %[c]\n\t"
      "movq 16(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "negq %[c]\n\t"
      "adcq %%rax, %[w4]\n\t"
      "adcq %%rdx, %[w5]\n\t"
      "sbbq %[c], %[c]\n\t"
      "movq 24(%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "negq %[c]\n\t"
      "adcq %%rax, %[w6]\n\t"
      "adcq %%rdx, %[w7]\n\t"
      /* Four steps on the low half, then the high half added. */
      P256_MQ_SRED("[w0]", "[w1]", "[w2]", "[w3]")
      P256_MQ_SRED("[w1]", "[w2]", "[w3]", "[w0]")
      P256_MQ_SRED("[w2]", "[w3]", "[w0]", "[w1]")
      P256_MQ_SRED("[w3]", "[w0]", "[w1]", "[w2]")
      "movl $0, %k[c]\n\t"
      "addq %[w4], %[w0]\n\t"
      "adcq %[w5], %[w1]\n\t"
      "adcq %[w6], %[w2]\n\t"
      "adcq %[w7], %[w3]\n\t"
      "adcq $0, %[c]\n\t"
      P256_CORRECT("[w0]", "[w1]", "[w2]", "[w3]", "[c]", "[w5]", "[w6]", "[w7]", "%rax", "[w4]")
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),
        [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [c] "=&r"(c), "=&a"(ax), "=&d"(dx)
      : [a] "r"(a), [p3] "r"(P256_ASM_P3), "m"(*(const uint64_t(*)[4])a)
      : "cc");
  r[0] = w0;
  r[1] = w1;
  r[2] = w2;
  r[3] = w3;
  (void)c;
}

/* The product core modulo the group order n, MULX form only: the step multiplier is the low
 * word times -n^-1 mod 2^64, and m n is added as four products. */
static const uint64_t p256_asm_nk0 = 0xccd1c8aaee00bc4full;

static const uint64_t p256_asm_n[4] = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull,
                                       0xffffffffffffffffull, 0xffffffff00000000ull};

/* (A0..A5) += m n for m = A0 (-n^-1): A0 becomes zero and A1..A5 hold the value. */
#define P256_MX_ORED(A0, A1, A2, A3, A4, A5)           \
  "movq %" A0 ", %%rdx\n\t"                              \
  "imulq %[nk0], %%rdx\n\t"                              \
  "xorl %k[lo], %k[lo]\n\t"                              \
  "mulxq 0(%[n]), %[lo], %[hi]\n\t"                      \
  "adoxq %[lo], %" A0 "\n\t"                             \
  "adcxq %[hi], %" A1 "\n\t"                             \
  "mulxq 8(%[n]), %[lo], %[hi]\n\t"                      \
  "adoxq %[lo], %" A1 "\n\t"                             \
  "adcxq %[hi], %" A2 "\n\t"                             \
  "mulxq 16(%[n]), %[lo], %[hi]\n\t"                     \
  "adoxq %[lo], %" A2 "\n\t"                             \
  "adcxq %[hi], %" A3 "\n\t"                             \
  "mulxq 24(%[n]), %[lo], %[hi]\n\t"                     \
  "adoxq %[lo], %" A3 "\n\t"                             \
  "adcxq %[hi], %" A4 "\n\t"                             \
  "adoxq %" A0 ", %" A4 "\n\t"                           \
  "adcxq %" A0 ", %" A5 "\n\t"                           \
  "adoxq %" A0 ", %" A5 "\n\t"

static inline __attribute__((always_inline)) void p256_ord_mul_core_mulx(uint64_t t[5],
                                                                         const uint64_t a[4],
                                                                         const uint64_t b[4]) {
  uint64_t r0, r1, r2, r3, r4, r5, lo, hi, dx;
  __asm__(
      "movq 0(%[b]), %%rdx\n\t"
      "mulxq 0(%[a]), %[r0], %[r1]\n\t"
      "mulxq 8(%[a]), %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulxq 16(%[a]), %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulxq 24(%[a]), %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      "movl $0, %k[r5]\n\t"
      P256_MX_ORED("[r0]", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]")
      P256_MX_ROW("8", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MX_ORED("[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]")
      P256_MX_ROW("16", "[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MX_ORED("[r2]", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]")
      P256_MX_ROW("24", "[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      P256_MX_ORED("[r3]", "[r4]", "[r5]", "[r0]", "[r1]", "[r2]")
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
        [r5] "=&r"(r5), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(dx)
      : [a] "r"(a), [b] "r"(b), [n] "r"(p256_asm_n), [nk0] "m"(p256_asm_nk0),
        "m"(*(const uint64_t(*)[4])a), "m"(*(const uint64_t(*)[4])b), "m"(p256_asm_n)
      : "cc");
  t[0] = r4;
  t[1] = r5;
  t[2] = r0;
  t[3] = r1;
  t[4] = r2;
}

/* The additions, subtractions and halving modulo p, shared by both processor forms (no product
 * in them). Written out because the compiler turned the masked selections of their C forms into
 * 16-byte vector blends, several times the instructions of a carry chain and conditional moves.
 * Each gives the words of the formula its comment states for any four-word inputs; the masks
 * and moves depend on no value's branch. The values of b may be in registers or in memory. */

/* r = a + b, less p when the five-word sum is at least p (a + b mod p for a, b below p). */
static inline __attribute__((always_inline)) void p256_mod_add(uint64_t r[4], const uint64_t a[4],
                                                               const uint64_t b[4]) {
  uint64_t t0 = a[0], t1 = a[1], t2 = a[2], t3 = a[3], s0, s1, s2, s3, c, k;
  __asm__(
      "xorl %k[c], %k[c]\n\t"
      "addq %[b0], %[t0]\n\t"
      "adcq %[b1], %[t1]\n\t"
      "adcq %[b2], %[t2]\n\t"
      "adcq %[b3], %[t3]\n\t"
      "adcq $0, %[c]\n\t"
      P256_CORRECT("[t0]", "[t1]", "[t2]", "[t3]", "[c]", "[s0]", "[s1]", "[s2]", "[s3]", "[k]")
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [s0] "=&r"(s0),
        [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [c] "=&r"(c), [k] "=&r"(k)
      : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3]),
        [p3] "r"(P256_ASM_P3)
      : "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

/* The mask m (all ones or zero) as p & m in three words k = p1 & m, h = p3 & m (p0 & m = m,
 * p2 = 0). Changes the flags. */
#define P256_P_MASKED(M, K, H)                         \
  "movl %k" M ", %k" K "\n\t"                            \
  "movq %" M ", %" H "\n\t"                              \
  "shlq $32, %" H "\n\t"                                 \
  "subq %" M ", %" H "\n\t"

/* HI = HI << K | LO >> (64 - K) and LO = LO >> K | HI << (64 - K), with scratch S: plain shifts,
 * since the double-word shifts are several times slower on some processors. */
#define P256_SHL_PAIR(HI, LO, S, K, KC)                \
  "shlq $" K ", %" HI "\n\t"                             \
  "movq %" LO ", %" S "\n\t"                             \
  "shrq $" KC ", %" S "\n\t"                             \
  "orq %" S ", %" HI "\n\t"
#define P256_SHR1_PAIR(LO, HI, S)                      \
  "shrq $1, %" LO "\n\t"                                 \
  "movq %" HI ", %" S "\n\t"                             \
  "shlq $63, %" S "\n\t"                                 \
  "orq %" S ", %" LO "\n\t"

/* NAME(r, a, b): a OP b over four words, then p applied the other way (FIX) when that carries
 * or borrows out of the top word: p256_mod_sub gives a - b, plus p on a borrow (a - b mod p
 * for a, b below p); p256_mod_add_weak gives a + b mod 2^256, less p (mod 2^256) on a carry. */
#define P256_MOD_FIXUP_FN(NAME, OP, OPC, FIX, FIXC)                                          \
  static inline __attribute__((always_inline)) void NAME(uint64_t r[4], const uint64_t a[4], \
                                                         const uint64_t b[4]) {              \
    uint64_t t0 = a[0], t1 = a[1], t2 = a[2], t3 = a[3], m, k, h;                            \
    __asm__(OP " %[b0], %[t0]\n\t" OPC " %[b1], %[t1]\n\t" OPC " %[b2], %[t2]\n\t" OPC      \
            " %[b3], %[t3]\n\t"                                                              \
            "sbbq %[m], %[m]\n\t" P256_P_MASKED("[m]", "[k]", "[h]") FIX " %[m], %[t0]\n\t"   \
            FIXC " %[k], %[t1]\n\t" FIXC " $0, %[t2]\n\t" FIXC " %[h], %[t3]\n\t"             \
            : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [m] "=&r"(m),  \
              [k] "=&r"(k), [h] "=&r"(h)                                                     \
            : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3])             \
            : "cc");                                                                         \
    r[0] = t0;                                                                               \
    r[1] = t1;                                                                               \
    r[2] = t2;                                                                               \
    r[3] = t3;                                                                               \
  }

P256_MOD_FIXUP_FN(p256_mod_sub, "subq", "sbbq", "addq", "adcq")
P256_MOD_FIXUP_FN(p256_mod_add_weak, "addq", "adcq", "subq", "sbbq")
#undef P256_MOD_FIXUP_FN

/* r = (a + p) / 2 for odd a, a / 2 for even a, over 257 bits (a / 2 mod p for a below p). */
static inline __attribute__((always_inline)) void p256_mod_half(uint64_t r[4],
                                                                const uint64_t a[4]) {
  uint64_t t0 = a[0], t1 = a[1], t2 = a[2], t3 = a[3], m, k, h, c;
  __asm__(
      "movl $1, %k[m]\n\t"
      "andq %[t0], %[m]\n\t"
      "negq %[m]\n\t"
      P256_P_MASKED("[m]", "[k]", "[h]")
      "xorl %k[c], %k[c]\n\t"
      "addq %[m], %[t0]\n\t"
      "adcq %[k], %[t1]\n\t"
      "adcq $0, %[t2]\n\t"
      "adcq %[h], %[t3]\n\t"
      "adcq $0, %[c]\n\t"
      P256_SHR1_PAIR("[t0]", "[t1]", "[m]")
      P256_SHR1_PAIR("[t1]", "[t2]", "[m]")
      P256_SHR1_PAIR("[t2]", "[t3]", "[m]")
      P256_SHR1_PAIR("[t3]", "[c]", "[m]")
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [m] "=&r"(m),
        [k] "=&r"(k), [h] "=&r"(h), [c] "=&r"(c)
      :
      : "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

/* The small multiples the doubling combines, C(c a - d b) for a, b below p: an exact five-word
 * value v congruent to c a - d b (two's complement, -p <= v < 2^262) is made by shifts and
 * additions, then reduced. The reduction takes q = v4 + 1 as the quotient's estimate: v +
 * 2^256 - q p lies in [2^256 - p, 2^256 + p), and its fifth word, less one, is the mask that
 * adds p back. q p3 is q 2^64 - q 2^32 + q, two words by shifts and subtractions. T0..T4 hold
 * v and end with the result in T0..T3; Q, U, S, L, H are scratch. */
#define P256_C_REDUCE(T0, T1, T2, T3, T4, Q, U, S, L, H) \
  "leaq 1(%" T4 "), %" Q "\n\t"                          \
  "movq %" Q ", %" U "\n\t"                              \
  "shrq $32, %" U "\n\t"                                 \
  "movq %" Q ", %" S "\n\t"                              \
  "shlq $32, %" S "\n\t"                                 \
  "movq %" Q ", %" L "\n\t"                              \
  "subq %" S ", %" L "\n\t"                              \
  "movq %" Q ", %" H "\n\t"                              \
  "sbbq %" U ", %" H "\n\t"                              \
  "movq %" Q ", %" T4 "\n\t"                             \
  "addq %" Q ", %" T0 "\n\t"                             \
  "adcq $0, %" T1 "\n\t"                                 \
  "adcq $0, %" T2 "\n\t"                                 \
  "adcq $0, %" T3 "\n\t"                                 \
  "adcq $0, %" T4 "\n\t"                                 \
  "subq %" S ", %" T1 "\n\t"                             \
  "sbbq %" U ", %" T2 "\n\t"                             \
  "sbbq %" L ", %" T3 "\n\t"                             \
  "sbbq %" H ", %" T4 "\n\t"                             \
  "leaq -1(%" T4 "), %" Q "\n\t"                         \
  P256_P_MASKED(Q, U, S)                                 \
  "addq %" Q ", %" T0 "\n\t"                             \
  "adcq %" U ", %" T1 "\n\t"                             \
  "adcq $0, %" T2 "\n\t"                                 \
  "adcq %" S ", %" T3 "\n\t"

/* X0..X3 = p - b for b at most p. */
#define P256_P_MINUS_B(X0, X1, X2, X3)                  \
  "movq $-1, %" X0 "\n\t"                                \
  "subq 0(%[b]), %" X0 "\n\t"                            \
  "movl $0xffffffff, %k" X1 "\n\t"                       \
  "sbbq 8(%[b]), %" X1 "\n\t"                            \
  "movl $0, %k" X2 "\n\t"                                \
  "sbbq 16(%[b]), %" X2 "\n\t"                           \
  "movabsq $0xffffffff00000001, %" X3 "\n\t"             \
  "sbbq 24(%[b]), %" X3 "\n\t"

/* (t0..t4) += a, a four words. */
#define P256_T_PLUS_A                                  \
  "addq 0(%[a]), %[t0]\n\t"                              \
  "adcq 8(%[a]), %[t1]\n\t"                              \
  "adcq 16(%[a]), %[t2]\n\t"                             \
  "adcq 24(%[a]), %[t3]\n\t"                             \
  "adcq $0, %[t4]\n\t"

/* One combination: BODY leaves v in t0..t4, then the reduction; x0..x4 are scratch. */
#define P256_C_FN(NAME, BODY)                                                                 \
  static inline __attribute__((always_inline)) void NAME(uint64_t r[4], const uint64_t a[4],  \
                                                         const uint64_t b[4]) {               \
    uint64_t t0, t1, t2, t3, t4, x0, x1, x2, x3, x4;                                          \
    __asm__(BODY P256_C_REDUCE("[t0]", "[t1]", "[t2]", "[t3]", "[t4]", "[x0]", "[x1]", "[x2]", \
                               "[x3]", "[x4]")                                                \
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), \
              [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4)  \
            : [a] "r"(a), [b] "r"(b), "m"(*(const uint64_t(*)[4])a),                          \
              "m"(*(const uint64_t(*)[4])b)                                                   \
            : "cc");                                                                          \
    r[0] = t0;                                                                                \
    r[1] = t1;                                                                                \
    r[2] = t2;                                                                                \
    r[3] = t3;                                                                                \
  }

/* (t0..t4) += (x0..x3, X4). */
#define P256_T_PLUS_X(X4)                              \
  "addq %[x0], %[t0]\n\t"                                \
  "adcq %[x1], %[t1]\n\t"                                \
  "adcq %[x2], %[t2]\n\t"                                \
  "adcq %[x3], %[t3]\n\t"                                \
  "adcq " X4 ", %[t4]\n\t"

/* C(12 a - 9 b) = 4 (2 (x + a) + a) + x for x = p - b. */
P256_C_FN(p256_mod_c12_9,
      P256_P_MINUS_B("[x0]", "[x1]", "[x2]", "[x3]")
      "movq %[x0], %[t0]\n\t"
      "movq %[x1], %[t1]\n\t"
      "movq %[x2], %[t2]\n\t"
      "movq %[x3], %[t3]\n\t"
      "movl $0, %k[t4]\n\t"
      P256_T_PLUS_A
      "addq %[t0], %[t0]\n\t"
      "adcq %[t1], %[t1]\n\t"
      "adcq %[t2], %[t2]\n\t"
      "adcq %[t3], %[t3]\n\t"
      "adcq %[t4], %[t4]\n\t"
      P256_T_PLUS_A
      P256_SHL_PAIR("[t4]", "[t3]", "[x4]", "2", "62")
      P256_SHL_PAIR("[t3]", "[t2]", "[x4]", "2", "62")
      P256_SHL_PAIR("[t2]", "[t1]", "[x4]", "2", "62")
      P256_SHL_PAIR("[t1]", "[t0]", "[x4]", "2", "62")
      "shlq $2, %[t0]\n\t"
      P256_T_PLUS_X("$0"))

/* C(3 a - 8 b) = 8 x + a + a + a for x = p - b. */
P256_C_FN(p256_mod_c3_8,
      P256_P_MINUS_B("[x0]", "[x1]", "[x2]", "[x3]")
      "movq %[x3], %[x4]\n\t"
      "shrq $61, %[x4]\n\t"
      P256_SHL_PAIR("[x3]", "[x2]", "[t0]", "3", "61")
      P256_SHL_PAIR("[x2]", "[x1]", "[t0]", "3", "61")
      P256_SHL_PAIR("[x1]", "[x0]", "[t0]", "3", "61")
      "shlq $3, %[x0]\n\t"
      "movq 0(%[a]), %[t0]\n\t"
      "movq 8(%[a]), %[t1]\n\t"
      "movq 16(%[a]), %[t2]\n\t"
      "movq 24(%[a]), %[t3]\n\t"
      "movl $0, %k[t4]\n\t"
      P256_T_PLUS_A
      P256_T_PLUS_A
      P256_T_PLUS_X("%[x4]"))

/* C(4 a - b): 4 a over five words, b subtracted with the borrow into the fifth. */
P256_C_FN(p256_mod_c4_1,
      "movq 0(%[a]), %[t0]\n\t"
      "movq 8(%[a]), %[t1]\n\t"
      "movq 16(%[a]), %[t2]\n\t"
      "movq 24(%[a]), %[t3]\n\t"
      "movq %[t3], %[t4]\n\t"
      "shrq $62, %[t4]\n\t"
      P256_SHL_PAIR("[t3]", "[t2]", "[x0]", "2", "62")
      P256_SHL_PAIR("[t2]", "[t1]", "[x0]", "2", "62")
      P256_SHL_PAIR("[t1]", "[t0]", "[x0]", "2", "62")
      "shlq $2, %[t0]\n\t"
      "subq 0(%[b]), %[t0]\n\t"
      "sbbq 8(%[b]), %[t1]\n\t"
      "sbbq 16(%[b]), %[t2]\n\t"
      "sbbq 24(%[b]), %[t3]\n\t"
      "sbbq $0, %[t4]\n\t")

/* Entry index (1 to n) of a table of n twelve-word points, or twelve zero words for any other
 * index, reading every entry in order whatever the index: in 16-byte lanes (every x86-64 has
 * them) under the lane-wise equality of a counter with the index. The six accumulators are
 * named one by one so that they stay in registers; the compiler's own vectorising of word-wise
 * masks spilled them and built each mask from a general register (about 400 instructions for
 * eight entries against 160 here). */
static inline __attribute__((always_inline)) void p256_select12_lanes(uint64_t out[12],
                                                                      const uint64_t (*table)[12],
                                                                      int n, int index) {
  const __m128i idx = _mm_set1_epi32(index), one = _mm_set1_epi32(1);
  __m128i ctr = one;
  __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), a2 = _mm_setzero_si128();
  __m128i a3 = _mm_setzero_si128(), a4 = _mm_setzero_si128(), a5 = _mm_setzero_si128();
  _Pragma("GCC unroll 16")
  for (int e = 0; e < n; e++) {
    const __m128i m = _mm_cmpeq_epi32(ctr, idx);
    const __m128i *t = (const __m128i *)table[e];
    a0 = _mm_or_si128(a0, _mm_and_si128(_mm_loadu_si128(t + 0), m));
    a1 = _mm_or_si128(a1, _mm_and_si128(_mm_loadu_si128(t + 1), m));
    a2 = _mm_or_si128(a2, _mm_and_si128(_mm_loadu_si128(t + 2), m));
    a3 = _mm_or_si128(a3, _mm_and_si128(_mm_loadu_si128(t + 3), m));
    a4 = _mm_or_si128(a4, _mm_and_si128(_mm_loadu_si128(t + 4), m));
    a5 = _mm_or_si128(a5, _mm_and_si128(_mm_loadu_si128(t + 5), m));
    ctr = _mm_add_epi32(ctr, one);
  }
  __m128i *o = (__m128i *)out;
  _mm_storeu_si128(o + 0, a0);
  _mm_storeu_si128(o + 1, a1);
  _mm_storeu_si128(o + 2, a2);
  _mm_storeu_si128(o + 3, a3);
  _mm_storeu_si128(o + 4, a4);
  _mm_storeu_si128(o + 5, a5);
}

#undef P256_C_REDUCE
#undef P256_P_MINUS_B
#undef P256_C_FN
#undef P256_T_PLUS_X
#undef P256_T_PLUS_A
#undef P256_P_MASKED
#undef P256_SHL_PAIR
#undef P256_SHR1_PAIR
#undef P256_CORRECT
#undef P256_MX_RED
#undef P256_MX_ORED
#undef P256_MX_ROW
#undef P256_MX_SRED
#undef P256_MQ_RED
#undef P256_MQ_ROW
#undef P256_MQ_SRED

#endif
