/* ML-DSA descriptors, built once and never freed, and the post-quantum signature key record. */

#include <stddef.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "internal.h"

#include "../../internal.h"
#include "../kem/internal.h"
#include "../ml_dsa/internal.h"

/* Builds three signature descriptors in static storage, each on its first request, and manages key
   records that point at one of them. PQDSA_KEY_init binds a record to a descriptor, and the
   setters then read the expected lengths and the method table through that pointer, so init has to
   come before a setter. Each setter prepares its new buffers first and swaps them in as the last
   step, when nothing can fail any more. */
static const uint8_t kOIDMLDSA44[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
static const uint8_t kOIDMLDSA65[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
static const uint8_t kOIDMLDSA87[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

/* N is pasted into the names, so 44 yields sig_ml_dsa_44, which reads mldsa44_params and
   kOIDMLDSA44. The getter runs its once-guarded fill before returning, so concurrent first callers
   see a complete descriptor. The method table has a once control of its own, because the
   descriptor's control is still held while the table is filled. */
#define DEFINE_ML_DSA(N)                                                                    \
  static PQDSA_METHOD sig_ml_dsa_##N##_method_storage;                                      \
  static CRYPTO_once_t sig_ml_dsa_##N##_method_once = CRYPTO_ONCE_INIT;                     \
  static PQDSA sig_ml_dsa_##N##_storage;                                                    \
  static CRYPTO_once_t sig_ml_dsa_##N##_once = CRYPTO_ONCE_INIT;                            \
  static void sig_ml_dsa_##N##_method_init(void) {                                          \
    PQDSA_METHOD *m = &sig_ml_dsa_##N##_method_storage;                                     \
    m->keypair = ml_dsa_##N##_keypair;                                                      \
    m->keypair_internal = ml_dsa_##N##_keypair_internal;                                    \
    m->sign = ml_dsa_##N##_sign;                                                            \
    m->extmu_sign = ml_dsa_extmu_##N##_sign;                                                \
    m->verify = ml_dsa_##N##_verify;                                                        \
    m->extmu_verify = ml_dsa_extmu_##N##_verify;                                            \
    m->pack_pk_from_sk = ml_dsa_##N##_pack_pk_from_sk;                                      \
  }                                                                                         \
  static void sig_ml_dsa_##N##_init(void) {                                                 \
    PQDSA *d = &sig_ml_dsa_##N##_storage;                                                   \
    d->nid = PQDSA_NID_ML_DSA_##N;                                                          \
    d->oid = kOIDMLDSA##N;                                                                  \
    d->oid_len = sizeof(kOIDMLDSA##N);                                                      \
    d->comment = "MLDSA" #N;                                                                \
    d->public_key_len = mldsa##N##_params.public_key_len;                                   \
    d->private_key_len = mldsa##N##_params.private_key_len;                                 \
    d->signature_len = mldsa##N##_params.signature_len;                                     \
    d->keygen_seed_len = MLDSA_SEEDBYTES;                                                   \
    d->sign_seed_len = MLDSA_RNDBYTES;                                                      \
    d->external_mu_len = MLDSA_MU_BYTES;                                                    \
    CRYPTO_once(&sig_ml_dsa_##N##_method_once, sig_ml_dsa_##N##_method_init);               \
    d->method = &sig_ml_dsa_##N##_method_storage;                                           \
  }                                                                                         \
  const PQDSA *sig_ml_dsa_##N(void) {                                                       \
    CRYPTO_once(&sig_ml_dsa_##N##_once, sig_ml_dsa_##N##_init);                             \
    return &sig_ml_dsa_##N##_storage;                                                       \
  }

/* A further parameter set needs its OID array, NID and ML-DSA functions to exist under the pasted
   names, and a case in both switches below. */
DEFINE_ML_DSA(44)
DEFINE_ML_DSA(65)
DEFINE_ML_DSA(87)

const PQDSA *PQDSA_find_dsa_by_nid(int nid) {
  switch (nid) {
    case PQDSA_NID_ML_DSA_44:
      return sig_ml_dsa_44();
    case PQDSA_NID_ML_DSA_65:
      return sig_ml_dsa_65();
    case PQDSA_NID_ML_DSA_87:
      return sig_ml_dsa_87();
    /* The three cases are 994 to 996; PQDSA_NID, 993, has no descriptor and ends here as well. */
    default:
      return NULL;
  }
}

/* The parameter sets share one ASN.1 method, so the result does not tell which NID was asked for. */
const EVP_PKEY_ASN1_METHOD *PQDSA_find_asn1_by_nid(int nid) {
  switch (nid) {
    case PQDSA_NID_ML_DSA_44:
    case PQDSA_NID_ML_DSA_65:
    case PQDSA_NID_ML_DSA_87:
      return &pqdsa_asn1_meth;
    default:
      return NULL;
  }
}

/* The record starts zeroed, with no descriptor and no buffers; PQDSA_KEY_init must succeed before
   a setter dereferences key->pqdsa. */
PQDSA_KEY *PQDSA_KEY_new(void) { return OPENSSL_zalloc(sizeof(PQDSA_KEY)); }

/* A PQDSA_KEY has the KEM key record's shape: one release serves both. */
_Static_assert(sizeof(PQDSA_KEY) == sizeof(KEM_KEY) &&
                   offsetof(PQDSA_KEY, public_key) == offsetof(KEM_KEY, public_key) &&
                   offsetof(PQDSA_KEY, private_key) == offsetof(KEM_KEY, secret_key) &&
                   offsetof(PQDSA_KEY, seed) == offsetof(KEM_KEY, seed),
               "PQDSA_KEY and KEM_KEY differ in shape");
/* The cast makes the KEM code find the three buffers at its own offsets, so a field moved in only
   one of the two records stops the build at the assertion above. */
void PQDSA_KEY_free(PQDSA_KEY *key) { KEM_KEY_free((KEM_KEY *)key); }

/* Gives NULL for a null key and for a fresh record. The descriptor is static storage, so the
   caller must not free it. */
const PQDSA *PQDSA_KEY_get0_dsa(const PQDSA_KEY *key) {
  return key == NULL ? NULL : key->pqdsa;
}

int PQDSA_KEY_init(PQDSA_KEY *key, const PQDSA *pqdsa) {
  if (key == NULL || pqdsa == NULL) {
    return 0;
  }
  /* Must run before the assignments below, which overwrite the pointers to buffers from an earlier
     init. */
  KEM_KEY_clear((KEM_KEY *)key);
  key->pqdsa = pqdsa;
  /* The buffers are zero-filled placeholders of the descriptor's sizes: after init a non-null
     pointer does not mean that a key has been set. */
  key->public_key = OPENSSL_zalloc(pqdsa->public_key_len);
  key->private_key = OPENSSL_zalloc(pqdsa->private_key_len);
  key->seed = OPENSSL_zalloc(pqdsa->keygen_seed_len);
  /* One test covers the three allocations, and the clear releases whichever succeeded. Unlike a
     failed setter, a failed init does not keep the record's earlier contents. */
  if (key->public_key == NULL || key->private_key == NULL || key->seed == NULL) {
    KEM_KEY_clear((KEM_KEY *)key);
    return 0;
  }
  return 1;
}

/* Accepts a seed and a private key only if they belong together: the pair is regenerated from the
   seed and compared with what was given. Both CBS are read without being advanced, and the record
   receives copies. */
int PQDSA_KEY_set_raw_keypair_from_both(PQDSA_KEY *key, CBS *seed, CBS *private_key) {
  const PQDSA *dsa = key->pqdsa;
  if (CBS_len(seed) != dsa->keygen_seed_len || CBS_len(private_key) != dsa->private_key_len) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  int ok = 0;
  uint8_t *gen_public = OPENSSL_malloc(dsa->public_key_len);
  uint8_t *gen_private = OPENSSL_malloc(dsa->private_key_len);
  /* These are NULL before the first goto, so the cleanup at the end can free them whichever step
     failed. */
  uint8_t *public_key = NULL, *private_copy = NULL, *seed_copy = NULL;
  if (gen_public == NULL || gen_private == NULL) {
    goto end;
  }
  if (!dsa->method->keypair_internal(gen_public, gen_private, CBS_data(seed))) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_DECODE_ERROR);
    goto end;
  }
  /* The whole private key must be the seed's: a matching public key alone would let a
   * different K or tr sit beside the seed, and a later seed-form export would change the
   * signing key. */
  if (CRYPTO_memcmp(gen_private, CBS_data(private_key), dsa->private_key_len) != 0) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_DECODE_ERROR);
    goto end;
  }
  public_key = OPENSSL_malloc(dsa->public_key_len);
  if (public_key == NULL) {
    goto end;
  }
  /* Derives the public key a second time, from the private key supplied, and requires it to equal
     the one generated from the seed. */
  if (!dsa->method->pack_pk_from_sk(public_key, dsa->public_key_len, CBS_data(private_key),
                                     CBS_len(private_key)) ||
      CRYPTO_memcmp(public_key, gen_public, dsa->public_key_len) != 0) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_DECODE_ERROR);
    goto end;
  }
  private_copy = OPENSSL_memdup(CBS_data(private_key), dsa->private_key_len);
  seed_copy = OPENSSL_memdup(CBS_data(seed), dsa->keygen_seed_len);
  if (private_copy == NULL || seed_copy == NULL) {
    goto end;
  }
  /* Nothing after this point can fail, so the old buffers can go. */
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->private_key);
  OPENSSL_free(key->seed);
  key->public_key = public_key;
  key->private_key = private_copy;
  key->seed = seed_copy;
  /* The record owns these buffers now; clearing the locals keeps the cleanup below from freeing
     them. The generated pair is still released there on success. */
  public_key = private_copy = seed_copy = NULL;
  ok = 1;

