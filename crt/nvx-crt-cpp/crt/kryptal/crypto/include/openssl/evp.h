/*
 * Declares the algorithm-independent key layer: an EVP_PKEY wraps a key of one type, and an
 * EVP_PKEY_CTX carries one operation on it with its settings. The order is fixed: create the
 * context, call the operation's init function, adjust settings, then run the operation, because
 * the settings apply to the operation chosen by init. The DigestSign and DigestVerify calls put
 * hashing in front and manage such a context inside an EVP_MD_CTX. Parsers and writers move keys
 * between objects and DER, raw bytes or TLS key shares.
 */
#ifndef KRYPTAL_HEADER_EVP_H
#define KRYPTAL_HEADER_EVP_H

#include <openssl/base.h>
#include <openssl/cipher.h>
#include <openssl/bn.h>
#include <openssl/digest.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* PBKDF2 (RFC 8018 section 5.2) with HMAC over |digest|. An iteration count of 0 writes the
 * key of count 1 and returns 0. */
OPENSSL_EXPORT int PKCS5_PBKDF2_HMAC(const char *password, size_t password_len,
                                     const uint8_t *salt, size_t salt_len, uint32_t iterations,
                                     const EVP_MD *digest, size_t key_len, uint8_t *out_key);
/* The same derivation with the digest fixed to SHA-1. Each 20-byte output block costs the full
   iteration count, so a 32-byte key needs two blocks and twice the work. */
OPENSSL_EXPORT int PKCS5_PBKDF2_HMAC_SHA1(const char *password, size_t password_len,
                                          const uint8_t *salt, size_t salt_len,
                                          uint32_t iterations, size_t key_len,
                                          uint8_t *out_key);


/* Keys (EVP_PKEY) and key-operation contexts (EVP_PKEY_CTX). */

typedef struct evp_pkey_method_st EVP_PKEY_METHOD;
/* These typedefs repeat those in the algorithm headers. C11 and C++ accept identical repeats, so
   this header can be included with or without them. */
typedef struct rsa_st RSA;
typedef struct dsa_st DSA;
typedef struct dh_st DH;
typedef struct ec_key_st EC_KEY;
/* Progress callback during generation; returning 0 aborts it. */
typedef int EVP_PKEY_gen_cb(EVP_PKEY_CTX *ctx);

/* Key types. */
#define EVP_PKEY_NONE 0
/* The type constants are object identifiers' NIDs, so they must agree with the NIDs of the parsed
   algorithm identifiers. */
#define EVP_PKEY_RSA 6
/* A separate type from plain RSA: such a key is confined to PSS signatures and may fix their
   parameters. */
#define EVP_PKEY_RSA_PSS 912
#define EVP_PKEY_DSA 116
/* Names the EC key type in general; the curve is a property of the key and has its own NID, such
   as 415 for P-256. */
#define EVP_PKEY_EC 408
#define EVP_PKEY_DH 28
#define EVP_PKEY_X25519 948
#define EVP_PKEY_ED25519 949
/* The prehashed variant signs a SHA-512 digest of the message. Its signatures are not
   interchangeable with those of plain Ed25519. */
#define EVP_PKEY_ED25519PH 997
#define EVP_PKEY_HMAC 855
#define EVP_PKEY_HKDF 969
/* This type and EVP_PKEY_PQDSA each cover several parameter sets, so the type alone doesn't
   determine key sizes; the set has its own NID. */
#define EVP_PKEY_KEM 970
#define EVP_PKEY_PQDSA 993

