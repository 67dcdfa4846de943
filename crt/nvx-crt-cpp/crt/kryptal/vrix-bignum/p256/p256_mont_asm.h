#ifndef KRYPTAL_VRIX_BIGNUM_P256_MONT_ASM_H
#define KRYPTAL_VRIX_BIGNUM_P256_MONT_ASM_H

/* The P-256 Montgomery product and square cores in x86-64 assembly, in two processor forms: one
 * on MULX with the ADCX and ADOX carry chains, one on plain MUL and add-with-carry. Each gives the
 * five-word t = (a b + m p) / 2^256, m the unique value below 2^256 making the sum divisible, so
 * t < 2^256 + p and every form (and the C code it replaces) gives the same words. The _core
 * forms leave t to the caller; the others end in the one conditional subtraction of p. The
 * order n has MULX cores of the same shape. Straight-line code: no branch or memory access
 * depends on a, b; selections are conditional moves.
 *
 * The reduction multiplier of each word step is the low word m itself (-p^-1 = 1 mod 2^64); m p
 * plus the low word is m 2^96 (m << 32 and m >> 32 into words 1 and 2) plus m 0xffffffff00000001
 * 2^192 (one product into words 3 and 4). The accumulator registers change roles as the words
 * move down, so no word is copied.
 *
 * The MULX forms are inlined only into functions compiled for BMI2 and ADX; the assembler takes
 * the instructions either way. */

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

/* The same cores modulo the group order n, MULX form only: the step multiplier is the low word
 * times -n^-1 mod 2^64, and m n is added as four products. */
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

/* One step on a squaring's low half modulo n: (X0..X3) + m n shifted down one word lands in X1,
 * X2, X3, HI (X0 is zero after its product, and serves as the zero word). */
#define P256_MX_OSRED(X0, X1, X2, X3, LO, HI)          \
  "movq %" X0 ", %%rdx\n\t"                              \
  "imulq %[nk0], %%rdx\n\t"                              \
  "xorl %k" LO ", %k" LO "\n\t"                          \
  "mulxq 0(%[n]), %" LO ", %" HI "\n\t"                  \
  "adoxq %" LO ", %" X0 "\n\t"                           \
  "adcxq %" HI ", %" X1 "\n\t"                           \
  "mulxq 8(%[n]), %" LO ", %" HI "\n\t"                  \
  "adoxq %" LO ", %" X1 "\n\t"                           \
  "adcxq %" HI ", %" X2 "\n\t"                           \
  "mulxq 16(%[n]), %" LO ", %" HI "\n\t"                 \
  "adoxq %" LO ", %" X2 "\n\t"                           \
  "adcxq %" HI ", %" X3 "\n\t"                           \
  "mulxq 24(%[n]), %" LO ", %" HI "\n\t"                 \
  "adoxq %" LO ", %" X3 "\n\t"                           \
  "adcxq %" X0 ", %" HI "\n\t"                           \
  "adoxq %" X0 ", %" HI "\n\t"

static inline __attribute__((always_inline)) void p256_ord_sqr_core_mulx(uint64_t t[5],
                                                                         const uint64_t a[4]) {
  uint64_t w0, w1, w2, w3, w4, w5, w6, w7, lo, hi, dx;
  __asm__(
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
      P256_MX_OSRED("[w0]", "[w1]", "[w2]", "[w3]", "[lo]", "[hi]")
      P256_MX_OSRED("[w1]", "[w2]", "[w3]", "[hi]", "[lo]", "[w0]")
      P256_MX_OSRED("[w2]", "[w3]", "[hi]", "[w0]", "[lo]", "[w1]")
      P256_MX_OSRED("[w3]", "[hi]", "[w0]", "[w1]", "[lo]", "[w2]")
      "xorq %[w3], %[w3]\n\t"
      "addq %[w4], %[hi]\n\t"
      "adcq %[w5], %[w0]\n\t"
      "adcq %[w6], %[w1]\n\t"
      "adcq %[w7], %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),
        [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        "=&d"(dx)
      : [a] "r"(a), [n] "r"(p256_asm_n), [nk0] "m"(p256_asm_nk0), "m"(*(const uint64_t(*)[4])a),
        "m"(p256_asm_n)
      : "cc");
  t[0] = hi;
  t[1] = w0;
  t[2] = w1;
  t[3] = w2;
  t[4] = w3;
}

#undef P256_CORRECT
#undef P256_MX_RED
#undef P256_MX_ORED
#undef P256_MX_OSRED
#undef P256_MX_ROW
#undef P256_MX_SRED
#undef P256_MQ_RED
#undef P256_MQ_ROW
#undef P256_MQ_SRED

#endif
