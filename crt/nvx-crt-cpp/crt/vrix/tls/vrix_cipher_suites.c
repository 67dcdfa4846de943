/*
 * Holds the table of supported cipher suites, the ordered preference lists built from it, and the
 * code that picks one suite for a connection. vrix_cipher_suites_init must run before negotiation:
 * it gives each table entry a usable record algorithm and an SSLv3 twin. The client path checks
 * the server's single choice against the policy's list, while the server path walks that list in
 * order and takes the first suite passing its filters. The suites are shared, mutable static
 * objects written without locks, and connections keep plain pointers to them, so init and cleanup
 * must not overlap with live connections.
 */
#include "vrix/vrix_cipher_suites.h"

#include "vrix/vrix_auth_selection.h"

#include <string.h>

#include <openssl/crypto.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"

/* The largest 64-bit value, stored as encryption_limit for record algorithms that are given no
   specific limit here. */
#define NO_LIMIT UINT64_MAX

/* Defines one constant record algorithm from a cipher, a MAC, nonce flags and an encryption limit.
   The cipher argument is passed as an object name, because the macro takes its address. Several
   suites share each result, so a change to one definition reaches every suite that lists it. */
#define RECORD_ALG(ident, cipher_rec, mac, nonce, limit) \
    const struct vrix_record_algorithm ident = {         \
        .cipher = &cipher_rec,                           \
        .hmac_alg = mac,                                 \
        .flags = nonce,                                  \
        .encryption_limit = limit,                       \
    }

/* Each RC4, 3DES and AES-CBC pairing with a SHA-1 or MD5 MAC comes in a plain form and an SSLv3
   form that differ only in hmac_alg. SSLv3 uses its own MAC construction rather than standard
   HMAC, so the two forms cannot be interchanged on the wire. */
RECORD_ALG(vrix_record_alg_rc4_md5, vrix_rc4, VRIX_HMAC_MD5, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_rc4_sslv3_md5, vrix_rc4, VRIX_HMAC_SSLv3_MD5, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_rc4_sha, vrix_rc4, VRIX_HMAC_SHA1, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_rc4_sslv3_sha, vrix_rc4, VRIX_HMAC_SSLv3_SHA1, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_3des_sha, vrix_3des, VRIX_HMAC_SHA1, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_3des_sslv3_sha, vrix_3des, VRIX_HMAC_SSLv3_SHA1, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes128_sha, vrix_aes128, VRIX_HMAC_SHA1, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes128_sslv3_sha, vrix_aes128, VRIX_HMAC_SSLv3_SHA1, 0, NO_LIMIT);
/* The composite form names a cipher object that covers both encryption and the MAC, which is why
   hmac_alg is VRIX_HMAC_NONE. Setting a separate MAC here as well would authenticate the record
   twice. It yields the same wire format as the plain AES and SHA-1 pairing, so either can serve
   the same suite. */
RECORD_ALG(vrix_record_alg_aes128_sha_composite, vrix_aes128_sha, VRIX_HMAC_NONE, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes256_sha, vrix_aes256, VRIX_HMAC_SHA1, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes256_sslv3_sha, vrix_aes256, VRIX_HMAC_SSLv3_SHA1, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes256_sha_composite, vrix_aes256_sha, VRIX_HMAC_NONE, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes128_sha256, vrix_aes128, VRIX_HMAC_SHA256, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes128_sha256_composite, vrix_aes128_sha256, VRIX_HMAC_NONE, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes256_sha256, vrix_aes256, VRIX_HMAC_SHA256, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes256_sha256_composite, vrix_aes256_sha256, VRIX_HMAC_NONE, 0, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes256_sha384, vrix_aes256, VRIX_HMAC_SHA384, 0, NO_LIMIT);
/* AEAD ciphers authenticate records themselves, so there is no separate MAC. The flag selects how
   the per-record nonce is built: TLS 1.2 AES-GCM forms it differently from TLS 1.2
   ChaCha20-Poly1305 and from TLS 1.3, and a wrong flag would make records undecipherable to the
   peer. */
RECORD_ALG(vrix_record_alg_aes128_gcm, vrix_aes128_gcm, VRIX_HMAC_NONE, VRIX_TLS12_AES_GCM_AEAD_NONCE, NO_LIMIT);
RECORD_ALG(vrix_record_alg_aes256_gcm, vrix_aes256_gcm, VRIX_HMAC_NONE, VRIX_TLS12_AES_GCM_AEAD_NONCE, NO_LIMIT);
RECORD_ALG(vrix_record_alg_chacha20_poly1305, vrix_chacha20_poly1305, VRIX_HMAC_NONE,
           VRIX_TLS12_CHACHA_POLY_AEAD_NONCE, NO_LIMIT);
/* The TLS 1.3 AES-GCM entries use cipher objects of their own and are the two definitions here
   with a finite encryption limit. */
RECORD_ALG(vrix_tls13_record_alg_aes128_gcm, vrix_tls13_aes128_gcm, VRIX_HMAC_NONE, VRIX_TLS13_RECORD_AEAD_NONCE,
           VRIX_TLS13_AES_GCM_ENCRYPTION_LIMIT);
RECORD_ALG(vrix_tls13_record_alg_aes256_gcm, vrix_tls13_aes256_gcm, VRIX_HMAC_NONE, VRIX_TLS13_RECORD_AEAD_NONCE,
           VRIX_TLS13_AES_GCM_ENCRYPTION_LIMIT);
/* Uses the same cipher object as the TLS 1.2 ChaCha20 entry and differs from it only in the nonce
   flag. Because of that sharing, vrix_cipher_suite_uses_chacha20_alg needs just one pointer
   comparison to cover both protocol versions. */
RECORD_ALG(vrix_tls13_record_alg_chacha20_poly1305, vrix_chacha20_poly1305, VRIX_HMAC_NONE,
           VRIX_TLS13_RECORD_AEAD_NONCE, NO_LIMIT);

/* A fixed suite with the null record algorithm, already marked available. It is absent from
   vrix_all_cipher_suites, so init and cleanup never alter it, a lookup of value 0x0000 finds
   nothing, and its sslv3_cipher_suite stays NULL. */
struct vrix_cipher_suite vrix_null_cipher_suite = {
    .available = 1,
    .name = "TLS_NULL_WITH_NULL_NULL",
    .iana_name = "TLS_NULL_WITH_NULL_NULL",
    .iana_value = { 0x00, 0x00 },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .record_alg = &vrix_record_alg_null,
    .prf_alg = VRIX_HMAC_NONE,
    .minimum_required_tls_version = 0,
};

/* Suite objects are not const because init fills in available, record_alg and sslv3_cipher_suite.
   Those fields are omitted here and so start as zero, which leaves the suite unavailable until
   init has run. The prf_alg is SHA-256 although the MAC is MD5: it is the TLS 1.2 key derivation
   hash, which is independent of the record MAC named in the suite. */
static struct vrix_cipher_suite vrix_rsa_with_rc4_128_md5 = {
    .name = "RC4-MD5",
    .iana_name = "TLS_RSA_WITH_RC4_128_MD5",
    .iana_value = { 0x00, 0x04 },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_rc4_md5 },
    .num_record_algs = 1,
    .sslv3_record_alg = &vrix_record_alg_rc4_sslv3_md5,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

/* Has the same layout as the MD5 suite above, with SHA-1 as the record MAC in both the TLS and the
   SSLv3 algorithm. The two must stay paired: init uses the first for the suite itself and the
   second for its SSLv3 copy. */
static struct vrix_cipher_suite vrix_rsa_with_rc4_128_sha = {
    .name = "RC4-SHA",
    .iana_name = "TLS_RSA_WITH_RC4_128_SHA",
    .iana_value = { 0x00, 0x05 },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_rc4_sha },
    .num_record_algs = 1,
    .sslv3_record_alg = &vrix_record_alg_rc4_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_rsa_with_3des_ede_cbc_sha = {
    .name = "DES-CBC3-SHA",
    .iana_name = "TLS_RSA_WITH_3DES_EDE_CBC_SHA",
    .iana_value = { 0x00, 0x0A },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_3des_sha },
    .num_record_algs = 1,
    .sslv3_record_alg = &vrix_record_alg_3des_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

