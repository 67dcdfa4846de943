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

#if defined(__cplusplus)
}
#endif

#endif