/* Life cycle and type. */
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_new(void);
/* Releases one reference; the key inside goes with the last one. */
OPENSSL_EXPORT void EVP_PKEY_free(EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_up_ref(EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_id(const EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_base_id(const EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_type(int nid);
/* Sets the type without supplying key material, so the key isn't usable for operations yet. */
OPENSSL_EXPORT int EVP_PKEY_set_type(EVP_PKEY *pkey, int type);
OPENSSL_EXPORT int EVP_PKEY_set_type_str(EVP_PKEY *pkey, const char *str, int len);
OPENSSL_EXPORT int EVP_PKEY_is_opaque(const EVP_PKEY *pkey);
/* Largest output in bytes of a signature or similar operation, for sizing buffers, while
   EVP_PKEY_bits gives the key's size in bits. A 2048-bit RSA key gives 256 and 2048, a P-256 key
   72 and 256. */
OPENSSL_EXPORT int EVP_PKEY_size(const EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_bits(const EVP_PKEY *pkey);
/* Returns 1 for a match, the reverse of memcmp; 0 means different, and negative values mean that
   the types differ or can't be compared. Test for equality with 1. */
OPENSSL_EXPORT int EVP_PKEY_cmp(const EVP_PKEY *a, const EVP_PKEY *b);
/* Compares the domain parameters, such as the curve, and leaves the key values out. */
OPENSSL_EXPORT int EVP_PKEY_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b);
OPENSSL_EXPORT int EVP_PKEY_missing_parameters(const EVP_PKEY *pkey);
/* For a key that arrived without its domain parameters, for example a DSA public key that inherits
   them from its issuer. Both keys must have the same type. */
OPENSSL_EXPORT int EVP_PKEY_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from);

/* Typed keys. */
OPENSSL_EXPORT int EVP_PKEY_assign(EVP_PKEY *pkey, int type, void *key);
OPENSSL_EXPORT void *EVP_PKEY_get0(const EVP_PKEY *pkey);
/* Four conventions repeat for each key type. assign takes over the caller's reference on success;
   set1 adds its own, so the caller still frees; get0 lends the pointer; get1 returns a new
   reference that the caller must free. Mixing up assign and set1 leads to a double free or a leak. */
OPENSSL_EXPORT int EVP_PKEY_assign_RSA(EVP_PKEY *pkey, RSA *key);
OPENSSL_EXPORT int EVP_PKEY_set1_RSA(EVP_PKEY *pkey, RSA *key);
/* Null if the key holds another type, so check the result before using it. */
OPENSSL_EXPORT RSA *EVP_PKEY_get0_RSA(const EVP_PKEY *pkey);
OPENSSL_EXPORT RSA *EVP_PKEY_get1_RSA(const EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_assign_DSA(EVP_PKEY *pkey, DSA *key);
OPENSSL_EXPORT int EVP_PKEY_set1_DSA(EVP_PKEY *pkey, DSA *key);
OPENSSL_EXPORT DSA *EVP_PKEY_get0_DSA(const EVP_PKEY *pkey);
OPENSSL_EXPORT DSA *EVP_PKEY_get1_DSA(const EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_assign_EC_KEY(EVP_PKEY *pkey, EC_KEY *key);
OPENSSL_EXPORT int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key);
OPENSSL_EXPORT EC_KEY *EVP_PKEY_get0_EC_KEY(const EVP_PKEY *pkey);
OPENSSL_EXPORT EC_KEY *EVP_PKEY_get1_EC_KEY(const EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_assign_DH(EVP_PKEY *pkey, DH *key);
OPENSSL_EXPORT int EVP_PKEY_set1_DH(EVP_PKEY *pkey, DH *key);
OPENSSL_EXPORT DH *EVP_PKEY_get0_DH(const EVP_PKEY *pkey);
OPENSSL_EXPORT DH *EVP_PKEY_get1_DH(const EVP_PKEY *pkey);
/* Gives the NID of the parameter set inside the key, since EVP_PKEY_id reports the shared type. */
OPENSSL_EXPORT int EVP_PKEY_pqdsa_get_type(const EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_PKEY_kem_get_type(const EVP_PKEY *pkey);

/* Post-quantum keys: ML-KEM (KEM, NIDs 988-990) and ML-DSA (PQ DSA, NIDs 994-996). The
 * parameter set is chosen on a key-generation context made without a key; raw keys must
 * have the set's exact lengths (an ML-DSA private key may also be its 32-byte seed). */
OPENSSL_EXPORT int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX *ctx, int nid);
/* Call it between EVP_PKEY_keygen_init and EVP_PKEY_keygen, as the set decides the sizes of the
   key to be made. */
OPENSSL_EXPORT int EVP_PKEY_CTX_pqdsa_set_params(EVP_PKEY_CTX *ctx, int nid);
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t *in, size_t len);
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_kem_new_raw_secret_key(int nid, const uint8_t *in, size_t len);
/* Both halves are supplied because they are taken as given; EVP_PKEY_kem_check_key can then show
   whether they belong together. */
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_kem_new_raw_key(int nid, const uint8_t *in_public,
                                                  size_t in_public_len, const uint8_t *in_secret,
                                                  size_t in_secret_len);
/* The public and secret keys' checks and a pairwise encapsulation test. */
OPENSSL_EXPORT int EVP_PKEY_kem_check_key(EVP_PKEY *pkey);
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_pqdsa_new_raw_public_key(int nid, const uint8_t *in,
                                                           size_t len);
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_pqdsa_new_raw_private_key(int nid, const uint8_t *in,
                                                            size_t len);

/* Raw keys. */
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_new_raw_private_key(int type, ENGINE *unused,
                                                      const uint8_t *in, size_t len);
/* Suited to types whose public key is a plain byte string: 32 bytes for X25519 and Ed25519. RSA
   and EC keys go through their own encodings. */
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *unused,
                                                     const uint8_t *in, size_t len);
/* |*out_len| is the capacity on entry and the length on return; a null |out| just asks for the
   length. The output is secret, so the caller should wipe it. */
OPENSSL_EXPORT int EVP_PKEY_get_raw_private_key(const EVP_PKEY *pkey, uint8_t *out,
                                                size_t *out_len);
OPENSSL_EXPORT int EVP_PKEY_get_raw_public_key(const EVP_PKEY *pkey, uint8_t *out,
                                               size_t *out_len);
/* Wraps a symmetric key, so that a MAC can be computed through the DigestSign calls with type
   EVP_PKEY_HMAC. */
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_new_mac_key(int type, ENGINE *engine, const uint8_t *mac_key,
                                              size_t mac_key_len);

/* TLS key shares. */
OPENSSL_EXPORT int EVP_PKEY_set1_tls_encodedpoint(EVP_PKEY *pkey, const uint8_t *in,
                                                  size_t len);
/* Allocates |*out_ptr| for the caller to free and returns its length, or 0 on failure. An X25519
   share takes 32 bytes, an uncompressed P-256 point 65. */
OPENSSL_EXPORT size_t EVP_PKEY_get1_tls_encodedpoint(const EVP_PKEY *pkey, uint8_t **out_ptr);

/* Digest look-ups and compatibility no-ops. */
OPENSSL_EXPORT int EVP_MD_get_pkey_type(const EVP_MD *md);
/* Both this and the preceding function take a digest and return a NID; EVP_MD_get0_name and
   EVP_MD_name are a like pair for its name. */
OPENSSL_EXPORT int EVP_MD_pkey_type(const EVP_MD *md);
OPENSSL_EXPORT const char *EVP_MD_get0_name(const EVP_MD *md);
OPENSSL_EXPORT const char *EVP_MD_name(const EVP_MD *md);
OPENSSL_EXPORT void OpenSSL_add_all_algorithms(void);
OPENSSL_EXPORT void OPENSSL_add_all_algorithms_conf(void);
OPENSSL_EXPORT void OpenSSL_add_all_ciphers(void);
OPENSSL_EXPORT void OpenSSL_add_all_digests(void);
OPENSSL_EXPORT void EVP_cleanup(void);

/* Key-operation contexts. */
OPENSSL_EXPORT EVP_PKEY_CTX *EVP_PKEY_CTX_new(EVP_PKEY *pkey, ENGINE *e);
/* For operations that start without a key, such as key or parameter generation and HKDF; |id| is
   one of the type constants above. */
OPENSSL_EXPORT EVP_PKEY_CTX *EVP_PKEY_CTX_new_id(int id, ENGINE *e);
OPENSSL_EXPORT void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx);
/* Copies the operation and its settings, so one configured context can serve as a template. */
OPENSSL_EXPORT EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx);
/* Lends the context's key without adding a reference. */
OPENSSL_EXPORT EVP_PKEY *EVP_PKEY_CTX_get0_pkey(EVP_PKEY_CTX *ctx);
OPENSSL_EXPORT void EVP_PKEY_CTX_set_app_data(EVP_PKEY_CTX *ctx, void *data);
OPENSSL_EXPORT void *EVP_PKEY_CTX_get_app_data(EVP_PKEY_CTX *ctx);
/* The callback receives this context, and can read progress with EVP_PKEY_CTX_get_keygen_info and
   its own data with EVP_PKEY_CTX_get_app_data. */
OPENSSL_EXPORT void EVP_PKEY_CTX_set_cb(EVP_PKEY_CTX *ctx, EVP_PKEY_gen_cb *cb);
OPENSSL_EXPORT int EVP_PKEY_CTX_get_keygen_info(EVP_PKEY_CTX *ctx, int idx);

OPENSSL_EXPORT int EVP_PKEY_sign_init(EVP_PKEY_CTX *ctx);
/* Expects a digest for the hash-based schemes, not the message. With |sig| null it stores the
   maximum length; otherwise |*sig_len| must hold the capacity on entry and receives the actual
   length, which for DER signatures can be shorter. */
OPENSSL_EXPORT int EVP_PKEY_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len,
                                 const uint8_t *digest, size_t digest_len);
