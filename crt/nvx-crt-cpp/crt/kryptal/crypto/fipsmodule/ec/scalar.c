/* Scalars modulo the group order: constant-time arithmetic over the order's width. */

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Parses, converts, combines and inverts EC_SCALAR values held as fixed word arrays. Values come
   in through ec_bignum_to_scalar, ec_scalar_from_bytes, ec_scalar_reduce or
   ec_random_nonzero_scalar as numbers below the order, and the arithmetic relies on that range.
   The type does not record whether a scalar is plain or in Montgomery form, so callers must keep
   track and convert where needed. Montgomery inversion and the x comparison are reached through
   group->meth, which lets a curve supply its own. The width check aborts before a width above
   EC_MAX_WORDS could overrun an array. */
static size_t order_width(const EC_GROUP *group) {
  size_t w = ec_order_width(group);
  if (w > EC_MAX_WORDS) {
    abort();
  }
  return w;
}

/* Raw words are compared, so both inputs must be reduced and in the same form. Differences are
   gathered over the whole width without an early exit; with 64-bit words, i = 11 reads bits 24 to
   31 of words[1]. */
int ec_scalar_equal_vartime(const EC_GROUP *group, const EC_SCALAR *a, const EC_SCALAR *b) {
  size_t w = order_width(group);
  uint8_t diff = 0;
  for (size_t i = w * sizeof(BN_ULONG); i-- > 0;) {
    diff |= (uint8_t)(a->words[i / 8] >> (8 * (i % 8))) ^ (uint8_t)(b->words[i / 8] >> (8 * (i % 8)));
  }
  return diff == 0;
}

/* The length is that of the order, not of the value, so small scalars keep their leading zeros and
   ec_scalar_from_bytes accepts the result. */
void ec_scalar_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                        const EC_SCALAR *in) {
  size_t len = BN_num_bytes(&group->order.N);
  bn_words_to_big_endian(out, len, in->words, order_width(group));
  *out_len = len;
}

/* Computes words * R^-1 mod N, with R = 2^(w * word bits). The reduction overwrites its input, so
   it runs on a zero-extended copy; this also lets out and words be the same array. */
void ec_mont_reduce_wide(BN_ULONG *out, const BN_ULONG *words, size_t num,
                         const BN_MONT_CTX *mont) {
  const size_t w = (size_t)mont->N.width;
  if (w > EC_MAX_WORDS || num > 2 * w) {
    abort();
  }
  BN_ULONG tmp[2 * EC_MAX_WORDS] = {0};
  OPENSSL_memcpy(tmp, words, num * sizeof(BN_ULONG));
  if (!bn_from_montgomery_in_place(out, w, tmp, 2 * w, mont)) {
    abort();
  }
  OPENSSL_cleanse(tmp, 2 * w * sizeof(BN_ULONG));
}

void ec_modulus_minus_two(BN_ULONG exp[EC_MAX_WORDS], const BN_MONT_CTX *mont) {
  const size_t w = (size_t)mont->N.width;
  if (w > EC_MAX_WORDS) {
    abort();
  }
  OPENSSL_memcpy(exp, mont->N.words, w * sizeof(BN_ULONG));
  /* The borrow must be read before the subtraction wraps: for words {1, 5}, exp[0] becomes 2^64 -
     1 and exp[1] becomes 4. Stopping early reveals only the modulus. */
  BN_ULONG borrow = exp[0] < 2;
  exp[0] -= 2;
  for (size_t i = 1; i < w && borrow; i++) {
    borrow = exp[i] == 0;
    exp[i]--;
  }
}

void ec_scalar_reduce(const EC_GROUP *group, EC_SCALAR *out, const BN_ULONG *words,
                      size_t num) {
  size_t w = order_width(group);
  /* This leaves words * R^-1 mod n. The multiplication by RR = R^2 brings in another R^-1, so the
     factors cancel and the plain residue remains. */
  ec_mont_reduce_wide(out->words, words, num, &group->order);
  bn_mod_mul_montgomery_small(out->words, out->words, group->order.RR.words, w, &group->order);
}

void ec_scalar_to_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  size_t w = order_width(group);
  /* a * R^2 * R^-1 = aR, the Montgomery form of a. */
  bn_mod_mul_montgomery_small(r->words, a->words, group->order.RR.words, w, &group->order);
}

void ec_scalar_from_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  ec_mont_reduce_wide(r->words, a->words, order_width(group), &group->order);
}

