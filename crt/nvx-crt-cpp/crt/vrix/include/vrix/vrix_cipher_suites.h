/* Cipher-suite records. */
#ifndef VRIX_CIPHER_SUITES_H
#define VRIX_CIPHER_SUITES_H

#include <stdint.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_hmac.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VRIX_TLS_CIPHER_SUITE_LEN 2
#define VRIX_MAX_CIPHER_SUITE_RECORD_ALGS 2

typedef enum {
    VRIX_AUTHENTICATION_RSA = 0,
    VRIX_AUTHENTICATION_ECDSA = 1,
    VRIX_AUTHENTICATION_METHOD_TLS13 = 2
} vrix_authentication_method;

struct vrix_kex;

struct vrix_cipher_suite {
    unsigned available : 1;
    const char *name;
    const char *iana_name;
    uint8_t iana_value[VRIX_TLS_CIPHER_SUITE_LEN];
    const struct vrix_kex *key_exchange_alg;
    vrix_authentication_method auth_method;
    const struct vrix_record_algorithm *record_alg;
    const struct vrix_record_algorithm *all_record_algs[VRIX_MAX_CIPHER_SUITE_RECORD_ALGS];
    uint8_t num_record_algs;
    const struct vrix_record_algorithm *sslv3_record_alg;
    struct vrix_cipher_suite *sslv3_cipher_suite;
    vrix_hmac_algorithm prf_alg;
    uint8_t minimum_required_tls_version;
};

/* The suite of every connection before one is negotiated: records in the clear. */
extern struct vrix_cipher_suite vrix_null_cipher_suite;

#ifdef __cplusplus
}
#endif

#endif
