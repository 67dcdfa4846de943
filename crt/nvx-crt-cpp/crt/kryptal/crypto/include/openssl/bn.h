/*
 * Declares sign-and-magnitude integers of unbounded size and the number theory that public-key
 * algorithms are built on. Results go to a BIGNUM the caller passes, usually first, and an int or
 * pointer result reports failure, since growing the word array can run out of memory. Larger
 * operations borrow scratch values from a BN_CTX, which the caller creates once and passes down.
 * Repeated multiplication modulo one odd number goes through a BN_MONT_CTX: set it up, convert the
 * operands in, multiply, convert the result out.
 */
#ifndef KRYPTAL_HEADER_BN_H
#define KRYPTAL_HEADER_BN_H

/* Arbitrary-precision signed integers. */

#include <inttypes.h>
#include <stdio.h>

#include <openssl/base.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef uint64_t BN_ULONG;
#define BN_BITS2 64
#define BN_BYTES 8
#define BN_MASK2 (0xffffffffffffffffULL)
#define BN_DEC_FMT1 "%" PRIu64
/* Prints without zero padding, so it suits a leading word: a lower word of 0xa would come out as
   "a" and lose fifteen digits. */
#define BN_HEX_FMT1 "%" PRIx64

/* The record itself was allocated by BN_new and is freed with its words. */
#define BN_FLAG_HEAP_RECORD 0x01
/* The word array belongs to someone else: never freed, grown or replaced. */
#define BN_FLAG_STATIC_WORDS 0x02
/* Accepted for source compatibility; the library ignores caller-set flags. */
#define BN_FLG_CONSTTIME 0x04

/* Words run from least to most significant, with the sign apart: -(2^64 + 5) is words {5, 1},
   width 2, negative 1. */
struct bignum_st {
  BN_ULONG *words;
  /* Words in use, at most capacity. High zero words may be counted here, which is why
     BN_get_minimal_width is a separate query. */
  int width;
  int capacity;
  int negative;
  /* BN_FLAG_* bits deciding what freeing releases: a record on the stack or embedded in a
     BN_MONT_CTX lacks BN_FLAG_HEAP_RECORD, so its words can be freed without freeing the record. */
  int flags;
};

typedef struct bignum_st BIGNUM;
typedef struct bignum_ctx BN_CTX;

/* Constants for replacing division by N with a multiplication and a shift. As a small
   illustration, with N = 7 and a shift of 6 the reciprocal is 64 / 7 = 9; for x = 40 the quotient
   is (40 * 9) >> 6 = 5 and the remainder 40 - 35 = 5. BN_mod_mul_reciprocal takes this record
   non-const, unlike a BN_MONT_CTX, so threads must not share one without a lock. */
typedef struct bn_recp_ctx_st {
  BIGNUM N;
  BIGNUM Nr;
  int num_bits;
  int shift;
} BN_RECP_CTX;

/* Montgomery constants of one odd modulus N of w words: RR = R^2 mod N with R = 2^(64w), and
 * n0[0] = -N^-1 mod 2^64 (n0[1] is always zero). Read-only once set up. */
typedef struct bn_mont_ctx_st {
  /* A Montgomery product of a and RR is a * R^2 * R^-1 = a * R, which takes a into Montgomery form
     without a division. */
  BIGNUM RR;
  BIGNUM N;
  /* Adding (t * n0[0] mod 2^64) * N to a value with low word t clears that word, so it can be
     shifted out. For N = 3, n0[0] is 0x5555555555555555, because three times it is -1 mod 2^64. An
     even N has no such inverse. */
  BN_ULONG n0[2];
} BN_MONT_CTX;

/* Life cycle. */
OPENSSL_EXPORT BIGNUM *BN_new(void);
OPENSSL_EXPORT BIGNUM *BN_secure_new(void);
/* Prepares a record the caller holds, as zero with no words. It must come before other use of that
   record, and words gained later still need BN_free. */
OPENSSL_EXPORT void BN_init(BIGNUM *bn);
OPENSSL_EXPORT void BN_free(BIGNUM *bn);
/* Wipes the words before releasing them; use it in place of BN_free for private keys and other
   secrets. */
