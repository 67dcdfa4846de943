/* Cipher feedback with 128, 8 and 1-bit segments; the shift register is the IV. */

#include "internal.h"

#include "../../internal.h"

/* One byte of CFB at register position |pos|: the register takes the ciphertext byte. */
static inline uint8_t cfb_byte(uint8_t *reg, uint8_t in, int enc) {
  const uint8_t out = *reg ^ in;
  *reg = enc ? out : in;
  return out;
}

void CRYPTO_cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], unsigned *num, int enc, block128_fn block) {
  unsigned n = *num;
  while (n != 0 && len > 0) {
    *(out++) = cfb_byte(&ivec[n], *(in++), enc);
    --len;
    n = (n + 1) % 16;
  }
  while (len >= 16) {
    (*block)(ivec, ivec, key);
    for (size_t i = 0; i < 16; i++) {
      out[i] = cfb_byte(&ivec[i], in[i], enc);
    }
    len -= 16;
    out += 16;
    in += 16;
    n = 0;
  }
  if (len > 0) {
    (*block)(ivec, ivec, key);
    for (; n < len; n++) {
      out[n] = cfb_byte(&ivec[n], in[n], enc);
    }
  }
  *num = n;
}

void CRYPTO_cfb128_1_encrypt(const uint8_t *in, uint8_t *out, size_t bits, const void *key,
                             uint8_t ivec[16], unsigned *num, int enc, block128_fn block) {
  (void)num;
  uint8_t ks[16];
  for (size_t n = 0; n < bits; ++n) {
    const unsigned shift = 7 - (unsigned)(n % 8);
    const uint8_t in_bit = (in[n / 8] >> shift) & 1;
    (*block)(ivec, ks, key);
    const uint8_t out_bit = in_bit ^ (ks[0] >> 7);
    out[n / 8] = (uint8_t)((out[n / 8] & ~(1u << shift)) | ((unsigned)out_bit << shift));
    /* Shift the register left by one bit and append the ciphertext bit. */
    const uint8_t c = enc ? out_bit : in_bit;
    for (int i = 0; i < 15; i++) {
      ivec[i] = (uint8_t)((ivec[i] << 1) | (ivec[i + 1] >> 7));
    }
    ivec[15] = (uint8_t)((ivec[15] << 1) | c);
  }
  OPENSSL_cleanse(ks, sizeof(ks));
}

void CRYPTO_cfb128_8_encrypt(const uint8_t *in, uint8_t *out, size_t length, const void *key,
                             uint8_t ivec[16], unsigned *num, int enc, block128_fn block) {
  (void)num;
  uint8_t ks[16];
  for (size_t n = 0; n < length; ++n) {
    (*block)(ivec, ks, key);
    const uint8_t in_byte = in[n];
    out[n] = in_byte ^ ks[0];
    /* Shift the register left by one byte and append the ciphertext byte. */
    memmove(ivec, ivec + 1, 15);
    ivec[15] = enc ? out[n] : in_byte;
  }
  OPENSSL_cleanse(ks, sizeof(ks));
}
