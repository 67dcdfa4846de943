/*
 * Declares the DSA interface: one key object holds the domain parameters, an optional key pair and
 * cached arithmetic state, and a signature is a separate pair of integers. A key gets its
 * parameters first, by generation, parsing or DSA_set0_pqg, because a key pair has meaning only
 * relative to p, q and g. Signing reads the private part and verification the public part, both
 * over a digest computed by the caller. The same signature travels either as a DSA_SIG or as DER
 * bytes.
 */
#ifndef KRYPTAL_HEADER_DSA_H
#define KRYPTAL_HEADER_DSA_H

/* DSA keys, parameters and signatures (FIPS 186), with their DER forms. */

#include <stdio.h>

#include <openssl/base.h>
#include <openssl/bn.h>
#include <openssl/ex_data.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct dsa_st DSA;
/* Forward declaration, enough for the pointer that DSA_dup_DH returns, so the DH header need not
   be included here. */
typedef struct dh_st DH;

struct dsa_st {
  /* Domain parameters: q is a prime dividing p - 1, and g generates the subgroup of order q modulo
     p. */
  BIGNUM *p;
  BIGNUM *q;
  BIGNUM *g;
  /* Equals g^priv_key mod p. A key used just for verification has this without priv_key. */
  BIGNUM *pub_key;
  BIGNUM *priv_key;
  /* Guards the lazily built Montgomery contexts. */
  CRYPTO_MUTEX lock;
  /* Precomputed for one modulus each, p and q. A context built for an old modulus gives wrong
     results with a new one, so replacing p or q must also discard its context. */
  BN_MONT_CTX *mont_p;
  BN_MONT_CTX *mont_q;
  /* Number of owners: DSA_up_ref adds one, DSA_free removes one, and the last release frees the
     contents. */
  CRYPTO_refcount_t refs;
  CRYPTO_EX_DATA ex_data;
};

typedef struct DSA_SIG_st {
  /* Both values lie in 1 to q - 1 in a valid signature, so neither may be zero. */
  BIGNUM *r;
  BIGNUM *s;
} DSA_SIG;

/* Upper bound on the size of p, since the cost of modular exponentiation grows steeply with it;
   10000 bits is 1250 bytes. DSA_R_MODULUS_TOO_LARGE is the matching reason. */
#define OPENSSL_DSA_MAX_MODULUS_BITS 10000

OPENSSL_EXPORT DSA *DSA_new(void);
OPENSSL_EXPORT void DSA_free(DSA *dsa);
OPENSSL_EXPORT int DSA_up_ref(DSA *dsa);
OPENSSL_EXPORT unsigned DSA_bits(const DSA *dsa);
/* The get0 accessors lend pointers that remain the key's property: don't free them or use them
   after the key is gone. */
OPENSSL_EXPORT const BIGNUM *DSA_get0_pub_key(const DSA *dsa);
OPENSSL_EXPORT const BIGNUM *DSA_get0_priv_key(const DSA *dsa);
OPENSSL_EXPORT const BIGNUM *DSA_get0_p(const DSA *dsa);
OPENSSL_EXPORT const BIGNUM *DSA_get0_q(const DSA *dsa);
OPENSSL_EXPORT const BIGNUM *DSA_get0_g(const DSA *dsa);
OPENSSL_EXPORT void DSA_get0_key(const DSA *dsa, const BIGNUM **out_pub_key,
                                 const BIGNUM **out_priv_key);
OPENSSL_EXPORT void DSA_get0_pqg(const DSA *dsa, const BIGNUM **out_p, const BIGNUM **out_q,
                                 const BIGNUM **out_g);
/* By the set0 convention, success passes ownership of the numbers to the key, while failure leaves
   them with the caller. */
OPENSSL_EXPORT int DSA_set0_key(DSA *dsa, BIGNUM *pub_key, BIGNUM *priv_key);
OPENSSL_EXPORT int DSA_set0_pqg(DSA *dsa, BIGNUM *p, BIGNUM *q, BIGNUM *g);
/* Copies the domain parameters without the key pair, ready for DSA_generate_key to make another
   key in the same group. */
OPENSSL_EXPORT DSA *DSAparams_dup(const DSA *dsa);
/* Reserve an index once per kind of data and reuse it with the two calls below; a negative result
   means that none was reserved. */
OPENSSL_EXPORT int DSA_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                        CRYPTO_EX_dup *dup_unused,
                                        CRYPTO_EX_free *free_func);
OPENSSL_EXPORT int DSA_set_ex_data(DSA *dsa, int idx, void *arg);
OPENSSL_EXPORT void *DSA_get_ex_data(const DSA *dsa, int idx);