OPENSSL_EXPORT void BN_clear_free(BIGNUM *bn);
OPENSSL_EXPORT void BN_clear(BIGNUM *bn);
OPENSSL_EXPORT BIGNUM *BN_dup(const BIGNUM *src);
OPENSSL_EXPORT BIGNUM *BN_copy(BIGNUM *dest, const BIGNUM *src);
/* A shared constant: callers must neither change nor free it. */
OPENSSL_EXPORT const BIGNUM *BN_value_one(void);

/* Setting and reading values. */
OPENSSL_EXPORT void BN_zero(BIGNUM *bn);
/* Can fail where BN_zero cannot: one needs a word of storage, zero needs none. */
OPENSSL_EXPORT int BN_one(BIGNUM *bn);
OPENSSL_EXPORT int BN_set_word(BIGNUM *bn, BN_ULONG value);
OPENSSL_EXPORT int BN_set_u64(BIGNUM *bn, uint64_t value);
OPENSSL_EXPORT int BN_set_bit(BIGNUM *a, int n);
OPENSSL_EXPORT void BN_set_negative(BIGNUM *bn, int sign);
/* Ignores the sign and returns BN_MASK2 when the magnitude exceeds one word, which looks the same
   as a real 2^64 - 1. BN_get_u64 separates the two cases through its result. */
OPENSSL_EXPORT BN_ULONG BN_get_word(const BIGNUM *bn);
OPENSSL_EXPORT int BN_get_u64(const BIGNUM *bn, uint64_t *out);
/* Position of the top set bit counted from 1, so 0x100 gives 9 and 0 gives 0. */
OPENSSL_EXPORT unsigned BN_num_bits_word(BN_ULONG l);
OPENSSL_EXPORT unsigned BN_num_bits(const BIGNUM *bn);
OPENSSL_EXPORT unsigned BN_num_bytes(const BIGNUM *bn);
OPENSSL_EXPORT int BN_is_negative(const BIGNUM *bn);
OPENSSL_EXPORT int BN_get_flags(const BIGNUM *bn, int flags);
OPENSSL_EXPORT void BN_set_flags(BIGNUM *bn, int flags);
OPENSSL_EXPORT int BN_get_minimal_width(const BIGNUM *bn);

/* Predicates and comparison. */
OPENSSL_EXPORT int BN_is_zero(const BIGNUM *bn);
OPENSSL_EXPORT int BN_is_one(const BIGNUM *bn);
OPENSSL_EXPORT int BN_is_word(const BIGNUM *bn, BN_ULONG w);
/* Compares magnitudes: -5 matches 5 here but not in BN_is_word. */
OPENSSL_EXPORT int BN_abs_is_word(const BIGNUM *bn, BN_ULONG w);
OPENSSL_EXPORT int BN_is_odd(const BIGNUM *bn);
OPENSSL_EXPORT int BN_is_pow2(const BIGNUM *a);
OPENSSL_EXPORT int BN_cmp(const BIGNUM *a, const BIGNUM *b);
/* Orders by magnitude, ignoring signs: for -3 and 2 it returns 1, while BN_cmp returns -1. */
OPENSSL_EXPORT int BN_ucmp(const BIGNUM *a, const BIGNUM *b);
OPENSSL_EXPORT int BN_cmp_word(const BIGNUM *a, BN_ULONG b);
/* Returns 1 for equal values, the reverse of BN_cmp's 0, and does not stop at the first
   difference, so timing does not reveal where secrets differ. */
OPENSSL_EXPORT int BN_equal_consttime(const BIGNUM *a, const BIGNUM *b);

/* Bytes. */
OPENSSL_EXPORT BIGNUM *BN_bin2bn(const uint8_t *in, size_t len, BIGNUM *ret);
OPENSSL_EXPORT BIGNUM *BN_le2bn(const uint8_t *in, size_t len, BIGNUM *ret);
/* Writes the minimal BN_num_bytes bytes and drops the sign, so the length varies with the value.
   Fixed-width fields need the padded forms. */
OPENSSL_EXPORT size_t BN_bn2bin(const BIGNUM *in, uint8_t *out);
/* Fills exactly len bytes or fails if the value does not fit: 0x1234 in 4 bytes is 00 00 12 34,
   and 34 12 00 00 in the little-endian form. */