end:
  OPENSSL_free(gen_public);
  OPENSSL_free(gen_private);
  OPENSSL_free(public_key);
  OPENSSL_free(private_copy);
  OPENSSL_free(seed_copy);
  return ok;
}

int PQDSA_KEY_set_raw_public_key(PQDSA_KEY *key, const CBS *in) {
  const PQDSA *dsa = key->pqdsa;
  if (CBS_len(in) != dsa->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  /* Copied before the old buffer is freed, so |in| may point into the record's own public key. */
  uint8_t *public_key = OPENSSL_memdup(CBS_data(in), dsa->public_key_len);
  if (public_key == NULL) {
    return 0;
  }
  OPENSSL_free(key->public_key);
  key->public_key = public_key;
  return 1;
}

/* Rebuilds the public key from the private one, so the stored pair matches without the caller
   supplying both halves. */
int PQDSA_KEY_set_raw_private_key(PQDSA_KEY *key, const CBS *in) {
  const PQDSA *dsa = key->pqdsa;
  if (CBS_len(in) != dsa->private_key_len) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  uint8_t *private_key = OPENSSL_memdup(CBS_data(in), dsa->private_key_len);
  uint8_t *public_key = OPENSSL_malloc(dsa->public_key_len);
  /* Either allocation may have failed alone; freeing both is fine because OPENSSL_free ignores
     NULL. */
  if (private_key == NULL || public_key == NULL) {
    OPENSSL_free(private_key);
    OPENSSL_free(public_key);
    return 0;
  }
  /* Also checks that the private key's t0 and tr are the ones its secrets give. */
  if (!dsa->method->pack_pk_from_sk(public_key, dsa->public_key_len, private_key,
                                     dsa->private_key_len)) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_DECODE_ERROR);
    OPENSSL_free(private_key);
    OPENSSL_free(public_key);
    return 0;
  }
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->private_key);
  OPENSSL_free(key->seed);
  key->public_key = public_key;
  key->private_key = private_key;
  /* A seed from an earlier key, or the zero-filled one from init, would not be known to produce
     this private key, so none is kept. */
  key->seed = NULL;
  return 1;
}

/* Needs only the seed, since key generation from it is deterministic; the record ends with all
   three parts from one source. */
int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY *key, const CBS *in) {
  const PQDSA *dsa = key->pqdsa;
  if (CBS_len(in) != dsa->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  uint8_t *public_key = OPENSSL_malloc(dsa->public_key_len);
  uint8_t *private_key = OPENSSL_malloc(dsa->private_key_len);
  uint8_t *seed = OPENSSL_memdup(CBS_data(in), dsa->keygen_seed_len);
  /* The order matters: the short-circuit keeps keypair_internal from running unless all three
     buffers exist. */
  if (public_key == NULL || private_key == NULL || seed == NULL ||
      !dsa->method->keypair_internal(public_key, private_key, CBS_data(in))) {
    OPENSSL_PUT_ERROR(EVP, PQDSA_R_DECODE_ERROR);
    OPENSSL_free(public_key);
    OPENSSL_free(private_key);
    OPENSSL_free(seed);
    return 0;
  }
  /* Freed only after generation and the copy have read |in|, which may therefore point at the
     record's present seed. */
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->private_key);
  OPENSSL_free(key->seed);
  key->public_key = public_key;
  key->private_key = private_key;
  key->seed = seed;
  return 1;
}
