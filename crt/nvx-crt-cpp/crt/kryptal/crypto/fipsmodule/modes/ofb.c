/* Output feedback: the key stream lives in the IV itself. */

#include "internal.h"

#include "../../internal.h"

/* Encrypts and decrypts alike by enciphering the IV in place and XORing it over the data; *num
   carries the index of the next unused byte, or 0 when a fresh block is due. */
void CRYPTO_ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], unsigned *num, block128_fn block) {
  unsigned n = *num;
  crypto_xor_leftover(&in, &out, &len, ivec, &n);
  while (len >= 16) {
    (*block)(ivec, ivec, key);
    for (size_t i = 0; i < 16; i++) {
      out[i] = in[i] ^ ivec[i];
    }
    len -= 16;
    out += 16;
    in += 16;
    n = 0;
  }
  if (len > 0) {
    (*block)(ivec, ivec, key);
    n = crypto_xor_tail(in, out, len, ivec);
  }
  *num = n;
}
