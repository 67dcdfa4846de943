/* DSA keys, parameter generation, key generation, signing and verification. */

#include <openssl/dsa.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/dh.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ex_data.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include "../fipsmodule/bn/internal.h"
#include "../internal.h"
#include "internal.h"

/* Signing draws a new nonce at most this many times before giving up. */
#define MAX_DSA_SIGNING_RETRIES 32
/* Candidates for p tried per q. */
#define DSS_PRIME_CANDIDATES 4096

/* Manages reference-counted DSA keys and does the scheme's arithmetic on them: finding a group p,
   q, g, drawing a key pair in it, signing and verifying. Parameters come first, then a key, then
   signatures. Key generation, signing and verification each run dsa_check_key before any
   arithmetic, and the later steps rely on the ranges it enforces. A key caches Montgomery contexts
   for p and q, which are built on first use under its lock and dropped when the parameters are
   replaced. The calls that take DER signatures wrap those that work on DSA_SIG. */
static CRYPTO_EX_DATA_CLASS g_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

DSA *DSA_new(void) {
  DSA *dsa = OPENSSL_zalloc(sizeof(DSA));
  if (dsa == NULL) {
    return NULL;
  }
  /* The creator holds the first reference; each DSA_up_ref needs its own DSA_free. */
  dsa->refs = 1;
  CRYPTO_MUTEX_init(&dsa->lock);
  CRYPTO_new_ex_data(&dsa->ex_data);
  return dsa;
}

void DSA_free(DSA *dsa) {
  /* Only the call that drops the last reference goes on to tear the key down; earlier ones just
     lower the count. */
  if (dsa == NULL || !CRYPTO_refcount_dec_and_test_zero(&dsa->refs)) {
    return;
  }
  /* Runs while the numbers are still in place, so a registered free callback is handed an intact
     key. */
  CRYPTO_free_ex_data(&g_ex_data_class, dsa, &dsa->ex_data);
  BN_clear_free(dsa->p);
  BN_clear_free(dsa->q);
  BN_clear_free(dsa->g);
  BN_clear_free(dsa->pub_key);
  BN_clear_free(dsa->priv_key);
  BN_MONT_CTX_free(dsa->mont_p);
  BN_MONT_CTX_free(dsa->mont_q);
  CRYPTO_MUTEX_cleanup(&dsa->lock);
  OPENSSL_free(dsa);
}

int DSA_up_ref(DSA *dsa) {
  CRYPTO_refcount_inc(&dsa->refs);
  return 1;
}

/* Needs p to be set, since it is read without a test. */
unsigned DSA_bits(const DSA *dsa) { return BN_num_bits(dsa->p); }

/* The get0 accessors lend the key's own numbers: the caller must not free them, and they die when
   the key is freed or the field is replaced. */
const BIGNUM *DSA_get0_pub_key(const DSA *dsa) { return dsa->pub_key; }
const BIGNUM *DSA_get0_priv_key(const DSA *dsa) { return dsa->priv_key; }
const BIGNUM *DSA_get0_p(const DSA *dsa) { return dsa->p; }
const BIGNUM *DSA_get0_q(const DSA *dsa) { return dsa->q; }
const BIGNUM *DSA_get0_g(const DSA *dsa) { return dsa->g; }

void DSA_get0_key(const DSA *dsa, const BIGNUM **out_pub_key, const BIGNUM **out_priv_key) {
  if (out_pub_key != NULL) {
    *out_pub_key = dsa->pub_key;
  }
  if (out_priv_key != NULL) {
    *out_priv_key = dsa->priv_key;
  }
}

void DSA_get0_pqg(const DSA *dsa, const BIGNUM **out_p, const BIGNUM **out_q,
                  const BIGNUM **out_g) {
  if (out_p != NULL) {
    *out_p = dsa->p;
  }
  if (out_q != NULL) {
    *out_q = dsa->q;
  }
  if (out_g != NULL) {
    *out_g = dsa->g;
  }
}

/* Takes ownership of the non-NULL arguments on success; after a 0 they still belong to the caller.
   A NULL leaves that field as it was, but a public key must exist afterwards, so a private key
   alone is refused on an empty key. */
