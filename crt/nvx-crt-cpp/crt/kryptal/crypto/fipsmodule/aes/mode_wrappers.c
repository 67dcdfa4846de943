/* The AES forms of the raw modes, bound to the implementation the capability words pick. */

#include <openssl/aes.h>

#include "internal.h"

/* Runs the AES modes on raw buffers, with the chaining state held by the caller. CTR and CBC test
   the processor's abilities on each call and hand the whole buffer to one implementation; ECB, OFB
   and CFB go through the single-block AES functions. The key schedule must come from the
   implementation chosen here, since the vpaes one has its own layout. */
void AES_ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                        uint8_t ivec[AES_BLOCK_SIZE], uint8_t ecount_buf[AES_BLOCK_SIZE],
                        unsigned int *num) {
  if (hwaes_capable()) {
    CRYPTO_ctr128_encrypt_ctr32(in, out, len, key, ivec, ecount_buf, num,
                                aes_hw_ctr32_encrypt_blocks_wrapper);
  } else if (vpaes_capable()) {
    CRYPTO_ctr128_encrypt_ctr32(in, out, len, key, ivec, ecount_buf, num,
                                vpaes_ctr32_encrypt_blocks_wrapper);
  } else {
    CRYPTO_ctr128_encrypt_ctr32(in, out, len, key, ivec, ecount_buf, num,
                                aes_nohw_ctr32_encrypt_blocks_wrapper);
  }
}

/* Handles one block per call, with no length or chaining. Any |enc| other than AES_ENCRYPT
   decrypts, which needs a decryption schedule in |key|. */
void AES_ecb_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key, const int enc) {
  if (enc == AES_ENCRYPT) {
    AES_encrypt(in, out, key);
  } else {
    AES_decrypt(in, out, key);
  }
}

void AES_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                     uint8_t *ivec, const int enc) {
  /* Whole blocks only on every path, so no path writes past |len|. */
  len -= len % AES_BLOCK_SIZE;
  /* A |len| of 35 has become 32 here, so the last 3 bytes are neither read nor written. */
  if (hwaes_capable()) {
    aes_hw_cbc_encrypt(in, out, len, key, ivec, enc);
  } else if (vpaes_capable()) {
    vpaes_cbc_encrypt(in, out, len, key, ivec, enc);
  } else {
    aes_nohw_cbc_encrypt(in, out, len, key, ivec, enc);
  }
}

void AES_ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key,
                        uint8_t *ivec, int *num) {
  unsigned num_u = (unsigned)*num;
  /* OFB only XORs keystream, so the same call encrypts and decrypts. */
  CRYPTO_ofb128_encrypt(in, out, length, key, ivec, &num_u, (block128_fn)AES_encrypt);
  *num = (int)num_u;
}

void AES_cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key,
                        uint8_t *ivec, int *num, int enc) {
  unsigned num_u = (unsigned)*num;
  /* CFB runs the forward cipher in both directions, so |key| holds an encryption schedule even
     when |enc| asks for decryption. */
  CRYPTO_cfb128_encrypt(in, out, length, key, ivec, &num_u, enc, (block128_fn)AES_encrypt);
  *num = (int)num_u;
}

void AES_cfb8_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key,
                      uint8_t *ivec, int *num, int enc) {
  unsigned num_u = (unsigned)*num;
  CRYPTO_cfb128_8_encrypt(in, out, length, key, ivec, &num_u, enc, (block128_fn)AES_encrypt);
  *num = (int)num_u;
}

/* |bits| counts bits, not bytes: 16 covers two bytes of input. */
void AES_cfb1_encrypt(const uint8_t *in, uint8_t *out, size_t bits, const AES_KEY *key,
                      uint8_t *ivec, int *num, int enc) {
  unsigned num_u = (unsigned)*num;
  CRYPTO_cfb128_1_encrypt(in, out, bits, key, ivec, &num_u, enc, (block128_fn)AES_encrypt);
  *num = (int)num_u;
}
