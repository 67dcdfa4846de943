/* XTS (IEEE 1619) over any pair of block functions: one call is one whole data unit, with
 * ciphertext stealing for a length that is not a multiple of 16. */

#include <string.h>

#include <openssl/mem.h>

#include "internal.h"
#include "xts.h"

void xts128_double(uint8_t t[16]) {
  unsigned carry = 0;
  for (size_t i = 0; i < 16; i++) {
    unsigned next = t[i] >> 7;
    t[i] = (uint8_t)((t[i] << 1) | carry);
    carry = next;
  }
  t[0] ^= (uint8_t)(0x87 & (0u - carry));
}

int xts128_run(xts128_blocks_fn blocks_fn, const void *data_key, block128_fn tweak_fn,
               const void *tweak_key, const uint8_t iv[16], const uint8_t *in, uint8_t *out,
               size_t len, int enc) {
  if (len < 16) {
    return 0;
  }
  uint8_t t[16];
  tweak_fn(iv, t, tweak_key);
  const size_t r = len % 16;
  size_t blocks = len / 16;
  if (!enc && r != 0) {
    blocks--; /* decrypted below with the later tweak */
  }
  blocks_fn(in, out, blocks, data_key, t);
  in += 16 * blocks;
  out += 16 * blocks;
  if (r != 0) {
    /* Ciphertext stealing: |t| is the tweak of the block after the whole ones. */
    uint8_t buf[16];
    if (enc) {
      uint8_t *prev = out - 16;
      memcpy(buf, prev, 16);
      xts128_steal_exchange(buf, in, out, r);
      blocks_fn(buf, prev, 1, data_key, t);
    } else {
      uint8_t later[16];
      memcpy(later, t, 16);
      xts128_double(later);
      blocks_fn(in, buf, 1, data_key, later);
      xts128_steal_exchange(buf, in + 16, out + 16, r);
      blocks_fn(buf, out, 1, data_key, t);
      OPENSSL_cleanse(later, sizeof(later));
    }
    OPENSSL_cleanse(buf, sizeof(buf));
  }
  OPENSSL_cleanse(t, sizeof(t));
  return 1;
}

/* The generic route's blocks: one block-function call each, through a 16-byte scratch block
 * on the stack. */
static void xts_generic_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const void *key,
                               uint8_t t[16]) {
  const xts128_keys *keys = key;
  uint8_t scratch[16];
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    for (size_t i = 0; i < 16; i++) {
      scratch[i] = in[i] ^ t[i];
    }
    keys->block1(scratch, scratch, keys->key1);
    for (size_t i = 0; i < 16; i++) {
      out[i] = scratch[i] ^ t[i];
    }
    xts128_double(t);
  }
  OPENSSL_cleanse(scratch, sizeof(scratch));
}

int CRYPTO_xts128_encrypt(const xts128_keys *keys, const uint8_t iv[16], const uint8_t *in,
                          uint8_t *out, size_t len, int enc) {
  return xts128_run(xts_generic_blocks, keys, keys->block2, keys->key2, iv, in, out, len, enc);
}
