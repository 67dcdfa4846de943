#include "vrix/vrix_signature_scheme.h"

#include <stddef.h>

#include "vrix/vrix_ecc.h"

const struct vrix_signature_scheme vrix_null_sig_scheme = {
    .iana_value = 0,
    .name = "none",
    .hash_alg = VRIX_HASH_NONE,
    .sig_alg = VRIX_SIGNATURE_ANONYMOUS,
};

const struct vrix_signature_scheme vrix_rsa_pkcs1_md5_sha1 = {
    .iana_value = 0xFFFF,
    .name = "legacy_rsa_md5_sha1",
    .hash_alg = VRIX_HASH_MD5_SHA1,
    .sig_alg = VRIX_SIGNATURE_RSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 114,
};

const struct vrix_signature_scheme vrix_rsa_pkcs1_sha1 = {
    .iana_value = 0x0201,
    .name = "rsa_pkcs1_sha1",
    .hash_alg = VRIX_HASH_SHA1,
    .sig_alg = VRIX_SIGNATURE_RSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 65,
};

const struct vrix_signature_scheme vrix_rsa_pkcs1_sha224 = {
    .iana_value = 0x0301,
    .name = "legacy_rsa_sha224",
    .hash_alg = VRIX_HASH_SHA224,
    .sig_alg = VRIX_SIGNATURE_RSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 671,
};

const struct vrix_signature_scheme vrix_rsa_pkcs1_sha256 = {
    .iana_value = 0x0401,
    .name = "rsa_pkcs1_sha256",
    .hash_alg = VRIX_HASH_SHA256,
    .sig_alg = VRIX_SIGNATURE_RSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 668,
};

const struct vrix_signature_scheme vrix_rsa_pkcs1_sha384 = {
    .iana_value = 0x0501,
    .name = "rsa_pkcs1_sha384",
    .hash_alg = VRIX_HASH_SHA384,
    .sig_alg = VRIX_SIGNATURE_RSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 669,
};

const struct vrix_signature_scheme vrix_rsa_pkcs1_sha512 = {
    .iana_value = 0x0601,
    .name = "rsa_pkcs1_sha512",
    .hash_alg = VRIX_HASH_SHA512,
    .sig_alg = VRIX_SIGNATURE_RSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 670,
};

const struct vrix_signature_scheme vrix_ecdsa_sha1 = {
    .iana_value = 0x0203,
    .name = "ecdsa_sha1",
    .hash_alg = VRIX_HASH_SHA1,
    .sig_alg = VRIX_SIGNATURE_ECDSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 416,
};

const struct vrix_signature_scheme vrix_ecdsa_sha224 = {
    .iana_value = 0x0303,
    .name = "legacy_ecdsa_sha224",
    .hash_alg = VRIX_HASH_SHA224,
    .sig_alg = VRIX_SIGNATURE_ECDSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 793,
};

const struct vrix_signature_scheme vrix_ecdsa_sha256 = {
    .iana_value = 0x0403,
    .name = "ecdsa_sha256",
    .legacy_name = "legacy_ecdsa_sha256",
    .tls13_name = "ecdsa_secp256r1_sha256",
    .hash_alg = VRIX_HASH_SHA256,
    .sig_alg = VRIX_SIGNATURE_ECDSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 794,
    .signature_curve = &vrix_ecc_curve_secp256r1,
};

const struct vrix_signature_scheme vrix_ecdsa_sha384 = {
    .iana_value = 0x0503,
    .name = "ecdsa_sha384",
    .legacy_name = "legacy_ecdsa_sha384",
    .tls13_name = "ecdsa_secp384r1_sha384",
    .hash_alg = VRIX_HASH_SHA384,
    .sig_alg = VRIX_SIGNATURE_ECDSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 795,
    .signature_curve = &vrix_ecc_curve_secp384r1,
};

const struct vrix_signature_scheme vrix_ecdsa_sha512 = {
    .iana_value = 0x0603,
    .name = "ecdsa_sha512",
    .legacy_name = "legacy_ecdsa_sha512",
    .tls13_name = "ecdsa_secp521r1_sha512",
    .hash_alg = VRIX_HASH_SHA512,
    .sig_alg = VRIX_SIGNATURE_ECDSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 796,
    .signature_curve = &vrix_ecc_curve_secp521r1,
};

const struct vrix_signature_scheme vrix_rsa_pss_rsae_sha256 = {
    .iana_value = 0x0804,
    .name = "rsa_pss_rsae_sha256",
    .hash_alg = VRIX_HASH_SHA256,
    .sig_alg = VRIX_SIGNATURE_RSA_PSS_RSAE,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 912,
};