int DSA_set0_key(DSA *dsa, BIGNUM *pub_key, BIGNUM *priv_key) {
  if (dsa->pub_key == NULL && pub_key == NULL) {
    return 0;
  }
  if (pub_key != NULL) {
    BN_free(dsa->pub_key);
    dsa->pub_key = pub_key;
  }
  if (priv_key != NULL) {
    BN_free(dsa->priv_key);
    dsa->priv_key = priv_key;
  }
  return 1;
}

/* Follows the ownership rule of DSA_set0_key: NULL keeps the present value, and the call fails
   before changing anything if p, q or g would remain unset. */
int DSA_set0_pqg(DSA *dsa, BIGNUM *p, BIGNUM *q, BIGNUM *g) {
  if ((dsa->p == NULL && p == NULL) || (dsa->q == NULL && q == NULL) ||
      (dsa->g == NULL && g == NULL)) {
    return 0;
  }
  if (p != NULL) {
    BN_free(dsa->p);
    dsa->p = p;
  }
  if (q != NULL) {
    BN_free(dsa->q);
    dsa->q = q;
  }
  if (g != NULL) {
    BN_free(dsa->g);
    dsa->g = g;
  }
  /* The cached contexts belong to the old moduli. Kept, they would make later exponentiations
     reduce by the wrong number; NULL makes the next use rebuild them. */
  BN_MONT_CTX_free(dsa->mont_p);
  dsa->mont_p = NULL;
  BN_MONT_CTX_free(dsa->mont_q);
  dsa->mont_q = NULL;
  return 1;
}

/* Copies only the group, not the keys, the ex_data or the cached contexts. The result is
   independent and starts with one reference. */
DSA *DSAparams_dup(const DSA *dsa) {
  if (dsa->p == NULL || dsa->q == NULL || dsa->g == NULL) {
    return NULL;
  }
  DSA *ret = DSA_new();
  if (ret == NULL) {
    return NULL;
  }
  ret->p = BN_dup(dsa->p);
  ret->q = BN_dup(dsa->q);
  ret->g = BN_dup(dsa->g);
  /* DSA_free copes with a partly filled key, so one test after the three copies is enough. */
  if (ret->p == NULL || ret->q == NULL || ret->g == NULL) {
    DSA_free(ret);
    return NULL;
  }
  return ret;
}

int DSA_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                         CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func) {
  (void)unused;
  (void)dup_unused;
  int index;
  if (!CRYPTO_get_ex_new_index(&g_ex_data_class, &index, argl, argp, free_func)) {
    /* Failure is -1 because 0 can be a valid index. */
    return -1;
  }
  return index;
}

int DSA_set_ex_data(DSA *dsa, int idx, void *arg) {
  return CRYPTO_set_ex_data(&dsa->ex_data, idx, arg);
}

void *DSA_get_ex_data(const DSA *dsa, int idx) { return CRYPTO_get_ex_data(&dsa->ex_data, idx); }

/* Zeroed memory leaves r and s NULL until they are set or parsed, and verification treats NULL as
   an invalid signature. */
DSA_SIG *DSA_SIG_new(void) { return OPENSSL_zalloc(sizeof(DSA_SIG)); }

