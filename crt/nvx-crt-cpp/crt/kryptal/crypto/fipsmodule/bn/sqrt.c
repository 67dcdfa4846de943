/* Square roots of public values: modulo an odd prime (Tonelli-Shanks with shortcuts for
 * p = 3 mod 4 and p = 5 mod 8) and the integer root of a perfect square (Newton). */

#include <openssl/bn.h>

#include <openssl/err.h>

#include "internal.h"

BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx) {
  BIGNUM *ret = in;

  if (!BN_is_odd(p) || BN_abs_is_word(p, 1)) {
    if (BN_abs_is_word(p, 2)) {
      if (ret == NULL) {
        ret = BN_new();
      }
      if (ret == NULL || !BN_set_word(ret, (BN_ULONG)BN_is_bit_set(a, 0))) {
        goto free_ret;
      }
      return ret;
    }
    OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
    return NULL;
  }

  if (BN_is_zero(a) || BN_is_one(a)) {
    if (ret == NULL) {
      ret = BN_new();
    }
    if (ret == NULL || !BN_set_word(ret, BN_is_one(a))) {
      goto free_ret;
    }
    return ret;
  }

  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *b = BN_CTX_get(ctx);
  BIGNUM *q = BN_CTX_get(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  BIGNUM *x = BN_CTX_get(ctx);
  BIGNUM *y = BN_CTX_get(ctx);
  if (y == NULL) {
    goto end;
  }
  if (ret == NULL) {
    ret = BN_new();
    if (ret == NULL) {
      goto end;
    }
  }
  if (!BN_nnmod(A, a, p, ctx)) {
    goto end;
  }

  /* |p| - 1 = 2^e * q with q odd. */
  int e = 1;
  while (!BN_is_bit_set(p, e)) {
    e++;
  }

  if (e == 1) {
    /* p = 3 mod 4: A^((p+1)/4). */
    if (!BN_rshift(q, p, 2)) {
      goto end;
    }
    q->negative = 0;
    if (!BN_add_word(q, 1) || !BN_mod_exp_mont(ret, A, q, p, ctx, NULL)) {
      goto end;
    }
    goto verify;
  }

  if (e == 2) {
    /* p = 5 mod 8 (Atkin): with b = (2A)^((p-5)/8) and i = 2A b^2 (a root of -1),
     * A b (i - 1) is a root of A. */
    if (!BN_mod_lshift1_quick(t, A, p)) {
      goto end;
    }
    if (!BN_rshift(q, p, 3)) {
      goto end;
    }
    q->negative = 0;
    if (!BN_mod_exp_mont(b, t, q, p, ctx, NULL) || !BN_mod_sqr(y, b, p, ctx) ||
        !BN_mod_mul(t, t, y, p, ctx) || !BN_sub_word(t, 1) ||
        !BN_mod_mul(x, A, b, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
        !BN_copy(ret, x)) {
      goto end;
    }
    goto verify;
  }

  /* Tonelli-Shanks: find a non-residue y, small numbers first. */
  if (!BN_copy(q, p)) {
    goto end;
  }
  q->negative = 0;
  int i = 2;
  for (;;) {
    if (i < 22) {
      if (!BN_set_word(y, (BN_ULONG)i)) {
        goto end;
      }
    } else {
      if (!BN_rand(y, (int)BN_num_bits(p), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY)) {
        goto end;
      }
      if (BN_ucmp(y, p) >= 0 && !BN_usub(y, y, q)) {
        goto end;
      }
      if (BN_is_zero(y) && !BN_set_word(y, (BN_ULONG)i)) {
        goto end;
      }
    }
    const int r = bn_jacobi(y, q, ctx);
    if (r < -1) {
      goto end;
    }
    if (r == 0) {
      OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
      goto end;
    }
    if (r == -1) {
      break;
    }
    if (++i > 81) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
      goto end;
    }
  }

  /* y = y^q generates the 2-Sylow subgroup. */
  if (!BN_rshift(q, q, e) || !BN_mod_exp_mont(y, y, q, p, ctx, NULL)) {
    goto end;
  }
  if (BN_is_one(y)) {
    OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
    goto end;
  }

  /* x = A^((q-1)/2), b = A^q, x = A^((q+1)/2). */
  if (!BN_rshift1(t, q)) {
    goto end;
  }
  if (BN_is_zero(t)) {
    if (!BN_nnmod(t, A, p, ctx)) {
      goto end;
    }
    if (BN_is_zero(t)) {
      BN_zero(ret);
      ok = 1;
      goto end;
    }
    if (!BN_one(x)) {
      goto end;
    }
  } else {
    if (!BN_mod_exp_mont(x, A, t, p, ctx, NULL)) {
      goto end;
    }
    if (BN_is_zero(x)) {
      BN_zero(ret);
      ok = 1;
      goto end;
    }
  }
  if (!BN_mod_sqr(b, x, p, ctx) || !BN_mod_mul(b, b, A, p, ctx) ||
      !BN_mod_mul(x, x, A, p, ctx)) {
    goto end;
  }

  for (;;) {
    /* Invariants: x^2 = A b, y has order 2^e, b has order dividing 2^(e-1). */
    if (BN_is_one(b)) {
      if (!BN_copy(ret, x)) {
        goto end;
      }
      goto verify;
    }
    /* The least i with b^(2^i) = 1. */
    int k = 1;
    if (!BN_mod_sqr(t, b, p, ctx)) {
      goto end;
    }
    while (!BN_is_one(t)) {
      k++;
      if (k >= e) {
        OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
        goto end;
      }
      if (!BN_mod_mul(t, t, t, p, ctx)) {
        goto end;
      }
    }
    if (e < 2 || k >= e) {
      OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
      goto end;
    }
    /* t = y^(2^(e-k-1)), y = t^2, x = x t, b = b y. */
    if (!BN_copy(t, y)) {
      goto end;
    }
    for (int j = e - k - 1; j > 0; j--) {
      if (!BN_mod_sqr(t, t, p, ctx)) {
        goto end;
      }
    }
    if (!BN_mod_mul(y, t, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
        !BN_mod_mul(b, b, y, p, ctx)) {
      goto end;
    }
    e = k;
  }

verify:
  /* A value that is not a square gives a wrong root on the shortcut paths. */
  if (!BN_mod_sqr(x, ret, p, ctx)) {
    goto end;
  }
  if (BN_cmp(x, A) != 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
    goto end;
  }
  ok = 1;

end:
  BN_CTX_end(ctx);
  if (ok) {
    return ret;
  }
free_ret:
  if (ret != in) {
    BN_clear_free(ret);
  }
  return NULL;
}

int BN_sqrt(BIGNUM *out_sqrt, const BIGNUM *in, BN_CTX *ctx) {
  if (BN_is_negative(in)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (BN_is_zero(in)) {
    BN_zero(out_sqrt);
    return 1;
  }

  int ok = 0, last_delta_valid = 0;
  BN_CTX_start(ctx);
  BIGNUM *estimate = out_sqrt == in ? BN_CTX_get(ctx) : out_sqrt;
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *last_delta = BN_CTX_get(ctx);
  BIGNUM *delta = BN_CTX_get(ctx);
  if (estimate == NULL || tmp == NULL || last_delta == NULL || delta == NULL) {
    goto err;
  }
  if (!BN_lshift(estimate, BN_value_one(), (int)BN_num_bits(in) / 2)) {
    goto err;
  }
  /* Newton's iteration; it stops once the distance stops shrinking. */
  for (;;) {
    if (!BN_div(tmp, NULL, in, estimate, ctx) || !BN_add(tmp, tmp, estimate) ||
        !BN_rshift1(estimate, tmp) || !BN_sqr(tmp, estimate, ctx) ||
        !BN_sub(delta, in, tmp)) {
      OPENSSL_PUT_ERROR(BN, ERR_LIB_BN);
      goto err;
    }
    delta->negative = 0;
    if (last_delta_valid && BN_cmp(delta, last_delta) >= 0) {
      break;
    }
    last_delta_valid = 1;
    BIGNUM *swap = last_delta;
    last_delta = delta;
    delta = swap;
  }
  if (BN_cmp(tmp, in) != 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
    goto err;
  }
  ok = 1;

err:
  if (ok && out_sqrt == in && !BN_copy(out_sqrt, estimate)) {
    ok = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}
