/* Cipher-suite records. */
#ifndef VRIX_CIPHER_SUITES_H
#define VRIX_CIPHER_SUITES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_hmac.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VRIX_TLS_CIPHER_SUITE_LEN 2
/* Bounds all_record_algs, so num_record_algs must never exceed 2; raise this before giving a suite
   a third candidate. */
#define VRIX_MAX_CIPHER_SUITE_RECORD_ALGS 2

/* TLS 1.2 suites name the certificate's key type, but TLS 1.3 suites do not. The third value marks
   those, where the signature scheme decides which certificate can serve. */
typedef enum {
    VRIX_AUTHENTICATION_RSA = 0,
    VRIX_AUTHENTICATION_ECDSA = 1,
    VRIX_AUTHENTICATION_METHOD_TLS13 = 2
} vrix_authentication_method;

struct vrix_kex;

/* Describes one suite: its wire value, key exchange, authentication and record protection. The
   objects are declared without const, so fields such as available and record_alg can be filled in
   at run time. */
struct vrix_cipher_suite {
    unsigned available : 1;
    const char *name;
    const char *iana_name;
    /* Kept in network byte order, high byte first, so it can be compared directly with handshake
       bytes: TLS_AES_128_GCM_SHA256 is 0x13, 0x01. */
    uint8_t iana_value[VRIX_TLS_CIPHER_SUITE_LEN];
    const struct vrix_kex *key_exchange_alg;
    vrix_authentication_method auth_method;
    /* The algorithm in use, as opposed to the candidates in all_record_algs, of which only the
       first num_record_algs entries count. Candidates may differ in whether the local crypto
       library supports their cipher. */
    const struct vrix_record_algorithm *record_alg;
    const struct vrix_record_algorithm *all_record_algs[VRIX_MAX_CIPHER_SUITE_RECORD_ALGS];
    uint8_t num_record_algs;
    /* SSLv3 computes its record MAC differently from the HMAC of TLS, so the same wire value needs
       another record algorithm there. */
    const struct vrix_record_algorithm *sslv3_record_alg;
    struct vrix_cipher_suite *sslv3_cipher_suite;
    /* The hash for key derivation, not for record MACs: TLS_AES_256_GCM_SHA384 derives keys with
       SHA-384 while GCM's own tag authenticates the records. */
    vrix_hmac_algorithm prf_alg;
    /* Keeps a suite out of protocol versions that cannot carry it; AEAD suites, for example, need
       at least TLS 1.2. */
    uint8_t minimum_required_tls_version;
};

/* The suite of every connection before one is negotiated: records in the clear. */
extern struct vrix_cipher_suite vrix_null_cipher_suite;

/* Must equal the number of suites in the table. A count that is too large leaves NULL entries at
   the end, which a search would dereference. With 36 sorted entries, halving finds a value in at
   most 6 probes. A new suite goes in at its sorted place: 0x002F, then 0x1301, then 0xC02F. */
#define VRIX_CIPHER_SUITE_COUNT 36
/* The negotiable suites in ascending wire value: lookups by value search it in halves. */
extern struct vrix_cipher_suite *const vrix_all_cipher_suites[VRIX_CIPHER_SUITE_COUNT];

/* Record algorithms: a cipher, its MAC and how its nonce is formed. */
extern const struct vrix_record_algorithm vrix_record_alg_rc4_md5;
extern const struct vrix_record_algorithm vrix_record_alg_rc4_sslv3_md5;
extern const struct vrix_record_algorithm vrix_record_alg_rc4_sha;
extern const struct vrix_record_algorithm vrix_record_alg_rc4_sslv3_sha;
extern const struct vrix_record_algorithm vrix_record_alg_3des_sha;
extern const struct vrix_record_algorithm vrix_record_alg_3des_sslv3_sha;
extern const struct vrix_record_algorithm vrix_record_alg_aes128_sha;
extern const struct vrix_record_algorithm vrix_record_alg_aes128_sslv3_sha;
/* Composite variants encrypt and authenticate in one cipher operation, while the plain ones pair a
   cipher with a separate HMAC. The bytes on the wire follow the same format, so the peer cannot
   tell which was used. */
extern const struct vrix_record_algorithm vrix_record_alg_aes128_sha_composite;
extern const struct vrix_record_algorithm vrix_record_alg_aes256_sha;
extern const struct vrix_record_algorithm vrix_record_alg_aes256_sslv3_sha;
extern const struct vrix_record_algorithm vrix_record_alg_aes256_sha_composite;
extern const struct vrix_record_algorithm vrix_record_alg_aes128_sha256;
extern const struct vrix_record_algorithm vrix_record_alg_aes128_sha256_composite;
extern const struct vrix_record_algorithm vrix_record_alg_aes256_sha256;
extern const struct vrix_record_algorithm vrix_record_alg_aes256_sha256_composite;
extern const struct vrix_record_algorithm vrix_record_alg_aes256_sha384;
extern const struct vrix_record_algorithm vrix_record_alg_aes128_gcm;
extern const struct vrix_record_algorithm vrix_record_alg_aes256_gcm;
extern const struct vrix_record_algorithm vrix_record_alg_chacha20_poly1305;
/* Separate from the TLS 1.2 entries because the nonce is built differently. TLS 1.2 GCM joins a
   4-byte salt to 8 bytes sent with the record; TLS 1.3 XORs the sequence number into a 12-byte IV
   and sends no nonce. */
