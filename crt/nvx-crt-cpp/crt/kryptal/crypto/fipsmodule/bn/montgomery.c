/* Montgomery contexts, reduction, conversions and products, and the fixed-width routines
 * the curve code calls for every field operation. */

#include <openssl/bn.h>

#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "internal.h"

/* Does arithmetic modulo an odd positive N on values kept in Montgomery form, x R mod N, where R =
   2^(64 w) and w is the width of N in words. A context holds N, RR = R^2 mod N and n0, and must be
   filled by a setter before use. Multiplying by RR brings a value into the form, products stay in
   it, and a bare reduction divides by R to leave it. BIGNUM calls report failure through their
   return value, while the fixed-width ones abort on a wrong width. Exponentiation and the prime
   inverse build on the fixed-width product. */
void bn_mont_ctx_init(BN_MONT_CTX *mont) {
  OPENSSL_memset(mont, 0, sizeof(BN_MONT_CTX));
  BN_init(&mont->RR);
  BN_init(&mont->N);
}

void bn_mont_ctx_cleanup(BN_MONT_CTX *mont) {
  BN_free(&mont->RR);
  BN_free(&mont->N);
}

BN_MONT_CTX *BN_MONT_CTX_new(void) {
  BN_MONT_CTX *mont = OPENSSL_malloc(sizeof(BN_MONT_CTX));
  if (mont == NULL) {
    return NULL;
  }
  bn_mont_ctx_init(mont);
  return mont;
}

void BN_MONT_CTX_free(BN_MONT_CTX *mont) {
  if (mont == NULL) {
    return;
  }
  bn_mont_ctx_cleanup(mont);
  OPENSSL_free(mont);
}

BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, const BN_MONT_CTX *from) {
  if (to == from) {
    return to;
  }
  if (!BN_copy(&to->RR, &from->RR) || !BN_copy(&to->N, &from->N)) {
    return NULL;
  }
  to->n0[0] = from->n0[0];
  to->n0[1] = from->n0[1];
  return to;
}

/* -n^-1 mod 2^64 by a fixed sequence of 64 halvings: after step i,
 * 2^(64-i) = 2^64 u - v b (mod 2^64), so at the end v b = -1. */
BN_ULONG bn_mont_n0(const BIGNUM *n) {
  const BN_ULONG b = n->words[0];
  BN_ULONG u = 1, v = 0;
  for (int i = 0; i < 64; i++) {
    const BN_ULONG mask = (BN_ULONG)0 - (u & 1);
    /* Halves u, or u + b when u is odd, without overflowing: (x ^ y) / 2 + (x & y) is the average
       of x and y. With u = 1 and b = 3 this gives 1 + 1 = 2. */
    u = ((u ^ (b & mask)) >> 1) + (u & b & mask);
    /* Adding b / 2 to u adds 2^63 b to 2^64 u, so v gains 2^63 to cancel it. The shift is exact
       because v still has zero low bits at every step. */
    v = (v >> 1) + (((BN_ULONG)1 << 63) & mask);
  }
  return v;
}

