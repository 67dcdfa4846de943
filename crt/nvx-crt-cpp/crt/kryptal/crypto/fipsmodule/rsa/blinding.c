/* Base blinding for the private operation: x is multiplied by r^e before exponentiation and
 * by r^-1 after, with a fresh r every 32 uses and squares of it in between. */

#include <openssl/rsa.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../bn/internal.h"
#include "internal.h"

#define BN_BLINDING_COUNTER 32

struct bn_blinding_st {
  BIGNUM *factor;          /* r^e, in Montgomery form */
  BIGNUM *factor_inverse;  /* r^-1, in Montgomery form */
  unsigned counter;        /* BN_BLINDING_COUNTER - 1: draw a fresh pair at the next use */
};

BN_BLINDING *BN_BLINDING_new(void) {
  BN_BLINDING *ret = OPENSSL_zalloc(sizeof(BN_BLINDING));
  if (ret == NULL) {
    return NULL;
  }
  ret->factor = BN_new();
  ret->factor_inverse = BN_new();
  if (ret->factor == NULL || ret->factor_inverse == NULL) {
    BN_BLINDING_free(ret);
    return NULL;
  }
  ret->counter = BN_BLINDING_COUNTER - 1;
  return ret;
}

void BN_BLINDING_free(BN_BLINDING *b) {
  if (b == NULL) {
    return;
  }
  BN_free(b->factor);
  BN_free(b->factor_inverse);
  OPENSSL_free(b);
}

void BN_BLINDING_invalidate(BN_BLINDING *b) { b->counter = BN_BLINDING_COUNTER - 1; }

unsigned bn_blinding_counter(const BN_BLINDING *b) { return b->counter; }

static int bn_blinding_create_param(BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont,
                                    BN_CTX *ctx) {
  static const uint8_t kDefaultAdditionalData[32] = {0};
  if (!bn_wexpand(b->factor, (size_t)mont->N.width) ||
      !bn_rand_range_words(b->factor->words, 1, mont->N.words, (size_t)mont->N.width,
                           kDefaultAdditionalData)) {
    return 0;
  }
  b->factor->width = mont->N.width;
  b->factor->negative = 0;
  /* r R^-1, inverted: r^-1 R, the Montgomery form of r^-1. A value without an inverse is not
   * retried: finding one would factor n. */
  int no_inverse;
  if (!BN_from_montgomery(b->factor_inverse, b->factor, mont, ctx) ||
      !BN_mod_inverse_blinded(b->factor_inverse, &no_inverse, b->factor_inverse, mont, ctx) ||
      !BN_mod_exp_mont(b->factor, b->factor, e, &mont->N, ctx, mont) ||
      !BN_to_montgomery(b->factor, b->factor, mont, ctx)) {
    return 0;
  }
  return 1;
}

int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont,
                        BN_CTX *ctx) {
  const unsigned old_counter = b->counter;
  b->counter = old_counter + 1;
  int ok;
  if (old_counter == BN_BLINDING_COUNTER - 1) {
    ok = bn_blinding_create_param(b, e, mont, ctx);
    if (ok) {
      b->counter = 0;
    } else {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    }
  } else {
    ok = BN_mod_mul_montgomery(b->factor, b->factor, b->factor, mont, ctx) &&
         BN_mod_mul_montgomery(b->factor_inverse, b->factor_inverse, b->factor_inverse, mont,
                               ctx);
  }
  if (!ok || !BN_mod_mul_montgomery(n, n, b->factor, mont, ctx)) {
    b->counter = BN_BLINDING_COUNTER - 1;
    return 0;
  }
  return 1;
}

int BN_BLINDING_invert(BIGNUM *n, const BN_BLINDING *b, const BN_MONT_CTX *mont,
                       BN_CTX *ctx) {
  return BN_mod_mul_montgomery(n, n, b->factor_inverse, mont, ctx);
}
