/* Diffie-Hellman built-in groups, parameter generation and copying. */

#include <openssl/dh.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>

#include "../fipsmodule/bn/internal.h"
#include "../fipsmodule/dh/internal.h"
#include "../internal.h"

/* Builds DH objects from constant tables, generates fresh parameters and copies existing ones. The
   RFC 7919 getters share calculate_rfc7919_DH_from_p, which derives q as (p - 1) / 2, and
   DH_new_by_nid picks among them. The RFC 3526 getters return a bare prime through
   dh_set_rfc3526_prime. DH_set0_pqg takes ownership of the numbers when it succeeds, so it comes
   last in each builder and the error paths can still free each number separately. */
DH *calculate_rfc7919_DH_from_p(const BN_ULONG *words, size_t num) {
  BIGNUM *ffdhe_p = BN_new();
  BIGNUM *ffdhe_q = BN_new();
  BIGNUM *ffdhe_g = BN_new();
  DH *dh = DH_new();
  if (ffdhe_p == NULL || ffdhe_q == NULL || ffdhe_g == NULL || dh == NULL) {
    goto err;
  }
  /* p refers to the constant words; it is never grown or written. */
  bn_set_static_words(ffdhe_p, words, num);
  if (!BN_rshift1(ffdhe_q, ffdhe_p) || !BN_set_word(ffdhe_g, 2) ||
      !DH_set0_pqg(dh, ffdhe_p, ffdhe_q, ffdhe_g)) {
    goto err;
  }
  return dh;

err:
  BN_free(ffdhe_p);
  BN_free(ffdhe_q);
  BN_free(ffdhe_g);
  DH_free(dh);
  return NULL;
}

DH *DH_get_rfc7919_2048(void) {
  return calculate_rfc7919_DH_from_p(kDHFFDHEGroups[0].words, kDHFFDHEGroups[0].num);
}

DH *DH_get_rfc7919_3072(void) {
  return calculate_rfc7919_DH_from_p(kDHFFDHEGroups[1].words, kDHFFDHEGroups[1].num);
}

DH *DH_get_rfc7919_4096(void) {
  return calculate_rfc7919_DH_from_p(kDHFFDHEGroups[2].words, kDHFFDHEGroups[2].num);
}

DH *DH_get_rfc7919_8192(void) {
  /* The indices follow the order of kDHFFDHEGroups, so reordering that table would silently change
     which group these getters return. */
  return calculate_rfc7919_DH_from_p(kDHFFDHEGroups[4].words, kDHFFDHEGroups[4].num);
}

DH *DH_new_by_nid(int nid) {
  switch (nid) {
    case NID_ffdhe2048:
      return DH_get_rfc7919_2048();
    case NID_ffdhe3072:
      return DH_get_rfc7919_3072();
    case NID_ffdhe4096:
      return DH_get_rfc7919_4096();
    case NID_ffdhe8192:
      return DH_get_rfc7919_8192();
    default:
      OPENSSL_PUT_ERROR(DH, DH_R_INVALID_NID);
      return NULL;
  }
}

/* Finds the group by its size in bits: with 64-bit words, 2048 matches the entry of 32 words. An
   unlisted size returns 0 without touching |out| or queuing an error here. */
int dh_set_rfc3526_prime(BIGNUM *out, int bits) {
  for (size_t i = 0; i < kDHMODPGroupCount; i++) {
    if (kDHMODPGroups[i].num * BN_BITS2 == (size_t)bits) {
      return bn_set_words(out, kDHMODPGroups[i].words, kDHMODPGroups[i].num);
    }
  }
  return 0;
}

/* Fills the caller's number, or allocates one when |ret| is null, in which case the caller owns
   the result. */
static BIGNUM *get_rfc3526_prime(BIGNUM *ret, int bits) {
  BIGNUM *alloc = NULL;
  if (ret == NULL) {
    ret = alloc = BN_new();
    if (ret == NULL) {
      return NULL;
    }
  }
  if (!dh_set_rfc3526_prime(ret, bits)) {
    /* alloc is null when the caller supplied the number, so this frees only what was allocated
       here. */
    BN_free(alloc);
    return NULL;
  }
  return ret;
}

BIGNUM *BN_get_rfc3526_prime_1536(BIGNUM *ret) { return get_rfc3526_prime(ret, 1536); }
BIGNUM *BN_get_rfc3526_prime_2048(BIGNUM *ret) { return get_rfc3526_prime(ret, 2048); }
BIGNUM *BN_get_rfc3526_prime_3072(BIGNUM *ret) { return get_rfc3526_prime(ret, 3072); }
BIGNUM *BN_get_rfc3526_prime_4096(BIGNUM *ret) { return get_rfc3526_prime(ret, 4096); }
BIGNUM *BN_get_rfc3526_prime_6144(BIGNUM *ret) { return get_rfc3526_prime(ret, 6144); }
BIGNUM *BN_get_rfc3526_prime_8192(BIGNUM *ret) { return get_rfc3526_prime(ret, 8192); }

