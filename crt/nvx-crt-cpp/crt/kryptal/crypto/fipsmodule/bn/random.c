/* Random numbers of a given length, uniform numbers in a range by rejection sampling, and a
 * single draw for secret ranges that never loops on the secret. */

#include <openssl/bn.h>

#include <limits.h>
#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include "internal.h"

/* The largest bit count whose word count still fits the record's int width. */
#define BN_RAND_MAX_BITS (INT_MAX - (BN_BITS2 - 1))

int BN_rand(BIGNUM *rnd, int bits, int top, int bottom) {
  if (rnd == NULL) {
    return 0;
  }
  if (top != BN_RAND_TOP_ANY && top != BN_RAND_TOP_ONE && top != BN_RAND_TOP_TWO) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (bottom != BN_RAND_BOTTOM_ANY && bottom != BN_RAND_BOTTOM_ODD) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  /* A negative count is outside the contract: refused before anything is written. */
  if (bits < 0 || bits > BN_RAND_MAX_BITS) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (bits == 0) {
    BN_zero(rnd);
    return 1;
  }

  const size_t words = ((size_t)bits + BN_BITS2 - 1) / BN_BITS2;
  const int bit = (bits - 1) % BN_BITS2;
  const BN_ULONG kOne = 1;
  const BN_ULONG mask = bit < BN_BITS2 - 1 ? (kOne << (bit + 1)) - 1 : ~(BN_ULONG)0;
  if (!bn_wexpand(rnd, words)) {
    return 0;
  }
  RAND_bytes((uint8_t *)rnd->words, words * sizeof(BN_ULONG));
  rnd->words[words - 1] &= mask;
  if (top != BN_RAND_TOP_ANY) {
    if (top == BN_RAND_TOP_TWO && bits > 1) {
      if (bit == 0) {
        rnd->words[words - 1] |= 1;
        rnd->words[words - 2] |= kOne << (BN_BITS2 - 1);
      } else {
        rnd->words[words - 1] |= (BN_ULONG)3 << (bit - 1);
      }
    } else {
      rnd->words[words - 1] |= kOne << bit;
    }
  }
  if (bottom == BN_RAND_BOTTOM_ODD) {
    rnd->words[0] |= 1;
  }
  rnd->negative = 0;
  rnd->width = (int)words;
  return 1;
}

int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom) {
  return BN_rand(rnd, bits, top, bottom);
}

/* Both masks are computed in full before they are combined. */
int bn_in_range_words(const BN_ULONG *a, BN_ULONG min_inclusive,
                      const BN_ULONG *max_exclusive, size_t len) {
  BN_ULONG above_min;
  if (len == 0) {
    above_min = bn_ct_is_zero_w(min_inclusive);
  } else {
    BN_ULONG high = 0;
    for (size_t i = 1; i < len; i++) {
      high |= a[i];
    }
    above_min = ~bn_ct_is_zero_w(high) | ~bn_ct_lt_w(a[0], min_inclusive);
  }
  const BN_ULONG below_max =
      (BN_ULONG)0 - (BN_ULONG)(bn_cmp_words_consttime(a, len, max_exclusive, len) < 0);
  return (int)(above_min & below_max & 1);
}

/* The number of significant words of the maximum and the mask of its top word, or 0 for an
 * empty range. */
static int range_words_and_mask(size_t *out_words, BN_ULONG *out_mask,
                                BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                                size_t len) {
  size_t words = len;
  while (words > 0 && max_exclusive[words - 1] == 0) {
    words--;
  }
  if (words == 0 || (words == 1 && max_exclusive[0] <= min_inclusive)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  BN_ULONG mask = max_exclusive[words - 1];
  for (unsigned shift = 1; shift < BN_BITS2; shift <<= 1) {
    mask |= mask >> shift;
  }
  *out_words = words;
  *out_mask = mask;
  return 1;
}

int bn_rand_range_words(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                        size_t len, const uint8_t additional_data[32]) {
  size_t words;
  BN_ULONG mask;
  if (!range_words_and_mask(&words, &mask, min_inclusive, max_exclusive, len)) {
    return 0;
  }
  OPENSSL_memset(out + words, 0, (len - words) * sizeof(BN_ULONG));
  if (additional_data == NULL) {
    abort();
  }
  /* Each draw is accepted with probability above one half. */
  for (unsigned count = 0;; count++) {
    if (count == 99) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
      return 0;
    }
    RAND_bytes_with_user_prediction_resistance((uint8_t *)out, words * sizeof(BN_ULONG),
                                               additional_data);
    out[words - 1] &= mask;
    /* Whether a draw was rejected says nothing about the value finally accepted. */
    int in_range = bn_in_range_words(out, min_inclusive, max_exclusive, words);
    bn_declassify(&in_range, sizeof(in_range));
    if (in_range) {
      return 1;
    }
  }
}

int BN_rand_range_ex(BIGNUM *r, BN_ULONG min_inclusive, const BIGNUM *max_exclusive) {
  static const uint8_t kDefaultAdditionalData[32] = {0};
  if (!bn_wexpand(r, (size_t)max_exclusive->width) ||
      !bn_rand_range_words(r->words, min_inclusive, max_exclusive->words,
                           (size_t)max_exclusive->width, kDefaultAdditionalData)) {
    return 0;
  }
  r->negative = 0;
  r->width = max_exclusive->width;
  return 1;
}

int BN_rand_range(BIGNUM *r, const BIGNUM *range) { return BN_rand_range_ex(r, 0, range); }

int BN_pseudo_rand_range(BIGNUM *r, const BIGNUM *range) { return BN_rand_range(r, range); }

int bn_rand_secret_range(BIGNUM *r, int *out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM *max_exclusive) {
  size_t words;
  BN_ULONG mask;
  if (!range_words_and_mask(&words, &mask, min_inclusive, max_exclusive->words,
                            (size_t)max_exclusive->width)) {
    return 0;
  }
  /* The correction below needs min_inclusive < 2^(k-1) <= max_exclusive. */
  if (words == 1 && min_inclusive > (mask >> 1)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  if (!bn_wexpand(r, words)) {
    return 0;
  }
  RAND_bytes((uint8_t *)r->words, words * sizeof(BN_ULONG));
  r->words[words - 1] &= mask;

  *out_is_uniform = bn_in_range_words(r->words, min_inclusive, max_exclusive->words, words);
  /* Out of range: force the value to at least min_inclusive and below 2^(k-1). */
  const BN_ULONG in_range = (BN_ULONG)0 - (BN_ULONG)*out_is_uniform;
  r->words[0] |= ~in_range & min_inclusive;
  r->words[words - 1] &= in_range | (mask >> 1);

  r->negative = 0;
  r->width = (int)words;
  return 1;
}
