/* KEM descriptors of the three ML-KEM parameter sets, their operation tables (1 on success,
 * 0 on failure) and the KEM key record. */

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/mlkem.h>
#include <openssl/thread.h>

#include "../../evp_extra/internal.h"
#include "../../internal.h"
#include "../ml_kem/internal.h"
#include "internal.h"

/* The library interface returns 0 on success; the operation tables return 1. Lengths stay
 * untouched on failure in both. */
#define KEM_DEFINE_SLOTS(n)                                                                    \
  int ml_kem_##n##_keygen_deterministic(uint8_t *public_key, size_t *public_len,               \
                                        uint8_t *secret_key, size_t *secret_len,               \
                                        const uint8_t *seed) {                                 \
    return ml_kem_##n##_keypair_deterministic_no_self_test(public_key, public_len, secret_key, \
                                                           secret_len, seed) == 0;             \
  }                                                                                            \
  int ml_kem_##n##_encaps_deterministic(uint8_t *ciphertext, size_t *ciphertext_len,           \
                                        uint8_t *shared_secret, size_t *shared_secret_len,     \
                                        const uint8_t *public_key, const uint8_t *seed) {      \
    return ml_kem_##n##_encapsulate_deterministic_no_self_test(                                \
               ciphertext, ciphertext_len, shared_secret, shared_secret_len, public_key,       \
               seed) == 0;                                                                     \
  }                                                                                            \
  int ml_kem_##n##_encaps(uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret, \
                          size_t *shared_secret_len, const uint8_t *public_key) {              \
    return ml_kem_##n##_encapsulate(ciphertext, ciphertext_len, shared_secret,                 \
                                    shared_secret_len, public_key) == 0;                       \
  }                                                                                            \
  int ml_kem_##n##_decaps(uint8_t *shared_secret, size_t *shared_secret_len,                   \
                          const uint8_t *ciphertext, const uint8_t *secret_key) {              \
    return ml_kem_##n##_decapsulate_no_self_test(shared_secret, shared_secret_len, ciphertext, \
                                                 secret_key) == 0;                             \
  }

/* Each line creates four external functions whose prototypes come from KEM_DECLARE_SLOTS in
   internal.h. A further set also needs a descriptor below and a case in each switch over the
   object numbers. */
KEM_DEFINE_SLOTS(512)
KEM_DEFINE_SLOTS(768)
KEM_DEFINE_SLOTS(1024)

static const uint8_t kOidMlkem512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
static const uint8_t kOidMlkem768[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
static const uint8_t kOidMlkem1024[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};

/* Builds one descriptor and its operation table on first use. The two have separate once controls,
   so running the table's setup from inside the descriptor's setup does not wait on itself. The
   getter returns the same address each time, which is what makes comparing descriptors by pointer
   work. */
#define KEM_DEFINE_DESCRIPTOR(n, nid_value, oid_bytes, comment_text, pk, sk, ct)            \
  static KEM_METHOD kem_ml_kem_##n##_method_storage;                                       \
  static CRYPTO_once_t kem_ml_kem_##n##_method_once = CRYPTO_ONCE_INIT;                    \
  static KEM KEM_ml_kem_##n##_storage;                                                     \
  static CRYPTO_once_t KEM_ml_kem_##n##_once = CRYPTO_ONCE_INIT;                           \
  static void kem_ml_kem_##n##_method_init(void) {                                         \
    kem_ml_kem_##n##_method_storage.keygen_deterministic = ml_kem_##n##_keygen_deterministic; \
    kem_ml_kem_##n##_method_storage.encaps_deterministic = ml_kem_##n##_encaps_deterministic; \
    kem_ml_kem_##n##_method_storage.encaps = ml_kem_##n##_encaps;                          \
    kem_ml_kem_##n##_method_storage.decaps = ml_kem_##n##_decaps;                          \
  }                                                                                        \
  static void KEM_ml_kem_##n##_init(void) {                                                \
    KEM *kem = &KEM_ml_kem_##n##_storage;                                                  \
    kem->nid = nid_value;                                                                  \
    kem->oid = oid_bytes;                                                                  \
    kem->oid_len = sizeof(oid_bytes);                                                      \
    kem->comment = comment_text;                                                           \
    kem->public_key_len = pk;                                                              \
    kem->secret_key_len = sk;                                                              \
    kem->ciphertext_len = ct;                                                              \
    kem->shared_secret_len = MLKEM_SHARED_SECRET_BYTES;                                    \
    kem->keygen_seed_len = MLKEM_KEYGEN_SEED_BYTES;                                        \
    kem->encaps_seed_len = MLKEM_ENCAPS_SEED_BYTES;                                        \
    CRYPTO_once(&kem_ml_kem_##n##_method_once, kem_ml_kem_##n##_method_init);              \
    kem->method = &kem_ml_kem_##n##_method_storage;                                        \
  }                                                                                        \
  const KEM *KEM_ml_kem_##n(void) {                                                        \
    CRYPTO_once(&KEM_ml_kem_##n##_once, KEM_ml_kem_##n##_init);                            \
    return &KEM_ml_kem_##n##_storage;                                                      \
  }