OPENSSL_EXPORT int BN_bn2bin_padded(uint8_t *out, size_t len, const BIGNUM *in);
OPENSSL_EXPORT int BN_bn2le_padded(uint8_t *out, size_t len, const BIGNUM *in);
/* Returns len, or -1 on failure, so the result must not be tested as a plain truth value. */
OPENSSL_EXPORT int BN_bn2binpad(const BIGNUM *in, uint8_t *out, int len);

/* Text, DER and MPI. */
OPENSSL_EXPORT char *BN_bn2hex(const BIGNUM *bn);
/* Returns the number of characters used, 0 on error. If *outp is null a new BIGNUM is stored there
   for the caller to free; otherwise the existing one is overwritten. */
OPENSSL_EXPORT int BN_hex2bn(BIGNUM **outp, const char *in);
OPENSSL_EXPORT char *BN_bn2dec(const BIGNUM *a);
OPENSSL_EXPORT int BN_dec2bn(BIGNUM **outp, const char *in);
OPENSSL_EXPORT int BN_asc2bn(BIGNUM **outp, const char *in);
OPENSSL_EXPORT int BN_print(BIO *bio, const BIGNUM *a);
OPENSSL_EXPORT int BN_print_fp(FILE *fp, const BIGNUM *a);
OPENSSL_EXPORT int BN_parse_asn1_unsigned(CBS *cbs, BIGNUM *ret);
/* DER integers are signed, so a magnitude with its top bit set gains a zero byte: 0x80 becomes 02
   02 00 80. Negative values are refused. */
OPENSSL_EXPORT int BN_marshal_asn1(CBB *cbb, const BIGNUM *bn);
OPENSSL_EXPORT int BN_bn2cbb_padded(CBB *out, size_t len, const BIGNUM *in);
/* A four-byte big-endian length, then the magnitude with the sign in its top bit. 0x80 therefore
   needs a spare byte: 00 00 00 02 00 80. A null out returns the size alone. */
OPENSSL_EXPORT size_t BN_bn2mpi(const BIGNUM *in, uint8_t *out);
OPENSSL_EXPORT BIGNUM *BN_mpi2bn(const uint8_t *in, size_t len, BIGNUM *out);

/* Temporary pool. */
OPENSSL_EXPORT BN_CTX *BN_CTX_new(void);
OPENSSL_EXPORT BN_CTX *BN_CTX_secure_new(void);
OPENSSL_EXPORT void BN_CTX_free(BN_CTX *ctx);
/* Opens a frame: values taken with BN_CTX_get belong to the pool until the matching BN_CTX_end,
   which takes them back together. Callers must not free them or use them after that, and error
   paths need the BN_CTX_end too. */
OPENSSL_EXPORT void BN_CTX_start(BN_CTX *ctx);
OPENSSL_EXPORT BIGNUM *BN_CTX_get(BN_CTX *ctx);
OPENSSL_EXPORT void BN_CTX_end(BN_CTX *ctx);

/* Addition and subtraction. */
OPENSSL_EXPORT int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
OPENSSL_EXPORT int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
OPENSSL_EXPORT int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
/* Subtracts magnitudes and requires |a| >= |b|; otherwise it fails with BN_R_ARG2_LT_ARG3. */
OPENSSL_EXPORT int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
OPENSSL_EXPORT int BN_add_word(BIGNUM *a, BN_ULONG w);
OPENSSL_EXPORT int BN_sub_word(BIGNUM *a, BN_ULONG w);
OPENSSL_EXPORT int BN_mul_word(BIGNUM *bn, BN_ULONG w);

/* Products. */
OPENSSL_EXPORT int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
OPENSSL_EXPORT int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx);
OPENSSL_EXPORT int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                              BN_CTX *ctx);
OPENSSL_EXPORT int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
OPENSSL_EXPORT int BN_RECP_CTX_set(BN_RECP_CTX *recp, const BIGNUM *d);
OPENSSL_EXPORT int BN_mod_mul_reciprocal(BIGNUM *r, const BIGNUM *x, const BIGNUM *y,
                                         BN_RECP_CTX *recp, BN_CTX *ctx);

