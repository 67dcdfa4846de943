#ifndef KRYPTAL_CRYPTO_DSA_INTERNAL_H
#define KRYPTAL_CRYPTO_DSA_INTERNAL_H

#include <openssl/dsa.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The parameter and key checks every DSA operation starts with. */
int dsa_check_key(const DSA *dsa);

#if defined(__cplusplus)
}
#endif

#endif