int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX *mont, const BIGNUM *mod) {
  if (BN_is_zero(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  if (!BN_is_odd(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_fits_in_words(mod, BN_MONTGOMERY_MAX_WORDS)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!BN_copy(&mont->N, mod)) {
    OPENSSL_PUT_ERROR(BN, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  /* The width of N fixes R and is what later width checks compare against, so leading zero words
     must go before anything is derived from it. */
  bn_set_minimal_width(&mont->N);
  mont->n0[0] = bn_mont_n0(&mont->N);
  mont->n0[1] = 0;
  return 1;
}

int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx) {
  if (!bn_mont_ctx_set_N_and_n0(mont, mod)) {
    return 0;
  }
  BN_CTX *new_ctx = NULL;
  if (ctx == NULL) {
    new_ctx = BN_CTX_new();
    if (new_ctx == NULL) {
      return 0;
    }
    ctx = new_ctx;
  }
  const size_t w = (size_t)mont->N.width;
  BN_zero(&mont->RR);
  /* For w = 4 this sets bit 512 and reduces it mod N. The resize pads RR to exactly w words, which
     the equal-width kernel and the fixed-width conversion rely on. */
  const int ok = BN_set_bit(&mont->RR, (int)(2 * BN_BITS2 * w)) &&
                 BN_div(NULL, &mont->RR, &mont->RR, &mont->N, ctx) &&
                 bn_resize_words(&mont->RR, w);
  /* new_ctx is still NULL if the caller supplied a ctx, so only a locally made one is released. */
  BN_CTX_free(new_ctx);
  return ok;
}

int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX *mont, BN_CTX *ctx) {
  const unsigned n_bits = BN_num_bits(&mont->N);
  const size_t w = (size_t)mont->N.width;
  /* N is 1, so every residue is 0; the general path would start from 2^0 = 1, which is not below
     N. */
  if (n_bits == 1) {
    BN_zero(&mont->RR);
    return bn_resize_words(&mont->RR, w);
  }
  /* 2^(n_bits - 1) < N, doubled up to 2^w R mod N: the Montgomery form of 2^w. */
  BN_zero(&mont->RR);
  /* With w = 4 and a 256-bit N, 2^255 is doubled 4 + 256 - 255 = 5 times to 2^260 = 2^4 R. */
  if (!BN_set_bit(&mont->RR, (int)n_bits - 1) ||
      !bn_mod_lshift_consttime(&mont->RR, &mont->RR,
                               (int)(w + BN_BITS2 * w - (n_bits - 1)), &mont->N, ctx)) {
    return 0;
  }
  /* Six Montgomery squarings turn the form of 2^w into that of 2^(64 w) = R: R^2 mod N. */
  for (int i = 0; i < 6; i++) {
    /* Squaring the form of 2^k gives the form of 2^(2k), so for w = 4 the exponent runs 4, 8, 16,
       32, 64, 128, 256. */
    if (!BN_mod_mul_montgomery(&mont->RR, &mont->RR, &mont->RR, mont, ctx)) {
      return 0;
    }
  }
  return bn_resize_words(&mont->RR, w);
}

BN_MONT_CTX *BN_MONT_CTX_new_for_modulus(const BIGNUM *mod, BN_CTX *ctx) {
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  if (mont == NULL || !BN_MONT_CTX_set(mont, mod, ctx)) {
    BN_MONT_CTX_free(mont);
    return NULL;
  }
  return mont;
}

/* Differs from BN_MONT_CTX_new_for_modulus in deriving RR by modular doublings and Montgomery
   squarings, not a division. N and n0 must be set first because those squarings use them. */
BN_MONT_CTX *BN_MONT_CTX_new_consttime(const BIGNUM *mod, BN_CTX *ctx) {
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  if (mont == NULL || !bn_mont_ctx_set_N_and_n0(mont, mod) ||
      !bn_mont_ctx_set_RR_consttime(mont, ctx)) {
    BN_MONT_CTX_free(mont);
    return NULL;
  }
  return mont;
}

int BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_MUTEX *lock, const BIGNUM *mod,
                           BN_CTX *ctx) {
  CRYPTO_MUTEX_lock_read(lock);
  BN_MONT_CTX *found = *pmont;
  CRYPTO_MUTEX_unlock_read(lock);
  if (found != NULL) {
    return 1;
  }
  CRYPTO_MUTEX_lock_write(lock);
  /* Checked again because another thread may have filled it between the two locks. A failed build
     leaves NULL, so a later call tries again; once set, |mod| is ignored. */
  if (*pmont == NULL) {
    *pmont = BN_MONT_CTX_new_for_modulus(mod, ctx);
  }
  const int ok = *pmont != NULL;
  CRYPTO_MUTEX_unlock_write(lock);
  return ok;
}

int bn_from_montgomery_in_place(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                                const BN_MONT_CTX *mont) {
  const BN_ULONG *n = mont->N.words;
  const size_t w = (size_t)mont->N.width;
  if (num_r != w || num_a != 2 * w) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (w == 0) {
    return 1;
  }
  /* Adds multiples of N that clear the low w words, leaving the quotient by R in the high half.
     This overwrites a, which must start below N R for the single subtraction to suffice. */
  const BN_ULONG carry = bn_mont_reduce_words(a, n, mont->n0[0], w);
  /* a[w..2w-1] plus the carry bit is below 2N. */
  bn_reduce_once(r, a + w, carry, n, w);
  return 1;
}

/* Uses t as scratch and destroys its value. r keeps the full width w even if its top words are
   zero, so the width reveals nothing about the value. */
int BN_from_montgomery_word(BIGNUM *r, BIGNUM *t, const BN_MONT_CTX *mont) {
  if (t->negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const size_t w = (size_t)mont->N.width;
  if (w == 0) {
    BN_zero(r);
    return 1;
  }
  if (!bn_resize_words(t, 2 * w) || !bn_wexpand(r, w)) {
    return 0;
  }
  if (!bn_from_montgomery_in_place(r->words, w, t->words, 2 * w, mont)) {
    return 0;
  }
  r->width = (int)w;
  r->negative = 0;
  return 1;
}

/* Tests against R, not N: for w = 4 any non-negative value below 2^256 passes, even one above N. */
int bn_less_than_montgomery_R(const BIGNUM *bn, const BN_MONT_CTX *mont) {
  return !BN_is_negative(bn) && bn_fits_in_words(bn, (size_t)mont->N.width);
}

int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  /* The reduction works in place, so it runs on a copy and a is left intact. */
  if (t != NULL && BN_copy(t, a)) {
    ok = BN_from_montgomery_word(r, t, mont);
  }
  BN_CTX_end(ctx);
  return ok;
}

typedef int (*mont_words_fn)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                             const BN_ULONG *, const BN_ULONG *, size_t);

/* The product on |kernel| when both operands have the modulus's width, else by a full product
 * and a reduction. */
static int mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                              const BN_MONT_CTX *mont, BN_CTX *ctx, mont_words_fn kernel) {
  if (a->negative || b->negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const int num = mont->N.width;
  /* The path depends on widths, not values. A one-word modulus or an operand of another width
     takes the full product below. */
  if (num >= 2 && a->width == num && b->width == num) {
    if (!bn_wexpand(r, (size_t)num)) {
      return 0;
    }
    const size_t n = (size_t)num;
    if (!kernel(r->words, a->words, b->words, mont->N.words, mont->n0, n)) {
      OPENSSL_PUT_ERROR(BN, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    r->negative = 0;
    r->width = num;
    return 1;
  }

  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t != NULL &&
      (a == b ? bn_sqr_consttime(t, a, ctx) : bn_mul_consttime(t, a, b, ctx))) {
    ok = BN_from_montgomery_word(r, t, mont);
  }
  BN_CTX_end(ctx);
  return ok;
}

int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                          const BN_MONT_CTX *mont, BN_CTX *ctx) {
  return mod_mul_montgomery(r, a, b, mont, ctx, bn_mul_mont);
}

int bn_mod_mul_montgomery_vartime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                                  const BN_MONT_CTX *mont, BN_CTX *ctx) {
  return mod_mul_montgomery(r, a, b, mont, ctx, bn_mul_mont_vartime);
}