void DSA_SIG_free(DSA_SIG *sig) {
  if (sig == NULL) {
    return;
  }
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

void DSA_SIG_get0(const DSA_SIG *sig, const BIGNUM **out_r, const BIGNUM **out_s) {
  if (out_r != NULL) {
    *out_r = sig->r;
  }
  if (out_s != NULL) {
    *out_s = sig->s;
  }
}

/* Both numbers are required. On success the signature owns them; on 0 nothing changed and the
   caller still does. */
int DSA_SIG_set0(DSA_SIG *sig, BIGNUM *r, BIGNUM *s) {
  if (r == NULL || s == NULL) {
    return 0;
  }
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

/* Checks ranges and sizes cheaply. It does not test that p and q are prime, that q divides p - 1,
   or that g has order q. Missing keys are accepted, so callers that need one test for it
   themselves. */
int dsa_check_key(const DSA *dsa) {
  if (dsa->p == NULL || dsa->q == NULL || dsa->g == NULL) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  if (BN_is_negative(dsa->p) || BN_is_negative(dsa->q) || BN_is_zero(dsa->p) ||
      BN_is_zero(dsa->q) || !BN_is_odd(dsa->p) || !BN_is_odd(dsa->q) ||
      BN_cmp(dsa->q, dsa->p) >= 0 || BN_is_negative(dsa->g) || BN_is_zero(dsa->g) ||
      BN_cmp(dsa->g, dsa->p) >= 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const unsigned q_bits = BN_num_bits(dsa->q);
  /* These sizes are whole bytes, which lets signing and verification cut a digest to q's length by
     dropping bytes, without bit shifts. */
  if (q_bits != 160 && q_bits != 224 && q_bits != 256) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BAD_Q_VALUE);
    return 0;
  }
  /* The bound keeps every operation's cost bounded for keys from outside. */
  if (BN_num_bits(dsa->p) > OPENSSL_DSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if (dsa->pub_key != NULL &&
      (BN_is_negative(dsa->pub_key) || BN_is_zero(dsa->pub_key) ||
       BN_cmp(dsa->pub_key, dsa->p) >= 0)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  /* The private key must lie in [1, q), the reduced form that the modular multiplication in
     DSA_do_sign expects. */
  if (dsa->priv_key != NULL &&
      (BN_is_negative(dsa->priv_key) || BN_is_zero(dsa->priv_key) ||
       BN_cmp(dsa->priv_key, dsa->q) >= 0)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

/* Adds one to |buf| as a big-endian number of |len| bytes, wrapping. */
static void increment_be(uint8_t *buf, size_t len) {
  /* Carries leftwards only while a byte wraps to zero: 00 ff becomes 01 00, and ff ff becomes 00
     00. */
  for (size_t i = len; i > 0; i--) {
    if (++buf[i - 1] != 0) {
      break;
    }
  }
}

/* Derives q and then p by hashing a seed, then computes g. The digest's size fixes the size of q.
   A caller's seed is tried first; if it yields no usable q or p, random seeds follow, so success
   does not prove that the seed was used. A callback that returns 0 ends the search. The fields of
   dsa change only after everything has succeeded. */
int dsa_internal_paramgen(DSA *dsa, size_t bits, const EVP_MD *evpmd, const uint8_t *seed_in,
                          size_t seed_len, int *out_counter, unsigned long *out_h,
                          BN_GENCB *cb) {
  if (bits > OPENSSL_DSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const size_t qsize = EVP_MD_size(evpmd);
  if (bits < 512) {
    bits = 512;
  }
  /* Rounds up to a multiple of 64: 1000 becomes 1063 / 64 * 64 = 1024. */
  bits = (bits + 63) / 64 * 64;
  /* A seed shorter than the digest is refused; of a longer one only the first qsize bytes are
     used. */
  if (seed_in != NULL && seed_len < qsize) {
    return 0;
  }

  uint8_t seed[EVP_MAX_MD_SIZE], md[EVP_MAX_MD_SIZE], buf[EVP_MAX_MD_SIZE],
      buf2[EVP_MAX_MD_SIZE];
  int ok = 0, seed_is_random = seed_in == NULL, counter = 0, q_count = 0;
  unsigned long h = 2;
  BN_MONT_CTX *mont = NULL;
  BN_CTX *ctx = BN_CTX_new();
  if (seed_in != NULL) {
    OPENSSL_memcpy(seed, seed_in, qsize);
  }
  if (ctx == NULL) {
    goto err;
  }
  BN_CTX_start(ctx);
  BIGNUM *r0 = BN_CTX_get(ctx), *g = BN_CTX_get(ctx), *W = BN_CTX_get(ctx),
         *q = BN_CTX_get(ctx), *X = BN_CTX_get(ctx), *c = BN_CTX_get(ctx),
         *p = BN_CTX_get(ctx), *test = BN_CTX_get(ctx);
  /* test is 2^(bits-1), the smallest number with the full bit length. It is added to candidates
     and also serves as their lower bound. */
  if (test == NULL || !BN_lshift(test, BN_value_one(), (int)bits - 1)) {
    goto err;
  }

  for (;;) {
    /* Find q. */
    for (;;) {
      if (!BN_GENCB_call(cb, 0, q_count++)) {
        goto err;
      }
      if (seed_is_random && !RAND_bytes(seed, qsize)) {
        abort();
      }
      /* U = H(seed) XOR H(seed + 1). */
      OPENSSL_memcpy(buf, seed, qsize);
      OPENSSL_memcpy(buf2, seed, qsize);
      increment_be(buf, qsize);
      if (!EVP_Digest(seed, qsize, md, NULL, evpmd, NULL) ||
          !EVP_Digest(buf, qsize, buf2, NULL, evpmd, NULL)) {
        goto err;
      }
      for (size_t i = 0; i < qsize; i++) {
        md[i] ^= buf2[i];
      }
      /* The top bit gives q its full length of 8 * qsize bits, and the low bit makes it odd. */
      md[0] |= 0x80;
      md[qsize - 1] |= 0x01;
      if (!BN_bin2bn(md, qsize, q)) {
        goto err;
      }
      /* seed_is_random also switches trial division on, so a q from the caller's seed goes
         straight to the full primality rounds. Above 0 means prime, 0 composite, and anything else
         an error. */
      int r = BN_is_prime_fasttest_ex(q, 50, ctx, seed_is_random, cb);
      if (r > 0) {
        break;
      }
      if (r != 0) {
        goto err;
      }
      /* A composite q from the caller's seed: continue with random seeds. */
      seed_is_random = 1;
    }
    if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) {
      goto err;
    }

    /* Find p: the running seed continues from seed + 1 across counters. */
    const size_t n = (bits - 1) / 160;
    /* buf is rebuilt as seed + 1 and is then raised before each hash, so the first block for p
       hashes seed + 2. It is not reset between counters: with 1024 bits n is 6, seven blocks are
       used, and counter 1 starts at seed + 9. */
    OPENSSL_memcpy(buf, seed, qsize);
    increment_be(buf, qsize);
    int found = 0;
    for (counter = 0; counter < DSS_PRIME_CANDIDATES; counter++) {
      if (counter != 0 && !BN_GENCB_call(cb, 0, counter)) {
        goto err;
      }
      BN_zero(W);
      for (size_t k = 0; k <= n; k++) {
        increment_be(buf, qsize);
        /* Block k lands at bit 8 * qsize * k, so W is built from the low end. n comes from 160-bit
           blocks, so a longer digest gives more bits than needed; the mask below drops them. */
        if (!EVP_Digest(buf, qsize, md, NULL, evpmd, NULL) || !BN_bin2bn(md, qsize, r0) ||
            !BN_lshift(r0, r0, (int)(qsize * 8 * k)) || !BN_add(W, W, r0)) {
          goto err;
        }
      }
      /* X = (W mod 2^(bits-1)) + 2^(bits-1); p = X - (X mod 2q - 1). */
      if (!BN_mask_bits(W, (int)bits - 1) || !BN_copy(X, W) || !BN_add(X, X, test) ||
          !BN_lshift1(r0, q) || !BN_nnmod(c, X, r0, ctx) || !BN_sub(r0, c, BN_value_one()) ||
          !BN_sub(p, X, r0)) {
        goto err;
      }
      /* Subtracting c - 1 leaves p equal to 1 mod 2q, so q divides p - 1. With X = 100 and q = 7,
         c is 2 and p is 99, and 98 is 7 * 14. The subtraction can also push p below 2^(bits-1),
         and such a candidate is skipped as too short. */
      if (BN_cmp(p, test) >= 0) {
        int r = BN_is_prime_fasttest_ex(p, 50, ctx, 1, cb);
        if (r > 0) {
          found = 1;
          break;
        }
        if (r != 0) {
          goto err;
        }
      }
    }
    if (found) {
      break;
    }
    /* No prime p came from this q, so the whole search starts again, now with a random seed even
       if the caller gave one. */
    seed_is_random = 1;
  }

  /* g = h^((p-1)/q) mod p for the smallest h from 2 that does not give 1. */
  if (!BN_GENCB_call(cb, 2, 1)) {
    goto err;
  }
  /* r0 becomes the cofactor (p - 1) / q. Raising h to it gives an element whose order divides q;
     as q is prime, any result other than 1 has order exactly q. */
  if (!BN_sub(test, p, BN_value_one()) || !BN_div(r0, NULL, test, q, ctx)) {
    goto err;
  }
  mont = BN_MONT_CTX_new_for_modulus(p, ctx);
  if (mont == NULL || !BN_set_word(test, h)) {
    goto err;
  }
  for (;;) {
    /* Variable time is acceptable because the group parameters are public. h counts along with
       test so that the caller can be told which base worked. */
    if (!bn_mod_exp_mont_vartime(g, test, r0, p, ctx, mont)) {
      goto err;
    }
    if (!BN_is_one(g)) {
      break;
    }
    if (!BN_add_word(test, 1)) {
      goto err;
    }
    h++;
  }
  if (!BN_GENCB_call(cb, 3, 1)) {
    goto err;
  }

  /* The working numbers belong to ctx and vanish with it, so the key needs copies. Making all
     three before touching dsa keeps a failed allocation from leaving a mixed group. */
  BIGNUM *np = BN_dup(p), *nq = BN_dup(q), *ng = BN_dup(g);
  if (np == NULL || nq == NULL || ng == NULL) {
    BN_free(np);
    BN_free(nq);
    BN_free(ng);
    goto err;
  }
  BN_free(dsa->p);
  BN_free(dsa->q);
  BN_free(dsa->g);
  dsa->p = np;
  dsa->q = nq;
  dsa->g = ng;
  BN_MONT_CTX_free(dsa->mont_p);
  dsa->mont_p = NULL;
  BN_MONT_CTX_free(dsa->mont_q);
  dsa->mont_q = NULL;
  if (out_counter != NULL) {
    *out_counter = counter;
  }
  if (out_h != NULL) {
    *out_h = h;
  }
  ok = 1;

err:
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(buf, sizeof(buf));
  /* BN_CTX_start ran exactly when ctx exists, so this test also keeps start and end paired. */
  if (ctx != NULL) {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  BN_MONT_CTX_free(mont);
  return ok;
}

int DSA_generate_parameters_ex(DSA *dsa, unsigned bits, const uint8_t *seed_in, size_t seed_len,
                               int *out_counter, unsigned long *out_h, BN_GENCB *cb) {
  /* The digest is chosen before bits is rounded: 2048 gives a 256-bit q, while 2040 uses SHA-1 and
     ends with a 2048-bit p and a 160-bit q. */
  const EVP_MD *md = bits >= 2048 ? EVP_sha256() : EVP_sha1();
  return dsa_internal_paramgen(dsa, bits, md, seed_in, seed_len, out_counter, out_h, cb);
}

/* Needs valid parameters. Draws the private key x and sets the public key to g^x mod p. Existing
   key numbers are reused as storage and overwritten, so pointers lent out earlier see the new
   values. */
int DSA_generate_key(DSA *dsa) {
  if (!dsa_check_key(dsa)) {
    return 0;
  }
  int ok = 0;
  BIGNUM *pub_key = NULL, *priv_key = dsa->priv_key;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    goto err;
  }
  if (priv_key == NULL) {
    priv_key = BN_new();
    if (priv_key == NULL) {
      goto err;
    }
  }
  /* The range is [1, q): zero is excluded, as it would give the public key 1. */
  if (!BN_rand_range_ex(priv_key, 1, dsa->q)) {
    goto err;
  }
  pub_key = dsa->pub_key != NULL ? dsa->pub_key : BN_new();
  if (pub_key == NULL ||
      !BN_MONT_CTX_set_locked(&dsa->mont_p, &dsa->lock, dsa->p, ctx) ||
      !BN_mod_exp_mont_consttime(pub_key, dsa->g, priv_key, dsa->p, ctx, dsa->mont_p)) {
    goto err;
  }
  dsa->priv_key = priv_key;
  dsa->pub_key = pub_key;
  ok = 1;

err:
  /* A mismatch means the number was allocated here and not handed over, so it is freed. After
     success, or when the key's own number was reused, the pointers are equal. */
  if (dsa->pub_key != pub_key) {
    BN_free(pub_key);
  }
  if (dsa->priv_key != priv_key) {
    BN_free(priv_key);
  }
  BN_CTX_free(ctx);
  return ok;
}

/* out = a * b mod the Montgomery context's modulus, both reduced: a goes into Montgomery form
 * and one Montgomery multiplication takes it out again. */
static int mod_mul_consttime(BIGNUM *out, const BIGNUM *a, const BIGNUM *b,
                             const BN_MONT_CTX *mont, BN_CTX *ctx) {
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  int ok = tmp != NULL && BN_to_montgomery(tmp, a, mont, ctx) &&
           BN_mod_mul_montgomery(out, tmp, b, mont, ctx);
  BN_CTX_end(ctx);
  return ok;
}

/* Returns a new signature that the caller frees, or NULL. The digest is taken as given and not
   hashed again; bytes beyond q's length are ignored. */
DSA_SIG *DSA_do_sign(const uint8_t *digest, size_t digest_len, const DSA *dsa) {
  if (!dsa_check_key(dsa)) {
    return NULL;
  }
  if (dsa->priv_key == NULL) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return NULL;
  }
  /* The Montgomery contexts are cached in the key behind its lock. */
  DSA *mutable_dsa = (DSA *)dsa;
  BIGNUM *r = NULL, *s = NULL;
  DSA_SIG *ret = NULL;
  /* These live on the stack and are initialised before the first jump to err, which clears all
     four. */
  BIGNUM k, kinv, m, xr;
  BN_init(&k);
  BN_init(&kinv);
  BN_init(&m);
  BN_init(&xr);
  BN_CTX *ctx = BN_CTX_new();
  r = BN_new();
  s = BN_new();
  if (ctx == NULL || r == NULL || s == NULL) {
    goto err;
  }
  int iters = 0;
  for (;;) {
    /* Every attempt draws a fresh k from [1, q) and computes r = (g^k mod p) mod q and k^-1 mod q.
       k must stay secret and must not serve two signatures: either slip reveals the private key. */
    if (!BN_rand_range_ex(&k, 1, dsa->q) ||
        !BN_MONT_CTX_set_locked(&mutable_dsa->mont_p, &mutable_dsa->lock, dsa->p, ctx) ||
        !BN_MONT_CTX_set_locked(&mutable_dsa->mont_q, &mutable_dsa->lock, dsa->q, ctx) ||
        /* k < q: the exponentiation scans q's bit length, not k's whole words. */
        !bn_mod_exp_mont_consttime_bits(r, dsa->g, &k, BN_num_bits(dsa->q), dsa->p, ctx,
                                        dsa->mont_p) ||
        !BN_nnmod(r, r, dsa->q, ctx) ||
        !bn_mod_inverse_prime(&kinv, &k, dsa->q, ctx, dsa->mont_q)) {
      goto err;
    }
    /* Only the leftmost bytes of the digest, as many as q has. */
    const size_t q_bytes = BN_num_bytes(dsa->q);
    if (digest_len > q_bytes) {
      digest_len = q_bytes;
    }
    if (BN_bin2bn(digest, digest_len, &m) == NULL) {
      goto err;
    }
    /* m < 2^bits(q) < 2q, so one conditional subtraction reduces it. */
    const size_t q_width = (size_t)dsa->q->width;
    /* The reduction works on raw word arrays, so m is brought to q's exact width and xr gets room
       for as many words. */
    if (!bn_resize_words(&m, q_width) || !bn_wexpand(&xr, q_width)) {
      goto err;
    }
    /* xr is mere scratch space here; its real value, x * r, is computed just below. */
    bn_reduce_once_in_place(m.words, 0 /* no carry */, dsa->q->words, xr.words, q_width);
    /* s = k^-1 (m + x r) mod q. */
    if (!mod_mul_consttime(&xr, dsa->priv_key, r, dsa->mont_q, ctx) ||
        !bn_mod_add_consttime(s, &xr, &m, dsa->q, ctx) ||
        !mod_mul_consttime(s, s, &kinv, dsa->mont_q, ctx)) {
      goto err;
    }
    /* Verification refuses a zero r or s, so such a result is discarded and a new k drawn. The
       first draw may be followed by 32 more; the 33rd failure gives up. */
    if (BN_is_zero(r) || BN_is_zero(s)) {
      iters++;
      if (iters > MAX_DSA_SIGNING_RETRIES) {
        OPENSSL_PUT_ERROR(DSA, DSA_R_TOO_MANY_ITERATIONS);
        goto err;
      }
      continue;
    }
    break;
  }
  ret = DSA_SIG_new();
  if (ret == NULL) {
    goto err;
  }
  ret->r = r;
  ret->s = s;
  /* ret owns both numbers now; clearing the locals keeps the shared cleanup from freeing them. */
  r = NULL;
  s = NULL;

err:
  if (ret == NULL) {
    OPENSSL_PUT_ERROR(DSA, ERR_LIB_BN);
  }
  BN_free(r);
  BN_free(s);
  BN_CTX_free(ctx);
  /* k and its inverse would reveal the private key, so they are wiped and not merely released. */
  BN_clear_free(&k);
  BN_clear_free(&kinv);
  BN_clear_free(&m);
  BN_clear_free(&xr);
  return ret;
}

/* Keeps two answers apart: the return value says whether the check could be carried out,
   *out_valid whether the signature matches. A bad signature is therefore 1 with *out_valid 0. */
int DSA_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                           const DSA_SIG *sig, const DSA *dsa) {
  *out_valid = 0;
  if (!dsa_check_key(dsa)) {
    return 0;
  }
  if (dsa->pub_key == NULL) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  /* r and s must lie in [1, q). Anything else is a completed check with a negative answer, so no
     error is queued. */
  if (sig->r == NULL || sig->s == NULL || BN_is_zero(sig->r) || BN_is_negative(sig->r) ||
      BN_ucmp(sig->r, dsa->q) >= 0 || BN_is_zero(sig->s) || BN_is_negative(sig->s) ||
      BN_ucmp(sig->s, dsa->q) >= 0) {
    return 1;
  }
  DSA *mutable_dsa = (DSA *)dsa;
  int ret = 0;
  BIGNUM u1, u2, t1;
  BN_init(&u1);
  BN_init(&u2);
  BN_init(&t1);
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    goto err;
  }
  /* w = s^-1 mod q; u1 = m w, u2 = r w. */
  if (BN_mod_inverse(&u2, sig->s, dsa->q, ctx) == NULL) {
    goto err;
  }
  const unsigned q_bits = BN_num_bits(dsa->q);
  if (digest_len > (q_bits >> 3)) {
    digest_len = q_bits >> 3;
  }
  /* Computes (g^u1 * y^u2 mod p) mod q, with y the public key, and leaves it in u1. For a genuine
     signature u1 + x * u2 equals k mod q, so the result equals r. */
  if (BN_bin2bn(digest, digest_len, &u1) == NULL || !BN_mod_mul(&u1, &u1, &u2, dsa->q, ctx) ||
      !BN_mod_mul(&u2, sig->r, &u2, dsa->q, ctx) ||
      !BN_MONT_CTX_set_locked(&mutable_dsa->mont_p, &mutable_dsa->lock, dsa->p, ctx) ||
      !BN_mod_exp2_mont(&t1, dsa->g, &u1, dsa->pub_key, &u2, dsa->p, ctx, dsa->mont_p) ||
      !BN_nnmod(&u1, &t1, dsa->q, ctx)) {
    goto err;
  }
  *out_valid = BN_ucmp(&u1, sig->r) == 0;
  ret = 1;

err:
  if (ret != 1) {
    OPENSSL_PUT_ERROR(DSA, ERR_LIB_BN);
  }
  BN_CTX_free(ctx);
  BN_free(&u1);
  BN_free(&u2);
  BN_free(&t1);
  return ret;
}

/* Folds the two answers into one: 1 valid, 0 invalid, -1 if the check failed to run. Callers must
   compare with 1, since -1 also counts as true in C. */
int DSA_do_verify(const uint8_t *digest, size_t digest_len, const DSA_SIG *sig,
                  const DSA *dsa) {
  int valid;
  if (!DSA_do_check_signature(&valid, digest, digest_len, sig, dsa)) {
    return -1;
  }
  return valid;
}

/* Writes the signature in DER. out_sig must have room for DSA_size bytes, which is the limit given
   to the fixed builder; *out_siglen is the length really used, or 0 on failure. */
int DSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *out_sig,
             unsigned int *out_siglen, const DSA *dsa) {
  (void)type;
  DSA_SIG *s = DSA_do_sign(digest, digest_len, dsa);
  if (s == NULL) {
    *out_siglen = 0;
    return 0;
  }
  CBB cbb;
  size_t len;
  if (!CBB_init_fixed(&cbb, out_sig, (size_t)DSA_size(dsa)) || !DSA_SIG_marshal(&cbb, s) ||
      !CBB_finish(&cbb, NULL, &len)) {
    CBB_cleanup(&cbb);
    DSA_SIG_free(s);
    *out_siglen = 0;
    return 0;
  }
  *out_siglen = (unsigned)len;
  DSA_SIG_free(s);
  return 1;
}

int DSA_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                        const uint8_t *sig, size_t sig_len, const DSA *dsa) {
  *out_valid = 0;
  int ret = 0;
  uint8_t *der = NULL;
  DSA_SIG *s = DSA_SIG_new();
  if (s == NULL) {
    goto err;
  }
  /* Only the exact DER form is accepted: decode, re-encode and compare. */
  const uint8_t *sigp = sig;
  /* Passing &s lets the decoder free the empty signature and put the parsed one in its place. The
     pointer comparison refuses bytes after the SEQUENCE. */
  if (d2i_DSA_SIG(&s, &sigp, (long)sig_len) == NULL || sigp != sig + sig_len) {
    goto err;
  }
  /* der is still NULL, so the encoder allocates the buffer, which is freed at err. */
  int der_len = i2d_DSA_SIG(s, &der);
  if (der_len < 0 || (size_t)der_len != sig_len || memcmp(sig, der, sig_len) != 0) {
    goto err;
  }
  ret = DSA_do_check_signature(out_valid, digest, digest_len, s, dsa);

err:
  OPENSSL_free(der);
  DSA_SIG_free(s);
  return ret;
}

