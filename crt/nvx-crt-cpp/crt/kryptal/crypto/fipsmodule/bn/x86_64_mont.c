/* Word-array Montgomery multiplication kernels for x86-64: the word-serial and four-way
 * products, their MULX/ADX twins, the squaring kernels, the window-5 table with its gathered
 * multiplication and the five-squaring power step.
 *
 * Every kernel runs a sequence of instructions and memory accesses fixed by the word count:
 * final subtractions are always computed and chosen by masks, and table reads touch every
 * entry. Scratch that held operands is wiped before returning. The one exception,
 * bn_mul_mont_vartime, is for public operands only. */

#include <openssl/bn.h>

#include <immintrin.h>

#include <openssl/mem.h>

#include "internal.h"

#define KERNEL_INLINE static inline __attribute__((always_inline))
#define KERNEL_FRAME static __attribute__((noinline))
#define MULX_TARGET __attribute__((target("bmi,bmi2,adx")))

/* --- One row of the word-serial product ---
 * t (num + 2 words, t[num] the overflow) = (t + a * bi + m * n) / 2^64 with
 * m = (t[0] + a[0] * bi) * n0 mod 2^64. The product and the reduction are interleaved word
 * by word. */
#define ROW_STEP(j)                                        \
  do {                                                     \
    p = (BN_ULLONG)a[j] * bi + t[j] + c1;                  \
    c1 = (BN_ULONG)(p >> 64);                              \
    q = (BN_ULLONG)m * n[j] + (BN_ULONG)p + c2;            \
    c2 = (BN_ULONG)(q >> 64);                              \
    t[(j) - 1] = (BN_ULONG)q;                              \
  } while (0)

KERNEL_INLINE void row_head(BN_ULONG *t, const BN_ULONG *a, BN_ULONG bi, const BN_ULONG *n,
                            BN_ULONG n0, BN_ULONG *out_m, BN_ULONG *out_c1,
                            BN_ULONG *out_c2) {
  const BN_ULLONG p = (BN_ULLONG)a[0] * bi + t[0];
  const BN_ULONG lo = (BN_ULONG)p;
  const BN_ULONG m = lo * n0;
  const BN_ULLONG q = (BN_ULLONG)m * n[0] + lo;
  *out_m = m;
  *out_c1 = (BN_ULONG)(p >> 64);
  *out_c2 = (BN_ULONG)(q >> 64);
}

KERNEL_INLINE void row_tail(BN_ULONG *t, BN_ULONG c1, BN_ULONG c2, size_t num) {
  const BN_ULLONG p = (BN_ULLONG)t[num] + c1 + c2;
  t[num - 1] = (BN_ULONG)p;
  t[num] = (BN_ULONG)(p >> 64);
}

/* The rows, word by word or (num a multiple of 4) unrolled four words at a time. */
KERNEL_INLINE void rows_body(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b,
                             const BN_ULONG *n, BN_ULONG n0, size_t num, int unroll4) {
  OPENSSL_memset(t, 0, (num + 2) * sizeof(BN_ULONG));
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG bi = b[i];
    BN_ULONG m, c1, c2;
    BN_ULLONG p, q;
    row_head(t, a, bi, n, n0, &m, &c1, &c2);
    size_t j = 1;
    if (unroll4) {
      ROW_STEP(1);
      ROW_STEP(2);
      ROW_STEP(3);
      for (j = 4; j < num; j += 4) {
        ROW_STEP(j);
        ROW_STEP(j + 1);
        ROW_STEP(j + 2);
        ROW_STEP(j + 3);
      }
    }
    for (; j < num; j++) {
      ROW_STEP(j);
    }
    row_tail(t, c1, c2, num);
  }
}

static void rows_nohw(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *n,
                      BN_ULONG n0, size_t num) {
  rows_body(t, a, b, n, n0, num, 0);
}

/* The four-way rows and the plain squaring, further down beside the tiles they use. */
static void rows_4x(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *n,
                    BN_ULONG n0, size_t num);
static BN_ULONG bn_sqr8x_internal(BN_ULONG *x, const BN_ULONG *a, const BN_ULONG *n,
                                  BN_ULONG n0, size_t num);


/* The MULX twin of the rows, further down beside its multiply-add. */
MULX_TARGET static void rows_mulx(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b,
                                  const BN_ULONG *n, BN_ULONG n0, size_t num);

/* r = t - (n AND mask) mod 2^(64 num), returning the borrow out: the masked subtraction of the
 * four-way paths, and with an all-ones mask the subtraction of the final reductions. Widths
 * that are a multiple of 4 run four words per step on one borrow chain: the step masks its
 * four words of n first (AND clears the carry flag), then takes the borrow back into the
 * flag with NEG and keeps it as a word again at the end. */
static BN_ULONG post4x(BN_ULONG *r, const BN_ULONG *t, const BN_ULONG *n, BN_ULONG mask,
                       size_t num) {
  if (num % 4 != 0) {
    BN_ULONG borrow = 0;
    for (size_t i = 0; i < num; i++) {
      const BN_ULLONG d = (BN_ULLONG)t[i] - (n[i] & mask) - borrow;
      r[i] = (BN_ULONG)d;
      borrow = (BN_ULONG)(d >> 64) & 1;
    }
    return borrow;
  }
  size_t steps = num / 4;
  BN_ULONG borrow = 0, u0, u1, u2, u3, v;
  __asm__ volatile(
      "1:\n\t"
      "mov (%[n]), %[u0]\n\t"
      "mov 8(%[n]), %[u1]\n\t"
      "mov 16(%[n]), %[u2]\n\t"
      "mov 24(%[n]), %[u3]\n\t"
      "and %[mask], %[u0]\n\t"
      "and %[mask], %[u1]\n\t"
      "and %[mask], %[u2]\n\t"
      "and %[mask], %[u3]\n\t"
      "neg %[b]\n\t" /* CF = the borrow in */
      "mov (%[t]), %[v]\n\t"
      "sbb %[u0], %[v]\n\t"
      "mov %[v], (%[r])\n\t"
      "mov 8(%[t]), %[v]\n\t"
      "sbb %[u1], %[v]\n\t"
      "mov %[v], 8(%[r])\n\t"
      "mov 16(%[t]), %[v]\n\t"
      "sbb %[u2], %[v]\n\t"
      "mov %[v], 16(%[r])\n\t"
      "mov 24(%[t]), %[v]\n\t"
      "sbb %[u3], %[v]\n\t"
      "mov %[v], 24(%[r])\n\t"
      "mov $0, %[b]\n\t" /* MOV leaves the flags */
      "adc $0, %[b]\n\t"
      "lea 32(%[n]), %[n]\n\t"
      "lea 32(%[t]), %[t]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "dec %[k]\n\t"
      "jnz 1b\n\t"
      : [r] "+r"(r), [t] "+r"(t), [n] "+r"(n), [k] "+r"(steps), [b] "+r"(borrow),
        [u0] "=&r"(u0), [u1] "=&r"(u1), [u2] "=&r"(u2), [u3] "=&r"(u3), [v] "=&r"(v)
      : [mask] "r"(mask)
      : "cc", "memory");
  return borrow;
}

/* r = t - n when t >= n, else t, with a full comparison: t (num words and t[num]) < 2n. */
static void final_full(BN_ULONG *r, const BN_ULONG *t, const BN_ULONG *n, size_t num) {
  const BN_ULONG borrow = post4x(r, t, n, ~(BN_ULONG)0, num);
  /* All ones exactly when t < n. */
  const BN_ULONG mask = bn_value_barrier_w(t[num] - borrow);
  bn_select_words(r, mask, t, r, num);
}


typedef void (*rows_fn)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                        BN_ULONG, size_t);

KERNEL_FRAME void mont_product_frame(rows_fn rows, BN_ULONG *rp, const BN_ULONG *ap,
                                     const BN_ULONG *bp, const BN_ULONG *np, BN_ULONG n0,
                                     size_t num) {
  BN_ULONG t[num + 2];
  rows(t, ap, bp, np, n0, num);
  final_full(rp, t, np, num);
  OPENSSL_cleanse(t, sizeof(t));
}

/* The tiles' own scratch below a kernel's frame: the product's 2 num words, the state block
 * and a few saved registers. */
#define TILE_SCRATCH_WORDS(num) (2 * (num) + 26 + 8)

/* Each entry point runs its kernel in a frame of its own and then wipes the stack that frame
 * (and whatever the kernel called) used, so no spilled register keeps a secret either. */
static int mont_product(rows_fn rows, BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                        const BN_ULONG *np, const BN_ULONG *n0, size_t num) {
  mont_product_frame(rows, rp, ap, bp, np, n0[0], num);
  bn_wipe_stack((num + 2 + TILE_SCRATCH_WORDS(num)) * sizeof(BN_ULONG));
  return 1;
}

int bn_mul_mont_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                     const BN_ULONG *np, const BN_ULONG *n0, size_t num) {
  return mont_product(rows_nohw, rp, ap, bp, np, n0, num);
}

int bn_mul4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                  const BN_ULONG *n0, size_t num) {
  return mont_product(rows_4x, rp, ap, bp, np, n0, num);
}

int bn_mulx4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                   const BN_ULONG *np, const BN_ULONG *n0, size_t num) {
  return mont_product(rows_mulx, rp, ap, bp, np, n0, num);
}

/* --- Squaring and reduction --- */

#define MUL_ADD_STEP(i)                               \
  do {                                                \
    const BN_ULLONG t = (BN_ULLONG)a[i] * w + r[i] + c; \
    r[i] = (BN_ULONG)t;                               \
    c = (BN_ULONG)(t >> 64);                          \
  } while (0)

KERNEL_INLINE BN_ULONG mul_add_row(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) {
  BN_ULONG c = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    MUL_ADD_STEP(i);
    MUL_ADD_STEP(i + 1);
    MUL_ADD_STEP(i + 2);
    MUL_ADD_STEP(i + 3);
  }
  for (; i < n; i++) {
    MUL_ADD_STEP(i);
  }
  return c;
}

/* x = 2 x + the squares a_i^2 at words 2i and 2i + 1: the square from its off-diagonal half. */
KERNEL_INLINE void double_and_add_squares(BN_ULONG *x, const BN_ULONG *a, size_t num) {
  BN_ULONG carry = 0, top = 0;
  for (size_t i = 0; i < num; i++) {
    const BN_ULLONG sq = (BN_ULLONG)a[i] * a[i];
    const BN_ULONG lo_in = x[2 * i], hi_in = x[2 * i + 1];
    const BN_ULONG lo2 = (lo_in << 1) | top;
    const BN_ULONG hi2 = (hi_in << 1) | (lo_in >> 63);
    top = hi_in >> 63;
    BN_ULLONG s = (BN_ULLONG)lo2 + (BN_ULONG)sq + carry;
    x[2 * i] = (BN_ULONG)s;
    s = (BN_ULLONG)hi2 + (BN_ULONG)(sq >> 64) + (BN_ULONG)(s >> 64);
    x[2 * i + 1] = (BN_ULONG)s;
    carry = (BN_ULONG)(s >> 64);
  }
}

/* Montgomery-reduces the 2 num words of x in place: T in the upper half, the carry bit
 * returned, with carry R + T = (x + M N) / R. */
KERNEL_INLINE BN_ULONG reduce_body(BN_ULONG *x, const BN_ULONG *n, BN_ULONG n0, size_t num) {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG c = mul_add_row(x + i, n, num, x[i] * n0);
    const BN_ULLONG s = (BN_ULLONG)x[i + num] + c + carry;
    x[i + num] = (BN_ULONG)s;
    carry = (BN_ULONG)(s >> 64);
  }
  return carry;
}

BN_ULONG bn_mont_reduce_words(BN_ULONG *x, const BN_ULONG *n, BN_ULONG n0, size_t num) {
  return reduce_body(x, n, n0, num);
}

/* The plain squaring one row at a time: each row of the off-diagonal half (a_i times the
 * words above it) and then each row of the reduction (m_i N) is one multiply-add pass on a
 * single carry word. Measured against two rows per pass on two carries, this is about 15%
 * faster at 32 words and 8% at 16. */
static BN_ULONG sqr_rows_internal(BN_ULONG *x, const BN_ULONG *a, const BN_ULONG *n,
                                  BN_ULONG n0, size_t num) {
  OPENSSL_memset(x, 0, 2 * num * sizeof(BN_ULONG));
  for (size_t i = 0; i + 1 < num; i++) {
    /* Row i adds a_i a_j at word i + j for j > i; word i + num above it is still zero. */
    x[i + num] = mul_add_row(x + 2 * i + 1, a + i + 1, num - 1 - i, a[i]);
  }
  double_and_add_squares(x, a, num);
  return reduce_body(x, n, n0, num);
}

