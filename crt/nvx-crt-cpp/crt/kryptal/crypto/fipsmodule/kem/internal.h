#ifndef KRYPTAL_CRYPTO_FIPSMODULE_KEM_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_KEM_INTERNAL_H

/* KEM descriptors (one static record per ML-KEM parameter set), their operation tables and the
 * KEM key record. Descriptors are built once and compared by address. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Object numbers of the KEM key type and the three parameter sets. */
#ifndef NID_kem
#define NID_kem 970
#endif
#ifndef NID_MLKEM512
#define NID_MLKEM512 988
#endif
#ifndef NID_MLKEM768
#define NID_MLKEM768 989
#endif
#ifndef NID_MLKEM1024
#define NID_MLKEM1024 990
#endif

typedef struct {
  int (*keygen_deterministic)(uint8_t *public_key, size_t *public_len, uint8_t *secret_key,
                              size_t *secret_len, const uint8_t *seed);
  int (*encaps_deterministic)(uint8_t *ciphertext, size_t *ciphertext_len,
                              uint8_t *shared_secret, size_t *shared_secret_len,
                              const uint8_t *public_key, const uint8_t *seed);
  int (*encaps)(uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,
                size_t *shared_secret_len, const uint8_t *public_key);
  int (*decaps)(uint8_t *shared_secret, size_t *shared_secret_len, const uint8_t *ciphertext,
                const uint8_t *secret_key);
} KEM_METHOD;

typedef struct {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *comment;
  size_t public_key_len;
  size_t secret_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  size_t keygen_seed_len;
  size_t encaps_seed_len;
  const KEM_METHOD *method;
} KEM;

typedef struct {
  const KEM *kem;
  uint8_t *public_key;
  uint8_t *secret_key;
  uint8_t *seed;
} KEM_KEY;

const KEM *KEM_ml_kem_512(void);
const KEM *KEM_ml_kem_768(void);
const KEM *KEM_ml_kem_1024(void);
const KEM *KEM_find_kem_by_nid(int nid);

KEM_KEY *KEM_KEY_new(void);
int KEM_KEY_init(KEM_KEY *key, const KEM *kem);
void KEM_KEY_clear(KEM_KEY *key);
void KEM_KEY_free(KEM_KEY *key);
const KEM *KEM_KEY_get0_kem(const KEM_KEY *key);
const uint8_t *KEM_KEY_get0_secret_key(const KEM_KEY *key);
int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY *key, const CBS *seed);
/* Copies of the descriptor's length replace the record's buffer; 1 on success. */
int KEM_KEY_set_raw_public_key(KEM_KEY *key, const uint8_t *in);
int KEM_KEY_set_raw_secret_key(KEM_KEY *key, const uint8_t *in);
/* Both keys; a failed copy clears the whole record, descriptor included. */
int KEM_KEY_set_raw_key(KEM_KEY *key, const uint8_t *in_public, const uint8_t *in_secret);
/* The public key's and, when present, the secret key's checks and a pairwise encapsulation
 * test; 1 when the key is sound. */
int KEM_check_key(const KEM_KEY *key);

/* The key envelope's method object for KEM keys, for 988-990; null for any other number. */
const EVP_PKEY_ASN1_METHOD *KEM_find_asn1_by_nid(int nid);

/* The operation-table members (1 on success, 0 on failure). */
#define KEM_DECLARE_SLOTS(n)                                                                  \
  int ml_kem_##n##_keygen_deterministic(uint8_t *public_key, size_t *public_len,              \
                                        uint8_t *secret_key, size_t *secret_len,              \
                                        const uint8_t *seed);                                 \
  int ml_kem_##n##_encaps_deterministic(uint8_t *ciphertext, size_t *ciphertext_len,          \
                                        uint8_t *shared_secret, size_t *shared_secret_len,    \
                                        const uint8_t *public_key, const uint8_t *seed);      \
  int ml_kem_##n##_encaps(uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret, \
                          size_t *shared_secret_len, const uint8_t *public_key);              \
  int ml_kem_##n##_decaps(uint8_t *shared_secret, size_t *shared_secret_len,                  \
                          const uint8_t *ciphertext, const uint8_t *secret_key)

KEM_DECLARE_SLOTS(512);
KEM_DECLARE_SLOTS(768);
KEM_DECLARE_SLOTS(1024);
#undef KEM_DECLARE_SLOTS

#if defined(__cplusplus)
}
#endif

#endif
