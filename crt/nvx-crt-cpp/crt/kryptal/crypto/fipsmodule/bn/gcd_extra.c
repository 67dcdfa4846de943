/* Constant-time binary gcd, coprimality, lcm and modular inverse: the number of iterations
 * and every memory access depend only on the operands' widths, and every data-dependent
 * choice is a masked selection. */

#include <openssl/bn.h>

#include <openssl/err.h>

#include "internal.h"

/* An all-ones mask when a's word 0 is odd. */
static BN_ULONG word_is_odd_mask(BN_ULONG a) { return (BN_ULONG)0 - (a & 1); }

void maybe_rshift1_words(BN_ULONG *a, BN_ULONG mask, BN_ULONG *tmp, size_t num) {
  bn_rshift1_words(tmp, a, num);
  bn_select_words(a, mask, tmp, a, num);
}

BN_ULONG maybe_add_words(BN_ULONG *a, BN_ULONG mask, const BN_ULONG *b, BN_ULONG *tmp,
                         size_t num) {
  const BN_ULONG carry = bn_add_words(tmp, a, b, num);
  bn_select_words(a, mask, tmp, a, num);
  return carry & mask;
}

void maybe_rshift1_words_carry(BN_ULONG *a, BN_ULONG carry, BN_ULONG mask, BN_ULONG *tmp,
                               size_t num) {
  maybe_rshift1_words(a, mask, tmp, num);
  if (num != 0) {
    carry &= mask;
    a[num - 1] |= carry << 63;
  }
}

/* Sets r to the odd part's gcd and |*out_shift| to the power of two, so that
 * gcd(|x|, |y|) = r * 2^shift. */
static int bn_gcd_consttime(BIGNUM *r, unsigned *out_shift, const BIGNUM *x, const BIGNUM *y,
                            BN_CTX *ctx) {
  const size_t width = x->width > y->width ? (size_t)x->width : (size_t)y->width;
  if (width == 0) {
    *out_shift = 0;
    BN_zero(r);
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *u = BN_CTX_get(ctx);
  BIGNUM *v = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (u == NULL || v == NULL || tmp == NULL || !BN_copy(u, x) || !BN_copy(v, y) ||
      !bn_resize_words(u, width) || !bn_resize_words(v, width) ||
      !bn_resize_words(tmp, width)) {
    goto err;
  }
  /* Each iteration removes at least one bit from u or v. */
  const unsigned x_bits = (unsigned)x->width * 64, y_bits = (unsigned)y->width * 64;
  unsigned num_iters = x_bits + y_bits;
  if (num_iters < x_bits) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    goto err;
  }
  unsigned shift = 0;
  for (unsigned i = 0; i < num_iters; i++) {
    const BN_ULONG both_odd = word_is_odd_mask(u->words[0]) & word_is_odd_mask(v->words[0]);
    /* If both are odd, subtract the smaller from the larger. */
    const BN_ULONG u_less_than_v =
        (BN_ULONG)0 - bn_sub_words(tmp->words, u->words, v->words, width);
    bn_select_words(u->words, both_odd & ~u_less_than_v, tmp->words, u->words, width);
    bn_sub_words(tmp->words, v->words, u->words, width);
    bn_select_words(v->words, both_odd & u_less_than_v, tmp->words, v->words, width);
    /* At least one is now even: halve it, counting halvings of both at once. */
    const BN_ULONG u_is_odd = word_is_odd_mask(u->words[0]);
    const BN_ULONG v_is_odd = word_is_odd_mask(v->words[0]);
    shift += 1 & (~u_is_odd & ~v_is_odd);
    maybe_rshift1_words(u->words, ~u_is_odd, tmp->words, width);
    maybe_rshift1_words(v->words, ~v_is_odd, tmp->words, width);
  }
  /* One of u and v is zero now. */
  for (size_t i = 0; i < width; i++) {
    v->words[i] |= u->words[i];
  }
  *out_shift = shift;
  ret = bn_set_words(r, v->words, width);

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_gcd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  unsigned shift;
  return bn_gcd_consttime(r, &shift, a, b, ctx) && BN_lshift(r, r, (int)shift);
}

