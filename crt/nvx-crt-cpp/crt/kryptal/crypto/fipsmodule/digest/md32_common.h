#ifndef KRYPTAL_CRYPTO_FIPSMODULE_DIGEST_MD32_COMMON_H
#define KRYPTAL_CRYPTO_FIPSMODULE_DIGEST_MD32_COMMON_H

/* Buffering shared by the hashes with 64-byte blocks and a 64-bit bit count (MD4, MD5,
 * RIPEMD-160, SHA-1, SHA-256): partial head and tail in |block|, whole blocks straight from
 * the caller's buffer in one call of the block function. */

#include "../../internal.h"

typedef void (*crypto_md32_block_func)(uint32_t *state, const uint8_t *data, size_t num);

static inline void crypto_md32_update(crypto_md32_block_func block_func, uint32_t *h,
                                      uint8_t *block, size_t block_size, uint32_t *block_fill,
                                      uint32_t *bit_count_lo, uint32_t *bit_count_hi,
                                      const uint8_t *data, size_t len) {
  if (len == 0) {
    return;
  }
  uint32_t l = *bit_count_lo + (((uint32_t)len) << 3);
  if (l < *bit_count_lo) {
    (*bit_count_hi)++;
  }
  *bit_count_hi += (uint32_t)(len >> 29);
  *bit_count_lo = l;

  size_t n = *block_fill;
  if (n != 0) {
    if (len >= block_size || len + n >= block_size) {
      OPENSSL_memcpy(block + n, data, block_size - n);
      block_func(h, block, 1);
      n = block_size - n;
      data += n;
      len -= n;
      *block_fill = 0;
      OPENSSL_memset(block, 0, block_size);
    } else {
      OPENSSL_memcpy(block + n, data, len);
      *block_fill += (uint32_t)len;
      return;
    }
  }

  n = len / block_size;
  if (n > 0) {
    block_func(h, data, n);
    n *= block_size;
    data += n;
    len -= n;
  }

  if (len != 0) {
    *block_fill = (uint32_t)len;
    OPENSSL_memcpy(block, data, len);
  }
}

/* Pads the message and compresses the last block(s); the bit count goes big-endian (SHA) or
 * little-endian (MD4, MD5, RIPEMD-160) into the last eight bytes. */
static inline void crypto_md32_final(crypto_md32_block_func block_func, uint32_t *h,
                                     uint8_t *block, size_t block_size, uint32_t *block_fill,
                                     uint32_t bit_count_lo, uint32_t bit_count_hi,
                                     int is_big_endian) {
  size_t n = *block_fill;
  block[n] = 0x80;
  n++;
  if (n > block_size - 8) {
    OPENSSL_memset(block + n, 0, block_size - n);
    n = 0;
    block_func(h, block, 1);
  }
  OPENSSL_memset(block + n, 0, block_size - 8 - n);
  if (is_big_endian) {
    CRYPTO_store_u32_be(block + block_size - 8, bit_count_hi);
    CRYPTO_store_u32_be(block + block_size - 4, bit_count_lo);
  } else {
    CRYPTO_store_u32_le(block + block_size - 8, bit_count_lo);
    CRYPTO_store_u32_le(block + block_size - 4, bit_count_hi);
  }
  block_func(h, block, 1);
  *block_fill = 0;
  OPENSSL_memset(block, 0, block_size);
}

#endif
