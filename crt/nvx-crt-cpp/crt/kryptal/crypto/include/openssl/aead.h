#ifndef KRYPTAL_HEADER_AEAD_H
#define KRYPTAL_HEADER_AEAD_H

/* Authenticated encryption with associated data: a descriptor and a key bound once into a
 * context, then one-shot seal and open of whole messages. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct evp_aead_st EVP_AEAD;

/* AES-GCM with 128-, 192- and 256-bit keys, 12-byte nonces (other lengths go through
 * GHASH) and tags of 1-16 bytes. */
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_128_gcm(void);
/* AES-128-CCM with a 13-byte nonce and a 4-, 8- or 16-byte tag (Bluetooth, Matter). */
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_128_ccm_bluetooth(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_128_ccm_bluetooth_8(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_128_ccm_matter(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_192_gcm(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_256_gcm(void);
/* The nonce is drawn at random and travels after the tag (12 bytes more per message). */
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_128_gcm_randnonce(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_256_gcm_randnonce(void);
/* TLS record forms: sealing refuses a nonce that does not increase. */
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_128_gcm_tls12(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_256_gcm_tls12(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_128_gcm_tls13(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_aes_256_gcm_tls13(void);

/* ChaCha20-Poly1305 (RFC 8439): 32-byte key, 12-byte nonce, tags of 1-16 bytes; the
 * extended-nonce form takes a 24-byte nonce. Both accept extra input in seal_scatter. */
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_chacha20_poly1305(void);
OPENSSL_EXPORT const EVP_AEAD *EVP_aead_xchacha20_poly1305(void);

OPENSSL_EXPORT size_t EVP_AEAD_key_length(const EVP_AEAD *aead);
OPENSSL_EXPORT size_t EVP_AEAD_nonce_length(const EVP_AEAD *aead);
OPENSSL_EXPORT size_t EVP_AEAD_max_overhead(const EVP_AEAD *aead);
OPENSSL_EXPORT size_t EVP_AEAD_max_tag_len(const EVP_AEAD *aead);

#define EVP_AEAD_MAX_KEY_LENGTH 80
#define EVP_AEAD_MAX_NONCE_LENGTH 24
#define EVP_AEAD_MAX_OVERHEAD 64
#define EVP_AEAD_DEFAULT_TAG_LENGTH 0

/* Bytes of opaque key state in a context. */
#define EVP_AEAD_CTX_STATE_SIZE 568

typedef union evp_aead_ctx_st_state {
  uint8_t opaque[EVP_AEAD_CTX_STATE_SIZE];
  uint64_t alignment;
} EVP_AEAD_CTX_STATE;

/* A keyed AEAD; all-zero is the empty context. */
typedef struct evp_aead_ctx_st {
  const EVP_AEAD *aead;
  EVP_AEAD_CTX_STATE state;
  uint8_t state_offset;
  uint8_t tag_len;
} EVP_AEAD_CTX;

enum evp_aead_direction_t {
  evp_aead_open,
  evp_aead_seal,
};

OPENSSL_EXPORT void EVP_AEAD_CTX_zero(EVP_AEAD_CTX *ctx);
OPENSSL_EXPORT EVP_AEAD_CTX *EVP_AEAD_CTX_new(const EVP_AEAD *aead, const uint8_t *key,
                                              size_t key_len, size_t tag_len);
OPENSSL_EXPORT void EVP_AEAD_CTX_free(EVP_AEAD_CTX *ctx);
/* |tag_len| 0 asks for the AEAD's default. */
OPENSSL_EXPORT int EVP_AEAD_CTX_init(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead, const uint8_t *key,
                                     size_t key_len, size_t tag_len, ENGINE *impl);
OPENSSL_EXPORT int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead,
                                                    const uint8_t *key, size_t key_len,
                                                    size_t tag_len,
                                                    enum evp_aead_direction_t dir);
OPENSSL_EXPORT void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX *ctx);
OPENSSL_EXPORT int EVP_AEAD_CTX_copy(EVP_AEAD_CTX *dest, const EVP_AEAD_CTX *src);

/* Every failed seal or open zeroes its output areas and reports length 0. The output may
 * be the input itself, but may not otherwise overlap it. */
OPENSSL_EXPORT int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len,
                                     size_t max_out_len, const uint8_t *nonce,
                                     size_t nonce_len, const uint8_t *in, size_t in_len,
                                     const uint8_t *ad, size_t ad_len);
OPENSSL_EXPORT int EVP_AEAD_CTX_open(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len,
                                     size_t max_out_len, const uint8_t *nonce,
                                     size_t nonce_len, const uint8_t *in, size_t in_len,
                                     const uint8_t *ad, size_t ad_len);
OPENSSL_EXPORT int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out,
                                             uint8_t *out_tag, size_t *out_tag_len,
                                             size_t max_out_tag_len, const uint8_t *nonce,
                                             size_t nonce_len, const uint8_t *in, size_t in_len,
                                             const uint8_t *extra_in, size_t extra_in_len,
                                             const uint8_t *ad, size_t ad_len);
OPENSSL_EXPORT int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out,
                                            const uint8_t *nonce, size_t nonce_len,
                                            const uint8_t *in, size_t in_len,
                                            const uint8_t *in_tag, size_t in_tag_len,
                                            const uint8_t *ad, size_t ad_len);

OPENSSL_EXPORT const EVP_AEAD *EVP_AEAD_CTX_aead(const EVP_AEAD_CTX *ctx);
OPENSSL_EXPORT int EVP_AEAD_CTX_get_iv(const EVP_AEAD_CTX *ctx, const uint8_t **out_iv,
                                       size_t *out_len);
OPENSSL_EXPORT int EVP_AEAD_CTX_tag_len(const EVP_AEAD_CTX *ctx, size_t *out_tag_len,
                                        const size_t in_len, const size_t extra_in_len);
OPENSSL_EXPORT uint16_t EVP_AEAD_CTX_get_aead_id(const EVP_AEAD_CTX *ctx);
/* Bytes 0-3: the address, bytes 4-11: the nanoseconds, both little-endian. */
OPENSSL_EXPORT int EVP_AEAD_get_iv_from_ipv4_nanosecs(const uint32_t ipv4_address,
                                                      const uint64_t nanosecs,
                                                      uint8_t out_iv[12]);

/* The nonce state of a context (never its key), as DER: SEQUENCE { version 1, AEAD id,
 * OCTET STRING state }. Restored into a context keyed alike. */
OPENSSL_EXPORT int EVP_AEAD_CTX_serialize_state(const EVP_AEAD_CTX *ctx, CBB *cbb);
OPENSSL_EXPORT int EVP_AEAD_CTX_deserialize_state(EVP_AEAD_CTX *ctx, CBS *cbs);

#define AEAD_ID_INVALID 0
#define AEAD_CHACHA20_POLY1305_ID 5
#define AEAD_XCHACHA20_POLY1305_ID 6
#define AEAD_AES_128_GCM_ID 16
#define AEAD_AES_192_GCM_ID 17
#define AEAD_AES_256_GCM_ID 18
#define AEAD_AES_128_GCM_RANDNONCE_ID 19
#define AEAD_AES_256_GCM_RANDNONCE_ID 20
#define AEAD_AES_128_GCM_TLS12_ID 21
#define AEAD_AES_256_GCM_TLS12_ID 22
#define AEAD_AES_128_GCM_TLS13_ID 23
#define AEAD_AES_256_GCM_TLS13_ID 24
#define AEAD_AES_128_CCM_BLUETOOTH_ID 25
#define AEAD_AES_128_CCM_BLUETOOTH_8_ID 26
#define AEAD_AES_128_CCM_MATTER_ID 27
#define AEAD_MAX_ID 27

#if defined(__cplusplus)
}
#endif

#endif