/* Has the three results of DSA_do_verify; a signature that is not exact DER gives -1, not 0. */
int DSA_verify(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
               size_t sig_len, const DSA *dsa) {
  (void)type;
  int valid;
  if (!DSA_check_signature(&valid, digest, digest_len, sig, sig_len, dsa)) {
    return -1;
  }
  return valid;
}

/* The size of a DER element with |len| content bytes. */
static size_t der_len_len(size_t len) {
  /* Counts only the length field. Below 128 it is one byte; otherwise a count byte precedes the
     length's own bytes: 72 gives 1, 200 gives 2 and 300 gives 3. */
  if (len < 0x80) {
    return 1;
  }
  size_t ret = 1;
  while (len > 0) {
    ret++;
    len >>= 8;
  }
  return ret;
}

/* Gives the largest DER signature for this q, or 0 without a q. For 256 bits an INTEGER takes 1 +
   1 + 32 + 1 = 35 bytes, two take 70, and the SEQUENCE header makes 72; a 160-bit q gives 48. Real
   signatures may be shorter. */
int DSA_size(const DSA *dsa) {
  if (dsa->q == NULL) {
    return 0;
  }
  const size_t order_len = BN_num_bytes(dsa->q);
  /* An INTEGER may need one byte more than q for a leading zero. */
  const size_t integer_len = 1 + der_len_len(order_len + 1) + order_len + 1;
  /* A sum smaller than one of its parts has wrapped around; the later tests guard the doubling and
     the final sum likewise. */
  if (integer_len < order_len) {
    return 0;
  }
  const size_t value_len = 2 * integer_len;
  if (value_len < integer_len) {
    return 0;
  }
  const size_t ret = 1 + der_len_len(value_len) + value_len;
  if (ret < value_len || ret > INT_MAX) {
    return 0;
  }
  return (int)ret;
}