KEM_DEFINE_DESCRIPTOR(512, NID_MLKEM512, kOidMlkem512, "MLKEM512 ", MLKEM512_PUBLIC_KEY_BYTES,
                      MLKEM512_SECRET_KEY_BYTES, MLKEM512_CIPHERTEXT_BYTES)
KEM_DEFINE_DESCRIPTOR(768, NID_MLKEM768, kOidMlkem768, "MLKEM768 ", MLKEM768_PUBLIC_KEY_BYTES,
                      MLKEM768_SECRET_KEY_BYTES, MLKEM768_CIPHERTEXT_BYTES)
KEM_DEFINE_DESCRIPTOR(1024, NID_MLKEM1024, kOidMlkem1024, "MLKEM1024 ",
                      MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES,
                      MLKEM1024_CIPHERTEXT_BYTES)

const KEM *KEM_find_kem_by_nid(int nid) {
  /* Goes through the getters rather than the storage, so the descriptor is filled before its
     address is handed out. */
  switch (nid) {
    case NID_MLKEM512:
      return KEM_ml_kem_512();
    case NID_MLKEM768:
      return KEM_ml_kem_768();
    case NID_MLKEM1024:
      return KEM_ml_kem_1024();
    default:
      return NULL;
  }
}

/* The three parameter sets share one method object, so the result does not tell them apart; the
   set comes from the key's descriptor. */
const EVP_PKEY_ASN1_METHOD *KEM_find_asn1_by_nid(int nid) {
  switch (nid) {
    case NID_MLKEM512:
    case NID_MLKEM768:
    case NID_MLKEM1024:
      return &kem_asn1_meth;
    default:
      return NULL;
  }
}

/* The zeroed record has no descriptor and no buffers, a state that KEM_KEY_clear and KEM_KEY_init
   can work on. NULL when the allocation fails. */
KEM_KEY *KEM_KEY_new(void) { return OPENSSL_zalloc(sizeof(KEM_KEY)); }

/* Frees the three buffers the record owns and returns it to its empty state; the record itself
   remains. Setting the pointers to NULL makes a second call harmless. key must not be NULL. */
void KEM_KEY_clear(KEM_KEY *key) {
  /* Only the pointer is dropped: descriptors live in static storage and are not owned by the
     record. */
  key->kem = NULL;
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->secret_key);
  OPENSSL_free(key->seed);
  key->public_key = NULL;
  key->secret_key = NULL;
  key->seed = NULL;
}

/* Binds the record to a parameter set and allocates both key buffers at its sizes. Their contents
   are undefined until a key is written into them, and no seed is set. */
int KEM_KEY_init(KEM_KEY *key, const KEM *kem) {
  if (key == NULL || kem == NULL) {
    return 0;
  }
  /* Frees what the record held before, so its pointers must be valid or NULL; a record from
     KEM_KEY_new meets this, raw memory does not. */
  KEM_KEY_clear(key);
  key->kem = kem;
  key->public_key = OPENSSL_malloc(kem->public_key_len);
  key->secret_key = OPENSSL_malloc(kem->secret_key_len);
  if (key->public_key == NULL || key->secret_key == NULL) {
    /* Either allocation may have succeeded, so both are released; the record ends up empty,
       without a descriptor. */
    KEM_KEY_clear(key);
    return 0;
  }
  return 1;
}

