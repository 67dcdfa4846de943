/* Cipher feedback with 128, 8 and 1-bit segments; the shift register is the IV. */

#include "internal.h"

#include "../../internal.h"

void CRYPTO_cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], unsigned *num, int enc, block128_fn block) {
  unsigned n = *num;
  if (enc) {
    while (n != 0 && len > 0) {
      *(out++) = ivec[n] ^= *(in++);
      --len;
      n = (n + 1) % 16;
    }
    while (len >= 16) {
      (*block)(ivec, ivec, key);
      for (size_t i = 0; i < 16; i++) {
        out[i] = ivec[i] ^= in[i];
      }
      len -= 16;
      out += 16;
      in += 16;
      n = 0;
    }
    if (len > 0) {
      (*block)(ivec, ivec, key);
      while (len-- > 0) {
        out[n] = ivec[n] ^= in[n];
        ++n;
      }
    }
  } else {
    while (n != 0 && len > 0) {
      const uint8_t c = *(in++);
      *(out++) = ivec[n] ^ c;
      ivec[n] = c;
      --len;
      n = (n + 1) % 16;
    }
    while (len >= 16) {
      (*block)(ivec, ivec, key);
      for (size_t i = 0; i < 16; i++) {
        const uint8_t c = in[i];
        out[i] = ivec[i] ^ c;
        ivec[i] = c;
      }
      len -= 16;
      out += 16;
      in += 16;
      n = 0;
    }
    if (len > 0) {
      (*block)(ivec, ivec, key);
      while (len-- > 0) {
        const uint8_t c = in[n];
        out[n] = ivec[n] ^ c;
        ivec[n] = c;
        ++n;
      }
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
