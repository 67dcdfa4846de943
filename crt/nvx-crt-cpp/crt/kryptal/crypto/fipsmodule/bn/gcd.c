/* Modular inverses: the variable-time binary extended Euclid for public values, its
 * blinded form for secret ones, the general entry point and Fermat inversion. */

#include <openssl/bn.h>

#include <openssl/err.h>

#include "internal.h"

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
