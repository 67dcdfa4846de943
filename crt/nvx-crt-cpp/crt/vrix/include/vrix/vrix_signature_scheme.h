/* Signature-scheme records. */
#ifndef VRIX_SIGNATURE_SCHEME_H
#define VRIX_SIGNATURE_SCHEME_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes each signature scheme once, as a const record that ties its IANA value to a hash, a
   signature algorithm and a range of protocol versions. Preference lists are counted arrays of
   pointers to these records, so one scheme can stand in many lists, while a peer's offer is kept
   as bare IANA values. The negotiation functions work on the connection: the peer's list is parsed
   from a stuffer, and a scheme is chosen or received and checked against version and key. */
typedef enum {
    VRIX_SIGNATURE_ANONYMOUS = 0,
    VRIX_SIGNATURE_RSA = 1,
    VRIX_SIGNATURE_ECDSA = 3,
    /* 0, 1 and 3 are the SignatureAlgorithm numbers of TLS 1.2. Values from 224 lie in the
       private-use range of that registry, so these three cannot collide with an assigned number
       and serve inside the program only. */
    VRIX_SIGNATURE_MLDSA = 226,
    VRIX_SIGNATURE_RSA_PSS_RSAE = 224,
    VRIX_SIGNATURE_RSA_PSS_PSS = 225
} vrix_signature_algorithm;

struct vrix_ecc_named_curve;

struct vrix_signature_scheme {
    /* The two bytes sent on the wire. TLS 1.2 reads the older values as a hash byte and a
       signature byte: 0x0401 is hash 4, SHA-256, with signature 1, RSA. */
    uint16_t iana_value;
    const char *name;
    const char *legacy_name;
    const char *tls13_name;
    vrix_hash_algorithm hash_alg;
    vrix_signature_algorithm sig_alg;
    /* Whether a scheme may be used depends on the version too: TLS 1.3 no longer allows PKCS #1
       v1.5 in handshake signatures, though TLS 1.2 does. */
    uint8_t minimum_protocol_version;
    uint8_t maximum_protocol_version;
    uint16_t libcrypto_nid;
    /* In TLS 1.3 an ECDSA scheme fixes the curve, 0x0403 meaning SHA-256 with P-256, while TLS 1.2
       combines the same value with other curves too. */
    const struct vrix_ecc_named_curve *signature_curve;
    /* Tells ML-DSA-44, 65 and 87 apart, since the three share one sig_alg value. */
    int mldsa_parameter_set;
};

/* Makes the list below 128 * 2 = 256 bytes of values. Its `len` is a uint8_t, so this limit cannot
   go above 255 without widening that field. */
#define VRIX_MAX_NUM_SIGNATURE_SCHEMES 128

/* The schemes a peer said it supports, as IANA values in its order. */
struct vrix_sig_scheme_list {
    uint16_t iana_list[VRIX_MAX_NUM_SIGNATURE_SCHEMES];
    uint8_t len;
};

/* Both the pointers and the records are const, so a shared list cannot be changed through one of
   its users. */
struct vrix_signature_preferences {
    uint8_t count;
    const struct vrix_signature_scheme *const *signature_schemes;
};

/* The scheme in place when nothing is signed. */
extern const struct vrix_signature_scheme vrix_null_sig_scheme;
/* The RSA form of TLS 1.0 and 1.1, which signs an MD5 and a SHA-1 digest joined together: 16 + 20
   = 36 bytes. */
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
/* The rsae and pss groups make the same kind of signature. They differ in the certificate's key
   type: rsaEncryption for rsae, RSASSA-PSS for pss. */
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
/* The 20 entries are the records from vrix_rsa_pkcs1_md5_sha1 to vrix_mldsa87, so a new scheme
   needs the macro raised with it. */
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

struct vrix_connection;
struct vrix_stuffer;
struct vrix_pkey;

int vrix_signature_algorithm_select(struct vrix_connection *conn);
int vrix_signature_algorithm_recv(struct vrix_connection *conn, struct vrix_stuffer *in);
/* Versions before TLS 1.2 have no scheme field in their messages, so both sides have to reach the
   scheme by rule. */
int vrix_signature_algorithms_get_legacy_default(struct vrix_connection *conn, int signer,
                                                 const struct vrix_signature_scheme **default_sig_scheme);
bool vrix_signature_scheme_is_valid_for_recv(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme);
int vrix_signature_algorithms_supported_list_send(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_recv_supported_sig_scheme_list(struct vrix_stuffer *in, struct vrix_sig_scheme_list *sig_hash_algs);
int vrix_signature_scheme_params_match(struct vrix_connection *conn, const struct vrix_pkey *key,
                                       const struct vrix_signature_scheme *scheme);
/* Whether the own certificates can sign with a scheme. */

#ifdef __cplusplus
}
#endif

#endif
