/*
 * Holds the table of TLS signature schemes, the ordered preference lists built from it, and the
 * negotiation that picks one scheme for each direction. A peer's list is parsed into a
 * vrix_sig_scheme_list, and selection then walks the connection's own preferences and takes the
 * first usable scheme the peer also listed. The scheme a peer names for its own signature is
 * checked against the same preferences. Up to TLS 1.1 nothing is negotiated and a fixed default
 * applies. Schemes are compared by address in several places, so code must point at these objects
 * and not copy them.
 */
#include "vrix/vrix_signature_scheme.h"

#include "vrix/vrix_auth_selection.h"

#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <stddef.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_stuffer.h"

/* Stands for "no signature". vrix_signature_algorithm_select expects the server's slot to point at
   this object when the RSA key exchange is used. */
const struct vrix_signature_scheme vrix_null_sig_scheme = {
    .iana_value = 0,
    .name = "none",
    .hash_alg = VRIX_HASH_NONE,
    .sig_alg = VRIX_SIGNATURE_ANONYMOUS,
};

/* The default up to TLS 1.1 for signers that are not ECDSA;
   vrix_signature_algorithms_get_legacy_default returns it directly, without a look at any
   preference list. */
const struct vrix_signature_scheme vrix_rsa_pkcs1_md5_sha1 = {
    .iana_value = 0xFFFF,
    .name = "legacy_rsa_md5_sha1",
    .hash_alg = VRIX_HASH_MD5_SHA1,
    .sig_alg = VRIX_SIGNATURE_RSA,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 33,
    .libcrypto_nid = 114,
};

/* In the hash-based entries the high byte of iana_value follows the hash and the low byte the key
   type: 0x0201 is SHA-1 with RSA, 0x0203 SHA-1 with ECDSA, 0x0401 SHA-256 with RSA. This entry is
   also one of the two that selection favours as the default for a TLS 1.2 peer that sent no list. */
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

/* A maximum of 33 stops the scheme from being accepted on a connection of version 34, but not from
   being offered there, because the send filter looks at the minimum only, except under QUIC. */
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

/* The ECDSA default up to TLS 1.1. It has no signature_curve, so
   vrix_signature_scheme_params_match refuses it for an ECDSA key from TLS 1.3 on. */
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

/* The same code point means two things: before TLS 1.3 any curve may go with the hash, from TLS
   1.3 on the curve is fixed. That is why the entry carries separate names and a signature_curve,
   which vrix_signature_scheme_params_match consults only from TLS 1.3 on. A maximum of 0 means no
   upper limit. */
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

/* RSAE schemes make PSS signatures with an ordinary RSA key, while the PSS_PSS ones further down
   need a key whose certificate is marked for PSS. All six share one libcrypto_nid, so the hash and
   sig_alg have to tell them apart, not the nid. */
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

/* Unlike the RSAE entries this has a minimum of 33, so it is neither offered nor accepted on a
   connection of a lower version. */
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

/* For the ML-DSA entries libcrypto_nid is compared with the parameter set of the key itself, so a
   key of one set cannot be used with the scheme of another. mldsa_parameter_set repeats the same
   number and the two must stay equal. The minimum of 34 keeps the scheme off older connections. */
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

/* Leaves out vrix_null_sig_scheme, which is a marker and not a scheme. A new entry needs
   VRIX_SIGNATURE_SCHEME_COUNT raised with it; a count larger than the list would leave null
   pointers at the end. */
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

/* Order is preference: selection takes the first entry that is usable and that the peer listed,
   whatever the peer's own order. If the peer lists 0x0804 and then 0x0403 and both are usable,
   0x0403 wins because ECDSA stands first here. */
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
/* count is written by hand and must match the array above. Too large a value makes the negotiation
   loops read past the end, too small a one silently drops the last schemes. */
const struct vrix_signature_preferences vrix_signature_preferences_20240501 = { .count = 12, .signature_schemes = vrix_signature_preferences_20240501_schemes };

/* The twelve schemes of vrix_signature_preferences_20240501 in the same order, with ML-DSA put in
   front. On connections below version 34 the first three are passed over and the result is the
   same as with that list. */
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

/* Puts RSA before ECDSA and keeps SHA-224 and SHA-1 for older peers. The SHA-1 schemes come last,
   so they are chosen from a peer's list only when nothing before them fits. */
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