OPENSSL_EXPORT int EVP_PKEY_verify_init(EVP_PKEY_CTX *ctx);
/* Only 1 means a valid signature. Errors can return 0 or a negative number, so a plain truth test
   would accept some failures. */
OPENSSL_EXPORT int EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len,
                                   const uint8_t *digest, size_t digest_len);
OPENSSL_EXPORT int EVP_PKEY_verify_recover_init(EVP_PKEY_CTX *ctx);
/* Returns the data embedded in the signature, which works for RSA with a padding that permits
   recovery; DSA and ECDSA signatures embed none. */
OPENSSL_EXPORT int EVP_PKEY_verify_recover(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len,
                                           const uint8_t *sig, size_t siglen);
OPENSSL_EXPORT int EVP_PKEY_encrypt_init(EVP_PKEY_CTX *ctx);
/* A null |out| gives the size needed. Public-key encryption handles a short input limited by key
   size and padding, so it normally carries a symmetric key. */
OPENSSL_EXPORT int EVP_PKEY_encrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen,
                                    const uint8_t *in, size_t inlen);
OPENSSL_EXPORT int EVP_PKEY_decrypt_init(EVP_PKEY_CTX *ctx);
/* For RSA the size reported for a null |out| is an upper bound; the real plaintext length is known
   after the second call. With PKCS #1 v1.5 padding, don't reveal to a peer why decryption failed. */
