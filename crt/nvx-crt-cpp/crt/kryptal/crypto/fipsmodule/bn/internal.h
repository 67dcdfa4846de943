#ifndef KRYPTAL_CRYPTO_BN_INTERNAL_H
#define KRYPTAL_CRYPTO_BN_INTERNAL_H

/* Word-level helpers shared by the big-number sources and their tests. */

#include <openssl/bn.h>

#include "../../internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef unsigned __int128 BN_ULLONG;

/* The largest word count a record may hold: keeps every bit count within an int. */
#define BN_MAX_WORDS 8388607

/* Karatsuba applies from this many words on, for operands of nearly equal width. */
#define BN_MUL_RECURSIVE_SIZE_NORMAL 16
#define BN_SQR_RECURSIVE_SIZE_NORMAL 16
/* The largest array the small fixed-width square takes. */
#define BN_SMALL_MAX_WORDS 9

/* An all-ones mask when |a| is zero, else zero; no branch on the value. */
static inline BN_ULONG bn_ct_is_zero_w(BN_ULONG a) {
  return (BN_ULONG)0 - (BN_ULONG)(((~a & (a - 1)) >> 63) & 1);
}
static inline BN_ULONG bn_ct_eq_w(BN_ULONG a, BN_ULONG b) { return bn_ct_is_zero_w(a ^ b); }
/* An all-ones mask when |a| < |b| (unsigned), else zero. */
static inline BN_ULONG bn_ct_lt_w(BN_ULONG a, BN_ULONG b) {
  return (BN_ULONG)0 - ((a ^ ((a ^ b) | ((a - b) ^ a))) >> 63);
}
static inline BN_ULONG bn_ct_select_w(BN_ULONG mask, BN_ULONG a, BN_ULONG b) {
  return (mask & a) | (~mask & b);
}

/* Hides a value from the optimiser so that masks are not turned back into branches. */
static inline BN_ULONG bn_value_barrier_w(BN_ULONG a) {
  __asm__("" : "+r"(a) : /* no inputs */);
  return a;
}

/* r = t - m when t (num words and the bit |top| above them) is at least m, else t, for
 * t < 2m. Inlined with num a constant, every loop unrolls and the words stay in registers. */
static inline __attribute__((always_inline)) void bn_reduce_once_fixed(BN_ULONG *r,
                                                                       const BN_ULONG *t,
                                                                       BN_ULONG top,
                                                                       const BN_ULONG *m,
                                                                       size_t num) {
  BN_ULONG d[BN_SMALL_MAX_WORDS], borrow = 0;
  #pragma GCC unroll 9
  for (size_t j = 0; j < num; j++) {
    const BN_ULLONG diff = (BN_ULLONG)t[j] - m[j] - borrow;
    d[j] = (BN_ULONG)diff;
    borrow = (BN_ULONG)(diff >> 64) & 1;
  }
  /* All ones exactly when t < m: no top bit, and the subtraction borrowed. */
  const BN_ULONG keep = bn_value_barrier_w(top - borrow);
  #pragma GCC unroll 9
  for (size_t j = 0; j < num; j++) {
    r[j] = bn_ct_select_w(keep, t[j], d[j]);
  }
}

/* Object and sizing. */
int bn_wexpand(BIGNUM *bn, size_t num);
int bn_expand(BIGNUM *bn, size_t bits);
int bn_resize_words(BIGNUM *bn, size_t num);
int bn_fits_in_words(const BIGNUM *bn, size_t num);
int bn_minimal_width(const BIGNUM *bn);
void bn_set_minimal_width(BIGNUM *bn);
int bn_set_words(BIGNUM *bn, const BN_ULONG *words, size_t num);
void bn_set_static_words(BIGNUM *bn, const BN_ULONG *words, size_t num);
int bn_copy_words(BN_ULONG *out, size_t num, const BIGNUM *bn);
int bn_cmp_words_consttime(const BN_ULONG *a, size_t a_len, const BN_ULONG *b, size_t b_len);
int bn_less_than_words(const BN_ULONG *a, const BN_ULONG *b, size_t len);
void bn_select_words(BN_ULONG *r, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b,
                     size_t num);

/* Bytes and word arrays. */
void bn_big_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in, size_t in_len);
void bn_little_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in,
                               size_t in_len);
void bn_words_to_big_endian(uint8_t *out, size_t out_len, const BN_ULONG *in, size_t in_len);
void bn_words_to_little_endian(uint8_t *out, size_t out_len, const BN_ULONG *in,
                               size_t in_len);

