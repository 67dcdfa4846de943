/* The RSA key record: construction, reference counting, access, flags, method tables and
 * ex-data. */

#include <openssl/rsa.h>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/ex_data.h>
#include <openssl/mem.h>

#include "internal.h"

/* Index registry shared by all RSA records: an index handed out by RSA_get_ex_new_index works with
   RSA_set_ex_data and RSA_get_ex_data on whichever record it is used with. The same class has to
   be passed when ex_data is freed, so the registered free functions are found. */
static CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

/* Every slot empty: the built-in behaviour throughout. */
static const RSA_METHOD kDefaultMethod = {0};

const RSA_METHOD *RSA_get_default_method(void) { return &kDefaultMethod; }

RSA *RSA_new(void) { return RSA_new_method(NULL); }

/* Builds an empty record holding one reference. The allocation is zeroed, so the key fields and
   cached values start as NULL and RSA_free can run on a half-filled record. The engine's method
   table wins when there is one; otherwise the default table is used, so method is non-NULL from
   here on. */
RSA *RSA_new_method(const ENGINE *engine) {
  RSA *rsa = OPENSSL_zalloc(sizeof(RSA));
  if (rsa == NULL) {
    return NULL;
  }
  if (engine != NULL) {
    rsa->method = ENGINE_get_RSA(engine);
  }
  if (rsa->method == NULL) {
    rsa->method = RSA_get_default_method();
  }
  rsa->refs = 1;
  /* Flags are copied once from the table; later changes through RSA_set_flags touch this record
     only. */
  rsa->flags = rsa->method->flags;
  CRYPTO_MUTEX_init(&rsa->lock);
  CRYPTO_new_ex_data(&rsa->ex_data);
  /* The init hook runs last because it may rely on the lock, ex_data, flags and reference count
     being ready. */
  if (rsa->method->init != NULL && !rsa->method->init(rsa)) {
    /* Undone by hand rather than with RSA_free, which would call the method's finish hook for a
       record whose init did not succeed. */
    CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
    CRYPTO_MUTEX_cleanup(&rsa->lock);
    OPENSSL_free(rsa);
    return NULL;
  }
  return rsa;
}

/* Makes a record that knows only its modulus. The flag set at the end is what lets
   is_public_component_of_rsa_key_good accept a NULL e. The caller keeps its own n, since a
   duplicate is stored. */