OPENSSL_EXPORT int EVP_PKEY_decrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen,
                                    const uint8_t *in, size_t inlen);
OPENSSL_EXPORT int EVP_PKEY_derive_init(EVP_PKEY_CTX *ctx);
/* Call it after EVP_PKEY_derive_init. The peer must have the same key type and domain parameters,
   because both sides compute in one group. */
OPENSSL_EXPORT int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX *ctx, EVP_PKEY *peer);
/* The result of Diffie-Hellman is a raw shared value with structure, so pass it through a key
   derivation function before use as a key. A null |key| asks for the length. */
OPENSSL_EXPORT int EVP_PKEY_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *out_key_len);
OPENSSL_EXPORT int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx);
/* If |*out_pkey| is null a new key is created there, so initialise the pointer; an uninitialised
   one would be taken for a key. */
OPENSSL_EXPORT int EVP_PKEY_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey);
/* The same seed gives the same key, so the seed needs the secrecy of the private key itself. */
OPENSSL_EXPORT int EVP_PKEY_keygen_deterministic(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey,
                                                 const uint8_t *seed, size_t *seed_len);
OPENSSL_EXPORT int EVP_PKEY_paramgen_init(EVP_PKEY_CTX *ctx);
/* Produces a key object that holds domain parameters alone. Create a new context from it to
   generate key pairs in that group. */
OPENSSL_EXPORT int EVP_PKEY_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey);
/* Run with the recipient's public key. The ciphertext goes to the recipient, and the shared secret
   stays here. Both lengths are capacities on entry; for ML-KEM-768 they are 1088 and 32 bytes. */
OPENSSL_EXPORT int EVP_PKEY_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext,
                                        size_t *ciphertext_len, uint8_t *shared_secret,
                                        size_t *shared_secret_len);
