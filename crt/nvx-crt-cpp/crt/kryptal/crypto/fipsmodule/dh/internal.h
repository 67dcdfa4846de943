#ifndef KRYPTAL_CRYPTO_FIPSMODULE_DH_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_DH_INTERNAL_H

#include <openssl/bn.h>
#include <openssl/dh.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* A published prime (or subgroup order, or generator) as little-endian words. */
typedef struct {
  const BN_ULONG *words;
  size_t num;
} DH_GROUP_WORDS;

/* RFC 7919 ffdhe2048 ... ffdhe8192 and RFC 3526 MODP 1536 ... 8192, by increasing size. */
extern const DH_GROUP_WORDS kDHFFDHEGroups[];
extern const size_t kDHFFDHEGroupCount;
extern const DH_GROUP_WORDS kDHMODPGroups[];
extern const size_t kDHMODPGroupCount;
/* p, q and g of the RFC 5114 2048-bit group with a 256-bit subgroup. */
extern const DH_GROUP_WORDS kDHRFC5114_2048_256[3];

/* The checks every operation starts with; DH_R_INVALID_PARAMETERS on failure. */
int dh_check_params_fast(const DH *dh);
int dh_compute_key(DH *dh, BIGNUM *out_shared_key, const BIGNUM *peers_key, BN_CTX *ctx);
int dh_compute_key_padded_no_self_test(uint8_t *out, const BIGNUM *peers_key, DH *dh);
int dh_is_known_safe_prime_group(const BIGNUM *p, const BIGNUM *q);
int dh_group_matches(const BIGNUM *p, const BIGNUM *q, const BN_ULONG *words, size_t num);
DH *calculate_rfc7919_DH_from_p(const BN_ULONG *words, size_t num);
int dh_set_rfc3526_prime(BIGNUM *out, int bits);

#if defined(__cplusplus)
}
#endif

#endif
