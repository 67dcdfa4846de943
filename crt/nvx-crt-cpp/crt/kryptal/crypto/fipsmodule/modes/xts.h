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

/* One data unit: 1, or 0 for fewer than 16 bytes (nothing written). |iv| is only read. */
int CRYPTO_xts128_encrypt(const xts128_keys *keys, const uint8_t iv[16], const uint8_t *in,
                          uint8_t *out, size_t len, int enc);

#if defined(__cplusplus)
}
#endif

#endif
