/* Public and private keys over the crypto library's EVP keys. */
#ifndef VRIX_PKEY_H
#define VRIX_PKEY_H

#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_signature_scheme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wraps an EVP key in a small table of operations, so that callers can size, sign, verify, encrypt
   and decrypt without branching on the key type. A key is zero-initialized, set up for its type,
   and filled from DER or from a certificate before its operations are used. The vrix_pkey_evp
   functions have the signatures of the table's slots. Forward declarations of the crypto library's
   structs spare users of this header its includes. */
struct evp_pkey_st;
struct evp_pkey_ctx_st;
struct x509_st;

typedef enum {
    /* Negative, so that it cannot be mistaken for a real type, which run from 0 to 3. */
    VRIX_PKEY_TYPE_UNKNOWN = -1,
    VRIX_PKEY_TYPE_RSA = 0,
    VRIX_PKEY_TYPE_ECDSA = 1,
    /* Kept apart from plain RSA because a key marked as RSA-PSS in its certificate may sign with
       PSS padding alone, while a plain RSA key can also serve PKCS #1 v1.5. */
    VRIX_PKEY_TYPE_RSA_PSS = 2,
    VRIX_PKEY_TYPE_MLDSA = 3,
    /* Equals the number of real types, so it can size an array indexed by type; it has to stay
       last when a type is added. */
    VRIX_PKEY_TYPE_SENTINEL = 4
} vrix_pkey_type;

struct vrix_pkey {
    struct evp_pkey_st *pkey;
    int (*size)(const struct vrix_pkey *key, uint32_t *size_out);
    int (*sign)(const struct vrix_pkey *priv_key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                struct vrix_blob *signature);
    int (*verify)(const struct vrix_pkey *pub_key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                  struct vrix_blob *signature);
    /* Among the types above, encryption has a meaning for RSA; ECDSA and ML-DSA are signature
       schemes. */
    int (*encrypt)(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out);
    int (*decrypt)(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out);
};

int vrix_pkey_zero_init(struct vrix_pkey *key);
int vrix_pkey_setup_for_type(struct vrix_pkey *key, int type);
int vrix_pkey_evp_init(struct vrix_pkey *key);
int vrix_pkey_check_key_exists(const struct vrix_pkey *key);
int vrix_pkey_size(const struct vrix_pkey *key, uint32_t *size_out);
int vrix_pkey_sign(const struct vrix_pkey *priv_key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                   struct vrix_blob *signature);
int vrix_pkey_verify(const struct vrix_pkey *pub_key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                     struct vrix_blob *signature);
int vrix_pkey_encrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out);
int vrix_pkey_decrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out);
/* A certificate's public key and the configured private key come from separate inputs, so
   agreement between them has to be checked rather than assumed. */
int vrix_pkey_match(const struct vrix_pkey *pub_key, const struct vrix_pkey *priv_key);
int vrix_pkey_get_type(const struct evp_pkey_st *evp_pkey, int *type);
int vrix_pkey_init_hash(const struct vrix_pkey *key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest);
int vrix_pkey_free(struct vrix_pkey *key);
int vrix_asn1der_to_private_key(struct vrix_pkey *priv_key, struct vrix_blob *asn1der, int type_hint);
int vrix_asn1der_to_public_key_and_type(struct vrix_pkey *pub_key, int *type, struct vrix_blob *asn1der);
int vrix_pkey_from_x509(struct x509_st *cert, struct vrix_pkey *pub_key, int *type);
int vrix_evp_pkey_set_rsa_pss_saltlen(struct evp_pkey_ctx_st *pctx);

int vrix_pkey_evp_size(const struct vrix_pkey *key, uint32_t *size_out);
int vrix_pkey_evp_sign(const struct vrix_pkey *priv_key, vrix_signature_algorithm sig_alg,
                       struct vrix_hash_state *digest, struct vrix_blob *signature);
int vrix_pkey_evp_verify(const struct vrix_pkey *pub_key, vrix_signature_algorithm sig_alg,
                         struct vrix_hash_state *digest, struct vrix_blob *signature);
int vrix_pkey_evp_encrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out);
int vrix_pkey_evp_decrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out);
/* This and the next function take a context instead of a vrix_pkey: in the crypto library the
   context carries the key and padding settings, so these must be in place before the call. */
int vrix_pkey_evp_digest_and_verify(struct evp_pkey_ctx_st *pctx, struct vrix_hash_state *digest,
                                    struct vrix_blob *signature);
int vrix_pkey_evp_digest_then_verify(struct evp_pkey_ctx_st *pctx, struct vrix_hash_state *digest,
                                     struct vrix_blob *signature);

/* The public-key type an algorithm signs with. */
int vrix_signature_algorithm_get_pkey_type(vrix_signature_algorithm sig_alg, int *pkey_type);

#ifdef __cplusplus
}
#endif

#endif