const struct vrix_signature_scheme vrix_rsa_pss_rsae_sha384 = {
    .iana_value = 0x0805,
    .name = "rsa_pss_rsae_sha384",
    .hash_alg = VRIX_HASH_SHA384,
    .sig_alg = VRIX_SIGNATURE_RSA_PSS_RSAE,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 912,
};

const struct vrix_signature_scheme vrix_rsa_pss_rsae_sha512 = {
    .iana_value = 0x0806,
    .name = "rsa_pss_rsae_sha512",
    .hash_alg = VRIX_HASH_SHA512,
    .sig_alg = VRIX_SIGNATURE_RSA_PSS_RSAE,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 912,
};

const struct vrix_signature_scheme vrix_rsa_pss_pss_sha256 = {
    .iana_value = 0x0809,
    .name = "rsa_pss_pss_sha256",
    .hash_alg = VRIX_HASH_SHA256,
    .sig_alg = VRIX_SIGNATURE_RSA_PSS_PSS,
    .minimum_protocol_version = 33,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 912,
};

const struct vrix_signature_scheme vrix_rsa_pss_pss_sha384 = {
    .iana_value = 0x080A,
    .name = "rsa_pss_pss_sha384",
    .hash_alg = VRIX_HASH_SHA384,
    .sig_alg = VRIX_SIGNATURE_RSA_PSS_PSS,
    .minimum_protocol_version = 33,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 912,
};

const struct vrix_signature_scheme vrix_rsa_pss_pss_sha512 = {
    .iana_value = 0x080B,
    .name = "rsa_pss_pss_sha512",
    .hash_alg = VRIX_HASH_SHA512,
    .sig_alg = VRIX_SIGNATURE_RSA_PSS_PSS,
    .minimum_protocol_version = 33,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 912,
};

const struct vrix_signature_scheme vrix_mldsa44 = {
    .iana_value = 0x0904,
    .name = "mldsa44",
    .hash_alg = VRIX_HASH_SHAKE256,
    .sig_alg = VRIX_SIGNATURE_MLDSA,
    .minimum_protocol_version = 34,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 994,
    .mldsa_parameter_set = 994,
};

const struct vrix_signature_scheme vrix_mldsa65 = {
    .iana_value = 0x0905,
    .name = "mldsa65",
    .hash_alg = VRIX_HASH_SHAKE256,
    .sig_alg = VRIX_SIGNATURE_MLDSA,
    .minimum_protocol_version = 34,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 995,
    .mldsa_parameter_set = 995,
};

const struct vrix_signature_scheme vrix_mldsa87 = {
    .iana_value = 0x0906,
    .name = "mldsa87",
    .hash_alg = VRIX_HASH_SHAKE256,
    .sig_alg = VRIX_SIGNATURE_MLDSA,
    .minimum_protocol_version = 34,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 996,
    .mldsa_parameter_set = 996,
};

const struct vrix_signature_scheme *const vrix_all_signature_schemes[VRIX_SIGNATURE_SCHEME_COUNT] = {
    &vrix_rsa_pkcs1_md5_sha1,
    &vrix_rsa_pkcs1_sha1,
    &vrix_rsa_pkcs1_sha224,
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
    &vrix_ecdsa_sha1,
    &vrix_ecdsa_sha224,
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_rsa_pss_rsae_sha256,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pss_rsae_sha512,
    &vrix_rsa_pss_pss_sha256,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_pss_sha512,
    &vrix_mldsa44,
    &vrix_mldsa65,
    &vrix_mldsa87,
};

static const struct vrix_signature_scheme *const vrix_signature_preferences_20240501_schemes[] = {
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_rsa_pss_pss_sha256,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_pss_sha512,
    &vrix_rsa_pss_rsae_sha256,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pss_rsae_sha512,
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
};
const struct vrix_signature_preferences vrix_signature_preferences_20240501 = { .count = 12, .signature_schemes = vrix_signature_preferences_20240501_schemes };

static const struct vrix_signature_scheme *const vrix_signature_preferences_20250512_schemes[] = {
    &vrix_mldsa44,
    &vrix_mldsa65,
    &vrix_mldsa87,
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_rsa_pss_pss_sha256,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_pss_sha512,
    &vrix_rsa_pss_rsae_sha256,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pss_rsae_sha512,
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
};
const struct vrix_signature_preferences vrix_signature_preferences_20250512 = { .count = 15, .signature_schemes = vrix_signature_preferences_20250512_schemes };