/* Has no PSS scheme and no ML-DSA, and the RSA entries have a maximum of 33, so from version 34 on
   only the ECDSA entries for SHA-256, SHA-384 and SHA-512 can still be accepted. */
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

/* SHA-384 only, so a peer that lists nothing but SHA-256 or SHA-512 schemes finds no match here. */
static const struct vrix_signature_scheme *const vrix_signature_preferences_20251013_schemes[] = {
    &vrix_ecdsa_sha384,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_signature_preferences_20251013 = { .count = 4, .signature_schemes = vrix_signature_preferences_20251013_schemes };

/* Usable only from version 34 on. A TLS 1.2 connection with this list finds no candidate and
   selection fails. */
static const struct vrix_signature_scheme *const vrix_signature_preferences_mldsa87_schemes[] = {
    &vrix_mldsa87,
};
const struct vrix_signature_preferences vrix_signature_preferences_mldsa87 = { .count = 1, .signature_schemes = vrix_signature_preferences_mldsa87_schemes };

/* Same schemes and order as vrix_all_signature_schemes, which has to be kept in step by hand. */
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

/* With a count of 0 the loops never touch the null array. Selection above TLS 1.1 then ends in the
   handshake failure path, unless the RSA key exchange needs no signature. */
const struct vrix_signature_preferences vrix_signature_preferences_empty = { .count = 0, .signature_schemes = NULL };

/* Like vrix_signature_preferences_20200207 but without its two SHA-1 schemes at the end. */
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

/* vrix_certificate_signature_preferences_20201110 with the three ML-DSA schemes in front. */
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

/* Narrower than the handshake list of the same date: the two PSS schemes are left out here. */
static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_20251013_schemes[] = {
    &vrix_ecdsa_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_20251013 = { .count = 2, .signature_schemes = vrix_certificate_signature_preferences_20251013_schemes };

static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_mldsa87_schemes[] = {
    &vrix_mldsa87,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_mldsa87 = { .count = 1, .signature_schemes = vrix_certificate_signature_preferences_mldsa87_schemes };

/* vrix_signature_preferences_20251013 with ML-DSA-87 ahead of it, so peers that cannot use ML-DSA
   still meet the SHA-384 schemes. */
static const struct vrix_signature_scheme *const vrix_signature_preferences_cnsa_1_2_schemes[] = {
    &vrix_mldsa87,
    &vrix_ecdsa_sha384,
    &vrix_rsa_pss_pss_sha384,
    &vrix_rsa_pss_rsae_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_signature_preferences_cnsa_1_2 = { .count = 5, .signature_schemes = vrix_signature_preferences_cnsa_1_2_schemes };

/* Leaves out PSS just as vrix_certificate_signature_preferences_20251013 does, and adds ML-DSA-87
   in front. */
static const struct vrix_signature_scheme *const vrix_certificate_signature_preferences_cnsa_1_2_schemes[] = {
    &vrix_mldsa87,
    &vrix_ecdsa_sha384,
    &vrix_rsa_pkcs1_sha384,
};
const struct vrix_signature_preferences vrix_certificate_signature_preferences_cnsa_1_2 = { .count = 3, .signature_schemes = vrix_certificate_signature_preferences_cnsa_1_2_schemes };

/* ---- negotiation ---- */

static int auth_method_for_cert_type(int pkey_type, vrix_authentication_method *method)
{
    /* Both RSA key types share one authentication method. Any other type, including ML-DSA and the
       unknown type used when no certificate is present, is an error. */
    switch (pkey_type) {
        case VRIX_PKEY_TYPE_RSA:
        case VRIX_PKEY_TYPE_RSA_PSS: *method = VRIX_AUTHENTICATION_RSA; return 0;
        case VRIX_PKEY_TYPE_ECDSA: *method = VRIX_AUTHENTICATION_ECDSA; return 0;
        default: VRIX_BAIL(VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    }
}

/* The first three checks: also the filter of the list a side sends. */
static int scheme_valid_to_send(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme)
{
    const uint8_t version = vrix_connection_get_protocol_version(conn);
    /* Only the lower bound is tested here, so the list a side sends may still hold schemes meant
       for an older version the peer might settle on. */
    VRIX_ENSURE(version >= scheme->minimum_protocol_version, VRIX_ERR_SAFETY);
    /* QUIC runs on TLS 1.3 only, so there is no older version for which a scheme that ends before
       TLS 1.3 could be worth offering. */
    if (conn->quic_enabled) {
        VRIX_ENSURE(scheme->maximum_protocol_version == 0 || scheme->maximum_protocol_version >= VRIX_TLS13,
                    VRIX_ERR_SAFETY);
    }
    /* RSA-PSS signing and RSA-PSS certificates are both supported by the crypto library. */
    return 0;
}

static int scheme_valid_for_recv(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(scheme);
    VRIX_GUARD(scheme_valid_to_send(conn, scheme));
    const uint8_t version = vrix_connection_get_protocol_version(conn);
    /* For receiving, the version must lie within both bounds: a scheme with maximum 33 is refused
       at version 34 because 33 < 34, while a maximum of 0 accepts both. */
    VRIX_ENSURE(scheme->maximum_protocol_version == 0 || scheme->maximum_protocol_version >= version,
                VRIX_ERR_SAFETY);
    VRIX_ENSURE(version != VRIX_UNKNOWN_PROTOCOL_VERSION, VRIX_ERR_SAFETY);
    /* TLS 1.3 forbids SHA-1 and PKCS#1 v1.5 in handshake signatures. Testing hash and algorithm
       directly keeps that rule even for an entry whose maximum would let it through. */
    if (version >= VRIX_TLS13) {
        VRIX_ENSURE(scheme->hash_alg != VRIX_HASH_SHA1, VRIX_ERR_SAFETY);
        VRIX_ENSURE(scheme->sig_alg != VRIX_SIGNATURE_RSA, VRIX_ERR_SAFETY);
    }
    return 0;
}

bool vrix_signature_scheme_is_valid_for_recv(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme)
{
    return scheme_valid_for_recv(conn, scheme) == 0;
}

/* signer names the side that makes the signature, not the local side, so the same function serves
   our own signature and the peer's. A client signer is judged by its certificate's key type, a
   server signer by the authentication method of the cipher suite. */
int vrix_signature_algorithms_get_legacy_default(struct vrix_connection *conn, int signer,
                                                 const struct vrix_signature_scheme **default_sig_scheme)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(default_sig_scheme);
    vrix_authentication_method method = VRIX_AUTHENTICATION_RSA;
    if (signer == VRIX_CLIENT) {
        /* Stays unknown when the client has no certificate, and auth_method_for_cert_type then
           fails instead of guessing a default. */
        int pkey_type = VRIX_PKEY_TYPE_UNKNOWN;
        /* As the client we look at our own leaf certificate, the head of the chain; as the server,
           at the public key received from the client. */
        if (conn->mode == VRIX_CLIENT) {
            const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
            if (chain != NULL && chain->cert_chain != NULL && chain->cert_chain->head != NULL) {
                pkey_type = chain->cert_chain->head->pkey_type;
            }
        } else if (conn->handshake_params.client_public_key.pkey != NULL) {
            VRIX_GUARD(vrix_pkey_get_type(conn->handshake_params.client_public_key.pkey, &pkey_type));
        }
        VRIX_GUARD(auth_method_for_cert_type(pkey_type, &method));
    } else {
        VRIX_ENSURE_REF(conn->secure);
        VRIX_ENSURE_REF(conn->secure->cipher_suite);
        method = conn->secure->cipher_suite->auth_method;
    }
    *default_sig_scheme = method == VRIX_AUTHENTICATION_ECDSA ? &vrix_ecdsa_sha1 : &vrix_rsa_pkcs1_md5_sha1;
    return 0;
}

/* An empty list matches nothing, which lets vrix_signature_algorithm_select walk on and collect
   its fallback. */
static bool peer_lists(const struct vrix_sig_scheme_list *list, uint16_t iana)
{
    for (uint8_t i = 0; i < list->len; i++) {
        if (list->iana_list[i] == iana) {
            return true;
        }
    }
    return false;
}

/* Picks the scheme for our own signature and stores it in the slot of our side;
   vrix_signature_algorithm_recv fills the slot of the other side. The peer's list must have been
   received before this runs, since an empty one is taken as not sent. */
int vrix_signature_algorithm_select(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    const struct vrix_cipher_suite *suite = conn->secure->cipher_suite;
    VRIX_ENSURE_REF(suite);
    const struct vrix_signature_scheme **chosen = conn->mode == VRIX_CLIENT
            ? &conn->handshake_params.client_cert_sig_scheme
            : &conn->handshake_params.server_cert_sig_scheme;

    /* With the RSA key exchange the server proves its key by decrypting and signs nothing, so the
       slot must still hold the null scheme. */
    if (conn->mode == VRIX_SERVER && suite->key_exchange_alg == &vrix_rsa) {
        VRIX_ENSURE(*chosen == &vrix_null_sig_scheme, VRIX_ERR_SAFETY);
        return 0;
    }
    /* These versions carry no scheme on the wire, so both sides have to arrive at the same fixed
       default. */
    if (vrix_connection_get_protocol_version(conn) <= VRIX_TLS11) {
        return vrix_signature_algorithms_get_legacy_default(conn, conn->mode, chosen);
    }

    const struct vrix_signature_preferences *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_signature_preferences(conn, &preferences));
    /* A peer that sent its list gets a scheme from it or none at all; only a TLS 1.2 peer that
     * sent no list gets a default (the SHA-1 one of RFC 5246 where it is allowed). */
    const struct vrix_sig_scheme_list *offered = &conn->handshake_params.peer_sig_scheme_list;
    /* In TLS 1.3 a missing list never leads to a default; the handshake fails below instead. */
    const bool defaults_allowed = offered->len == 0 && vrix_connection_get_protocol_version(conn) < VRIX_TLS13;
    const struct vrix_signature_scheme *fallback = NULL;
    for (uint8_t i = 0; i < preferences->count; i++) {
        const struct vrix_signature_scheme *candidate = preferences->signature_schemes[i];
        /* The scheme must suit both the protocol version and the authentication in use before the
           peer's list is even looked at. */
        if (scheme_valid_for_recv(conn, candidate) != 0 || vrix_is_sig_scheme_valid_for_auth(conn, candidate) != 0) {
            continue;
        }
        if (peer_lists(offered, candidate->iana_value)) {
            *chosen = candidate;
            return 0;
        }
        /* The first usable candidate becomes the fallback and a usable SHA-1 scheme replaces it.
           With vrix_signature_preferences_20140601 and only RSA schemes passing the checks, it
           starts as rsa_pkcs1_sha256 and ends as rsa_pkcs1_sha1; with
           vrix_signature_preferences_20240501, which has no SHA-1, the first one stays. */
        if (candidate == &vrix_ecdsa_sha1 || candidate == &vrix_rsa_pkcs1_sha1 || fallback == NULL) {
            fallback = candidate;
        }
    }
    /* The alert is queued before the error is raised, and its own result is ignored so that the
       caller sees the missing scheme as the cause. */
    if (!defaults_allowed || fallback == NULL) {
        (void) vrix_queue_reader_handshake_failure_alert(conn);
        VRIX_BAIL(VRIX_ERR_NO_VALID_SIGNATURE_SCHEME);
    }
    *chosen = fallback;
    return 0;
}

/* Learns which scheme the peer signed with. Above TLS 1.1 it reads two bytes from the message and
   accepts them only if our own preferences hold that scheme and it is valid for the version; up to
   TLS 1.1 nothing is read from in. */
int vrix_signature_algorithm_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    const struct vrix_signature_scheme **peer = conn->mode == VRIX_CLIENT
            ? &conn->handshake_params.server_cert_sig_scheme
            : &conn->handshake_params.client_cert_sig_scheme;
    if (vrix_connection_get_protocol_version(conn) <= VRIX_TLS11) {
        /* The signer is the peer here, so the opposite of our own mode is passed. */
        const int peer_mode = conn->mode == VRIX_CLIENT ? VRIX_SERVER : VRIX_CLIENT;
        return vrix_signature_algorithms_get_legacy_default(conn, peer_mode, peer);
    }
    uint16_t iana = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &iana) == 0, VRIX_ERR_BAD_MESSAGE);
    const struct vrix_signature_preferences *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_signature_preferences(conn, &preferences));
    for (uint8_t i = 0; i < preferences->count; i++) {
        const struct vrix_signature_scheme *candidate = preferences->signature_schemes[i];
        /* The value is matched against our preferences and not against the full table, so a known
           scheme that this connection does not allow is refused as well. */
        if (candidate->iana_value == iana && scheme_valid_for_recv(conn, candidate) == 0) {
            *peer = candidate;
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_INVALID_SIGNATURE_SCHEME);
}

