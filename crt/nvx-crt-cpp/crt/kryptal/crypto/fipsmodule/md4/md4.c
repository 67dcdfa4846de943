/* MD4 (RFC 1320). */

#include <openssl/md4.h>

#include "../../internal.h"
#include "../digest/md32_common.h"

/* Computes MD4 digests, either in one call or incrementally. A context is initialised, fed any
   number of times and then finalised, and the chaining words, partial block and bit count carried
   in it link those calls. The shared md32 helpers do the buffering and padding and call back into
   the compression function, which is declared ahead of its definition for that purpose. */
void md4_block_data_order(uint32_t *state, const uint8_t *data, size_t num);

int MD4_Init(MD4_CTX *md4) {
  OPENSSL_memset(md4, 0, sizeof(MD4_CTX));
  md4->h[0] = 0x67452301UL;
  md4->h[1] = 0xefcdab89UL;
  md4->h[2] = 0x98badcfeUL;
  md4->h[3] = 0x10325476UL;
  return 1;
}

uint8_t *MD4(const uint8_t *data, size_t len, uint8_t out[MD4_DIGEST_LENGTH]) {
  MD4_CTX ctx;
  MD4_Init(&ctx);
  MD4_Update(&ctx, data, len);
  MD4_Final(out, &ctx);
  return out;
}

/* Compresses one block straight into the chaining words; the bit count and buffered bytes stay as
   they were, so a later MD4_Final does not count this block in the length. */
void MD4_Transform(MD4_CTX *c, const uint8_t data[MD4_CBLOCK]) {
  md4_block_data_order(c->h, data, 1);
}

int MD4_Update(MD4_CTX *c, const void *data, size_t len) {
  crypto_md32_update(md4_block_data_order, c->h, c->block, MD4_CBLOCK, &c->block_fill,
                     &c->bit_count_lo, &c->bit_count_hi, data, len);
  return 1;
}

int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX *c) {
  crypto_md32_final(md4_block_data_order, c->h, c->block, MD4_CBLOCK, &c->block_fill,
                    c->bit_count_lo, c->bit_count_hi, /*is_big_endian=*/0);
  for (size_t i = 0; i < 4; i++) {
    CRYPTO_store_u32_le(out + 4 * i, c->h[i]);
  }
  return 1;
}

#define F(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
/* Bitwise majority: b=1, c=0, d=1 gives 1. */
#define G(b, c, d) (((b) & (c)) | ((b) & (d)) | ((c) & (d)))
#define H(b, c, d) ((b) ^ (c) ^ (d))

#define R0(a, b, c, d, k, s) a = CRYPTO_rotl_u32(a + F(b, c, d) + X[k], s)
#define R1(a, b, c, d, k, s) a = CRYPTO_rotl_u32(a + G(b, c, d) + X[k] + 0x5a827999UL, s)
#define R2(a, b, c, d, k, s) a = CRYPTO_rotl_u32(a + H(b, c, d) + X[k] + 0x6ed9eba1UL, s)

void md4_block_data_order(uint32_t *state, const uint8_t *data, size_t num) {
  while (num-- > 0) {
    uint32_t X[16];
    for (int i = 0; i < 16; i++) {
      X[i] = CRYPTO_load_u32_le(data + 4 * i);
    }
    uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    for (int i = 0; i < 16; i += 4) {
      R0(A, B, C, D, i, 3);
      R0(D, A, B, C, i + 1, 7);
      R0(C, D, A, B, i + 2, 11);
      R0(B, C, D, A, i + 3, 19);
    }
    for (int i = 0; i < 4; i++) {
      R1(A, B, C, D, i, 3);
      R1(D, A, B, C, i + 4, 5);
      R1(C, D, A, B, i + 8, 9);
      R1(B, C, D, A, i + 12, 13);
    }
    /* The third round takes words in bit-reversed order: with the offsets 0, 8, 4, 12 below, the
       passes read 0 8 4 12, 2 10 6 14, 1 9 5 13, 3 11 7 15. */
    static const int kOrder[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; j++) {
      const int i = kOrder[j];
      R2(A, B, C, D, i, 3);
      R2(D, A, B, C, i + 8, 9);
      R2(C, D, A, B, i + 4, 11);
      R2(B, C, D, A, i + 12, 15);
    }
    /* Adding the block's input state chains it to the previous blocks. */
    state[0] += A;
    state[1] += B;
    state[2] += C;
    state[3] += D;
    data += MD4_CBLOCK;
  }
}
