/*
 * Implements the RC4 stream cipher: key setup shuffles a 256-entry permutation, and each processed
 * byte swaps two entries and is XORed with a third. Both indices are stored back after a call, so
 * successive calls continue one keystream, and the same routine encrypts and decrypts.
 */
#include <openssl/rc4.h>

void RC4_set_key(RC4_KEY *key, unsigned len, const uint8_t *key_data) {
  uint32_t *s = key->perm;
  key->index_i = 0;
  key->index_j = 0;
  for (uint32_t n = 0; n < 256; n++) {
    s[n] = n;
  }
  if (len == 0) {
    /* Nothing to cycle through: the identity state, and no key byte is read. */
    return;
  }
  uint32_t j = 0;
  unsigned k = 0;
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t a = s[n];
    j = (j + a + key_data[k]) & 0xff;
    s[n] = s[j];
    s[j] = a;
    if (++k == len) {
      k = 0;
    }
  }
}

void RC4(RC4_KEY *key, size_t len, const uint8_t *in, uint8_t *out) {
  uint32_t *s = key->perm;
  uint32_t i = key->index_i, j = key->index_j;
  for (size_t n = 0; n < len; n++) {
    i = (i + 1) & 0xff;
    uint32_t a = s[i];
    j = (j + a) & 0xff;
    uint32_t b = s[j];
    s[i] = b;
    s[j] = a;
    out[n] = in[n] ^ (uint8_t)s[(a + b) & 0xff];
  }
  key->index_i = i;
  key->index_j = j;
}

const char *RC4_options(void) { return "rc4(ptr,int)"; }
