/* The private operation x^d mod n: constant time, blinded, with the Chinese-remainder speed-up
 * when the key has its factors, and every result checked against the public exponent. The
 * per-key precomputation and the blinding cache live here. */

#include <openssl/rsa.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include "../bn/internal.h"
#include "internal.h"

/* Carries one big-endian input through range check, key freezing, blinding, exponentiation,
   verification and unblinding to a padded output. Freezing must come first, since the
   exponentiation and blinding steps read the Montgomery contexts and fixed-width exponents it
   stores on the key. Those derived values and the blinding pool are shared between threads and are
   built or changed under the key's lock. A blinding state is borrowed for one operation and handed
   back at its end, whether that operation succeeded or failed. */
int ensure_fixed_copy(BIGNUM **out, const BIGNUM *in, int width) {
  /* An existing copy is kept, so a caller that failed halfway can simply call again. */
  if (*out != NULL) {
    return 1;
  }
  BIGNUM *copy = BN_dup(in);
  /* The extra width holds leading zero words: a secret that happens to be short must not show its
     length through the time spent on it. */
  if (copy == NULL || !bn_resize_words(copy, (size_t)width)) {
    BN_free(copy);
    return 0;
  }
  *out = copy;
  return 1;
}

/* Fills in the derived values once per key. The read lock gives a cheap exit for the common case;
   otherwise the work runs under the write lock. A key without primes or without e gets just mont_n
   and d_fixed. */
int freeze_private_key(RSA *rsa, BN_CTX *ctx) {
  CRYPTO_MUTEX_lock_read(&rsa->lock);
  int frozen = rsa->private_key_frozen;
  CRYPTO_MUTEX_unlock_read(&rsa->lock);
  if (frozen) {
    return 1;
  }

  int ret = 0;
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  /* Another thread may have finished the work between the two locks, so the flag is read again. */
  if (rsa->private_key_frozen) {
    ret = 1;
    goto err;
  }
  if (rsa->mont_n == NULL) {
    rsa->mont_n = BN_MONT_CTX_new_for_modulus(rsa->n, ctx);
    if (rsa->mont_n == NULL) {
      goto err;
    }
  }
  const BIGNUM *n_fixed = &rsa->mont_n->N;
  if (rsa->d != NULL && !ensure_fixed_copy(&rsa->d_fixed, rsa->d, n_fixed->width)) {
    goto err;
  }
  if (rsa->e != NULL && rsa->p != NULL && rsa->q != NULL) {
    /* The primes are secret: their contexts are built in constant time. */
    if (rsa->mont_p == NULL) {
      rsa->mont_p = BN_MONT_CTX_new_consttime(rsa->p, ctx);
      if (rsa->mont_p == NULL) {
        goto err;
      }
    }
    if (rsa->mont_q == NULL) {
      rsa->mont_q = BN_MONT_CTX_new_consttime(rsa->q, ctx);
      if (rsa->mont_q == NULL) {
        goto err;
      }
    }
    if (rsa->dmp1 != NULL && rsa->dmq1 != NULL) {
      /* iqmp is q^-1 mod p. It is stored on the key after both steps succeed, so a failure leaves
         no half-computed value for a later call to pick up. */
      if (rsa->iqmp == NULL) {
        /* q may exceed p: reduce it first, in constant time. */
        BIGNUM *iqmp = BN_new();
        if (iqmp == NULL || !bn_div_consttime(NULL, iqmp, rsa->q, rsa->p, 0, ctx) ||
            !bn_mod_inverse_secret_prime(iqmp, iqmp, rsa->p, ctx, rsa->mont_p)) {
          BN_free(iqmp);
          goto err;
        }
        rsa->iqmp = iqmp;
      }
      if (!ensure_fixed_copy(&rsa->dmp1_fixed, rsa->dmp1, rsa->mont_p->N.width) ||
          !ensure_fixed_copy(&rsa->dmq1_fixed, rsa->dmq1, rsa->mont_q->N.width)) {
        goto err;
      }
      /* Kept in Montgomery form so that one Montgomery multiplication by a plain value cancels the
         extra R and yields a plain product. */
      if (rsa->iqmp_mont == NULL) {
        BIGNUM *iqmp_mont = BN_new();
        if (iqmp_mont == NULL ||
            !BN_to_montgomery(iqmp_mont, rsa->iqmp, rsa->mont_p, ctx)) {
          BN_free(iqmp_mont);
          goto err;
        }
        rsa->iqmp_mont = iqmp_mont;
      }
    }
  }
  /* Set last: after a failure the flag stays 0, and the next call resumes with whatever fields are
     still null. */
  rsa->private_key_frozen = 1;
  ret = 1;

err:
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}