/* |seed| replaces the random input, so ciphertext and secret are reproducible. Reusing or exposing
   the seed exposes the shared secret; it suits known-answer tests. */
OPENSSL_EXPORT int EVP_PKEY_encapsulate_deterministic(EVP_PKEY_CTX *ctx, uint8_t *ciphertext,
                                                      size_t *ciphertext_len,
                                                      uint8_t *shared_secret,
                                                      size_t *shared_secret_len,
                                                      const uint8_t *seed, size_t *seed_len);
/* ML-KEM rejects implicitly: a tampered ciphertext of the right length gives success and an
   unrelated secret. Success therefore doesn't prove that both sides agree; a later authenticated
   step has to show it. */
OPENSSL_EXPORT int EVP_PKEY_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *shared_secret,
                                        size_t *shared_secret_len, const uint8_t *ciphertext,
                                        size_t ciphertext_len);

/* Control. */
OPENSSL_EXPORT int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd,
                                     int p1, void *p2);
/* Takes a setting and its value as text, for options that come from a configuration file or
   command line. */
OPENSSL_EXPORT int EVP_PKEY_CTX_ctrl_str(EVP_PKEY_CTX *ctx, const char *name,
                                         const char *value);
OPENSSL_EXPORT int EVP_PKEY_CTX_md(EVP_PKEY_CTX *ctx, int optype, int cmd, const char *md);
/* Call it after the sign or verify init. The signer and the verifier must choose the same digest,
   since for RSA it is encoded in the padding. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
OPENSSL_EXPORT int EVP_PKEY_CTX_get_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md);
/* A context string separates uses of one key: a signature made under one string fails to verify
   under another, so both sides need identical bytes. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set1_signature_context_string(EVP_PKEY_CTX *ctx,
                                                              const uint8_t *context,
                                                              size_t context_len);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_signature_context(EVP_PKEY_CTX *ctx,
                                                      const uint8_t *context,
                                                      size_t context_len);
/* Lends the stored string; it must not be freed or kept beyond the context. */
OPENSSL_EXPORT int EVP_PKEY_CTX_get0_signature_context(EVP_PKEY_CTX *ctx,
                                                       const uint8_t **context,
                                                       size_t *context_len);
/* Select the padding before the settings that depend on it, such as the PSS salt length or the
   OAEP digest. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX *ctx, int padding);
OPENSSL_EXPORT int EVP_PKEY_CTX_get_rsa_padding(EVP_PKEY_CTX *ctx, int *out_padding);
/* A value of -1 means the digest's length. The upper limit is the encoded length - digest length -
   2: for a 2048-bit key with SHA-256, 256 - 32 - 2 = 222 bytes. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int salt_len);
OPENSSL_EXPORT int EVP_PKEY_CTX_get_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int *out_salt_len);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX *ctx, int bits);
/* By OpenSSL's convention the context takes ownership of |e| on success, despite the name lacking
   a 0, so the caller must not free it then. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX *ctx, BIGNUM *e);
/* The digest also limits the message: with a 2048-bit key and SHA-256 at most 256 - 2 * 32 - 2 =
   190 bytes fit. Both sides must use the same one. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_oaep_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
OPENSSL_EXPORT int EVP_PKEY_CTX_get_rsa_oaep_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md);
/* Digest of the mask generation function. It defaults to the main digest, so set it where a peer
   uses a different one. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
OPENSSL_EXPORT int EVP_PKEY_CTX_get_rsa_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md);
/* On success the context owns |label| and will free it, so it must come from OPENSSL_malloc.
   Decryption needs the same label as encryption. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX *ctx, uint8_t *label,
                                                    size_t label_len);
/* Returns the label's length, and lends the bytes through |out_label|. */
OPENSSL_EXPORT int EVP_PKEY_CTX_get0_rsa_oaep_label(EVP_PKEY_CTX *ctx,
                                                    const uint8_t **out_label);
/* The three pss_keygen settings write restrictions into the new RSA-PSS key, unlike the settings
   above, which affect one operation. Later signatures with the key must respect them. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_pss_keygen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(EVP_PKEY_CTX *ctx, int salt_len);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md(EVP_PKEY_CTX *ctx,
                                                           const EVP_MD *md);
/* Takes a curve NID, such as 415 for P-256, and not the key type 408. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX *ctx, int encoding);
/* HKDF modes: extract then expand, extract only (the pseudorandom key), expand only (the key
 * set is the pseudorandom key). */
