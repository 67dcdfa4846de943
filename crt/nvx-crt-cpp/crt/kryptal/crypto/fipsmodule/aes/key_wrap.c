/* AES key wrap (RFC 3394) and key wrap with padding (RFC 5649). */

#include <openssl/aes.h>

#include <limits.h>

#include "internal.h"

/* Wraps key material under an AES key and unwraps it again, mixing an eight-byte integrity value
   through six passes over the data. The padded forms build that value from a constant and the byte
   length, so their input need not be a multiple of eight bytes. Both unwrap functions share a core
   that recovers the value without judging it; they check it themselves and erase the output on a
   mismatch. */
static const uint8_t kDefaultIV[8] = {0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6};
static const uint8_t kPaddingConstant[4] = {0xa6, 0x59, 0x59, 0xa6};

static const unsigned kBound = 6;

int AES_wrap_key(const AES_KEY *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                 size_t in_len) {
  if (in_len < 16 || in_len > INT_MAX - 8 || in_len % 8 != 0) {
    return -1;
  }
  if (iv == NULL) {
    iv = kDefaultIV;
  }
  /* The passes work in place behind the slot for the integrity value, so out needs in_len + 8
     bytes; memmove allows in and out to overlap. */
  OPENSSL_memmove(out + 8, in, in_len);
  uint8_t A[AES_BLOCK_SIZE];
  memcpy(A, iv, 8);
  const size_t n = in_len / 8;
  for (unsigned j = 0; j < kBound; j++) {
    for (size_t i = 1; i <= n; i++) {
      memcpy(A + 8, out + 8 * i, 8);
      AES_encrypt(A, A, key);
      /* Step number across all passes: with n = 2 it runs from 1 to 12. The length limit keeps it
         within 32 bits. */
      const uint32_t t = (uint32_t)(n * j + i);
      A[7] ^= t & 0xff;
      A[6] ^= (t >> 8) & 0xff;
      A[5] ^= (t >> 16) & 0xff;
      A[4] ^= (t >> 24) & 0xff;
      memcpy(out + 8 * i, A + 8, 8);
    }
  }
  memcpy(out, A, 8);
  OPENSSL_cleanse(A, sizeof(A));
  return (int)in_len + 8;
}

int aes_unwrap_key_inner(const AES_KEY *key, uint8_t *out, uint8_t out_iv[8],
                         const uint8_t *in, size_t in_len) {
  if (in_len < 24 || in_len > INT_MAX || in_len % 8 != 0) {
    return 0;
  }
  uint8_t A[AES_BLOCK_SIZE];
  memcpy(A, in, 8);
  OPENSSL_memmove(out, in + 8, in_len - 8);
  const size_t n = (in_len / 8) - 1;
  /* Decrementing j from 0 wraps to a value above kBound, which ends the loop after pass 0. */
  for (unsigned j = kBound - 1; j < kBound; j--) {
    for (size_t i = n; i > 0; i--) {
      /* The wrap steps are undone last to first, from 6n down to 1, and the number comes off
         before decryption because wrapping applied it after encryption. */
      const uint32_t t = (uint32_t)(n * j + i);
      A[7] ^= t & 0xff;
      A[6] ^= (t >> 8) & 0xff;
      A[5] ^= (t >> 16) & 0xff;
      A[4] ^= (t >> 24) & 0xff;
      memcpy(A + 8, out + 8 * (i - 1), 8);
      AES_decrypt(A, A, key);
      memcpy(out + 8 * (i - 1), A + 8, 8);
    }
  }
  memcpy(out_iv, A, 8);
  OPENSSL_cleanse(A, sizeof(A));
  return 1;
}

int AES_unwrap_key(const AES_KEY *key, const uint8_t *iv, uint8_t *out, const uint8_t *in,
                   size_t in_len) {
  uint8_t calculated_iv[8];
  if (!aes_unwrap_key_inner(key, out, calculated_iv, in, in_len)) {
    return -1;
  }
  if (iv == NULL) {
    iv = kDefaultIV;
  }
  if (CRYPTO_memcmp(calculated_iv, iv, 8) != 0) {
    /* A failed integrity check must not leave the unwrapped key behind. */
    OPENSSL_cleanse(out, in_len - 8);
    return -1;
  }
  return (int)in_len - 8;
}

