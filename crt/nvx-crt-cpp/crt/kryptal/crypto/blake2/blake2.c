/* BLAKE2b with a 32-byte output, unkeyed (RFC 7693). */

#include <openssl/blake2.h>

#include "../internal.h"

/* Computes a 32-byte BLAKE2b digest, in one call or piecewise through Init, Update and Final.
   Update gathers input into 128-byte blocks and passes them to blake2b_transform, which mixes each
   one into the eight-word state h. The last block must be compressed with a final flag, so Update
   holds back a full block until more data shows that it is not the last. Final changes the
   context, which needs a new Init before it can hash another message. */
static const uint64_t kIV[8] = {
    UINT64_C(0x6a09e667f3bcc908), UINT64_C(0xbb67ae8584caa73b),
    UINT64_C(0x3c6ef372fe94f82b), UINT64_C(0xa54ff53a5f1d36f1),
    UINT64_C(0x510e527fade682d1), UINT64_C(0x9b05688c2b3e6c1f),
    UINT64_C(0x1f83d9abfb41bd6b), UINT64_C(0x5be0cd19137e2179),
};

/* Row r gives the order in which round r uses the sixteen message words. There are twelve rounds,
   so rounds 10 and 11 use rows 0 and 1 again. */
static const uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

/* Mixes two message words into four words of the caller's local v, which the macro uses by name. */
#define BLAKE2B_G(a, b, c, d, x, y)            \
  do {                                         \
    v[a] = v[a] + v[b] + (x);                  \
    v[d] = CRYPTO_rotr_u64(v[d] ^ v[a], 32);   \
    v[c] = v[c] + v[d];                        \
    v[b] = CRYPTO_rotr_u64(v[b] ^ v[c], 24);   \
    v[a] = v[a] + v[b] + (y);                  \
    v[d] = CRYPTO_rotr_u64(v[d] ^ v[a], 16);   \
    v[c] = v[c] + v[d];                        \
    v[b] = CRYPTO_rotr_u64(v[b] ^ v[c], 63);   \
  } while (0)

/* num_bytes counts message bytes only, without the zero padding of a short last block, because it
   goes into the byte counter. */
void blake2b_transform(BLAKE2B_CTX *b2b, const uint8_t block[BLAKE2B_CBLOCK],
                       size_t num_bytes, int is_final_block) {
  uint64_t m[16];
  for (int i = 0; i < 16; i++) {
    m[i] = CRYPTO_load_u64_le(block + 8 * i);
  }
  const uint64_t lo = b2b->byte_count[0] + num_bytes;
  /* The counter is 128 bits wide in two words; a sum smaller than before means the low word
     wrapped. */
  if (lo < b2b->byte_count[0]) {
    b2b->byte_count[1]++;
  }
  b2b->byte_count[0] = lo;

  uint64_t v[16];
  OPENSSL_memcpy(v, b2b->h, sizeof(b2b->h));
  OPENSSL_memcpy(&v[8], kIV, sizeof(kIV));
  v[12] ^= b2b->byte_count[0];
  v[13] ^= b2b->byte_count[1];
  /* Inverting this word sets the last block apart from an equal block in the middle of a message. */
  if (is_final_block) {
    v[14] = ~v[14];
  }
  for (int r = 0; r < 12; r++) {
    const uint8_t *s = kSigma[r % 10];
    /* These four calls mix the columns of v seen as a 4 by 4 matrix; the next four mix its
       diagonals. */
    BLAKE2B_G(0, 4, 8, 12, m[s[0]], m[s[1]]);
    BLAKE2B_G(1, 5, 9, 13, m[s[2]], m[s[3]]);
    BLAKE2B_G(2, 6, 10, 14, m[s[4]], m[s[5]]);
    BLAKE2B_G(3, 7, 11, 15, m[s[6]], m[s[7]]);
    BLAKE2B_G(0, 5, 10, 15, m[s[8]], m[s[9]]);
    BLAKE2B_G(1, 6, 11, 12, m[s[10]], m[s[11]]);
    BLAKE2B_G(2, 7, 8, 13, m[s[12]], m[s[13]]);
    BLAKE2B_G(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; i++) {
    b2b->h[i] ^= v[i] ^ v[i + 8];
  }
}

void BLAKE2B256_Init(BLAKE2B_CTX *b2b) {
  OPENSSL_memset(b2b, 0, sizeof(BLAKE2B_CTX));
  OPENSSL_memcpy(b2b->h, kIV, sizeof(kIV));
  /* Parameter word: 32-byte digest, no key, fanout 1, depth 1. */
  b2b->h[0] ^= 0x01010000u | BLAKE2B256_DIGEST_LENGTH;
}

void BLAKE2B256_Update(BLAKE2B_CTX *b2b, const void *in_data, size_t len) {
  /* Returns before in_data is used, so it may be NULL when len is 0. */
  if (len == 0) {
    return;
  }
  const uint8_t *data = in_data;
  size_t todo = sizeof(b2b->block) - b2b->block_fill;
  if (todo > len) {
    todo = len;
  }
  OPENSSL_memcpy(&b2b->block[b2b->block_fill], data, todo);
  b2b->block_fill += todo;
  data += todo;
  len -= todo;
  if (len == 0) {
    return;
  }
  /* More data follows, so the full block is not the last one. */
  blake2b_transform(b2b, b2b->block, BLAKE2B_CBLOCK, /*is_final_block=*/0);
  b2b->block_fill = 0;
  /* Strictly greater, so 1 to 128 bytes remain for the buffer. A first call with 300 bytes
     compresses two blocks and keeps 44 bytes. */
  while (len > BLAKE2B_CBLOCK) {
    blake2b_transform(b2b, data, BLAKE2B_CBLOCK, /*is_final_block=*/0);
    data += BLAKE2B_CBLOCK;
    len -= BLAKE2B_CBLOCK;
  }
  OPENSSL_memcpy(b2b->block, data, len);
  b2b->block_fill = len;
}

void BLAKE2B256_Final(uint8_t out[BLAKE2B256_DIGEST_LENGTH], BLAKE2B_CTX *b2b) {
  /* Zeroes stale bytes of earlier input behind the fill point. An empty message is compressed as
     one zero block with a count of 0. */
  OPENSSL_memset(&b2b->block[b2b->block_fill], 0, sizeof(b2b->block) - b2b->block_fill);
  blake2b_transform(b2b, b2b->block, b2b->block_fill, /*is_final_block=*/1);
  /* Four of the eight state words make up the 32 output bytes. */
  for (int i = 0; i < 4; i++) {
    CRYPTO_store_u64_le(out + 8 * i, b2b->h[i]);
  }
}

void BLAKE2B256(const uint8_t *data, size_t len, uint8_t out[BLAKE2B256_DIGEST_LENGTH]) {
  BLAKE2B_CTX ctx;
  BLAKE2B256_Init(&ctx);
  BLAKE2B256_Update(&ctx, data, len);
  BLAKE2B256_Final(out, &ctx);
}
