/* Key checks: whether an RSA record is consistent and within the limits the library accepts,
 * the stricter public-key validation with its pairwise signing test, and the checked
 * constructors built on them. */

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "../bn/internal.h"
#include "internal.h"

/* The widest modulus any check accepts. */
#define RSA_MAX_MODULUS_BITS 16384

/* Classifies a key by which fields are set, without looking at their values. The CRT numbers count
   as one group and so do the factors, and a partly filled group matches no case: n, e, d and p
   without q is INVALID. The result decides which checks RSA_check_key and RSA_check_fips run. */
int determine_key_type_for_checking(const RSA *rsa) {
  if (rsa->n == NULL) {
    return RSA_KEY_TYPE_INVALID;
  }
  const int has_e = rsa->e != NULL, has_d = rsa->d != NULL;
  const int has_factors = rsa->p != NULL && rsa->q != NULL;
  const int any_factor = rsa->p != NULL || rsa->q != NULL;
  const int has_crt = rsa->dmp1 != NULL && rsa->dmq1 != NULL && rsa->iqmp != NULL;
  const int any_crt = rsa->dmp1 != NULL || rsa->dmq1 != NULL || rsa->iqmp != NULL;
  if (has_e && !has_d && !any_factor && !any_crt) {
    return RSA_KEY_TYPE_PUBLIC;
  }
  if (has_e && has_d && !any_factor && !any_crt) {
    return RSA_KEY_TYPE_PRIVATE;
  }
  if (has_e && has_d && has_factors && !any_crt) {
    return RSA_KEY_TYPE_PRIVATE_WITH_FACTORS;
  }
  if (has_e && has_d && has_factors && has_crt) {
    return RSA_KEY_TYPE_PRIVATE_CRT;
  }
  /* A key without e is recognised only as bare n and d; factors or CRT values next to a missing e
     fall through to INVALID. */
  if (!has_e && has_d && !any_factor && !any_crt) {
    return RSA_KEY_TYPE_PRIVATE_NO_E;
  }
  return RSA_KEY_TYPE_INVALID;
}

/* Checks n and e alone, so it serves public and private keys. The public operations also run it
   before exponentiating, where the size limits on n and e bound the work. */