/* Word kernels. */
BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n);
BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n);
BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w);
BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w);
void bn_sqr_words(BN_ULONG *r, const BN_ULONG *a, size_t n);
void bn_mul_comba4(BN_ULONG r[8], const BN_ULONG a[4], const BN_ULONG b[4]);
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]);
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]);
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]);
BN_ULONG bn_abs_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl,
                               int dl, BN_ULONG *tmp);

/* Constant-width addition and subtraction. */
int bn_uadd_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int bn_usub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int bn_abs_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);

/* Division and reduction. */
int bn_div_consttime(BIGNUM *quotient, BIGNUM *remainder, const BIGNUM *numerator,
                     const BIGNUM *divisor, unsigned divisor_min_bits, BN_CTX *ctx);
uint16_t bn_mod_u16_consttime(const BIGNUM *bn, uint16_t d);
BN_ULONG bn_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                        size_t num);
BN_ULONG bn_reduce_once_in_place(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m,
                                 BN_ULONG *tmp, size_t num);
void bn_mod_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num);
void bn_mod_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num);
BIGNUM *bn_resized_from_ctx(const BIGNUM *bn, size_t num, BN_CTX *ctx);
int bn_mod_add_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                         BN_CTX *ctx);
int bn_mod_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                         BN_CTX *ctx);
int bn_mod_lshift1_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
int bn_mod_lshift_consttime(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx);

/* Shifts. */
void bn_rshift_words(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t num);
void bn_rshift1_words(BN_ULONG *r, const BN_ULONG *a, size_t num);
int bn_rshift_secret_shift(BIGNUM *r, const BIGNUM *a, unsigned n, BN_CTX *ctx);

/* Products. */
int bn_mul_impl(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
int bn_mul_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
int bn_sqr_consttime(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx);
void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb);
void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, int n, BN_ULONG *tmp);
void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n2, int dna,
                      int dnb, BN_ULONG *t);
void bn_mul_part_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna,
                           int tnb, BN_ULONG *t);
void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t);
void bn_mul_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                  const BN_ULONG *b, size_t num_b);
void bn_sqr_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a);


/* Montgomery set-up and reduction. */
#define BN_MONTGOMERY_MAX_WORDS 1024
void bn_mont_ctx_init(BN_MONT_CTX *mont);
void bn_mont_ctx_cleanup(BN_MONT_CTX *mont);
int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX *mont, const BIGNUM *mod);
int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX *mont, BN_CTX *ctx);
BN_ULONG bn_mont_n0(const BIGNUM *n);
int BN_from_montgomery_word(BIGNUM *r, BIGNUM *t, const BN_MONT_CTX *mont);
int bn_from_montgomery_in_place(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                                const BN_MONT_CTX *mont);
int bn_less_than_montgomery_R(const BIGNUM *bn, const BN_MONT_CTX *mont);
int bn_one_to_montgomery(BIGNUM *r, const BN_MONT_CTX *mont, BN_CTX *ctx);

/* Fixed-width Montgomery routines on at most BN_SMALL_MAX_WORDS words. */
void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                            const BN_MONT_CTX *mont);
void bn_from_montgomery_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                              const BN_MONT_CTX *mont);
void bn_mod_mul_montgomery_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                 size_t num, const BN_MONT_CTX *mont);
/* The same product without wiping the stack after it, for loops of products inside one
 * operation that ends with bn_wipe_stack. */
void bn_mod_mul_montgomery_small_unwiped(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                         size_t num, const BN_MONT_CTX *mont);
void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p,
                           size_t num_p, const BN_MONT_CTX *mont);
void bn_mod_inverse0_prime_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                                      const BN_MONT_CTX *mont);
int bn_is_bit_set_words(const BN_ULONG *a, size_t num, size_t bit);
int bn_window_bits_for_exponent_size(size_t bits);
/* BN_mod_exp_mont_consttime scanning only the low |bits| bits of p, a public bound such as
 * the bit length of a group order below which a secret exponent was drawn (p's width alone
 * would scan up to 63 bits more). p must be below 2^bits: a larger one fails with
 * INPUT_NOT_REDUCED, only that verdict leaving the secret domain. */
int bn_mod_exp_mont_consttime_bits(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p,
                                   unsigned bits, const BIGNUM *m, BN_CTX *ctx,
                                   const BN_MONT_CTX *mont);
/* 1 when the secret p is below 2^bits, read in constant time; only the verdict is public. */
int bn_secret_below_bits(const BIGNUM *p, unsigned bits);

