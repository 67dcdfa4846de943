/*
 * Declares the key object that ECDH and ECDSA work on. A key first needs a group, since both the
 * private scalar and the public point are interpreted in it; the pair is then generated, set or
 * parsed. Encoding settings stored in the key, its flags and point form, steer how it is later
 * written out. A method attached to the key can replace local signing by hooks, in which case the
 * private scalar may be absent from the object.
 */
#ifndef KRYPTAL_HEADER_EC_KEY_H
#define KRYPTAL_HEADER_EC_KEY_H

/* Elliptic-curve key pairs: a group, a public point and an optional private scalar, with
 * optional signing hooks, and their DER forms. */

#include <openssl/base.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ex_data.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct ec_key_st EC_KEY;
/* Declared here because the |sign_sig| hook returns it; the struct itself is defined in ecdsa.h. */
typedef struct ecdsa_sig_st ECDSA_SIG;

/* Encoding flags: leave the curve, or the public key, out of the private-key encoding. */
#define EC_PKEY_NO_PARAMETERS 0x001
/* A separate bit from the one above, so the two can be combined: 1 | 2 = 3 leaves out both. */
#define EC_PKEY_NO_PUBKEY 0x002

/* The key's private key is held by its method's hooks and cannot be validated. */
#define ECDSA_FLAG_OPAQUE 1

/* Starts without a group, which has to be set before the key material; EC_KEY_new_by_curve_name
   does both steps at once. */
OPENSSL_EXPORT EC_KEY *EC_KEY_new(void);
OPENSSL_EXPORT EC_KEY *EC_KEY_new_method(const ENGINE *engine);
OPENSSL_EXPORT EC_KEY *EC_KEY_new_by_curve_name(int nid);
OPENSSL_EXPORT EC_KEY *EC_KEY_dup(const EC_KEY *src);
/* Adds an owner to the same object, unlike EC_KEY_dup, which makes an independent key. Each
   reference needs its own EC_KEY_free. */
OPENSSL_EXPORT int EC_KEY_up_ref(EC_KEY *key);
OPENSSL_EXPORT void EC_KEY_free(EC_KEY *key);
OPENSSL_EXPORT int EC_KEY_is_opaque(const EC_KEY *key);

OPENSSL_EXPORT const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key);
OPENSSL_EXPORT int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group);
OPENSSL_EXPORT const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key);
/* Stores a copy, so the caller still owns |priv| and should wipe it. A valid scalar lies in 1 to
   order - 1, which is why the group has to be known first. The public point is not derived here. */
OPENSSL_EXPORT int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv);
OPENSSL_EXPORT const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key);
OPENSSL_EXPORT int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub);
OPENSSL_EXPORT int EC_KEY_set_public_key_affine_coordinates(EC_KEY *key, const BIGNUM *x,
                                                            const BIGNUM *y);
OPENSSL_EXPORT unsigned EC_KEY_get_enc_flags(const EC_KEY *key);
OPENSSL_EXPORT void EC_KEY_set_enc_flags(EC_KEY *key, unsigned flags);
/* The form in which the public point is written when the key is encoded. */
OPENSSL_EXPORT point_conversion_form_t EC_KEY_get_conv_form(const EC_KEY *key);
OPENSSL_EXPORT void EC_KEY_set_conv_form(EC_KEY *key, point_conversion_form_t form);
OPENSSL_EXPORT void EC_KEY_set_asn1_flag(EC_KEY *key, int flag);
OPENSSL_EXPORT int EC_KEY_decoded_from_explicit_params(const EC_KEY *key);

/* Checks that the public point is valid for the group and, if a private scalar is present, that
   scalar times generator gives that point. Run it on keys assembled from separate parts. */
OPENSSL_EXPORT int EC_KEY_check_key(const EC_KEY *key);
OPENSSL_EXPORT int EC_KEY_check_fips(const EC_KEY *key);
/* Needs the group; picks a random scalar d in 1 to order - 1 and sets the public point to d G. */
OPENSSL_EXPORT int EC_KEY_generate_key(EC_KEY *key);
OPENSSL_EXPORT int EC_KEY_generate_key_fips(EC_KEY *key);

/* The public point in |form|, in a new buffer handed to the caller; its length, or 0. */
OPENSSL_EXPORT size_t EC_KEY_key2buf(const EC_KEY *key, point_conversion_form_t form,
                                     uint8_t **out, BN_CTX *ctx);

