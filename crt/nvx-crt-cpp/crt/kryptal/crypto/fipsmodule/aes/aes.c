/* The public AES functions: each picks its implementation from the capability words on
 * every call (see hwaes_capable). */

#include <openssl/aes.h>

#include "internal.h"

/* Routes AES key setup and single-block work to the AES instructions, the vpaes code or the
   bitsliced code, tested in that order. A schedule's layout depends on the implementation that
   made it, so setup and block calls must reach the same choice; they do so by making the same
   tests in the same order. The wrappers at the end skip the tests and call one fixed
   implementation. */
static int aes_check_bits(unsigned bits) { return bits == 128 || bits == 192 || bits == 256; }

/* Returns 0 on success, -2 for a bad key size and -1 for a null pointer. The size is checked
   first, so a null key with 100 bits gives -2. */
static int aes_set_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey, int decrypt) {
  if (!aes_check_bits(bits)) {
    return -2;
  }
  /* Every path refuses null pointers, so a caller sees the same answer on any processor. */
  if (key == NULL || aeskey == NULL) {
    return -1;
  }
  if (hwaes_capable()) {
    return decrypt ? aes_hw_set_decrypt_key(key, (int)bits, aeskey)
                   : aes_hw_set_encrypt_key(key, (int)bits, aeskey);
  }
  if (vpaes_capable()) {
    return decrypt ? vpaes_set_decrypt_key(key, bits, aeskey)
                   : vpaes_set_encrypt_key(key, bits, aeskey);
  }
  /* The bitsliced code decrypts with the encryption schedule. */
  return aes_nohw_set_encrypt_key(key, bits, aeskey);
}

int AES_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey) {
  return aes_set_key(key, bits, aeskey, 0);
}

/* The hardware path reverses and transforms the round keys, so a schedule made here is for
   AES_decrypt and not for AES_encrypt. */
int AES_set_decrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey) {
  return aes_set_key(key, bits, aeskey, 1);
}

/* There is no error return: |key| must already hold a schedule from a successful
   AES_set_encrypt_key. */
void AES_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  if (hwaes_capable()) {
    aes_hw_encrypt(in, out, key);
  } else if (vpaes_capable()) {
    vpaes_encrypt(in, out, key);
  } else {
    aes_nohw_encrypt(in, out, key);
  }
}

void AES_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  if (hwaes_capable()) {
    aes_hw_decrypt(in, out, key);
  } else if (vpaes_capable()) {
    vpaes_decrypt(in, out, key);
  } else {
    aes_nohw_decrypt(in, out, key);
  }
}

/* The wrappers take the key as const void *, giving all block functions one signature. The caller
   must choose the one that matches the schedule's implementation. */
void aes_hw_encrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key) {
  aes_hw_encrypt(in, out, (const AES_KEY *)key);
}
void aes_hw_decrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key) {
  aes_hw_decrypt(in, out, (const AES_KEY *)key);
}
void aes_nohw_encrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key) {
  aes_nohw_encrypt(in, out, (const AES_KEY *)key);
}
void aes_nohw_decrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key) {
  aes_nohw_decrypt(in, out, (const AES_KEY *)key);
}
/* |blocks| counts 16-byte blocks, not bytes. |ivec| is not updated, so a caller continuing a
   stream must advance the counter itself. */
void aes_hw_ctr32_encrypt_blocks_wrapper(const uint8_t *in, uint8_t *out, size_t blocks,
                                         const void *key, const uint8_t ivec[16]) {
  aes_hw_ctr32_encrypt_blocks(in, out, blocks, (const AES_KEY *)key, ivec);
}
void aes_nohw_ctr32_encrypt_blocks_wrapper(const uint8_t *in, uint8_t *out, size_t blocks,
                                           const void *key, const uint8_t ivec[16]) {
  aes_nohw_ctr32_encrypt_blocks(in, out, blocks, (const AES_KEY *)key, ivec);
}

void vpaes_encrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key) {
  vpaes_encrypt(in, out, (const AES_KEY *)key);
}
void vpaes_decrypt_wrapper(const uint8_t in[16], uint8_t out[16], const void *key) {
  vpaes_decrypt(in, out, (const AES_KEY *)key);
}
void vpaes_ctr32_encrypt_blocks_wrapper(const uint8_t *in, uint8_t *out, size_t blocks,
                                        const void *key, const uint8_t ivec[16]) {
  vpaes_ctr32_encrypt_blocks(in, out, blocks, (const AES_KEY *)key, ivec);
}