extern const struct vrix_record_algorithm vrix_tls13_record_alg_aes128_gcm;
extern const struct vrix_record_algorithm vrix_tls13_record_alg_aes256_gcm;
extern const struct vrix_record_algorithm vrix_tls13_record_alg_chacha20_poly1305;

/* Records per key allowed for TLS 1.3 AES-GCM (RFC 8446, section 5.5). */
#define VRIX_TLS13_AES_GCM_ENCRYPTION_LIMIT 23726566ull

/* Left incomplete here: code that includes only this header can pass the addresses of these lists
   around but cannot read their fields. */
struct vrix_cipher_preferences;
extern const struct vrix_cipher_preferences cipher_preferences_test_all;
extern const struct vrix_cipher_preferences cipher_preferences_test_all_tls12;
extern const struct vrix_cipher_preferences cipher_preferences_test_all_fips;
extern const struct vrix_cipher_preferences cipher_preferences_test_all_ecdsa;
extern const struct vrix_cipher_preferences cipher_preferences_test_all_rsa_kex;
extern const struct vrix_cipher_preferences cipher_preferences_test_ecdsa_priority;
extern const struct vrix_cipher_preferences cipher_preferences_test_all_tls13;
extern const struct vrix_cipher_preferences cipher_preferences_20251014;
extern const struct vrix_cipher_preferences cipher_preferences_20251015;
extern const struct vrix_cipher_preferences cipher_preferences_default_tls13;
extern const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_2025;
extern const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_default;
extern const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_ssl_v3;
extern const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_tls_13;
extern const struct vrix_cipher_preferences cipher_preferences_custom_key_sslv3;
extern const struct vrix_cipher_preferences cipher_preferences_custom_key_tls10;
extern const struct vrix_cipher_preferences cipher_preferences_custom_key_tls11;
extern const struct vrix_cipher_preferences cipher_preferences_20251013;
extern const struct vrix_cipher_preferences cipher_preferences_20260219;
extern const struct vrix_cipher_preferences cipher_preferences_null;
extern const struct vrix_cipher_preferences cipher_preferences_20140601;
extern const struct vrix_cipher_preferences cipher_preferences_20170210;
extern const struct vrix_cipher_preferences cipher_preferences_tls12_gcm;
extern const struct vrix_cipher_preferences cipher_preferences_tls12_forward_secret;
extern const struct vrix_cipher_preferences cipher_preferences_20240603;
extern const struct vrix_cipher_preferences cipher_preferences_tls13_tls12_gcm;
extern const struct vrix_cipher_preferences cipher_preferences_dhe_rsa;

struct vrix_connection;

int vrix_cipher_suites_init(void);
int vrix_cipher_suites_cleanup(void);
int vrix_crypto_disable_init(void);
int vrix_cipher_suite_from_iana(const uint8_t *iana, size_t iana_len, struct vrix_cipher_suite **suite);
/* C treats this array parameter as a plain pointer, so the stated size is not enforced and the
   caller must guarantee two readable bytes. */
int vrix_set_cipher_as_client(struct vrix_connection *conn, uint8_t wire[VRIX_TLS_CIPHER_SUITE_LEN]);
/* The entry length is a parameter because the two hello formats differ: TLS lists 2-byte suites,
   SSLv2 3-byte ones. Entry i starts at i * cipher_suite_len, so 4 SSLv2 entries span 12 bytes. */
int vrix_set_cipher_as_server(struct vrix_connection *conn, uint8_t *wire, uint32_t count, uint32_t cipher_suite_len);
int vrix_set_cipher_as_tls_server(struct vrix_connection *conn, uint8_t *wire, uint16_t count);
/* In an SSLv2-format hello a TLS suite appears with a leading zero byte, so 0x002F arrives as 00
   00 2F. */
int vrix_set_cipher_as_sslv2_server(struct vrix_connection *conn, uint8_t *wire, uint16_t count);
bool vrix_cipher_suite_uses_chacha20_alg(const struct vrix_cipher_suite *suite);
/* Judges the suite alone, without a connection, so the answer cannot reflect which curves the peer
   offered. */
bool vrix_cipher_suite_requires_ecc_extension(const struct vrix_cipher_suite *suite);
bool vrix_cipher_suite_requires_pq_extension(const struct vrix_cipher_suite *suite);

#ifdef __cplusplus
}
#endif

#endif
