/* The SHA-512 family over the dispatched block function. */

#include <openssl/sha.h>

#include "../../internal.h"
#include "internal.h"

/* Computes SHA-384, SHA-512, SHA-512/224 and SHA-512/256, which share one context type, one update
   and one final routine and differ in initial words and output length. SHA512_Update counts bits
   in a 128-bit pair, buffers a partial block and sends whole blocks to sha512_block_data_order.
   sha512_final_impl adds the padding and length, then writes as much of the state as the digest
   needs. An init call must come first, and another is needed before a finished context hashes a
   new message. */
int SHA384_Init(SHA512_CTX *sha) {
  sha->h[0] = UINT64_C(0xcbbb9d5dc1059ed8);
  sha->h[1] = UINT64_C(0x629a292a367cd507);
  sha->h[2] = UINT64_C(0x9159015a3070dd17);
  sha->h[3] = UINT64_C(0x152fecd8f70e5939);
  sha->h[4] = UINT64_C(0x67332667ffc00b31);
  sha->h[5] = UINT64_C(0x8eb44a8768581511);
  sha->h[6] = UINT64_C(0xdb0c2e0d64f98fa7);
  sha->h[7] = UINT64_C(0x47b5481dbefa4fa4);
  sha->bit_count_lo = 0;
  sha->bit_count_hi = 0;
  sha->block_fill = 0;
  sha->digest_len = SHA384_DIGEST_LENGTH;
  return 1;
}

int SHA512_Init(SHA512_CTX *sha) {
  sha->h[0] = UINT64_C(0x6a09e667f3bcc908);
  sha->h[1] = UINT64_C(0xbb67ae8584caa73b);
  sha->h[2] = UINT64_C(0x3c6ef372fe94f82b);
  sha->h[3] = UINT64_C(0xa54ff53a5f1d36f1);
  sha->h[4] = UINT64_C(0x510e527fade682d1);
  sha->h[5] = UINT64_C(0x9b05688c2b3e6c1f);
  sha->h[6] = UINT64_C(0x1f83d9abfb41bd6b);
  sha->h[7] = UINT64_C(0x5be0cd19137e2179);
  sha->bit_count_lo = 0;
  sha->bit_count_hi = 0;
  /* The block buffer itself is not cleared: bytes from block_fill onwards are written before they
     are compressed. */
  sha->block_fill = 0;
  sha->digest_len = SHA512_DIGEST_LENGTH;
  return 1;
}

int SHA512_224_Init(SHA512_CTX *sha) {
  sha->h[0] = UINT64_C(0x8c3d37c819544da2);
  sha->h[1] = UINT64_C(0x73e1996689dcd4d6);
  sha->h[2] = UINT64_C(0x1dfab7ae32ff9c82);
  sha->h[3] = UINT64_C(0x679dd514582f9fcf);
  sha->h[4] = UINT64_C(0x0f6d2b697bd44da8);
  sha->h[5] = UINT64_C(0x77e36f7304c48942);
  sha->h[6] = UINT64_C(0x3f9d85a86a1d36c8);
  sha->h[7] = UINT64_C(0x1112e6ad91d692a1);
  sha->bit_count_lo = 0;
  sha->bit_count_hi = 0;
  sha->block_fill = 0;
  sha->digest_len = SHA512_224_DIGEST_LENGTH;
  return 1;
}

int SHA512_256_Init(SHA512_CTX *sha) {
  sha->h[0] = UINT64_C(0x22312194fc2bf72c);
  sha->h[1] = UINT64_C(0x9f555fa3c84c64c2);
  sha->h[2] = UINT64_C(0x2393b86b6f53b151);
  sha->h[3] = UINT64_C(0x963877195940eabd);
  sha->h[4] = UINT64_C(0x96283ee2a88effe3);
  sha->h[5] = UINT64_C(0xbe5e1e2553863992);
  sha->h[6] = UINT64_C(0x2b0199fc2c85b8aa);
  sha->h[7] = UINT64_C(0x0eb72ddc81c52ca2);
  sha->bit_count_lo = 0;
  sha->bit_count_hi = 0;
  sha->block_fill = 0;
  sha->digest_len = SHA512_256_DIGEST_LENGTH;
  return 1;
}

/* Resumes from eight big-endian words and a count of bits already hashed. All 64 bytes of h are
   read even for the shorter digests, because truncation happens only at output. */
static int sha512_init_from_state_impl(SHA512_CTX *sha, int md_len, const uint8_t *h,
                                       uint64_t n) {
  /* Blocks are 1024 bits, so n = 2048 resumes after two blocks, while n = 1000 is refused before
     sha is changed. */
  if (n % ((uint64_t)SHA512_CBLOCK * 8) != 0) {
    return 0;
  }
  OPENSSL_memset(sha, 0, sizeof(SHA512_CTX));
  sha->digest_len = (uint32_t)md_len;
  for (size_t i = 0; i < 8; i++) {
    sha->h[i] = CRYPTO_load_u64_be(h + 8 * i);
  }
  sha->bit_count_lo = n;
  /* n has only 64 bits; the matching export refuses a state whose high count is not zero. */
  sha->bit_count_hi = 0;
  return 1;
}

