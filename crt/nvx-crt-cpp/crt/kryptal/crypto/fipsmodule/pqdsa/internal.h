#ifndef KRYPTAL_CRYPTO_FIPSMODULE_PQDSA_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_PQDSA_INTERNAL_H

/* Post-quantum signature descriptors, their operation tables and the key record. */

#include <openssl/base.h>
#include <openssl/bytestring.h>

#include "../../evp_extra/internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define PQDSA_NID 993
#define PQDSA_NID_ML_DSA_44 994
#define PQDSA_NID_ML_DSA_65 995
#define PQDSA_NID_ML_DSA_87 996

/* Reasons of library 6 pushed here. */
#define PQDSA_R_DECODE_ERROR 102
#define PQDSA_R_INVALID_BUFFER_SIZE 137

typedef struct {
  int (*keypair)(uint8_t *public_key, uint8_t *private_key, uint8_t *seed);
  int (*keypair_internal)(uint8_t *public_key, uint8_t *private_key, const uint8_t *seed);
  int (*sign)(const uint8_t *private_key, size_t private_key_len, uint8_t *sig,
              size_t *sig_len, const uint8_t *message, size_t message_len,
              const uint8_t *ctx_string, size_t ctx_string_len);
  int (*extmu_sign)(const uint8_t *private_key, size_t private_key_len, uint8_t *sig,
                    size_t *sig_len, const uint8_t *mu, size_t mu_len);
  int (*verify)(const uint8_t *public_key, size_t public_key_len, const uint8_t *sig,
                size_t sig_len, const uint8_t *message, size_t message_len,
                const uint8_t *ctx_string, size_t ctx_string_len);
  int (*extmu_verify)(const uint8_t *public_key, size_t public_key_len, const uint8_t *sig,
                      size_t sig_len, const uint8_t *mu, size_t mu_len);
  int (*pack_pk_from_sk)(uint8_t *public_key, size_t public_key_len,
                         const uint8_t *private_key, size_t private_key_len);
} PQDSA_METHOD;

typedef struct {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *comment;
  size_t public_key_len;
  size_t private_key_len;
  size_t signature_len;
  size_t keygen_seed_len;
  size_t sign_seed_len;
  size_t external_mu_len;
  const PQDSA_METHOD *method;
} PQDSA;

/* The same shape as KEM_KEY, so that the KEM key record's release serves both. */
typedef struct {
  const PQDSA *pqdsa;
  uint8_t *public_key;
  uint8_t *private_key;
  uint8_t *seed;
} PQDSA_KEY;

const PQDSA *sig_ml_dsa_44(void);
const PQDSA *sig_ml_dsa_65(void);
const PQDSA *sig_ml_dsa_87(void);

OPENSSL_EXPORT PQDSA_KEY *PQDSA_KEY_new(void);
OPENSSL_EXPORT void PQDSA_KEY_free(PQDSA_KEY *key);
OPENSSL_EXPORT int PQDSA_KEY_init(PQDSA_KEY *key, const PQDSA *pqdsa);
OPENSSL_EXPORT const PQDSA *PQDSA_KEY_get0_dsa(const PQDSA_KEY *key);
OPENSSL_EXPORT int PQDSA_KEY_set_raw_keypair_from_both(PQDSA_KEY *key, CBS *seed,
                                                       CBS *private_key);
/* Each checks the length against the descriptor and leaves the record as it was on failure.
 * A private key alone gives its public key and drops any seed; a seed gives all three. */
OPENSSL_EXPORT int PQDSA_KEY_set_raw_public_key(PQDSA_KEY *key, const CBS *in);
OPENSSL_EXPORT int PQDSA_KEY_set_raw_private_key(PQDSA_KEY *key, const CBS *in);
OPENSSL_EXPORT int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY *key, const CBS *in);
OPENSSL_EXPORT const PQDSA *PQDSA_find_dsa_by_nid(int nid);
OPENSSL_EXPORT const EVP_PKEY_ASN1_METHOD *PQDSA_find_asn1_by_nid(int nid);

#if defined(__cplusplus)
}
#endif

#endif
