#ifndef KRYPTAL_CRYPTO_MODES_XTS_H
#define KRYPTAL_CRYPTO_MODES_XTS_H

#include "internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct {
  const void *key1;    /* data key, null while unset */
  const void *key2;    /* tweak key, null while unset */
  block128_fn block1;  /* encrypts or decrypts with the data key */
  block128_fn block2;  /* always encrypts, with the tweak key */
} xts128_keys;

/* Ciphertext stealing's exchange: the first |r| bytes of |block| become the partial last block
 * at |out|, and the |r| bytes at |in| take their place in |block|, which is then ciphered again.
 * |in| may be |out|. */
static inline void xts128_steal_exchange(uint8_t block[16], const uint8_t *in, uint8_t *out,
                                         size_t r) {
  for (size_t i = 0; i < r; i++) {
    const uint8_t v = in[i]; /* read before the write: |in| may be |out| */
    out[i] = block[i];
    block[i] = v;
  }
}

/* Multiplies a tweak by x: 128 bits little-endian; a carry out of the top folds into the low
 * byte as 0x87. */
void xts128_double(uint8_t t[16]);

/* |blocks| whole blocks of XTS from the tweak |t| (encrypting or decrypting as |key| was set
 * up), each block's tweak the one before times x; |t| is left at the tweak of the block after
 * the last. |in| may be |out|. */
typedef void (*xts128_blocks_fn)(const uint8_t *in, uint8_t *out, size_t blocks,
                                 const void *key, uint8_t t[16]);

/* One data unit over a blocks kernel and a tweak-key block function (which always
 * encrypts), ciphertext stealing included: 1, or 0 for fewer than 16 bytes (nothing
 * written). |iv| is only read. */
int xts128_run(xts128_blocks_fn blocks_fn, const void *data_key, block128_fn tweak_fn,
               const void *tweak_key, const uint8_t iv[16], const uint8_t *in, uint8_t *out,
               size_t len, int enc);

/* One data unit: 1, or 0 for fewer than 16 bytes (nothing written). |iv| is only read. */
int CRYPTO_xts128_encrypt(const xts128_keys *keys, const uint8_t iv[16], const uint8_t *in,
                          uint8_t *out, size_t len, int enc);

#if defined(__cplusplus)
}
#endif

#endif