int vrix_signature_algorithms_supported_list_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    const struct vrix_signature_preferences *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_signature_preferences(conn, &preferences));
    /* The length is not known until the filter has run, so two bytes are reserved and filled in
       afterwards. With vrix_signature_preferences_20240501 at version 34 all 12 schemes pass and
       the length is 24; under QUIC the three PKCS#1 ones drop out and it is 18. */
    struct vrix_stuffer_reservation size = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &size));
    for (uint8_t i = 0; i < preferences->count; i++) {
        const struct vrix_signature_scheme *scheme = preferences->signature_schemes[i];
        if (scheme_valid_to_send(conn, scheme) == 0) {
            VRIX_GUARD(vrix_stuffer_write_uint16(out, scheme->iana_value));
        }
    }
    VRIX_GUARD(vrix_stuffer_write_vector_size(&size));
    return 0;
}

/* Replaces whatever the list held before. Values are stored as received, unknown ones included;
   they do no harm in selection because only our own candidates are looked up in the list. */
int vrix_recv_supported_sig_scheme_list(struct vrix_stuffer *in, struct vrix_sig_scheme_list *sig_hash_algs)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(sig_hash_algs);
    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &length) == 0, VRIX_ERR_BAD_MESSAGE);
    /* A list that runs past its message, splits a scheme or names none is malformed: taking it
     * for "no list" would let the default schemes stand in for what the peer refused. */
    VRIX_ENSURE(length <= vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(length > 0 && length % 2 == 0, VRIX_ERR_BAD_MESSAGE);
    /* Keeps the loop within iana_list. The length counts bytes and each scheme takes two, so a
       length of 6 gives 3 entries, while 5 was already refused as odd. */
    VRIX_ENSURE(length / 2 <= VRIX_MAX_NUM_SIGNATURE_SCHEMES, VRIX_ERR_TOO_MANY_SIGNATURE_SCHEMES);
    sig_hash_algs->len = 0;
    for (uint16_t i = 0; i < length / 2; i++) {
        VRIX_GUARD(vrix_stuffer_read_uint16(in, &sig_hash_algs->iana_list[i]));
        /* Raised after each successful read, so len covers only entries that were really filled
           in. */
        sig_hash_algs->len++;
    }
    return 0;
}

