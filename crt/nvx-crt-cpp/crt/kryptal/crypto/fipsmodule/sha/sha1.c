/* SHA-1 over the dispatched block function. */

#include <openssl/sha.h>

#include "../../internal.h"
#include "../digest/md32_common.h"
#include "internal.h"

/* Computes SHA-1 in steps on a SHA_CTX. An init call sets the five chaining words, SHA1_Update
   passes input to the shared buffering code with sha1_block_data_order as its callback, and
   SHA1_Final writes the words out big-endian. The chaining state can also be exported and resumed
   later, but only at a block boundary. */
int SHA1_Init(SHA_CTX *sha) {
  OPENSSL_memset(sha, 0, sizeof(SHA_CTX));
  sha->h[0] = 0x67452301UL;
  sha->h[1] = 0xefcdab89UL;
  sha->h[2] = 0x98badcfeUL;
  sha->h[3] = 0x10325476UL;
  sha->h[4] = 0xc3d2e1f0UL;
  return 1;
}

int SHA1_Init_from_state(SHA_CTX *sha, const uint8_t h[SHA1_CHAINING_LENGTH], uint64_t n) {
  /* n counts bits, so it must be a multiple of 512: h holds no bytes of a partly filled block. On
     refusal sha is left untouched. */
  if (n % ((uint64_t)SHA_CBLOCK * 8) != 0) {
    return 0;
  }
  OPENSSL_memset(sha, 0, sizeof(SHA_CTX));
  for (size_t i = 0; i < 5; i++) {
    sha->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  }
  sha->bit_count_hi = (uint32_t)(n >> 32);
  sha->bit_count_lo = (uint32_t)n;
  return 1;
}

int SHA1_get_state(SHA_CTX *ctx, uint8_t out_h[SHA1_CHAINING_LENGTH], uint64_t *out_n) {
  /* The low word alone decides this, since 2^32 is itself a multiple of 512. */
  if (ctx->bit_count_lo % ((uint32_t)SHA_CBLOCK * 8) != 0) {
    return 0;
  }
  for (size_t i = 0; i < 5; i++) {
    CRYPTO_store_u32_be(out_h + 4 * i, ctx->h[i]);
  }
  *out_n = (((uint64_t)ctx->bit_count_hi) << 32) | ctx->bit_count_lo;
  return 1;
}

uint8_t *SHA1(const uint8_t *data, size_t len, uint8_t out[SHA_DIGEST_LENGTH]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, data, len);
  SHA1_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}

/* Compresses one block straight into h; neither the bit count nor the buffered bytes change. */
void SHA1_Transform(SHA_CTX *c, const uint8_t data[SHA_CBLOCK]) {
  sha1_block_data_order(c->h, data, 1);
}

int SHA1_Update(SHA_CTX *c, const void *data, size_t len) {
  crypto_md32_update(sha1_block_data_order, c->h, c->block, SHA_CBLOCK, &c->block_fill,
                     &c->bit_count_lo, &c->bit_count_hi, data, len);
  return 1;
}

int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA_CTX *c) {
  crypto_md32_final(sha1_block_data_order, c->h, c->block, SHA_CBLOCK, &c->block_fill,
                    c->bit_count_lo, c->bit_count_hi, /*is_big_endian=*/1);
  for (size_t i = 0; i < 5; i++) {
    CRYPTO_store_u32_be(out + 4 * i, c->h[i]);
  }
  return 1;
}