/* Division and reduction. */
OPENSSL_EXPORT int BN_div(BIGNUM *quotient, BIGNUM *rem, const BIGNUM *numerator,
                          const BIGNUM *divisor, BN_CTX *ctx);
/* Lifts a negative remainder into range by adding |divisor|: -7 mod 3 is 2 here. */
OPENSSL_EXPORT int BN_nnmod(BIGNUM *rem, const BIGNUM *numerator, const BIGNUM *divisor,
                            BN_CTX *ctx);
/* Replaces the numerator with the quotient and returns the remainder, whereas BN_mod_word leaves
   its operand alone. */
OPENSSL_EXPORT BN_ULONG BN_div_word(BIGNUM *numerator, BN_ULONG divisor);
OPENSSL_EXPORT BN_ULONG BN_mod_word(const BIGNUM *a, BN_ULONG w);
OPENSSL_EXPORT int BN_mod_pow2(BIGNUM *r, const BIGNUM *a, size_t e);
/* For -5 and e = 3 this gives 3, while BN_mod_pow2 keeps the sign and gives -5. */
OPENSSL_EXPORT int BN_nnmod_pow2(BIGNUM *r, const BIGNUM *a, size_t e);

/* Shifts and bits. */
OPENSSL_EXPORT int BN_lshift(BIGNUM *r, const BIGNUM *a, int n);
OPENSSL_EXPORT int BN_lshift1(BIGNUM *r, const BIGNUM *a);
/* Shifts the magnitude and keeps the sign, so -5 shifted by 1 is -2, not the -3 of a floor
   division. */
OPENSSL_EXPORT int BN_rshift(BIGNUM *r, const BIGNUM *a, int n);
OPENSSL_EXPORT int BN_rshift1(BIGNUM *r, const BIGNUM *a);
OPENSSL_EXPORT int BN_is_bit_set(const BIGNUM *a, int n);
OPENSSL_EXPORT int BN_clear_bit(BIGNUM *a, int n);
OPENSSL_EXPORT int BN_mask_bits(BIGNUM *a, int n);

/* Modular addition, subtraction and shifts. */
OPENSSL_EXPORT int BN_mod_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                              BN_CTX *ctx);
/* Needs a and b already in [0, m): their sum is then below 2m and one subtraction reduces it, as 5
   + 6 = 11 becomes 4 mod 7. No division means no BN_CTX. */
OPENSSL_EXPORT int BN_mod_add_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                                    const BIGNUM *m);
OPENSSL_EXPORT int BN_mod_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                              BN_CTX *ctx);
/* Same precondition as BN_mod_add_quick; a negative difference gets one m added, so 2 - 5 becomes
   4 mod 7. */
OPENSSL_EXPORT int BN_mod_sub_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                                    const BIGNUM *m);
OPENSSL_EXPORT int BN_mod_lshift1(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
OPENSSL_EXPORT int BN_mod_lshift1_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *m);
OPENSSL_EXPORT int BN_mod_lshift(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m,
                                 BN_CTX *ctx);
OPENSSL_EXPORT int BN_mod_lshift_quick(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m);

/* Montgomery arithmetic. */
OPENSSL_EXPORT BN_MONT_CTX *BN_MONT_CTX_new(void);
OPENSSL_EXPORT void BN_MONT_CTX_free(BN_MONT_CTX *mont);
OPENSSL_EXPORT BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, const BN_MONT_CTX *from);
OPENSSL_EXPORT int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx);
/* Creates *pmont on first use under the lock, so threads sharing a key end up with one context.
   The caller still frees it with the key. */
OPENSSL_EXPORT int BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_MUTEX *lock,
                                          const BIGNUM *mod, BN_CTX *ctx);
OPENSSL_EXPORT BN_MONT_CTX *BN_MONT_CTX_new_for_modulus(const BIGNUM *mod, BN_CTX *ctx);
/* For a modulus that is itself secret, such as an RSA prime. */
OPENSSL_EXPORT BN_MONT_CTX *BN_MONT_CTX_new_consttime(const BIGNUM *mod, BN_CTX *ctx);
OPENSSL_EXPORT int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont,
                                    BN_CTX *ctx);