/* Checks that the key's own parameters, its ML-DSA set or its curve, fit the scheme. RSA keys of
   either type have no such parameter and pass. */
int vrix_signature_scheme_params_match(struct vrix_connection *conn, const struct vrix_pkey *key,
                                       const struct vrix_signature_scheme *scheme)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->pkey);
    VRIX_ENSURE_REF(scheme);
    int type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_pkey_get_type(key->pkey, &type));
    switch (type) {
        case VRIX_PKEY_TYPE_MLDSA:
            VRIX_ENSURE(EVP_PKEY_pqdsa_get_type(key->pkey) == scheme->libcrypto_nid,
                        VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);
            return 0;
        case VRIX_PKEY_TYPE_RSA:
        case VRIX_PKEY_TYPE_RSA_PSS:
            return 0;
        case VRIX_PKEY_TYPE_ECDSA:
            break;
        default:
            VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
    }

    /* get1 takes a reference that must be given back, while the group is only borrowed from the
       key. The curve is therefore read before the free, and a missing group is reported after it
       so that the reference is not leaked. */
    EC_KEY *ec_key = EVP_PKEY_get1_EC_KEY(key->pkey);
    VRIX_ENSURE_REF(ec_key);
    const EC_GROUP *group = EC_KEY_get0_group(ec_key);
    const int curve_nid = group != NULL ? EC_GROUP_get_curve_name(group) : 0;
    EC_KEY_free(ec_key);
    VRIX_ENSURE_REF(group);
    /* From TLS 1.3 on the scheme dictates the curve: a P-256 key fits ecdsa_sha256 but not
       ecdsa_sha384. A scheme without a curve is refused. */
    if (vrix_connection_get_protocol_version(conn) >= VRIX_TLS13) {
        VRIX_ENSURE_REF(scheme->signature_curve);
        VRIX_ENSURE(curve_nid == scheme->signature_curve->libcrypto_nid, VRIX_ERR_ECDSA_UNSUPPORTED_CURVE);
        return 0;
    }
    /* Before TLS 1.3 the scheme says nothing about the curve, so any curve in the connection's own
       preferences will do, whatever the hash. */
    const struct vrix_ecc_preferences *curves = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &curves));
    for (uint8_t i = 0; i < curves->count; i++) {
        if (curves->ecc_curves[i]->libcrypto_nid == curve_nid) {
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_ECDSA_UNSUPPORTED_CURVE);
}