/* r[0 .. n) += a[0 .. n) w + carry_in for n a multiple of 4 (at least 4); returns the carry
 * word. The
 * low halves of the MULX products go in on the carry-flag chain (ADCX) and the high halves,
 * one word up, on the overflow-flag chain (ADOX); the loop counter moves with LEA and JRCXZ,
 * which leave both flags alone. */
MULX_TARGET static BN_ULONG mulx_mul_add_row(BN_ULONG *r, const BN_ULONG *a, size_t n,
                                             BN_ULONG w, BN_ULONG carry_in) {
  size_t blocks = n / 4;
  BN_ULONG carry;
  __asm__ volatile(
      "xor %%r9d, %%r9d\n\t" /* clears both flags */
      "mov %[cin], %%r8\n\t"
      "1:\n\t"
      "mulx (%[a]), %%r9, %%r10\n\t"
      "adcx (%[r]), %%r9\n\t"
      "adox %%r8, %%r9\n\t"
      "mov %%r9, (%[r])\n\t"
      "mulx 8(%[a]), %%r9, %%r8\n\t"
      "adcx 8(%[r]), %%r9\n\t"
      "adox %%r10, %%r9\n\t"
      "mov %%r9, 8(%[r])\n\t"
      "mulx 16(%[a]), %%r9, %%r10\n\t"
      "adcx 16(%[r]), %%r9\n\t"
      "adox %%r8, %%r9\n\t"
      "mov %%r9, 16(%[r])\n\t"
      "mulx 24(%[a]), %%r9, %%r8\n\t"
      "adcx 24(%[r]), %%r9\n\t"
      "adox %%r10, %%r9\n\t"
      "mov %%r9, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r9d\n\t"
      "adcx %%r9, %%r8\n\t"
      "adox %%r9, %%r8\n\t"
      "mov %%r8, %[carry]\n\t"
      : [a] "+r"(a), [r] "+r"(r), "+c"(blocks), [carry] "=&r"(carry)
      : "d"(w), [cin] "r"(carry_in)
      : "r8", "r9", "r10", "cc", "memory");
  return carry;
}

/* Four words of one row of the MULX product, both halves in one pass: with s = w[0..4) +
 * a[0..4) bi + ca (the a-row carry in), ca becomes s's carry out, and with u = s + n[0..4) m
 * + cn, cn becomes u's carry out and u's words go to w[-1..3). Each product row runs low
 * halves plus the previous high half on the carry-flag chain (ADCX) and adds into the
 * accumulating words on the overflow-flag chain (ADOX). Both carries fit a word: a
 * four-word block of x + y b with x, y < 2^256 and b < 2^64 is below 2^320. w[-1] must be
 * writable. */
#define MULX_FUSED_BLOCK_AT(w_, a_, n_, bi_, m_, ca_, cn_, o0, o1, o2, o3)                \
  do {                                                                                 \
    BN_ULONG s0_, s1_, s2_, s3_, h0_, h1_;                                             \
    __asm__ volatile(                                                                  \
        "xor %k[h1], %k[h1]\n\t" /* clears both flags; h1 is zero until the n row */   \
        "mov %[bi], %%rdx\n\t"                                                         \
        "mulx (%[ap]), %[s0], %[h0]\n\t"                                               \
        "adcx %[ca], %[s0]\n\t"                                                        \
        "adox (%[wp]), %[s0]\n\t"                                                      \
        "mulx 8(%[ap]), %[s1], %[ca]\n\t"                                              \
        "adcx %[h0], %[s1]\n\t"                                                        \
        "adox 8(%[wp]), %[s1]\n\t"                                                     \
        "mulx 16(%[ap]), %[s2], %[h0]\n\t"                                             \
        "adcx %[ca], %[s2]\n\t"                                                        \
        "adox 16(%[wp]), %[s2]\n\t"                                                    \
        "mulx 24(%[ap]), %[s3], %[ca]\n\t"                                             \
        "adcx %[h0], %[s3]\n\t"                                                        \
        "adox 24(%[wp]), %[s3]\n\t"                                                    \
        "adcx %[h1], %[ca]\n\t"                                                        \
        "adox %[h1], %[ca]\n\t" /* both flags clear again */                           \
        "mov %[m], %%rdx\n\t"                                                          \
        "mulx (%[np]), %[h0], %[h1]\n\t"                                               \
        "adcx %[cn], %[h0]\n\t"                                                        \
        "adox %[h0], %[s0]\n\t"                                                        \
        "mulx 8(%[np]), %[h0], %[cn]\n\t"                                              \
        "adcx %[h1], %[h0]\n\t"                                                        \
        "adox %[h0], %[s1]\n\t"                                                        \
        "mulx 16(%[np]), %[h0], %[h1]\n\t"                                             \
        "adcx %[cn], %[h0]\n\t"                                                        \
        "adox %[h0], %[s2]\n\t"                                                        \
        "mulx 24(%[np]), %[h0], %[cn]\n\t"                                             \
        "adcx %[h1], %[h0]\n\t"                                                        \
        "adox %[h0], %[s3]\n\t"                                                        \
        "mov $0, %k[h1]\n\t" /* MOV leaves the flags */                                 \
        "adcx %[h1], %[cn]\n\t"                                                        \
        "adox %[h1], %[cn]\n\t"                                                        \
        "mov %[s0], " o0 "(%[wp])\n\t"                                                 \
        "mov %[s1], " o1 "(%[wp])\n\t"                                                 \
        "mov %[s2], " o2 "(%[wp])\n\t"                                                 \
        "mov %[s3], " o3 "(%[wp])\n\t"                                                 \
        : [ca] "+&r"(ca_), [cn] "+&r"(cn_), [s0] "=&r"(s0_), [s1] "=&r"(s1_),            \
          [s2] "=&r"(s2_), [s3] "=&r"(s3_), [h0] "=&r"(h0_), [h1] "=&r"(h1_)           \
        : [ap] "r"(a_), [np] "r"(n_), [wp] "r"(w_), [bi] "m"(bi_), [m] "m"(m_)              \
        : "rdx", "cc", "memory");                                                      \
  } while (0)

/* The block above with u written back over w[0..4) (no shift): two product rows, the second
 * through |n| placed one word lower by the caller, added in place. */
#define MULX_FUSED_BLOCK(w, a, n, bi, m, ca, cn) \
  MULX_FUSED_BLOCK_AT(w, a, n, bi, m, ca, cn, "-8", "0", "8", "16")
#define MULX_PAIR_BLOCK(w, a, n, bi, m, ca, cn) \
  MULX_FUSED_BLOCK_AT(w, a, n, bi, m, ca, cn, "0", "8", "16", "24")

/* --- Eight-by-eight tiles on the flag chains ---
 * Sums of the form x + (w_0 + w_1 2^64 + ... + w_7 2^448) c, eight multipliers against a
 * multiplicand c, run as 8x8 tiles whose running eight words stay in r8-r15: each product
 * costs one MULX and two flag-chain additions, and each word of x is read and written once
 * per eight rows. Within a tile, row k adds w_k c[j..j+8) to the running words, whose lowest
 * word is then final and leaves; the nine-word sum never overflows (eight words plus a word
 * times eight words is below 2^576), so both flags are clear again at the end of every row.
 *
 * In a band of tiles (eight multipliers against a whole multiplicand) the running words stay
 * in registers from one tile to the next and go into x at the band's end; every pass of bands
 * is one assembly statement. The kernels read and write a small state block (byte offsets in
 * the assembly): the eight multipliers, the carry bit into the next x word, n0, a zero word,
 * the tiles left in the band, the carry out of the last band's end, the passes' places, and
 * the BMI2 rows' high halves. */
enum {
  TILE_M = 0,      /* multipliers, words 0-7 (bytes 0-63) */
  TILE_C = 8,      /* carry bit into the next tile's first x word (byte 64) */
  TILE_N0 = 9,     /* -N^-1 mod 2^64, for the reduction (byte 72) */
  TILE_ZERO = 10,  /* (byte 80) */
  TILE_COUNT = 11, /* tiles left in a band (byte 88) */
  TILE_TOP = 12,   /* carry out of a band's end, into the word above it (byte 96) */
  TILE_SRC = 13,   /* the 16-word kernels: the multipliers' source, a or b (byte 104) */
  TILE_NP = 14,    /* the 16-word kernels: the modulus (byte 112) */
  TILE_X = 15,     /* where the current band starts in x: the whole-pass kernels, and the plain
                    * reduction's first rows, which use rdi (byte 120) */
  TILE_BANDS = 16, /* bands left in the pass (byte 128) */
  TILE_TILES = 17, /* tiles in a whole band: num / 8 (byte 136) */
  TILE_BASE = 18,  /* the pass's multiplicand, or the current band's block of it (byte 144) */
  TILE_HI = 19,    /* the BMI2 rows: the high halves of a row's first seven products (bytes
                    * 152-207) */
  TILE_WORDS = 26,
};

/* One row: rdx the multiplier, rsi the multiplicand block; p0..p7 the running words, p0 the
 * lowest. The leaving word ends in rax (|store| may write it out); the new top word lands in
 * p0's register, so the next row names the registers one further round. */
#define TILE_ROW(p0, p1, p2, p3, p4, p5, p6, p7, head, store) \
  head                                                        \
  "mulx (%%rsi), %%rax, %%rbx\n\t"                            \
  "adcx " p0 ", %%rax\n\t"                                    \
  store                                                       \
  "adox %%rbx, " p1 "\n\t"                                    \
  "mulx 8(%%rsi), %%rax, %%rbx\n\t"                           \
  "adcx %%rax, " p1 "\n\t"                                    \
  "adox %%rbx, " p2 "\n\t"                                    \
  "mulx 16(%%rsi), %%rax, %%rbx\n\t"                          \
  "adcx %%rax, " p2 "\n\t"                                    \
  "adox %%rbx, " p3 "\n\t"                                    \
  "mulx 24(%%rsi), %%rax, %%rbx\n\t"                          \
  "adcx %%rax, " p3 "\n\t"                                    \
  "adox %%rbx, " p4 "\n\t"                                    \
  "mulx 32(%%rsi), %%rax, %%rbx\n\t"                          \
  "adcx %%rax, " p4 "\n\t"                                    \
  "adox %%rbx, " p5 "\n\t"                                    \
  "mulx 40(%%rsi), %%rax, %%rbx\n\t"                          \
  "adcx %%rax, " p5 "\n\t"                                    \
  "adox %%rbx, " p6 "\n\t"                                    \
  "mulx 48(%%rsi), %%rax, %%rbx\n\t"                          \
  "adcx %%rax, " p6 "\n\t"                                    \
  "adox %%rbx, " p7 "\n\t"                                    \
  "mulx 56(%%rsi), %%rax, %%rbx\n\t"                          \
  "adcx %%rax, " p7 "\n\t"                                    \
  "mov $0, " p0 "\n\t" /* MOV leaves the flags */             \
  "adox %%rbx, " p0 "\n\t"                                    \
  "adcx 80(%%rcx), " p0 "\n\t"

/* The reduction's rows choose their multiplier: m = (lowest word) n0, kept for the later
 * tiles; IMUL sets the flags, so they are cleared again. The lowest word becomes zero. */
#define TILE_HEAD_M(p0, moff)          \
  "mov " p0 ", %%rdx\n\t"              \
  "imulq 72(%%rcx), %%rdx\n\t"        \
  "mov %%rdx, " moff "(%%rcx)\n\t"     \
  "xor %%eax, %%eax\n\t"
/* The other rows read it back. Both flags are clear at every row's end, but clearing them
 * again with XOR frees the row's flag chains from the row before's, so consecutive rows can
 * overlap. */
#define TILE_HEAD_LOAD(moff) "mov " moff "(%%rcx), %%rdx\n\t" "xor %%eax, %%eax\n\t"
#define TILE_STORE(xoff) "mov %%rax, " xoff "(%%rdi)\n\t"

/* Eight rows of |ROW|, each naming the running words one further round than the row
 * before. */
#define ROWS_OF(ROW, H0, H1, H2, H3, H4, H5, H6, H7, S0, S1, S2, S3, S4, S5, S6, S7)           \
  ROW("%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", H0, S0)            \
  ROW("%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", H1, S1)            \
  ROW("%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", H2, S2)            \
  ROW("%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", H3, S3)            \
  ROW("%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", H4, S4)            \
  ROW("%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", H5, S5)            \
  ROW("%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", H6, S6)            \
  ROW("%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", H7, S7)
#define TILE_ROWS(...) ROWS_OF(TILE_ROW, __VA_ARGS__)

/* The tiles use every general register but rsp and rbp, rbx among them, so they stay out of
 * line: a caller with a variable-length array may address its frame through rbx (clang does,
 * with sanitizers), and an inlined tile would overwrite that base register. */
