#ifndef KRYPTAL_CRYPTO_RSA_INTERNAL_H
#define KRYPTAL_CRYPTO_RSA_INTERNAL_H

#include <openssl/rsa.h>

#include "../../internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Throws away every value derived from the key; the caller owns the key exclusively. */
void rsa_invalidate_key(RSA *rsa);
size_t rsa_default_size(const RSA *rsa);

int rsa_padding_add_PKCS1_type_2(uint8_t *to, size_t to_len, const uint8_t *from,
                                 size_t from_len);
/* Checks and strips a type 2 block in constant time; every bad block gives one reason. */
int rsa_padding_check_PKCS1_type_2(uint8_t *out, size_t *out_len, size_t max_out,
                                   const uint8_t *from, size_t from_len);
int rsa_pss_max_saltlen(const RSA *rsa, size_t hash_len);
int rsa_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash, const EVP_MD *Hash,
                              const EVP_MD *mgf1Hash, const uint8_t *EM, int sLen,
                              int min_salt_len);

/* Key kinds by which values are present (see RSA_check_key). */
enum {
  RSA_KEY_TYPE_PUBLIC = 0,
  RSA_KEY_TYPE_PRIVATE = 1,
  RSA_KEY_TYPE_PRIVATE_WITH_FACTORS = 2,
  RSA_KEY_TYPE_PRIVATE_CRT = 3,
  RSA_KEY_TYPE_PRIVATE_NO_E = 4,
  RSA_KEY_TYPE_INVALID = 5,
};
int determine_key_type_for_checking(const RSA *rsa);
/* n odd and at most 16384 bits, e odd, above 1 and at most 33 bits (below n for a key with a
 * large e); a key without e passes when it is flagged so. */
int is_public_component_of_rsa_key_good(const RSA *rsa);
int rsa_key_fips_pairwise_consistency_test_signing(RSA *rsa);
void g_small_factors_init(void);
/* The product of the odd primes from 3 to 751, built once. */
const BIGNUM *rsa_small_factors(void);
int rsa_check_digest_size(int hash_nid, size_t digest_len);
int rsa_default_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                         const uint8_t *in, size_t in_len, int padding);
int rsa_verify_raw_no_self_test(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                const uint8_t *in, size_t in_len, int padding);
int rsa_sign_no_self_test(int hash_nid, const uint8_t *digest, unsigned digest_len,
                          uint8_t *out, unsigned *out_len, RSA *rsa);
int rsa_verify_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len,
                            const uint8_t *sig, size_t sig_len, RSA *rsa);
/* Hash |input| with |md| and sign or verify the digest in PKCS #1 v1.5 under md's NID. */
int rsa_digestsign_no_self_test(const EVP_MD *md, const uint8_t *input, size_t in_len,
                                uint8_t *out, unsigned *out_len, RSA *rsa);
int rsa_digestverify_no_self_test(const EVP_MD *md, const uint8_t *input, size_t in_len,
                                  const uint8_t *sig, size_t sig_len, RSA *rsa);
int rsa_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                        const EVP_MD *mgf1_md, int salt_len, int min_salt_len,
                        const uint8_t *sig, size_t sig_len);

/* Blinding states. */
BN_BLINDING *BN_BLINDING_new(void);
void BN_BLINDING_free(BN_BLINDING *b);
void BN_BLINDING_invalidate(BN_BLINDING *b);
int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont,
                        BN_CTX *ctx);
int BN_BLINDING_invert(BIGNUM *n, const BN_BLINDING *b, const BN_MONT_CTX *mont,
                       BN_CTX *ctx);
unsigned bn_blinding_counter(const BN_BLINDING *b);

/* The bare private operation on |len| = RSA_size bytes. */
int rsa_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len);
int rsa_private_transform_no_self_test(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len);
int rsa_default_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len);
int freeze_private_key(RSA *rsa, BN_CTX *ctx);
/* Lends a blinding state and reports its slot (RSA_MAX_BLINDINGS for a temporary one). */
#define RSA_MAX_BLINDINGS 1024
BN_BLINDING *rsa_blinding_get(RSA *rsa, size_t *out_index);
void rsa_blinding_release(RSA *rsa, BN_BLINDING *blinding, size_t index);
int ensure_fixed_copy(BIGNUM **out, const BIGNUM *in, int width);

#if defined(__cplusplus)
}
#endif

#endif
