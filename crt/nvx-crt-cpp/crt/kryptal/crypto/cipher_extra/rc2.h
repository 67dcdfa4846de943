#ifndef KRYPTAL_CRYPTO_CIPHER_EXTRA_RC2_H
#define KRYPTAL_CRYPTO_CIPHER_EXTRA_RC2_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The expanded RC2 key: 64 16-bit words, word i being bytes 2i and 2i+1 little-endian. */
typedef struct rc2_key_st {
  uint8_t bytes[128];
} RC2_KEY;

/* Expands |len| key bytes (past 128 ignored) with |bits| effective bits; bits outside 1 to
 * 1024 mean 1024. */
void RC2_set_key(RC2_KEY *key, size_t len, const uint8_t *data, int bits);
/* One block as two words: word 0 holds R[0] low and R[1] high, word 1 R[2] and R[3]. */
void RC2_encrypt(uint32_t data[2], const RC2_KEY *key);
void RC2_decrypt(uint32_t data[2], const RC2_KEY *key);
/* CBC, with a trailing partial block treated as the DES CBC functions do. */
void RC2_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const RC2_KEY *key,
                     uint8_t iv[8], int enc);

#if defined(__cplusplus)
}
#endif

#endif