#define EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND 0
/* The output is one digest long, 32 bytes for SHA-256, and serves as the key in expand-only mode. */
#define EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY 1
#define EVP_PKEY_HKDEF_MODE_EXPAND_ONLY 2
/* Call it after EVP_PKEY_derive_init; EVP_PKEY_derive then produces the output. Expansion is
   limited to 255 digest lengths, 255 * 32 = 8160 bytes with SHA-256. */
OPENSSL_EXPORT int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX *ctx, int mode);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_hkdf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
OPENSSL_EXPORT int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX *ctx, const uint8_t *key,
                                              size_t key_len);
/* Optional: HKDF defines an absent salt as a digest's length of zero bytes. Expand-only mode has
   no use for one. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX *ctx, const uint8_t *salt,
                                               size_t salt_len);
/* Appends, as add1 says: adding "ab" and then "c" gives the info "abc". Binding the purpose into
   it gives separate keys from one secret. */
OPENSSL_EXPORT int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX *ctx, const uint8_t *info,
                                               size_t info_len);
/* With padding on, the shared secret keeps its leading zero bytes and has the length of the prime.
   Without it, about one result in 256 is shorter, and both sides must treat that alike. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX *ctx, int pad);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX *ctx, int pbits);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX *ctx, int gen);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX *ctx, int nbits);
/* Size of the subgroup order q, which sets the signature size; EVP_PKEY_CTX_set_dsa_paramgen_bits
   sets the size of the modulus p. */
OPENSSL_EXPORT int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX *ctx, int qbits);
OPENSSL_EXPORT int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);

/* Key printing: a type without a printer for the request writes "<kind> algorithm
 * unsupported" and succeeds. The printing context is ignored. */
typedef struct asn1_pctx_st ASN1_PCTX;
OPENSSL_EXPORT int EVP_PKEY_print_public(BIO *out, const EVP_PKEY *pkey, int indent,
                                         ASN1_PCTX *pctx);
OPENSSL_EXPORT int EVP_PKEY_print_private(BIO *out, const EVP_PKEY *pkey, int indent,
                                          ASN1_PCTX *pctx);
OPENSSL_EXPORT int EVP_PKEY_print_params(BIO *out, const EVP_PKEY *pkey, int indent,
                                         ASN1_PCTX *pctx);

/* Password prompt. */
OPENSSL_EXPORT char *EVP_get_pw_prompt(void);
/* Returns 0 on success, unlike most functions here. |length| is the size of |buf| including the
   terminator, and a nonzero |verify| asks for the password twice. */
OPENSSL_EXPORT int EVP_read_pw_string(char *buf, int length, const char *prompt, int verify);
OPENSSL_EXPORT int EVP_read_pw_string_min(char *buf, int min_length, int length,
                                          const char *prompt, int verify);

/* Signing and verifying with a digest. */
OPENSSL_EXPORT int EVP_DigestSignInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type,
                                      ENGINE *e, EVP_PKEY *pkey);
/* Hashes another piece of the message; call it as often as needed between init and final. */
OPENSSL_EXPORT int EVP_DigestSignUpdate(EVP_MD_CTX *ctx, const void *data, size_t len);
/* With |out_sig| null it reports the maximum length and leaves the hash running, so the same
   context can be finished by a second call. */
OPENSSL_EXPORT int EVP_DigestSignFinal(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len);
/* One call for the entire message. Ed25519 needs this form, with a null digest at init, because it
   processes the message twice and can't be fed in pieces. */
OPENSSL_EXPORT int EVP_DigestSign(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len,
                                  const uint8_t *data, size_t data_len);
/* |*pctx|, if requested, is set to a context that belongs to |ctx|: use it to adjust settings such
   as the RSA padding before the first update, and don't free it. */
OPENSSL_EXPORT int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx,
                                        const EVP_MD *type, ENGINE *e, EVP_PKEY *pkey);