#define TILE_FN __attribute__((noinline))
#define TILE_CLOBBERS "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", \
                      "cc", "memory"

/* The running words start as x[0..8). */
#define TILE_LOAD_X \
  "mov (%%rdi), %%r8\n\t" \
  "mov 8(%%rdi), %%r9\n\t" \
  "mov 16(%%rdi), %%r10\n\t" \
  "mov 24(%%rdi), %%r11\n\t" \
  "mov 32(%%rdi), %%r12\n\t" \
  "mov 40(%%rdi), %%r13\n\t" \
  "mov 48(%%rdi), %%r14\n\t" \
  "mov 56(%%rdi), %%r15\n\t"

/* Adds x[0..8) and the carry bit to the running words; the new carry bit goes back to the
 * state block. Both flags are clear afterwards. */
#define TILE_ADD_X \
  "mov 64(%%rcx), %%rax\n\t" \
  "neg %%rax\n\t" /* CF = the carry bit */ \
  "adc (%%rdi), %%r8\n\t" \
  "adc 8(%%rdi), %%r9\n\t" \
  "adc 16(%%rdi), %%r10\n\t" \
  "adc 24(%%rdi), %%r11\n\t" \
  "adc 32(%%rdi), %%r12\n\t" \
  "adc 40(%%rdi), %%r13\n\t" \
  "adc 48(%%rdi), %%r14\n\t" \
  "adc 56(%%rdi), %%r15\n\t" \
  "mov $0, %%eax\n\t" \
  "adc $0, %%rax\n\t" \
  "mov %%rax, 64(%%rcx)\n\t" \
  "xor %%eax, %%eax\n\t"

/* The loop over a band's tiles, each against the next eight words of x and of the
 * multiplicand; the running words stay in registers from one tile to the next. TILE_COUNT
 * holds the number of tiles still to run (at least one). */
#define TILE_BAND_LOOP(ROWS)   \
  "1:\n\t"                     \
  TILE_ADD_X                   \
  ROWS                         \
  "lea 64(%%rdi), %%rdi\n\t"   \
  "lea 64(%%rsi), %%rsi\n\t"   \
  "decq 88(%%rcx)\n\t"        \
  "jnz 1b\n\t"

/* The band's end: x[0..8) += the running words + the carry bit + the carry out of the band
 * before, whose place this is; the carry out goes back to the state block for the next
 * band. */
#define TILE_FLUSH \
  "mov 64(%%rcx), %%rax\n\t" \
  "add 96(%%rcx), %%rax\n\t" \
  "add %%rax, %%r8\n\t" \
  "adc $0, %%r9\n\t" \
  "adc $0, %%r10\n\t" \
  "adc $0, %%r11\n\t" \
  "adc $0, %%r12\n\t" \
  "adc $0, %%r13\n\t" \
  "adc $0, %%r14\n\t" \
  "adc $0, %%r15\n\t" \
  "mov $0, %%eax\n\t" \
  "adc $0, %%rax\n\t" \
  "add (%%rdi), %%r8\n\t" \
  "mov %%r8, (%%rdi)\n\t" \
  "adc 8(%%rdi), %%r9\n\t" \
  "mov %%r9, 8(%%rdi)\n\t" \
  "adc 16(%%rdi), %%r10\n\t" \
  "mov %%r10, 16(%%rdi)\n\t" \
  "adc 24(%%rdi), %%r11\n\t" \
  "mov %%r11, 24(%%rdi)\n\t" \
  "adc 32(%%rdi), %%r12\n\t" \
  "mov %%r12, 32(%%rdi)\n\t" \
  "adc 40(%%rdi), %%r13\n\t" \
  "mov %%r13, 40(%%rdi)\n\t" \
  "adc 48(%%rdi), %%r14\n\t" \
  "mov %%r14, 48(%%rdi)\n\t" \
  "adc 56(%%rdi), %%r15\n\t" \
  "mov %%r15, 56(%%rdi)\n\t" \
  "adc $0, %%rax\n\t" \
  "mov %%rax, 96(%%rcx)\n\t"

/* A band after its first tile: the other tiles (TILE_COUNT of them, none at all allowed),
 * then the flush. */
#define TILE_BAND_REST(NEXT_ROWS) \
  "lea 64(%%rdi), %%rdi\n\t"      \
  "lea 64(%%rsi), %%rsi\n\t"      \
  "cmpq $0, 88(%%rcx)\n\t"        \
  "je 2f\n\t"                     \
  TILE_BAND_LOOP(NEXT_ROWS)       \
  "2:\n\t"                        \
  TILE_FLUSH

/* One row of the plain tiles, for processors without MULX and ADX: MUL leaves the product
 * in rdx:rax and one carry word (rbx) runs along the row. Each word takes at most
 * (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1, so the carry never overflows; the new top word is
 * the last carry. |mop| is the multiplier operand: its word in the state block, or a
 * register. */
#define PLAIN_ROW(p0, p1, p2, p3, p4, p5, p6, p7, head, mop, store) \
  head                                                              \
  "mov (%%rsi), %%rax\n\t"                                          \
  "mulq " mop "\n\t"                                                \
  "add " p0 ", %%rax\n\t"                                           \
  "adc $0, %%rdx\n\t"                                               \
  store                                                             \
  "mov %%rdx, %%rbx\n\t"                                            \
  PLAIN_MAC("8", p1, mop)                                           \
  PLAIN_MAC("16", p2, mop)                                          \
  PLAIN_MAC("24", p3, mop)                                          \
  PLAIN_MAC("32", p4, mop)                                          \
  PLAIN_MAC("40", p5, mop)                                          \
  PLAIN_MAC("48", p6, mop)                                          \
  PLAIN_MAC("56", p7, mop)                                          \
  "mov %%rbx, " p0 "\n\t"
#define PLAIN_MAC(off, p, mop)             \
  "mov " off "(%%rsi), %%rax\n\t"          \
  "mulq " mop "\n\t"                       \
  "add %%rax, " p "\n\t"                   \
  "adc $0, %%rdx\n\t"                      \
  "add %%rbx, " p "\n\t"                   \
  "adc $0, %%rdx\n\t"                      \
  "mov %%rdx, %%rbx\n\t"

/* The reduction's plain rows choose their multiplier: m = (lowest word) n0, kept for the later
 * tiles and used from rdi by the row itself, so the row's products need not wait for the
 * store to reach the state block. The other rows read it from the state block. */
#define PLAIN_FIRST_ROW(p0, p1, p2, p3, p4, p5, p6, p7, moff, store)                     \
  PLAIN_ROW(p0, p1, p2, p3, p4, p5, p6, p7,                                              \
            "mov " p0 ", %%rdi\n\t"                                                      \
            "imulq 72(%%rcx), %%rdi\n\t"                                                 \
            "mov %%rdi, " moff "(%%rcx)\n\t",                                            \
            "%%rdi", store)
#define PLAIN_NEXT_ROW(p0, p1, p2, p3, p4, p5, p6, p7, moff, store) \
  PLAIN_ROW(p0, p1, p2, p3, p4, p5, p6, p7, "", moff "(%%rcx)", store)

/* One row of the BMI2 tiles, for processors with MULX but without ADX: MULX leaves the flags
 * alone, so the row runs on the one carry flag in two chains instead of a carry word per
 * product. The first adds each product's low half into its running word, its carry making
 * the new top word; the high halves wait in the state block (the last in rbx) and the
 * second chain adds each one word up. The nine-word sum never overflows, as in the MULX
 * rows. rdx holds the multiplier; the leaving word ends in rax. */
#define BMI2_ROW(p0, p1, p2, p3, p4, p5, p6, p7, head, store) \
  head                                                        \
  "mulx (%%rsi), %%rax, %%rbx\n\t"                            \
  "add " p0 ", %%rax\n\t"                                     \
  store                                                       \
  "mov %%rbx, 152(%%rcx)\n\t"                                 \
  BMI2_LOW("8", p1, "160")                                    \
  BMI2_LOW("16", p2, "168")                                   \
  BMI2_LOW("24", p3, "176")                                   \
  BMI2_LOW("32", p4, "184")                                   \
  BMI2_LOW("40", p5, "192")                                   \
  BMI2_LOW("48", p6, "200")                                   \
  "mulx 56(%%rsi), %%rax, %%rbx\n\t"                          \
  "adc %%rax, " p7 "\n\t"                                     \
  "mov $0, " p0 "\n\t" /* MOV leaves the flags */             \
  "adc $0, " p0 "\n\t"                                        \
  "add 152(%%rcx), " p1 "\n\t"                                \
  "adc 160(%%rcx), " p2 "\n\t"                                \
  "adc 168(%%rcx), " p3 "\n\t"                                \
  "adc 176(%%rcx), " p4 "\n\t"                                \
  "adc 184(%%rcx), " p5 "\n\t"                                \
  "adc 192(%%rcx), " p6 "\n\t"                                \
  "adc 200(%%rcx), " p7 "\n\t"                                \
  "adc %%rbx, " p0 "\n\t"
#define BMI2_LOW(off, p, hoff)           \
  "mulx " off "(%%rsi), %%rax, %%rbx\n\t" \
  "adc %%rax, " p "\n\t"                  \
  "mov %%rbx, " hoff "(%%rcx)\n\t"

/* The BMI2 rows' multiplier: chosen by the reduction's first rows, read back by the others. */
#define BMI2_HEAD_M(p0, moff)          \
  "mov " p0 ", %%rdx\n\t"              \
  "imulq 72(%%rcx), %%rdx\n\t"        \
  "mov %%rdx, " moff "(%%rcx)\n\t"
#define BMI2_HEAD_LOAD(moff) "mov " moff "(%%rcx), %%rdx\n\t"

/* The rows of a reduction pass's first tile, which choose the multipliers, and of the other
 * tiles, which read them and write each leaving word to x, in both forms. */
#define MULX_FIRST_ROWS                                                                      \
  TILE_ROWS(TILE_HEAD_M("%%r8", "0"), TILE_HEAD_M("%%r9", "8"), TILE_HEAD_M("%%r10", "16"), \
            TILE_HEAD_M("%%r11", "24"), TILE_HEAD_M("%%r12", "32"),                         \
            TILE_HEAD_M("%%r13", "40"), TILE_HEAD_M("%%r14", "48"),                         \
            TILE_HEAD_M("%%r15", "56"), "", "", "", "", "", "", "", "")
#define MULX_NEXT_ROWS                                                                   \
  TILE_ROWS(TILE_HEAD_LOAD("0"), TILE_HEAD_LOAD("8"), TILE_HEAD_LOAD("16"),              \
            TILE_HEAD_LOAD("24"), TILE_HEAD_LOAD("32"), TILE_HEAD_LOAD("40"),            \
            TILE_HEAD_LOAD("48"), TILE_HEAD_LOAD("56"), TILE_STORE("0"), TILE_STORE("8"), \
            TILE_STORE("16"), TILE_STORE("24"), TILE_STORE("32"), TILE_STORE("40"),      \
            TILE_STORE("48"), TILE_STORE("56"))
/* The plain first rows hold x's place (rdi) in TILE_X while rdi carries the multiplier. */
#define PLAIN_FIRST_ROWS                                                                   \
  "mov %%rdi, 120(%%rcx)\n\t"                                                              \
  ROWS_OF(PLAIN_FIRST_ROW, "0", "8", "16", "24", "32", "40", "48", "56", "", "", "", "", "", \
          "", "", "")                                                                      \
  "mov 120(%%rcx), %%rdi\n\t"
#define PLAIN_NEXT_ROWS                                                                    \
  ROWS_OF(PLAIN_NEXT_ROW, "0", "8", "16", "24", "32", "40", "48", "56", TILE_STORE("0"),     \
          TILE_STORE("8"), TILE_STORE("16"), TILE_STORE("24"), TILE_STORE("32"),           \
          TILE_STORE("40"), TILE_STORE("48"), TILE_STORE("56"))

#define BMI2_FIRST_ROWS                                                                  \
  ROWS_OF(BMI2_ROW, BMI2_HEAD_M("%%r8", "0"), BMI2_HEAD_M("%%r9", "8"),                    \
          BMI2_HEAD_M("%%r10", "16"), BMI2_HEAD_M("%%r11", "24"), BMI2_HEAD_M("%%r12", "32"), \
          BMI2_HEAD_M("%%r13", "40"), BMI2_HEAD_M("%%r14", "48"), BMI2_HEAD_M("%%r15", "56"), \
          "", "", "", "", "", "", "", "")
