/*
 * Holds Diffie-Hellman parameters and an optional key pair in one reference-counted object.
 * Parameters come from a built-in group, a parser, generation or the caller's own numbers; a key
 * is then generated or installed, and a peer's public value is combined with it to give the shared
 * secret. The check functions report findings through a bit mask, separately from their return
 * value.
 */
#ifndef KRYPTAL_HEADER_DH_H
#define KRYPTAL_HEADER_DH_H

/* Finite-field Diffie-Hellman: parameters, keys, checks, shared secrets, the built-in groups
 * and the PKCS #3 parameter encoding. */

#include <openssl/base.h>
#include <openssl/bn.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct dh_st DH;

struct dh_st {
  BIGNUM *p;
  BIGNUM *g;
  /* Order of the subgroup generated by g; optional, so code must handle null. */
  BIGNUM *q;
  BIGNUM *pub_key;
  BIGNUM *priv_key;
  /* Bit length wanted for new private values when q is absent; 0 = no preference. */
  unsigned priv_length;
  CRYPTO_MUTEX lock;
  /* Montgomery values derived from p, kept to avoid recomputing them for each exponentiation. They
     go stale if p is replaced. */
  BN_MONT_CTX *mont_p;
  /* Number of owners: DH_up_ref adds one, and DH_free releases the contents only when the last one
     goes. */
  CRYPTO_refcount_t refs;
};

/* DH_check findings. */
#define DH_CHECK_P_NOT_PRIME 0x01
/* Each finding is its own bit, so several can be reported together: a mask of 0x12 means p is not
   a safe prime and q is not prime. A successful return only says the check ran; the parameters are
   acceptable only if the mask suits the caller. */
#define DH_CHECK_P_NOT_SAFE_PRIME 0x02
#define DH_CHECK_UNABLE_TO_CHECK_GENERATOR 0x04
#define DH_CHECK_NOT_SUITABLE_GENERATOR 0x08
#define DH_CHECK_Q_NOT_PRIME 0x10
#define DH_CHECK_INVALID_Q_VALUE 0x20

/* DH_check_pub_key findings. */
#define DH_CHECK_PUBKEY_TOO_SMALL 0x01
#define DH_CHECK_PUBKEY_TOO_LARGE 0x02
#define DH_CHECK_PUBKEY_INVALID 0x04

#define DH_GENERATOR_2 2
#define DH_GENERATOR_5 5

/* Upper bound on the modulus, since the cost of exponentiation grows steeply with its size. */
#define OPENSSL_DH_MAX_MODULUS_BITS 10000

OPENSSL_EXPORT DH *DH_new(void);
OPENSSL_EXPORT void DH_free(DH *dh);
OPENSSL_EXPORT int DH_up_ref(DH *dh);
OPENSSL_EXPORT const BIGNUM *DH_get0_p(const DH *dh);
OPENSSL_EXPORT const BIGNUM *DH_get0_q(const DH *dh);
OPENSSL_EXPORT const BIGNUM *DH_get0_g(const DH *dh);
OPENSSL_EXPORT const BIGNUM *DH_get0_pub_key(const DH *dh);
OPENSSL_EXPORT const BIGNUM *DH_get0_priv_key(const DH *dh);
OPENSSL_EXPORT void DH_get0_key(const DH *dh, const BIGNUM **out_pub_key,
                                const BIGNUM **out_priv_key);
OPENSSL_EXPORT void DH_get0_pqg(const DH *dh, const BIGNUM **out_p, const BIGNUM **out_q,
                                const BIGNUM **out_g);
/* On success dh takes ownership of the numbers passed in, so the caller must not free them; on
   failure they remain the caller's. DH_set0_pqg follows the same rule. */