OPENSSL_EXPORT int EVP_DigestVerifyUpdate(EVP_MD_CTX *ctx, const void *data, size_t len);
/* As with EVP_PKEY_verify, compare the result with 1. */
OPENSSL_EXPORT int EVP_DigestVerifyFinal(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len);
OPENSSL_EXPORT int EVP_DigestVerify(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len,
                                    const uint8_t *data, size_t len);
OPENSSL_EXPORT EVP_PKEY_CTX *EVP_MD_CTX_get_pkey_ctx(const EVP_MD_CTX *ctx);
OPENSSL_EXPORT EVP_PKEY_CTX *EVP_MD_CTX_pkey_ctx(const EVP_MD_CTX *ctx);

/* Reasons of library 6. */
#define EVP_R_BUFFER_TOO_SMALL 100
#define EVP_R_COMMAND_NOT_SUPPORTED 101
/* Packed with library 6, this reason becomes 0x06000066, since 102 is 0x66. */
#define EVP_R_DECODE_ERROR 102
#define EVP_R_DIFFERENT_KEY_TYPES 103
#define EVP_R_DIFFERENT_PARAMETERS 104
#define EVP_R_ENCODE_ERROR 105
#define EVP_R_EXPECTING_AN_EC_KEY_KEY 106
#define EVP_R_EXPECTING_AN_RSA_KEY 107
#define EVP_R_EXPECTING_A_DSA_KEY 108
#define EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE 109
#define EVP_R_INVALID_DIGEST_LENGTH 110
#define EVP_R_INVALID_DIGEST_TYPE 111
#define EVP_R_INVALID_KEYBITS 112
#define EVP_R_INVALID_MGF1_MD 113
#define EVP_R_INVALID_OPERATION 114
#define EVP_R_INVALID_PADDING_MODE 115
#define EVP_R_INVALID_PSS_SALTLEN 116
#define EVP_R_KEYS_NOT_SET 117
#define EVP_R_MISSING_PARAMETERS 118
#define EVP_R_NO_DEFAULT_DIGEST 119
#define EVP_R_NO_KEY_SET 120
#define EVP_R_NO_MDC2_SUPPORT 121
#define EVP_R_NO_NID_FOR_CURVE 122
#define EVP_R_NO_OPERATION_SET 123
#define EVP_R_NO_PARAMETERS_SET 124
#define EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE 125
#define EVP_R_OPERATON_NOT_INITIALIZED 126
#define EVP_R_UNKNOWN_PUBLIC_KEY_TYPE 127
#define EVP_R_UNSUPPORTED_ALGORITHM 128
#define EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE 129
#define EVP_R_NOT_A_PRIVATE_KEY 130
#define EVP_R_INVALID_SIGNATURE 131
#define EVP_R_MEMORY_LIMIT_EXCEEDED 132
#define EVP_R_INVALID_PARAMETERS 133
#define EVP_R_INVALID_PEER_KEY 134
#define EVP_R_NOT_XOF_OR_INVALID_LENGTH 135
#define EVP_R_EMPTY_PSK 136
#define EVP_R_INVALID_BUFFER_SIZE 137
#define EVP_R_BAD_DECRYPT 138
#define EVP_R_EXPECTING_A_DH_KEY 139
#define EVP_R_EXPECTING_A_PQDSA_KEY 140
#define EVP_R_EXPECTING_A_KEM_KEY 141
#define EVP_R_KEM_PCT_FAILED 142
#define EVP_R_MISSING_PRIVATE_KEY 143
#define EVP_R_MISSING_PUBLIC_KEY 144
#define EVP_R_INVALID_PUBLIC_KEY 145
#define EVP_R_INVALID_PRIVATE_KEY 146
/* The jump to 500 still fits the 12-bit reason field, which ends at 4095. */
#define EVP_R_INVALID_PSS_MD 500
#define EVP_R_INVALID_PSS_SALT_LEN 501
#define EVP_R_INVALID_PSS_TRAILER_FIELD 502

/* SubjectPublicKeyInfo and PKCS#8 envelopes. */
OPENSSL_EXPORT EVP_PKEY *EVP_parse_public_key(CBS *cbs);
/* Writes an algorithm identifier together with the key bits, so a reader can find the type without
   being told. */