#define BMI2_NEXT_ROWS                                                                   \
  ROWS_OF(BMI2_ROW, BMI2_HEAD_LOAD("0"), BMI2_HEAD_LOAD("8"), BMI2_HEAD_LOAD("16"),        \
          BMI2_HEAD_LOAD("24"), BMI2_HEAD_LOAD("32"), BMI2_HEAD_LOAD("40"),                \
          BMI2_HEAD_LOAD("48"), BMI2_HEAD_LOAD("56"), TILE_STORE("0"), TILE_STORE("8"),    \
          TILE_STORE("16"), TILE_STORE("24"), TILE_STORE("32"), TILE_STORE("40"),          \
          TILE_STORE("48"), TILE_STORE("56"))

/* --- Whole 16-word operations (a 1,024-bit modulus, the halves of RSA-2048 signing) ---
 * The squaring and the product at 16 words are one assembly statement each: the same tiles as
 * the bands, but run one after the other with no loop, state set-up or flush between
 * them where the words they pass on can go straight to x. Straight-line code: no branch, and
 * every address depends only on the operands' places. */

/* The running words start at zero; XOR also clears both flags. */
#define TILE_ZERO_RUNNING \
  "xor %%r8d, %%r8d\n\t" \
  "xor %%r9d, %%r9d\n\t" \
  "xor %%r10d, %%r10d\n\t" \
  "xor %%r11d, %%r11d\n\t" \
  "xor %%r12d, %%r12d\n\t" \
  "xor %%r13d, %%r13d\n\t" \
  "xor %%r14d, %%r14d\n\t" \
  "xor %%r15d, %%r15d\n\t"

/* The eight multipliers from |off| bytes into the array at |src| (a register); MOV leaves
 * the flags. */
#define TILE_COPY_M(src, off) \
  "mov " off "+0(" src "), %%rax\n\t" "mov %%rax, 0(%%rcx)\n\t" \
  "mov " off "+8(" src "), %%rax\n\t" "mov %%rax, 8(%%rcx)\n\t" \
  "mov " off "+16(" src "), %%rax\n\t" "mov %%rax, 16(%%rcx)\n\t" \
  "mov " off "+24(" src "), %%rax\n\t" "mov %%rax, 24(%%rcx)\n\t" \
  "mov " off "+32(" src "), %%rax\n\t" "mov %%rax, 32(%%rcx)\n\t" \
  "mov " off "+40(" src "), %%rax\n\t" "mov %%rax, 40(%%rcx)\n\t" \
  "mov " off "+48(" src "), %%rax\n\t" "mov %%rax, 48(%%rcx)\n\t" \
  "mov " off "+56(" src "), %%rax\n\t" "mov %%rax, 56(%%rcx)\n\t"

/* x[8..16) (64 bytes past rdi) = the running words; MOV leaves the flags. */
#define TILE_STORE_RUNNING \
  "mov %%r8, 64(%%rdi)\n\t" \
  "mov %%r9, 72(%%rdi)\n\t" \
  "mov %%r10, 80(%%rdi)\n\t" \
  "mov %%r11, 88(%%rdi)\n\t" \
  "mov %%r12, 96(%%rdi)\n\t" \
  "mov %%r13, 104(%%rdi)\n\t" \
  "mov %%r14, 112(%%rdi)\n\t" \
  "mov %%r15, 120(%%rdi)\n\t"

/* The running words + |carry| (a register, or memory), the carry out dropped: used where the
 * sum is known to fit. */
#define TILE_ADD_RUNNING(carry) \
  "add " carry ", %%r8\n\t" \
  "adc $0, %%r9\n\t" \
  "adc $0, %%r10\n\t" \
  "adc $0, %%r11\n\t" \
  "adc $0, %%r12\n\t" \
  "adc $0, %%r13\n\t" \
  "adc $0, %%r14\n\t" \
  "adc $0, %%r15\n\t"

/* One pass of the 16-word reduction from rdi (x plus 0 or 8 words), rsi = n: the first tile
 * chooses the multipliers, the second takes x's next eight words in, and the flush adds the
 * running words and the carries into the eight words above, its carry out going to the
 * state block's TILE_TOP. rdi ends 16 words further. */
#define TILE_REDUCE16_PASS(FIRST_ROWS, NEXT_ROWS) \
  TILE_LOAD_X FIRST_ROWS                          \
  "lea 64(%%rdi), %%rdi\n\t"                      \
  "lea 64(%%rsi), %%rsi\n\t"                      \
  "movq $0, 64(%%rcx)\n\t"                        \
  TILE_ADD_X NEXT_ROWS                            \
  "lea 64(%%rdi), %%rdi\n\t"                      \
  TILE_FLUSH

/* The whole reduction of x (rdi) by n (the state block's TILE_NP): x's upper half gets T, the
 * carry bit above it goes to TILE_TOP. */
#define TILE_REDUCE16(FIRST_ROWS, NEXT_ROWS)         \
  "movq $0, 96(%%rcx)\n\t"                           \
  "mov 112(%%rcx), %%rsi\n\t"                        \
  TILE_REDUCE16_PASS(FIRST_ROWS, NEXT_ROWS)          \
  "lea -64(%%rdi), %%rdi\n\t"                        \
  "mov 112(%%rcx), %%rsi\n\t"                        \
  TILE_REDUCE16_PASS(FIRST_ROWS, NEXT_ROWS)

/* The squaring's triangles: the products a_i a_j (i < j) within one block of eight words,
 * as tile rows that skip the columns at and below the multiplier's own. Row k's lowest
 * running word takes nothing, so it leaves first (stored at x[k]); then a_k a[k+1..8) goes
 * in as in a tile row, the last product's high half making the new top word. */
#define TRI_STORE(xoff, p0) "mov " p0 ", " xoff "(%%rdi)\n\t"
#define TRI_HEAD(moff, p0) \
  "mov " moff "(%%rcx), %%rdx\n\t" "xor %%eax, %%eax\n\t" TRI_STORE(moff, p0)
#define TRI_MULX_MAC(off, lo, hi)          \
  "mulx " off "(%%rsi), %%rax, %%rbx\n\t"  \
  "adcx %%rax, " lo "\n\t"                 \
  "adox %%rbx, " hi "\n\t"
#define TRI_MULX_LAST(lo, top)             \
  "mulx 56(%%rsi), %%rax, %%rbx\n\t"       \
  "adcx %%rax, " lo "\n\t"                 \
  "mov $0, " top "\n\t"                    \
  "adox %%rbx, " top "\n\t"                \
  "adcx 80(%%rcx), " top "\n\t"
#define TRI_PLAIN_FIRST(off, moff, lo)     \
  "mov " off "(%%rsi), %%rax\n\t"          \
  "mulq " moff "(%%rcx)\n\t"               \
  "add %%rax, " lo "\n\t"                  \
  "adc $0, %%rdx\n\t"                      \
  "mov %%rdx, %%rbx\n\t"

/* The doubling with the squares a_i^2 at words 2i and 2i + 1 (rdi = x, rsi = a): on the flag
 * chains each word is doubled on the overflow flag and takes its half of the square on the
 * carry flag; the plain form doubles first, then adds the squares with the carry in rbx. */
#define TRI_MULX_DIAG(aoff, x0, x1)        \
  "mov " aoff "(%%rsi), %%rdx\n\t"         \
  "mulx %%rdx, %%rax, %%rbx\n\t"           \
  "mov " x0 "(%%rdi), %%r8\n\t"            \
  "adox %%r8, %%r8\n\t"                    \
  "adcx %%rax, %%r8\n\t"                   \
  "mov %%r8, " x0 "(%%rdi)\n\t"            \
  "mov " x1 "(%%rdi), %%r9\n\t"            \
  "adox %%r9, %%r9\n\t"                    \
  "adcx %%rbx, %%r9\n\t"                   \
  "mov %%r9, " x1 "(%%rdi)\n\t"
#define TRI_DOUBLE(off, op)                \
  "mov " off "(%%rdi), %%rax\n\t"          \
  op " %%rax, %%rax\n\t"                   \
  "mov %%rax, " off "(%%rdi)\n\t"
#define TRI_PLAIN_DIAG(aoff, x0, x1)       \
  "mov " aoff "(%%rsi), %%rax\n\t"         \
  "mulq %%rax\n\t"                         \
  "add %%rbx, %%rax\n\t"                   \
  "adc $0, %%rdx\n\t"                      \
  "add %%rax, " x0 "(%%rdi)\n\t"           \
  "adc %%rdx, " x1 "(%%rdi)\n\t"           \
  "mov $0, %%ebx\n\t"                      \
  "adc $0, %%rbx\n\t"

/* Row k names the running words from p0 = r(8 + k) on, as TILE_ROWS does. */
#define TRI_MULX_ROWS                  \
  TRI_HEAD("0", "%%r8")                \
  TRI_MULX_MAC("8", "%%r9", "%%r10")   \
  TRI_MULX_MAC("16", "%%r10", "%%r11") \
  TRI_MULX_MAC("24", "%%r11", "%%r12") \
  TRI_MULX_MAC("32", "%%r12", "%%r13") \
  TRI_MULX_MAC("40", "%%r13", "%%r14") \
  TRI_MULX_MAC("48", "%%r14", "%%r15") \
  TRI_MULX_LAST("%%r15", "%%r8")       \
  TRI_HEAD("8", "%%r9")                \
  TRI_MULX_MAC("16", "%%r11", "%%r12") \
  TRI_MULX_MAC("24", "%%r12", "%%r13") \
  TRI_MULX_MAC("32", "%%r13", "%%r14") \
  TRI_MULX_MAC("40", "%%r14", "%%r15") \
  TRI_MULX_MAC("48", "%%r15", "%%r8")  \
  TRI_MULX_LAST("%%r8", "%%r9")        \
  TRI_HEAD("16", "%%r10")              \
  TRI_MULX_MAC("24", "%%r13", "%%r14") \
  TRI_MULX_MAC("32", "%%r14", "%%r15") \
  TRI_MULX_MAC("40", "%%r15", "%%r8")  \
  TRI_MULX_MAC("48", "%%r8", "%%r9")   \
  TRI_MULX_LAST("%%r9", "%%r10")       \
  TRI_HEAD("24", "%%r11")              \
  TRI_MULX_MAC("32", "%%r15", "%%r8")  \
  TRI_MULX_MAC("40", "%%r8", "%%r9")   \
  TRI_MULX_MAC("48", "%%r9", "%%r10")  \
  TRI_MULX_LAST("%%r10", "%%r11")      \
  TRI_HEAD("32", "%%r12")              \
  TRI_MULX_MAC("40", "%%r9", "%%r10")  \
  TRI_MULX_MAC("48", "%%r10", "%%r11") \
  TRI_MULX_LAST("%%r11", "%%r12")      \
  TRI_HEAD("40", "%%r13")              \
  TRI_MULX_MAC("48", "%%r11", "%%r12") \
  TRI_MULX_LAST("%%r12", "%%r13")      \
  TRI_HEAD("48", "%%r14")              \
  TRI_MULX_LAST("%%r13", "%%r14")      \
  TRI_HEAD("56", "%%r15")              \
  "mov $0, %%r15\n\t"

#define TRI_PLAIN_ROWS                 \
  TRI_STORE("0", "%%r8")               \
  TRI_PLAIN_FIRST("8", "0", "%%r9")    \
  PLAIN_MAC("16", "%%r10", "0(%%rcx)")        \
  PLAIN_MAC("24", "%%r11", "0(%%rcx)")        \
  PLAIN_MAC("32", "%%r12", "0(%%rcx)")        \
  PLAIN_MAC("40", "%%r13", "0(%%rcx)")        \
  PLAIN_MAC("48", "%%r14", "0(%%rcx)")        \
  PLAIN_MAC("56", "%%r15", "0(%%rcx)")        \
  "mov %%rbx, %%r8\n\t"                \
  TRI_STORE("8", "%%r9")               \
  TRI_PLAIN_FIRST("16", "8", "%%r11")  \
  PLAIN_MAC("24", "%%r12", "8(%%rcx)")        \
  PLAIN_MAC("32", "%%r13", "8(%%rcx)")        \
  PLAIN_MAC("40", "%%r14", "8(%%rcx)")        \
  PLAIN_MAC("48", "%%r15", "8(%%rcx)")        \
  PLAIN_MAC("56", "%%r8", "8(%%rcx)")         \
  "mov %%rbx, %%r9\n\t"                \
  TRI_STORE("16", "%%r10")             \
  TRI_PLAIN_FIRST("24", "16", "%%r13") \
  PLAIN_MAC("32", "%%r14", "16(%%rcx)")       \
  PLAIN_MAC("40", "%%r15", "16(%%rcx)")       \
  PLAIN_MAC("48", "%%r8", "16(%%rcx)")        \
  PLAIN_MAC("56", "%%r9", "16(%%rcx)")        \
  "mov %%rbx, %%r10\n\t"               \
  TRI_STORE("24", "%%r11")             \
  TRI_PLAIN_FIRST("32", "24", "%%r15") \
  PLAIN_MAC("40", "%%r8", "24(%%rcx)")        \
  PLAIN_MAC("48", "%%r9", "24(%%rcx)")        \
  PLAIN_MAC("56", "%%r10", "24(%%rcx)")       \
  "mov %%rbx, %%r11\n\t"               \
  TRI_STORE("32", "%%r12")             \
  TRI_PLAIN_FIRST("40", "32", "%%r9")  \
  PLAIN_MAC("48", "%%r10", "32(%%rcx)")       \
  PLAIN_MAC("56", "%%r11", "32(%%rcx)")       \
  "mov %%rbx, %%r12\n\t"               \
  TRI_STORE("40", "%%r13")             \
  TRI_PLAIN_FIRST("48", "40", "%%r11") \
  PLAIN_MAC("56", "%%r12", "40(%%rcx)")       \
  "mov %%rbx, %%r13\n\t"               \
  TRI_STORE("48", "%%r14")             \
  TRI_PLAIN_FIRST("56", "48", "%%r13") \
  "mov %%rbx, %%r14\n\t"               \
  TRI_STORE("56", "%%r15")             \
  "mov $0, %%r15\n\t"

