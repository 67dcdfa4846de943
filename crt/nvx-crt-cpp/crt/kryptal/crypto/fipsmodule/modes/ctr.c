/* Counter mode, with a 128-bit counter over a block function or a 32-bit counter over a
 * multi-block kernel; both give the result of a full 128-bit big-endian counter. */

#include "internal.h"

#include "../../internal.h"

/* Adds one to the big-endian number in |counter|[0..len). */
static void ctr_increment(uint8_t *counter, size_t len) {
  uint32_t carry = 1;
  for (size_t i = len; i > 0; i--) {
    carry += counter[i - 1];
    counter[i - 1] = (uint8_t)carry;
    carry >>= 8;
  }
}

void CRYPTO_ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                           uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num,
                           block128_fn block) {
  unsigned n = *num;
  crypto_xor_leftover(&in, &out, &len, ecount_buf, &n);
  while (len >= 16) {
    (*block)(ivec, ecount_buf, key);
    ctr_increment(ivec, 16);
    for (size_t i = 0; i < 16; i++) {
      out[i] = in[i] ^ ecount_buf[i];
    }
    len -= 16;
    out += 16;
    in += 16;
    n = 0;
  }
  if (len > 0) {
    (*block)(ivec, ecount_buf, key);
    ctr_increment(ivec, 16);
    n = crypto_xor_tail(in, out, len, ecount_buf);
  }
  *num = n;
}

void CRYPTO_ctr128_encrypt_ctr32(const uint8_t *in, uint8_t *out, size_t len, const void *key,
                                 uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num,
                                 ctr32_blocks_fn func) {
  unsigned n = *num;
  crypto_xor_leftover(&in, &out, &len, ecount_buf, &n);
  uint32_t ctr32 = CRYPTO_load_u32_be(ivec + 12);
  while (len >= 16) {
    size_t blocks = len / 16;
    /* Keeps every run well inside 32 bits. */
    if (blocks > (UINT64_C(1) << 28)) {
      blocks = (size_t)1 << 28;
    }
    /* A run never crosses the wrap of the low 32 bits: the kernels do not carry. */
    ctr32 += (uint32_t)blocks;
    if (ctr32 < blocks) {
      blocks -= ctr32;
      ctr32 = 0;
    }
    (*func)(in, out, blocks, key, ivec);
    CRYPTO_store_u32_be(ivec + 12, ctr32);
    if (ctr32 == 0) {
      ctr_increment(ivec, 12);
    }
    blocks *= 16;
    len -= blocks;
    out += blocks;
    in += blocks;
  }
  if (len > 0) {
    OPENSSL_memset(ecount_buf, 0, 16);
    (*func)(ecount_buf, ecount_buf, 1, key, ivec);
    ++ctr32;
    CRYPTO_store_u32_be(ivec + 12, ctr32);
    if (ctr32 == 0) {
      ctr_increment(ivec, 12);
    }
    n = crypto_xor_tail(in, out, len, ecount_buf);
  }
  *num = n;
}