/* q comes from its own table entry rather than from p, unlike in the RFC 7919 groups. */
DH *DH_get_2048_256(void) {
  BIGNUM *p = BN_new(), *q = BN_new(), *g = BN_new();
  DH *dh = DH_new();
  if (p == NULL || q == NULL || g == NULL || dh == NULL ||
      !bn_set_words(p, kDHRFC5114_2048_256[0].words, kDHRFC5114_2048_256[0].num) ||
      !bn_set_words(q, kDHRFC5114_2048_256[1].words, kDHRFC5114_2048_256[1].num) ||
      !bn_set_words(g, kDHRFC5114_2048_256[2].words, kDHRFC5114_2048_256[2].num) ||
      !DH_set0_pqg(dh, p, q, g)) {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    DH_free(dh);
    return NULL;
  }
  return dh;
}

int DH_generate_parameters_ex(DH *dh, int prime_bits, int generator, BN_GENCB *cb) {
  if (prime_bits <= 0 || prime_bits > OPENSSL_DH_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DH, DH_R_MODULUS_TOO_LARGE);
    return 0;
  }
  int ok = 0;
  BIGNUM *t1 = NULL, *t2 = NULL;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    goto err;
  }
  BN_CTX_start(ctx);
  t1 = BN_CTX_get(ctx);
  t2 = BN_CTX_get(ctx);
  if (t1 == NULL || t2 == NULL) {
    goto err;
  }
  if (dh->p == NULL && (dh->p = BN_new()) == NULL) {
    goto err;
  }
  if (dh->g == NULL && (dh->g = BN_new()) == NULL) {
    goto err;
  }
  if (generator <= 1) {
    OPENSSL_PUT_ERROR(DH, DH_R_BAD_GENERATOR);
    goto err;
  }
  /* Congruences that make the generator generate a large subgroup of the safe prime. */
  if (generator == DH_GENERATOR_2) {
    /* Asks for p mod 24 = 11. For example 59 = 2 * 24 + 11 qualifies, and (59 - 1) / 2 = 29 is
       prime as well. */
    if (!BN_set_word(t1, 24) || !BN_set_word(t2, 11)) {
      goto err;
    }
  } else if (generator == DH_GENERATOR_5) {
    /* Asks for p mod 10 = 3, as with 23, where (23 - 1) / 2 = 11 is prime. */
    if (!BN_set_word(t1, 10) || !BN_set_word(t2, 3)) {
      goto err;
    }
  } else {
    if (!BN_set_word(t1, 2) || !BN_set_word(t2, 1)) {
      goto err;
    }
  }
  /* The argument 1 requests a safe prime, with t1 as the modulus and t2 as the remainder. A
     callback that returns 0 makes the whole generation fail. */
  if (!BN_generate_prime_ex(dh->p, prime_bits, 1, t1, t2, cb) || !BN_GENCB_call(cb, 3, 0) ||
      !BN_set_word(dh->g, (BN_ULONG)generator)) {
    goto err;
  }
  /* The parameters changed under any cached context. */
  BN_MONT_CTX_free(dh->mont_p);
  /* Clearing the pointer keeps the freed context from being used or freed again through dh. */
  dh->mont_p = NULL;
  ok = 1;

err:
  if (!ok) {
    OPENSSL_PUT_ERROR(DH, ERR_LIB_BN);
  }
  /* Also reached when BN_CTX_new failed, hence the null test. t1 and t2 belong to the context and
     are not freed on their own. */
  if (ctx != NULL) {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  return ok;
}

/* Duplicates before freeing, so a failed copy leaves |*dst| as it was. A null source clears the
   destination and counts as success. */
static int int_dh_bn_cpy(BIGNUM **dst, const BIGNUM *src) {
  BIGNUM *a = NULL;
  if (src != NULL) {
    a = BN_dup(src);
    if (a == NULL) {
      return 0;
    }
  }
  BN_free(*dst);
  *dst = a;
  return 1;
}

DH *DHparams_dup(const DH *dh) {
  DH *ret = DH_new();
  if (ret == NULL) {
    return NULL;
  }
  if (!int_dh_bn_cpy(&ret->p, dh->p) || !int_dh_bn_cpy(&ret->g, dh->g) ||
      !int_dh_bn_cpy(&ret->q, dh->q)) {
    DH_free(ret);
    return NULL;
  }
  return ret;
}