/* The product a RR / R equals a R mod N. As RR is below N, a need only be below R for the product
   to stay under N R. */
int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  return BN_mod_mul_montgomery(r, a, &mont->RR, mont, ctx);
}

int bn_one_to_montgomery(BIGNUM *r, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  const BIGNUM *n = &mont->N;
  const int w = n->width;
  /* With the top bit set, R / 2 < N < R, so R mod N is simply R - N. For one word and N = 2^64 -
     59 the result is 59. */
  if (w > 0 && (n->words[w - 1] >> (BN_BITS2 - 1)) != 0) {
    /* R - N fits in w words: its two's complement, with no carry past word 0 (N is odd). */
    if (!bn_wexpand(r, (size_t)w)) {
      return 0;
    }
    r->words[0] = 0 - n->words[0];
    for (int i = 1; i < w; i++) {
      r->words[i] = ~n->words[i];
    }
    r->width = w;
    r->negative = 0;
    return 1;
  }
  /* Reducing R^2 mod N divides it by R, which leaves R mod N. */
  return BN_from_montgomery(r, &mont->RR, mont, ctx);
}

/* --- Fixed-width routines --- */

static void check_small(size_t num, const BN_MONT_CTX *mont) {
  /* Callers size stack arrays by BN_SMALL_MAX_WORDS and read num words of N, so both conditions
     must hold before any work. */
  if (num > BN_SMALL_MAX_WORDS || num != (size_t)mont->N.width) {
    abort();
  }
}

