/* Reduction by a precomputed reciprocal. */

#include <openssl/bn.h>

#include <openssl/err.h>

#include "internal.h"

int BN_RECP_CTX_set(BN_RECP_CTX *recp, const BIGNUM *d) {
  if (!BN_copy(&recp->N, d)) {
    return 0;
  }
  BN_zero(&recp->Nr);
  recp->num_bits = (int)BN_num_bits(d);
  recp->shift = 0;
  return 1;
}

/* Nr = floor(2^len / m); returns the new shift, or -1 on failure. */
static int recp_reciprocal(BIGNUM *r, const BIGNUM *m, int len, BN_CTX *ctx) {
  int ret = -1;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t != NULL && BN_set_bit(t, len) && BN_div(r, NULL, t, m, ctx)) {
    ret = len;
  }
  BN_CTX_end(ctx);
  return ret;
}

/* dv = v / N and rem = v mod N, both truncating, using the reciprocal. */
static int recp_div(BIGNUM *dv, BIGNUM *rem, const BIGNUM *v, BN_RECP_CTX *recp,
                    BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *a = BN_CTX_get(ctx);
  BIGNUM *b = BN_CTX_get(ctx);
  BIGNUM *d = dv != NULL ? dv : BN_CTX_get(ctx);
  BIGNUM *r = rem != NULL ? rem : BN_CTX_get(ctx);
  if (a == NULL || b == NULL || d == NULL || r == NULL) {
    goto err;
  }

  if (BN_ucmp(v, &recp->N) < 0) {
    BN_zero(d);
    if (!BN_copy(r, v)) {
      goto err;
    }
    ret = 1;
    goto err;
  }

  /* The reciprocal is precise enough for values of up to i bits. */
  int i = (int)BN_num_bits(v);
  const int j = recp->num_bits << 1;
  if (j > i) {
    i = j;
  }
  if (i != recp->shift) {
    recp->shift = recp_reciprocal(&recp->Nr, &recp->N, i, ctx);
  }
  if (recp->shift == -1) {
    goto err;
  }

  /* d = floor(floor(v / 2^num_bits) * Nr / 2^(i - num_bits)), an estimate below v / N. */
  if (!BN_rshift(a, v, recp->num_bits) || !BN_mul(b, a, &recp->Nr, ctx) ||
      !BN_rshift(d, b, i - recp->num_bits)) {
    goto err;
  }
  d->negative = 0;
  if (!BN_mul(b, &recp->N, d, ctx) || !BN_usub(r, v, b)) {
    goto err;
  }
  r->negative = 0;

  int corrections = 0;
  while (BN_ucmp(r, &recp->N) >= 0) {
    if (corrections++ == 3) {
      OPENSSL_PUT_ERROR(BN, BN_R_BAD_RECIPROCAL);
      goto err;
    }
    if (!BN_usub(r, r, &recp->N) || !BN_add_word(d, 1)) {
      goto err;
    }
  }

  r->negative = BN_is_zero(r) ? 0 : v->negative;
  d->negative = BN_is_zero(d) ? 0 : recp->N.negative ^ v->negative;
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_mul_reciprocal(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_RECP_CTX *recp,
                          BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  const BIGNUM *v = x;
  if (y != NULL) {
    BIGNUM *a = BN_CTX_get(ctx);
    if (a == NULL) {
      goto err;
    }
    if (x == y) {
      if (!BN_sqr(a, x, ctx)) {
        goto err;
      }
    } else if (!BN_mul(a, x, y, ctx)) {
      goto err;
    }
    v = a;
  }
  ret = recp_div(NULL, r, v, recp, ctx);

err:
  BN_CTX_end(ctx);
  return ret;
}