OPENSSL_EXPORT DSA_SIG *DSA_SIG_new(void);
OPENSSL_EXPORT void DSA_SIG_free(DSA_SIG *sig);
OPENSSL_EXPORT void DSA_SIG_get0(const DSA_SIG *sig, const BIGNUM **out_r, const BIGNUM **out_s);
OPENSSL_EXPORT int DSA_SIG_set0(DSA_SIG *sig, BIGNUM *r, BIGNUM *s);

OPENSSL_EXPORT int DSA_generate_parameters_ex(DSA *dsa, unsigned bits, const uint8_t *seed,
                                              size_t seed_len, int *out_counter,
                                              unsigned long *out_h, BN_GENCB *cb);
/* Needs p, q and g in place, and fills in both halves of the key pair. */
OPENSSL_EXPORT int DSA_generate_key(DSA *dsa);
OPENSSL_EXPORT DSA_SIG *DSA_do_sign(const uint8_t *digest, size_t digest_len, const DSA *dsa);
/* Returns 1 for a valid signature, 0 for an invalid one and -1 on error, so compare with 1 instead
   of testing for nonzero. */
OPENSSL_EXPORT int DSA_do_verify(const uint8_t *digest, size_t digest_len, const DSA_SIG *sig,
                                 const DSA *dsa);
/* Keeps the two answers apart: the return value tells whether the check ran, and |*out_valid|
   whether the signature matched. */
OPENSSL_EXPORT int DSA_do_check_signature(int *out_valid, const uint8_t *digest,
                                          size_t digest_len, const DSA_SIG *sig,
                                          const DSA *dsa);
OPENSSL_EXPORT int DSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *out_sig,
                            unsigned int *out_siglen, const DSA *dsa);
OPENSSL_EXPORT int DSA_verify(int type, const uint8_t *digest, size_t digest_len,
                              const uint8_t *sig, size_t sig_len, const DSA *dsa);
OPENSSL_EXPORT int DSA_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                                       const uint8_t *sig, size_t sig_len, const DSA *dsa);
/* Largest DER signature for this key, to size |out_sig| for DSA_sign. With a 256-bit q each
   INTEGER takes up to 35 bytes, so the whole takes 2 + 2 * 35 = 72. */
OPENSSL_EXPORT int DSA_size(const DSA *dsa);
OPENSSL_EXPORT DH *DSA_dup_DH(const DSA *dsa);
OPENSSL_EXPORT int DSA_print(BIO *bio, const DSA *dsa, int indent);
OPENSSL_EXPORT int DSA_print_fp(FILE *fp, const DSA *dsa, int indent);

/* DER forms. */
OPENSSL_EXPORT DSA_SIG *DSA_SIG_parse(CBS *cbs);
OPENSSL_EXPORT int DSA_SIG_marshal(CBB *cbb, const DSA_SIG *sig);
OPENSSL_EXPORT DSA *DSA_parse_public_key(CBS *cbs);
OPENSSL_EXPORT int DSA_marshal_public_key(CBB *cbb, const DSA *dsa);
OPENSSL_EXPORT DSA *DSA_parse_private_key(CBS *cbs);
OPENSSL_EXPORT int DSA_marshal_private_key(CBB *cbb, const DSA *dsa);
OPENSSL_EXPORT DSA *DSA_parse_parameters(CBS *cbs);
OPENSSL_EXPORT int DSA_marshal_parameters(CBB *cbb, const DSA *dsa);
/* The d2i functions advance |*inp| past what they read on success; the i2d functions return the
   length, or a negative value on error, and with a null |outp| just measure. */
OPENSSL_EXPORT DSA_SIG *d2i_DSA_SIG(DSA_SIG **out_sig, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_DSA_SIG(const DSA_SIG *in, uint8_t **outp);
OPENSSL_EXPORT DSA *d2i_DSAPublicKey(DSA **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_DSAPublicKey(const DSA *in, uint8_t **outp);
OPENSSL_EXPORT DSA *d2i_DSAPrivateKey(DSA **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_DSAPrivateKey(const DSA *in, uint8_t **outp);
OPENSSL_EXPORT DSA *d2i_DSAparams(DSA **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_DSAparams(const DSA *in, uint8_t **outp);

/* Reasons of library 10. */
#define DSA_R_BAD_Q_VALUE 100
#define DSA_R_MISSING_PARAMETERS 101
#define DSA_R_MODULUS_TOO_LARGE 102
#define DSA_R_NEED_NEW_SETUP_VALUES 103
#define DSA_R_BAD_VERSION 104
#define DSA_R_DECODE_ERROR 105
#define DSA_R_ENCODE_ERROR 106
#define DSA_R_INVALID_PARAMETERS 107
#define DSA_R_TOO_MANY_ITERATIONS 108

#if defined(__cplusplus)
}
#endif

#endif
