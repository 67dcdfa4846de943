/* Diffie-Hellman keys: the record, parameter and public-value checks, key generation and the
 * shared secret. */

#include <openssl/dh.h>

#include <string.h>

#include <openssl/bn.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../bn/internal.h"
#include "internal.h"

DH *DH_new(void) {
  DH *dh = OPENSSL_zalloc(sizeof(DH));
  if (dh == NULL) {
    return NULL;
  }
  CRYPTO_MUTEX_init(&dh->lock);
  dh->refs = 1;
  return dh;
}

void DH_free(DH *dh) {
  if (dh == NULL || !CRYPTO_refcount_dec_and_test_zero(&dh->refs)) {
    return;
  }
  BN_MONT_CTX_free(dh->mont_p);
  BN_clear_free(dh->p);
  BN_clear_free(dh->g);
  BN_clear_free(dh->q);
  BN_clear_free(dh->pub_key);
  BN_clear_free(dh->priv_key);
  CRYPTO_MUTEX_cleanup(&dh->lock);
  OPENSSL_free(dh);
}

int DH_up_ref(DH *dh) {
  CRYPTO_refcount_inc(&dh->refs);
  return 1;
}

const BIGNUM *DH_get0_p(const DH *dh) { return dh->p; }
const BIGNUM *DH_get0_q(const DH *dh) { return dh->q; }
const BIGNUM *DH_get0_g(const DH *dh) { return dh->g; }
const BIGNUM *DH_get0_pub_key(const DH *dh) { return dh->pub_key; }
const BIGNUM *DH_get0_priv_key(const DH *dh) { return dh->priv_key; }

void DH_get0_key(const DH *dh, const BIGNUM **out_pub_key, const BIGNUM **out_priv_key) {
  if (out_pub_key != NULL) {
    *out_pub_key = dh->pub_key;
  }
  if (out_priv_key != NULL) {
    *out_priv_key = dh->priv_key;
  }
}

void DH_get0_pqg(const DH *dh, const BIGNUM **out_p, const BIGNUM **out_q,
                 const BIGNUM **out_g) {
  if (out_p != NULL) {
    *out_p = dh->p;
  }
  if (out_q != NULL) {
    *out_q = dh->q;
  }
  if (out_g != NULL) {
    *out_g = dh->g;
  }
}

int DH_set0_key(DH *dh, BIGNUM *pub_key, BIGNUM *priv_key) {
  if (pub_key != NULL) {
    BN_free(dh->pub_key);
    dh->pub_key = pub_key;
  }
  if (priv_key != NULL) {
    BN_free(dh->priv_key);
    dh->priv_key = priv_key;
  }
  return 1;
}

int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g) {
  if ((dh->p == NULL && p == NULL) || (dh->g == NULL && g == NULL)) {
    return 0;
  }
  if (p != NULL) {
    BN_free(dh->p);
    dh->p = p;
  }
  if (q != NULL) {
    BN_free(dh->q);
    dh->q = q;
  }
  if (g != NULL) {
    BN_free(dh->g);
    dh->g = g;
  }
  /* The parameters changed: the cached context of the old p must go. */
  BN_MONT_CTX_free(dh->mont_p);
  dh->mont_p = NULL;
  return 1;
}

int DH_set_length(DH *dh, unsigned priv_length) {
  dh->priv_length = priv_length;
  return 1;
}

void DH_clear_flags(DH *dh, int flags) {
  (void)dh;
  (void)flags;
}

int DH_bits(const DH *dh) { return (int)BN_num_bits(dh->p); }

unsigned DH_num_bits(const DH *dh) { return BN_num_bits(dh->p); }

int DH_size(const DH *dh) { return (int)BN_num_bytes(dh->p); }