OPENSSL_EXPORT int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont,
                                      BN_CTX *ctx);
/* Computes a * b * R^-1 mod N. Two operands in Montgomery form give a product in that form; if
   just one is, the factor cancels and the product is ordinary. */
OPENSSL_EXPORT int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                                         const BN_MONT_CTX *mont, BN_CTX *ctx);

/* Exponentiation. The _consttime forms are for secret exponents; the others are variable
 * time and meant for public ones. */
OPENSSL_EXPORT int BN_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
OPENSSL_EXPORT int BN_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                              BN_CTX *ctx);
/* A null mont is built from m for this call; passing a cached one for the same m saves that work. */
OPENSSL_EXPORT int BN_mod_exp_mont(BIGNUM *r, const BIGNUM *a, const BIGNUM *p,
                                   const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont);
OPENSSL_EXPORT int BN_mod_exp_mont_word(BIGNUM *r, BN_ULONG a, const BIGNUM *p,
                                        const BIGNUM *m, BN_CTX *ctx,
                                        const BN_MONT_CTX *mont);
/* Computes a1^p1 * a2^p2 mod m in one pass, sharing the squarings between both exponents. */
OPENSSL_EXPORT int BN_mod_exp2_mont(BIGNUM *r, const BIGNUM *a1, const BIGNUM *p1,
                                    const BIGNUM *a2, const BIGNUM *p2, const BIGNUM *m,
                                    BN_CTX *ctx, const BN_MONT_CTX *mont);
OPENSSL_EXPORT int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p,
                                             const BIGNUM *m, BN_CTX *ctx,
                                             const BN_MONT_CTX *mont);
OPENSSL_EXPORT int BN_mod_exp_mont_consttime_x2(
    BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
    const BN_MONT_CTX *mont1, BIGNUM *rr2, const BIGNUM *a2, const BIGNUM *p2,
    const BIGNUM *m2, const BN_MONT_CTX *mont2, BN_CTX *ctx);

/* Modular inverses, gcd and square roots. */
OPENSSL_EXPORT BIGNUM *BN_mod_inverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *n,
                                      BN_CTX *ctx);
/* *out_no_inverse tells a value that has no inverse apart from other failures such as lack of
   memory; both return 0. */
OPENSSL_EXPORT int BN_mod_inverse_odd(BIGNUM *out, int *out_no_inverse, const BIGNUM *a,
                                      const BIGNUM *n, BN_CTX *ctx);
/* Inverts a * r for a random r and multiplies by r again: (a * r)^-1 * r = a^-1, so the
   variable-time inversion works on a masked value. */
OPENSSL_EXPORT int BN_mod_inverse_blinded(BIGNUM *out, int *out_no_inverse, const BIGNUM *a,
                                          const BN_MONT_CTX *mont, BN_CTX *ctx);
OPENSSL_EXPORT int BN_gcd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
OPENSSL_EXPORT BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
OPENSSL_EXPORT int BN_sqrt(BIGNUM *out_sqrt, const BIGNUM *in, BN_CTX *ctx);

/* Random numbers. Top: any, the top bit set, the top two bits set; bottom: any, odd. */
#define BN_RAND_TOP_ANY (-1)
#define BN_RAND_TOP_ONE 0
/* Makes the product of two n-bit numbers exactly 2n bits long: both are at least 3/4 of 2^n, and
   9/16 is above one half. */
#define BN_RAND_TOP_TWO 1
#define BN_RAND_BOTTOM_ANY 0
#define BN_RAND_BOTTOM_ODD 1
OPENSSL_EXPORT int BN_rand(BIGNUM *rnd, int bits, int top, int bottom);
OPENSSL_EXPORT int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom);
/* Draws from 0 up to but excluding range; BN_rand_range_ex also sets a lower bound, which is
   included. */
OPENSSL_EXPORT int BN_rand_range(BIGNUM *rnd, const BIGNUM *range);
OPENSSL_EXPORT int BN_rand_range_ex(BIGNUM *r, BN_ULONG min_inclusive,
                                    const BIGNUM *max_exclusive);