/* Adds M N to the 2 num words of x so that the lower half becomes zero; returns the carry
 * bit above the upper half. */
BN_ULONG bn_mont_reduce_words(BN_ULONG *x, const BN_ULONG *n, BN_ULONG n0, size_t num);

/* Overwrites the stack below the caller's frame, |bytes| plus a margin: called right after
 * a kernel that kept secrets there (spilled registers included) has returned. */
__attribute__((noinline)) void bn_wipe_stack(size_t bytes);

/* Word-array Montgomery products: rp = ap * bp / 2^(64 num) mod np, 2 <= num <= 1024. */
int bn_mul_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                const BN_ULONG *n0, size_t num);
/* The same product for public operands only (signature checks, public-key checks): its
 * final subtraction runs only when needed and nothing is wiped. */
int bn_mul_mont_vartime(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                        const BN_ULONG *np, const BN_ULONG *n0, size_t num);
/* BN_mod_mul_montgomery on the variable-time product above. */
int bn_mod_mul_montgomery_vartime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                                  const BN_MONT_CTX *mont, BN_CTX *ctx);
/* BN_mod_exp_mont for a public base, exponent and modulus, on that product. */
int bn_mod_exp_mont_vartime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                            BN_CTX *ctx, const BN_MONT_CTX *mont);
int bn_mul_mont_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                     const BN_ULONG *np, const BN_ULONG *n0, size_t num);
int bn_mul4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                  const BN_ULONG *n0, size_t num);
int bn_mulx4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                   const BN_ULONG *np, const BN_ULONG *n0, size_t num);
int bn_sqr8x_mont(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx_adx_capable,
                  const BN_ULONG *np, const BN_ULONG *n0, size_t num);

/* rp = ap * bp / 2^(64 num) mod np for 2 <= num <= BN_SMALL_MAX_WORDS, the same result as
 * bn_mul_mont, unrolled for each width. It clears nothing: registers it spilled stay on the
 * stack until the caller's operation ends with bn_wipe_stack. */
void bn_mul_mont_fixed(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                       const BN_ULONG *np, BN_ULONG n0, size_t num);

/* The window-5 power table: word i of entry k at position 32 i + k. */
void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t power);
void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t power);
int bn_mul_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                        const BN_ULONG *np, const BN_ULONG *n0, int num, int power);
int bn_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
              const BN_ULONG *n0, int num, int power);
int copy_from_prebuf(BIGNUM *b, int top, const BN_ULONG *table, int idx);

/* 1024-bit AVX2 exponentiation in 29-bit digits. */
void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base[16],
                            const BN_ULONG exponent[16], const BN_ULONG m[16],
                            const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696]);
/* The same for an exponent below 2^bits (1 <= bits <= 1024, a public bound). */
void rsaz_1024_mod_exp_avx2_bits(BN_ULONG result[16], const BN_ULONG base[16],
                                 const BN_ULONG exponent[16], int bits, const BN_ULONG m[16],
                                 const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696]);
void rsaz_1024_norm2red_avx2(BN_ULONG out[40], const BN_ULONG in[16]);
void rsaz_1024_red2norm_avx2(BN_ULONG out[16], const BN_ULONG in[40]);
void rsaz_1024_mul_avx2(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG b[40],
                        const BN_ULONG np[40], BN_ULONG n0);
void rsaz_1024_sqr_avx2(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG np[40],
                        BN_ULONG n0, int count);
void rsaz_1024_scatter5_avx2(void *table, const BN_ULONG value[40], int index);
void rsaz_1024_gather5_avx2(BN_ULONG value[40], const void *table, int index);

/* Two exponentiations at once on AVX-512 IFMA, 52-bit digits. */
int RSAZ_mod_exp_avx512_x2(BN_ULONG *res1, const BN_ULONG *base1, const BN_ULONG *exp1,
                           const BN_ULONG *m1, const BN_ULONG *rr1, BN_ULONG k0_1,
                           BN_ULONG *res2, const BN_ULONG *base2, const BN_ULONG *exp2,
                           const BN_ULONG *m2, const BN_ULONG *rr2, BN_ULONG k0_2,
                           int bits);
void to_words52(BN_ULONG *out, int out_len, const BN_ULONG *in, int bits);
void from_words52(BN_ULONG *out, int bits, const BN_ULONG *in);
void rsaz_amm52x20_x1_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,
                              const BN_ULONG *m, BN_ULONG k0);