int dh_check_params_fast(const DH *dh) {
  if (dh->p == NULL || dh->g == NULL || BN_is_negative(dh->p) || BN_is_zero(dh->p) ||
      !BN_is_odd(dh->p) || BN_num_bits(dh->p) > OPENSSL_DH_MAX_MODULUS_BITS ||
      (dh->q != NULL && (BN_is_negative(dh->q) || BN_cmp(dh->q, dh->p) > 0)) ||
      BN_is_negative(dh->g) || BN_is_zero(dh->g) || BN_cmp(dh->g, dh->p) >= 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

int DH_check_pub_key(const DH *dh, const BIGNUM *pub_key, int *out_flags) {
  *out_flags = 0;
  if (!dh_check_params_fast(dh)) {
    return 0;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  BN_CTX_start(ctx);
  int ok = 0;
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == NULL || !BN_set_word(tmp, 1)) {
    goto err;
  }
  if (BN_cmp(pub_key, tmp) <= 0) {
    *out_flags |= DH_CHECK_PUBKEY_TOO_SMALL;
  }
  if (!BN_copy(tmp, dh->p) || !BN_sub_word(tmp, 1)) {
    goto err;
  }
  if (BN_cmp(pub_key, tmp) >= 0) {
    *out_flags |= DH_CHECK_PUBKEY_TOO_LARGE;
  }
  if (dh->q != NULL) {
    /* A value in the subgroup satisfies y^q = 1 mod p. A value outside [0, p) is in no
     * subgroup; it is flagged without the exponentiation, which would refuse it as an
     * unreduced input and leave a spurious error. */
    if (BN_is_negative(pub_key) || BN_cmp(pub_key, dh->p) >= 0) {
      *out_flags |= DH_CHECK_PUBKEY_INVALID;
    } else if (dh_is_known_safe_prime_group(dh->p, dh->q)) {
      /* p is a published prime and q = (p - 1) / 2, so y^q mod p is the Legendre symbol of y
       * (Euler's criterion): 1 exactly for the squares. The Jacobi symbol gives it without an
       * exponentiation; y is public, so its variable time reveals nothing. */
      const int symbol = bn_jacobi(pub_key, dh->p, ctx);
      if (symbol < -1) {
        goto err;
      }
      if (symbol != 1) {
        *out_flags |= DH_CHECK_PUBKEY_INVALID;
      }
    } else {
      if (!bn_mod_exp_mont_vartime(tmp, pub_key, dh->q, dh->p, ctx, NULL)) {
        goto err;
      }
      if (!BN_is_one(tmp)) {
        *out_flags |= DH_CHECK_PUBKEY_INVALID;
      }
    }
  }
  ok = 1;

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

int dh_group_matches(const BIGNUM *p, const BIGNUM *q, const BN_ULONG *words, size_t num) {
  if (BN_is_negative(p) || (size_t)p->width != num ||
      CRYPTO_memcmp(p->words, words, num * sizeof(BN_ULONG)) != 0) {
    return 0;
  }
  if (q == NULL) {
    return 1;
  }
  if (BN_is_negative(q) || (size_t)q->width != num) {
    return 0;
  }
  /* q must be (p-1)/2: word by word, p shifted right by one. */
  BN_ULONG diff = 0;
  for (size_t i = 0; i < num; i++) {
    BN_ULONG expect = words[i] >> 1;
    if (i + 1 < num) {
      expect |= words[i + 1] << (BN_BITS2 - 1);
    }
    diff |= expect ^ q->words[i];
  }
  return diff == 0;
}

int dh_is_known_safe_prime_group(const BIGNUM *p, const BIGNUM *q) {
  const size_t num = (BN_num_bits(p) + BN_BITS2 - 1) / BN_BITS2;
  for (size_t i = 0; i < kDHFFDHEGroupCount; i++) {
    if (kDHFFDHEGroups[i].num == num) {
      if (dh_group_matches(p, q, kDHFFDHEGroups[i].words, num)) {
        return 1;
      }
      break;
    }
  }
  for (size_t i = 0; i < kDHMODPGroupCount; i++) {
    if (kDHMODPGroups[i].num == num) {
      return dh_group_matches(p, q, kDHMODPGroups[i].words, num);
    }
  }
  return 0;
}

int DH_check(const DH *dh, int *out_flags) {
  *out_flags = 0;
  if (!dh_check_params_fast(dh)) {
    return 0;
  }
  /* The published safe-prime groups with generator 2 need no primality tests. */
  if (BN_is_word(dh->g, 2) && dh_is_known_safe_prime_group(dh->p, dh->q)) {
    return 1;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  BN_CTX_start(ctx);
  int ok = 0, is_prime;
  BIGNUM *t1 = BN_CTX_get(ctx);
  BIGNUM *t2 = BN_CTX_get(ctx);
  if (t1 == NULL || t2 == NULL) {
    goto err;
  }
  if (dh->q != NULL) {
    if (BN_cmp(dh->p, dh->q) <= 0) {
      *out_flags |= DH_CHECK_INVALID_Q_VALUE;
    } else {
      if (BN_cmp(dh->g, BN_value_one()) <= 0 || BN_cmp(dh->g, dh->p) >= 0) {
        *out_flags |= DH_CHECK_NOT_SUITABLE_GENERATOR;
      } else {
        if (!bn_mod_exp_mont_vartime(t1, dh->g, dh->q, dh->p, ctx, NULL)) {
          goto err;
        }
        if (!BN_is_one(t1)) {
          *out_flags |= DH_CHECK_NOT_SUITABLE_GENERATOR;
        }
      }
      if (!BN_primality_test(&is_prime, dh->q, 64, ctx, 0, NULL)) {
        goto err;
      }
      if (!is_prime) {
        *out_flags |= DH_CHECK_Q_NOT_PRIME;
      }
      if (!BN_div(t1, t2, dh->p, dh->q, ctx)) {
        goto err;
      }
      if (!BN_is_one(t2)) {
        *out_flags |= DH_CHECK_INVALID_Q_VALUE;
      }
    }
  }
  if (!BN_primality_test(&is_prime, dh->p, 64, ctx, 0, NULL)) {
    goto err;
  }
  if (!is_prime) {
    *out_flags |= DH_CHECK_P_NOT_PRIME;
  } else if (dh->q == NULL) {
    if (!BN_rshift1(t1, dh->p) || !BN_primality_test(&is_prime, t1, 64, ctx, 0, NULL)) {
      goto err;
    }
    if (!is_prime) {
      *out_flags |= DH_CHECK_P_NOT_SAFE_PRIME;
    }
  }
  ok = 1;

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

/* A bound on the private value that key generation keeps: below q when q is present, else
 * below 2^priv_length when that is set and meaningful, else below (p-1)/2. It is public, a
 * function of the parameters alone. */
static unsigned dh_private_value_bits(const DH *dh) {
  const unsigned p_bits = BN_num_bits(dh->p);
  if (dh->q != NULL) {
    return BN_num_bits(dh->q);
  }
  if (dh->priv_length != 0 && dh->priv_length < p_bits - 1) {
    return dh->priv_length;
  }
  return p_bits - 1;
}

/* out = base^priv_key mod p in constant time. The scan runs over the private value's public
 * bound rather than its whole words (a 225-bit value in four words: 225 bits, not 256), which
 * hides as much. A value set from outside that breaks the bound only learns that verdict and
 * takes the whole-width scan. */
static int dh_exp_private(const DH *dh, BIGNUM *out, const BIGNUM *base,
                          const BIGNUM *priv_key, BN_CTX *ctx) {
  const unsigned bits = dh_private_value_bits(dh);
  if (bn_secret_below_bits(priv_key, bits)) {
    return bn_mod_exp_mont_consttime_bits(out, base, priv_key, bits, dh->p, ctx, dh->mont_p);
  }
  return BN_mod_exp_mont_consttime(out, base, priv_key, dh->p, ctx, dh->mont_p);
}

int DH_generate_key(DH *dh) {
  if (!dh_check_params_fast(dh)) {
    return 0;
  }
  int ok = 0;
  int generate_new_key = 0;
  BIGNUM *pub_key = NULL, *priv_key = NULL;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    goto err;
  }
  if (dh->priv_key == NULL) {
    priv_key = BN_new();
    if (priv_key == NULL) {
      goto err;
    }
    generate_new_key = 1;
  } else {
    priv_key = dh->priv_key;
  }
  if (dh->pub_key == NULL) {
    pub_key = BN_new();
    if (pub_key == NULL) {
      goto err;
    }
  } else {
    pub_key = dh->pub_key;
  }
  if (!BN_MONT_CTX_set_locked(&dh->mont_p, &dh->lock, dh->p, ctx)) {
    goto err;
  }
  if (generate_new_key) {
    if (dh->q != NULL) {
      if (!BN_rand_range_ex(priv_key, 1, dh->q)) {
        goto err;
      }
    } else {
      /* Without q the exponent is drawn below 2^priv_length when that is set and
       * meaningful, else below (p-1)/2. */
      BN_CTX_start(ctx);
      BIGNUM *limit = BN_CTX_get(ctx);
      int ok_limit;
      const unsigned p_bits = BN_num_bits(dh->p);
      if (limit == NULL) {
        ok_limit = 0;
      } else if (dh->priv_length != 0 && dh->priv_length < p_bits - 1) {
        BN_zero(limit);
        ok_limit = BN_set_bit(limit, (int)dh->priv_length);
      } else {
        ok_limit = BN_rshift1(limit, dh->p);
      }
      ok_limit = ok_limit && BN_rand_range_ex(priv_key, 1, limit);
      BN_CTX_end(ctx);
      if (!ok_limit) {
        goto err;
      }
    }
  }
  if (!dh_exp_private(dh, pub_key, dh->g, priv_key, ctx)) {
    goto err;
  }
  dh->pub_key = pub_key;
  dh->priv_key = priv_key;
  ok = 1;

err:
  if (!ok) {
    OPENSSL_PUT_ERROR(DH, ERR_LIB_BN);
  }
  if (dh->pub_key == NULL) {
    BN_free(pub_key);
  }
  if (dh->priv_key == NULL) {
    BN_free(priv_key);
  }
  BN_CTX_free(ctx);
  return ok;
}

int dh_compute_key(DH *dh, BIGNUM *out_shared_key, const BIGNUM *peers_key, BN_CTX *ctx) {
  if (!dh_check_params_fast(dh)) {
    return 0;
  }
  if (dh->priv_key == NULL) {
    OPENSSL_PUT_ERROR(DH, DH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  int check_result;
  if (!DH_check_pub_key(dh, peers_key, &check_result) || check_result) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *p_minus_1 = BN_CTX_get(ctx);
  if (p_minus_1 == NULL || !BN_MONT_CTX_set_locked(&dh->mont_p, &dh->lock, dh->p, ctx) ||
      !dh_exp_private(dh, out_shared_key, peers_key, dh->priv_key, ctx) ||
      !BN_copy(p_minus_1, dh->p) || !BN_sub_word(p_minus_1, 1)) {
    OPENSSL_PUT_ERROR(DH, ERR_LIB_BN);
    goto err;
  }
  /* A degenerate secret means the peer value was in a small subgroup. */
  if (BN_cmp_word(out_shared_key, 1) <= 0 || BN_cmp(out_shared_key, p_minus_1) == 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int dh_compute_key_padded_no_self_test(uint8_t *out, const BIGNUM *peers_key, DH *dh) {
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return -1;
  }
  BN_CTX_start(ctx);
  int ret = -1;
  const int dh_size = DH_size(dh);
  BIGNUM *shared_key = BN_CTX_get(ctx);
  if (shared_key != NULL && dh_compute_key(dh, shared_key, peers_key, ctx) &&
      BN_bn2bin_padded(out, (size_t)dh_size, shared_key)) {
    ret = dh_size;
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

int DH_compute_key_padded(uint8_t *out, const BIGNUM *peers_key, DH *dh) {
  return dh_compute_key_padded_no_self_test(out, peers_key, dh);
}

int DH_compute_key(uint8_t *out, const BIGNUM *peers_key, DH *dh) {
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return -1;
  }
  BN_CTX_start(ctx);
  int ret = -1;
  BIGNUM *shared_key = BN_CTX_get(ctx);
  if (shared_key != NULL && dh_compute_key(dh, shared_key, peers_key, ctx)) {
    /* Leading zero bytes are dropped. */
    ret = (int)BN_bn2bin(shared_key, out);
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

int DH_compute_key_hashed(DH *dh, uint8_t *out, size_t *out_len, size_t max_out_len,
                          const BIGNUM *peers_key, const EVP_MD *digest) {
  *out_len = SIZE_MAX;
  const size_t digest_len = EVP_MD_size(digest);
  if (digest_len > max_out_len || (EVP_MD_flags(digest) & EVP_MD_FLAG_XOF) != 0) {
    return 0;
  }
  int ret = 0;
  const size_t dh_len = (size_t)DH_size(dh);
  uint8_t *shared_bytes = OPENSSL_malloc(dh_len);
  unsigned out_len_unsigned;
  if (shared_bytes == NULL ||
      dh_compute_key_padded_no_self_test(shared_bytes, peers_key, dh) != (int)dh_len ||
      !EVP_Digest(shared_bytes, dh_len, out, &out_len_unsigned, digest, NULL) ||
      out_len_unsigned != digest_len) {
    goto err;
  }
  *out_len = digest_len;
  ret = 1;

err:
  OPENSSL_free(shared_bytes);
  return ret;
}