OPENSSL_EXPORT int EC_KEY_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                           CRYPTO_EX_dup *dup_unused,
                                           CRYPTO_EX_free *free_func);
OPENSSL_EXPORT int EC_KEY_set_ex_data(EC_KEY *key, int idx, void *arg);
OPENSSL_EXPORT void *EC_KEY_get_ex_data(const EC_KEY *key, int idx);

/* Methods: hooks that take over signing. */
OPENSSL_EXPORT const EC_KEY_METHOD *EC_KEY_OpenSSL(void);
OPENSSL_EXPORT const EC_KEY_METHOD *EC_KEY_get_default_method(void);
/* Starts from the hooks of |eckey_meth|, so a caller can override a few and keep the others. */
OPENSSL_EXPORT EC_KEY_METHOD *EC_KEY_METHOD_new(const EC_KEY_METHOD *eckey_meth);
OPENSSL_EXPORT void EC_KEY_METHOD_free(EC_KEY_METHOD *eckey_meth);
OPENSSL_EXPORT int EC_KEY_set_method(EC_KEY *key, const EC_KEY_METHOD *meth);
OPENSSL_EXPORT const EC_KEY_METHOD *EC_KEY_get_method(const EC_KEY *key);
OPENSSL_EXPORT void EC_KEY_METHOD_set_init_kryptal(EC_KEY_METHOD *meth,
                                                   int (*init)(EC_KEY *key),
                                                   void (*finish)(EC_KEY *key));
/* |sign| writes DER bytes and |sign_sig| returns the number pair. The hooks take the digest length
   as int, where the public signing calls take size_t. */
OPENSSL_EXPORT void EC_KEY_METHOD_set_sign_kryptal(
    EC_KEY_METHOD *meth,
    int (*sign)(int type, const uint8_t *digest, int digest_len, uint8_t *sig,
                unsigned *sig_len, const BIGNUM *k_inv, const BIGNUM *r, EC_KEY *eckey),
    ECDSA_SIG *(*sign_sig)(const uint8_t *digest, int digest_len, const BIGNUM *in_kinv,
                           const BIGNUM *in_r, EC_KEY *eckey));
/* Takes flags such as ECDSA_FLAG_OPAQUE, which marks keys whose scalar lives behind the hooks. */
OPENSSL_EXPORT int EC_KEY_METHOD_set_flags(EC_KEY_METHOD *meth, int flags);

/* RFC 5915 private keys, named-curve parameters and public-key octets. */
OPENSSL_EXPORT EC_KEY *EC_KEY_parse_private_key(CBS *cbs, const EC_GROUP *group);
/* |enc_flags| is given by the caller here, while i2d_ECPrivateKey has no such argument and uses
   the flags stored in the key. */
OPENSSL_EXPORT int EC_KEY_marshal_private_key(CBB *cbb, const EC_KEY *key, unsigned enc_flags);
OPENSSL_EXPORT EC_GROUP *EC_KEY_parse_curve_name(CBS *cbs);
OPENSSL_EXPORT int EC_KEY_marshal_curve_name(CBB *cbb, const EC_GROUP *group);
OPENSSL_EXPORT EC_GROUP *EC_KEY_parse_parameters(CBS *cbs);
/* *out_type: 1 named curve, 2 explicit parameters. */
OPENSSL_EXPORT EC_GROUP *EC_KEY_parse_parameters_and_type(CBS *cbs, int *out_type);
/* An encoding may omit its curve; the group then has to come from a key already present in
   |*out_key|. */
OPENSSL_EXPORT EC_KEY *d2i_ECPrivateKey(EC_KEY **out_key, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_ECPrivateKey(const EC_KEY *key, uint8_t **outp);
OPENSSL_EXPORT EC_KEY *d2i_ECParameters(EC_KEY **out_key, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_ECParameters(const EC_KEY *key, uint8_t **outp);
/* The octets don't name their curve, so |*keyp| must already hold a key with its group set. */
OPENSSL_EXPORT EC_KEY *o2i_ECPublicKey(EC_KEY **keyp, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2o_ECPublicKey(const EC_KEY *key, uint8_t **outp);

#if defined(__cplusplus)
}
#endif

#endif