/* Lends a blinding state that no other thread uses until it is released. The caller must keep the
   index, which tells the release how to dispose of the state. Returns null if allocation fails. */
BN_BLINDING *rsa_blinding_get(RSA *rsa, size_t *out_index) {
  BN_BLINDING *ret = NULL;
  CRYPTO_MUTEX_lock_write(&rsa->lock);

  uint64_t generation = 0;
  if (!CRYPTO_get_ube_generation_number(&generation)) {
    generation = 0;
  }
  /* A changed generation number invalidates the cached states, so blinding values from the earlier
     generation are not used again. */
  if (generation != rsa->blinding_generation) {
    for (size_t i = 0; i < rsa->num_blindings; i++) {
      BN_BLINDING_invalidate(rsa->blindings[i]);
    }
    rsa->blinding_generation = generation;
  }

  for (size_t i = 0; i < rsa->num_blindings; i++) {
    if (rsa->blindings_inuse[i] == 0) {
      rsa->blindings_inuse[i] = 1;
      *out_index = i;
      ret = rsa->blindings[i];
      goto out;
    }
  }

  if (rsa->num_blindings >= RSA_MAX_BLINDINGS) {
    /* All slots are lent out: a temporary state, freed after use. */
    *out_index = RSA_MAX_BLINDINGS;
    ret = BN_BLINDING_new();
    goto out;
  }

  /* The pool doubles up to the cap: 0 slots become 1, then 2, then 4. */
  size_t new_num = rsa->num_blindings == 0 ? 1 : rsa->num_blindings * 2;
  if (new_num > RSA_MAX_BLINDINGS) {
    new_num = RSA_MAX_BLINDINGS;
  }
  /* Both arrays are built aside and swapped in once complete, so a failed allocation leaves the
     old pool usable. */
  BN_BLINDING **new_blindings = OPENSSL_calloc(new_num, sizeof(BN_BLINDING *));
  uint8_t *new_inuse = OPENSSL_zalloc(new_num);
  if (new_blindings == NULL || new_inuse == NULL) {
    goto grow_err;
  }
  if (rsa->num_blindings > 0) {
    OPENSSL_memcpy(new_blindings, rsa->blindings, rsa->num_blindings * sizeof(BN_BLINDING *));
    OPENSSL_memcpy(new_inuse, rsa->blindings_inuse, rsa->num_blindings);
  }
  for (size_t i = rsa->num_blindings; i < new_num; i++) {
    new_blindings[i] = BN_BLINDING_new();
    if (new_blindings[i] == NULL) {
      /* Frees just the states made here; the lower entries still belong to the current pool. */
      for (size_t j = rsa->num_blindings; j < i; j++) {
        BN_BLINDING_free(new_blindings[j]);
      }
      goto grow_err;
    }
  }
  ret = new_blindings[rsa->num_blindings];
  new_inuse[rsa->num_blindings] = 1;
  *out_index = rsa->num_blindings;
  /* Only the pointer arrays are freed. The states move over at the same indices, so those lent to
     other threads stay valid. */
  OPENSSL_free(rsa->blindings);
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings = new_blindings;
  rsa->blindings_inuse = new_inuse;
  rsa->num_blindings = new_num;
  goto out;

grow_err:
  OPENSSL_free(new_blindings);
  OPENSSL_free(new_inuse);
  ret = NULL;

out:
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}

