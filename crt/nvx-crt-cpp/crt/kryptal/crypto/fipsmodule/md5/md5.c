/* MD5 (RFC 1321). */

#include <openssl/md5.h>

#include "../../internal.h"
#include "../digest/md32_common.h"

/* The compression function, in C: the same code on every processor. */
static void md5_block_data_order(uint32_t *state, const uint8_t *data, size_t num);

/* Zeroing the whole context also clears the bit count and the buffer fill, which MD5_Update relies
   on when it starts. */
int MD5_Init(MD5_CTX *md5) {
  OPENSSL_memset(md5, 0, sizeof(MD5_CTX));
  md5->h[0] = 0x67452301UL;
  md5->h[1] = 0xefcdab89UL;
  md5->h[2] = 0x98badcfeUL;
  md5->h[3] = 0x10325476UL;
  return 1;
}

/* Resumes hashing from a saved chaining value, where n is the number of bits already absorbed. It
   pairs with MD5_get_state, which writes the same format. */
int MD5_Init_from_state(MD5_CTX *md5, const uint8_t h[MD5_CHAINING_LENGTH], uint64_t n) {
  /* Only whole blocks can be resumed, since buffered bytes are not part of the saved state. With
     512-bit blocks, n = 1024 is accepted and n = 1000 returns 0 before the context is touched. */
  if (n % ((uint64_t)MD5_CBLOCK * 8) != 0) {
    return 0;
  }
  OPENSSL_memset(md5, 0, sizeof(MD5_CTX));
  for (size_t i = 0; i < 4; i++) {
    /* Chaining words travel big-endian, unlike the digest: 0x67452301 is the bytes 67 45 23 01
       here, but MD5_Final would write it as 01 23 45 67. The two forms are not interchangeable. */
    md5->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  }
  /* The count must be restored because the final padding encodes the total length, including the
     blocks hashed before the save. */
  md5->bit_count_hi = (uint32_t)(n >> 32);
  md5->bit_count_lo = (uint32_t)n;
  return 1;
}

/* Exports the chaining value and bit count without finalising, so the context can go on hashing.
   On a 0 return neither output has been written. */
int MD5_get_state(MD5_CTX *md5, uint8_t out_h[MD5_CHAINING_LENGTH], uint64_t *out_n) {
  /* The low word is enough for this test because 512 divides 2^32, so the high word never affects
     the remainder. */
  if (md5->bit_count_lo % ((uint32_t)MD5_CBLOCK * 8) != 0) {
    return 0;
  }
  for (size_t i = 0; i < 4; i++) {
    CRYPTO_store_u32_be(out_h + 4 * i, md5->h[i]);
  }
  *out_n = (((uint64_t)md5->bit_count_hi) << 32) | md5->bit_count_lo;
  return 1;
}

uint8_t *MD5(const uint8_t *data, size_t len, uint8_t out[MD5_DIGEST_LENGTH]) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, data, len);
  MD5_Final(out, &ctx);
  return out;
}

/* Skips the buffer and the bit count, so a block compressed here is missing from the length that
   MD5_Final pads with. */
void MD5_Transform(MD5_CTX *c, const uint8_t data[MD5_CBLOCK]) {
  md5_block_data_order(c->h, data, 1);
}

int MD5_Update(MD5_CTX *c, const void *data, size_t len) {
  crypto_md32_update(md5_block_data_order, c->h, c->block, MD5_CBLOCK, &c->block_fill,
                     &c->bit_count_lo, &c->bit_count_hi, data, len);
  return 1;
}

int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX *c) {
  /* Pads and compresses the remaining input, with the length in little-endian order, so the
     chaining words are the finished digest only after this call. */
  crypto_md32_final(md5_block_data_order, c->h, c->block, MD5_CBLOCK, &c->block_fill,
                    c->bit_count_lo, c->bit_count_hi, /*is_big_endian=*/0);
  for (size_t i = 0; i < 4; i++) {
    CRYPTO_store_u32_le(out + 4 * i, c->h[i]);
  }
  return 1;
}

#define F(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
/* The same bitwise select as F with the roles moved: d picks b where its bit is 1 and c where it
   is 0. */
#define G(b, c, d) ((((b) ^ (c)) & (d)) ^ (c))
#define H(b, c, d) ((b) ^ (c) ^ (d))
#define I(b, c, d) (((~(d)) | (b)) ^ (c))

/* One step updates only a, and b is added after the rotation. Callers rotate the register names
   from step to step instead of moving values. All sums wrap modulo 2^32. */
#define STEP(f, a, b, c, d, k, s, t)                      \
  do {                                                    \
    a += f(b, c, d) + X[k] + (t);                         \
    a = CRYPTO_rotl_u32(a, s);                            \
    a += b;                                               \
  } while (0)

/* The compression function over |num| consecutive blocks; constants and rotation amounts
 * as immediates. */