/* The triangles' BMI2 rows, on the one flag chain as in BMI2_ROW: row k stores its lowest
 * word, adds the low halves of a_k a[k+1..8) on the carry chain (the carry out making the new
 * top word), then the high halves one word up; all but the last wait in the state block. */
#define TRI_BMI2_LOW(op, off, lo, hoff)  \
  "mulx " off "(%%rsi), %%rax, %%rbx\n\t" \
  op " %%rax, " lo "\n\t"                 \
  "mov %%rbx, " hoff "(%%rcx)\n\t"
#define TRI_BMI2_LAST(op, lo, top)         \
  "mulx 56(%%rsi), %%rax, %%rbx\n\t"       \
  op " %%rax, " lo "\n\t"                  \
  "mov $0, " top "\n\t"                    \
  "adc $0, " top "\n\t"
#define TRI_BMI2_HIGH(op, src, w) op " " src ", " w "\n\t"

#define TRI_BMI2_ROWS                                                                     \
  TRI_HEAD("0", "%%r8") TRI_BMI2_LOW("add", "8", "%%r9", "152")                           \
  TRI_BMI2_LOW("adc", "16", "%%r10", "160") TRI_BMI2_LOW("adc", "24", "%%r11", "168")     \
  TRI_BMI2_LOW("adc", "32", "%%r12", "176") TRI_BMI2_LOW("adc", "40", "%%r13", "184")     \
  TRI_BMI2_LOW("adc", "48", "%%r14", "192") TRI_BMI2_LAST("adc", "%%r15", "%%r8")         \
  TRI_BMI2_HIGH("add", "152(%%rcx)", "%%r10") TRI_BMI2_HIGH("adc", "160(%%rcx)", "%%r11") \
  TRI_BMI2_HIGH("adc", "168(%%rcx)", "%%r12") TRI_BMI2_HIGH("adc", "176(%%rcx)", "%%r13") \
  TRI_BMI2_HIGH("adc", "184(%%rcx)", "%%r14") TRI_BMI2_HIGH("adc", "192(%%rcx)", "%%r15") \
  TRI_BMI2_HIGH("adc", "%%rbx", "%%r8")                                                   \
  TRI_HEAD("8", "%%r9") TRI_BMI2_LOW("add", "16", "%%r11", "152")                         \
  TRI_BMI2_LOW("adc", "24", "%%r12", "160") TRI_BMI2_LOW("adc", "32", "%%r13", "168")     \
  TRI_BMI2_LOW("adc", "40", "%%r14", "176") TRI_BMI2_LOW("adc", "48", "%%r15", "184")     \
  TRI_BMI2_LAST("adc", "%%r8", "%%r9") TRI_BMI2_HIGH("add", "152(%%rcx)", "%%r12")        \
  TRI_BMI2_HIGH("adc", "160(%%rcx)", "%%r13") TRI_BMI2_HIGH("adc", "168(%%rcx)", "%%r14") \
  TRI_BMI2_HIGH("adc", "176(%%rcx)", "%%r15") TRI_BMI2_HIGH("adc", "184(%%rcx)", "%%r8")  \
  TRI_BMI2_HIGH("adc", "%%rbx", "%%r9")                                                   \
  TRI_HEAD("16", "%%r10") TRI_BMI2_LOW("add", "24", "%%r13", "152")                       \
  TRI_BMI2_LOW("adc", "32", "%%r14", "160") TRI_BMI2_LOW("adc", "40", "%%r15", "168")     \
  TRI_BMI2_LOW("adc", "48", "%%r8", "176") TRI_BMI2_LAST("adc", "%%r9", "%%r10")          \
  TRI_BMI2_HIGH("add", "152(%%rcx)", "%%r14") TRI_BMI2_HIGH("adc", "160(%%rcx)", "%%r15") \
  TRI_BMI2_HIGH("adc", "168(%%rcx)", "%%r8") TRI_BMI2_HIGH("adc", "176(%%rcx)", "%%r9")   \
  TRI_BMI2_HIGH("adc", "%%rbx", "%%r10")                                                  \
  TRI_HEAD("24", "%%r11") TRI_BMI2_LOW("add", "32", "%%r15", "152")                       \
  TRI_BMI2_LOW("adc", "40", "%%r8", "160") TRI_BMI2_LOW("adc", "48", "%%r9", "168")       \
  TRI_BMI2_LAST("adc", "%%r10", "%%r11") TRI_BMI2_HIGH("add", "152(%%rcx)", "%%r8")       \
  TRI_BMI2_HIGH("adc", "160(%%rcx)", "%%r9") TRI_BMI2_HIGH("adc", "168(%%rcx)", "%%r10")  \
  TRI_BMI2_HIGH("adc", "%%rbx", "%%r11")                                                  \
  TRI_HEAD("32", "%%r12") TRI_BMI2_LOW("add", "40", "%%r9", "152")                        \
  TRI_BMI2_LOW("adc", "48", "%%r10", "160") TRI_BMI2_LAST("adc", "%%r11", "%%r12")        \
  TRI_BMI2_HIGH("add", "152(%%rcx)", "%%r10") TRI_BMI2_HIGH("adc", "160(%%rcx)", "%%r11") \
  TRI_BMI2_HIGH("adc", "%%rbx", "%%r12")                                                  \
  TRI_HEAD("40", "%%r13") TRI_BMI2_LOW("add", "48", "%%r11", "152")                       \
  TRI_BMI2_LAST("adc", "%%r12", "%%r13") TRI_BMI2_HIGH("add", "152(%%rcx)", "%%r12")      \
  TRI_BMI2_HIGH("adc", "%%rbx", "%%r13")                                                  \
  TRI_HEAD("48", "%%r14") TRI_BMI2_LAST("add", "%%r13", "%%r14")                          \
  TRI_BMI2_HIGH("add", "%%rbx", "%%r14")                                                  \
  TRI_HEAD("56", "%%r15") "mov $0, %%r15\n\t"

#define TRI_MULX_DIAGONAL            \
  TRI_MULX_DIAG("0", "0", "8")       \
  TRI_MULX_DIAG("8", "16", "24")     \
  TRI_MULX_DIAG("16", "32", "40")    \
  TRI_MULX_DIAG("24", "48", "56")    \
  TRI_MULX_DIAG("32", "64", "72")    \
  TRI_MULX_DIAG("40", "80", "88")    \
  TRI_MULX_DIAG("48", "96", "104")   \
  TRI_MULX_DIAG("56", "112", "120")  \
  TRI_MULX_DIAG("64", "128", "136")  \
  TRI_MULX_DIAG("72", "144", "152")  \
  TRI_MULX_DIAG("80", "160", "168")  \
  TRI_MULX_DIAG("88", "176", "184")  \
  TRI_MULX_DIAG("96", "192", "200")  \
  TRI_MULX_DIAG("104", "208", "216") \
  TRI_MULX_DIAG("112", "224", "232") \
  TRI_MULX_DIAG("120", "240", "248")

#define TRI_PLAIN_DIAGONAL            \
  TRI_DOUBLE("0", "add")              \
  TRI_DOUBLE("8", "adc")              \
  TRI_DOUBLE("16", "adc")             \
  TRI_DOUBLE("24", "adc")             \
  TRI_DOUBLE("32", "adc")             \
  TRI_DOUBLE("40", "adc")             \
  TRI_DOUBLE("48", "adc")             \
  TRI_DOUBLE("56", "adc")             \
  TRI_DOUBLE("64", "adc")             \
  TRI_DOUBLE("72", "adc")             \
  TRI_DOUBLE("80", "adc")             \
  TRI_DOUBLE("88", "adc")             \
  TRI_DOUBLE("96", "adc")             \
  TRI_DOUBLE("104", "adc")            \
  TRI_DOUBLE("112", "adc")            \
  TRI_DOUBLE("120", "adc")            \
  TRI_DOUBLE("128", "adc")            \
  TRI_DOUBLE("136", "adc")            \
  TRI_DOUBLE("144", "adc")            \
  TRI_DOUBLE("152", "adc")            \
  TRI_DOUBLE("160", "adc")            \
  TRI_DOUBLE("168", "adc")            \
  TRI_DOUBLE("176", "adc")            \
  TRI_DOUBLE("184", "adc")            \
  TRI_DOUBLE("192", "adc")            \
  TRI_DOUBLE("200", "adc")            \
  TRI_DOUBLE("208", "adc")            \
  TRI_DOUBLE("216", "adc")            \
  TRI_DOUBLE("224", "adc")            \
  TRI_DOUBLE("232", "adc")            \
  TRI_DOUBLE("240", "adc")            \
  TRI_DOUBLE("248", "adc")            \
  "xor %%ebx, %%ebx\n\t"              \
  TRI_PLAIN_DIAG("0", "0", "8")       \
  TRI_PLAIN_DIAG("8", "16", "24")     \
  TRI_PLAIN_DIAG("16", "32", "40")    \
  TRI_PLAIN_DIAG("24", "48", "56")    \
  TRI_PLAIN_DIAG("32", "64", "72")    \
  TRI_PLAIN_DIAG("40", "80", "88")    \
  TRI_PLAIN_DIAG("48", "96", "104")   \
  TRI_PLAIN_DIAG("56", "112", "120")  \
  TRI_PLAIN_DIAG("64", "128", "136")  \
  TRI_PLAIN_DIAG("72", "144", "152")  \
  TRI_PLAIN_DIAG("80", "160", "168")  \
  TRI_PLAIN_DIAG("88", "176", "184")  \
  TRI_PLAIN_DIAG("96", "192", "200")  \
  TRI_PLAIN_DIAG("104", "208", "216") \
  TRI_PLAIN_DIAG("112", "224", "232") \
  TRI_PLAIN_DIAG("120", "240", "248")

/* |sqr16|: x (32 words) = a^2, reduced: x's upper half and the returned carry bit as
 * sqr_tiles_body leaves them. The products a_i a_j (i < j) go in once, as two triangles and
 * a tile, the sum is doubled with the squares a_i^2 added, and the reduction follows: 392
 * products where the whole-tile squaring takes 448.
 *
 * |mul16|: x (32 words) = a b, reduced the same way: b's two blocks of multipliers against
 * a, two tiles each, then the reduction. x need not be initialized for either. */
