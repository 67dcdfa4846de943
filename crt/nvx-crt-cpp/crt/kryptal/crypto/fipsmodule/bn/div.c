/* Division, reductions and modular addition, subtraction and shifts. */

#include <openssl/bn.h>

#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* The quotient and remainder of (n0:n1) by d, for n0 < d. */
static inline BN_ULONG div_128_by_64(BN_ULONG n0, BN_ULONG n1, BN_ULONG d, BN_ULONG *rem) {
#if defined(__x86_64__)
  BN_ULONG q, r;
  /* divq takes the 128-bit dividend in rdx:rax and faults if the quotient exceeds 64 bits, which
     is why n0 must be below d. */
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(n1), "d"(n0), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  const BN_ULLONG n = ((BN_ULLONG)n0 << 64) | n1;
  *rem = (BN_ULONG)(n % d);
  return (BN_ULONG)(n / d);
#endif
}

/* Schoolbook long division that estimates one quotient word per pass from the top words and
   corrects it. It truncates toward zero, so -7 / 3 gives quotient -2 and remainder -1. Either
   output may be NULL. Its branches depend on the values. */
int BN_div(BIGNUM *quotient, BIGNUM *rem, const BIGNUM *numerator, const BIGNUM *divisor,
           BN_CTX *ctx) {
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *snum = BN_CTX_get(ctx);
  BIGNUM *sdiv = BN_CTX_get(ctx);
  BIGNUM *res = quotient == NULL ? BN_CTX_get(ctx) : quotient;
  if (tmp == NULL || snum == NULL || sdiv == NULL || res == NULL) {
    goto err;
  }

  /* Normalise so that the divisor's top word has its top bit set. */
  int norm_shift = BN_BITS2 - (int)(BN_num_bits(divisor) % BN_BITS2);
  /* A divisor of 5 has 3 bits and is shifted by 61. One whose length is a multiple of 64 moves up
     by a whole word, which keeps the top bit set as well. */
  if (!BN_lshift(sdiv, divisor, norm_shift)) {
    goto err;
  }
  bn_set_minimal_width(sdiv);
  sdiv->negative = 0;
  /* The numerator gets one extra zero word at the bottom, so that top[-2] exists in the last pass
     even for a one-word divisor. */
  norm_shift += BN_BITS2;
  if (!BN_lshift(snum, numerator, norm_shift)) {
    goto err;
  }
  bn_set_minimal_width(snum);
  snum->negative = 0;

  const int div_n = sdiv->width;
  /* Either branch puts a zero word on top, so the first window starts below the divisor, and the
     minimum width guarantees at least one pass. */
  if (snum->width <= div_n + 1) {
    if (!bn_wexpand(snum, (size_t)div_n + 2)) {
      goto err;
    }
    for (int i = snum->width; i < div_n + 2; i++) {
      snum->words[i] = 0;
    }
    snum->width = div_n + 2;
  } else {
    if (!bn_wexpand(snum, (size_t)snum->width + 1)) {
      goto err;
    }
    snum->words[snum->width] = 0;
    snum->width++;
  }

  const int num_n = snum->width;
  const int loop = num_n - div_n;
  const BN_ULONG d0 = sdiv->words[div_n - 1];
  const BN_ULONG d1 = div_n == 1 ? 0 : sdiv->words[div_n - 2];
  /* The quotient may be the numerator: keep its sign first. */
  const int numerator_neg = numerator->negative;
  const int quotient_neg = numerator->negative ^ divisor->negative;
  /* From here on only the shifted copies are read, so writing res cannot disturb an operand that
     shares its record. */
  if (!bn_wexpand(res, (size_t)loop) || !bn_wexpand(tmp, (size_t)div_n + 1)) {
    goto err;
  }
  res->width = loop - 1;
  res->negative = res->width == 0 ? 0 : quotient_neg;

  BN_ULONG *window = snum->words + loop - 1; /* div_n + 1 words */
  BN_ULONG *top = snum->words + num_n - 1;
  BN_ULONG *resp = res->words + loop - 2;
  for (int i = 0; i < loop - 1; i++, window--, top--, resp--) {
    const BN_ULONG h0 = top[0], h1 = top[-1], h2 = top[-2];
    BN_ULONG q;
    /* The quotient would not fit in one word here, so the largest word serves as the estimate. */
    if (h0 == d0) {
      q = BN_MASK2;
    } else {
      BN_ULONG rm;
      q = div_128_by_64(h0, h1, d0, &rm);
      BN_ULLONG t2 = (BN_ULLONG)d1 * q;
      for (;;) {
        /* Checks the estimate against the divisor's second word: q is too large while d1 * q
           exceeds the remainder followed by the next numerator word. */
        if (t2 <= (((BN_ULLONG)rm << 64) | h2)) {
          break;
        }
        q--;
        rm += d0;
        if (rm < d0) {
          break; /* rm overflowed: the estimate is now good enough */
        }
        t2 -= d1;
      }
    }
    tmp->words[div_n] = bn_mul_words(tmp->words, sdiv->words, (size_t)div_n, q);
    /* A borrow means that q was still one too large, so the divisor is added back once. */
    if (bn_sub_words(window, window, tmp->words, (size_t)div_n + 1)) {
      q--;
      /* The carry out of the add-back cancels the borrow left in the window's top word. */
      if (bn_add_words(window, window, sdiv->words, (size_t)div_n)) {
        (*top)++;
      }
    }
    *resp = q;
  }

  bn_set_minimal_width(snum);
  if (rem != NULL) {
    /* The shift also drops the extra low word, since norm_shift includes it. */
    if (!BN_rshift(rem, snum, norm_shift)) {
      goto err;
    }
    if (!BN_is_zero(rem)) {
      rem->negative = numerator_neg;
    }
  }
  /* Also clears the sign when the quotient came out as zero. */
  bn_set_minimal_width(res);
  ok = 1;

err:
  BN_CTX_end(ctx);
  return ok;
}