void bn_mod_mul_montgomery_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                 size_t num, const BN_MONT_CTX *mont) {
  check_small(num, mont);
  if (num >= 2) {
    if (!bn_mul_mont(r, a, b, mont->N.words, mont->n0, num)) {
      abort();
    }
    return;
  }
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
  if (a == b) {
    bn_sqr_small(tmp, 2 * num, a, num);
  } else {
    bn_mul_small(tmp, 2 * num, a, num, b, num);
  }
  if (!bn_from_montgomery_in_place(r, num, tmp, 2 * num, mont)) {
    abort();
  }
  OPENSSL_cleanse(tmp, 2 * num * sizeof(BN_ULONG));
}

/* Leaves intermediate values on the stack to save a wipe per product, so a caller with secret
   operands must clear the stack afterwards, as bn_mod_exp_mont_small does. */
void bn_mod_mul_montgomery_small_unwiped(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                         size_t num, const BN_MONT_CTX *mont) {
  check_small(num, mont);
  if (num >= 2) {
    bn_mul_mont_fixed(r, a, b, mont->N.words, mont->n0[0], num);
    return;
  }
  /* One word: the general path, which clears its own temporary. */
  bn_mod_mul_montgomery_small(r, a, b, num, mont);
}

void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                            const BN_MONT_CTX *mont) {
  bn_mod_mul_montgomery_small(r, a, mont->RR.words, num, mont);
}

void bn_from_montgomery_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                              const BN_MONT_CTX *mont) {
  if (num_r > BN_SMALL_MAX_WORDS || num_r != (size_t)mont->N.width || num_a > 2 * num_r) {
    abort();
  }
  /* The zero fill extends an input shorter than 2 num_r words, which the reduction needs at full
     length. */
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS] = {0};
  OPENSSL_memcpy(tmp, a, num_a * sizeof(BN_ULONG));
  if (!bn_from_montgomery_in_place(r, num_r, tmp, 2 * num_r, mont)) {
    abort();
  }
  OPENSSL_cleanse(tmp, 2 * num_r * sizeof(BN_ULONG));
}

int bn_is_bit_set_words(const BN_ULONG *a, size_t num, size_t bit) {
  const size_t i = bit / BN_BITS2;
  /* Bits past the end read as zero. Bit 70, for example, is bit 6 of word 1. */
  if (i >= num) {
    return 0;
  }
  return (int)((a[i] >> (bit % BN_BITS2)) & 1);
}

/* The window of the sliding-window scan for an exponent of |bits| bits. */
int bn_window_bits_for_exponent_size(size_t bits) {
  if (bits >= 672) {
    return 6;
  }
  if (bits >= 240) {
    return 5;
  }
  if (bits >= 80) {
    return 4;
  }
  if (bits >= 24) {
    return 3;
  }
  return 1;
}

/* Takes a in Montgomery form and returns a^p in it, scanning p from the top with a sliding window.
   Time and memory access follow the bits of p, so p must be public. r may be a, which is copied
   first, but must not overlap p. */