static const struct vrix_signature_scheme *const vrix_signature_preferences_20200207_schemes[] = {
    &vrix_rsa_pss_pss_sha256,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_pss_sha512,
    &vrix_rsa_pss_rsae_sha256,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pss_rsae_sha512,
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
    &vrix_rsa_pkcs1_sha224,
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_ecdsa_sha224,
    &vrix_rsa_pkcs1_sha1,
    &vrix_ecdsa_sha1,
};
const struct vrix_signature_preferences vrix_signature_preferences_20200207 = { .count = 16, .signature_schemes = vrix_signature_preferences_20200207_schemes };

static const struct vrix_signature_scheme *const vrix_signature_preferences_20140601_schemes[] = {
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
    &vrix_rsa_pkcs1_sha224,
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_ecdsa_sha224,
    &vrix_rsa_pkcs1_sha1,
    &vrix_ecdsa_sha1,
};
const struct vrix_signature_preferences vrix_signature_preferences_20140601 = { .count = 10, .signature_schemes = vrix_signature_preferences_20140601_schemes };

static const struct vrix_signature_scheme *const vrix_signature_preferences_20251013_schemes[] = {
    &vrix_ecdsa_sha384,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_signature_preferences_20251013 = { .count = 4, .signature_schemes = vrix_signature_preferences_20251013_schemes };

static const struct vrix_signature_scheme *const vrix_signature_preferences_mldsa87_schemes[] = {
    &vrix_mldsa87,
};
const struct vrix_signature_preferences vrix_signature_preferences_mldsa87 = { .count = 1, .signature_schemes = vrix_signature_preferences_mldsa87_schemes };

static const struct vrix_signature_scheme *const vrix_signature_preferences_test_all_schemes[] = {
    &vrix_rsa_pkcs1_md5_sha1,
    &vrix_rsa_pkcs1_sha1,
    &vrix_rsa_pkcs1_sha224,
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
    &vrix_ecdsa_sha1,
    &vrix_ecdsa_sha224,
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_rsa_pss_rsae_sha256,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pss_rsae_sha512,
    &vrix_rsa_pss_pss_sha256,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_pss_sha512,
    &vrix_mldsa44,
    &vrix_mldsa65,
    &vrix_mldsa87,
};
const struct vrix_signature_preferences vrix_signature_preferences_test_all = { .count = 20, .signature_schemes = vrix_signature_preferences_test_all_schemes };

const struct vrix_signature_preferences vrix_signature_preferences_empty = { .count = 0, .signature_schemes = NULL };

static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_20201110_schemes[] = {
    &vrix_rsa_pss_pss_sha256,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_pss_sha512,
    &vrix_rsa_pss_rsae_sha256,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pss_rsae_sha512,
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
    &vrix_rsa_pkcs1_sha224,
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_ecdsa_sha224,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_20201110 = { .count = 14, .signature_schemes = vrix_certificate_signature_preferences_20201110_schemes };

static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_20250512_schemes[] = {
    &vrix_mldsa44,
    &vrix_mldsa65,
    &vrix_mldsa87,
    &vrix_rsa_pss_pss_sha256,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_pss_sha512,
    &vrix_rsa_pss_rsae_sha256,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pss_rsae_sha512,
    &vrix_rsa_pkcs1_sha256,
    &vrix_rsa_pkcs1_sha384,
    &vrix_rsa_pkcs1_sha512,
    &vrix_rsa_pkcs1_sha224,
    &vrix_ecdsa_sha256,
    &vrix_ecdsa_sha384,
    &vrix_ecdsa_sha512,
    &vrix_ecdsa_sha224,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_20250512 = { .count = 17, .signature_schemes = vrix_certificate_signature_preferences_20250512_schemes };

static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_20251013_schemes[] = {
    &vrix_ecdsa_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_20251013 = { .count = 2, .signature_schemes = vrix_certificate_signature_preferences_20251013_schemes };

static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_mldsa87_schemes[] = {
    &vrix_mldsa87,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_mldsa87 = { .count = 1, .signature_schemes = vrix_certificate_signature_preferences_mldsa87_schemes };

static const struct vrix_signature_scheme *const vrix_signature_preferences_cnsa_1_2_schemes[] = {
    &vrix_mldsa87,
    &vrix_ecdsa_sha384,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_signature_preferences_cnsa_1_2 = { .count = 5, .signature_schemes = vrix_signature_preferences_cnsa_1_2_schemes };

static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_cnsa_1_2_schemes[] = {
    &vrix_mldsa87,
    &vrix_ecdsa_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_cnsa_1_2 = { .count = 3, .signature_schemes = vrix_certificate_signature_preferences_cnsa_1_2_schemes };
