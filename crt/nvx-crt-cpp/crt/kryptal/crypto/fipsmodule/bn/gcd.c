/* Modular inverses: the variable-time binary extended Euclid for public values, its
 * blinded form for secret ones, the general entry point and Fermat inversion. */

#include <openssl/bn.h>

#include <openssl/err.h>

#include "internal.h"

/* Moduli of up to this many words (512 bits: DSA subgroup orders, curve orders) take the
 * inverse on word arrays of their own width, without an allocation or a BIGNUM call per bit. */
#define INV_SMALL_WORDS 8

static int words_are_zero(const BN_ULONG *v, size_t k) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < k; i++) {
    acc |= v[i];
  }
  return acc == 0;
}

/* The number of zero bits at the bottom of a non-zero v. */
static unsigned words_trailing_zeros(const BN_ULONG *v) {
  unsigned s = 0;
  while (*v == 0) {
    v++;
    s += BN_BITS2;
  }
  return s + (unsigned)__builtin_ctzll(*v);
}

/* x = x / 2^s mod n (n odd, x < n), one halving a bit: an odd x takes n first, and the sum's
 * carry is the bit shifted in at the top. */
static void words_half_mod(BN_ULONG *x, unsigned s, const BN_ULONG *n, size_t k) {
  for (unsigned i = 0; i < s; i++) {
    BN_ULONG top = 0;
    if (x[0] & 1) {
      top = bn_add_words(x, x, n, k);
    }
    bn_rshift1_words(x, x, k);
    x[k - 1] |= top << (BN_BITS2 - 1);
  }
}

/* The loop of BN_mod_inverse_odd on k-word arrays (a < n, n odd): out = a^-1 mod n and 1, or 0
 * when there is none. X and Y are only ever used through the congruences the loop keeps, so
 * they are held reduced modulo n and never outgrow k words. Variable time. */
static int mod_inverse_odd_words(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *n,
                                 size_t k) {
  BN_ULONG A[INV_SMALL_WORDS], B[INV_SMALL_WORDS], X[INV_SMALL_WORDS], Y[INV_SMALL_WORDS],
      tmp[INV_SMALL_WORDS];
  OPENSSL_memcpy(A, n, k * sizeof(BN_ULONG));
  OPENSSL_memcpy(B, a, k * sizeof(BN_ULONG));
  OPENSSL_memset(X, 0, k * sizeof(BN_ULONG));
  OPENSSL_memset(Y, 0, k * sizeof(BN_ULONG));
  X[0] = 1;
  if (k == 1 && n[0] == 1) {
    X[0] = 0; /* 1 mod 1 */
  }
  while (!words_are_zero(B, k)) {
    unsigned s = words_trailing_zeros(B);
    if (s > 0) {
      bn_rshift_words(B, B, s, k);
      words_half_mod(X, s, n, k);
    }
    s = words_trailing_zeros(A);
    if (s > 0) {
      bn_rshift_words(A, A, s, k);
      words_half_mod(Y, s, n, k);
    }
    if (!bn_less_than_words(B, A, k)) {
      bn_mod_add_words(X, X, Y, n, tmp, k);
      bn_sub_words(B, B, A, k);
    } else {
      bn_mod_add_words(Y, Y, X, n, tmp, k);
      bn_sub_words(A, A, B, k);
    }
  }
  if (A[0] != 1 || !words_are_zero(A + 1, k - 1)) {
    return 0;
  }
  /* Y a == -1 (mod n): the inverse is n - Y, or 0 for Y = 0 (only when n = 1). */
  if (words_are_zero(Y, k)) {
    OPENSSL_memset(out, 0, k * sizeof(BN_ULONG));
  } else {
    bn_sub_words(out, n, Y, k);
  }
  return 1;
}

