/* Record ciphers, their per-direction key objects and the record algorithms that pair a cipher
 * with a MAC. */
#ifndef VRIX_CIPHER_H
#define VRIX_CIPHER_H

#include <stdbool.h>
#include <stdint.h>

#include <openssl/aead.h>
#include <openssl/cipher.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_hmac.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The crypto-library contexts one direction's record protection works in. */
struct vrix_session_key {
    EVP_CIPHER_CTX *evp_cipher_ctx;
    EVP_AEAD_CTX *evp_aead_ctx;
};

typedef enum {
    VRIX_STREAM = 0,
    VRIX_CBC = 1,
    VRIX_AEAD = 2,
    VRIX_COMPOSITE = 3
} vrix_cipher_type;

struct vrix_stream_cipher {
    int (*decrypt)(struct vrix_session_key *key, struct vrix_blob *in, struct vrix_blob *out);
    int (*encrypt)(struct vrix_session_key *key, struct vrix_blob *in, struct vrix_blob *out);
};

struct vrix_cbc_cipher {
    uint8_t block_size;
    uint8_t record_iv_size;
    int (*decrypt)(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in, struct vrix_blob *out);
    int (*encrypt)(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in, struct vrix_blob *out);
};

struct vrix_aead_cipher {
    uint8_t fixed_iv_size;
    uint8_t record_iv_size;
    uint8_t tag_size;
    int (*decrypt)(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *aad, struct vrix_blob *in,
                   struct vrix_blob *out);
    int (*encrypt)(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *aad, struct vrix_blob *in,
                   struct vrix_blob *out);
};

struct vrix_composite_cipher {
    uint8_t block_size;
    uint8_t record_iv_size;
    uint8_t mac_key_size;
    int (*decrypt)(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in, struct vrix_blob *out);
    int (*encrypt)(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in, struct vrix_blob *out);
    int (*set_mac_write_key)(struct vrix_session_key *key, uint8_t *mac_key, uint32_t mac_size);
    int (*initial_hmac)(struct vrix_session_key *key, uint8_t *sequence_number, uint8_t content_type,
                        uint16_t protocol_version, uint16_t payload_and_eiv_len, int *extra);
};

/* What the kernel-TLS export of an AES-GCM key reads: the direction's IV store (TLS 1.2 uses
 * its first 4 bytes, TLS 1.3 its first 12), key and 8-byte record sequence number. */
struct vrix_ktls_crypto_info_inputs {
    struct vrix_blob iv;
    struct vrix_blob key;
    struct vrix_blob seq;
};

/* This platform's kernel-TLS record for AES-GCM. Linux builds never hand keys to the kernel,
 * so the byte fields are single placeholders and both codes stay 0. */
struct vrix_ktls_aes_gcm_info {
    uint16_t version;
    uint16_t cipher_type;
    uint8_t iv[1];
    uint8_t key[1];
    uint8_t salt[1];
    uint8_t rec_seq[1];
};

struct vrix_ktls_crypto_info {
    struct vrix_blob value;
    struct vrix_ktls_aes_gcm_info ciphers;
};

struct vrix_cipher {
    vrix_cipher_type kind;
    union {
        struct vrix_stream_cipher stream;
        struct vrix_cbc_cipher cbc;
        struct vrix_aead_cipher aead;
        struct vrix_composite_cipher comp;
    } io;
    uint8_t key_material_size;
    bool (*is_available)(void);
    int (*init)(struct vrix_session_key *key);
    int (*set_decryption_key)(struct vrix_session_key *key, struct vrix_blob *in);
    int (*set_encryption_key)(struct vrix_session_key *key, struct vrix_blob *in);
    int (*destroy_key)(struct vrix_session_key *key);
    int (*set_ktls_info)(struct vrix_ktls_crypto_info_inputs *inputs, struct vrix_ktls_crypto_info *out);
};

/* Nonce flags of a record algorithm. */
#define VRIX_TLS12_AES_GCM_AEAD_NONCE 0x01
#define VRIX_TLS12_CHACHA_POLY_AEAD_NONCE 0x02
#define VRIX_TLS13_RECORD_AEAD_NONCE 0x04

struct vrix_record_algorithm {
    const struct vrix_cipher *cipher;
    vrix_hmac_algorithm hmac_alg;
    uint32_t flags;
    uint64_t encryption_limit;
};

extern const struct vrix_cipher vrix_aes128_gcm;
extern const struct vrix_cipher vrix_aes256_gcm;
extern const struct vrix_cipher vrix_tls13_aes128_gcm;
extern const struct vrix_cipher vrix_tls13_aes256_gcm;
extern const struct vrix_cipher vrix_chacha20_poly1305;
extern const struct vrix_cipher vrix_3des;
extern const struct vrix_cipher vrix_aes128;
extern const struct vrix_cipher vrix_aes256;
extern const struct vrix_cipher vrix_aes128_sha;
extern const struct vrix_cipher vrix_aes256_sha;
extern const struct vrix_cipher vrix_aes128_sha256;
extern const struct vrix_cipher vrix_aes256_sha256;
extern const struct vrix_cipher vrix_rc4;
/* The stream cipher that copies: records before any keys are agreed. */
extern const struct vrix_cipher vrix_null_cipher;
extern const struct vrix_record_algorithm vrix_record_alg_null;

int vrix_session_key_alloc(struct vrix_session_key *key);
int vrix_session_key_free(struct vrix_session_key *key);
/* Releases a buffer the crypto library returned and clears the caller's pointer. */
int vrix_crypto_free(uint8_t **data);

int vrix_composite_cipher_aes_sha_initial_hmac(struct vrix_session_key *key, uint8_t *sequence_number,
                                               uint8_t content_type, uint16_t protocol_version,
                                               uint16_t payload_and_eiv_len, int *extra);

#ifdef __cplusplus
}
#endif

#endif