#define TILE_16_KERNELS(sqr16, mul16, TARGET, FIRST_ROWS, NEXT_ROWS, TRI_ROWS, DIAGONAL)     \
  TILE_FN TARGET static BN_ULONG sqr16(BN_ULONG *x, const BN_ULONG *a, BN_ULONG *st) {      \
    __asm__ volatile(                                                                        \
        /* the off-diagonal half in one run of the running words: A_0's triangle, the tile   \
           A_0 A_1, A_1's triangle, each leaving its words to x */                           \
        TILE_COPY_M("%%rsi", "0")                                                            \
        TILE_ZERO_RUNNING TRI_ROWS                                                           \
        "lea 64(%%rdi), %%rdi\n\t"                                                           \
        "lea 64(%%rsi), %%rsi\n\t"                                                           \
        NEXT_ROWS                                                                            \
        TILE_COPY_M("%%rsi", "0")                                                            \
        "lea 64(%%rdi), %%rdi\n\t"                                                           \
        TRI_ROWS                                                                             \
        TILE_STORE_RUNNING                                                                   \
        "lea -128(%%rdi), %%rdi\n\t"                                                         \
        "lea -64(%%rsi), %%rsi\n\t"                                                          \
        "xor %%eax, %%eax\n\t"                                                               \
        DIAGONAL                                                                             \
        TILE_REDUCE16(FIRST_ROWS, NEXT_ROWS)                                                 \
        : "+D"(x), "+S"(a)                                                                   \
        : "c"(st)                                                                            \
        : TILE_CLOBBERS);                                                                    \
    return st[TILE_TOP];                                                                     \
  }                                                                                          \
  TILE_FN TARGET static BN_ULONG mul16(BN_ULONG *x, const BN_ULONG *a, BN_ULONG *st) {      \
    __asm__ volatile(                                                                        \
        /* b[0..8) against a: x[0..16) leave the two tiles, x[16..24) are the running words */\
        "mov 104(%%rcx), %%rdx\n\t"                                                          \
        TILE_COPY_M("%%rdx", "0")                                                            \
        TILE_ZERO_RUNNING NEXT_ROWS                                                          \
        "lea 64(%%rdi), %%rdi\n\t"                                                           \
        "lea 64(%%rsi), %%rsi\n\t"                                                           \
        NEXT_ROWS                                                                            \
        TILE_STORE_RUNNING                                                                   \
        /* b[8..16) against a from x + 8: x[24..32) = the running words + the carry */       \
        "mov 104(%%rcx), %%rdx\n\t"                                                          \
        TILE_COPY_M("%%rdx", "64")                                                           \
        "lea -64(%%rsi), %%rsi\n\t"                                                          \
        TILE_LOAD_X                                                                          \
        "xor %%eax, %%eax\n\t"                                                               \
        NEXT_ROWS                                                                            \
        "lea 64(%%rdi), %%rdi\n\t"                                                           \
        "lea 64(%%rsi), %%rsi\n\t"                                                           \
        "movq $0, 64(%%rcx)\n\t"                                                             \
        TILE_ADD_X NEXT_ROWS                                                                 \
        TILE_ADD_RUNNING("64(%%rcx)")                                                        \
        TILE_STORE_RUNNING                                                                   \
        "lea -128(%%rdi), %%rdi\n\t"                                                         \
        TILE_REDUCE16(FIRST_ROWS, NEXT_ROWS)                                                 \
        : "+D"(x), "+S"(a)                                                                   \
        : "c"(st)                                                                            \
        : TILE_CLOBBERS);                                                                    \
    return st[TILE_TOP];                                                                     \
  }

TILE_16_KERNELS(tile_sqr16, tile_mul16, MULX_TARGET, MULX_FIRST_ROWS, MULX_NEXT_ROWS,
                TRI_MULX_ROWS, TRI_MULX_DIAGONAL)
TILE_16_KERNELS(plain_tile_sqr16, plain_tile_mul16, , PLAIN_FIRST_ROWS, PLAIN_NEXT_ROWS,
                TRI_PLAIN_ROWS, TRI_PLAIN_DIAGONAL)
/* The BMI2 tiles keep the plain doubling: a few products per squaring. */
TILE_16_KERNELS(bmi2_tile_sqr16, bmi2_tile_mul16, , BMI2_FIRST_ROWS, BMI2_NEXT_ROWS,
                TRI_BMI2_ROWS, TRI_PLAIN_DIAGONAL)

typedef BN_ULONG (*tile_pass_fn)(BN_ULONG *, const BN_ULONG *, BN_ULONG *);

/* --- Whole passes at the other widths (multiples of 8) ---
 * Each pass over all of an operation's bands is one assembly statement that loops over them:
 * no call, state set-up or copy of the multipliers in C between two bands. The loop counts and
 * every address depend on the width only. Before a pass the state block holds num / 8 in
 * TILE_TILES, zero in TILE_ZERO and, for the reduction, n0 in TILE_N0; the pass keeps its
 * place in TILE_X, TILE_BANDS and TILE_BASE. Each returns TILE_TOP: the carry out of its last
 * band's end. */

/* A pass starts with TILE_TILES bands to run and no carry out of a band before. */
#define TILE_PASS_START        \
  "movq $0, 96(%%rcx)\n\t"     \
  "mov 136(%%rcx), %%rax\n\t"  \
  "mov %%rax, 128(%%rcx)\n\t"

/* A band starts at rdi with no carry bit, and runs the state block's word at |count| less
 * |less| tiles after its first. */
#define TILE_BAND_START(count, less) \
  "mov %%rdi, 120(%%rcx)\n\t"        \
  "movq $0, 64(%%rcx)\n\t"           \
  "mov " count "(%%rcx), %%rax\n\t"  \
  "sub $" less ", %%rax\n\t"         \
  "mov %%rax, 88(%%rcx)\n\t"

/* The next band starts |step| bytes past this one's start, while bands are left. */
#define TILE_NEXT_BAND(step)          \
  "mov 120(%%rcx), %%rdi\n\t"         \
  "lea " step "(%%rdi), %%rdi\n\t"    \
  "decq 128(%%rcx)\n\t"               \
  "jnz 3b\n\t"

/* |tri_bands|: the off-diagonal half of a^2 into x (2 num words, zero before): band i runs
 * block i's triangle against itself and then its tiles against the blocks above, from x's
 * word 16 i. Each band ends at x's word num + 8 i, where the band before's carry out belongs;
 * the last band's own carry out is zero, the sum being below 2^(128 num - 1).
 *
 * |mul_bands|: x (2 num words, zero before) = a b, b (in TILE_SRC) eight multipliers per
 * band against the whole of a, band i from x's word 8 i; the last carry out is zero.
 *
 * |reduce_bands|: Montgomery-reduces x in place: each band's first tile starts from x's next
 * eight words and chooses the multipliers against n's first eight (those words of x are zero
 * from then on, and left as they were); its other tiles follow against the rest of n. x's
 * upper half gets T, and the carry bit above it is returned. */
#define TILE_WIDE_KERNELS(tri_bands, mul_bands, reduce_bands, TARGET, FIRST_ROWS, NEXT_ROWS,  \
                          TRI_ROWS)                                                          \
  TILE_FN TARGET static BN_ULONG tri_bands(BN_ULONG *x, const BN_ULONG *a, BN_ULONG *st) {  \
    __asm__ volatile(TILE_PASS_START                                                         \
                     "3:\n\t"                                                                \
                     TILE_BAND_START("128", "1")                                             \
                     "mov %%rsi, 144(%%rcx)\n\t"                                             \
                     TILE_COPY_M("%%rsi", "0")                                               \
                     TILE_ZERO_RUNNING TILE_ADD_X TRI_ROWS                                   \
                     TILE_BAND_REST(NEXT_ROWS)                                               \
                     "mov 144(%%rcx), %%rsi\n\t"                                             \
                     "lea 64(%%rsi), %%rsi\n\t"                                              \
                     TILE_NEXT_BAND("128")                                                   \
                     : "+D"(x), "+S"(a)                                                      \
                     : "c"(st)                                                               \
                     : TILE_CLOBBERS);                                                       \
    return st[TILE_TOP];                                                                     \
  }                                                                                          \
  TILE_FN TARGET static BN_ULONG mul_bands(BN_ULONG *x, const BN_ULONG *a, BN_ULONG *st) {  \
    __asm__ volatile(TILE_PASS_START                                                         \
                     "mov %%rsi, 144(%%rcx)\n\t"                                             \
                     "3:\n\t"                                                                \
                     TILE_BAND_START("136", "0")                                             \
                     "mov 104(%%rcx), %%rdx\n\t"                                             \
                     TILE_COPY_M("%%rdx", "0")                                               \
                     "lea 64(%%rdx), %%rdx\n\t"                                              \
                     "mov %%rdx, 104(%%rcx)\n\t"                                             \
                     TILE_ZERO_RUNNING                                                       \
                     TILE_BAND_LOOP(NEXT_ROWS) TILE_FLUSH                                    \
                     "mov 144(%%rcx), %%rsi\n\t"                                             \
                     TILE_NEXT_BAND("64")                                                    \
                     : "+D"(x), "+S"(a)                                                      \
                     : "c"(st)                                                               \
                     : TILE_CLOBBERS);                                                       \
    return st[TILE_TOP];                                                                     \
  }                                                                                          \
  TILE_FN TARGET static BN_ULONG reduce_bands(BN_ULONG *x, const BN_ULONG *n, BN_ULONG *st) { \
    __asm__ volatile(TILE_PASS_START                                                         \
                     "mov %%rsi, 144(%%rcx)\n\t"                                             \
                     "3:\n\t"                                                                \
                     TILE_BAND_START("136", "1")                                             \
                     TILE_LOAD_X FIRST_ROWS                                                  \
                     TILE_BAND_REST(NEXT_ROWS)                                               \
                     "mov 144(%%rcx), %%rsi\n\t"                                             \
                     TILE_NEXT_BAND("64")                                                    \
                     : "+D"(x), "+S"(n)                                                      \
                     : "c"(st)                                                               \
                     : TILE_CLOBBERS);                                                       \
    return st[TILE_TOP];                                                                     \
  }

TILE_WIDE_KERNELS(tile_tri_bands, tile_mul_bands, tile_reduce_bands, MULX_TARGET,
                  MULX_FIRST_ROWS, MULX_NEXT_ROWS, TRI_MULX_ROWS)
TILE_WIDE_KERNELS(plain_tile_tri_bands, plain_tile_mul_bands, plain_tile_reduce_bands, ,
                  PLAIN_FIRST_ROWS, PLAIN_NEXT_ROWS, TRI_PLAIN_ROWS)
TILE_WIDE_KERNELS(bmi2_tile_tri_bands, bmi2_tile_mul_bands, bmi2_tile_reduce_bands, ,
                  BMI2_FIRST_ROWS, BMI2_NEXT_ROWS, TRI_BMI2_ROWS)

/* t (num + 2 words) = a b R^-1 + (0 or N) from the tiles (num a multiple of 8), the same value
 * as the row-by-row forms: first x = a b, eight words of b per band, then the reduction. */
KERNEL_INLINE void rows_tiles_body(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b,
                                   const BN_ULONG *n, BN_ULONG n0, size_t num,
                                   tile_pass_fn mul_bands, tile_pass_fn reduce_bands,
                                   tile_pass_fn mul16) {
  BN_ULONG x[2 * num];
  BN_ULONG st[TILE_WORDS];
  st[TILE_N0] = n0;
  st[TILE_ZERO] = 0;
  BN_ULONG carry;
  if (num == 16) {
    st[TILE_SRC] = (BN_ULONG)(uintptr_t)b;
    st[TILE_NP] = (BN_ULONG)(uintptr_t)n;
    carry = mul16(x, a, st);
  } else {
    OPENSSL_memset(x, 0, sizeof(x));
    st[TILE_TILES] = num / 8;
    st[TILE_SRC] = (BN_ULONG)(uintptr_t)b;
    mul_bands(x, a, st);
    carry = reduce_bands(x, n, st);
  }
  OPENSSL_memcpy(t, x + num, num * sizeof(BN_ULONG));
  t[num] = carry;
  t[num + 1] = 0;
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(st, sizeof(st));
}

typedef void (*diag_fn)(BN_ULONG *, const BN_ULONG *, size_t);

/* double_and_add_squares on the flag chains (num even): each word of x is doubled on the
 * overflow flag and takes its half of a_i^2 on the carry flag, two squares a step; the loop
 * counter moves with LEA and JRCXZ, which leave both flags alone. */
MULX_TARGET static void mulx_double_add_squares(BN_ULONG *x, const BN_ULONG *a, size_t num) {
  size_t steps = num / 2;
  BN_ULONG lo, hi, t;
  __asm__ volatile(
      "xor %k[t], %k[t]\n\t" /* clears both flags */
      "1:\n\t"
      "mov (%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov (%[x]), %[t]\n\t"
      "adox %[t], %[t]\n\t"
      "adcx %[lo], %[t]\n\t"
      "mov %[t], (%[x])\n\t"
      "mov 8(%[x]), %[t]\n\t"
      "adox %[t], %[t]\n\t"
      "adcx %[hi], %[t]\n\t"
      "mov %[t], 8(%[x])\n\t"
      "mov 8(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov 16(%[x]), %[t]\n\t"
      "adox %[t], %[t]\n\t"
      "adcx %[lo], %[t]\n\t"
      "mov %[t], 16(%[x])\n\t"
      "mov 24(%[x]), %[t]\n\t"
      "adox %[t], %[t]\n\t"
      "adcx %[hi], %[t]\n\t"
      "mov %[t], 24(%[x])\n\t"
      "lea 16(%[a]), %[a]\n\t"
      "lea 32(%[x]), %[x]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [a] "+r"(a), [x] "+r"(x), "+c"(steps), [lo] "=&r"(lo), [hi] "=&r"(hi), [t] "=&r"(t)
      :
      : "rdx", "cc", "memory");
}

static void plain_double_add_squares(BN_ULONG *x, const BN_ULONG *a, size_t num) {
  double_and_add_squares(x, a, num);
}