/* Reduces the value carry:a, which must be below 2m, to below m. The final selection reads a again
   after r has been written, so r must not overlap a. */
BN_ULONG bn_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                        size_t num) {
  /* With m = 7, the value 10 leaves 3 without a borrow and carry stays 0; the value 5 borrows and
     0 - 1 becomes all ones. A carry of 1 is cancelled by the borrow it causes. */
  carry -= bn_sub_words(r, a, m, num);
  /* carry is now 0 when m was subtracted and all ones when the value was below m. */
  carry = bn_value_barrier_w(carry);
  bn_select_words(r, carry, a, r, num);
  return carry;
}

BN_ULONG bn_reduce_once_in_place(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m,
                                 BN_ULONG *tmp, size_t num) {
  /* The difference goes to tmp so that r still holds the original value for the selection; tmp
     must be separate from r. */
  carry -= bn_sub_words(tmp, r, m, num);
  carry = bn_value_barrier_w(carry);
  bn_select_words(r, carry, r, tmp, num);
  return carry;
}

void bn_mod_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num) {
  const BN_ULONG carry = bn_add_words(r, a, b, num);
  bn_reduce_once_in_place(r, carry, m, tmp, num);
}

/* Both a - b and a - b + m are computed, and the borrow picks one. With m = 7, 2 - 5 borrows and
   the result is -3 + 7 = 4. Both inputs must already be below m. */
void bn_mod_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num) {
  BN_ULONG borrow = bn_sub_words(r, a, b, num);
  bn_add_words(tmp, r, m, num);
  borrow = bn_value_barrier_w(0 - borrow);
  bn_select_words(r, borrow, tmp, r, num);
}

/* Binary long division that performs the same steps for every numerator bit, with the work set by
   the widths and divisor_min_bits. That bound must be a true minimum for the divisor's bit length;
   0 means nothing is known. The results keep widths taken from the inputs. */