void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p,
                           size_t num_p, const BN_MONT_CTX *mont) {
  /* Below 2^58 words, the bit count num_p * 64 cannot overflow size_t. */
  if (num != (size_t)mont->N.width || num > BN_SMALL_MAX_WORDS ||
      num_p >= ((size_t)1 << 58)) {
    abort();
  }
  while (num_p != 0 && p[num_p - 1] == 0) {
    num_p--;
  }
  if (num_p == 0) {
    /* An exponent of zero yields one, whose Montgomery form R mod N comes from reducing RR. */
    bn_from_montgomery_small(r, num, mont->RR.words, num, mont);
    return;
  }
  const size_t bits = BN_num_bits_word(p[num_p - 1]) + (num_p - 1) * BN_BITS2;
  int window = bn_window_bits_for_exponent_size(bits);
  /* val has 16 rows, enough for the 2^(5-1) odd powers of a 5-bit window and no more. */
  if (window > 5) {
    window = 5;
  }

  /* val[i] = a^(2i + 1). */
  BN_ULONG val[16][BN_SMALL_MAX_WORDS];
  OPENSSL_memcpy(val[0], a, num * sizeof(BN_ULONG));
  if (window > 1) {
    BN_ULONG d[BN_SMALL_MAX_WORDS];
    /* d = a^2 steps from one odd power to the next, up to a^31 for a window of 5. */
    bn_mod_mul_montgomery_small_unwiped(d, val[0], val[0], num, mont);
    for (size_t i = 1; i < ((size_t)1 << (window - 1)); i++) {
      bn_mod_mul_montgomery_small_unwiped(val[i], val[i - 1], d, num, mont);
    }
    OPENSSL_cleanse(d, sizeof(d));
  }

  /* While this is set, r has not been written; it spares the squarings of one and makes the first
     window a plain copy. */
  int r_is_one = 1;
  size_t wstart = bits - 1;
  for (;;) {
    if (!bn_is_bit_set_words(p, num_p, wstart)) {
      if (!r_is_one) {
        bn_mod_mul_montgomery_small_unwiped(r, r, r, num, mont);
      }
      if (wstart == 0) {
        break;
      }
      wstart--;
      continue;
    }
    size_t wvalue = 1, wsize = 0;
    /* Ends the window on its last set bit, so wvalue is odd and has a table entry. Bits 10110 with
       a window of 5 give wvalue = 11 and wsize = 3, hence four squarings and val[5] = a^11. */
    for (size_t i = 1; i < (size_t)window && i <= wstart; i++) {
      if (bn_is_bit_set_words(p, num_p, wstart - i)) {
        wvalue = (wvalue << (i - wsize)) | 1;
        wsize = i;
      }
    }
    if (!r_is_one) {
      for (size_t i = 0; i < wsize + 1; i++) {
        bn_mod_mul_montgomery_small_unwiped(r, r, r, num, mont);
      }
      bn_mod_mul_montgomery_small_unwiped(r, r, val[wvalue >> 1], num, mont);
    } else {
      OPENSSL_memcpy(r, val[wvalue >> 1], num * sizeof(BN_ULONG));
    }
    r_is_one = 0;
    /* The window reached bit 0; stepping further would wrap the unsigned wstart. */
    if (wstart == wsize) {
      break;
    }
    wstart -= wsize + 1;
  }
  OPENSSL_cleanse(val, sizeof(val));
  /* The products spilled the base's powers below this frame. */
  bn_wipe_stack(0);
}

/* By Fermat, a^(N-2) is the inverse of a when N is prime, which the caller must ensure. Zero maps
   to zero. The variable-time scan sees only N - 2, not a. */
void bn_mod_inverse0_prime_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                                      const BN_MONT_CTX *mont) {
  check_small(num, mont);
  /* N - 2, borrowing upwards from word 0. */
  BN_ULONG e[BN_SMALL_MAX_WORDS];
  OPENSSL_memcpy(e, mont->N.words, num * sizeof(BN_ULONG));
  BN_ULONG borrow = 2;
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG old = e[i];
    e[i] = old - borrow;
    /* A word that grew has wrapped, so one is borrowed from the next: words {1, 5} become {2^64 -
       1, 4}. */
    borrow = (BN_ULONG)(e[i] > old);
  }
  bn_mod_exp_mont_small(r, a, num, e, num, mont);
}