/* The squaring on the tiles (num a multiple of 8), with a split into eight-word blocks
 * A_0, A_1, ...: a^2 = 2 (the sum of a_i a_j for i < j) + (the sum of a_i^2), each at its
 * place. Each block's band puts in its own triangle and its products with the blocks above,
 * the sum is doubled with the squares added, and the reduction runs on the tiles. 16 words
 * run as one statement. */
KERNEL_INLINE BN_ULONG sqr_tiles_body(BN_ULONG *x, const BN_ULONG *a, const BN_ULONG *n,
                                      BN_ULONG n0, size_t num, tile_pass_fn tri_bands,
                                      tile_pass_fn reduce_bands, tile_pass_fn sqr16,
                                      diag_fn diag) {
  BN_ULONG st[TILE_WORDS];
  st[TILE_N0] = n0;
  st[TILE_ZERO] = 0;
  BN_ULONG carry;
  if (num == 16) {
    st[TILE_NP] = (BN_ULONG)(uintptr_t)n;
    carry = sqr16(x, a, st);
  } else {
    OPENSSL_memset(x, 0, 2 * num * sizeof(BN_ULONG));
    st[TILE_TILES] = num / 8;
    /* The doubling loses nothing: the off-diagonal sum is below 2^(128 num - 1). */
    tri_bands(x, a, st);
    diag(x, a, num);
    carry = reduce_bands(x, n, st);
  }
  OPENSSL_cleanse(st, sizeof(st));
  return carry;
}

/* Each tile form's product rows and squaring, from its pass kernels. */
#define TILE_ENTRY_POINTS(rows_name, sqr_name, TARGET, mul_bands, reduce_bands, mul16,         \
                          tri_bands, sqr16, diag)                                             \
  TARGET static void rows_name(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b,             \
                               const BN_ULONG *n, BN_ULONG n0, size_t num) {                  \
    rows_tiles_body(t, a, b, n, n0, num, mul_bands, reduce_bands, mul16);                     \
  }                                                                                           \
  TARGET static BN_ULONG sqr_name(BN_ULONG *x, const BN_ULONG *a, const BN_ULONG *n,          \
                                  BN_ULONG n0, size_t num) {                                  \
    return sqr_tiles_body(x, a, n, n0, num, tri_bands, reduce_bands, sqr16, diag);            \
  }

TILE_ENTRY_POINTS(rows_mulx_tiles, sqrx_tiles, MULX_TARGET, tile_mul_bands, tile_reduce_bands,
                  tile_mul16, tile_tri_bands, tile_sqr16, mulx_double_add_squares)
TILE_ENTRY_POINTS(rows_plain_tiles, sqr_plain_tiles, , plain_tile_mul_bands,
                  plain_tile_reduce_bands, plain_tile_mul16, plain_tile_tri_bands,
                  plain_tile_sqr16, plain_double_add_squares)
TILE_ENTRY_POINTS(rows_bmi2_tiles, sqr_bmi2_tiles, , bmi2_tile_mul_bands,
                  bmi2_tile_reduce_bands, bmi2_tile_mul16, bmi2_tile_tri_bands,
                  bmi2_tile_sqr16, plain_double_add_squares)

/* MULX without ADX (the four-way paths' processors may have BMI2 alone). */
static int bmi2_capable(void) { return (OPENSSL_ia32cap_P[2] & 0x100u) != 0; }

/* The four-way rows and the plain squaring: on the BMI2 or plain tiles where the width
 * allows. */
static void rows_4x(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *n,
                    BN_ULONG n0, size_t num) {
  if (num % 8 == 0) {
    (bmi2_capable() ? rows_bmi2_tiles : rows_plain_tiles)(t, a, b, n, n0, num);
  } else {
    rows_body(t, a, b, n, n0, num, 1);
  }
}

static BN_ULONG bn_sqr8x_internal(BN_ULONG *x, const BN_ULONG *a, const BN_ULONG *n,
                                  BN_ULONG n0, size_t num) {
  if (num % 8 != 0) {
    return sqr_rows_internal(x, a, n, n0, num);
  }
  return (bmi2_capable() ? sqr_bmi2_tiles : sqr_plain_tiles)(x, a, n, n0, num);
}

/* The MULX twin of the rows (num a multiple of 4): row i folds a b_i and m_i N into the
 * running value and shifts it down a word in one pass, four words at a time, and leaves the
 * same t as the word-serial rows. */
MULX_TARGET KERNEL_INLINE void rows_mulx_body(BN_ULONG *t, const BN_ULONG *a,
                                              const BN_ULONG *b, const BN_ULONG *n,
                                              BN_ULONG n0, size_t num) {
  /* One spare word below the running value takes the word that each row shifts out. */
  BN_ULONG buf[num + 3];
  OPENSSL_memset(buf, 0, sizeof(buf));
  BN_ULONG *w = buf + 1;
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG bi = b[i];
    const BN_ULONG m = (w[0] + a[0] * bi) * n0;
    BN_ULONG ca = 0, cn = 0;
    #pragma GCC unroll 4
    for (size_t j = 0; j < num; j += 4) {
      MULX_FUSED_BLOCK(w + j, a + j, n + j, bi, m, ca, cn);
    }
    const BN_ULLONG top = (BN_ULLONG)w[num] + ca + cn;
    w[num - 1] = (BN_ULONG)top;
    w[num] = (BN_ULONG)(top >> 64);
  }
  OPENSSL_memcpy(t, w, (num + 1) * sizeof(BN_ULONG));
  t[num + 1] = 0;
  OPENSSL_cleanse(buf, sizeof(buf));
}

MULX_TARGET static void rows_mulx(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b,
                                  const BN_ULONG *n, BN_ULONG n0, size_t num) {
  if (num % 8 == 0) {
    rows_mulx_tiles(t, a, b, n, n0, num);
  } else {
    rows_mulx_body(t, a, b, n, n0, num);
  }
}

/* The Montgomery reduction of the 2 num words of x in place (num a multiple of 4), two
 * multipliers per pass: m_(i+1) is known once word i + 1 has m_i N's first two words, and then
 * (m_i + m_(i+1) 2^64) N goes in with one load and store per word. N is read through a copy
 * with a zero word below it, so that the second row's words line up one lower. Returns the
 * carry bit above the upper half. */
MULX_TARGET KERNEL_INLINE BN_ULONG mulx_reduce_pairs(BN_ULONG *x, const BN_ULONG *n,
                                                      BN_ULONG n0, size_t num) {
  BN_ULONG nz[num + 1];
  nz[0] = 0;
  OPENSSL_memcpy(nz + 1, n, num * sizeof(BN_ULONG));
  BN_ULONG top = 0;
  #pragma GCC unroll 8
  for (size_t i = 0; i < num; i += 2) {
    BN_ULONG *r = x + i;
    const BN_ULONG m0 = r[0] * n0;
    const BN_ULONG c0 = (BN_ULONG)(((BN_ULLONG)m0 * n[0] + r[0]) >> 64);
    const BN_ULONG m1 = (r[1] + m0 * n[1] + c0) * n0;
    BN_ULONG ca = 0, cn = 0;
    #pragma GCC unroll 4
    for (size_t j = 0; j < num; j += 4) {
      MULX_PAIR_BLOCK(r + j, n + j, nz + j, m0, m1, ca, cn);
    }
    /* m_(i+1) n[num - 1] lands at words num and num + 1 of r. */
    const BN_ULLONG last = (BN_ULLONG)m1 * n[num - 1];
    BN_ULLONG s = (BN_ULLONG)r[num] + ca + cn + (BN_ULONG)last + top;
    r[num] = (BN_ULONG)s;
    s = (BN_ULLONG)r[num + 1] + (BN_ULONG)(last >> 64) + (BN_ULONG)(s >> 64);
    r[num + 1] = (BN_ULONG)s;
    top = (BN_ULONG)(s >> 64);
  }
  return top;
}

/* The MULX squaring row by row, for widths the tiles do not take: row i, a_i times the words
 * above it, first its (length mod 4) words in C, then the rest on one unbroken pair of flag
 * chains; then the doubling with the diagonal, and the reduction. */
MULX_TARGET KERNEL_INLINE BN_ULONG sqrx_rows_body(BN_ULONG *x, const BN_ULONG *a,
                                                  const BN_ULONG *n, BN_ULONG n0, size_t num) {
  OPENSSL_memset(x, 0, 2 * num * sizeof(BN_ULONG));
  for (size_t i = 0; i + 1 < num; i++) {
    /* Row i adds a_i a_j at word i + j for j > i; word i + num above it is still zero. */
    const size_t len = num - 1 - i, head = len % 4;
    BN_ULONG *r = x + 2 * i + 1;
    const BN_ULONG *ap = a + i + 1;
    const BN_ULONG w = a[i];
    BN_ULONG c = 0;
    for (size_t j = 0; j < head; j++) {
      const BN_ULLONG p = (BN_ULLONG)ap[j] * w + r[j] + c;
      r[j] = (BN_ULONG)p;
      c = (BN_ULONG)(p >> 64);
    }
    if (len > head) {
      c = mulx_mul_add_row(r + head, ap + head, len - head, w, c);
    }
    x[i + num] = c;
  }
  double_and_add_squares(x, a, num);
  return mulx_reduce_pairs(x, n, n0, num);
}

MULX_TARGET static BN_ULONG sqrx8x_any(BN_ULONG *x, const BN_ULONG *a, const BN_ULONG *n,
                                       BN_ULONG n0, size_t num) {
  return sqrx_rows_body(x, a, n, n0, num);
}

static BN_ULONG bn_sqrx8x_internal(BN_ULONG *x, const BN_ULONG *a, const BN_ULONG *n,
                                   BN_ULONG n0, size_t num) {
  if (num % 8 == 0) {
    return sqrx_tiles(x, a, n, n0, num);
  }
  return sqrx8x_any(x, a, n, n0, num);
}

KERNEL_FRAME void sqr8x_mont_frame(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx,
                                   const BN_ULONG *np, BN_ULONG n0, size_t num) {
  BN_ULONG x[2 * num];
  const BN_ULONG c = mulx ? bn_sqrx8x_internal(x, ap, np, n0, num)
                          : bn_sqr8x_internal(x, ap, np, n0, num);
  const BN_ULONG borrow = post4x(rp, x + num, np, ~(BN_ULONG)0, num);
  const BN_ULONG mask = bn_value_barrier_w(c - borrow);
  bn_select_words(rp, mask, x + num, rp, num);
  OPENSSL_cleanse(x, sizeof(x));
}

int bn_sqr8x_mont(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx_adx_capable,
                  const BN_ULONG *np, const BN_ULONG *n0, size_t num) {
  sqr8x_mont_frame(rp, ap, mulx_adx_capable, np, n0[0], num);
  bn_wipe_stack((2 * num + TILE_SCRATCH_WORDS(num)) * sizeof(BN_ULONG));
  return 1;
}

/* --- Fixed-width products for the curve fields ---
 * The word-serial rows, or the columns, with the width a constant, so that every loop unrolls
 * and the temporaries stay in registers as far as they fit: no frame of their own, no scratch
 * to clear. The registers the compiler spills are left on the stack; callers run these inside
 * an operation that wipes once at its end. */

KERNEL_INLINE void mont_mul_fixed_body(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                       const BN_ULONG *n, BN_ULONG n0, size_t num) {
  BN_ULONG t[BN_SMALL_MAX_WORDS + 1];
  #pragma GCC unroll 10
  for (size_t j = 0; j <= num; j++) {
    t[j] = 0;
  }
  #pragma GCC unroll 9
  for (size_t i = 0; i < num; i++) {
    BN_ULONG m, c1, c2;
    BN_ULLONG p, q;
    const BN_ULONG bi = b[i];
    row_head(t, a, bi, n, n0, &m, &c1, &c2);
    #pragma GCC unroll 8
    for (size_t j = 1; j < num; j++) {
      ROW_STEP(j);
    }
    row_tail(t, c1, c2, num);
  }
  bn_reduce_once_fixed(r, t, t[num], n, num);
}

/* The same product by columns (widths of five words and more, where the rows no longer fit
 * in the registers): column k gathers every a_j b_(k-j) and m_j n_(k-j) in a three-word
 * accumulator, m_k is chosen to clear the column's low word while k < num, and the later
 * columns are the result's words. Only the accumulator and the two operands of the current
 * product are live. */
#define COLUMN_MAC(x, y)                          \
  do {                                            \
    const BN_ULLONG prod = (BN_ULLONG)(x) * (y);  \
    acc += prod;                                  \
    over += (BN_ULONG)(acc < prod);               \
  } while (0)