int BN_mod_inverse_odd(BIGNUM *out, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                       BN_CTX *ctx) {
  *out_no_inverse = 0;
  if (!BN_is_odd(n)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(a) || BN_is_negative(n) || BN_cmp(a, n) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }

  const int k = bn_minimal_width(n);
  if (k <= INV_SMALL_WORDS) {
    BN_ULONG aw[INV_SMALL_WORDS] = {0}, nw[INV_SMALL_WORDS], r[INV_SMALL_WORDS];
    OPENSSL_memcpy(aw, a->words, (size_t)bn_minimal_width(a) * sizeof(BN_ULONG));
    OPENSSL_memcpy(nw, n->words, (size_t)k * sizeof(BN_ULONG));
    if (!mod_inverse_odd_words(r, aw, nw, (size_t)k)) {
      *out_no_inverse = 1;
      OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
      return 0;
    }
    if (!bn_wexpand(out, (size_t)k)) {
      return 0;
    }
    OPENSSL_memcpy(out->words, r, (size_t)k * sizeof(BN_ULONG));
    out->width = k;
    out->negative = 0;
    bn_set_minimal_width(out);
    return 1;
  }

  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  BIGNUM *X = BN_CTX_get(ctx);
  BIGNUM *Y = BN_CTX_get(ctx);
  if (Y == NULL) {
    goto err;
  }
  BN_zero(Y);
  if (!BN_one(X) || BN_copy(B, a) == NULL || BN_copy(A, n) == NULL) {
    goto err;
  }
  A->negative = 0;

  /* Invariants: -sign*X*a == B (mod n), sign*Y*a == A (mod n), with B, A odd or zero
   * after the halving steps; each pass removes at least one bit. */
  while (!BN_is_zero(B)) {
    int shift = 0;
    while (!BN_is_bit_set(B, shift)) {
      shift++;
      if (BN_is_odd(X) && !BN_uadd(X, X, n)) {
        goto err;
      }
      if (!BN_rshift1(X, X)) {
        goto err;
      }
    }
    if (shift > 0 && !BN_rshift(B, B, shift)) {
      goto err;
    }

    shift = 0;
    while (!BN_is_bit_set(A, shift)) {
      shift++;
      if (BN_is_odd(Y) && !BN_uadd(Y, Y, n)) {
        goto err;
      }
      if (!BN_rshift1(Y, Y)) {
        goto err;
      }
    }
    if (shift > 0 && !BN_rshift(A, A, shift)) {
      goto err;
    }

    if (BN_ucmp(B, A) >= 0) {
      if (!BN_uadd(X, X, Y) || !BN_usub(B, B, A)) {
        goto err;
      }
    } else {
      if (!BN_uadd(Y, Y, X) || !BN_usub(A, A, B)) {
        goto err;
      }
    }
  }

  if (!BN_is_one(A)) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    goto err;
  }

  /* Y*a == -1 (mod n): the inverse is n - Y, reduced. */
  if (!BN_sub(Y, n, Y)) {
    goto err;
  }
  if (!BN_is_negative(Y) && BN_ucmp(Y, n) < 0) {
    ret = BN_copy(out, Y) != NULL;
  } else {
    ret = BN_nnmod(out, Y, n, ctx);
  }

err:
  BN_CTX_end(ctx);
  return ret;
}

BIGNUM *BN_mod_inverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx) {
  BIGNUM *new_out = NULL;
  BIGNUM *a_reduced = NULL;
  if (out == NULL) {
    new_out = BN_new();
    if (new_out == NULL) {
      return NULL;
    }
    out = new_out;
  }

  int ok = 0;
  if (BN_is_negative(a) || BN_ucmp(a, n) >= 0) {
    a_reduced = BN_dup(a);
    if (a_reduced == NULL || !BN_nnmod(a_reduced, a_reduced, n, ctx)) {
      goto err;
    }
    a = a_reduced;
  }

  int no_inverse;
  if (!BN_is_odd(n)) {
    ok = bn_mod_inverse_consttime(out, &no_inverse, a, n, ctx);
  } else {
    ok = BN_mod_inverse_odd(out, &no_inverse, a, n, ctx);
  }

err:
  BN_free(a_reduced);
  if (!ok) {
    BN_free(new_out);
    return NULL;
  }
  return out;
}

int BN_mod_inverse_blinded(BIGNUM *out, int *out_no_inverse, const BIGNUM *a,
                           const BN_MONT_CTX *mont, BN_CTX *ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || BN_is_negative(&mont->N) || BN_cmp(a, &mont->N) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }

  int ret = 0;
  BIGNUM blinding_factor;
  BN_init(&blinding_factor);
  static const uint8_t kDefaultAdditionalData[32] = {0};

  /* Only the blinded product r*a*R^-1 goes through the variable-time inverse. */
  if (!bn_wexpand(&blinding_factor, (size_t)mont->N.width)) {
    goto err;
  }
  if (!bn_rand_range_words(blinding_factor.words, 1, mont->N.words,
                           (size_t)mont->N.width, kDefaultAdditionalData)) {
    goto err;
  }
  blinding_factor.width = mont->N.width;
  blinding_factor.negative = 0;
  if (!BN_mod_mul_montgomery(out, &blinding_factor, a, mont, ctx) ||
      !BN_mod_inverse_odd(out, out_no_inverse, out, &mont->N, ctx) ||
      !BN_mod_mul_montgomery(out, &blinding_factor, out, mont, ctx)) {
    goto err;
  }
  ret = 1;

err:
  BN_free(&blinding_factor);
  return ret;
}

/* a^(p-2) mod p with the given exponentiation. */
typedef int (*mod_exp_func)(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                            BN_CTX *ctx, const BN_MONT_CTX *mont);

static int mod_inverse_fermat(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                              const BN_MONT_CTX *mont, mod_exp_func mod_exp) {
  BN_CTX_start(ctx);
  BIGNUM *p_minus_2 = BN_CTX_get(ctx);
  const int ok = p_minus_2 != NULL && BN_copy(p_minus_2, p) &&
                 BN_sub_word(p_minus_2, 2) && mod_exp(out, a, p_minus_2, p, ctx, mont);
  BN_CTX_end(ctx);
  return ok;
}

int bn_mod_inverse_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                         const BN_MONT_CTX *mont_p) {
  return mod_inverse_fermat(out, a, p, ctx, mont_p, BN_mod_exp_mont);
}

int bn_mod_inverse_secret_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                                const BN_MONT_CTX *mont_p) {
  return mod_inverse_fermat(out, a, p, ctx, mont_p, BN_mod_exp_mont_consttime);
}
