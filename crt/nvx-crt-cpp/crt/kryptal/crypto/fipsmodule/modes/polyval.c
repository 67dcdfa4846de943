/* POLYVAL (RFC 8452) on top of the GHASH functions, through the byte-reversal relation of
 * that RFC's appendix A. */

#include "internal.h"

#include "../../internal.h"

static void byte_reverse(uint8_t b[16]) {
  for (int i = 0; i < 8; i++) {
    const uint8_t t = b[i];
    b[i] = b[15 - i];
    b[15 - i] = t;
  }
}

void CRYPTO_POLYVAL_init(struct polyval_ctx *ctx, const uint8_t key[16]) {
  uint8_t H[16];
  memcpy(H, key, 16);
  byte_reverse(H);
  /* Multiply by x in GHASH's bit order: a right shift, folding the bit shifted out. */
  const uint8_t carry = H[15] & 1;
  for (int i = 15; i > 0; i--) {
    H[i] = (uint8_t)((H[i] >> 1) | (H[i - 1] << 7));
  }
  H[0] >>= 1;
  H[0] ^= (uint8_t)(0 - carry) & 0xe1;
  int is_avx;
  CRYPTO_ghash_init(&ctx->gmult, &ctx->ghash, ctx->hash_table, &is_avx, H);
  OPENSSL_cleanse(H, sizeof(H));
  OPENSSL_memset(ctx->accumulator, 0, sizeof(ctx->accumulator));
}

void CRYPTO_POLYVAL_update_blocks(struct polyval_ctx *ctx, const uint8_t *in, size_t in_len) {
  uint8_t buf[32 * 16];
  while (in_len > 0) {
    size_t todo = in_len;
    if (todo > sizeof(buf)) {
      todo = sizeof(buf);
    }
    todo &= ~(size_t)15;
    if (todo == 0) {
      break; /* only whole blocks are hashed */
    }
    memcpy(buf, in, todo);
    in += todo;
    in_len -= todo;
    for (size_t i = 0; i < todo; i += 16) {
      byte_reverse(buf + i);
    }
    ctx->ghash(ctx->accumulator, ctx->hash_table, buf, todo);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

void CRYPTO_POLYVAL_finish(const struct polyval_ctx *ctx, uint8_t out[16]) {
  memcpy(out, ctx->accumulator, 16);
  byte_reverse(out);
}