OPENSSL_EXPORT int EVP_marshal_public_key(CBB *cbb, const EVP_PKEY *key);
OPENSSL_EXPORT EVP_PKEY *EVP_parse_private_key(CBS *cbs);
OPENSSL_EXPORT int EVP_marshal_private_key(CBB *cbb, const EVP_PKEY *key);
/* The version 2 structure of RFC 5958 can carry the public key beside the private one, which saves
   the reader from recomputing it. Readers limited to version 1 may refuse it. */
OPENSSL_EXPORT int EVP_marshal_private_key_v2(CBB *cbb, const EVP_PKEY *key);
/* |type| is needed because the traditional private-key encodings carry no common algorithm
   identifier. */
OPENSSL_EXPORT EVP_PKEY *d2i_PrivateKey(int type, EVP_PKEY **out, const uint8_t **inp, long len);
/* For input of unknown type: it has to infer the type from the DER structure. Use d2i_PrivateKey
   where the type is known. */
OPENSSL_EXPORT EVP_PKEY *d2i_AutoPrivateKey(EVP_PKEY **out, const uint8_t **inp, long len);
/* RSA keys as PKCS #1 RSAPublicKey; every other type as a SubjectPublicKeyInfo of |type|.
 * A negative length reads as 0. */
OPENSSL_EXPORT EVP_PKEY *d2i_PublicKey(int type, EVP_PKEY **out, const uint8_t **inp, long len);
/* RSA as RSAPublicKey, DSA as its public-key DER, EC as the bare point in the key's form,
 * every other type as a SubjectPublicKeyInfo; the length, or -1. */
OPENSSL_EXPORT int i2d_PublicKey(const EVP_PKEY *key, uint8_t **outp);
/* Reads a SubjectPublicKeyInfo, which names its own algorithm and so needs no |type|, unlike
   d2i_PublicKey. */
OPENSSL_EXPORT EVP_PKEY *d2i_PUBKEY(EVP_PKEY **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_PUBKEY(const EVP_PKEY *pkey, uint8_t **outp);
/* Same envelope as d2i_PUBKEY, unwrapped to the RSA key; input that holds another key type fails.
   The DSA and EC variants work likewise. */
OPENSSL_EXPORT RSA *d2i_RSA_PUBKEY(RSA **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_RSA_PUBKEY(const RSA *rsa, uint8_t **outp);
OPENSSL_EXPORT DSA *d2i_DSA_PUBKEY(DSA **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_DSA_PUBKEY(const DSA *dsa, uint8_t **outp);
OPENSSL_EXPORT EC_KEY *d2i_EC_PUBKEY(EC_KEY **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_EC_PUBKEY(const EC_KEY *ec_key, uint8_t **outp);
/* Checks the key held by the context. The public variant covers the public half and the param
   variant the domain parameters, for keys that have no more than that. */
OPENSSL_EXPORT int EVP_PKEY_check(EVP_PKEY_CTX *ctx);
OPENSSL_EXPORT int EVP_PKEY_public_check(EVP_PKEY_CTX *ctx);
OPENSSL_EXPORT int EVP_PKEY_param_check(EVP_PKEY_CTX *ctx);
OPENSSL_EXPORT int EVP_PKEY_asn1_get_count(void);
/* Valid indices run from 0 to EVP_PKEY_asn1_get_count() - 1; the entries are shared and not for
   the caller to free. */
OPENSSL_EXPORT const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_get0(int idx);
OPENSSL_EXPORT const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find(ENGINE **pe, int type);
OPENSSL_EXPORT const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find_str(ENGINE **pe, const char *name,
                                                                  int len);
OPENSSL_EXPORT int EVP_PKEY_asn1_get0_info(int *ppkey_id, int *pkey_base_id, int *ppkey_flags,
                                           const char **pinfo, const char **ppem_str,
                                           const EVP_PKEY_ASN1_METHOD *ameth);
/* Returns the compact seed from which the private key was expanded. A key imported in expanded
   form has none to give, because the expansion can't be reversed. */
OPENSSL_EXPORT int EVP_PKEY_get_private_seed(const EVP_PKEY *pkey, uint8_t *out,
                                             size_t *out_len);

#if defined(__cplusplus)
}
#endif

#endif
