#ifndef KRYPTAL_CRYPTO_CIPHER_INTERNAL_H
#define KRYPTAL_CRYPTO_CIPHER_INTERNAL_H

#include <openssl/aead.h>
#include <openssl/aes.h>
#include <openssl/cipher.h>

#include "../modes/internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* A cipher descriptor: one static record per algorithm, mode and key size. */
struct evp_cipher_st {
  int nid;
  unsigned block_size; /* 1, 8 or 16 */
  unsigned key_length; /* default, bytes */
  unsigned iv_length;  /* bytes, at most 16 */
  unsigned state_size; /* bytes of cipher_state the context allocates */
  uint32_t flags;      /* mode in the low six bits */
  /* 1 or 0. |key| or |iv| may be null. */
  int (*init)(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv, int enc);
  /* 1 or 0; with EVP_CIPHER_FLAG_OWN_BUFFERING a byte count or -1, and a final call with a
   * null input. */
  int (*do_cipher)(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len);
  void (*cleanup)(EVP_CIPHER_CTX *ctx);
  /* 1 (or a command's own value), 0 on failure, -1 for an unknown command. */
  int (*ctrl)(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr);
};

/* AES key set-up for every AES-GCM user: fills |aes_key| with the implementation the
 * capability words pick, and, when given, the GCM hash key and the block function. Returns
 * the matching counter kernel. */
ctr32_blocks_fn aes_ctr_set_key(AES_KEY *aes_key, GCM128_KEY *gcm_key, block128_fn *out_block,
                                const uint8_t *key, size_t key_bytes);

/* The AES-CBC descriptors' cipher call. */
int aes_cbc_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len);
/* Padded AES-CBC decryption of |len| bytes of whole blocks (at least one) in one pass: all but
 * the last block to |out|, the last to |held|. 1, or -1 when the context's kernel has no such
 * form (nothing is then written). */
int aes_cbc_decrypt_holding_last(EVP_CIPHER_CTX *ctx, uint8_t *out, uint8_t *held,
                                 const uint8_t *in, size_t len);

/* An AEAD descriptor: static, built once, shared read-only. */
struct evp_aead_st {
  uint8_t key_len;
  uint8_t nonce_len;
  uint8_t overhead;
  uint8_t max_tag_len;
  uint16_t aead_id;
  int seal_scatter_supports_extra_in;

  int (*init)(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len, size_t tag_len);
  int (*init_with_direction)(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                             size_t tag_len, enum evp_aead_direction_t dir);
  void (*cleanup)(EVP_AEAD_CTX *ctx);
  int (*open)(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
              const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
              const uint8_t *ad, size_t ad_len);
  int (*seal_scatter)(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                      size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                      size_t nonce_len, const uint8_t *in, size_t in_len,
                      const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                      size_t ad_len);
  int (*open_gather)(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce,
                     size_t nonce_len, const uint8_t *in, size_t in_len, const uint8_t *in_tag,
                     size_t in_tag_len, const uint8_t *ad, size_t ad_len);
  int (*get_iv)(const EVP_AEAD_CTX *ctx, const uint8_t **out_iv, size_t *out_len);
  size_t (*tag_len)(const EVP_AEAD_CTX *ctx, size_t in_len, size_t extra_in_len);
  int (*serialize_state)(const EVP_AEAD_CTX *ctx, CBB *cbb);
  int (*deserialize_state)(EVP_AEAD_CTX *ctx, CBS *cbs);
  int (*copy_state)(EVP_AEAD_CTX *dest, const EVP_AEAD_CTX *src);
};

/* The copy of AEADs whose whole state is plain bytes. */
int aead_ctx_copy_state_trivial(EVP_AEAD_CTX *dest, const EVP_AEAD_CTX *src);

#if defined(__cplusplus)
}
#endif

#endif