void rsa_blinding_release(RSA *rsa, BN_BLINDING *blinding, size_t index) {
  /* Pool indices stop at RSA_MAX_BLINDINGS - 1, so this value can only mean a temporary state. */
  if (index == RSA_MAX_BLINDINGS) {
    BN_BLINDING_free(blinding);
    return;
  }
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  rsa->blindings_inuse[index] = 0;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
}

/* r = I mod p for I < p * R_p, in constant time: Montgomery reduction (I R^-1), then one
 * Montgomery multiplication by R^2. */
static int mod_montgomery(BIGNUM *r, const BIGNUM *I, const BIGNUM *p,
                          const BN_MONT_CTX *mont_p, const BIGNUM *q, BN_CTX *ctx) {
  if (!bn_less_than_montgomery_R(q, mont_p)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  (void)p;
  return BN_from_montgomery(r, I, mont_p, ctx) && BN_to_montgomery(r, r, mont_p, ctx);
}

/* Exponentiates modulo each prime, then recombines as m1 + q * ((r0 - m1) * iqmp mod p). With p =
   11, q = 7, iqmp = 8 and residues 3 and 5: 3 - 5 is 9 mod 11, 9 * 8 is 6 mod 11, and 6 * 7 + 5 =
   47. The largest possible value is (p - 1) * q + q - 1 = n - 1, so no final reduction is needed. */
static int mod_exp_crt(BIGNUM *r0, const BIGNUM *I, RSA *rsa, BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *r1 = BN_CTX_get(ctx);
  BIGNUM *m1 = BN_CTX_get(ctx);
  BIGNUM *i_mod_p = BN_CTX_get(ctx);
  if (r1 == NULL || m1 == NULL || i_mod_p == NULL || !freeze_private_key(rsa, ctx)) {
    goto err;
  }
  const BIGNUM *p = rsa->p, *q = rsa->q;
  /* I < n = p q < q R_q, so one Montgomery reduction reduces it modulo q, and likewise p. */
  if (!mod_montgomery(r1, I, q, rsa->mont_q, p, ctx) ||
      !mod_montgomery(i_mod_p, I, p, rsa->mont_p, q, ctx) ||
      !BN_mod_exp_mont_consttime_x2(m1, r1, rsa->dmq1_fixed, q, rsa->mont_q, r0, i_mod_p,
                                    rsa->dmp1_fixed, p, rsa->mont_p, ctx) ||
      /* q may exceed p: reduce m1 modulo p before subtracting. */
      !mod_montgomery(r1, m1, p, rsa->mont_p, q, ctx) ||
      !bn_mod_sub_consttime(r0, r0, r1, p, ctx) ||
      !BN_mod_mul_montgomery(r0, r0, rsa->iqmp_mont, rsa->mont_p, ctx) ||
      !bn_mul_consttime(r0, r0, q, ctx) || !bn_uadd_consttime(r0, r0, m1) ||
      !bn_resize_words(r0, (size_t)rsa->mont_n->N.width)) {
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int rsa_default_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) {
  /* d is required even when the primes would allow the CRT path. */
  if (rsa->n == NULL || rsa->d == NULL) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  int ret = 0;
  BN_BLINDING *blinding = NULL;
  size_t blinding_index = 0;
  BN_CTX_start(ctx);
  BIGNUM *f = BN_CTX_get(ctx);
  BIGNUM *result = BN_CTX_get(ctx);
  BIGNUM *n_minus_one = BN_CTX_get(ctx);
  if (f == NULL || result == NULL || n_minus_one == NULL ||
      BN_bin2bn(in, len, f) == NULL || BN_copy(n_minus_one, rsa->n) == NULL ||
      !BN_sub_word(n_minus_one, 1)) {
    goto err;
  }
  /* 1 < f < n - 1: the two trivial fixed points and everything above are refused. The
   * comparison runs over the words in constant time; only its verdict is public. */
  {
    const size_t n_width = (size_t)n_minus_one->width;
    int in_range =
        BN_cmp_word(f, 1) > 0 &&
        bn_cmp_words_consttime(f->words, (size_t)f->width, n_minus_one->words, n_width) < 0;
    bn_declassify(&in_range, sizeof(in_range));
    if (!in_range) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
      goto err;
    }
  }
  if (!freeze_private_key(rsa, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }

  /* Either flag turns blinding off. */
  const int do_blinding = (rsa->flags & (RSA_FLAG_NO_BLINDING | RSA_FLAG_NO_PUBLIC_EXPONENT)) == 0;
  if (rsa->e == NULL && do_blinding) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_NO_PUBLIC_EXPONENT);
    goto err;
  }
  if (do_blinding) {
    blinding = rsa_blinding_get(rsa, &blinding_index);
    if (blinding == NULL) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto err;
    }
    /* Blinding turns f into f * r^e, so the exponentiation yields f^d * r. With n = 33, e = 3, d =
       7, f = 2 and r = 5, f becomes 19, 19^7 is 13, and dividing by 5 gives 29, which is 2^7 mod
       33. */
    if (!bn_resize_words(f, (size_t)rsa->mont_n->N.width) ||
        !BN_BLINDING_convert(f, blinding, rsa->e, rsa->mont_n, ctx)) {
      goto err;
    }
  }

  if (rsa->p != NULL && rsa->q != NULL && rsa->e != NULL && rsa->dmp1 != NULL &&
      rsa->dmq1 != NULL && rsa->iqmp != NULL && rsa->mont_p != NULL && rsa->mont_q != NULL &&
      rsa->iqmp_mont != NULL &&
      /* Both primes of one word width, or the reductions above do not hold. */
      bn_less_than_montgomery_R(rsa->q, rsa->mont_p) &&
      bn_less_than_montgomery_R(rsa->p, rsa->mont_q)) {
    if (!mod_exp_crt(result, f, rsa, ctx)) {
      goto err;
    }
  } else if (!BN_mod_exp_mont_consttime(result, f, rsa->d_fixed, rsa->n, ctx, rsa->mont_n)) {
    goto err;
  }

  /* A fault in the exponentiation (CRT especially) would leak a factor: check the result
   * against e before anything leaves. */
  if (rsa->e != NULL) {
    BIGNUM *vrfy = BN_CTX_get(ctx);
    if (vrfy == NULL ||
        !BN_mod_exp_mont(vrfy, result, rsa->e, rsa->n, ctx, rsa->mont_n)) {
      goto err;
    }
    /* f is still blinded here, and so is the result, so the two match: in the example above, 13^3
       mod 33 is 19. Unblinding therefore has to wait until after this check. */
    int equal = BN_equal_consttime(vrfy, f);
    bn_declassify(&equal, sizeof(equal));
    if (!equal) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto err;
    }
  }
  if (do_blinding && !BN_BLINDING_invert(result, blinding, rsa->mont_n, ctx)) {
    goto err;
  }
  /* Left-pads with zeros to exactly len bytes, and fails if the result does not fit. */
  if (!BN_bn2bin_padded(out, len, result)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  /* Still null if the failure came before a state was borrowed. */
  if (blinding != NULL) {
    rsa_blinding_release(rsa, blinding, blinding_index);
  }
  return ret;
}

/* A key whose method supplies its own transform bypasses the checks, blinding and verification
   above. */
int rsa_private_transform_no_self_test(RSA *rsa, uint8_t *out, const uint8_t *in,
                                       size_t len) {
  if (rsa->method->private_transform != NULL) {
    return rsa->method->private_transform(rsa, out, in, len);
  }
  return rsa_default_private_transform(rsa, out, in, len);
}

int rsa_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) {
  return rsa_private_transform_no_self_test(rsa, out, in, len);
}