/* A missing number counts as success and leaves *out alone, so absent keys stay absent in the
   copy. */
static int copy_bn(BIGNUM **out, const BIGNUM *in) {
  if (in == NULL) {
    return 1;
  }
  *out = BN_dup(in);
  return *out != NULL;
}

DH *DSA_dup_DH(const DSA *dsa) {
  if (dsa == NULL) {
    return NULL;
  }
  DH *ret = DH_new();
  if (ret == NULL) {
    return NULL;
  }
  if (dsa->q != NULL) {
    /* Private exponents need be no longer than q, the order of the subgroup. */
    ret->priv_length = BN_num_bits(dsa->q);
  }
  if (!copy_bn(&ret->q, dsa->q) || !copy_bn(&ret->p, dsa->p) || !copy_bn(&ret->g, dsa->g) ||
      !copy_bn(&ret->pub_key, dsa->pub_key) || !copy_bn(&ret->priv_key, dsa->priv_key)) {
    DH_free(ret);
    return NULL;
  }
  return ret;
}

int DSA_print(BIO *bio, const DSA *dsa, int indent) {
  EVP_PKEY *pkey = EVP_PKEY_new();
  /* The wrapper takes its own reference to the key, which is why const is cast away; freeing the
     wrapper drops only that reference. The output includes the private key. */
  int ret = pkey != NULL && EVP_PKEY_set1_DSA(pkey, (DSA *)dsa) &&
            EVP_PKEY_print_private(bio, pkey, indent, NULL);
  EVP_PKEY_free(pkey);
  return ret;
}

int DSA_print_fp(FILE *fp, const DSA *dsa, int indent) {
  /* BIO_NOCLOSE leaves fp open for the caller when the BIO is freed. */
  BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);
  if (bio == NULL) {
    OPENSSL_PUT_ERROR(DSA, ERR_LIB_BUF);
    return 0;
  }
  int ret = DSA_print(bio, dsa, indent);
  BIO_free(bio);
  return ret;
}
