/* RSA key generation with probable primes: two primes of half the size each, above
 * 2^(bits-1)*sqrt(2), far enough apart, with p-1 and q-1 coprime to e, and a private exponent
 * above 2^(prime_bits). Generation runs into a scratch key; only a complete, checked key is
 * moved into the caller's. */

#include <openssl/rsa.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../bn/internal.h"
#include "internal.h"

/* floor(2^2047 * sqrt(2)), least significant word first. */
static const BN_ULONG kSqrtTwo[32] = {
    UINT64_C(0x4d7c60a5e633e3e1), UINT64_C(0x5fcf8f7bca3ea33b),
    UINT64_C(0xc246785e92957023), UINT64_C(0xf9acce41797f2805),
    UINT64_C(0xfdfe170fd3b1f780), UINT64_C(0xd24f4a763facb882),
    UINT64_C(0x18838a2eaff5f3b2), UINT64_C(0xc1fcbddea2f7dc33),
    UINT64_C(0xdea06241f7aa81c2), UINT64_C(0xf6a1be3fca221307),
    UINT64_C(0x332a5e9f7bda1ebf), UINT64_C(0x0104dc01fe32352f),
    UINT64_C(0xb8cf341b6f8236c7), UINT64_C(0x4264dabcd528b651),
    UINT64_C(0xf4d3a02cebc93e0c), UINT64_C(0x81394ab6d8fd0efd),
    UINT64_C(0xeaa4a0899040ca4a), UINT64_C(0xf52f120f836e582e),
    UINT64_C(0xcb2a634331f3c84d), UINT64_C(0xc6d5a8a38bb7e9dc),
    UINT64_C(0x460abc722f7c4e33), UINT64_C(0xcab1bc911688458a),
    UINT64_C(0x53059c6011bc337b), UINT64_C(0xd2202e8742af1f4e),
    UINT64_C(0x780487363dfa2768), UINT64_C(0x0f74a85e439c7b4a),
    UINT64_C(0xa8b1fe6fdc83db39), UINT64_C(0x4afc83043ab8a2c3),
    UINT64_C(0xed17ac8583339915), UINT64_C(0x1d6f60ba893ba84c),
    UINT64_C(0x597d89b3754abe9f), UINT64_C(0xb504f333f9de6484),
};
static const size_t kSqrtTwoWords = 32;

/* Writes the sqrt(2) bound for |prime_bits|-bit primes to |out|. */
static int sqrt_two_bound(BIGNUM *out, int prime_bits) {
  if (!bn_set_words(out, kSqrtTwo, kSqrtTwoWords)) {
    return 0;
  }
  if (prime_bits < 2048) {
    return BN_rshift(out, out, 2048 - prime_bits);
  }
  if (prime_bits > 2048) {
    /* Rounded up, so that a generated key is never too short. */
    return BN_add_word(out, 1) && BN_lshift(out, out, prime_bits - 2048);
  }
  return 1;
}

static int generate_prime(BIGNUM *out, int bits, const BIGNUM *e, const BIGNUM *p,
                          const BIGNUM *sqrt2, const BIGNUM *pow2_bits_100, BN_CTX *ctx,
                          BN_GENCB *cb) {
  if (bits < 64 || (bits % 64) != 0) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (bits >= (1 << 26) - 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  const int limit = BN_is_word(e, 3) ? bits * 8 : bits * 5;

  int ret = 0, tries = 0, rand_tries = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == NULL) {
    goto err;
  }
  for (;;) {
    if (!BN_rand(out, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
        !BN_GENCB_call(cb, 0, rand_tries++)) {
      goto err;
    }
    if (p != NULL) {
      /* Too close to the partner prime: draw again, uncounted. */
      if (!bn_abs_sub_consttime(tmp, out, p, ctx)) {
        goto err;
      }
      if (BN_cmp(tmp, pow2_bits_100) <= 0) {
        continue;
      }
    }
    /* At or below the sqrt(2) bound the modulus could come out a bit short. */
    if (BN_cmp(out, sqrt2) <= 0) {
      continue;
    }
    if (!bn_odd_number_is_obviously_composite(out)) {
      int relatively_prime;
      if (!bn_usub_consttime(tmp, out, BN_value_one()) ||
          !bn_is_relatively_prime(&relatively_prime, tmp, e, ctx)) {
        goto err;
      }
      if (relatively_prime) {
        int is_probable_prime;
        if (!BN_primality_test(&is_probable_prime, out, 0 /* default checks */, ctx, 0, cb)) {
          goto err;
        }
        if (is_probable_prime) {
          ret = 1;
          goto err;
        }
      }
    }
    tries++;
    if (tries >= limit) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_TOO_MANY_ITERATIONS);
      goto err;
    }
    if (!BN_GENCB_call(cb, 2, tries)) {
      goto err;
    }
  }

