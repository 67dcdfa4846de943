#ifndef KRYPTAL_CRYPTO_DSA_INTERNAL_H
#define KRYPTAL_CRYPTO_DSA_INTERNAL_H

#include <openssl/dsa.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The parameter and key checks every DSA operation starts with. */
int dsa_check_key(const DSA *dsa);

/* Parameter generation with a chosen digest, for callers that pick it themselves. */
int dsa_internal_paramgen(DSA *dsa, size_t bits, const EVP_MD *evpmd, const uint8_t *seed_in,
                          size_t seed_len, int *out_counter, unsigned long *out_h,
                          BN_GENCB *cb);

#if defined(__cplusplus)
}
#endif

#endif
