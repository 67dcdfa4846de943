/*
 * Declares signing and verification with EC_KEY objects over digests, not messages. The core works
 * on an ECDSA_SIG number pair, and the byte-oriented calls add DER encoding around it. A signer
 * sizes its buffer with ECDSA_size, signs, and sends the bytes, which the verifier checks against
 * the same digest and the public point.
 */
#ifndef KRYPTAL_HEADER_ECDSA_H
#define KRYPTAL_HEADER_ECDSA_H

/* ECDSA signatures of digests, and their DER form. */

#include <openssl/base.h>
#include <openssl/ec_key.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct ecdsa_sig_st {
  /* With nonce k and group order n, r is the x coordinate of k G modulo n, and s is (digest + r d)
     / k modulo n for private scalar d. Both must be in 1 to n - 1. */
  BIGNUM *r;
  BIGNUM *s;
};

OPENSSL_EXPORT ECDSA_SIG *ECDSA_SIG_new(void);
OPENSSL_EXPORT void ECDSA_SIG_free(ECDSA_SIG *sig);
/* Borrowed from |sig|, and valid no longer than it. */
OPENSSL_EXPORT const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig);
OPENSSL_EXPORT const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig);
OPENSSL_EXPORT void ECDSA_SIG_get0(const ECDSA_SIG *sig, const BIGNUM **out_r,
                                   const BIGNUM **out_s);
/* On success |sig| owns both numbers; on failure the caller still does. */
OPENSSL_EXPORT int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s);

/* Signing writes the DER signature into |sig|, which holds ECDSA_size(key) bytes. */
OPENSSL_EXPORT int ECDSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig,
                              unsigned int *sig_len, const EC_KEY *key);
/* 1 means valid; treat every other result as a rejection. */
OPENSSL_EXPORT int ECDSA_verify(int type, const uint8_t *digest, size_t digest_len,
                                const uint8_t *sig, size_t sig_len, const EC_KEY *key);
OPENSSL_EXPORT size_t ECDSA_size(const EC_KEY *key);
OPENSSL_EXPORT ECDSA_SIG *ECDSA_do_sign(const uint8_t *digest, size_t digest_len,
                                        const EC_KEY *key);
OPENSSL_EXPORT int ECDSA_do_verify(const uint8_t *digest, size_t digest_len,
                                   const ECDSA_SIG *sig, const EC_KEY *key);

/* A signature with a caller-chosen nonce, for known-answer tests only: a repeated or
 * predictable nonce gives the private key away. */
OPENSSL_EXPORT ECDSA_SIG *ECDSA_sign_with_nonce_and_leak_private_key_for_testing(
    const uint8_t *digest, size_t digest_len, const EC_KEY *eckey, const uint8_t *nonce,
    size_t nonce_len);

OPENSSL_EXPORT ECDSA_SIG *ECDSA_SIG_parse(CBS *cbs);
/* Expects |in| to hold exactly one signature, whereas ECDSA_SIG_parse consumes one from |cbs| and
   leaves what follows. */
OPENSSL_EXPORT ECDSA_SIG *ECDSA_SIG_from_bytes(const uint8_t *in, size_t in_len);
OPENSSL_EXPORT int ECDSA_SIG_marshal(CBB *cbb, const ECDSA_SIG *sig);
/* Allocates |*out_bytes|, which the caller releases with OPENSSL_free. */
OPENSSL_EXPORT int ECDSA_SIG_to_bytes(uint8_t **out_bytes, size_t *out_len,
                                      const ECDSA_SIG *sig);
/* Worst-case DER size for an order of |order_len| bytes: for 32, each INTEGER may need a zero sign
   byte, so 2 + 2 * (2 + 33) = 72. */
OPENSSL_EXPORT size_t ECDSA_SIG_max_len(size_t order_len);
OPENSSL_EXPORT ECDSA_SIG *d2i_ECDSA_SIG(ECDSA_SIG **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_ECDSA_SIG(const ECDSA_SIG *sig, uint8_t **outp);

#if defined(__cplusplus)
}
#endif

#define ECDSA_R_BAD_SIGNATURE 100
#define ECDSA_R_MISSING_PARAMETERS 101
#define ECDSA_R_NEED_NEW_SETUP_VALUES 102
#define ECDSA_R_NOT_IMPLEMENTED 103
#define ECDSA_R_RANDOM_NUMBER_GENERATION_FAILED 104
#define ECDSA_R_ENCODE_ERROR 105
#define ECDSA_R_TOO_MANY_ITERATIONS 106
#define ECDSA_R_MISMATCHED_SIGNATURE 205

#endif