OPENSSL_EXPORT int DH_set0_key(DH *dh, BIGNUM *pub_key, BIGNUM *priv_key);
OPENSSL_EXPORT int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g);
OPENSSL_EXPORT int DH_set_length(DH *dh, unsigned priv_length);
OPENSSL_EXPORT void DH_clear_flags(DH *dh, int flags);
OPENSSL_EXPORT int DH_bits(const DH *dh);
OPENSSL_EXPORT unsigned DH_num_bits(const DH *dh);
OPENSSL_EXPORT int DH_size(const DH *dh);

OPENSSL_EXPORT int DH_check(const DH *dh, int *out_flags);
OPENSSL_EXPORT int DH_check_pub_key(const DH *dh, const BIGNUM *pub_key, int *out_flags);

OPENSSL_EXPORT int DH_generate_key(DH *dh);
/* Drops leading zero bytes, so the result can be shorter than DH_size. With a 2048-bit p, a secret
   whose top byte is zero gives 255 bytes here and 256 from DH_compute_key_padded. Both sides must
   use the same form or their derived keys will differ. The buffer needs DH_size bytes in either
   case. */
OPENSSL_EXPORT int DH_compute_key(uint8_t *out, const BIGNUM *peers_key, DH *dh);
OPENSSL_EXPORT int DH_compute_key_padded(uint8_t *out, const BIGNUM *peers_key, DH *dh);
OPENSSL_EXPORT int DH_compute_key_hashed(DH *dh, uint8_t *out, size_t *out_len, size_t max_out_len,
                                         const BIGNUM *peers_key, const EVP_MD *digest);

/* Built-in groups. */
OPENSSL_EXPORT DH *DH_new_by_nid(int nid);
OPENSSL_EXPORT DH *DH_get_rfc7919_2048(void);
OPENSSL_EXPORT DH *DH_get_rfc7919_3072(void);
OPENSSL_EXPORT DH *DH_get_rfc7919_4096(void);
OPENSSL_EXPORT DH *DH_get_rfc7919_8192(void);
OPENSSL_EXPORT DH *DH_get_2048_256(void);
/* These return only the prime, so the caller still has to supply a generator. A null ret asks for
   a newly allocated number. */
OPENSSL_EXPORT BIGNUM *BN_get_rfc3526_prime_1536(BIGNUM *ret);
OPENSSL_EXPORT BIGNUM *BN_get_rfc3526_prime_2048(BIGNUM *ret);
OPENSSL_EXPORT BIGNUM *BN_get_rfc3526_prime_3072(BIGNUM *ret);
OPENSSL_EXPORT BIGNUM *BN_get_rfc3526_prime_4096(BIGNUM *ret);
OPENSSL_EXPORT BIGNUM *BN_get_rfc3526_prime_6144(BIGNUM *ret);
OPENSSL_EXPORT BIGNUM *BN_get_rfc3526_prime_8192(BIGNUM *ret);

OPENSSL_EXPORT int DH_generate_parameters_ex(DH *dh, int prime_bits, int generator,
                                             BN_GENCB *cb);
OPENSSL_EXPORT DH *DHparams_dup(const DH *dh);

/* PKCS #3 DHparameter. */
OPENSSL_EXPORT DH *DH_parse_parameters(CBS *cbs);
OPENSSL_EXPORT int DH_marshal_parameters(CBB *cbb, const DH *dh);
OPENSSL_EXPORT DH *d2i_DHparams(DH **ret, const uint8_t **inp, long len);
/* Returns the encoded length; a null outp writes nothing, which lets a caller size its buffer
   first. */
OPENSSL_EXPORT int i2d_DHparams(const DH *dh, uint8_t **outp);

/* Reasons of library 5. */
#define DH_R_BAD_GENERATOR 100
#define DH_R_INVALID_PUBKEY 101
#define DH_R_MODULUS_TOO_LARGE 102
#define DH_R_NO_PRIVATE_VALUE 103
#define DH_R_DECODE_ERROR 104
#define DH_R_ENCODE_ERROR 105
#define DH_R_INVALID_NID 106
#define DH_R_INVALID_PARAMETERS 107

#if defined(__cplusplus)
}
#endif

#endif
