/* SHA-224 and SHA-256 over the dispatched block function. */

#include <openssl/sha.h>

#include "../../internal.h"
#include "../digest/md32_common.h"
#include "internal.h"

/* Computes SHA-224 and SHA-256 on one context type and one code path. The two differ in their
   initial words and in digest_len, which the init call records and sha256_final_impl later checks.
   Updates go through the shared buffering code, which is given sha256_block_data_order to compress
   blocks; the final step turns the chaining words into big-endian bytes. Export and resume work on
   all eight words and only between blocks. */
int SHA224_Init(SHA256_CTX *sha) {
  OPENSSL_memset(sha, 0, sizeof(SHA256_CTX));
  sha->h[0] = 0xc1059ed8UL;
  sha->h[1] = 0x367cd507UL;
  sha->h[2] = 0x3070dd17UL;
  sha->h[3] = 0xf70e5939UL;
  sha->h[4] = 0xffc00b31UL;
  sha->h[5] = 0x68581511UL;
  sha->h[6] = 0x64f98fa7UL;
  sha->h[7] = 0xbefa4fa4UL;
  sha->digest_len = SHA224_DIGEST_LENGTH;
  return 1;
}

int SHA256_Init(SHA256_CTX *sha) {
  OPENSSL_memset(sha, 0, sizeof(SHA256_CTX));
  sha->h[0] = 0x6a09e667UL;
  sha->h[1] = 0xbb67ae85UL;
  sha->h[2] = 0x3c6ef372UL;
  sha->h[3] = 0xa54ff53aUL;
  sha->h[4] = 0x510e527fUL;
  sha->h[5] = 0x9b05688cUL;
  sha->h[6] = 0x1f83d9abUL;
  sha->h[7] = 0x5be0cd19UL;
  sha->digest_len = SHA256_DIGEST_LENGTH;
  return 1;
}

/* Both digest sizes load eight words (32 bytes) from h, because SHA-224 drops its last word only
   at output. The memset also leaves block_fill at zero, which matches a message that stops at a
   block boundary. */
static int sha256_init_from_state_impl(SHA256_CTX *sha, int md_len, const uint8_t *h,
                                       uint64_t n) {
  if (n % ((uint64_t)SHA256_CBLOCK * 8) != 0) {
    return 0;
  }
  OPENSSL_memset(sha, 0, sizeof(SHA256_CTX));
  sha->digest_len = (uint32_t)md_len;
  for (size_t i = 0; i < 8; i++) {
    sha->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  }
  /* The bit count is split in two halves: n = 2^32 + 512 gives hi = 1 and lo = 512. */
  sha->bit_count_hi = (uint32_t)(n >> 32);
  sha->bit_count_lo = (uint32_t)n;
  return 1;
}

int SHA224_Init_from_state(SHA256_CTX *sha, const uint8_t h[SHA224_CHAINING_LENGTH],
                           uint64_t n) {
  return sha256_init_from_state_impl(sha, SHA224_DIGEST_LENGTH, h, n);
}

int SHA256_Init_from_state(SHA256_CTX *sha, const uint8_t h[SHA256_CHAINING_LENGTH],
                           uint64_t n) {
  return sha256_init_from_state_impl(sha, SHA256_DIGEST_LENGTH, h, n);
}

uint8_t *SHA224(const uint8_t *data, size_t len, uint8_t out[SHA224_DIGEST_LENGTH]) {
  SHA256_CTX ctx;
  SHA224_Init(&ctx);
  SHA256_Update(&ctx, data, len);
  /* The result needs no check, since SHA224_Init has just set the digest_len that is compared. */
  sha256_final_impl(out, SHA224_DIGEST_LENGTH, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}

uint8_t *SHA256(const uint8_t *data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data, len);
  sha256_final_impl(out, SHA256_DIGEST_LENGTH, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}

void SHA256_Transform(SHA256_CTX *c, const uint8_t data[SHA256_CBLOCK]) {
  sha256_block_data_order(c->h, data, 1);
}

/* Compresses whole blocks directly, without counting their bits or touching the buffer, so a later
   final call would not include them in the length. */
void SHA256_TransformBlocks(SHA256_CTX *c, const uint8_t *data, size_t num_blocks) {
  /* The kernels test their counter after the first block, so a count of zero must not reach them. */
  if (num_blocks == 0) {
    return;
  }
  sha256_block_data_order(c->h, data, num_blocks);
}

int SHA256_Update(SHA256_CTX *c, const void *data, size_t len) {
  crypto_md32_update(sha256_block_data_order, c->h, c->block, SHA256_CBLOCK, &c->block_fill,
                     &c->bit_count_lo, &c->bit_count_hi, data, len);
  return 1;
}

int SHA224_Update(SHA256_CTX *ctx, const void *data, size_t len) {
  return SHA256_Update(ctx, data, len);
}

int sha256_final_impl(uint8_t *out, size_t md_len, SHA256_CTX *c) {
  crypto_md32_final(sha256_block_data_order, c->h, c->block, SHA256_CBLOCK, &c->block_fill,
                    c->bit_count_lo, c->bit_count_hi, /*is_big_endian=*/1);
  /* Stops a context from being finished as the other variant: after SHA224_Init, SHA256_Final
     returns 0 and leaves out unwritten. The padding has already been compressed by then, so the
     context can't be continued. */
  if (md_len != c->digest_len) {
    return 0;
  }
  /* Writes 7 words for SHA-224 and 8 for SHA-256. */
  for (size_t i = 0; i < md_len / 4; i++) {
    CRYPTO_store_u32_be(out + 4 * i, c->h[i]);
  }
  return 1;
}

int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX *c) {
  return sha256_final_impl(out, SHA256_DIGEST_LENGTH, c);
}

int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX *ctx) {
  return sha256_final_impl(out, SHA224_DIGEST_LENGTH, ctx);
}

static int sha256_get_state_impl(SHA256_CTX *ctx, uint8_t *out_h, uint64_t *out_n) {
  /* A multiple of 512 bits means that no message bytes are waiting in the buffer, which the
     exported words could not represent. */
  if (ctx->bit_count_lo % ((uint32_t)SHA256_CBLOCK * 8) != 0) {
    return 0;
  }
  for (size_t i = 0; i < 8; i++) {
    CRYPTO_store_u32_be(out_h + 4 * i, ctx->h[i]);
  }
  *out_n = (((uint64_t)ctx->bit_count_hi) << 32) | ctx->bit_count_lo;
  return 1;
}

int SHA224_get_state(SHA256_CTX *ctx, uint8_t out_h[SHA224_CHAINING_LENGTH], uint64_t *out_n) {
  return sha256_get_state_impl(ctx, out_h, out_n);
}

int SHA256_get_state(SHA256_CTX *ctx, uint8_t out_h[SHA256_CHAINING_LENGTH], uint64_t *out_n) {
  return sha256_get_state_impl(ctx, out_h, out_n);
}