int bn_is_relatively_prime(int *out_relatively_prime, const BIGNUM *x, const BIGNUM *y,
                           BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM *gcd = BN_CTX_get(ctx);
  if (gcd == NULL || !bn_gcd_consttime(gcd, &shift, x, y, ctx)) {
    goto err;
  }
  if (gcd->width == 0) {
    *out_relatively_prime = 0;
  } else {
    BN_ULONG mask = (BN_ULONG)shift | (gcd->words[0] ^ 1);
    for (int i = 1; i < gcd->width; i++) {
      mask |= gcd->words[i];
    }
    *out_relatively_prime = mask == 0;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int bn_lcm_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM *gcd = BN_CTX_get(ctx);
  const int ret = gcd != NULL && bn_mul_consttime(r, a, b, ctx) &&
                  bn_gcd_consttime(gcd, &shift, a, b, ctx) &&
                  bn_div_consttime(r, NULL, r, gcd, /*divisor_min_bits=*/0, ctx) &&
                  bn_rshift_secret_shift(r, r, shift, ctx);
  BN_CTX_end(ctx);
  return ret;
}

int bn_mod_inverse_consttime(BIGNUM *r, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                             BN_CTX *ctx) {
  *out_no_inverse = 0;
  /* a is secret: only the verdicts of the input checks are made public. */
  int reduced = !BN_is_negative(a) &&
                bn_cmp_words_consttime(a->words, (size_t)a->width, n->words,
                                       (size_t)n->width) < 0;
  bn_declassify(&reduced, sizeof(reduced));
  if (!reduced) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  BN_ULONG a_or = 0;
  for (int i = 0; i < a->width; i++) {
    a_or |= a->words[i];
  }
  int a_is_zero = (int)(bn_ct_is_zero_w(a_or) & 1);
  bn_declassify(&a_is_zero, sizeof(a_is_zero));
  if (a_is_zero) {
    if (BN_is_one(n)) {
      BN_zero(r);
      return 1;
    }
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  /* The extended binary gcd below needs one of the two odd. */
  int one_is_odd = (int)((a->words[0] | n->words[0]) & 1);
  bn_declassify(&one_is_odd, sizeof(one_is_odd));
  if (!one_is_odd) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }

  /* B and D are bounded by a, so a one-word public exponent keeps them one word. */
  const size_t n_width = (size_t)n->width;
  size_t a_width = (size_t)a->width;
  if (a_width > n_width) {
    a_width = n_width;
  }

  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *u = BN_CTX_get(ctx);
  BIGNUM *v = BN_CTX_get(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  BIGNUM *C = BN_CTX_get(ctx);
  BIGNUM *D = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *tmp2 = BN_CTX_get(ctx);
  if (u == NULL || v == NULL || A == NULL || B == NULL || C == NULL || D == NULL ||
      tmp == NULL || tmp2 == NULL || !BN_copy(u, a) || !BN_copy(v, n) || !BN_one(A) ||
      !BN_one(D) ||
      /* In the step below A + C, B + D of n_width and a_width words. */
      !bn_resize_words(u, n_width) || !bn_resize_words(v, n_width) ||
      !bn_resize_words(A, n_width) || !bn_resize_words(C, n_width) ||
      !bn_resize_words(B, a_width) || !bn_resize_words(D, a_width) ||
      !bn_resize_words(tmp, n_width) || !bn_resize_words(tmp2, n_width)) {
    goto err;
  }
  /* a_width words of a for the B, D updates (a fits: a < n and a's top words may be zero). */
  BIGNUM *a_words = bn_resized_from_ctx(a, a_width, ctx);
  if (a_words == NULL) {
    goto err;
  }

  /* Invariants: u = A*a - B*n, v = D*n - C*a, 0 < u <= a, 0 <= v <= n, 0 <= A, C < n,
   * 0 <= B, D <= a. Each iteration removes at least one bit from u or v. */
  const unsigned a_bits = (unsigned)a_width * 64, n_bits = (unsigned)n_width * 64;
  const unsigned num_iters = a_bits + n_bits;
  if (num_iters < a_bits) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    goto err;
  }

  for (unsigned i = 0; i < num_iters; i++) {
    const BN_ULONG both_odd = word_is_odd_mask(u->words[0]) & word_is_odd_mask(v->words[0]);

    /* Subtract the smaller of u and v from the larger. */
    const BN_ULONG v_less_than_u =
        (BN_ULONG)0 - bn_sub_words(tmp->words, v->words, u->words, n_width);
    bn_select_words(v->words, both_odd & ~v_less_than_u, tmp->words, v->words, n_width);
    bn_sub_words(tmp->words, u->words, v->words, n_width);
    bn_select_words(u->words, both_odd & v_less_than_u, tmp->words, u->words, n_width);

    /* (A + C) mod n and (B + D) mod a, with the same decision for both. */
    BN_ULONG carry = bn_add_words(tmp->words, A->words, C->words, n_width);
    carry -= bn_sub_words(tmp2->words, tmp->words, n->words, n_width);
    bn_select_words(tmp->words, carry, tmp->words, tmp2->words, n_width);
    bn_select_words(A->words, both_odd & v_less_than_u, tmp->words, A->words, n_width);
    bn_select_words(C->words, both_odd & ~v_less_than_u, tmp->words, C->words, n_width);

    bn_add_words(tmp->words, B->words, D->words, a_width);
    bn_sub_words(tmp2->words, tmp->words, a_words->words, a_width);
    bn_select_words(tmp->words, carry, tmp->words, tmp2->words, a_width);
    bn_select_words(B->words, both_odd & v_less_than_u, tmp->words, B->words, a_width);
    bn_select_words(D->words, both_odd & ~v_less_than_u, tmp->words, D->words, a_width);

    /* Exactly one of u and v is now even: halve it, keeping A, B (or C, D) consistent by
     * adding n and a first when either is odd. */
    const BN_ULONG u_is_even = ~word_is_odd_mask(u->words[0]);
    const BN_ULONG v_is_even = ~word_is_odd_mask(v->words[0]);

    maybe_rshift1_words(u->words, u_is_even, tmp->words, n_width);
    BN_ULONG ab_odd = word_is_odd_mask(A->words[0]) | word_is_odd_mask(B->words[0]);
    BN_ULONG A_carry = maybe_add_words(A->words, ab_odd & u_is_even, n->words, tmp->words,
                                       n_width);
    BN_ULONG B_carry = maybe_add_words(B->words, ab_odd & u_is_even, a_words->words,
                                       tmp->words, a_width);
    maybe_rshift1_words_carry(A->words, A_carry, u_is_even, tmp->words, n_width);
    maybe_rshift1_words_carry(B->words, B_carry, u_is_even, tmp->words, a_width);

    maybe_rshift1_words(v->words, v_is_even, tmp->words, n_width);
    BN_ULONG cd_odd = word_is_odd_mask(C->words[0]) | word_is_odd_mask(D->words[0]);
    BN_ULONG C_carry = maybe_add_words(C->words, cd_odd & v_is_even, n->words, tmp->words,
                                       n_width);
    BN_ULONG D_carry = maybe_add_words(D->words, cd_odd & v_is_even, a_words->words,
                                       tmp->words, a_width);
    maybe_rshift1_words_carry(C->words, C_carry, v_is_even, tmp->words, n_width);
    maybe_rshift1_words_carry(D->words, D_carry, v_is_even, tmp->words, a_width);
  }

  /* v is zero and u holds the gcd; only whether it is one is revealed. */
  BN_ULONG not_one = u->words[0] ^ 1;
  for (size_t i = 1; i < n_width; i++) {
    not_one |= u->words[i];
  }
  int gcd_is_one = (int)(bn_ct_is_zero_w(not_one) & 1);
  bn_declassify(&gcd_is_one, sizeof(gcd_is_one));
  if (!gcd_is_one) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    goto err;
  }
  ret = BN_copy(r, A) != NULL;

err:
  BN_CTX_end(ctx);
  return ret;
}