static void md5_block_data_order(uint32_t *state, const uint8_t *data, size_t num) {
  while (num-- > 0) {
    uint32_t X[16];
    for (int i = 0; i < 16; i++) {
      /* Words are assembled little-endian from bytes, so the result does not depend on the host's
         byte order. */
      X[i] = CRYPTO_load_u32_le(data + 4 * i);
    }
    uint32_t A = state[0], B = state[1], C = state[2], D = state[3];

    STEP(F, A, B, C, D, 0, 7, 0xd76aa478);
    STEP(F, D, A, B, C, 1, 12, 0xe8c7b756);
    STEP(F, C, D, A, B, 2, 17, 0x242070db);
    STEP(F, B, C, D, A, 3, 22, 0xc1bdceee);
    STEP(F, A, B, C, D, 4, 7, 0xf57c0faf);
    STEP(F, D, A, B, C, 5, 12, 0x4787c62a);
    STEP(F, C, D, A, B, 6, 17, 0xa8304613);
    STEP(F, B, C, D, A, 7, 22, 0xfd469501);
    STEP(F, A, B, C, D, 8, 7, 0x698098d8);
    STEP(F, D, A, B, C, 9, 12, 0x8b44f7af);
    STEP(F, C, D, A, B, 10, 17, 0xffff5bb1);
    STEP(F, B, C, D, A, 11, 22, 0x895cd7be);
    STEP(F, A, B, C, D, 12, 7, 0x6b901122);
    STEP(F, D, A, B, C, 13, 12, 0xfd987193);
    STEP(F, C, D, A, B, 14, 17, 0xa679438e);
    STEP(F, B, C, D, A, 15, 22, 0x49b40821);

    /* From here the word index advances by 5 modulo 16, starting at 1: 1, 6, 11, 0, 5 and so on. */
    STEP(G, A, B, C, D, 1, 5, 0xf61e2562);
    STEP(G, D, A, B, C, 6, 9, 0xc040b340);
    STEP(G, C, D, A, B, 11, 14, 0x265e5a51);
    STEP(G, B, C, D, A, 0, 20, 0xe9b6c7aa);
    STEP(G, A, B, C, D, 5, 5, 0xd62f105d);
    STEP(G, D, A, B, C, 10, 9, 0x02441453);
    STEP(G, C, D, A, B, 15, 14, 0xd8a1e681);
    STEP(G, B, C, D, A, 4, 20, 0xe7d3fbc8);
    STEP(G, A, B, C, D, 9, 5, 0x21e1cde6);
    STEP(G, D, A, B, C, 14, 9, 0xc33707d6);
    STEP(G, C, D, A, B, 3, 14, 0xf4d50d87);
    STEP(G, B, C, D, A, 8, 20, 0x455a14ed);
    STEP(G, A, B, C, D, 13, 5, 0xa9e3e905);
    STEP(G, D, A, B, C, 2, 9, 0xfcefa3f8);
    STEP(G, C, D, A, B, 7, 14, 0x676f02d9);
    STEP(G, B, C, D, A, 12, 20, 0x8d2a4c8a);

    /* The index now advances by 3 from 5: 5, 8, 11, 14, 1. */
    STEP(H, A, B, C, D, 5, 4, 0xfffa3942);
    STEP(H, D, A, B, C, 8, 11, 0x8771f681);
    STEP(H, C, D, A, B, 11, 16, 0x6d9d6122);
    STEP(H, B, C, D, A, 14, 23, 0xfde5380c);
    STEP(H, A, B, C, D, 1, 4, 0xa4beea44);
    STEP(H, D, A, B, C, 4, 11, 0x4bdecfa9);
    STEP(H, C, D, A, B, 7, 16, 0xf6bb4b60);
    STEP(H, B, C, D, A, 10, 23, 0xbebfbc70);
    STEP(H, A, B, C, D, 13, 4, 0x289b7ec6);
    STEP(H, D, A, B, C, 0, 11, 0xeaa127fa);
    STEP(H, C, D, A, B, 3, 16, 0xd4ef3085);
    STEP(H, B, C, D, A, 6, 23, 0x04881d05);
    STEP(H, A, B, C, D, 9, 4, 0xd9d4d039);
    STEP(H, D, A, B, C, 12, 11, 0xe6db99e5);
    STEP(H, C, D, A, B, 15, 16, 0x1fa27cf8);
    STEP(H, B, C, D, A, 2, 23, 0xc4ac5665);

    /* The last round advances by 7 from 0: 0, 7, 14, 5, 12. Each round thus reads every word once. */
    STEP(I, A, B, C, D, 0, 6, 0xf4292244);
    STEP(I, D, A, B, C, 7, 10, 0x432aff97);
    STEP(I, C, D, A, B, 14, 15, 0xab9423a7);
    STEP(I, B, C, D, A, 5, 21, 0xfc93a039);
    STEP(I, A, B, C, D, 12, 6, 0x655b59c3);
    STEP(I, D, A, B, C, 3, 10, 0x8f0ccc92);
    STEP(I, C, D, A, B, 10, 15, 0xffeff47d);
    STEP(I, B, C, D, A, 1, 21, 0x85845dd1);
    STEP(I, A, B, C, D, 8, 6, 0x6fa87e4f);
    STEP(I, D, A, B, C, 15, 10, 0xfe2ce6e0);
    STEP(I, C, D, A, B, 6, 15, 0xa3014314);
    STEP(I, B, C, D, A, 13, 21, 0x4e0811a1);
    STEP(I, A, B, C, D, 4, 6, 0xf7537e82);
    STEP(I, D, A, B, C, 11, 10, 0xbd3af235);
    STEP(I, C, D, A, B, 2, 15, 0x2ad7d2bb);
    STEP(I, B, C, D, A, 9, 21, 0xeb86d391);

    /* The input state is added back so that the block's result depends on all earlier blocks; with
       num zero the loop never runs and the state is unchanged. */
    state[0] += A;
    state[1] += B;
    state[2] += C;
    state[3] += D;
    data += MD5_CBLOCK;
  }
}