int SHA384_Init_from_state(SHA512_CTX *sha, const uint8_t h[SHA384_CHAINING_LENGTH],
                           uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA384_DIGEST_LENGTH, h, n);
}
int SHA512_Init_from_state(SHA512_CTX *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                           uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA512_DIGEST_LENGTH, h, n);
}
int SHA512_224_Init_from_state(SHA512_CTX *sha, const uint8_t h[SHA512_224_CHAINING_LENGTH],
                               uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA512_224_DIGEST_LENGTH, h, n);
}
int SHA512_256_Init_from_state(SHA512_CTX *sha, const uint8_t h[SHA512_256_CHAINING_LENGTH],
                               uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA512_256_DIGEST_LENGTH, h, n);
}

uint8_t *SHA384(const uint8_t *data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]) {
  SHA512_CTX ctx;
  SHA384_Init(&ctx);
  SHA512_Update(&ctx, data, len);
  /* The only failure is a NULL out, reported after the message has been compressed. The context is
     wiped in either case, since it holds state derived from the input. */
  int ok = sha512_final_impl(out, SHA384_DIGEST_LENGTH, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : NULL;
}

uint8_t *SHA512(const uint8_t *data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]) {
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  SHA512_Update(&ctx, data, len);
  int ok = sha512_final_impl(out, SHA512_DIGEST_LENGTH, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : NULL;
}

uint8_t *SHA512_224(const uint8_t *data, size_t len, uint8_t out[SHA512_224_DIGEST_LENGTH]) {
  SHA512_CTX ctx;
  SHA512_224_Init(&ctx);
  SHA512_Update(&ctx, data, len);
  int ok = sha512_final_impl(out, SHA512_224_DIGEST_LENGTH, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : NULL;
}

uint8_t *SHA512_256(const uint8_t *data, size_t len, uint8_t out[SHA512_256_DIGEST_LENGTH]) {
  SHA512_CTX ctx;
  SHA512_256_Init(&ctx);
  SHA512_Update(&ctx, data, len);
  int ok = sha512_final_impl(out, SHA512_256_DIGEST_LENGTH, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : NULL;
}

/* Changes only the chaining words; the bit count and buffer stay as they were. */
void SHA512_Transform(SHA512_CTX *c, const uint8_t block[SHA512_CBLOCK]) {
  sha512_block_data_order(c->h, block, 1);
}

/* Keeps block_fill below 128 between calls: a block is compressed as soon as it fills, so the
   final step has room for at least one padding byte. */
int SHA512_Update(SHA512_CTX *c, const void *in_data, size_t len) {
  const uint8_t *data = in_data;
  if (len == 0) {
    return 1;
  }
  /* The shift turns bytes into bits modulo 2^64; a sum smaller than the old count means that the
     addition wrapped, and a carry goes into the high word. */
  uint64_t l = c->bit_count_lo + (((uint64_t)len) << 3);
  if (l < c->bit_count_lo) {
    c->bit_count_hi++;
  }
  /* These are the three top bits that the shift pushed out: a len of 2^61 bytes adds 0 to the low
     word and 1 here. */
  c->bit_count_hi += (uint64_t)len >> 61;
  c->bit_count_lo = l;

  uint8_t *p = c->block;
  if (c->block_fill != 0) {
    /* Room left in the buffer. With 100 bytes held and 50 arriving, n is 28: those complete the
       block, and the other 22 are buffered below. */
    size_t n = SHA512_CBLOCK - c->block_fill;
    /* Strictly less, so input that exactly fills the block is compressed now rather than left
       waiting. */
    if (len < n) {
      OPENSSL_memcpy(p + c->block_fill, data, len);
      c->block_fill += (uint32_t)len;
      return 1;
    }
    OPENSSL_memcpy(p + c->block_fill, data, n);
    c->block_fill = 0;
    len -= n;
    data += n;
    sha512_block_data_order(c->h, p, 1);
    OPENSSL_memset(p, 0, SHA512_CBLOCK);
  }

  /* Whole blocks are compressed from the caller's memory without a copy. The test also keeps a
     block count of zero from the kernels, which need at least one. */
  if (len >= SHA512_CBLOCK) {
    sha512_block_data_order(c->h, data, len / SHA512_CBLOCK);
    /* The pointer must move before len is reduced: for 300 bytes it advances by 256, and then 44
       remain. */
    data += len - (len % SHA512_CBLOCK);
    len %= SHA512_CBLOCK;
  }

  if (len != 0) {
    OPENSSL_memcpy(p, data, len);
    c->block_fill = (uint32_t)len;
  }
  return 1;
}

int SHA384_Update(SHA512_CTX *sha, const void *data, size_t len) {
  return SHA512_Update(sha, data, len);
}
int SHA512_224_Update(SHA512_CTX *sha, const void *data, size_t len) {
  return SHA512_Update(sha, data, len);
}
int SHA512_256_Update(SHA512_CTX *sha, const void *data, size_t len) {
  return SHA512_Update(sha, data, len);
}

/* Pads, compresses and writes md_len bytes of the state. md_len is taken as given and not compared
   with digest_len. */
int sha512_final_impl(uint8_t *out, size_t md_len, SHA512_CTX *sha) {
  uint8_t *p = sha->block;
  size_t n = sha->block_fill;

  p[n] = 0x80;
  n++;
  /* The last 16 bytes are reserved for the bit count. With 111 bytes buffered, the 0x80 brings n
     to 112 and one block is enough; with 112, n is 113, so this block is zero-filled and
     compressed and the length goes into a second one. */
  if (n > SHA512_CBLOCK - 16) {
    OPENSSL_memset(p + n, 0, SHA512_CBLOCK - n);
    n = 0;
    sha512_block_data_order(sha->h, p, 1);
  }
  OPENSSL_memset(p + n, 0, SHA512_CBLOCK - 16 - n);
  CRYPTO_store_u64_be(p + SHA512_CBLOCK - 16, sha->bit_count_hi);
  CRYPTO_store_u64_be(p + SHA512_CBLOCK - 8, sha->bit_count_lo);
  sha512_block_data_order(sha->h, p, 1);
  /* Nothing of the message is left in the buffer once it is compressed. */
  sha->block_fill = 0;
  OPENSSL_memset(p, 0, SHA512_CBLOCK);

  if (out == NULL) {
    return 0;
  }
  /* Whole words only: 8 for SHA-512, 6 for SHA-384, 4 for SHA-512/256 and 3 for SHA-512/224, whose
     remaining 4 bytes follow below. */
  const size_t out_words = md_len / 8;
  for (size_t i = 0; i < out_words; i++) {
    CRYPTO_store_u64_be(out, sha->h[i]);
    out += 8;
  }
  if (md_len == SHA512_224_DIGEST_LENGTH) {
    /* SHA-512/224 ends in the middle of a word: its four most significant bytes. */
    uint64_t t = sha->h[out_words];
    out[0] = (uint8_t)(t >> 56);
    out[1] = (uint8_t)(t >> 48);
    out[2] = (uint8_t)(t >> 40);
    out[3] = (uint8_t)(t >> 32);
  }
  return 1;
}

int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX *sha) {
  return sha512_final_impl(out, SHA384_DIGEST_LENGTH, sha);
}
/* The length comes from the context, so one started by SHA384_Init yields 48 bytes here, not 64. */
int SHA512_Final(uint8_t out[SHA512_DIGEST_LENGTH], SHA512_CTX *sha) {
  return sha512_final_impl(out, sha->digest_len, sha);
}
int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX *sha) {
  return sha512_final_impl(out, SHA512_224_DIGEST_LENGTH, sha);
}
int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX *sha) {
  return sha512_final_impl(out, SHA512_256_DIGEST_LENGTH, sha);
}

