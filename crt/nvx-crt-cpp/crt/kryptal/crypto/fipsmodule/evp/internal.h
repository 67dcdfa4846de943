#ifndef KRYPTAL_CRYPTO_FIPSMODULE_EVP_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_EVP_INTERNAL_H

/* The key envelope's records: keys, key-operation contexts and the per-type operation
 * tables they dispatch through. */

#include <openssl/base.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct evp_pkey_st {
  CRYPTO_refcount_t refs;
  int type;
  /* The type's own key object, one reference owned. */
  void *key;
  const EVP_PKEY_ASN1_METHOD *asn1_method;
};

struct evp_pkey_method_st {
  int pkey_id;
  int (*init)(EVP_PKEY_CTX *ctx);
  int (*copy)(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src);
  void (*cleanup)(EVP_PKEY_CTX *ctx);
  int (*keygen)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey);
  int (*sign_init)(EVP_PKEY_CTX *ctx);
  int (*sign)(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *siglen, const uint8_t *tbs,
              size_t tbslen);
  int (*sign_message)(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *siglen, const uint8_t *tbs,
                      size_t tbslen);
  int (*verify_init)(EVP_PKEY_CTX *ctx);
  int (*verify)(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t siglen, const uint8_t *tbs,
                size_t tbslen);
  int (*verify_message)(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t siglen,
                        const uint8_t *tbs, size_t tbslen);
  int (*verify_recover)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig,
                        size_t sig_len);
  int (*encrypt)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen, const uint8_t *in,
                 size_t inlen);
  int (*decrypt)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen, const uint8_t *in,
                 size_t inlen);
  int (*derive)(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *keylen);
  int (*paramgen)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey);
  int (*ctrl)(EVP_PKEY_CTX *ctx, int type, int p1, void *p2);
  int (*ctrl_str)(EVP_PKEY_CTX *ctx, const char *type, const char *value);
  int (*keygen_deterministic)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey, const uint8_t *seed,
                              size_t *seed_len);
  int (*encapsulate_deterministic)(EVP_PKEY_CTX *ctx, uint8_t *ciphertext,
                                   size_t *ciphertext_len, uint8_t *shared_secret,
                                   size_t *shared_secret_len, const uint8_t *seed,
                                   size_t *seed_len);
  int (*encapsulate)(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                     uint8_t *shared_secret, size_t *shared_secret_len);
  int (*decapsulate)(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                     const uint8_t *ciphertext, size_t ciphertext_len);
};

struct evp_pkey_ctx_st {
  const EVP_PKEY_METHOD *method;
  ENGINE *engine;
  EVP_PKEY *pkey;
  EVP_PKEY *peer_key;
  int operation;
  void *data;
  void *app_data;
  EVP_PKEY_gen_cb *gen_cb;
  int keygen_info[2];
};

/* Operation codes: bits, so that a set of operations is a mask. */
#define EVP_PKEY_OP_UNDEFINED 0
#define EVP_PKEY_OP_KEYGEN (1 << 2)
#define EVP_PKEY_OP_SIGN (1 << 3)
#define EVP_PKEY_OP_VERIFY (1 << 4)
#define EVP_PKEY_OP_VERIFYRECOVER (1 << 5)
#define EVP_PKEY_OP_ENCRYPT (1 << 6)
#define EVP_PKEY_OP_DECRYPT (1 << 7)
#define EVP_PKEY_OP_DERIVE (1 << 8)
#define EVP_PKEY_OP_PARAMGEN (1 << 9)

#define EVP_PKEY_OP_TYPE_SIG \
  (EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY | EVP_PKEY_OP_VERIFYRECOVER)
#define EVP_PKEY_OP_TYPE_CRYPT (EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT)
#define EVP_PKEY_OP_TYPE_NOGEN (EVP_PKEY_OP_TYPE_SIG | EVP_PKEY_OP_TYPE_CRYPT | EVP_PKEY_OP_DERIVE)
#define EVP_PKEY_OP_TYPE_GEN (EVP_PKEY_OP_KEYGEN | EVP_PKEY_OP_PARAMGEN)

/* Control commands. */
#define EVP_PKEY_CTRL_MD 1
#define EVP_PKEY_CTRL_GET_MD 2
#define EVP_PKEY_CTRL_PEER_KEY 3
#define EVP_PKEY_ALG_CTRL 0x1000
#define EVP_PKEY_CTRL_RSA_PADDING (EVP_PKEY_ALG_CTRL + 1)
#define EVP_PKEY_CTRL_GET_RSA_PADDING (EVP_PKEY_ALG_CTRL + 2)
#define EVP_PKEY_CTRL_RSA_PSS_SALTLEN (EVP_PKEY_ALG_CTRL + 3)
#define EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN (EVP_PKEY_ALG_CTRL + 4)
#define EVP_PKEY_CTRL_RSA_KEYGEN_BITS (EVP_PKEY_ALG_CTRL + 5)
#define EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP (EVP_PKEY_ALG_CTRL + 6)
#define EVP_PKEY_CTRL_RSA_OAEP_MD (EVP_PKEY_ALG_CTRL + 7)
#define EVP_PKEY_CTRL_GET_RSA_OAEP_MD (EVP_PKEY_ALG_CTRL + 8)
#define EVP_PKEY_CTRL_RSA_MGF1_MD (EVP_PKEY_ALG_CTRL + 9)
#define EVP_PKEY_CTRL_GET_RSA_MGF1_MD (EVP_PKEY_ALG_CTRL + 10)
#define EVP_PKEY_CTRL_RSA_OAEP_LABEL (EVP_PKEY_ALG_CTRL + 11)
#define EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL (EVP_PKEY_ALG_CTRL + 12)
#define EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID (EVP_PKEY_ALG_CTRL + 13)
#define EVP_PKEY_CTRL_HKDF_MODE (EVP_PKEY_ALG_CTRL + 14)
#define EVP_PKEY_CTRL_HKDF_MD (EVP_PKEY_ALG_CTRL + 15)
#define EVP_PKEY_CTRL_HKDF_KEY (EVP_PKEY_ALG_CTRL + 16)
#define EVP_PKEY_CTRL_HKDF_SALT (EVP_PKEY_ALG_CTRL + 17)
#define EVP_PKEY_CTRL_HKDF_INFO (EVP_PKEY_ALG_CTRL + 18)
#define EVP_PKEY_CTRL_DH_PAD (EVP_PKEY_ALG_CTRL + 19)
#define EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN (EVP_PKEY_ALG_CTRL + 20)
#define EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR (EVP_PKEY_ALG_CTRL + 21)
#define EVP_PKEY_CTRL_SET_MAC_KEY (EVP_PKEY_ALG_CTRL + 22)
#define EVP_PKEY_CTRL_DSA_PARAMGEN_BITS (EVP_PKEY_ALG_CTRL + 23)
#define EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS (EVP_PKEY_ALG_CTRL + 24)
#define EVP_PKEY_CTRL_DSA_PARAMGEN_MD (EVP_PKEY_ALG_CTRL + 25)
#define EVP_PKEY_CTRL_SIGNING_CONTEXT (EVP_PKEY_ALG_CTRL + 26)
#define EVP_PKEY_CTRL_GET_SIGNING_CONTEXT (EVP_PKEY_ALG_CTRL + 27)

