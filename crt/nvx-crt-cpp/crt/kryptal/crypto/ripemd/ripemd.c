/* RIPEMD-160. */

#include <openssl/ripemd.h>

#include "../internal.h"
#include "../fipsmodule/digest/md32_common.h"

/* Declared ahead because the update and final steps hand it to the shared MD32 helpers, which do
   the buffering and padding and call it on whole blocks. */
void ripemd160_block_data_order(uint32_t *state, const uint8_t *data, size_t num);

int RIPEMD160_Init(RIPEMD160_CTX *ctx) {
  OPENSSL_memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301UL;
  ctx->h[1] = 0xefcdab89UL;
  ctx->h[2] = 0x98badcfeUL;
  ctx->h[3] = 0x10325476UL;
  ctx->h[4] = 0xc3d2e1f0UL;
  return 1;
}

int RIPEMD160_Update(RIPEMD160_CTX *c, const void *data, size_t len) {
  crypto_md32_update(ripemd160_block_data_order, c->h, c->block, RIPEMD160_CBLOCK,
                     &c->block_fill, &c->bit_count_lo, &c->bit_count_hi, data, len);
  return 1;
}

/* The length and the digest words are both written little-endian, matching how the block function
   loads its input. */
int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX *c) {
  crypto_md32_final(ripemd160_block_data_order, c->h, c->block, RIPEMD160_CBLOCK,
                    &c->block_fill, c->bit_count_lo, c->bit_count_hi, /*is_big_endian=*/0);
  for (size_t i = 0; i < 5; i++) {
    CRYPTO_store_u32_le(out + 4 * i, c->h[i]);
  }
  return 1;
}

uint8_t *RIPEMD160(const uint8_t *data, size_t len, uint8_t out[RIPEMD160_DIGEST_LENGTH]) {
  RIPEMD160_CTX ctx;
  RIPEMD160_Init(&ctx);
  RIPEMD160_Update(&ctx, data, len);
  RIPEMD160_Final(out, &ctx);
  return out;
}

/* Message word read at each step, one row per 16-step round: kR for the left line and kRp for the
   right. Each row uses all 16 words once. */
static const uint8_t kR[80] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
    3, 10, 14, 4, 9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
    4, 0, 5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
static const uint8_t kRp[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
/* Left-rotation counts per step, with kS for the left line and kSp for the right. */
static const uint8_t kS[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
static const uint8_t kSp[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
    8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
static const uint32_t kK[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
static const uint32_t kKp[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

/* Picks the round function from j / 16. The right line passes 79 - j and so runs the functions in
   reverse: its step 0 gives 79 >> 4 = 4, the default case, while the left line starts with case 0. */
static inline uint32_t ripemd_f(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j >> 4) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

/* Runs two independent 80-step lines over each block, both starting from the current state, and
   then adds both results into it. */
void ripemd160_block_data_order(uint32_t *h, const uint8_t *data, size_t num) {
  while (num-- > 0) {
    uint32_t X[16];
    for (int i = 0; i < 16; i++) {
      X[i] = CRYPTO_load_u32_le(data + 4 * i);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    uint32_t ap = a, bp = b, cp = c, dp = d, ep = e;
    for (int j = 0; j < 80; j++) {
      /* The rotation covers the sum without e, which is added afterwards; moving it inside would
         change the digest. */
      uint32_t t = CRYPTO_rotl_u32(a + ripemd_f(j, b, c, d) + X[kR[j]] + kK[j >> 4], kS[j]) + e;
      a = e;
      e = d;
      d = CRYPTO_rotl_u32(c, 10);
      c = b;
      b = t;
      t = CRYPTO_rotl_u32(ap + ripemd_f(79 - j, bp, cp, dp) + X[kRp[j]] + kKp[j >> 4], kSp[j]) +
          ep;
      ap = ep;
      ep = dp;
      dp = CRYPTO_rotl_u32(cp, 10);
      cp = bp;
      bp = t;
    }
    /* Each new word mixes a different old state word with one word from each line. The new h[0]
       waits in t because the old h[0] is still needed for h[4]. */
    uint32_t t = h[1] + c + dp;
    h[1] = h[2] + d + ep;
    h[2] = h[3] + e + ap;
    h[3] = h[4] + a + bp;
    h[4] = h[0] + b + cp;
    h[0] = t;
    data += RIPEMD160_CBLOCK;
  }
}
