/* Word-array kernels: add, subtract, multiply by a word, multiply-accumulate, squares and
 * the fixed column-wise products. Every loop runs a fixed number of steps for its length. */

#include <openssl/bn.h>

#include "internal.h"

#if defined(__x86_64__)
/* One carry chain over the whole array: lea and dec leave the carry flag alone. The loop runs
 * n times whatever the values. */
BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  /* The assembly loop tests its counter only after a pass, so a zero n would wrap on the first
     decq and run far past the arrays. */
  if (n == 0) {
    return 0;
  }
  BN_ULONG t, carry;
  size_t i = 0;
  /* clc starts the chain with no carry. The last sbbq subtracts a register from itself along with
     the carry flag, leaving 0 or all ones. */
  __asm__ volatile(
      "clc\n"
      "1:\n\t"
      "movq (%[a],%[i],8), %[t]\n\t"
      "adcq (%[b],%[i],8), %[t]\n\t"
      "movq %[t], (%[r],%[i],8)\n\t"
      "leaq 1(%[i]), %[i]\n\t"
      "decq %[n]\n\t"
      "jnz 1b\n\t"
      "sbbq %[c], %[c]"
      : [t] "=&r"(t), [i] "+&r"(i), [n] "+&r"(n), [c] "=&r"(carry)
      : [a] "r"(a), [b] "r"(b), [r] "r"(r)
      : "cc", "memory");
  /* Reduces the 0 or all-ones value to a carry of 0 or 1. */
  return carry & 1;
}

/* r = a - b modulo 2^(64 n). The returned borrow is 1 exactly when a < b, so the constant-time gcd
   negates it to get a selection mask. Each word is read before the same index of r is written, so
   r may be a or b itself. */
BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  if (n == 0) {
    return 0;
  }
  BN_ULONG t, borrow;
  size_t i = 0;
  __asm__ volatile(
      "clc\n"
      "1:\n\t"
      "movq (%[a],%[i],8), %[t]\n\t"
      "sbbq (%[b],%[i],8), %[t]\n\t"
      "movq %[t], (%[r],%[i],8)\n\t"
      "leaq 1(%[i]), %[i]\n\t"
      "decq %[n]\n\t"
      "jnz 1b\n\t"
      "sbbq %[c], %[c]"
      : [t] "=&r"(t), [i] "+&r"(i), [n] "+&r"(n), [c] "=&r"(borrow)
      : [a] "r"(a), [b] "r"(b), [r] "r"(r)
      : "cc", "memory");
  return borrow & 1;
}
#else
static inline BN_ULONG add_carry(BN_ULONG a, BN_ULONG b, BN_ULONG carry_in,
                                 BN_ULONG *carry_out) {
  /* The largest sum is 2 (2^64 - 1) + 1 = 2^65 - 1, so the high half is only ever 0 or 1. */
  BN_ULLONG t = (BN_ULLONG)a + b + carry_in;
  *carry_out = (BN_ULONG)(t >> 64);
  return (BN_ULONG)t;
}

static inline BN_ULONG sub_borrow(BN_ULONG a, BN_ULONG b, BN_ULONG borrow_in,
                                  BN_ULONG *borrow_out) {
  /* The subtraction wraps at 128 bits: 0 - 1 gives all ones in both halves, so the low bit of the
     high half is the borrow. */
  BN_ULLONG t = (BN_ULLONG)a - b - borrow_in;
  *borrow_out = (BN_ULONG)(t >> 64) & 1;
  return (BN_ULONG)t;
}

BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    r[i] = add_carry(a[i], b[i], carry, &carry);
  }
  return carry;
}

BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG borrow = 0;
  for (size_t i = 0; i < n; i++) {
    r[i] = sub_borrow(a[i], b[i], borrow, &borrow);
  }
  return borrow;
}
#endif

/* The largest value, (2^64 - 1)^2 + (2^64 - 1), is below 2^128, so the carry fits one word. The
   product is formed before r is written, which lets r and a be the same word. */
#define MUL_STEP(r, a, w, c)             \
  do {                                   \
    BN_ULLONG t_ = (BN_ULLONG)(w) * (a) + (c); \
    (r) = (BN_ULONG)t_;                  \
    (c) = (BN_ULONG)(t_ >> 64);          \
  } while (0)

/* Adding the old r as well still fits: (2^64 - 1)^2 + 2 (2^64 - 1) is exactly 2^128 - 1. */
#define MUL_ADD_STEP(r, a, w, c)                     \
  do {                                               \
    BN_ULLONG t_ = (BN_ULLONG)(w) * (a) + (r) + (c); \
    (r) = (BN_ULONG)t_;                              \
    (c) = (BN_ULONG)(t_ >> 64);                      \
  } while (0)

/* Writes n words to r and returns the word above them, which the caller has to store or add; the
   result is 0 for n = 0. */
BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) {
  BN_ULONG c = 0;
  /* The carry c runs on from one group to the next and into the single steps: n = 10 takes two
     passes here and two below. */
  while (n >= 4) {
    MUL_STEP(r[0], a[0], w, c);
    MUL_STEP(r[1], a[1], w, c);
    MUL_STEP(r[2], a[2], w, c);
    MUL_STEP(r[3], a[3], w, c);
    a += 4;
    r += 4;
    n -= 4;
  }
  while (n > 0) {
    MUL_STEP(r[0], a[0], w, c);
    a++;
    r++;
    n--;
  }
  return c;
}

/* r += a w over n words, returning the carry word that belongs at r[n]; r[n] itself is not
   touched. */
BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) {
  BN_ULONG c = 0;
  while (n >= 4) {
    MUL_ADD_STEP(r[0], a[0], w, c);
    MUL_ADD_STEP(r[1], a[1], w, c);
    MUL_ADD_STEP(r[2], a[2], w, c);
    MUL_ADD_STEP(r[3], a[3], w, c);
    a += 4;
    r += 4;
    n -= 4;
  }
  while (n > 0) {
    MUL_ADD_STEP(r[0], a[0], w, c);
    a++;
    r++;
    n--;
  }
  return c;
}

/* Squares each word separately into r[2i] and r[2i + 1], without the cross terms a[i] a[j]. r
   takes 2n words and must not overlap a, since r[1] is written before a[1] is read. */
void bn_sqr_words(BN_ULONG *r, const BN_ULONG *a, size_t n) {
  for (size_t i = 0; i < n; i++) {
    BN_ULLONG t = (BN_ULLONG)a[i] * a[i];
    r[2 * i] = (BN_ULONG)t;
    r[2 * i + 1] = (BN_ULONG)(t >> 64);
  }
}

/* Column accumulator (c0, c1, c2): adds a product once, or twice for squares' cross terms. */
#if defined(__x86_64__)
#define MUL_ADD_C(a, b, c0, c1, c2)                                          \
  do {                                                                       \
    BN_ULONG lo_, hi_;                                                       \
    __asm__("mulq %3" : "=a"(lo_), "=d"(hi_) : "a"(a), "rm"(b) : "cc");      \
    __asm__("addq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2"                       \
            : "+r"(c0), "+r"(c1), "+r"(c2)                                   \
            : "r"(lo_), "r"(hi_)                                             \
            : "cc");                                                         \
  } while (0)

/* The product is added twice rather than doubled first, because twice a 128-bit product can need
   129 bits. */
#define MUL_ADD_C2(a, b, c0, c1, c2)                                         \
  do {                                                                       \
    BN_ULONG lo_, hi_;                                                       \
    __asm__("mulq %3" : "=a"(lo_), "=d"(hi_) : "a"(a), "rm"(b) : "cc");      \
    __asm__("addq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2\n\t"                  \
            "addq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2"                       \
            : "+r"(c0), "+r"(c1), "+r"(c2)                                   \
            : "r"(lo_), "r"(hi_)                                             \
            : "cc");                                                         \
  } while (0)
#else
#define MUL_ADD_C(a, b, c0, c1, c2)                                      \
  do {                                                                   \
    BN_ULLONG t_ = (BN_ULLONG)(a) * (b);                                 \
    BN_ULLONG s_ = (BN_ULLONG)(c0) + (BN_ULONG)t_;                       \
    (c0) = (BN_ULONG)s_;                                                 \
    s_ = (BN_ULLONG)(c1) + (BN_ULONG)(t_ >> 64) + (BN_ULONG)(s_ >> 64);  \
    (c1) = (BN_ULONG)s_;                                                 \
    (c2) += (BN_ULONG)(s_ >> 64);                                        \
  } while (0)

#define MUL_ADD_C2(a, b, c0, c1, c2) \
  do {                               \
    MUL_ADD_C(a, b, c0, c1, c2);     \
    MUL_ADD_C(a, b, c0, c1, c2);     \
  } while (0)
#endif

/* The product of n-word arrays, column by column. Fully unrolled: the only conditions are on
 * indexes, never on word values. */
static inline __attribute__((always_inline)) void comba_mul(BN_ULONG *r, const BN_ULONG *a,
                                                            const BN_ULONG *b, int n) {
  /* Three words suffice for a column: at n = 8 it sums at most eight products below 2^128 plus
     what the previous column carried over. */
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * n - 1; k++) {
#pragma GCC unroll 16
    for (int i = 0; i < n; i++) {
      /* Keeps both indexes inside the arrays. For n = 4 and k = 5 only i = 2 and 3 pass, giving
         a[2] b[3] and a[3] b[2]. */
      if (i <= k && k - i < n) {
        MUL_ADD_C(a[i], b[k - i], c0, c1, c2);
      }
    }
    /* Later columns still read the low words of a and b, so r must not overlap either input. */
    r[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  r[2 * n - 1] = c0;
}

static inline __attribute__((always_inline)) void comba_sqr(BN_ULONG *r, const BN_ULONG *a,
                                                            int n) {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * n - 1; k++) {
#pragma GCC unroll 16
    for (int i = 0; i < n; i++) {
      const int j = k - i;
      /* Each unordered pair is met once, with i < j, and counted twice; the diagonal counts once.
         For n = 4 and k = 4 that is 2 a[1] a[3] + a[2]^2. When i > k, j is negative and neither
         branch is taken. */
      if (i < j && j < n) {
        MUL_ADD_C2(a[i], a[j], c0, c1, c2);
      } else if (i == j) {
        MUL_ADD_C(a[i], a[i], c0, c1, c2);
      }
    }
    r[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  /* The 2n - 1 columns leave one word over, the top word of the square. */
  r[2 * n - 1] = c0;
}

/* The literal width lets the inlined loops unroll completely, so their index tests can be settled
   at compile time. */
void bn_mul_comba4(BN_ULONG r[8], const BN_ULONG a[4], const BN_ULONG b[4]) {
  comba_mul(r, a, b, 4);
}

void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) {
  comba_mul(r, a, b, 8);
}

void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) { comba_sqr(r, a, 4); }

void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) { comba_sqr(r, a, 8); }
