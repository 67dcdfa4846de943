#ifndef KRYPTAL_CRYPTO_ECDSA_INTERNAL_H
#define KRYPTAL_CRYPTO_ECDSA_INTERNAL_H

#include <openssl/digest.h>
#include <openssl/ecdsa.h>

#include "../ec/internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* The leftmost bits of a digest, as many as the order has, reduced once modulo n. */
void digest_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *digest,
                      size_t digest_len);

/* One signing attempt with nonce k; *out_retry is set when r or s came out zero. */
ECDSA_SIG *ecdsa_sign_impl(const EC_GROUP *group, int *out_retry, const EC_SCALAR *priv_key,
                           const EC_SCALAR *k, const uint8_t *digest, size_t digest_len);

int ecdsa_do_verify_no_self_test(const uint8_t *digest, size_t digest_len,
                                 const ECDSA_SIG *sig, const EC_KEY *eckey);

/* Fixed-nonce signing and digest-then-verify, for the self-tests. */
ECDSA_SIG *ecdsa_sign_with_nonce_for_known_answer_test(const uint8_t *digest,
                                                       size_t digest_len, const EC_KEY *eckey,
                                                       const uint8_t *nonce, size_t nonce_len);
ECDSA_SIG *ecdsa_digestsign_no_self_test(const EVP_MD *md, const uint8_t *input,
                                         size_t in_len, const EC_KEY *eckey,
                                         const uint8_t *nonce, size_t nonce_len);
int ecdsa_digestverify_no_self_test(const EVP_MD *md, const uint8_t *input, size_t in_len,
                                    const ECDSA_SIG *sig, const EC_KEY *eckey);

#if defined(__cplusplus)
}
#endif

#endif