void ec_scalar_add(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a,
                   const EC_SCALAR *b) {
  size_t w = order_width(group);
  BN_ULONG tmp[EC_MAX_WORDS];
  bn_mod_add_words(r->words, a->words, b->words, group->order.N.words, tmp, w);
  /* The scratch words may depend on secret scalars, so they are wiped before the frame is given
     up. */
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

void ec_scalar_sub(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a,
                   const EC_SCALAR *b) {
  size_t w = order_width(group);
  BN_ULONG tmp[EC_MAX_WORDS];
  bn_mod_sub_words(r->words, a->words, b->words, group->order.N.words, tmp, w);
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

/* Subtracting from zero keeps the result reduced: 0 gives 0 rather than n, and another a gives n -
   a. */
void ec_scalar_neg(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  EC_SCALAR zero;
  OPENSSL_memset(&zero, 0, sizeof(zero));
  ec_scalar_sub(group, r, &zero, a);
}

/* The mask must be all ones or all zeros; a mixed mask would blend the bits of both scalars. */
void ec_scalar_select(const EC_GROUP *group, EC_SCALAR *out, BN_ULONG mask,
                      const EC_SCALAR *a, const EC_SCALAR *b) {
  bn_select_words(out->words, mask, a->words, b->words, order_width(group));
}

void ec_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  group->meth->scalar_inv0_montgomery(group, r, a);
}

void ec_simple_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *r,
                                      const EC_SCALAR *a) {
  /* Fermat's little theorem: a^(n-2) is the inverse for a prime order, and 0 stays 0. The
   * exponent is public. */
  size_t w = order_width(group);
  BN_ULONG exp[EC_MAX_WORDS];
  /* Only the low w words of exp are filled, and the exponentiation is told to read just those. */
  ec_modulus_minus_two(exp, &group->order);
  bn_mod_exp_mont_small(r->words, a->words, w, exp, w, &group->order);
}

int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *r,
                                               const EC_SCALAR *a) {
  size_t w = order_width(group);
  BN_ULONG acc = 0;
  for (size_t i = 0; i < w; i++) {
    acc |= a->words[i];
  }
  /* Zero has no inverse and the inversion below would quietly return 0 for it, so it is reported
     here. The branch reveals whether a is zero. */
  if (acc == 0) {
    return 0;
  }
  /* Treating the plain input as a Montgomery value gives a^-1 R^2; one reduction leaves
   * a^-1 R, the Montgomery form of the inverse. */
  group->meth->scalar_inv0_montgomery(group, r, a);
  ec_scalar_from_montgomery(group, r, r);
  return 1;
}

int ec_bignum_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const BIGNUM *in) {
  size_t w = order_width(group);
  OPENSSL_memset(out, 0, sizeof(*out));
  /* A negative value is refused by the copy, which names the reason first. */
  /* Whether a value is a valid scalar is public, even when the value is secret. */
  int ok = bn_fits_in_words(in, w) && bn_copy_words(out->words, w, in) &&
           bn_less_than_words(out->words, group->order.N.words, w);
  bn_declassify(&ok, sizeof(ok));
  if (!ok) {
    /* The copy may already have put an out-of-range number in out, so it is cleared before the
       failure is reported. */
    OPENSSL_memset(out, 0, sizeof(*out));
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

/* The length must equal the order's exactly; shorter input is refused, not padded. Zero is
   accepted, so callers that need a nonzero scalar must test for it. A wrong length leaves out
   untouched, while a value of n or more leaves it zeroed. */
int ec_scalar_from_bytes(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *in, size_t len) {
  size_t w = order_width(group);
  if (len != (size_t)BN_num_bytes(&group->order.N)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_SCALAR);
    return 0;
  }
  OPENSSL_memset(out, 0, sizeof(*out));
  bn_big_endian_to_words(out->words, w, in, len);
  int in_range = bn_less_than_words(out->words, group->order.N.words, w);
  bn_declassify(&in_range, sizeof(in_range));
  if (!in_range) {
    OPENSSL_memset(out, 0, sizeof(*out));
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

int ec_scalar_is_zero(const EC_GROUP *group, const EC_SCALAR *a) {
  size_t w = order_width(group);
  BN_ULONG acc = 0;
  for (size_t i = 0; i < w; i++) {
    acc |= a->words[i];
  }
  /* The mask is all ones when no bit was set in any word, and is cut down to 1 or 0. */
  return (int)(bn_ct_is_zero_w(acc) & 1);
}

int ec_random_nonzero_scalar(const EC_GROUP *group, EC_SCALAR *out,
                             const uint8_t additional_data[32]) {
  OPENSSL_memset(out, 0, sizeof(*out));
  /* The range is 1 to n - 1: the lower bound is included, the order is not. */
  if (!bn_rand_range_words(out->words, 1, group->order.N.words, order_width(group),
                           additional_data)) {
    return 0;
  }
#if defined(KRYPTAL_CT_VALGRIND)
  /* A fresh private key or nonce: the constant-time checks follow it through every use. */
  VALGRIND_MAKE_MEM_UNDEFINED(out->words, order_width(group) * sizeof(BN_ULONG));
#endif
  return 1;
}

/* Yields a * b * R^-1. Two Montgomery inputs give a Montgomery product; one plain and one
   Montgomery input give the plain product directly. */
void ec_scalar_mul_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a,
                              const EC_SCALAR *b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, order_width(group), &group->order);
}

int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *r,
                                        const EC_SCALAR *a) {
  return group->meth->scalar_to_montgomery_inv_vartime(group, r, a);
}

int ec_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r) {
  return group->meth->cmp_x_coordinate(group, p, r);
}