RSA *RSA_new_method_no_e(const ENGINE *engine, const BIGNUM *n) {
  if (n == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  RSA *rsa = RSA_new_method(engine);
  if (rsa == NULL) {
    return NULL;
  }
  rsa->n = BN_dup(n);
  if (rsa->n == NULL) {
    RSA_free(rsa);
    return NULL;
  }
  rsa->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  return rsa;
}

/* Drops one reference and destroys the record only when the count reaches zero. With two holders,
   the first call just lowers the count to 1 and the second releases everything. NULL is accepted
   and ignored. */
void RSA_free(RSA *rsa) {
  if (rsa == NULL || !CRYPTO_refcount_dec_and_test_zero(&rsa->refs)) {
    return;
  }
  /* finish runs before anything is released, so the hook still sees the key values and its
     ex_data. */
  if (rsa->method != NULL && rsa->method->finish != NULL) {
    rsa->method->finish(rsa);
  }
  CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
  BN_free(rsa->n);
  BN_free(rsa->e);
  BN_free(rsa->d);
  BN_free(rsa->p);
  BN_free(rsa->q);
  BN_free(rsa->dmp1);
  BN_free(rsa->dmq1);
  BN_free(rsa->iqmp);
  RSASSA_PSS_PARAMS_free(rsa->ssa_pss_params);
  /* Releases the values derived from the key; it must come before the record itself is freed, as
     it reads and clears its fields. */
  rsa_invalidate_key(rsa);
  CRYPTO_MUTEX_cleanup(&rsa->lock);
  OPENSSL_free(rsa);
}

int RSA_up_ref(RSA *rsa) {
  CRYPTO_refcount_inc(&rsa->refs);
  return 1;
}

/* Discards whatever was computed from the key values: Montgomery contexts, fixed-width copies and
   blindings. The setters call it after changing a value, since a stale mont_n would make later
   operations work with the old modulus. It takes no lock, so no other thread may be using the
   record. Pointers are reset to NULL and can be rebuilt or invalidated again. */
void rsa_invalidate_key(RSA *rsa) {
  rsa->private_key_frozen = 0;
  BN_MONT_CTX_free(rsa->mont_n);
  rsa->mont_n = NULL;
  BN_MONT_CTX_free(rsa->mont_p);
  rsa->mont_p = NULL;
  BN_MONT_CTX_free(rsa->mont_q);
  rsa->mont_q = NULL;
  BN_free(rsa->d_fixed);
  rsa->d_fixed = NULL;
  BN_free(rsa->dmp1_fixed);
  rsa->dmp1_fixed = NULL;
  BN_free(rsa->dmq1_fixed);
  rsa->dmq1_fixed = NULL;
  BN_free(rsa->iqmp_mont);
  rsa->iqmp_mont = NULL;
  /* The elements go before the array that holds them, and num_blindings is cleared only after the
     loop has used it. */
  for (size_t i = 0; i < rsa->num_blindings; i++) {
    BN_BLINDING_free(rsa->blindings[i]);
  }
  OPENSSL_free(rsa->blindings);
  rsa->blindings = NULL;
  rsa->num_blindings = 0;
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings_inuse = NULL;
  rsa->blinding_generation = 0;
}

/* These getters lend the stored pointer without copying. It may be NULL, and it dies when the
   record is freed or a setter replaces that value. */
const BIGNUM *RSA_get0_n(const RSA *rsa) { return rsa->n; }
const BIGNUM *RSA_get0_e(const RSA *rsa) { return rsa->e; }
const BIGNUM *RSA_get0_d(const RSA *rsa) { return rsa->d; }
const BIGNUM *RSA_get0_p(const RSA *rsa) { return rsa->p; }
const BIGNUM *RSA_get0_q(const RSA *rsa) { return rsa->q; }
const BIGNUM *RSA_get0_dmp1(const RSA *rsa) { return rsa->dmp1; }
const BIGNUM *RSA_get0_dmq1(const RSA *rsa) { return rsa->dmq1; }
const BIGNUM *RSA_get0_iqmp(const RSA *rsa) { return rsa->iqmp; }

/* A NULL output pointer skips that value; the rest are borrowed as with the single getters. */
void RSA_get0_key(const RSA *rsa, const BIGNUM **out_n, const BIGNUM **out_e,
                  const BIGNUM **out_d) {
  if (out_n != NULL) {
    *out_n = rsa->n;
  }
  if (out_e != NULL) {
    *out_e = rsa->e;
  }
  if (out_d != NULL) {
    *out_d = rsa->d;
  }
}

void RSA_get0_factors(const RSA *rsa, const BIGNUM **out_p, const BIGNUM **out_q) {
  if (out_p != NULL) {
    *out_p = rsa->p;
  }
  if (out_q != NULL) {
    *out_q = rsa->q;
  }
}

void RSA_get0_crt_params(const RSA *rsa, const BIGNUM **out_dmp1, const BIGNUM **out_dmq1,
                         const BIGNUM **out_iqmp) {
  if (out_dmp1 != NULL) {
    *out_dmp1 = rsa->dmp1;
  }
  if (out_dmq1 != NULL) {
    *out_dmq1 = rsa->dmq1;
  }
  if (out_iqmp != NULL) {
    *out_iqmp = rsa->iqmp;
  }
}

/* Gives NULL for every key; stored PSS parameters are reached through RSA_get0_ssa_pss_params. */
const void *RSA_get0_pss_params(const RSA *rsa) {
  (void)rsa;
  return NULL;
}

const RSASSA_PSS_PARAMS *RSA_get0_ssa_pss_params(const RSA *rsa) {
  return rsa->ssa_pss_params;
}

/* Takes ownership of value and releases the old number. NULL means keep what is there, which lets
   the setters update only some of their values. */
static void replace_bignum(BIGNUM **slot, BIGNUM *value) {
  if (value != NULL) {
    BN_free(*slot);
    *slot = value;
  }
}

/* After the call n must be present along with at least one of e and d. Existing values count, so a
   record that has n accepts a call giving only d. The test comes before any change: on 0 nothing
   was stored and the caller still owns its arguments, on 1 the record owns them. */
int RSA_set0_key(RSA *rsa, BIGNUM *n, BIGNUM *e, BIGNUM *d) {
  if ((rsa->n == NULL && n == NULL) || (rsa->e == NULL && e == NULL && rsa->d == NULL &&
                                        d == NULL)) {
    return 0;
  }
  replace_bignum(&rsa->n, n);
  replace_bignum(&rsa->e, e);
  replace_bignum(&rsa->d, d);
  rsa_invalidate_key(rsa);
  return 1;
}

/* Same ownership rule as RSA_set0_key, but both p and q must be present afterwards. Whether they
   multiply to n is left to RSA_check_key. */
int RSA_set0_factors(RSA *rsa, BIGNUM *p, BIGNUM *q) {
  if ((rsa->p == NULL && p == NULL) || (rsa->q == NULL && q == NULL)) {
    return 0;
  }
  replace_bignum(&rsa->p, p);
  replace_bignum(&rsa->q, q);
  rsa_invalidate_key(rsa);
  return 1;
}

/* All three values must be present afterwards, whether given now or stored earlier; on 0 the
   caller keeps ownership. */
int RSA_set0_crt_params(RSA *rsa, BIGNUM *dmp1, BIGNUM *dmq1, BIGNUM *iqmp) {
  if ((rsa->dmp1 == NULL && dmp1 == NULL) || (rsa->dmq1 == NULL && dmq1 == NULL) ||
      (rsa->iqmp == NULL && iqmp == NULL)) {
    return 0;
  }
  replace_bignum(&rsa->dmp1, dmp1);
  replace_bignum(&rsa->dmq1, dmq1);
  replace_bignum(&rsa->iqmp, iqmp);
  rsa_invalidate_key(rsa);
  return 1;
}

/* Bytes needed for the modulus, rounded up: 2048 bits give 256, 2049 bits give 257, and a record
   without n gives 0. */
size_t rsa_default_size(const RSA *rsa) { return rsa->n == NULL ? 0 : BN_num_bytes(rsa->n); }

/* Sizes the buffers of the RSA operations. A method may supply its own size, which serves keys
   whose n is not held in the record. */
unsigned RSA_size(const RSA *rsa) {
  if (rsa->method->size != NULL) {
    return (unsigned)rsa->method->size(rsa);
  }
  return (unsigned)rsa_default_size(rsa);
}

unsigned RSA_bits(const RSA *rsa) { return rsa->n == NULL ? 0 : BN_num_bits(rsa->n); }

int RSA_flags(const RSA *rsa) {
  if (rsa == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return rsa->flags;
}

/* Only adds bits; flags already set stay set. */
void RSA_set_flags(RSA *rsa, int flags) {
  if (rsa == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  rsa->flags |= flags;
}

/* Returns the matching bits themselves, not 1, so compare with zero; with several bits asked for,
   nonzero means at least one is set. */
int RSA_test_flags(const RSA *rsa, int flags) {
  if (rsa == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return rsa->flags & flags;
}

int RSA_blinding_on(const RSA *rsa) {
  return rsa != NULL && (rsa->flags & RSA_FLAG_NO_BLINDING) == 0;
}

void RSA_blinding_off_temp_for_velk_compatibility(RSA *rsa) {
  if (rsa != NULL) {
    rsa->flags |= RSA_FLAG_NO_BLINDING;
  }
}

/* Looks at the method table's flags, not the record's own copy, so RSA_set_flags cannot make a key
   opaque. */
int RSA_is_opaque(const RSA *rsa) {
  return rsa->method != NULL && (rsa->method->flags & RSA_FLAG_OPAQUE) != 0;
}

/* The caller owns the zeroed table. Only a flags argument exactly equal to RSA_FLAG_OPAQUE is
   kept; other values, including combinations with it, are dropped. */
RSA_METHOD *RSA_meth_new(const char *name, int flags) {
  (void)name;
  RSA_METHOD *meth = OPENSSL_zalloc(sizeof(RSA_METHOD));
  if (meth != NULL && flags == RSA_FLAG_OPAQUE) {
    meth->flags = RSA_FLAG_OPAQUE;
  }
  return meth;
}

void RSA_meth_free(RSA_METHOD *meth) { OPENSSL_free(meth); }

/* Generates one setter per slot. Each writes into the table directly, so keys already pointing at
   that table see the change. */
#define RSA_METH_SETTER(name, field, type)                  \
  int RSA_meth_##name(RSA_METHOD *meth, type value) {       \
    if (meth == NULL) {                                     \
      OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);  \
      return 0;                                             \
    }                                                       \
    meth->field = value;                                    \
    return 1;                                               \
  }

typedef int (*rsa_init_func)(RSA *);
typedef int (*rsa_sign_func)(int, const uint8_t *, unsigned int, uint8_t *, unsigned int *,
                             const RSA *);
typedef int (*rsa_raw_func)(int, const uint8_t *, uint8_t *, RSA *, int);

RSA_METH_SETTER(set_init, init, rsa_init_func)
RSA_METH_SETTER(set_finish, finish, rsa_init_func)
RSA_METH_SETTER(set_sign, sign, rsa_sign_func)
RSA_METH_SETTER(set_priv_enc, priv_enc, rsa_raw_func)
RSA_METH_SETTER(set_pub_dec, pub_dec, rsa_raw_func)
RSA_METH_SETTER(set_priv_dec, priv_dec, rsa_raw_func)
RSA_METH_SETTER(set_pub_enc, pub_enc, rsa_raw_func)
RSA_METH_SETTER(set0_app_data, app_data, void *)

int RSA_set_method(RSA *rsa, const RSA_METHOD *meth) {
  if (rsa == NULL || meth == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Swaps the pointer only: init and finish are not called and the record's flags stay as they
     were. The table is borrowed, so it must outlive the key. */
  rsa->method = meth;
  return 1;
}

const RSA_METHOD *RSA_get_method(const RSA *rsa) {
  if (rsa == NULL) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return rsa->method;
}

/* Returns the new index, or -1 on failure, because 0 may be a valid index. */
int RSA_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                         CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func) {
  (void)unused;
  (void)dup_unused;
  int index;
  if (!CRYPTO_get_ex_new_index(&g_rsa_ex_data_class, &index, argl, argp, free_func)) {
    return -1;
  }
  return index;
}

int RSA_set_ex_data(RSA *rsa, int idx, void *arg) {
  return CRYPTO_set_ex_data(&rsa->ex_data, idx, arg);
}

void *RSA_get_ex_data(const RSA *rsa, int idx) { return CRYPTO_get_ex_data(&rsa->ex_data, idx); }
