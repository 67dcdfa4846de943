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
    VRIX_SIGNATURE_MLDSA = 226,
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
extern const struct vrix_signature_scheme vrix_rsa_pkcs1_md5_sha1;
extern const struct vrix_signature_scheme vrix_rsa_pkcs1_sha1;
extern const struct vrix_signature_scheme vrix_rsa_pkcs1_sha224;
extern const struct vrix_signature_scheme vrix_rsa_pkcs1_sha256;
extern const struct vrix_signature_scheme vrix_rsa_pkcs1_sha384;
extern const struct vrix_signature_scheme vrix_rsa_pkcs1_sha512;
extern const struct vrix_signature_scheme vrix_ecdsa_sha1;
extern const struct vrix_signature_scheme vrix_ecdsa_sha224;
extern const struct vrix_signature_scheme vrix_ecdsa_sha256;
extern const struct vrix_signature_scheme vrix_ecdsa_sha384;
extern const struct vrix_signature_scheme vrix_ecdsa_sha512;
extern const struct vrix_signature_scheme vrix_rsa_pss_rsae_sha256;
extern const struct vrix_signature_scheme vrix_rsa_pss_rsae_sha384;
extern const struct vrix_signature_scheme vrix_rsa_pss_rsae_sha512;
extern const struct vrix_signature_scheme vrix_rsa_pss_pss_sha256;
extern const struct vrix_signature_scheme vrix_rsa_pss_pss_sha384;
extern const struct vrix_signature_scheme vrix_rsa_pss_pss_sha512;
extern const struct vrix_signature_scheme vrix_mldsa44;
extern const struct vrix_signature_scheme vrix_mldsa65;
extern const struct vrix_signature_scheme vrix_mldsa87;

/* Every scheme but the null one, in the order of their records. */
#define VRIX_SIGNATURE_SCHEME_COUNT 20
extern const struct vrix_signature_scheme *const vrix_all_signature_schemes[VRIX_SIGNATURE_SCHEME_COUNT];

extern const struct vrix_signature_preferences vrix_signature_preferences_20240501;
extern const struct vrix_signature_preferences vrix_signature_preferences_20250512;
extern const struct vrix_signature_preferences vrix_signature_preferences_20200207;
extern const struct vrix_signature_preferences vrix_signature_preferences_20140601;
extern const struct vrix_signature_preferences vrix_signature_preferences_20251013;
extern const struct vrix_signature_preferences vrix_signature_preferences_mldsa87;
extern const struct vrix_signature_preferences vrix_signature_preferences_test_all;
extern const struct vrix_signature_preferences vrix_signature_preferences_empty;
extern const struct vrix_signature_preferences vrix_certificate_signature_preferences_20201110;
extern const struct vrix_signature_preferences vrix_certificate_signature_preferences_20250512;
extern const struct vrix_signature_preferences vrix_certificate_signature_preferences_20251013;
extern const struct vrix_signature_preferences vrix_certificate_signature_preferences_mldsa87;
extern const struct vrix_signature_preferences vrix_signature_preferences_cnsa_1_2;
extern const struct vrix_signature_preferences vrix_certificate_signature_preferences_cnsa_1_2;

#ifdef __cplusplus
}
#endif

#endif
