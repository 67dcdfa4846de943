#ifndef KRYPTAL_HEADER_CIPHER_H
#define KRYPTAL_HEADER_CIPHER_H

/* The streaming cipher context and the AES cipher descriptors. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

/* Descriptors: static, built once, shared read-only. */
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_ecb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_ctr(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_ofb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_gcm(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_192_ecb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_192_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_192_ctr(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_192_ofb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_192_gcm(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_ecb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_ctr(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_ofb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_gcm(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_wrap(void);
/* AES-CBC with HMAC-SHA1 or HMAC-SHA256 over whole TLS 1.0-1.2 records, for the record layer:
 * null on processors without AES-NI. */
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha256(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha256(void);
/* ChaCha20-Poly1305 as a streaming cipher: AD through updates with a null output, the tag
 * through EVP_CIPHER_CTRL_GET_TAG and EVP_CIPHER_CTRL_SET_TAG. */
OPENSSL_EXPORT const EVP_CIPHER *EVP_chacha20_poly1305(void);

/* 1 when AES-NI, FXSR and PCLMULQDQ are all present. */
OPENSSL_EXPORT int EVP_has_aes_hardware(void);

/* Life cycle. */
OPENSSL_EXPORT void EVP_CIPHER_CTX_init(EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void);
OPENSSL_EXPORT int EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT int EVP_CIPHER_CTX_reset(EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT int EVP_CIPHER_CTX_copy(EVP_CIPHER_CTX *out, const EVP_CIPHER_CTX *in);

/* Set-up. |enc| is 1 to encrypt, 0 to decrypt, -1 to keep the current direction. */
OPENSSL_EXPORT int EVP_CipherInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher,
                                     ENGINE *engine, const uint8_t *key, const uint8_t *iv,
                                     int enc);
OPENSSL_EXPORT int EVP_EncryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher,
                                      ENGINE *impl, const uint8_t *key, const uint8_t *iv);
OPENSSL_EXPORT int EVP_DecryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher,
                                      ENGINE *impl, const uint8_t *key, const uint8_t *iv);
OPENSSL_EXPORT int EVP_CipherInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher,
                                  const uint8_t *key, const uint8_t *iv, int enc);
OPENSSL_EXPORT int EVP_EncryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher,
                                   const uint8_t *key, const uint8_t *iv);
OPENSSL_EXPORT int EVP_DecryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher,
                                   const uint8_t *key, const uint8_t *iv);

/* Data. An encrypt update writes at most in_len + block_size - 1 bytes, a decrypt update at
 * most in_len + block_size, a final call at most block_size. */
OPENSSL_EXPORT int EVP_EncryptUpdate(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len,
                                     const uint8_t *in, int in_len);
OPENSSL_EXPORT int EVP_EncryptFinal_ex(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len);
OPENSSL_EXPORT int EVP_EncryptFinal(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len);
OPENSSL_EXPORT int EVP_DecryptUpdate(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len,
                                     const uint8_t *in, int in_len);
OPENSSL_EXPORT int EVP_DecryptFinal_ex(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len);
OPENSSL_EXPORT int EVP_DecryptFinal(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len);
OPENSSL_EXPORT int EVP_CipherUpdate(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len,
                                    const uint8_t *in, int in_len);
OPENSSL_EXPORT int EVP_CipherFinal_ex(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len);
OPENSSL_EXPORT int EVP_CipherFinal(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len);
/* The descriptor's own operation, without buffering or padding. */
OPENSSL_EXPORT int EVP_Cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in,
                              size_t in_len);

/* Control and settings. */
OPENSSL_EXPORT int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX *ctx, int command, int arg, void *ptr);
OPENSSL_EXPORT int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX *ctx, int pad);
OPENSSL_EXPORT int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX *ctx, unsigned key_len);
OPENSSL_EXPORT void EVP_CIPHER_CTX_set_flags(const EVP_CIPHER_CTX *ctx, uint32_t flags);
OPENSSL_EXPORT int EVP_add_cipher_alias(const char *a, const char *b);

