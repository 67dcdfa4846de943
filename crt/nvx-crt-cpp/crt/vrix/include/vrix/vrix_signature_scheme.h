/* Signature-scheme records. */
#ifndef VRIX_SIGNATURE_SCHEME_H
#define VRIX_SIGNATURE_SCHEME_H

#include <stdint.h>

#include "vrix/vrix_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VRIX_SIGNATURE_ANONYMOUS = 0,
    VRIX_SIGNATURE_RSA = 1,
    VRIX_SIGNATURE_ECDSA = 3,
    VRIX_SIGNATURE_MLDSA = 9,
    VRIX_SIGNATURE_RSA_PSS_RSAE = 224,
    VRIX_SIGNATURE_RSA_PSS_PSS = 225
} vrix_signature_algorithm;

struct vrix_ecc_named_curve;

struct vrix_signature_scheme {
    uint16_t iana_value;
    const char *name;
    const char *legacy_name;
    const char *tls13_name;
    vrix_hash_algorithm hash_alg;
    vrix_signature_algorithm sig_alg;
    uint8_t minimum_protocol_version;
    uint8_t maximum_protocol_version;
    uint16_t libcrypto_nid;
    const struct vrix_ecc_named_curve *signature_curve;
    int mldsa_parameter_set;
};

struct vrix_signature_preferences {
    uint8_t count;
    const struct vrix_signature_scheme *const *signature_schemes;
};

/* The scheme in place when nothing is signed. */
extern const struct vrix_signature_scheme vrix_null_sig_scheme;

#ifdef __cplusplus
}
#endif

#endif
