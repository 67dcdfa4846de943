/* The Jacobi symbol, by the binary method with quadratic reciprocity. Variable time: used
 * only on public values (the non-residue search of the modular square root). */

#include <openssl/bn.h>

#include <openssl/err.h>

#include "internal.h"

int bn_jacobi(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  /* (2/b) = (-1)^((b^2-1)/8), indexed by b mod 8; even indexes are never used. */
  static const int kTable[8] = {0, 1, 0, -1, 0, -1, 0, 1};

  if (!BN_is_odd(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return -2;
  }
  if (BN_is_negative(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return -2;
  }

  int ret = -2;
  BN_CTX_start(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  if (B == NULL || BN_copy(A, a) == NULL || BN_copy(B, b) == NULL) {
    goto end;
  }

  ret = 1;
  for (;;) {
    if (BN_is_zero(A)) {
      if (!BN_is_one(B)) {
        ret = 0;
      }
      goto end;
    }

    int i = 0;
    while (!BN_is_bit_set(A, i)) {
      i++;
    }
    if (!BN_rshift(A, A, i)) {
      ret = -2;
      goto end;
    }
    if (i & 1) {
      ret *= kTable[B->words[0] & 7];
    }

    /* Reciprocity: (A/B) = -(B/A) when both are 3 mod 4. */
    BN_ULONG a_low = A->negative ? ~A->words[0] : A->words[0];
    if (a_low & B->words[0] & 2) {
      ret = -ret;
    }

    /* B = B mod |A|, then swap. */
    if (!BN_nnmod(B, B, A, ctx)) {
      ret = -2;
      goto end;
    }
    BIGNUM *tmp = A;
    A = B;
    B = tmp;
    B->negative = 0;
  }

end:
  BN_CTX_end(ctx);
  return ret;
}