int AES_wrap_key_padded(const AES_KEY *key, uint8_t *out, size_t *out_len, size_t max_out,
                        const uint8_t *in, size_t in_len) {
  *out_len = 0;
  /* Rounded up without overflow: in_len is at most 2^32 - 1 once checked. */
  if (in_len == 0 || in_len > UINT32_MAX) {
    return 0;
  }
  const size_t padded_len = (in_len + 7) & ~(size_t)7;
  if (max_out < padded_len + 8) {
    return 0;
  }
  uint8_t block[AES_BLOCK_SIZE];
  memcpy(block, kPaddingConstant, 4);
  CRYPTO_store_u32_be(block + 4, (uint32_t)in_len);
  /* AES_wrap_key refuses fewer than 16 bytes, so up to 8 bytes share a single block with the
     prefix. */
  if (in_len <= 8) {
    memset(block + 8, 0, 8);
    memcpy(block + 8, in, in_len);
    AES_encrypt(block, out, key);
    OPENSSL_cleanse(block, sizeof(block));
    *out_len = AES_BLOCK_SIZE;
    return 1;
  }
  uint8_t *padded = OPENSSL_malloc(padded_len);
  if (padded == NULL) {
    return 0;
  }
  /* Padding is at most 7 bytes, so clearing the last 8 before the copy covers it. */
  memset(padded + padded_len - 8, 0, 8);
  memcpy(padded, in, in_len);
  const int ret = AES_wrap_key(key, block, out, padded, padded_len);
  OPENSSL_free(padded);
  if (ret < 0) {
    return 0;
  }
  *out_len = (size_t)ret;
  return 1;
}

/* All-ones when |a| equals |b|, else zero; no branch on the values. */
static inline size_t ct_eq_mask(size_t a, size_t b) {
  size_t x = a ^ b;
  return ((x | (0 - x)) >> (sizeof(size_t) * 8 - 1)) - 1;
}

int AES_unwrap_key_padded(const AES_KEY *key, uint8_t *out, size_t *out_len, size_t max_out,
                          const uint8_t *in, size_t in_len) {
  *out_len = 0;
  /* The first test keeps in_len - 8 from underflowing. Room is needed for the padded length, since
     padding is written to out too. */
  if (in_len < AES_BLOCK_SIZE || max_out < in_len - 8) {
    return 0;
  }
  uint8_t iv[8];
  if (in_len == AES_BLOCK_SIZE) {
    uint8_t block[AES_BLOCK_SIZE];
    AES_decrypt(in, block, key);
    memcpy(iv, block, 8);
    memcpy(out, block + 8, 8);
    OPENSSL_cleanse(block, sizeof(block));
  } else if (!aes_unwrap_key_inner(key, out, iv, in, in_len)) {
    return 0;
  }

  /* Each check only clears bits of ok, so the outcome of one does not cut short the rest. */
  size_t ok = ct_eq_mask(CRYPTO_memcmp(iv, kPaddingConstant, 4), 0);
  const size_t claimed_len = CRYPTO_load_u32_be(iv + 4);
  ok &= ~ct_eq_mask(claimed_len, 0);
  /* The claimed length must round up to the unwrapped size: for in_len 32, 17 to 24 pass, as (20 -
     1) >> 3 and 23 >> 3 are both 2. */
  ok &= ct_eq_mask((claimed_len - 1) >> 3, (in_len - 9) >> 3);
  /* The pad bytes: of the seven positions that can be padding, those at or past the claimed
   * length must be zero. */
  for (size_t i = in_len - 15; i < in_len - 8; i++) {
    /* in_position_is_pad is all-ones when i >= claimed_len. */
    const size_t in_pad = ((i - claimed_len) >> (sizeof(size_t) * 8 - 1)) - 1;
    ok &= ~(in_pad & ~ct_eq_mask(out[i], 0));
  }
  *out_len = claimed_len & ok;
  if (!ok) {
    /* Nothing of a failed unwrap is left for the caller to misuse. */
    OPENSSL_cleanse(out, in_len - 8);
  }
  return (int)(ok & 1);
}