OPENSSL_EXPORT int BN_pseudo_rand_range(BIGNUM *rnd, const BIGNUM *range);

/* Progress callbacks of prime generation: event 0 a candidate was drawn, event 1 a round
 * passed (n = -1: trial division passed). A callback returning 0 stops the generation. */
typedef struct bn_gencb_st BN_GENCB;
#define BN_GENCB_STYLE_NEW 1
#define BN_GENCB_STYLE_OLD 2
struct bn_gencb_st {
  /* Selects the live member of the union, so it must agree with the setter used. */
  uint8_t callback_style;
  void *arg;
  union {
    int (*new_style)(int event, int n, BN_GENCB *);
    /* Returns nothing, so an old-style callback cannot stop a generation. */
    void (*old_style)(int, int, void *);
  } callback;
};
OPENSSL_EXPORT BN_GENCB *BN_GENCB_new(void);
OPENSSL_EXPORT void BN_GENCB_free(BN_GENCB *callback);
OPENSSL_EXPORT void BN_GENCB_set(BN_GENCB *callback, int (*f)(int event, int n, BN_GENCB *),
                                 void *arg);
OPENSSL_EXPORT void BN_GENCB_set_old(BN_GENCB *callback, void (*f)(int, int, void *),
                                     void *arg);
OPENSSL_EXPORT int BN_GENCB_call(BN_GENCB *callback, int event, int n);
OPENSSL_EXPORT void *BN_GENCB_get_arg(const BN_GENCB *callback);

/* Primes. */
OPENSSL_EXPORT int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add,
                                        const BIGNUM *rem, BN_GENCB *cb);
/* The return value says whether the test ran; the verdict is in *out_is_probably_prime. */
OPENSSL_EXPORT int BN_primality_test(int *out_is_probably_prime, const BIGNUM *w, int checks,
                                     BN_CTX *ctx, int do_trial_division, BN_GENCB *cb);
/* Returns 1 for probably prime, 0 for composite and -1 on error, so a bare truth test would take
   an error for a prime. */
OPENSSL_EXPORT int BN_is_prime_fasttest_ex(const BIGNUM *candidate, int checks, BN_CTX *ctx,
                                           int do_trial_division, BN_GENCB *cb);
OPENSSL_EXPORT int BN_is_prime_ex(const BIGNUM *candidate, int checks, BN_CTX *ctx,
                                  BN_GENCB *cb);
enum bn_primality_result_t {
  bn_probably_prime,
  bn_composite,
  bn_non_prime_power_composite,
};
OPENSSL_EXPORT int BN_enhanced_miller_rabin_primality_test(
    enum bn_primality_result_t *out_result, const BIGNUM *w, int checks, BN_CTX *ctx,
    BN_GENCB *cb);
/* For 40, binary 101000, this is 3. */
OPENSSL_EXPORT int BN_count_low_zero_bits(const BIGNUM *bn);

/* Reasons of library 3. */
#define BN_R_ARG2_LT_ARG3 100
#define BN_R_BAD_RECIPROCAL 101
#define BN_R_BIGNUM_TOO_LONG 102
#define BN_R_BITS_TOO_SMALL 103
#define BN_R_CALLED_WITH_EVEN_MODULUS 104
#define BN_R_DIV_BY_ZERO 105
#define BN_R_EXPAND_ON_STATIC_BIGNUM_DATA 106
#define BN_R_INPUT_NOT_REDUCED 107
#define BN_R_INVALID_RANGE 108
#define BN_R_NEGATIVE_NUMBER 109
#define BN_R_NOT_A_SQUARE 110
#define BN_R_NOT_INITIALIZED 111
#define BN_R_NO_INVERSE 112
#define BN_R_PRIVATE_KEY_TOO_LARGE 113
#define BN_R_P_IS_NOT_PRIME 114
#define BN_R_TOO_MANY_ITERATIONS 115
#define BN_R_TOO_MANY_TEMPORARY_VARIABLES 116
#define BN_R_BAD_ENCODING 117
#define BN_R_ENCODE_ERROR 118
#define BN_R_INVALID_INPUT 119

#if defined(__cplusplus)
}
#endif

#endif