int is_public_component_of_rsa_key_good(const RSA *rsa) {
  if (rsa->n == NULL) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (BN_num_bits(rsa->n) > RSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  /* The modulus has to be odd, as a product of odd primes is, and Montgomery arithmetic works only
     with an odd modulus. */
  if (BN_is_zero(rsa->n) || BN_is_negative(rsa->n) || !BN_is_odd(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  /* A missing e passes only when the record was marked for it; the remaining tests read e and must
     not be reached with NULL. */
  if (rsa->e == NULL) {
    if (rsa->flags & RSA_FLAG_NO_PUBLIC_EXPONENT) {
      return 1;
    }
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  /* The value 1 has a single bit and would leave the message unchanged, so 3 is the smallest
     exponent accepted. */
  if (BN_is_negative(rsa->e) || !BN_is_odd(rsa->e) || BN_num_bits(rsa->e) <= 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  /* With the flag, e may have any size below n. Without it the limit is 33 bits, which keeps
     public operations cheap: 65537 has 17 bits and passes. */
  if (rsa->flags & RSA_FLAG_LARGE_PUBLIC_EXPONENT) {
    if (bn_cmp_words_consttime(rsa->e->words, (size_t)rsa->e->width, rsa->n->words,
                               (size_t)rsa->n->width) >= 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
      return 0;
    }
  } else if (BN_num_bits(rsa->e) > 33) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  return 1;
}

/* r = (d * e) mod m with m's bit length as the public width of the division. */
static int mod_product_consttime(BIGNUM *r, const BIGNUM *d, const BIGNUM *e, const BIGNUM *m,
                                 BIGNUM *tmp, BN_CTX *ctx) {
  /* The product goes through tmp, so tmp must differ from the operands that are still needed; only
     the remainder is kept. The bit length of m is treated as public, the values are not. */
  return bn_mul_consttime(tmp, d, e, ctx) &&
         bn_div_consttime(NULL, r, tmp, m, (unsigned)BN_num_bits(m), ctx);
}

/* The factor checks of a key with p and q; with |crt| also dmp1, dmq1 and iqmp. */
static int check_factors(const RSA *rsa, int crt, BN_CTX *ctx) {
  /* p and q below n bound the work of the product. */
  if (BN_is_negative(rsa->p) || BN_is_negative(rsa->q) ||
      bn_cmp_words_consttime(rsa->p->words, (size_t)rsa->p->width, rsa->n->words,
                             (size_t)rsa->n->width) >= 0 ||
      bn_cmp_words_consttime(rsa->q->words, (size_t)rsa->q->width, rsa->n->words,
                             (size_t)rsa->n->width) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  /* Everything from here leaves through err, which closes the BN_CTX frame; ret stays 0 until the
     last required test has passed. */
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *pm1 = BN_CTX_get(ctx);
  BIGNUM *qm1 = BN_CTX_get(ctx);
  BIGNUM *de_p = BN_CTX_get(ctx);
  BIGNUM *de_q = BN_CTX_get(ctx);
  /* Checking the last number is enough, because once BN_CTX_get fails, later calls on that context
     fail too. */
  if (de_q == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto err;
  }
  if (!bn_mul_consttime(tmp, rsa->p, rsa->q, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto err;
  }
  /* As both factors are below n, equality also rules out 1 as a factor, and an odd n makes both
     odd. So p-1 and q-1 are at least 2 and can be divided by below. */
  if (!BN_equal_consttime(tmp, rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_N_NOT_EQUAL_P_Q);
    goto err;
  }
  /* d e = 1 modulo p-1 and q-1: d may be reduced by lcm(p-1, q-1), by (p-1)(q-1), or not at
   * all. */
  if (!BN_sub(pm1, rsa->p, BN_value_one()) || !BN_sub(qm1, rsa->q, BN_value_one())) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto err;
  }
  /* With p = 11, q = 5 and e = 3, both d = 27 and d = 7 pass: 81 and 21 each leave 1 modulo 10 and
     modulo 4. */
  if (!mod_product_consttime(de_p, rsa->d, rsa->e, pm1, tmp, ctx) ||
      !mod_product_consttime(de_q, rsa->d, rsa->e, qm1, tmp, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto err;
  }
  if (!BN_is_one(de_p) || !BN_is_one(de_q)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_D_E_NOT_CONGRUENT_TO_1);
    goto err;
  }
  /* Without CRT values the key is complete at this point; the shared exit is used for success as
     well. */
  if (!crt) {
    ret = 1;
    goto err;
  }
  /* Recomputes the CRT exponents as d mod (p-1) and d mod (q-1), reusing de_p and de_q. For p =
     11, q = 5, d = 27 they are 7 and 3. */
  if (!bn_div_consttime(NULL, de_p, rsa->d, pm1, (unsigned)BN_num_bits(pm1), ctx) ||
      !bn_div_consttime(NULL, de_q, rsa->d, qm1, (unsigned)BN_num_bits(qm1), ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto err;
  }
  /* iqmp has to be fully reduced, so a value that is right modulo p but not below p is refused. */
  if (!BN_equal_consttime(de_p, rsa->dmp1) || !BN_equal_consttime(de_q, rsa->dmq1) ||
      BN_is_negative(rsa->iqmp) ||
      bn_cmp_words_consttime(rsa->iqmp->words, (size_t)rsa->iqmp->width, rsa->p->words,
                             (size_t)rsa->p->width) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    goto err;
  }
  /* iqmp is the inverse of q modulo p, so the product must leave 1: for p = 11 and q = 5 it is 9,
     as 45 = 4 * 11 + 1. */
  if (!bn_mul_consttime(tmp, rsa->iqmp, rsa->q, ctx) ||
      !bn_div_consttime(NULL, tmp, tmp, rsa->p, (unsigned)BN_num_bits(rsa->p), ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto err;
  }
  if (!BN_is_one(tmp)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

/* Runs the tests that the present fields allow. Keys without factors stop after the n and e
   checks; d is compared with e only when p and q are there. Returns 1 for a key that passes and 0,
   with an error queued, for one that does not. */
int RSA_check_key(const RSA *rsa) {
  if (rsa == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const int kind = determine_key_type_for_checking(rsa);
  if (kind == RSA_KEY_TYPE_INVALID) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  /* A key with no e gets past this only with RSA_FLAG_NO_PUBLIC_EXPONENT set, even though its type
     was recognised above. */
  if (!is_public_component_of_rsa_key_good(rsa)) {
    return 0;
  }
  if (kind != RSA_KEY_TYPE_PRIVATE_WITH_FACTORS && kind != RSA_KEY_TYPE_PRIVATE_CRT) {
    return 1;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  const int ret = check_factors(rsa, kind == RSA_KEY_TYPE_PRIVATE_CRT, ctx);
  BN_CTX_free(ctx);
  return ret;
}

/* The product of the odd primes from 3 to 751: 1037 bits. */
#define SMALL_FACTORS_WORDS 17
/* Storage behind g_small_factors, least significant word first. Both are written once under
   g_small_factors_once and only read afterwards, so read them through rsa_small_factors. */
static BN_ULONG g_small_factors_words[SMALL_FACTORS_WORDS];
static BIGNUM g_small_factors;
static CRYPTO_once_t g_small_factors_once = CRYPTO_ONCE_INIT;

void g_small_factors_init(void) {
  /* Multiplies the primes in word by word, each below 2^10, so no step can overflow the 17
   * words. */
  BN_ULONG *w = g_small_factors_words;
  /* Starts from the empty product; the other words are zero as static data. */
  w[0] = 1;
  for (BN_ULONG candidate = 3; candidate <= 751; candidate += 2) {
    int prime = 1;
    /* Trial division by odd numbers up to the square root. For 3 the loop body never runs, as 9 >
       3, so it counts as prime; 9 is struck out by f = 3. */
    for (BN_ULONG f = 3; f * f <= candidate; f += 2) {
      if (candidate % f == 0) {
        prime = 0;
        break;
      }
    }
    if (!prime) {
      continue;
    }
    BN_ULONG carry = 0;
    for (size_t i = 0; i < SMALL_FACTORS_WORDS; i++) {
      /* One step of long multiplication. The carry stays below the multiplier, so the 128-bit sum
         cannot overflow; the low half stays in place and the high half moves on to the next word. */
      const unsigned __int128 t = (unsigned __int128)w[i] * candidate + carry;
      w[i] = (BN_ULONG)t;
      carry = (BN_ULONG)(t >> 64);
    }
  }
  bn_set_static_words(&g_small_factors, g_small_factors_words, SMALL_FACTORS_WORDS);
}

/* The first caller builds the product and concurrent callers wait for it. The result is shared and
   must be neither modified nor freed. */
const BIGNUM *rsa_small_factors(void) {
  CRYPTO_once(&g_small_factors_once, g_small_factors_init);
  return &g_small_factors;
}

/* Proves that the private and public halves belong together by using both. The caller keeps its
   reference to rsa; the envelope takes its own and gives it back when freed. */
int rsa_key_fips_pairwise_consistency_test_signing(RSA *rsa) {
  /* Signs the one-byte message 0 with SHA-256 through the key envelope's digest-sign (PKCS #1
   * v1.5 by default) and verifies it the same way. */
  static const uint8_t kMessage[1] = {0};
  int ret = 0;
  uint8_t *sig = NULL;
  size_t sig_len = 0;
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  EVP_PKEY *pkey = EVP_PKEY_new();
  /* The first EVP_DigestSign gets no buffer and reports the size needed, the second signs and sets
     the real length. The allocation asks for at least one byte, so a NULL result means only that
     memory ran out. */
  if (pkey == NULL || !EVP_PKEY_set1_RSA(pkey, rsa) ||
      !EVP_DigestSignInit(&md_ctx, NULL, EVP_sha256(), NULL, pkey) ||
      !EVP_DigestSign(&md_ctx, NULL, &sig_len, kMessage, sizeof(kMessage)) ||
      (sig = OPENSSL_malloc(sig_len == 0 ? 1 : sig_len)) == NULL ||
      !EVP_DigestSign(&md_ctx, sig, &sig_len, kMessage, sizeof(kMessage))) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  /* The context is emptied here so that it can be initialised again for verifying; the same two
     calls at err then work on whatever state it was left in. */
  EVP_MD_CTX_cleanse(&md_ctx);
  EVP_MD_CTX_cleanup(&md_ctx);
  ret = EVP_DigestVerifyInit(&md_ctx, NULL, EVP_sha256(), NULL, pkey) &&
        EVP_DigestVerify(&md_ctx, sig, sig_len, kMessage, sizeof(kMessage)) == 1;

err:
  EVP_MD_CTX_cleanse(&md_ctx);
  EVP_MD_CTX_cleanup(&md_ctx);
  EVP_PKEY_free(pkey);
  OPENSSL_free(sig);
  return ret;
}

/* The public-key validation of RSA_check_fips: an e of 17 to 256 bits, odd n and e, no small
 * factor and a composite n that is no prime power. */
static int fips_public_key_valid(const RSA *rsa, BN_CTX *ctx) {
  /* e must not be NULL here; RSA_check_fips has already turned away keys without it. An odd number
     of 17 bits is at least 65537, so 65535 with its 16 bits fails. The upper limit of 256 matters
     only with RSA_FLAG_LARGE_PUBLIC_EXPONENT, since RSA_check_key stops other keys at 33 bits. */
  const unsigned e_bits = BN_num_bits(rsa->e);
  if (e_bits <= 16 || e_bits > 256 || !BN_is_odd(rsa->n) || !BN_is_odd(rsa->e)) {
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *g = BN_CTX_get(ctx);
  enum bn_primality_result_t primality;
  /* Cheap test first: a gcd other than 1 with the small primes settles the matter before the
     costly primality test. A prime n or a power of one prime is rejected as well, as neither is a
     product of two distinct primes. */
  if (g != NULL && BN_gcd(g, rsa->n, rsa_small_factors(), ctx) && BN_is_one(g) &&
      BN_enhanced_miller_rabin_primality_test(&primality, rsa->n, 0, ctx, NULL) &&
      primality == bn_non_prime_power_composite) {
    ret = 1;
  }
  BN_CTX_end(ctx);
  return ret;
}

/* Adds the stricter tests on top of RSA_check_key, which goes first so that n is known to be odd
   and of bounded size before the primality work. Keys without e are refused, as the validation
   needs it. */
int RSA_check_fips(RSA *rsa) {
  if (rsa == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const int kind = determine_key_type_for_checking(rsa);
  if (kind == RSA_KEY_TYPE_PRIVATE_NO_E || kind == RSA_KEY_TYPE_INVALID) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!RSA_check_key(rsa)) {
    return 0;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  const int valid = fips_public_key_valid(rsa, ctx);
  BN_CTX_free(ctx);
  if (!valid) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  /* A public key cannot sign, so the pairwise test is only for keys that carry d. */
  if (kind != RSA_KEY_TYPE_PUBLIC && !rsa_key_fips_pairwise_consistency_test_signing(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  return 1;
}

/* Copies each given value into the new record, which must still lack them. */
static int copy_values(BIGNUM **const slots[], const BIGNUM *const values[], size_t count) {
  /* All inputs are examined before the first copy, so a missing value leaves the record untouched. */
  for (size_t i = 0; i < count; i++) {
    if (values[i] == NULL) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
      return 0;
    }
  }
  for (size_t i = 0; i < count; i++) {
    *slots[i] = BN_dup(values[i]);
    /* Copies made so far stay in the record; the caller releases them by freeing it. */
    if (*slots[i] == NULL) {
      return 0;
    }
  }
  return 1;
}

/* A new record with copies of |count| values in key order (n, e, d, p, q, dmp1, dmq1, iqmp,
 * or n, d for a key without e), the given flags, and a passing RSA_check_key. */
static RSA *new_checked_key(int flags, const BIGNUM *const values[], size_t count, int no_e) {
  RSA *rsa = RSA_new();
  if (rsa == NULL) {
    return NULL;
  }
  /* Flags go in before the check because they decide how e is judged: a large e or a missing one
     passes only with its flag. */
  rsa->flags |= flags;
  BIGNUM **const all_slots[] = {&rsa->n, &rsa->e, &rsa->d, &rsa->p,
                                &rsa->q, &rsa->dmp1, &rsa->dmq1, &rsa->iqmp};
  BIGNUM **const no_e_slots[] = {&rsa->n, &rsa->d};
  /* values[i] goes to slot i, so a count of 2 fills n and e and a count of 3 adds d. The key
     without e needs its own list, or d would land in the slot for e. */
  if (!copy_values(no_e ? no_e_slots : all_slots, values, count) || !RSA_check_key(rsa)) {
    RSA_free(rsa);
    return NULL;
  }
  return rsa;
}

/* The caller keeps n and e, as these constructors store copies, and gets NULL when a value is
   missing or the check fails. */
RSA *RSA_new_public_key(const BIGNUM *n, const BIGNUM *e) {
  const BIGNUM *const values[] = {n, e};
  return new_checked_key(0, values, 2, 0);
}

RSA *RSA_new_public_key_large_e(const BIGNUM *n, const BIGNUM *e) {
  const BIGNUM *const values[] = {n, e};
  return new_checked_key(RSA_FLAG_LARGE_PUBLIC_EXPONENT, values, 2, 0);
}

/* All eight values are required. A key lacking the CRT part goes through
   RSA_new_private_key_no_crt. */
RSA *RSA_new_private_key(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                         const BIGNUM *q, const BIGNUM *dmp1, const BIGNUM *dmq1,
                         const BIGNUM *iqmp) {
  const BIGNUM *const values[] = {n, e, d, p, q, dmp1, dmq1, iqmp};
  return new_checked_key(0, values, 8, 0);
}

RSA *RSA_new_private_key_large_e(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d,
                                 const BIGNUM *p, const BIGNUM *q, const BIGNUM *dmp1,
                                 const BIGNUM *dmq1, const BIGNUM *iqmp) {
  const BIGNUM *const values[] = {n, e, d, p, q, dmp1, dmq1, iqmp};
  return new_checked_key(RSA_FLAG_LARGE_PUBLIC_EXPONENT, values, 8, 0);
}

/* With no factors to test against, the check covers n and e but not whether d matches e. */
RSA *RSA_new_private_key_no_crt(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d) {
  const BIGNUM *const values[] = {n, e, d};
  return new_checked_key(0, values, 3, 0);
}

/* The flag records that e is absent on purpose. Public operations refuse such a key. */
RSA *RSA_new_private_key_no_e(const BIGNUM *n, const BIGNUM *d) {
  const BIGNUM *const values[] = {n, d};
  return new_checked_key(RSA_FLAG_NO_PUBLIC_EXPONENT, values, 2, 1);
}