static int sha512_get_state_impl(SHA512_CTX *ctx, uint8_t *out_h, uint64_t *out_n) {
  /* Export needs an empty buffer and a count that fits in out_n, so messages of 2^64 bits or more
     are refused. */
  if (ctx->bit_count_lo % ((uint64_t)SHA512_CBLOCK * 8) != 0 || ctx->bit_count_hi != 0) {
    return 0;
  }
  for (size_t i = 0; i < 8; i++) {
    CRYPTO_store_u64_be(out_h + 8 * i, ctx->h[i]);
  }
  *out_n = ctx->bit_count_lo;
  return 1;
}

int SHA384_get_state(SHA512_CTX *ctx, uint8_t out_h[SHA384_CHAINING_LENGTH], uint64_t *out_n) {
  return sha512_get_state_impl(ctx, out_h, out_n);
}
int SHA512_get_state(SHA512_CTX *ctx, uint8_t out_h[SHA512_CHAINING_LENGTH], uint64_t *out_n) {
  return sha512_get_state_impl(ctx, out_h, out_n);
}
int SHA512_224_get_state(SHA512_CTX *ctx, uint8_t out_h[SHA512_224_CHAINING_LENGTH],
                         uint64_t *out_n) {
  return sha512_get_state_impl(ctx, out_h, out_n);
}
int SHA512_256_get_state(SHA512_CTX *ctx, uint8_t out_h[SHA512_256_CHAINING_LENGTH],
                         uint64_t *out_n) {
  return sha512_get_state_impl(ctx, out_h, out_n);
}
