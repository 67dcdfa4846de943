/* Public and private keys over the crypto library's EVP keys. */
#ifndef VRIX_PKEY_H
#define VRIX_PKEY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct evp_pkey_st;

typedef enum {
    VRIX_PKEY_TYPE_UNKNOWN = -1,
    VRIX_PKEY_TYPE_RSA = 0,
    VRIX_PKEY_TYPE_ECDSA = 1,
    VRIX_PKEY_TYPE_RSA_PSS = 2,
    VRIX_PKEY_TYPE_MLDSA = 3,
    VRIX_PKEY_TYPE_SENTINEL = 4
} vrix_pkey_type;

struct vrix_pkey {
    struct evp_pkey_st *pkey;
};

int vrix_pkey_free(struct vrix_pkey *key);

#ifdef __cplusplus
}
#endif

#endif