KERNEL_INLINE void mont_mul_columns_body(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                         const BN_ULONG *n, BN_ULONG n0, size_t num) {
  BN_ULONG m[BN_SMALL_MAX_WORDS], t[BN_SMALL_MAX_WORDS], over = 0;
  BN_ULLONG acc = 0;
  #pragma GCC unroll 9
  for (size_t k = 0; k < num; k++) {
    #pragma GCC unroll 9
    for (size_t j = 0; j < k; j++) {
      COLUMN_MAC(a[j], b[k - j]);
      COLUMN_MAC(m[j], n[k - j]);
    }
    COLUMN_MAC(a[k], b[0]);
    m[k] = (BN_ULONG)acc * n0;
    COLUMN_MAC(m[k], n[0]);
    acc = (acc >> 64) | ((BN_ULLONG)over << 64);
    over = 0;
  }
  #pragma GCC unroll 9
  for (size_t k = num; k < 2 * num - 1; k++) {
    #pragma GCC unroll 9
    for (size_t j = k - num + 1; j < num; j++) {
      COLUMN_MAC(a[j], b[k - j]);
      COLUMN_MAC(m[j], n[k - j]);
    }
    t[k - num] = (BN_ULONG)acc;
    acc = (acc >> 64) | ((BN_ULLONG)over << 64);
    over = 0;
  }
  t[num - 1] = (BN_ULONG)acc;
  /* The sum is below 2n, so the word above t is its top bit. */
  bn_reduce_once_fixed(r, t, (BN_ULONG)(acc >> 64), n, num);
}

/* The MULX twin (widths a multiple of 4): the rows of rows_mulx, product and reduction on
 * the two flag chains. */
MULX_TARGET KERNEL_INLINE void mont_mulx_fixed_body(BN_ULONG *r, const BN_ULONG *a,
                                                    const BN_ULONG *b, const BN_ULONG *n,
                                                    BN_ULONG n0, size_t num) {
  BN_ULONG x[2 * BN_SMALL_MAX_WORDS + 1];
  #pragma GCC unroll 17
  for (size_t j = 0; j <= 2 * num; j++) {
    x[j] = 0;
  }
  #pragma GCC unroll 8
  for (size_t i = 0; i < num; i++) {
    BN_ULLONG s = (BN_ULLONG)x[i + num] + mulx_mul_add_row(x + i, a, num, b[i], 0);
    const BN_ULONG up = (BN_ULONG)(s >> 64);
    s = (BN_ULLONG)(BN_ULONG)s + mulx_mul_add_row(x + i, n, num, x[i] * n0, 0);
    x[i + num] = (BN_ULONG)s;
    x[i + num + 1] += up + (BN_ULONG)(s >> 64);
  }
  bn_reduce_once_fixed(r, x + num, x[2 * num], n, num);
}

typedef void (*mont_fixed_fn)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                              const BN_ULONG *, BN_ULONG);

/* Rows up to four words, where they are the faster form; columns above. */
#define MONT_MUL_FIXED(w)                                                                \
  static void mont_mul_fixed##w(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,       \
                                const BN_ULONG *n, BN_ULONG n0) {                        \
    if ((w) <= 4) {                                                                      \
      mont_mul_fixed_body(r, a, b, n, n0, w);                                            \
    } else {                                                                             \
      mont_mul_columns_body(r, a, b, n, n0, w);                                          \
    }                                                                                    \
  }
#define MONT_MULX_FIXED(w)                                                               \
  MULX_TARGET static void mont_mulx_fixed##w(BN_ULONG *r, const BN_ULONG *a,             \
                                             const BN_ULONG *b, const BN_ULONG *n,       \
                                             BN_ULONG n0) {                              \
    mont_mulx_fixed_body(r, a, b, n, n0, w);                                             \
  }
MONT_MULX_FIXED(8)
MONT_MUL_FIXED(2)
MONT_MUL_FIXED(3)
MONT_MUL_FIXED(4)
MONT_MUL_FIXED(5)
MONT_MUL_FIXED(6)
MONT_MUL_FIXED(7)
MONT_MUL_FIXED(8)
MONT_MUL_FIXED(9)

void bn_mul_mont_fixed(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                       const BN_ULONG *np, BN_ULONG n0, size_t num) {
  static const mont_fixed_fn kMul[BN_SMALL_MAX_WORDS + 1] = {
      NULL,             NULL,             mont_mul_fixed2, mont_mul_fixed3, mont_mul_fixed4,
      mont_mul_fixed5,  mont_mul_fixed6,  mont_mul_fixed7, mont_mul_fixed8, mont_mul_fixed9,
  };
  if (num < 2 || num > BN_SMALL_MAX_WORDS) {
    abort();
  }
  /* At four words the plain rows are as fast; at eight the flag chains win. */
  if (num == 8 && bn_mulx_adx_capable()) {
    mont_mulx_fixed8(rp, ap, bp, np, n0);
  } else {
    kMul[num](rp, ap, bp, np, n0);
  }
}

/* The squaring kernels take a product of an operand by itself at widths a multiple of 8. */
static int takes_squaring(const BN_ULONG *ap, const BN_ULONG *bp, size_t num) {
  return ap == bp && num >= 8 && num % 8 == 0;
}

/* The fastest rows this processor has for the width. */
static rows_fn rows_for_width(size_t num) {
  if (num >= 8 && num % 4 == 0) {
    return bn_mulx_adx_capable() ? rows_mulx : rows_4x;
  }
  return rows_nohw;
}

/* Runs the product's kernel in a frame of its own and returns how many bytes of stack below
 * the caller that frame (and the tiles under it) may have left values in. */
static size_t mul_mont_in_frame(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                                const BN_ULONG *np, const BN_ULONG *n0, size_t num) {
  if (takes_squaring(ap, bp, num)) {
    sqr8x_mont_frame(rp, ap, (BN_ULONG)bn_mulx_adx_capable(), np, n0[0], num);
    return (2 * num + TILE_SCRATCH_WORDS(num)) * sizeof(BN_ULONG);
  }
  mont_product_frame(rows_for_width(num), rp, ap, bp, np, n0[0], num);
  return (num + 2 + TILE_SCRATCH_WORDS(num)) * sizeof(BN_ULONG);
}

int bn_mul_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                const BN_ULONG *n0, size_t num) {
  bn_wipe_stack(mul_mont_in_frame(rp, ap, bp, np, n0, num));
  return 1;
}


/* r = t - n when t (num words under the word |top|, below 2n) is n or more, else t: the
 * comparison runs from the top word down and the subtraction only when it is needed. */
static void final_vartime(BN_ULONG *r, const BN_ULONG *t, BN_ULONG top, const BN_ULONG *n,
                          size_t num) {
  if (top == 0) {
    size_t i = num;
    while (i > 0 && t[i - 1] == n[i - 1]) {
      i--;
    }
    if (i > 0 && t[i - 1] < n[i - 1]) {
      OPENSSL_memcpy(r, t, num * sizeof(BN_ULONG));
      return;
    }
  }
  post4x(r, t, n, ~(BN_ULONG)0, num);
}

int bn_mul_mont_vartime(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                        const BN_ULONG *np, const BN_ULONG *n0, size_t num) {
  if (takes_squaring(ap, bp, num)) {
    BN_ULONG x[2 * num];
    const BN_ULONG c = bn_mulx_adx_capable() ? bn_sqrx8x_internal(x, ap, np, n0[0], num)
                                             : bn_sqr8x_internal(x, ap, np, n0[0], num);
    final_vartime(rp, x + num, c, np, num);
    return 1;
  }
  BN_ULONG t[num + 2];
  rows_for_width(num)(t, ap, bp, np, n0[0], num);
  final_vartime(rp, t, t[num], np, num);
  return 1;
}


/* --- The window-5 table --- */

void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t power) {
  for (size_t i = 0; i < num; i++) {
    table[32 * i + power] = inp[i];
  }
}

/* Sixteen 128-bit masks: mask j covers entries 2j and 2j + 1 of a row, all ones in the half
 * whose entry is |power|. */
static void gather_masks(__m128i masks[16], size_t power) {
  const __m128i idx = _mm_set1_epi32((int)(uint32_t)power);
  __m128i lanes = _mm_set_epi32(1, 1, 0, 0);
  const __m128i step = _mm_set1_epi32(2);
  #pragma GCC unroll 16
  for (int j = 0; j < 16; j++) {
    masks[j] = _mm_cmpeq_epi32(lanes, idx);
    lanes = _mm_add_epi32(lanes, step);
  }
}

/* Word |row| of the selected entry, reading the whole 256-byte row. */
KERNEL_INLINE BN_ULONG gather_word(const BN_ULONG *table, size_t row, const __m128i masks[16]) {
  const __m128i *p = (const __m128i *)(table + 32 * row);
  __m128i acc = _mm_setzero_si128();
  #pragma GCC unroll 16
  for (int j = 0; j < 16; j++) {
    acc = _mm_or_si128(acc, _mm_and_si128(_mm_load_si128(p + j), masks[j]));
  }
  acc = _mm_or_si128(acc, _mm_unpackhi_epi64(acc, acc));
  return (BN_ULONG)_mm_cvtsi128_si64(acc);
}

static void gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t power) {
  __m128i masks[16];
  gather_masks(masks, power);
  for (size_t i = 0; i < num; i++) {
    out[i] = gather_word(table, i, masks);
  }
  OPENSSL_cleanse(masks, sizeof(masks));
}

KERNEL_FRAME void gather5_frame(BN_ULONG *out, size_t num, const BN_ULONG *table,
                                size_t power) {
  gather5(out, num, table, power);
}

void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t power) {
  gather5_frame(out, num, table, power);
  bn_wipe_stack(0);
}

/* The four-way (or MULX) product by a gathered entry, ending in the masked subtraction whose
 * mask comes from the top words only: the result is below R but may be N or more. */
static void mul_gathered_4x(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                            const BN_ULONG *np, BN_ULONG n0, size_t num, int power,
                            int mulx) {
  BN_ULONG b[num];
  BN_ULONG t[num + 2];
  gather5(b, num, table, (size_t)power);
  (mulx ? rows_mulx : rows_4x)(t, ap, b, np, n0, num);
  const BN_ULONG mask = (0 - t[num]) | bn_ct_lt_w(np[num - 1], t[num - 1]);
  post4x(rp, t, np, bn_value_barrier_w(mask), num);
  OPENSSL_cleanse(b, sizeof(b));
  OPENSSL_cleanse(t, sizeof(t));
}

KERNEL_FRAME void mul_mont_gather5_frame(BN_ULONG *rp, const BN_ULONG *ap,
                                         const BN_ULONG *table, const BN_ULONG *np,
                                         BN_ULONG n0, size_t num, int power) {
  if (num % 8 != 0) {
    /* Word-serial: full comparison, a result below N for inputs below N. */
    BN_ULONG b[num];
    BN_ULONG t[num + 2];
    gather5(b, num, table, (size_t)power);
    rows_nohw(t, ap, b, np, n0, num);
    final_full(rp, t, np, num);
    OPENSSL_cleanse(b, sizeof(b));
    OPENSSL_cleanse(t, sizeof(t));
    return;
  }
  mul_gathered_4x(rp, ap, table, np, n0, num, power, bn_bmi1_bmi2_adx_capable());
}

int bn_mul_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                        const BN_ULONG *np, const BN_ULONG *n0, int num, int power) {
  const size_t n = (size_t)num;
  mul_mont_gather5_frame(rp, ap, table, np, n0[0], n, power);
  bn_wipe_stack((2 * n + 2 + TILE_SCRATCH_WORDS(n)) * sizeof(BN_ULONG));
  return 1;
}

KERNEL_FRAME void power5_frame(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                               const BN_ULONG *np, BN_ULONG n0, size_t num, int power) {
  const int mulx = bn_bmi1_bmi2_adx_capable();
  BN_ULONG x[2 * num];
  const BN_ULONG *cur = ap;
  for (int k = 0; k < 5; k++) {
    const BN_ULONG c = mulx ? bn_sqrx8x_internal(x, cur, np, n0, num)
                            : bn_sqr8x_internal(x, cur, np, n0, num);
    post4x(rp, x + num, np, bn_value_barrier_w(0 - c), num);
    cur = rp;
  }
  OPENSSL_cleanse(x, sizeof(x));
  mul_gathered_4x(rp, rp, table, np, n0, num, power, mulx);
}

int bn_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
              const BN_ULONG *n0, int num, int power) {
  const size_t n = (size_t)num;
  power5_frame(rp, ap, table, np, n0[0], n, power);
  bn_wipe_stack((4 * n + 2 + TILE_SCRATCH_WORDS(n)) * sizeof(BN_ULONG));
  return 1;
}

/* A margin for the kernel's own spill slots, saved registers and small callees; the
 * address sanitizer's red zones make every frame larger. */
#if defined(__SANITIZE_ADDRESS__)
#define WIPE_MARGIN 8192
#else
#define WIPE_MARGIN 1024
#endif

void bn_wipe_stack(size_t bytes) {
  uint8_t area[bytes + WIPE_MARGIN];
  OPENSSL_cleanse(area, sizeof(area));
}