void rsaz_amm52x30_x1_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,
                              const BN_ULONG *m, BN_ULONG k0);
void rsaz_amm52x40_x1_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,
                              const BN_ULONG *m, BN_ULONG k0);
void rsaz_amm52x20_x2_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,
                              const BN_ULONG *m, const BN_ULONG k0[2]);
void rsaz_amm52x30_x2_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,
                              const BN_ULONG *m, const BN_ULONG k0[2]);
void rsaz_amm52x40_x2_ifma256(BN_ULONG *res, const BN_ULONG *a, const BN_ULONG *b,
                              const BN_ULONG *m, const BN_ULONG k0[2]);
void extract_multiplier_2x20_win5(BN_ULONG *out, const BN_ULONG *table, BN_ULONG idx1,
                                  BN_ULONG idx2);
void extract_multiplier_2x30_win5(BN_ULONG *out, const BN_ULONG *table, BN_ULONG idx1,
                                  BN_ULONG idx2);
void extract_multiplier_2x40_win5(BN_ULONG *out, const BN_ULONG *table, BN_ULONG idx1,
                                  BN_ULONG idx2);

/* Capability tests of the exponentiation kernels (word 2 of OPENSSL_ia32cap_P). */
static inline int bn_mulx_adx_capable(void) {
  return (OPENSSL_ia32cap_P[2] & 0x80100u) == 0x80100u;
}
static inline int bn_bmi1_bmi2_adx_capable(void) {
  return (OPENSSL_ia32cap_P[2] & 0x80108u) == 0x80108u;
}
static inline int bn_avx512_ifma_capable(void) {
  return (OPENSSL_ia32cap_P[2] & 0xC0230000u) == 0xC0230000u;
}

/* Marks a verdict computed from secrets as public. The constant-time checks build the
 * library with KRYPTAL_CT_VALGRIND, so that memcheck sees exactly which results are meant to
 * leave the secret domain; otherwise it compiles to nothing. */
#if defined(KRYPTAL_CT_VALGRIND)
#include <valgrind/memcheck.h>
#define bn_declassify(ptr, len) VALGRIND_MAKE_MEM_DEFINED((ptr), (len))
#else
#define bn_declassify(ptr, len) ((void)(ptr), (void)(len))
#endif

/* Inverses, gcd and lcm. */
void maybe_rshift1_words(BN_ULONG *a, BN_ULONG mask, BN_ULONG *tmp, size_t num);
BN_ULONG maybe_add_words(BN_ULONG *a, BN_ULONG mask, const BN_ULONG *b, BN_ULONG *tmp,
                         size_t num);
void maybe_rshift1_words_carry(BN_ULONG *a, BN_ULONG carry, BN_ULONG mask, BN_ULONG *tmp,
                               size_t num);
int bn_mod_inverse_consttime(BIGNUM *r, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                             BN_CTX *ctx);
int bn_mod_inverse_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                         const BN_MONT_CTX *mont_p);
int bn_mod_inverse_secret_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                                const BN_MONT_CTX *mont_p);
int bn_is_relatively_prime(int *out_relatively_prime, const BIGNUM *x, const BIGNUM *y,
                           BN_CTX *ctx);
int bn_lcm_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
/* The Jacobi symbol (a/b) for odd positive b: 1, -1 or 0; -2 on error. */
int bn_jacobi(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);

/* Random ranges. */
int bn_in_range_words(const BN_ULONG *a, BN_ULONG min_inclusive,
                      const BN_ULONG *max_exclusive, size_t len);
int bn_rand_range_words(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                        size_t len, const uint8_t additional_data[32]);
int bn_rand_secret_range(BIGNUM *r, int *out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM *max_exclusive);

/* Miller-Rabin rounds for secret candidates: w - 1 = m 2^a. */
typedef struct {
  BIGNUM *w_minus_one;
  BIGNUM *m;
  BIGNUM *one_mont;
  BIGNUM *w_minus_one_mont;
  int w_bits;
  int a;
} BN_MILLER_RABIN;
int bn_odd_number_is_obviously_composite(const BIGNUM *bn);
int bn_miller_rabin_init(BN_MILLER_RABIN *miller_rabin, const BN_MONT_CTX *mont,
                         BN_CTX *ctx);
int bn_miller_rabin_iteration(const BN_MILLER_RABIN *miller_rabin, int *out_is_possibly_prime,
                              const BIGNUM *b, const BN_MONT_CTX *mont, BN_CTX *ctx);

#if defined(__cplusplus)
}
#endif

#endif