/* Differs from the RSA key exchange version in its key exchange and IANA value only. The
   auth_method remains RSA, since in a DHE suite the RSA key signs the exchange instead of
   decrypting a secret. */
static struct vrix_cipher_suite vrix_dhe_rsa_with_3des_ede_cbc_sha = {
    .name = "DHE-RSA-DES-CBC3-SHA",
    .iana_name = "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA",
    .iana_value = { 0x00, 0x16 },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_3des_sha },
    .num_record_algs = 1,
    .sslv3_record_alg = &vrix_record_alg_3des_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

/* The order of all_record_algs is a preference: init takes the first entry whose cipher is
   available, so the composite is tried before the separate AES and HMAC pairing. num_record_algs
   must equal the number of entries, as it is the loop bound. The SSLv3 algorithm is the separate
   pairing, because the composite is listed only for TLS. */
static struct vrix_cipher_suite vrix_rsa_with_aes_128_cbc_sha = {
    .name = "AES128-SHA",
    .iana_name = "TLS_RSA_WITH_AES_128_CBC_SHA",
    .iana_value = { 0x00, 0x2F },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha_composite, &vrix_record_alg_aes128_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes128_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_dhe_rsa_with_aes_128_cbc_sha = {
    .name = "DHE-RSA-AES128-SHA",
    .iana_name = "TLS_DHE_RSA_WITH_AES_128_CBC_SHA",
    .iana_value = { 0x00, 0x33 },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha_composite, &vrix_record_alg_aes128_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes128_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

/* The AES-256 counterpart follows the same composite-first order. A composite and its fallback
   must agree in key size and hash, since the peer sees just the IANA value and cannot tell which
   one is in use. */
static struct vrix_cipher_suite vrix_rsa_with_aes_256_cbc_sha = {
    .name = "AES256-SHA",
    .iana_name = "TLS_RSA_WITH_AES_256_CBC_SHA",
    .iana_value = { 0x00, 0x35 },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha_composite, &vrix_record_alg_aes256_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes256_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_dhe_rsa_with_aes_256_cbc_sha = {
    .name = "DHE-RSA-AES256-SHA",
    .iana_name = "TLS_DHE_RSA_WITH_AES_256_CBC_SHA",
    .iana_value = { 0x00, 0x39 },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha_composite, &vrix_record_alg_aes256_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes256_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

/* CBC suites with a SHA-256 or SHA-384 MAC exist only from TLS 1.2 on, hence the minimum of 33 and
   no SSLv3 algorithm. With sslv3_record_alg NULL, init points sslv3_cipher_suite back at the suite
   itself instead of making a copy. */
static struct vrix_cipher_suite vrix_rsa_with_aes_128_cbc_sha256 = {
    .name = "AES128-SHA256",
    .iana_name = "TLS_RSA_WITH_AES_128_CBC_SHA256",
    .iana_value = { 0x00, 0x3C },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha256_composite, &vrix_record_alg_aes128_sha256 },
    .num_record_algs = 2,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_rsa_with_aes_256_cbc_sha256 = {
    .name = "AES256-SHA256",
    .iana_name = "TLS_RSA_WITH_AES_256_CBC_SHA256",
    .iana_value = { 0x00, 0x3D },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha256_composite, &vrix_record_alg_aes256_sha256 },
    .num_record_algs = 2,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

/* The ephemeral Diffie-Hellman form shares both record algorithms with the RSA key exchange suite
   of the same cipher and hash, so the two become available or unavailable together in init. */
static struct vrix_cipher_suite vrix_dhe_rsa_with_aes_128_cbc_sha256 = {
    .name = "DHE-RSA-AES128-SHA256",
    .iana_name = "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256",
    .iana_value = { 0x00, 0x67 },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha256_composite, &vrix_record_alg_aes128_sha256 },
    .num_record_algs = 2,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_dhe_rsa_with_aes_256_cbc_sha256 = {
    .name = "DHE-RSA-AES256-SHA256",
    .iana_name = "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256",
    .iana_value = { 0x00, 0x6B },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha256_composite, &vrix_record_alg_aes256_sha256 },
    .num_record_algs = 2,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

/* AEAD suites list a single record algorithm, so if that cipher is unavailable the suite has no
   fallback and init leaves it unavailable. The SHA-256 in the name is the PRF hash, not a record
   MAC. */
static struct vrix_cipher_suite vrix_rsa_with_aes_128_gcm_sha256 = {
    .name = "AES128-GCM-SHA256",
    .iana_name = "TLS_RSA_WITH_AES_128_GCM_SHA256",
    .iana_value = { 0x00, 0x9C },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

/* AES-256-GCM suites pair with SHA-384 as prf_alg. That value is more than key derivation detail:
   with a chosen PSK, negotiation accepts only suites whose prf_alg equals the PSK's hmac_alg. */
static struct vrix_cipher_suite vrix_rsa_with_aes_256_gcm_sha384 = {
    .name = "AES256-GCM-SHA384",
    .iana_name = "TLS_RSA_WITH_AES_256_GCM_SHA384",
    .iana_value = { 0x00, 0x9D },
    .key_exchange_alg = &vrix_rsa,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA384,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_dhe_rsa_with_aes_128_gcm_sha256 = {
    .name = "DHE-RSA-AES128-GCM-SHA256",
    .iana_name = "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256",
    .iana_value = { 0x00, 0x9E },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_dhe_rsa_with_aes_256_gcm_sha384 = {
    .name = "DHE-RSA-AES256-GCM-SHA384",
    .iana_name = "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384",
    .iana_value = { 0x00, 0x9F },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA384,
    .minimum_required_tls_version = 33,
};

/* TLS 1.3 suites name only an AEAD and a hash, so key exchange and authentication use TLS 1.3
   markers and are settled elsewhere in the handshake. The minimum of 34 also acts as the version
   class: the server path treats such a suite as usable for TLS 1.3 and for nothing older. */
static struct vrix_cipher_suite vrix_tls13_aes_128_gcm_sha256 = {
    .name = "TLS_AES_128_GCM_SHA256",
    .iana_name = "TLS_AES_128_GCM_SHA256",
    .iana_value = { 0x13, 0x01 },
    .key_exchange_alg = &vrix_tls13_kex,
    .auth_method = VRIX_AUTHENTICATION_METHOD_TLS13,
    .all_record_algs = { &vrix_tls13_record_alg_aes128_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 34,
};

/* The only SHA-384 suite among the three TLS 1.3 ones, so a PSK bound to SHA-384 can be used in
   TLS 1.3 with this suite alone. */
static struct vrix_cipher_suite vrix_tls13_aes_256_gcm_sha384 = {
    .name = "TLS_AES_256_GCM_SHA384",
    .iana_name = "TLS_AES_256_GCM_SHA384",
    .iana_value = { 0x13, 0x02 },
    .key_exchange_alg = &vrix_tls13_kex,
    .auth_method = VRIX_AUTHENTICATION_METHOD_TLS13,
    .all_record_algs = { &vrix_tls13_record_alg_aes256_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA384,
    .minimum_required_tls_version = 34,
};

/* Shares its SHA-256 hash with the AES-128 TLS 1.3 suite, so a SHA-256 PSK fits either of them. */
static struct vrix_cipher_suite vrix_tls13_chacha20_poly1305_sha256 = {
    .name = "TLS_CHACHA20_POLY1305_SHA256",
    .iana_name = "TLS_CHACHA20_POLY1305_SHA256",
    .iana_value = { 0x13, 0x03 },
    .key_exchange_alg = &vrix_tls13_kex,
    .auth_method = VRIX_AUTHENTICATION_METHOD_TLS13,
    .all_record_algs = { &vrix_tls13_record_alg_chacha20_poly1305 },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 34,
};

/* ECDSA suites reuse the record algorithms of their RSA counterparts. What separates them is
   auth_method and the IANA value, so the choice between the two depends on the certificates that
   the server's authentication check accepts. */
static struct vrix_cipher_suite vrix_ecdhe_ecdsa_with_aes_128_cbc_sha = {
    .name = "ECDHE-ECDSA-AES128-SHA",
    .iana_name = "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
    .iana_value = { 0xC0, 0x09 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_ECDSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha_composite, &vrix_record_alg_aes128_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes128_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_ecdhe_ecdsa_with_aes_256_cbc_sha = {
    .name = "ECDHE-ECDSA-AES256-SHA",
    .iana_name = "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
    .iana_value = { 0xC0, 0x0A },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_ECDSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha_composite, &vrix_record_alg_aes256_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes256_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

/* Available from SSLv3 on like the other RC4 suites, but with an elliptic curve key exchange, so
   vrix_cipher_suite_requires_ecc_extension reports true for it. */
static struct vrix_cipher_suite vrix_ecdhe_rsa_with_rc4_128_sha = {
    .name = "ECDHE-RSA-RC4-SHA",
    .iana_name = "TLS_ECDHE_RSA_WITH_RC4_128_SHA",
    .iana_value = { 0xC0, 0x11 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_rc4_sha },
    .num_record_algs = 1,
    .sslv3_record_alg = &vrix_record_alg_rc4_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_ecdhe_rsa_with_3des_ede_cbc_sha = {
    .name = "ECDHE-RSA-DES-CBC3-SHA",
    .iana_name = "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA",
    .iana_value = { 0xC0, 0x12 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_3des_sha },
    .num_record_algs = 1,
    .sslv3_record_alg = &vrix_record_alg_3des_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_ecdhe_rsa_with_aes_128_cbc_sha = {
    .name = "ECDHE-RSA-AES128-SHA",
    .iana_name = "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
    .iana_value = { 0xC0, 0x13 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha_composite, &vrix_record_alg_aes128_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes128_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_ecdhe_rsa_with_aes_256_cbc_sha = {
    .name = "ECDHE-RSA-AES256-SHA",
    .iana_name = "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA",
    .iana_value = { 0xC0, 0x14 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha_composite, &vrix_record_alg_aes256_sha },
    .num_record_algs = 2,
    .sslv3_record_alg = &vrix_record_alg_aes256_sslv3_sha,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 30,
};

static struct vrix_cipher_suite vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256 = {
    .name = "ECDHE-ECDSA-AES128-SHA256",
    .iana_name = "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256",
    .iana_value = { 0xC0, 0x23 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_ECDSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha256_composite, &vrix_record_alg_aes128_sha256 },
    .num_record_algs = 2,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

/* The MAC and the PRF both use SHA-384 here. There is no composite algorithm for this pairing, so
   the list holds just the separate AES-256 and HMAC form and num_record_algs is 1. */
static struct vrix_cipher_suite vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384 = {
    .name = "ECDHE-ECDSA-AES256-SHA384",
    .iana_name = "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
    .iana_value = { 0xC0, 0x24 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_ECDSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha384 },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA384,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_ecdhe_rsa_with_aes_128_cbc_sha256 = {
    .name = "ECDHE-RSA-AES128-SHA256",
    .iana_name = "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256",
    .iana_value = { 0xC0, 0x27 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_sha256_composite, &vrix_record_alg_aes128_sha256 },
    .num_record_algs = 2,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_ecdhe_rsa_with_aes_256_cbc_sha384 = {
    .name = "ECDHE-RSA-AES256-SHA384",
    .iana_name = "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384",
    .iana_value = { 0xC0, 0x28 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_sha384 },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA384,
    .minimum_required_tls_version = 33,
};

/* Uses the same GCM record algorithm as the RSA and DHE suites. Key exchange and authentication
   have no influence on record protection, which is why the record algorithms can be shared freely. */
static struct vrix_cipher_suite vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256 = {
    .name = "ECDHE-ECDSA-AES128-GCM-SHA256",
    .iana_name = "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
    .iana_value = { 0xC0, 0x2B },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_ECDSA,
    .all_record_algs = { &vrix_record_alg_aes128_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384 = {
    .name = "ECDHE-ECDSA-AES256-GCM-SHA384",
    .iana_name = "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
    .iana_value = { 0xC0, 0x2C },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_ECDSA,
    .all_record_algs = { &vrix_record_alg_aes256_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA384,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_ecdhe_rsa_with_aes_128_gcm_sha256 = {
    .name = "ECDHE-RSA-AES128-GCM-SHA256",
    .iana_name = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
    .iana_value = { 0xC0, 0x2F },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes128_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_ecdhe_rsa_with_aes_256_gcm_sha384 = {
    .name = "ECDHE-RSA-AES256-GCM-SHA384",
    .iana_name = "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
    .iana_value = { 0xC0, 0x30 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_aes256_gcm },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA384,
    .minimum_required_tls_version = 33,
};

/* The IANA name ends in SHA256 while the short name leaves the hash out; prf_alg follows the IANA
   name. */
static struct vrix_cipher_suite vrix_ecdhe_rsa_with_chacha20_poly1305_sha256 = {
    .name = "ECDHE-RSA-CHACHA20-POLY1305",
    .iana_name = "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
    .iana_value = { 0xCC, 0xA8 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_chacha20_poly1305 },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

static struct vrix_cipher_suite vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256 = {
    .name = "ECDHE-ECDSA-CHACHA20-POLY1305",
    .iana_name = "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
    .iana_value = { 0xCC, 0xA9 },
    .key_exchange_alg = &vrix_ecdhe,
    .auth_method = VRIX_AUTHENTICATION_ECDSA,
    .all_record_algs = { &vrix_record_alg_chacha20_poly1305 },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

/* Completes the group of three TLS 1.2 ChaCha20 suites, 0xCCA8 to 0xCCAA, which are also the last
   three entries of the sorted table. */
static struct vrix_cipher_suite vrix_dhe_rsa_with_chacha20_poly1305_sha256 = {
    .name = "DHE-RSA-CHACHA20-POLY1305",
    .iana_name = "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
    .iana_value = { 0xCC, 0xAA },
    .key_exchange_alg = &vrix_dhe,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .all_record_algs = { &vrix_record_alg_chacha20_poly1305 },
    .num_record_algs = 1,
    .sslv3_record_alg = NULL,
    .prf_alg = VRIX_HMAC_SHA256,
    .minimum_required_tls_version = 33,
};

/* Must stay in ascending order of IANA value, read as a big-endian 16-bit number, because
   find_by_value does a binary search on it. An entry out of place could make itself or others
   impossible to find. The order says nothing about preference. The list has 36 entries and must
   match VRIX_CIPHER_SUITE_COUNT, since init, cleanup and lookup dereference every slot up to that
   count. A suite left out here never becomes available through init. */
struct vrix_cipher_suite *const vrix_all_cipher_suites[VRIX_CIPHER_SUITE_COUNT] = {
    &vrix_rsa_with_rc4_128_md5,
    &vrix_rsa_with_rc4_128_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_dhe_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_dhe_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_dhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_dhe_rsa_with_aes_128_cbc_sha256,
    &vrix_dhe_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_dhe_rsa_with_aes_128_gcm_sha256,
    &vrix_dhe_rsa_with_aes_256_gcm_sha384,
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_rc4_128_sha,
    &vrix_ecdhe_rsa_with_3des_ede_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_dhe_rsa_with_chacha20_poly1305_sha256,
};

/* The same suites as the table above in the same order. In a preference list the order does
   matter: the server tries entries from the top, so under this policy the RC4 suites are
   considered before the AES ones. */
static struct vrix_cipher_suite *const cipher_preferences_test_all_suites[] = {
    &vrix_rsa_with_rc4_128_md5,
    &vrix_rsa_with_rc4_128_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_dhe_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_dhe_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_dhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_dhe_rsa_with_aes_128_cbc_sha256,
    &vrix_dhe_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_dhe_rsa_with_aes_128_gcm_sha256,
    &vrix_dhe_rsa_with_aes_256_gcm_sha384,
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_rc4_128_sha,
    &vrix_ecdhe_rsa_with_3des_ede_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_dhe_rsa_with_chacha20_poly1305_sha256,
};
/* The count is computed from the array, so editing the list needs no second change. This works
   only because the suites are a true array in scope here; applied to a pointer, sizeof would give
   a wrong count. */
const struct vrix_cipher_preferences cipher_preferences_test_all = {
    .count = sizeof(cipher_preferences_test_all_suites) / sizeof(cipher_preferences_test_all_suites[0]),
    .suites = cipher_preferences_test_all_suites,
    .chacha20_boosted = false,
};

/* The full list without the three TLS 1.3 suites. The suites with a minimum of 30 stay in, so it
   can match on versions older than TLS 1.2 too, but never on TLS 1.3. */
static struct vrix_cipher_suite *const cipher_preferences_test_all_tls12_suites[] = {
    &vrix_rsa_with_rc4_128_md5,
    &vrix_rsa_with_rc4_128_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_dhe_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_dhe_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_dhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_dhe_rsa_with_aes_128_cbc_sha256,
    &vrix_dhe_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_dhe_rsa_with_aes_128_gcm_sha256,
    &vrix_dhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_rc4_128_sha,
    &vrix_ecdhe_rsa_with_3des_ede_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_dhe_rsa_with_chacha20_poly1305_sha256,
};
const struct vrix_cipher_preferences cipher_preferences_test_all_tls12 = {
    .count = sizeof(cipher_preferences_test_all_tls12_suites) / sizeof(cipher_preferences_test_all_tls12_suites[0]),
    .suites = cipher_preferences_test_all_tls12_suites,
    .chacha20_boosted = false,
};

/* Limited to AES suites with ephemeral or TLS 1.3 key exchange. It holds no RC4, 3DES or ChaCha20
   suite and none with plain RSA key exchange. */
static struct vrix_cipher_suite *const cipher_preferences_test_all_fips_suites[] = {
    &vrix_dhe_rsa_with_aes_128_cbc_sha,
    &vrix_dhe_rsa_with_aes_256_cbc_sha,
    &vrix_dhe_rsa_with_aes_128_cbc_sha256,
    &vrix_dhe_rsa_with_aes_256_cbc_sha256,
    &vrix_dhe_rsa_with_aes_128_gcm_sha256,
    &vrix_dhe_rsa_with_aes_256_gcm_sha384,
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_test_all_fips = {
    .count = sizeof(cipher_preferences_test_all_fips_suites) / sizeof(cipher_preferences_test_all_fips_suites[0]),
    .suites = cipher_preferences_test_all_fips_suites,
    .chacha20_boosted = false,
};

/* Contains only suites authenticated by ECDSA. The TLS 1.3 suites are left out since they do not
   fix an authentication method, so this list cannot produce a match on a TLS 1.3 connection. */
static struct vrix_cipher_suite *const cipher_preferences_test_all_ecdsa_suites[] = {
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
};
const struct vrix_cipher_preferences cipher_preferences_test_all_ecdsa = {
    .count = sizeof(cipher_preferences_test_all_ecdsa_suites) / sizeof(cipher_preferences_test_all_ecdsa_suites[0]),
    .suites = cipher_preferences_test_all_ecdsa_suites,
    .chacha20_boosted = false,
};

/* Contains only suites with static RSA key exchange, so no ephemeral key share is ever negotiated
   through it. */
static struct vrix_cipher_suite *const cipher_preferences_test_all_rsa_kex_suites[] = {
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_rc4_128_md5,
    &vrix_rsa_with_rc4_128_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_test_all_rsa_kex = {
    .count = sizeof(cipher_preferences_test_all_rsa_kex_suites) / sizeof(cipher_preferences_test_all_rsa_kex_suites[0]),
    .suites = cipher_preferences_test_all_rsa_kex_suites,
    .chacha20_boosted = false,
};

/* Holds the same suites as the TLS 1.2 test list but moves the seven ECDSA ones to the top. A
   server with both kinds of certificate therefore settles on ECDSA whenever the client offers a
   usable ECDSA suite, and falls through to RSA otherwise. */
static struct vrix_cipher_suite *const cipher_preferences_test_ecdsa_priority_suites[] = {
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_rsa_with_rc4_128_md5,
    &vrix_rsa_with_rc4_128_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_dhe_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_dhe_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_dhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_dhe_rsa_with_aes_128_cbc_sha256,
    &vrix_dhe_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_dhe_rsa_with_aes_128_gcm_sha256,
    &vrix_dhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_rc4_128_sha,
    &vrix_ecdhe_rsa_with_3des_ede_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_dhe_rsa_with_chacha20_poly1305_sha256,
};
const struct vrix_cipher_preferences cipher_preferences_test_ecdsa_priority = {
    .count = sizeof(cipher_preferences_test_ecdsa_priority_suites) / sizeof(cipher_preferences_test_ecdsa_priority_suites[0]),
    .suites = cipher_preferences_test_ecdsa_priority_suites,
    .chacha20_boosted = false,
};

/* With TLS 1.3 suites alone, a connection negotiated at an older version finds no match and fails
   with VRIX_ERR_CIPHER_NOT_SUPPORTED. */
static struct vrix_cipher_suite *const cipher_preferences_test_all_tls13_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
};
const struct vrix_cipher_preferences cipher_preferences_test_all_tls13 = {
    .count = sizeof(cipher_preferences_test_all_tls13_suites) / sizeof(cipher_preferences_test_all_tls13_suites[0]),
    .suites = cipher_preferences_test_all_tls13_suites,
    .chacha20_boosted = false,
};

/* The suite lists of the default policies. */
static struct vrix_cipher_suite *const cipher_preferences_20251014_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
/* Pairs an AEAD-only list, which puts ECDSA before RSA for TLS 1.2, with boosting switched off, so
   the client's own order has no influence on the choice. */
const struct vrix_cipher_preferences cipher_preferences_20251014 = {
    .count = sizeof(cipher_preferences_20251014_suites) / sizeof(cipher_preferences_20251014_suites[0]),
    .suites = cipher_preferences_20251014_suites,
    .chacha20_boosted = false,
};
/* The preceding list minus the TLS 1.3 ChaCha20 suite, which leaves AES-GCM only. The relative
   order of the rest is unchanged. */
static struct vrix_cipher_suite *const cipher_preferences_20251015_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_20251015 = {
    .count = sizeof(cipher_preferences_20251015_suites) / sizeof(cipher_preferences_20251015_suites[0]),
    .suites = cipher_preferences_20251015_suites,
    .chacha20_boosted = false,
};
/* Groups suites by strength of construction: TLS 1.3, then TLS 1.2 AEAD, then ephemeral CBC with
   SHA-2 MACs. Inside the CBC group AES-256 comes before AES-128, the reverse of the GCM group.
   Every entry needs at least TLS 1.2, so older versions find no match. */
static struct vrix_cipher_suite *const cipher_preferences_default_tls13_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
};
const struct vrix_cipher_preferences cipher_preferences_default_tls13 = {
    .count = sizeof(cipher_preferences_default_tls13_suites) / sizeof(cipher_preferences_default_tls13_suites[0]),
    .suites = cipher_preferences_default_tls13_suites,
    .chacha20_boosted = false,
};

/* The suite lists of the other named policies. */
static struct vrix_cipher_suite *const cipher_preferences_nvx_crt_sdk_2025_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
/* This list has the same members as the AES-GCM-only default list, but its TLS 1.2 part is ordered
   by key size first and certificate type second. AES-128 with RSA therefore ranks above AES-256
   with ECDSA. */
const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_2025 = {
    .count = sizeof(cipher_preferences_nvx_crt_sdk_2025_suites) / sizeof(cipher_preferences_nvx_crt_sdk_2025_suites[0]),
    .suites = cipher_preferences_nvx_crt_sdk_2025_suites,
    .chacha20_boosted = false,
};
/* Extends from TLS 1.3 down to CBC suites with SHA-1 and static RSA key exchange. The entries with
   a minimum of 30 are what let it match on versions older than TLS 1.2. They sit below the AEAD
   and ephemeral SHA-2 suites, and all static RSA suites come last, so they are reached only when
   nothing above them fits. */
static struct vrix_cipher_suite *const cipher_preferences_nvx_crt_sdk_default_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
};
const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_default = {
    .count = sizeof(cipher_preferences_nvx_crt_sdk_default_suites) / sizeof(cipher_preferences_nvx_crt_sdk_default_suites[0]),
    .suites = cipher_preferences_nvx_crt_sdk_default_suites,
    .chacha20_boosted = false,
};
/* The preceding list with 3DES and RC4-MD5 appended at the very end, so adding them changes no
   outcome for a client that shares any usable suite higher up. On an SSLv3 connection only entries
   with a minimum of 30 survive the version check. */
static struct vrix_cipher_suite *const cipher_preferences_nvx_crt_sdk_ssl_v3_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_rc4_128_md5,
};
const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_ssl_v3 = {
    .count = sizeof(cipher_preferences_nvx_crt_sdk_ssl_v3_suites) / sizeof(cipher_preferences_nvx_crt_sdk_ssl_v3_suites[0]),
    .suites = cipher_preferences_nvx_crt_sdk_ssl_v3_suites,
    .chacha20_boosted = false,
};
/* Restricts a policy to TLS 1.3. Which of the three wins depends on this order, on availability
   and on the hash of any chosen PSK. */
static struct vrix_cipher_suite *const cipher_preferences_nvx_crt_sdk_tls_13_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
};
const struct vrix_cipher_preferences cipher_preferences_nvx_crt_sdk_tls_13 = {
    .count = sizeof(cipher_preferences_nvx_crt_sdk_tls_13_suites) / sizeof(cipher_preferences_nvx_crt_sdk_tls_13_suites[0]),
    .suites = cipher_preferences_nvx_crt_sdk_tls_13_suites,
    .chacha20_boosted = false,
};
/* Offers only RSA authentication below TLS 1.3; no ECDSA suite appears. AES-128 ephemeral suites
   precede the AES-256 ones even when the former use CBC and the latter GCM, so key size outranks
   the mode here. */
static struct vrix_cipher_suite *const cipher_preferences_custom_key_sslv3_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_rc4_128_md5,
};
const struct vrix_cipher_preferences cipher_preferences_custom_key_sslv3 = {
    .count = sizeof(cipher_preferences_custom_key_sslv3_suites) / sizeof(cipher_preferences_custom_key_sslv3_suites[0]),
    .suites = cipher_preferences_custom_key_sslv3_suites,
    .chacha20_boosted = false,
};
/* Adds the ECDSA suites to the RSA ones and drops RC4. Within each cipher and hash the ECDSA entry
   is directly before its RSA twin, so certificate type only breaks ties between otherwise equal
   suites. */
static struct vrix_cipher_suite *const cipher_preferences_custom_key_tls10_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
};
const struct vrix_cipher_preferences cipher_preferences_custom_key_tls10 = {
    .count = sizeof(cipher_preferences_custom_key_tls10_suites) / sizeof(cipher_preferences_custom_key_tls10_suites[0]),
    .suites = cipher_preferences_custom_key_tls10_suites,
    .chacha20_boosted = false,
};
/* Has neither TLS 1.3 nor ChaCha20 nor 3DES entries. Static RSA suites follow all ephemeral ones,
   again with the whole AES-128 group before the AES-256 group. */
static struct vrix_cipher_suite *const cipher_preferences_custom_key_tls11_suites[] = {
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha,
};
const struct vrix_cipher_preferences cipher_preferences_custom_key_tls11 = {
    .count = sizeof(cipher_preferences_custom_key_tls11_suites) / sizeof(cipher_preferences_custom_key_tls11_suites[0]),
    .suites = cipher_preferences_custom_key_tls11_suites,
    .chacha20_boosted = false,
};
/* Keeps AES-256-GCM with SHA-384 only. A PSK bound to SHA-256 can therefore never be used under
   this list, since the PRF hash of every entry differs from it. */
static struct vrix_cipher_suite *const cipher_preferences_20251013_suites[] = {
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_20251013 = {
    .count = sizeof(cipher_preferences_20251013_suites) / sizeof(cipher_preferences_20251013_suites[0]),
    .suites = cipher_preferences_20251013_suites,
    .chacha20_boosted = false,
};
/* With a single entry there is no fallback: the connection must be TLS 1.3, the client must offer
   0x1302, and any chosen PSK must use SHA-384. */
static struct vrix_cipher_suite *const cipher_preferences_20260219_suites[] = {
    &vrix_tls13_aes_256_gcm_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_20260219 = {
    .count = sizeof(cipher_preferences_20260219_suites) / sizeof(cipher_preferences_20260219_suites[0]),
    .suites = cipher_preferences_20260219_suites,
    .chacha20_boosted = false,
};
/* Refers to the suite that init does not manage. It is available from the start, so this list is
   not affected by whether init or cleanup has run. */
static struct vrix_cipher_suite *const cipher_preferences_null_suites[] = {
    &vrix_null_cipher_suite,
};
const struct vrix_cipher_preferences cipher_preferences_null = {
    .count = sizeof(cipher_preferences_null_suites) / sizeof(cipher_preferences_null_suites[0]),
    .suites = cipher_preferences_null_suites,
    .chacha20_boosted = false,
};
/* Each entry has a minimum of 30 and an SSLv3 record algorithm, so any of them can be used on
   every version before TLS 1.3. RC4-MD5 is the last resort after 3DES. */
static struct vrix_cipher_suite *const cipher_preferences_20140601_suites[] = {
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_3des_ede_cbc_sha,
    &vrix_rsa_with_rc4_128_md5,
};
const struct vrix_cipher_preferences cipher_preferences_20140601 = {
    .count = sizeof(cipher_preferences_20140601_suites) / sizeof(cipher_preferences_20140601_suites[0]),
    .suites = cipher_preferences_20140601_suites,
    .chacha20_boosted = false,
};
/* Has the same members as the custom key list without TLS 1.3 above. Only the static RSA tail
   differs: it is ordered by mode and hash first, so both GCM suites come before the CBC ones. */
static struct vrix_cipher_suite *const cipher_preferences_20170210_suites[] = {
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha,
    &vrix_rsa_with_aes_128_gcm_sha256,
    &vrix_rsa_with_aes_256_gcm_sha384,
    &vrix_rsa_with_aes_128_cbc_sha256,
    &vrix_rsa_with_aes_256_cbc_sha256,
    &vrix_rsa_with_aes_128_cbc_sha,
    &vrix_rsa_with_aes_256_cbc_sha,
};
const struct vrix_cipher_preferences cipher_preferences_20170210 = {
    .count = sizeof(cipher_preferences_20170210_suites) / sizeof(cipher_preferences_20170210_suites[0]),
    .suites = cipher_preferences_20170210_suites,
    .chacha20_boosted = false,
};
/* Four TLS 1.2 suites with ephemeral elliptic curve key exchange. The absence of TLS 1.3 entries
   means that a connection negotiated at that version cannot use this list. */
static struct vrix_cipher_suite *const cipher_preferences_tls12_gcm_suites[] = {
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_tls12_gcm = {
    .count = sizeof(cipher_preferences_tls12_gcm_suites) / sizeof(cipher_preferences_tls12_gcm_suites[0]),
    .suites = cipher_preferences_tls12_gcm_suites,
    .chacha20_boosted = false,
};
/* Extends the GCM list with ChaCha20 and then CBC suites with SHA-2 MACs. Key exchange is ECDHE
   throughout, and new entries must keep that property for the list to remain forward secret. */
static struct vrix_cipher_suite *const cipher_preferences_tls12_forward_secret_suites[] = {
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_rsa_with_aes_128_cbc_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_cbc_sha384,
    &vrix_ecdhe_rsa_with_aes_256_cbc_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_tls12_forward_secret = {
    .count = sizeof(cipher_preferences_tls12_forward_secret_suites) / sizeof(cipher_preferences_tls12_forward_secret_suites[0]),
    .suites = cipher_preferences_tls12_forward_secret_suites,
    .chacha20_boosted = false,
};
/* ChaCha20 suites lead both the TLS 1.3 group and the TLS 1.2 group. */
static struct vrix_cipher_suite *const cipher_preferences_20240603_suites[] = {
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_ecdhe_ecdsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
/* The one list with chacha20_boosted set. It makes vrix_set_cipher_as_server look at the client's
   first offer, and if that is a ChaCha20 suite, prefer ChaCha20 over any AES suite that ranks
   higher. */
const struct vrix_cipher_preferences cipher_preferences_20240603 = {
    .count = sizeof(cipher_preferences_20240603_suites) / sizeof(cipher_preferences_20240603_suites[0]),
    .suites = cipher_preferences_20240603_suites,
    .chacha20_boosted = true,
};
/* TLS 1.3 entries come first, but that does not favour TLS 1.3: the version is already settled
   when the list is scanned, and the entries of the other version class are skipped. */
static struct vrix_cipher_suite *const cipher_preferences_tls13_tls12_gcm_suites[] = {
    &vrix_tls13_aes_128_gcm_sha256,
    &vrix_tls13_aes_256_gcm_sha384,
    &vrix_tls13_chacha20_poly1305_sha256,
    &vrix_ecdhe_ecdsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_rsa_with_aes_128_gcm_sha256,
    &vrix_ecdhe_ecdsa_with_aes_256_gcm_sha384,
    &vrix_ecdhe_rsa_with_aes_256_gcm_sha384,
};
const struct vrix_cipher_preferences cipher_preferences_tls13_tls12_gcm = {
    .count = sizeof(cipher_preferences_tls13_tls12_gcm_suites) / sizeof(cipher_preferences_tls13_tls12_gcm_suites[0]),
    .suites = cipher_preferences_tls13_tls12_gcm_suites,
    .chacha20_boosted = false,
};
/* Finite field Diffie-Hellman with RSA authentication only. No entry needs an elliptic curve
   extension, and the suites are ordered AEAD first, then SHA-256 CBC, then SHA-1 CBC. */
static struct vrix_cipher_suite *const cipher_preferences_dhe_rsa_suites[] = {
    &vrix_dhe_rsa_with_aes_128_gcm_sha256,
    &vrix_dhe_rsa_with_aes_256_gcm_sha384,
    &vrix_dhe_rsa_with_chacha20_poly1305_sha256,
    &vrix_dhe_rsa_with_aes_128_cbc_sha256,
    &vrix_dhe_rsa_with_aes_256_cbc_sha256,
    &vrix_dhe_rsa_with_aes_128_cbc_sha,
    &vrix_dhe_rsa_with_aes_256_cbc_sha,
};
const struct vrix_cipher_preferences cipher_preferences_dhe_rsa = {
    .count = sizeof(cipher_preferences_dhe_rsa_suites) / sizeof(cipher_preferences_dhe_rsa_suites[0]),
    .suites = cipher_preferences_dhe_rsa_suites,
    .chacha20_boosted = false,
};

/* Once set, nothing in this code clears it, so the choice to skip libcrypto start-up holds for
   later calls of init too. */
static bool crypto_init_disabled = false;
/* Becomes true at the very end of a successful init. Cleanup leaves it set, so
   vrix_crypto_disable_init is refused from the first successful init onward. */
static bool cipher_suites_initialized = false;

/* Must be called before vrix_cipher_suites_init. Afterwards it fails with VRIX_ERR_INITIALIZED,
   because libcrypto may already have been started and that cannot be taken back. The application
   then has to initialise libcrypto itself. */
int vrix_crypto_disable_init(void)
{
    VRIX_ENSURE(!cipher_suites_initialized, VRIX_ERR_INITIALIZED);
    crypto_init_disabled = true;
    return 0;
}

/* Probes which ciphers can be used at run time and records the outcome in the shared suite
   objects. It may be run again, for each suite is reset before it is worked out. A failure
   part-way leaves earlier suites set up and returns with cipher_suites_initialized not newly set.
   Old SSLv3 copies are freed on a repeat run, so no connection may still point at one. */
int vrix_cipher_suites_init(void)
{
    for (size_t i = 0; i < VRIX_CIPHER_SUITE_COUNT; i++) {
        struct vrix_cipher_suite *suite = vrix_all_cipher_suites[i];
        /* Resetting first matters on a repeat run: if no cipher is available this time, the loop
           below writes nothing and the earlier result would otherwise survive. */
        suite->available = 0;
        suite->record_alg = NULL;
        /* Takes the first available algorithm and stops. For AES128-SHA, for example,
           vrix_aes128_sha is tried first; if it is not available, vrix_aes128 with a separate
           SHA-1 HMAC is selected and the suite is still usable. If neither is available,
           record_alg stays NULL and available stays 0. */
        for (uint8_t j = 0; j < suite->num_record_algs; j++) {
            const struct vrix_record_algorithm *alg = suite->all_record_algs[j];
            if (alg->cipher->is_available()) {
                suite->available = 1;
                suite->record_alg = alg;
                break;
            }
        }
        /* Overrides the outcome of the probe for suites whose key exchange includes a KEM when
           post-quantum support is off. Both fields are cleared so that an unavailable suite never
           carries a record algorithm. This has to come after the loop, which would set them again. */
        if (vrix_kex_includes(suite->key_exchange_alg, &vrix_kem) && !vrix_pq_is_enabled()) {
            suite->available = 0;
            suite->record_alg = NULL;
        }
        /* A second start-up must not leak the copy the first one made. */
        if (suite->sslv3_cipher_suite != NULL && suite->sslv3_cipher_suite != suite) {
            /* The comparison with suite in the condition keeps a static object from being passed
               to the free function, since suites without an SSLv3 copy point at themselves.
               Freeing must come before the pointer is overwritten below. */
            VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &suite->sslv3_cipher_suite,
                                        sizeof(struct vrix_cipher_suite)));
        }
        /* The NULL test has to come first, because suites that start at TLS 1.2 or later have no
           SSLv3 algorithm to query. */
        if (suite->sslv3_record_alg != NULL && suite->sslv3_record_alg->cipher->is_available()) {
            struct vrix_cipher_suite *copy = NULL;
            /* SSLv3 needs a different record algorithm under the same IANA value. A separate heap
               copy provides it without changing the shared suite that TLS connections use at the
               same time. The suite owns this copy until cleanup or the next init. */
            VRIX_GUARD(vrix_alloc_object((uint8_t **) (void *) &copy, sizeof(struct vrix_cipher_suite)));
            *copy = *suite;
            /* The copy's availability follows from the SSLv3 algorithm alone, so it is set
               explicitly instead of being inherited from the suite. */
            copy->available = 1;
            copy->record_alg = suite->sslv3_record_alg;
            /* Pointing the copy at itself makes the step to the SSLv3 form repeatable: following
               sslv3_cipher_suite from the copy gives the copy again. The assignment also replaces
               whatever pointer the structure copy brought along. */
            copy->sslv3_cipher_suite = copy;
            suite->sslv3_cipher_suite = copy;
        } else {
            /* A self-reference instead of NULL lets callers follow the pointer for any initialised
               table entry. Suites that need a later version are then turned away by the version
               check rather than by a missing pointer. */
            suite->sslv3_cipher_suite = suite;
        }
    }
    if (!crypto_init_disabled) {
        /* OPENSSL_init_crypto returns 1 on success, unlike the 0 used for success by the functions
           here, hence the explicit comparison. */
        VRIX_ENSURE(OPENSSL_init_crypto(0, NULL) == 1, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    }
    /* Reached only if every step above succeeded, so a failed first init still leaves room to call
       vrix_crypto_disable_init and try again. */
    cipher_suites_initialized = true;
    return 0;
}

/* Undoes init for the suite table: it frees the SSLv3 copies and marks every entry unavailable, so
   both negotiation paths reject table suites until init runs again. It must not run while a
   connection still refers to an SSLv3 copy, because that memory is released here. Calling it
   without a prior init, or twice, is harmless since the pointers are then NULL. */
int vrix_cipher_suites_cleanup(void)
{
    for (size_t i = 0; i < VRIX_CIPHER_SUITE_COUNT; i++) {
        struct vrix_cipher_suite *suite = vrix_all_cipher_suites[i];
        suite->available = 0;
        suite->record_alg = NULL;
        /* Only heap copies pass this test; NULL means never set up and a self-reference means
           there is nothing to free. */
        if (suite->sslv3_cipher_suite != NULL && suite->sslv3_cipher_suite != suite) {
            VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &suite->sslv3_cipher_suite,
                                        sizeof(struct vrix_cipher_suite)));
        }
        /* Clears self-references as well, which returns the field to the state it had before the
           first init. */
        suite->sslv3_cipher_suite = NULL;
    }
    return 0;
}

/* Joins two bytes, most significant first, into a number that can be ordered. For example { 0xC0,
   0x2F } becomes 0xC02F. The caller must supply at least two readable bytes. */
static uint16_t wire_value(const uint8_t *iana)
{
    return (uint16_t) ((iana[0] << 8) | iana[1]);
}

/* Binary search over the sorted table, returning NULL if the value is not listed. With the 36
   entries there, 0xC024 is found in two probes: index 17 holds 0x1302, which is smaller, so low
   becomes 18, and the next middle, 18 + 17 / 2 = 26, is the match. The result is returned whether
   or not the suite is available. */
static struct vrix_cipher_suite *find_by_value(const uint8_t *iana)
{
    uint16_t want = wire_value(iana);
    int low = 0;
    /* The bounds are signed on purpose: for a value below the first entry, high ends at -1 and the
       loop stops. An unsigned type would wrap round to a huge index instead. */
    int high = VRIX_CIPHER_SUITE_COUNT - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        uint16_t have = wire_value(vrix_all_cipher_suites[mid]->iana_value);
        if (have == want) {
            return vrix_all_cipher_suites[mid];
        }
        if (have < want) {
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return NULL;
}

/* Maps two wire bytes to the shared suite object, which the caller must not free. An unknown value
   fails with VRIX_ERR_CIPHER_NOT_SUPPORTED. Success says nothing about availability, which the
   caller has to check for itself. */
int vrix_cipher_suite_from_iana(const uint8_t *iana, size_t iana_len, struct vrix_cipher_suite **suite)
{
    /* The output pointer is checked and cleared before the input is examined, so any later failure
       leaves the caller with NULL instead of a stale suite. */
    VRIX_ENSURE_REF(suite);
    *suite = NULL;
    VRIX_ENSURE_REF(iana);
    VRIX_ENSURE(iana_len == VRIX_TLS_CIPHER_SUITE_LEN, VRIX_ERR_SAFETY);
    struct vrix_cipher_suite *found = find_by_value(iana);
    VRIX_ENSURE(found != NULL, VRIX_ERR_CIPHER_NOT_SUPPORTED);
    *suite = found;
    return 0;
}

/* Applies the suite named by the server to the connection. The suite must appear in the client's
   own policy, be available, and fit any chosen PSK. The connection's suite is written only after
   the checks have passed, so a failure leaves the previous one in place. */
int vrix_set_cipher_as_client(struct vrix_connection *conn, uint8_t wire[VRIX_TLS_CIPHER_SUITE_LEN])
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(wire);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_connection_get_security_policy(conn, &policy));
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(policy->cipher_preferences);

    struct vrix_cipher_suite *chosen = NULL;
    const struct vrix_cipher_preferences *prefs = policy->cipher_preferences;
    for (uint16_t i = 0; i < prefs->count; i++) {
        /* Searches the policy's list, not the full table, so a server cannot select a suite that
           is known here but not permitted by the policy. A value outside the list leaves chosen
           NULL. */
        if (vrix_constant_time_equals(wire, prefs->suites[i]->iana_value, VRIX_TLS_CIPHER_SUITE_LEN)) {
            chosen = prefs->suites[i];
            break;
        }
    }
    VRIX_ENSURE(chosen != NULL, VRIX_ERR_CIPHER_NOT_SUPPORTED);
    /* A policy list is fixed at build time while availability is found at run time, so being
       listed does not mean that the suite has a record algorithm. */
    VRIX_ENSURE(chosen->available, VRIX_ERR_CIPHER_NOT_SUPPORTED);
    if (conn->psk_params.chosen_psk != NULL) {
        /* The PSK is tied to one hash, and the suite's PRF must use the same one. With a SHA-384
           PSK, for instance, TLS_AES_128_GCM_SHA256 is refused here and TLS_AES_256_GCM_SHA384 is
           accepted. */
        VRIX_ENSURE(chosen->prf_alg == conn->psk_params.chosen_psk->hmac_alg, VRIX_ERR_CIPHER_NOT_SUPPORTED);
    }
    /* After a HelloRetryRequest the second ServerHello must repeat the suite. */
    if (vrix_is_hello_retry_handshake(conn) && !vrix_is_hello_retry_message(conn)) {
        /* Comparing pointers is enough because each table suite exists once and both messages
           resolve to that same object. The retry request itself does not enter this branch; it
           goes on to store the suite that is compared here later. */
        VRIX_ENSURE(conn->secure->cipher_suite == chosen, VRIX_ERR_CIPHER_NOT_SUPPORTED);
        return 0;
    }
    if (conn->actual_protocol_version == VRIX_SSLv3) {
        /* The swap to the SSLv3 form needs a pointer that init sets. For a table suite after
           cleanup, or for the null suite, it is NULL and the call fails instead of storing NULL in
           the connection. */
        VRIX_ENSURE_REF(chosen->sslv3_cipher_suite);
        chosen = chosen->sslv3_cipher_suite;
    }
    conn->secure->cipher_suite = chosen;
    return 0;
}

/* Tells whether the peer's list contains a two-byte suite value. Only the last two bytes of each
   entry are compared, which lets one loop serve both wire formats. With 3-byte entries, entry 2 is
   read at 2 * 3 + 1 = 7. The caller must ensure that count * entry_len bytes are readable and that
   entry_len is at least the suite length, or the offset would wrap. */
static bool wire_has_value(const uint8_t *wire, uint32_t count, uint32_t entry_len, const uint8_t *value)
{
    bool found = false;
    for (uint32_t i = 0; i < count; i++) {
        /* The index is widened to size_t before the multiplication so that the product is not
           computed in 32 bits on 64-bit platforms. */
        const uint8_t *entry = wire + (size_t) i * entry_len + (entry_len - VRIX_TLS_CIPHER_SUITE_LEN);
        /* Accumulates the result without leaving early, so the running time depends on the number
           of entries and not on where a match occurs. */
        found |= vrix_constant_time_equals(entry, value, VRIX_TLS_CIPHER_SUITE_LEN);
    }
    return found;
}

/* Judges by the selected record algorithm, so it is false for a ChaCha20 suite before init or when
   its cipher is unavailable. It holds for the TLS 1.3 suite and the TLS 1.2 ones alike, as they
   share one cipher object. */
bool vrix_cipher_suite_uses_chacha20_alg(const struct vrix_cipher_suite *suite)
{
    return suite != NULL && suite->record_alg != NULL && suite->record_alg->cipher == &vrix_chacha20_poly1305;
}

/* Picks the suite for a server connection out of the client's offer. Signalling values are handled
   first, as they can abort the handshake, then the policy's list is scanned in the server's order.
   The protocol versions, and any chosen PSK, must be settled beforehand because the filters depend
   on them. If nothing passes, it fails and leaves the connection's suite unchanged, though
   secure_renegotiation may already be set. */
int vrix_set_cipher_as_server(struct vrix_connection *conn, uint8_t *wire, uint32_t count, uint32_t entry_len)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    /* An empty offer may come with a NULL pointer. It passes here, matches nothing in the loops,
       and ends in VRIX_ERR_CIPHER_NOT_SUPPORTED. */
    VRIX_ENSURE(count == 0 || wire != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE(entry_len >= VRIX_TLS_CIPHER_SUITE_LEN, VRIX_ERR_SAFETY);

    /* These two values are signals placed in the client's suite list and not real suites. Neither
       is in the suite table, so they can never be selected. */
    static const uint8_t fallback_scsv[] = { 0x56, 0x00 };
    static const uint8_t empty_reneg_info_scsv[] = { 0x00, 0xFF };
    /* The fallback signal says that the client is retrying at a lower version than it supports. If
       this server could have spoken a higher one, the earlier failure was not a true version
       mismatch, so the handshake is aborted. When the client's version is not below the server's,
       the signal is ignored. */
    if (conn->client_protocol_version < conn->server_protocol_version
            && wire_has_value(wire, count, entry_len, fallback_scsv)) {
        VRIX_BAIL(VRIX_ERR_FALLBACK_DETECTED);
    }
    if (wire_has_value(wire, count, entry_len, empty_reneg_info_scsv)) {
        /* The signal is meant for initial handshakes only; in a renegotiation it is a protocol
           error. Otherwise its presence announces support for secure renegotiation, just as the
           corresponding extension would. */
        VRIX_ENSURE(!vrix_handshake_is_renegotiation(conn), VRIX_ERR_BAD_MESSAGE);
        conn->secure_renegotiation = 1;
    }

    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_connection_get_security_policy(conn, &policy));
    VRIX_ENSURE_REF(policy);
    const struct vrix_cipher_preferences *prefs = policy->cipher_preferences;
    VRIX_ENSURE_REF(prefs);

    /* Decides once, before the scan, whether ChaCha20 takes precedence. Only the client's first
       entry counts, as its most preferred one. The count test guards the read of that entry, since
       wire may be NULL for an empty offer. */
    bool boost = false;
    if (prefs->chacha20_boosted && count > 0) {
        struct vrix_cipher_suite *first = NULL;
        const uint8_t *first_value = wire + (entry_len - VRIX_TLS_CIPHER_SUITE_LEN);
        /* A first entry that is not in the table makes the lookup fail. That is not an error of
           the handshake: boost just stays false and the normal order applies. */
        if (vrix_cipher_suite_from_iana(first_value, VRIX_TLS_CIPHER_SUITE_LEN, &first) == 0) {
            boost = vrix_cipher_suite_uses_chacha20_alg(first);
        }
    }

    /* Remembers the best suite that passed every filter but is not ChaCha20, for use if boosting
       finds no ChaCha20 match. */
    struct vrix_cipher_suite *non_chacha_match = NULL;
    struct vrix_cipher_suite *chosen = NULL;
    bool tls13 = conn->actual_protocol_version >= VRIX_TLS13;
    /* The outer loop runs over the server's list and the offer is only tested for membership, so
       the server's order decides. Each filter uses continue so that one unsuitable suite does not
       end the search. */
    for (uint16_t i = 0; i < prefs->count && chosen == NULL; i++) {
        struct vrix_cipher_suite *suite = prefs->suites[i];
        if (!wire_has_value(wire, count, entry_len, suite->iana_value)) {
            continue;
        }
        /* Keeps the TLS 1.3 suites and the older ones apart in both directions. At version 33 a
           suite with minimum 34 is skipped, and at 34 a suite with minimum 33 is skipped too,
           which a plain minimum check would let through. */
        if (tls13 != (suite->minimum_required_tls_version >= VRIX_TLS13)) {
            continue;
        }
        /* Switches to the SSLv3 form before the availability check, so the check and the stored
           result both concern the record algorithm that will really be used. The null suite has no
           such form and is kept as it is. */
        if (conn->actual_protocol_version == VRIX_SSLv3 && suite->sslv3_cipher_suite != NULL) {
            suite = suite->sslv3_cipher_suite;
        }
        /* A failing authentication check means that this suite does not suit the connection, so it
           is treated as a reason to try the next one and not as an error. */
        if (!suite->available || vrix_is_cipher_suite_valid_for_auth(conn, suite) < 0) {
            continue;
        }
        bool supported = false;
        /* Two outcomes are kept apart here: an error from the query itself aborts the negotiation,
           while an answer of unsupported only skips the suite. Configuration is attempted after
           support is confirmed, and its failure also just skips. */
        VRIX_GUARD(vrix_kex_supported(suite, conn, &supported));
        if (!supported || vrix_configure_kex(suite, conn) < 0) {
            continue;
        }
        /* Skips to the next suite on a hash mismatch, where the client path has to fail, because
           the server still has other suites to choose from. */
        if (conn->psk_params.chosen_psk != NULL && suite->prf_alg != conn->psk_params.chosen_psk->hmac_alg) {
            continue;
        }
        /* A suite defined for a later version than the one negotiated is never a choice. */
        if (conn->actual_protocol_version < suite->minimum_required_tls_version) {
            /* Matters mainly below TLS 1.2: at version 32, for example, AES128-GCM-SHA256 with its
               minimum of 33 passes the version class test above and is stopped here. */
            continue;
        }
        /* Without boosting the first survivor wins and ends the loop. With boosting, only a
           ChaCha20 suite ends it. Say AES-GCM 0xC02F ranks above ChaCha20 0xCCA8 and the client
           leads with 0xCCA8: 0xC02F is kept as the fallback and the scan goes on to select 0xCCA8. */
        if (!boost || vrix_cipher_suite_uses_chacha20_alg(suite)) {
            chosen = suite;
        } else if (non_chacha_match == NULL) {
            /* Only the first such suite is kept, so the fallback still respects the server's
               order. */
            non_chacha_match = suite;
        }
    }
    /* Also reached when boosting was off and nothing matched; the fallback is NULL in that case
       and the check below reports the failure. */
    if (chosen == NULL) {
        chosen = non_chacha_match;
    }
    VRIX_ENSURE(chosen != NULL, VRIX_ERR_CIPHER_NOT_SUPPORTED);
    conn->secure->cipher_suite = chosen;
    return 0;
}

/* Entry point for ordinary ClientHello messages, where each entry is exactly one suite value. Note
   that count is the number of entries, not of bytes. */
int vrix_set_cipher_as_tls_server(struct vrix_connection *conn, uint8_t *wire, uint16_t count)
{
    return vrix_set_cipher_as_server(conn, wire, count, VRIX_TLS_CIPHER_SUITE_LEN);
}

/* An SSLv2-format ClientHello carries 3-byte cipher entries, with a TLS suite value in the last
   two bytes. The width of 3 makes the shared code step over the leading byte of each entry. */
int vrix_set_cipher_as_sslv2_server(struct vrix_connection *conn, uint8_t *wire, uint16_t count)
{
    return vrix_set_cipher_as_server(conn, wire, count, 3);
}

/* Tells whether a suite may need elliptic curve extensions. A NULL suite needs none. */
bool vrix_cipher_suite_requires_ecc_extension(const struct vrix_cipher_suite *suite)
{
    if (suite == NULL) {
        return false;
    }
    /* TLS 1.3 suites do not say which key exchange will be used, so the answer is true for all of
       them; asking their key exchange object would not settle the matter. Older suites are judged
       by whether their key exchange includes ECDHE. */
    if (suite->minimum_required_tls_version >= VRIX_TLS13) {
        return true;
    }
    return vrix_kex_includes(suite->key_exchange_alg, &vrix_ecdhe);
}

/* Looks at the same key exchange property that init uses to disable suites when post-quantum
   support is off, but does not consult availability. A NULL suite gives false. */
bool vrix_cipher_suite_requires_pq_extension(const struct vrix_cipher_suite *suite)
{
    return suite != NULL && vrix_kex_includes(suite->key_exchange_alg, &vrix_kem);
}