/* Accessors. */
OPENSSL_EXPORT const EVP_CIPHER *EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT int EVP_CIPHER_CTX_nid(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT int EVP_CIPHER_CTX_encrypting(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT unsigned EVP_CIPHER_CTX_block_size(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT unsigned EVP_CIPHER_CTX_key_length(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT unsigned EVP_CIPHER_CTX_iv_length(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT void *EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX *ctx, void *data);
OPENSSL_EXPORT uint32_t EVP_CIPHER_CTX_flags(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT uint32_t EVP_CIPHER_CTX_mode(const EVP_CIPHER_CTX *ctx);
OPENSSL_EXPORT int EVP_CIPHER_nid(const EVP_CIPHER *cipher);
OPENSSL_EXPORT const char *EVP_CIPHER_name(const EVP_CIPHER *cipher);
OPENSSL_EXPORT unsigned EVP_CIPHER_block_size(const EVP_CIPHER *cipher);
OPENSSL_EXPORT unsigned EVP_CIPHER_key_length(const EVP_CIPHER *cipher);
OPENSSL_EXPORT unsigned EVP_CIPHER_iv_length(const EVP_CIPHER *cipher);
OPENSSL_EXPORT uint32_t EVP_CIPHER_flags(const EVP_CIPHER *cipher);
OPENSSL_EXPORT uint32_t EVP_CIPHER_mode(const EVP_CIPHER *cipher);

/* AES-CCM: nonce, tag and message lengths are set by control commands and calls with null
 * buffers before the one call that processes the whole message. */
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_128_ccm(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_192_ccm(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_ccm(void);

/* AES-256-XTS: one cipher call per data unit, the IV being the tweak input; the 64-byte
 * key is the data key followed by the tweak key, which must differ. */
OPENSSL_EXPORT const EVP_CIPHER *EVP_aes_256_xts(void);

/* Legacy descriptors: DES, triple DES, RC2 and RC4, for old key formats and old TLS
 * cipher suites. EVP_des_ede3_ecb is EVP_des_ede3. */
OPENSSL_EXPORT const EVP_CIPHER *EVP_des_ecb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_des_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_des_ede(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_des_ede_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_des_ede3(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_des_ede3_ecb(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_des_ede3_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_rc2_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_rc2_40_cbc(void);
OPENSSL_EXPORT const EVP_CIPHER *EVP_rc4(void);

/* The legacy key and IV derivation of encrypted PEM files. With |data| null it returns the
 * cipher's key length and writes nothing; otherwise the key length, or 0 when a digest step
 * fails. |salt|, when given, is 8 bytes; a |count| of 0 counts as 1. */
OPENSSL_EXPORT int EVP_BytesToKey(const EVP_CIPHER *type, const EVP_MD *md,
                                  const uint8_t *salt, const uint8_t *data, size_t data_len,
                                  unsigned count, uint8_t *key, uint8_t *iv);

/* Finish a digest of what |ctx| absorbed followed by in[0, len), where |len| is secret and
 * at most the public |max_len|: all |max_len| bytes are read and the cost depends only on
 * the buffered count and |max_len|. 1, or 0 (nothing written) when the total bit count would
 * not fit in 32 bits. The context is consumed. */
OPENSSL_EXPORT int EVP_final_with_secret_suffix_sha1(SHA_CTX *ctx, uint8_t out[20],
                                                     const uint8_t *in, size_t len,
                                                     size_t max_len);
OPENSSL_EXPORT int EVP_final_with_secret_suffix_sha256(SHA256_CTX *ctx, uint8_t out[32],
                                                       const uint8_t *in, size_t len,
                                                       size_t max_len);
OPENSSL_EXPORT int EVP_final_with_secret_suffix_sha384(SHA512_CTX *ctx, uint8_t out[48],
                                                       const uint8_t *in, size_t len,
                                                       size_t max_len);

/* Mode numbers (flags & EVP_CIPHER_MODE_MASK). */
#define EVP_CIPHER_MODE_STREAM 0x0
#define EVP_CIPHER_MODE_ECB 0x1
#define EVP_CIPHER_MODE_CBC 0x2
#define EVP_CIPHER_MODE_CFB 0x3
#define EVP_CIPHER_MODE_OFB 0x4
#define EVP_CIPHER_MODE_CTR 0x5
#define EVP_CIPHER_MODE_GCM 0x6
#define EVP_CIPHER_MODE_XTS 0x7
#define EVP_CIPHER_MODE_CCM 0x8
#define EVP_CIPHER_MODE_WRAP 0xa
#define EVP_CIPHER_MODE_MASK 0x3f

/* Descriptor flags. */
#define EVP_CIPHER_FLAG_VARIABLE_KEY_LENGTH 0x40
#define EVP_CIPHER_FLAG_INIT_WITHOUT_KEY 0x80
#define EVP_CIPHER_FLAG_OWN_IV 0x100
#define EVP_CIPHER_FLAG_INIT_CTRL 0x200
#define EVP_CIPHER_FLAG_OWN_BUFFERING 0x400
#define EVP_CIPHER_FLAG_AEAD 0x800
#define EVP_CIPHER_FLAG_COPY_CTRL 0x1000

/* Context flags. */
#define EVP_CIPHER_CTX_FLAG_NO_PADDING 0x800

/* Control commands. */
#define EVP_CIPHER_CTRL_INIT 0x0
/* RC2: the effective key bits for the next key set-up. */
#define EVP_CIPHER_CTRL_SET_RC2_KEY_BITS 0x3
#define EVP_CIPHER_CTRL_COPY 0x8
#define EVP_CIPHER_CTRL_SET_IV_LENGTH 0x9
#define EVP_CIPHER_CTRL_GET_TAG 0x10
#define EVP_CIPHER_CTRL_SET_TAG 0x11
#define EVP_CIPHER_CTRL_SET_FIXED_IV 0x12
#define EVP_CIPHER_CTRL_NEXT_IV 0x13
/* CCM: the width in bytes of the length field and counter (2 to 8). */
#define EVP_CIPHER_CTRL_CCM_SET_L 0x14
/* The stitched AES-CBC-HMAC ciphers: the 13-byte MAC header of the next TLS record (the
 * result is the bytes of MAC and padding that follow its payload when encrypting, the MAC
 * size when decrypting), and the HMAC key. */
#define EVP_CIPHER_CTRL_TLS1_AAD 0x16
#define EVP_CIPHER_CTRL_SET_MAC_KEY 0x17
#define EVP_CIPHER_CTRL_SET_INVOCATION_IV 0x18
#define EVP_CIPHER_CTRL_GET_IV_LENGTH 0x19

#define EVP_MAX_KEY_LENGTH 64
#define EVP_MAX_IV_LENGTH 16
#define EVP_MAX_BLOCK_LENGTH 32

/* The context record; callers may keep it on their side (EVP_CIPHER_CTX_init) or take it
 * from EVP_CIPHER_CTX_new. */
struct evp_cipher_ctx_st {
  const EVP_CIPHER *cipher;
  void *app_data;
  void *cipher_state;
  unsigned key_length;
  int encrypting;
  uint32_t flags;
  uint8_t initial_iv[EVP_MAX_IV_LENGTH];
  uint8_t iv[EVP_MAX_IV_LENGTH];
  uint8_t partial_block[EVP_MAX_BLOCK_LENGTH];
  int partial_length;
  unsigned stream_position;
  int final_held;
  uint8_t final_block[EVP_MAX_BLOCK_LENGTH];
  int poisoned;
};

/* Reasons of the cipher library. */
#define CIPHER_R_AES_KEY_SETUP_FAILED 100
#define CIPHER_R_BAD_DECRYPT 101
#define CIPHER_R_BAD_KEY_LENGTH 102
#define CIPHER_R_BUFFER_TOO_SMALL 103
#define CIPHER_R_CTRL_NOT_IMPLEMENTED 104
#define CIPHER_R_CTRL_OPERATION_NOT_IMPLEMENTED 105
#define CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH 106
#define CIPHER_R_INITIALIZATION_ERROR 107
#define CIPHER_R_INPUT_NOT_INITIALIZED 108
#define CIPHER_R_INVALID_AD_SIZE 109
#define CIPHER_R_INVALID_KEY_LENGTH 110
#define CIPHER_R_INVALID_NONCE_SIZE 111
#define CIPHER_R_INVALID_OPERATION 112
#define CIPHER_R_IV_TOO_LARGE 113
#define CIPHER_R_NO_CIPHER_SET 114
#define CIPHER_R_OUTPUT_ALIASES_INPUT 115
#define CIPHER_R_TAG_TOO_LARGE 116
#define CIPHER_R_TOO_LARGE 117
#define CIPHER_R_UNSUPPORTED_AD_SIZE 118
#define CIPHER_R_UNSUPPORTED_INPUT_SIZE 119
#define CIPHER_R_UNSUPPORTED_KEY_SIZE 120
#define CIPHER_R_UNSUPPORTED_NONCE_SIZE 121
#define CIPHER_R_UNSUPPORTED_TAG_SIZE 122
#define CIPHER_R_WRONG_FINAL_BLOCK_LENGTH 123
#define CIPHER_R_NO_DIRECTION_SET 124
#define CIPHER_R_INVALID_NONCE 125
#define CIPHER_R_XTS_DUPLICATED_KEYS 138
#define CIPHER_R_XTS_DATA_UNIT_IS_TOO_LARGE 139
#define CIPHER_R_CTRL_OPERATION_NOT_PERFORMED 140
#define CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX 141
#define CIPHER_R_SERIALIZATION_INVALID_SERDE_VERSION 143
#define CIPHER_R_SERIALIZATION_INVALID_CIPHER_ID 144

#if defined(__cplusplus)
}
#endif

#endif