/* A pointer and length pair handed through a control command. */
typedef struct {
  uint8_t *data;
  size_t len;
} RSA_OAEP_LABEL_PARAMS;

typedef struct {
  const uint8_t *context;
  size_t context_len;
} EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS;

/* An HMAC key: an owned copy of the bytes; an empty key is (NULL, 0). */
typedef struct {
  uint8_t *key;
  size_t key_len;
} HMAC_KEY;

/* The HMAC key-operation method's data: the digest, the HMAC state a digest context in HMAC
 * mode drives, and the key given for key generation. */
typedef struct {
  const EVP_MD *md;
  HMAC_CTX hmac;
  uint8_t *key;
  size_t key_len;
} HMAC_PKEY_DATA;

/* Curve25519 keys: a public-only key leaves its private bytes unset. */
typedef struct {
  uint8_t pub[32];
  uint8_t priv[32];
  char has_private;
} X25519_KEY;

/* The seed followed by the public key; the public key alone is bytes 32-63. Ed25519 and
 * Ed25519ph keys share it. */
typedef struct {
  uint8_t key[64];
  char has_private;
} ED25519_KEY;

int HMAC_KEY_set(HMAC_KEY *hkey, const uint8_t *key, size_t key_len);
int HMAC_KEY_copy(HMAC_KEY *dest, const HMAC_KEY *src);

/* Internal pieces of the envelope and contexts. */
int evp_pkey_set0(EVP_PKEY *pkey, const EVP_PKEY_ASN1_METHOD *method, void *key);
int pkey_set_type(EVP_PKEY *pkey, int type, const char *str, int len);
const EVP_PKEY_ASN1_METHOD *evp_pkey_asn1_find(int nid);
EVP_PKEY_CTX *evp_pkey_ctx_new(EVP_PKEY *pkey, ENGINE *e, int id);
void evp_pkey_set_cb_translate(BN_GENCB *cb, EVP_PKEY_CTX *ctx);
int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2);
int hmac_update(EVP_MD_CTX *ctx, const void *data, size_t count);
int used_for_hmac(const EVP_MD_CTX *ctx);

/* The operation tables. */
const EVP_PKEY_METHOD *EVP_PKEY_rsa_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_rsa_pss_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_hmac_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_ec_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_hkdf_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_ed25519_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_ed25519ph_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_kem_pkey_meth(void);
const EVP_PKEY_METHOD *EVP_PKEY_pqdsa_pkey_meth(void);

/* Bind |pkey| to the KEM (ML-DSA) type with an empty key record of parameter set |nid|,
 * freeing what it held; "UNSUPPORTED_ALGORITHM" for another number. */
int EVP_PKEY_kem_set_params(EVP_PKEY *pkey, int nid);
int EVP_PKEY_pqdsa_set_params(EVP_PKEY *pkey, int nid);

#define FIPS_EVP_PKEY_METHODS 9
#define NON_FIPS_EVP_PKEY_METHODS 3
#define ASN1_EVP_PKEY_METHODS 11

struct fips_evp_pkey_methods {
  const EVP_PKEY_METHOD *methods[FIPS_EVP_PKEY_METHODS];
};

/* Both lists are null-padded where a key type's operations are not built. */
const EVP_PKEY_METHOD *const *KRYPTAL_fips_evp_pkey_methods(void);
const EVP_PKEY_METHOD *const *KRYPTAL_non_fips_pkey_evp_methods(void);
const EVP_PKEY_ASN1_METHOD *const *KRYPTAL_non_fips_pkey_evp_asn1_methods(void);

extern const EVP_PKEY_ASN1_METHOD rsa_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ec_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD dsa_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD dh_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD hmac_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD x25519_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth;
extern const EVP_PKEY_METHOD x25519_pkey_meth;
extern const EVP_PKEY_METHOD dh_pkey_meth;
extern const EVP_PKEY_METHOD dsa_pkey_meth;
/* A base-10 text setting of 0 to 2^31-1. */
int evp_pkey_parse_int_setting(const char *value, int *out);
const EVP_PKEY_METHOD *EVP_PKEY_x25519_pkey_meth(void);

#if defined(__cplusplus)
}
#endif

#endif
