/* CBC over any 16-byte block function. */

#include "internal.h"

#include "../../internal.h"

static inline void xor16(uint8_t *out, const uint8_t *a, const uint8_t *b) {
  for (int i = 0; i < 16; i += 8) {
    CRYPTO_store_u64_le(out + i, CRYPTO_load_u64_le(a + i) ^ CRYPTO_load_u64_le(b + i));
  }
}

void CRYPTO_cbc128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], block128_fn block) {
  if (len == 0) {
    return;
  }
  const uint8_t *iv = ivec;
  while (len >= 16) {
    xor16(out, in, iv);
    (*block)(out, out, key);
    iv = out;
    len -= 16;
    in += 16;
    out += 16;
  }
  if (len > 0) {
    /* A trailing partial block is zero-padded: the output is a whole block. */
    for (size_t n = 0; n < 16; n++) {
      out[n] = iv[n] ^ (n < len ? in[n] : 0);
    }
    (*block)(out, out, key);
    iv = out;
  }
  memmove(ivec, iv, 16);
}

void CRYPTO_cbc128_decrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], block128_fn block) {
  if (len == 0) {
    return;
  }
  const uintptr_t inptr = (uintptr_t)in, outptr = (uintptr_t)out;
  if (inptr >= 32 + outptr || outptr > inptr) {
    /* No block of output can overwrite input still to be read. */
    const uint8_t *iv = ivec;
    while (len >= 16) {
      (*block)(in, out, key);
      xor16(out, out, iv);
      iv = in;
      len -= 16;
      in += 16;
      out += 16;
    }
    memcpy(ivec, iv, 16);
  } else {
    /* In place, or trailing the input by less than two blocks: through a temporary. */
    uint8_t tmp[16];
    while (len >= 16) {
      (*block)(in, tmp, key);
      for (int n = 0; n < 16; n += 8) {
        const uint64_t c = CRYPTO_load_u64_le(in + n);
        CRYPTO_store_u64_le(out + n, CRYPTO_load_u64_le(tmp + n) ^ CRYPTO_load_u64_le(ivec + n));
        CRYPTO_store_u64_le(ivec + n, c);
      }
      len -= 16;
      in += 16;
      out += 16;
    }
    OPENSSL_cleanse(tmp, sizeof(tmp));
  }
  if (len > 0) {
    /* A partial tail: the caller supplies 16 readable bytes at |in|. */
    uint8_t tmp[16];
    (*block)(in, tmp, key);
    for (size_t n = 0; n < len; n++) {
      const uint8_t c = in[n];
      out[n] = tmp[n] ^ ivec[n];
      ivec[n] = c;
    }
    for (size_t n = len; n < 16; n++) {
      ivec[n] = in[n];
    }
    OPENSSL_cleanse(tmp, sizeof(tmp));
  }
}