int bn_div_consttime(BIGNUM *quotient, BIGNUM *remainder, const BIGNUM *numerator,
                     const BIGNUM *divisor, unsigned divisor_min_bits, BN_CTX *ctx) {
  if (BN_is_negative(numerator) || BN_is_negative(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  /* The divisor may be secret (a gcd): only whether it is zero is made public. */
  BN_ULONG divisor_or = 0;
  for (int i = 0; i < divisor->width; i++) {
    divisor_or |= divisor->words[i];
  }
  int divisor_is_zero = (int)(bn_ct_is_zero_w(divisor_or) & 1);
  bn_declassify(&divisor_is_zero, sizeof(divisor_is_zero));
  if (divisor_is_zero) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }

  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *q = quotient, *r = remainder;
  /* An output that is also an input needs a stand-by record, because q and r are zeroed before the
     inputs are read. */
  if (quotient == NULL || quotient == numerator || quotient == divisor) {
    q = BN_CTX_get(ctx);
  }
  if (remainder == NULL || remainder == numerator || remainder == divisor) {
    r = BN_CTX_get(ctx);
  }
  BIGNUM *tmp = BN_CTX_get(ctx);
  const size_t num_width = (size_t)numerator->width;
  const size_t div_width = (size_t)divisor->width;
  if (q == NULL || r == NULL || tmp == NULL || !bn_wexpand(q, num_width) ||
      !bn_wexpand(r, div_width) || !bn_wexpand(tmp, div_width)) {
    goto err;
  }
  OPENSSL_memset(q->words, 0, num_width * sizeof(BN_ULONG));
  OPENSSL_memset(r->words, 0, div_width * sizeof(BN_ULONG));
  q->width = (int)num_width;
  q->negative = 0;
  r->width = (int)div_width;
  r->negative = 0;

  /* The top words below the divisor's known size need no reduction. */
  size_t initial_words = 0;
  if (divisor_min_bits > 0) {
    /* A divisor of at least 129 bits is at least 2^128, so the top (129 - 1) / 64 = 2 numerator
       words are already smaller and can start as the remainder. */
    initial_words = (divisor_min_bits - 1) / BN_BITS2;
    if (initial_words > num_width) {
      initial_words = num_width;
    }
    /* A true lower bound leaves the divisor wider than the words it skips. */
    if (initial_words >= div_width && initial_words > 0) {
      abort();
    }
    OPENSSL_memcpy(r->words, numerator->words + num_width - initial_words,
                   initial_words * sizeof(BN_ULONG));
  }

  /* i is unsigned: stepping below 0 wraps to a huge value and ends the loop, and the same wrap
     skips it when initial_words covers the whole numerator. */
  for (size_t i = num_width - initial_words - 1; i < num_width; i--) {
    for (int bit = BN_BITS2 - 1; bit >= 0; bit--) {
      /* r < divisor, so 2r + bit < 2 divisor and one conditional subtraction reduces it. */
      BN_ULONG carry = bn_add_words(r->words, r->words, r->words, div_width);
      /* Doubling left bit 0 clear, so the next numerator bit can be ORed in. */
      r->words[0] |= (numerator->words[i] >> bit) & 1;
      BN_ULONG subtracted =
          bn_reduce_once_in_place(r->words, carry, divisor->words, tmp->words, div_width);
      /* The mask is 0 when the divisor was subtracted, which makes this quotient bit 1. For 7 / 2
         the last three bits give 0, 1, 1, so the quotient is 3 with remainder 1. */
      q->words[i] |= (~subtracted & 1) << bit;
    }
  }

  /* Where q or r is the caller's own record, BN_copy returns at once. */
  if ((quotient != NULL && !BN_copy(quotient, q)) ||
      (remainder != NULL && !BN_copy(remainder, r))) {
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

/* Gives the remainder in 0 to |d| - 1: -7 mod 3 first yields -1 and then -1 + 3 = 2. */
int BN_nnmod(BIGNUM *r, const BIGNUM *m, const BIGNUM *d, BN_CTX *ctx) {
  if (!BN_div(NULL, r, m, d, ctx)) {
    return 0;
  }
  if (!r->negative) {
    return 1;
  }
  /* -|d| < r < 0: add |d|. */
  return (d->negative ? BN_sub : BN_add)(r, r, d);
}

/* Leaves the quotient in a and returns the remainder of the magnitude. All ones signals failure
   and cannot be a real remainder, because a remainder is smaller than w. */
BN_ULONG BN_div_word(BIGNUM *a, BN_ULONG w) {
  if (w == 0) {
    return (BN_ULONG)-1;
  }
  if (a->width == 0) {
    return 0;
  }
  const int j = BN_BITS2 - (int)BN_num_bits_word(w);
  /* Shifting w and a alike leaves the quotient unchanged and scales the remainder by 2^j, which
     the final shift undoes. */
  w <<= j;
  if (!BN_lshift(a, a, j)) {
    return (BN_ULONG)-1;
  }
  BN_ULONG ret = 0;
  for (int i = a->width - 1; i >= 0; i--) {
    const BN_ULONG l = a->words[i];
    BN_ULONG rem;
    /* ret is the previous remainder and so below w, as div_128_by_64 requires. */
    a->words[i] = div_128_by_64(ret, l, w, &rem);
    ret = rem;
  }
  bn_set_minimal_width(a);
  return ret >> j;
}

BN_ULONG BN_mod_word(const BIGNUM *a, BN_ULONG w) {
  if (w == 0) {
    return (BN_ULONG)-1;
  }
  BN_ULONG ret = 0;
  for (int i = a->width - 1; i >= 0; i--) {
    div_128_by_64(ret, a->words[i], w, &ret);
  }
  return ret;
}

/* One step of division by the invariant d: n - d * floor(n / d) for a 32-bit n, with m and p
 * precomputed from d. */
static uint32_t mod_u16_step(uint32_t n, uint16_t d, uint32_t p, uint32_t m) {
  /* m holds the low 32 bits of a 33-bit multiplier. The two lines below supply its missing top bit
     by computing (n + q) / 2 without overflow. For d = 3, p = 2 and n = 10: q = 3, t = 6, then 6
     >> 1 = 3, and 10 - 9 = 1. */
  uint32_t q = (uint32_t)(((uint64_t)m * n) >> 32);
  uint32_t t = ((n - q) >> 1) + q;
  t = t >> (p - 1);
  return n - d * t;
}

/* Folds the number in 16 bits at a time from the top, without a division instruction per step. The
   sign is ignored. */
uint16_t bn_mod_u16_consttime(const BIGNUM *bn, uint16_t d) {
  if (d <= 1) {
    return 0;
  }
  /* 2^(p-1) < d <= 2^p. */
  const uint32_t p = BN_num_bits_word((BN_ULONG)d - 1);
  /* Rounds 2^(32+p) / d up; the cast drops bit 32, which mod_u16_step adds back. */
  const uint32_t m = (uint32_t)((((uint64_t)1 << (32 + p)) + d - 1) / d);
  uint16_t ret = 0;
  for (int i = bn->width - 1; i >= 0; i--) {
    const BN_ULONG w = bn->words[i];
    /* ret is below d and so fits in 16 bits, which keeps the combined value within 32 bits. */
    ret = (uint16_t)mod_u16_step(((uint32_t)ret << 16) | (uint32_t)(w >> 48), d, p, m);
    ret = (uint16_t)mod_u16_step(((uint32_t)ret << 16) | (uint32_t)((w >> 32) & 0xffff), d, p, m);
    ret = (uint16_t)mod_u16_step(((uint32_t)ret << 16) | (uint32_t)((w >> 16) & 0xffff), d, p, m);
    ret = (uint16_t)mod_u16_step(((uint32_t)ret << 16) | (uint32_t)(w & 0xffff), d, p, m);
  }
  return ret;
}

/* Keeps the low e bits of the magnitude together with the sign, so -13 with e = 3 gives -5. */
int BN_mod_pow2(BIGNUM *r, const BIGNUM *a, size_t e) {
  if (e == 0 || a->width == 0) {
    BN_zero(r);
    return 1;
  }
  const size_t num_words = 1 + ((e - 1) / BN_BITS2);
  if ((size_t)a->width < num_words) {
    return BN_copy(r, a) != NULL;
  }
  if (!bn_wexpand(r, num_words)) {
    return 0;
  }
  OPENSSL_memmove(r->words, a->words, num_words * sizeof(BN_ULONG));
  /* For a multiple of 64 the mask would come out as 0 and wipe a word that must be kept whole.
     With e = 70, the top word keeps its low 6 bits. */
  if (e % BN_BITS2 != 0) {
    r->words[num_words - 1] &= (((BN_ULONG)1) << (e % BN_BITS2)) - 1;
  }
  r->negative = a->negative;
  r->width = (int)num_words;
  bn_set_minimal_width(r);
  return 1;
}

int BN_nnmod_pow2(BIGNUM *r, const BIGNUM *a, size_t e) {
  if (!BN_mod_pow2(r, a, e)) {
    return 0;
  }
  if (BN_is_zero(r) || !r->negative) {
    return 1;
  }
  /* 2^e - |r| is the two's complement of |r| in e bits. */
  const size_t num_words = 1 + ((e - 1) / BN_BITS2);
  /* BN_mod_pow2 trimmed the width, but the complement must cover all e bits, leading zeros
     included. */
  if (!bn_resize_words(r, num_words)) {
    return 0;
  }
  r->negative = 0;
  for (size_t i = 0; i < num_words; i++) {
    r->words[i] = ~r->words[i];
  }
  if (e % BN_BITS2 != 0) {
    r->words[num_words - 1] &= (((BN_ULONG)1) << (e % BN_BITS2)) - 1;
  }
  bn_set_minimal_width(r);
  /* For -5 with e = 3, the complement of 101 is 010, and 2 + 1 = 3 = 8 - 5. As |r| is at least 1,
     the sum stays below 2^e. */
  return BN_add(r, r, BN_value_one());
}

/* Returns bn itself when it is wide enough, so the result must be treated as read-only. Otherwise
   the copy lives in the caller's open BN_CTX frame. */
BIGNUM *bn_resized_from_ctx(const BIGNUM *bn, size_t num, BN_CTX *ctx) {
  if ((size_t)bn->width >= num) {
    return (BIGNUM *)bn;
  }
  BIGNUM *ret = BN_CTX_get(ctx);
  if (ret == NULL || !BN_copy(ret, bn) || !bn_resize_words(ret, num)) {
    return NULL;
  }
  return ret;
}

typedef void (*mod_words_func)(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                               const BN_ULONG *m, BN_ULONG *tmp, size_t num);

/* Applies a word-array modular operation to inputs already reduced below m. */
static int bn_mod_op_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                               BN_CTX *ctx, mod_words_func op) {
  const size_t width = (size_t)m->width;
  BN_CTX_start(ctx);
  /* Brings both inputs to at least the width of m, because op reads exactly that many words from
     each. */
  a = bn_resized_from_ctx(a, width, ctx);
  b = bn_resized_from_ctx(b, width, ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  const int ok = a != NULL && b != NULL && tmp != NULL && bn_wexpand(tmp, width) &&
                 bn_wexpand(r, width);
  if (ok) {
    op(r->words, a->words, b->words, m->words, tmp->words, width);
    r->width = (int)width;
    r->negative = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

int bn_mod_add_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                         BN_CTX *ctx) {
  return bn_mod_op_consttime(r, a, b, m, ctx, bn_mod_add_words);
}

int bn_mod_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                         BN_CTX *ctx) {
  return bn_mod_op_consttime(r, a, b, m, ctx, bn_mod_sub_words);
}

int bn_mod_lshift1_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  return bn_mod_add_consttime(r, a, a, m, ctx);
}

/* Doubles n times and reduces after each doubling: 5 shifted by 2 modulo 7 goes 5, 3, 6. a must be
   below m, and r must not be m, since r is overwritten first. */
int bn_mod_lshift_consttime(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx) {
  if (!BN_copy(r, a) || !bn_resize_words(r, (size_t)m->width)) {
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  const int ok = tmp != NULL && bn_wexpand(tmp, (size_t)m->width);
  if (ok) {
    for (int i = 0; i < n; i++) {
      bn_mod_add_words(r->words, r->words, r->words, m->words, tmp->words, (size_t)m->width);
    }
    r->negative = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

/* Runs a constant-time modular operation with a pool of its own. */
static int with_private_ctx(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, int n,
                            const BIGNUM *m, int which) {
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  int ok;
  /* 0 adds, 1 subtracts and any other value shifts; only the shift uses n, and it ignores b. */
  switch (which) {
    case 0:
      ok = bn_mod_add_consttime(r, a, b, m, ctx);
      break;
    case 1:
      ok = bn_mod_sub_consttime(r, a, b, m, ctx);
      break;
    default:
      ok = bn_mod_lshift_consttime(r, a, n, m, ctx);
      break;
  }
  BN_CTX_free(ctx);
  return ok;
}

int BN_mod_add_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m) {
  return with_private_ctx(r, a, b, 0, m, 0);
}

int BN_mod_sub_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m) {
  return with_private_ctx(r, a, b, 0, m, 1);
}

int BN_mod_lshift1_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *m) {
  return with_private_ctx(r, a, a, 0, m, 0);
}

int BN_mod_lshift_quick(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m) {
  return with_private_ctx(r, a, NULL, n, m, 2);
}

int BN_mod_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) {
  /* Takes inputs of any size or sign, since BN_nnmod reduces the sum. r must not be m, which is
     read after r is written. */
  return BN_add(r, a, b) && BN_nnmod(r, r, m, ctx);
}

int BN_mod_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) {
  return BN_sub(r, a, b) && BN_nnmod(r, r, m, ctx);
}

int BN_mod_lshift1(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  return BN_lshift1(r, a) && BN_nnmod(r, r, m, ctx);
}

int BN_mod_lshift(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx) {
  /* The doubling routine needs an input already in 0 to |m| - 1. */
  if (!BN_nnmod(r, a, m, ctx)) {
    return 0;
  }
  BIGNUM *abs_m = NULL;
  if (m->negative) {
    abs_m = BN_dup(m);
    if (abs_m == NULL) {
      return 0;
    }
    /* The sign is cleared on a copy so that the caller's m stays unchanged. */
    abs_m->negative = 0;
  }
  const int ok = bn_mod_lshift_consttime(r, r, n, abs_m != NULL ? abs_m : m, ctx);
  BN_free(abs_m);
  if (ok) {
    /* The doubling routine leaves r as wide as m, so leading zero words are dropped here. */
    bn_set_minimal_width(r);
  }
  return ok;
}