err:
  BN_CTX_end(ctx);
  return ret;
}

/* Replaces |*dst| with |*src|, leaving |*src| null. */
static void replace_bignum(BIGNUM **dst, BIGNUM **src) {
  BN_free(*dst);
  *dst = *src;
  *src = NULL;
}

static void replace_mont(BN_MONT_CTX **dst, BN_MONT_CTX **src) {
  BN_MONT_CTX_free(*dst);
  *dst = *src;
  *src = NULL;
}

static int rsa_generate_key_impl(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb) {
  /* Sizes are multiples of 128 bits, so each prime is a whole number of 64-bit words. */
  bits &= ~127;
  if (bits < 256) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (BN_num_bits(e_value) > 32) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }

  int ret = 0;
  int prime_bits = bits / 2;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    goto bn_err;
  }
  BN_CTX_start(ctx);
  BIGNUM *totient = BN_CTX_get(ctx);
  BIGNUM *pm1 = BN_CTX_get(ctx);
  BIGNUM *qm1 = BN_CTX_get(ctx);
  BIGNUM *sqrt2 = BN_CTX_get(ctx);
  BIGNUM *pow2_prime_bits_100 = BN_CTX_get(ctx);
  BIGNUM *pow2_prime_bits = BN_CTX_get(ctx);
  if (totient == NULL || pm1 == NULL || qm1 == NULL || sqrt2 == NULL ||
      pow2_prime_bits_100 == NULL || pow2_prime_bits == NULL ||
      !BN_set_bit(pow2_prime_bits_100, prime_bits - 100) ||
      !BN_set_bit(pow2_prime_bits, prime_bits) || !sqrt_two_bound(sqrt2, prime_bits)) {
    goto bn_err;
  }

  if ((rsa->n == NULL && (rsa->n = BN_new()) == NULL) ||
      (rsa->d == NULL && (rsa->d = BN_new()) == NULL) ||
      (rsa->e == NULL && (rsa->e = BN_new()) == NULL) ||
      (rsa->p == NULL && (rsa->p = BN_new()) == NULL) ||
      (rsa->q == NULL && (rsa->q = BN_new()) == NULL) ||
      (rsa->dmp1 == NULL && (rsa->dmp1 = BN_new()) == NULL) ||
      (rsa->dmq1 == NULL && (rsa->dmq1 = BN_new()) == NULL)) {
    goto bn_err;
  }
  if (!BN_copy(rsa->e, e_value)) {
    goto bn_err;
  }

  do {
    if (!generate_prime(rsa->p, prime_bits, rsa->e, NULL, sqrt2, pow2_prime_bits_100, ctx,
                        cb) ||
        !BN_GENCB_call(cb, 3, 0) ||
        !generate_prime(rsa->q, prime_bits, rsa->e, rsa->p, sqrt2, pow2_prime_bits_100, ctx,
                        cb) ||
        !BN_GENCB_call(cb, 3, 1)) {
      goto bn_err;
    }
    if (BN_cmp(rsa->p, rsa->q) < 0) {
      BIGNUM *tmp = rsa->p;
      rsa->p = rsa->q;
      rsa->q = tmp;
    }
    /* d = e^-1 mod lcm(p-1, q-1), computed in constant time. */
    int no_inverse;
    if (!bn_usub_consttime(pm1, rsa->p, BN_value_one()) ||
        !bn_usub_consttime(qm1, rsa->q, BN_value_one()) ||
        !bn_lcm_consttime(totient, pm1, qm1, ctx) ||
        !bn_mod_inverse_consttime(rsa->d, &no_inverse, rsa->e, totient, ctx)) {
      goto bn_err;
    }
    /* A small d is retried with two new primes; this is astronomically rare. */
  } while (BN_cmp(rsa->d, pow2_prime_bits) <= 0);

  if (!bn_mul_consttime(rsa->n, rsa->p, rsa->q, ctx) ||
      !bn_div_consttime(NULL, rsa->dmp1, rsa->d, pm1, (unsigned)prime_bits, ctx) ||
      !bn_div_consttime(NULL, rsa->dmq1, rsa->d, qm1, (unsigned)prime_bits, ctx)) {
    goto bn_err;
  }
  bn_set_minimal_width(rsa->n);
  if (BN_num_bits(rsa->n) != (unsigned)bits) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }

  /* Freezing builds iqmp and the derived values; the new key must then check out. */
  if (!freeze_private_key(rsa, ctx)) {
    goto bn_err;
  }
  if (!RSA_check_key(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;

bn_err:
  if (!ret) {
    OPENSSL_PUT_ERROR(RSA, ERR_LIB_BN);
  }
err:
  if (ctx != NULL) {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  return ret;
}

int RSA_generate_key_ex_maybe_fips(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb,
                                   int check_fips) {
  if (e_value == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* e of 1 keeps d at 1, which never exceeds the private-exponent bound: generation would
   * loop for ever. e below 3 is refused before any randomness is drawn. */
  if (BN_is_negative(e_value) || BN_cmp_word(e_value, 3) < 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }

  RSA *tmp = NULL;
  uint32_t err;
  int ret = 0;
  /* Only running out of candidates is worth another complete attempt. */
  for (int attempt = 0; attempt < 4; attempt++) {
    ERR_clear_error();
    tmp = RSA_new();
    if (tmp == NULL) {
      return 0;
    }
    if (rsa_generate_key_impl(tmp, bits, e_value, cb)) {
      break;
    }
    err = ERR_peek_error();
    RSA_free(tmp);
    tmp = NULL;
    if (ERR_GET_LIB(err) != ERR_LIB_RSA || ERR_GET_REASON(err) != RSA_R_TOO_MANY_ITERATIONS) {
      break;
    }
  }
  if (tmp == NULL) {
    return 0;
  }
  if (check_fips && !RSA_check_fips(tmp)) {
    goto out;
  }

  rsa_invalidate_key(rsa);
  replace_bignum(&rsa->n, &tmp->n);
  replace_bignum(&rsa->e, &tmp->e);
  replace_bignum(&rsa->d, &tmp->d);
  replace_bignum(&rsa->p, &tmp->p);
  replace_bignum(&rsa->q, &tmp->q);
  replace_bignum(&rsa->dmp1, &tmp->dmp1);
  replace_bignum(&rsa->dmq1, &tmp->dmq1);
  replace_bignum(&rsa->iqmp, &tmp->iqmp);
  replace_mont(&rsa->mont_n, &tmp->mont_n);
  replace_mont(&rsa->mont_p, &tmp->mont_p);
  replace_mont(&rsa->mont_q, &tmp->mont_q);
  replace_bignum(&rsa->d_fixed, &tmp->d_fixed);
  replace_bignum(&rsa->dmp1_fixed, &tmp->dmp1_fixed);
  replace_bignum(&rsa->dmq1_fixed, &tmp->dmq1_fixed);
  replace_bignum(&rsa->iqmp_mont, &tmp->iqmp_mont);
  rsa->private_key_frozen = tmp->private_key_frozen;
  ret = 1;

out:
  RSA_free(tmp);
  return ret;
}

int RSA_generate_key_ex(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb) {
  return RSA_generate_key_ex_maybe_fips(rsa, bits, e_value, cb, /*check_fips=*/0);
}

int RSA_generate_key_fips(RSA *rsa, int bits, BN_GENCB *cb) {
  /* FIPS 186-4 allows 2048, 3072 and (by SP 800-131A) larger multiples of 128. */
  if (bits < 2048 || bits % 128 != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  BIGNUM *e = BN_new();
  int ret = e != NULL && BN_set_word(e, RSA_F4) &&
            RSA_generate_key_ex_maybe_fips(rsa, bits, e, cb, /*check_fips=*/1);
  BN_free(e);
  return ret;
}