/* Releases the buffers before the record that points to them. NULL is accepted. */
void KEM_KEY_free(KEM_KEY *key) {
  if (key == NULL) {
    return;
  }
  KEM_KEY_clear(key);
  OPENSSL_free(key);
}

const KEM *KEM_KEY_get0_kem(const KEM_KEY *key) { return key == NULL ? NULL : key->kem; }

/* The pointer still belongs to the record and dies with its next clear or replacement. It is NULL
   for a key that has only a public half. */
const uint8_t *KEM_KEY_get0_secret_key(const KEM_KEY *key) {
  return key == NULL ? NULL : key->secret_key;
}

/* Expands the seed into a key pair and keeps a copy of the seed beside it. The same seed gives the
   same pair. The record needs a descriptor beforehand. */
int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY *key, const CBS *seed) {
  if (key == NULL || seed == NULL || key->kem == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* An existing key is not overwritten. This also rules out a preceding KEM_KEY_init, because that
     call allocates both buffers. */
  if (key->public_key != NULL || key->secret_key != NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  const KEM *kem = key->kem;
  /* A seed that is shorter or longer than the descriptor's length is refused, since key generation
     receives a bare pointer and cannot check it. */
  if (CBS_len(seed) != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  /* Generated into local buffers, so a failure up to this point or in key generation leaves the
     record as it was. */
  uint8_t *public_key = OPENSSL_malloc(kem->public_key_len);
  uint8_t *secret_key = OPENSSL_malloc(kem->secret_key_len);
  if (public_key == NULL || secret_key == NULL) {
    /* One of the two may be NULL here, which OPENSSL_free accepts. */
    OPENSSL_free(public_key);
    OPENSSL_free(secret_key);
    return 0;
  }
  size_t public_len = kem->public_key_len, secret_len = kem->secret_key_len;
  if (!kem->method->keygen_deterministic(public_key, &public_len, secret_key, &secret_len,
                                         CBS_data(seed))) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    OPENSSL_free(public_key);
    OPENSSL_free(secret_key);
    return 0;
  }
  /* From here the record owns both buffers, so the error path below clears the record instead of
     freeing the locals. */
  key->public_key = public_key;
  key->secret_key = secret_key;
  key->seed = OPENSSL_memdup(CBS_data(seed), kem->keygen_seed_len);
  if (key->seed == NULL) {
    /* Drops the descriptor too, so the record must be given one again before another attempt. */
    KEM_KEY_clear(key);
    return 0;
  }
  return 1;
}

/* Puts a private copy of len bytes into slot. The copy is made before the old buffer is freed, so
   a failed allocation keeps the old key, and in may even point into the buffer being replaced. */
static int replace_buffer(uint8_t **slot, const uint8_t *in, size_t len) {
  uint8_t *copy = OPENSSL_memdup(in, len);
  if (copy == NULL) {
    return 0;
  }
  OPENSSL_free(*slot);
  *slot = copy;
  return 1;
}

/* in must hold at least the descriptor's public key length, as no length is passed to check
   against. The bytes are stored without validation; KEM_check_key does that. */
int KEM_KEY_set_raw_public_key(KEM_KEY *key, const uint8_t *in) {
  if (key == NULL || key->kem == NULL || in == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return replace_buffer(&key->public_key, in, key->kem->public_key_len);
}

/* Same contract with the secret key length. The public key is neither derived nor compared here,
   so a mismatch shows only in KEM_check_key. */
int KEM_KEY_set_raw_secret_key(KEM_KEY *key, const uint8_t *in) {
  if (key == NULL || key->kem == NULL || in == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return replace_buffer(&key->secret_key, in, key->kem->secret_key_len);
}

int KEM_KEY_set_raw_key(KEM_KEY *key, const uint8_t *in_public, const uint8_t *in_secret) {
  if (key == NULL || key->kem == NULL || in_public == NULL || in_secret == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* If the second copy fails, the new public key would sit beside an old secret key; clearing the
     record prevents such a mixed pair. */
  if (!replace_buffer(&key->public_key, in_public, key->kem->public_key_len) ||
      !replace_buffer(&key->secret_key, in_secret, key->kem->secret_key_len)) {
    KEM_KEY_clear(key);
    return 0;
  }
  return 1;
}

/* The standard's input checks of one parameter set: 1 passed, 0 failed, -1 unknown set. */
static int kem_check_public(int nid, const uint8_t *ek) {
  switch (nid) {
    case NID_MLKEM512:
      return mlkem512_check_pk(ek) == 0;
    case NID_MLKEM768:
      return mlkem768_check_pk(ek) == 0;
    case NID_MLKEM1024:
      return mlkem1024_check_pk(ek) == 0;
    default:
      return -1;
  }
}

/* Same result values as the public check. The library functions return 0 for a good key, hence the
   comparison with 0. */
static int kem_check_secret(int nid, const uint8_t *dk) {
  switch (nid) {
    case NID_MLKEM512:
      return mlkem512_check_sk(dk) == 0;
    case NID_MLKEM768:
      return mlkem768_check_sk(dk) == 0;
    case NID_MLKEM1024:
      return mlkem1024_check_sk(dk) == 0;
    default:
      return -1;
  }
}

/* Runs from cheap to costly: presence of the public key, its format, the secret key's format, then
   a full round trip. A failure puts an error on the queue, except when a buffer cannot be
   allocated. */
int KEM_check_key(const KEM_KEY *key) {
  if (key == NULL || key->kem == NULL || key->kem->method == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM *kem = key->kem;
  if (key->public_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PUBLIC_KEY);
    return 0;
  }
  /* The buffers always hold the descriptor's lengths: the record's setters copy exactly
   * that many bytes. */
  const int public_ok = kem_check_public(kem->nid, key->public_key);
  /* Must come before the test for zero, because -1 counts as true and an unknown set would
     otherwise pass. */
  if (public_ok < 0) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!public_ok) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PUBLIC_KEY);
    return 0;
  }
  /* A record with only a public key is complete at this point; the pairwise test needs both
     halves. */
  if (key->secret_key == NULL) {
    return 1;
  }
  /* Comparing with 1 turns both a failed check and an unknown set into an invalid key. */
  if (kem_check_secret(kem->nid, key->secret_key) != 1) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PRIVATE_KEY);
    return 0;
  }

  /* Pairwise consistency: what the public key encapsulates, the secret key recovers. */
  int ok = 0;
  uint8_t *ciphertext = OPENSSL_malloc(kem->ciphertext_len);
  uint8_t *secret_a = OPENSSL_malloc(kem->shared_secret_len);
  uint8_t *secret_b = OPENSSL_malloc(kem->shared_secret_len);
  /* The lengths start at the buffer sizes and are compared with the descriptor again after the
     calls. */
  size_t ct_len = kem->ciphertext_len, ss_a_len = kem->shared_secret_len,
         ss_b_len = kem->shared_secret_len;
  /* The pointers not allocated are NULL, so the shared cleanup can free all three in any case. */
  if (ciphertext == NULL || secret_a == NULL || secret_b == NULL) {
    goto end;
  }
  /* The order matters: decapsulation reads the ciphertext that encapsulation has just written.
     Encapsulation draws fresh randomness, so each check uses another shared secret. */
  if (!kem->method->encaps(ciphertext, &ct_len, secret_a, &ss_a_len, key->public_key) ||
      !kem->method->decaps(secret_b, &ss_b_len, ciphertext, key->secret_key) ||
      ct_len != kem->ciphertext_len || ss_a_len != kem->shared_secret_len ||
      ss_b_len != kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    goto end;
  }
  /* Successful calls alone prove nothing: ML-KEM decapsulation answers a ciphertext that does not
     fit the key with a pseudorandom secret instead of an error. Only comparing the two secrets
     exposes a mismatched pair. CRYPTO_memcmp takes the same time wherever they differ. */
  if (CRYPTO_memcmp(secret_a, secret_b, kem->shared_secret_len) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEM_PCT_FAILED);
    goto end;
  }
  ok = 1;

end:
  OPENSSL_free(ciphertext);
  OPENSSL_free(secret_a);
  OPENSSL_free(secret_b);
  return ok;
}
