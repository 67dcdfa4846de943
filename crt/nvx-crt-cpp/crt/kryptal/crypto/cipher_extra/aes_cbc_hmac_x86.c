/* The stitched AES-CBC-HMAC kernels: CBC encryption of four AES blocks runs beside the hash
 * compression of one 64-byte block, so the hash work fills the latency of the serial CBC
 * chain. The SHA-extension forms spread the AES rounds over the groups of hash rounds in the
 * instruction stream; the AVX forms start the serial CBC chain of a step and then hash a copy
 * of the step's block behind it, leaving the overlap to the out-of-order core. Each hash
 * block is read before the encryption of its step writes: |hash_in| may point into the
 * plaintext ahead of |in|, and |out| may equal |in|. */

#include "internal.h"

#include <string.h>

#include <openssl/aes.h>
#include <openssl/mem.h>
#include <openssl/sha.h>

#include "../fipsmodule/sha/internal.h"
#include "../internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define AES_TARGET __attribute__((target("aes,sse4.1")))
#define SHA_TARGET __attribute__((target("aes,sha,sse4.1,ssse3")))

/* CBC encryption of four blocks as a sequence of single AES rounds, so that the rounds can be
 * handed out a few at a time between hash instructions. */
typedef struct {
  const __m128i *rk;
  unsigned last; /* index of the last round key: rounds + 1 */
  unsigned block, round;
  const uint8_t *in;
  uint8_t *out;
  __m128i x, iv;
} cbc4;

/* |last| is the key's rounds + 1; the kernels pass it as a constant so that the compiler
 * resolves the round bookkeeping and leaves straight-line rounds. */
static AES_TARGET inline __attribute__((always_inline)) void cbc4_start(
    cbc4 *c, const AES_KEY *key, unsigned last, const uint8_t *in, uint8_t *out, __m128i iv) {
  c->rk = (const __m128i *)key->round_keys;
  c->last = last;
  c->block = 0;
  c->round = 0;
  c->in = in;
  c->out = out;
  c->iv = iv;
}

/* Up to |n| more rounds; the key size only sets how many there are. */
static AES_TARGET inline __attribute__((always_inline)) void cbc4_rounds(cbc4 *c, unsigned n) {
  for (; n > 0 && c->block < 4; n--) {
    if (c->round == 0) {
      const __m128i p = _mm_loadu_si128((const __m128i *)(c->in + 16 * c->block));
      /* The previous ciphertext last: only one XOR on the serial chain. */
      c->x = _mm_xor_si128(_mm_xor_si128(p, _mm_loadu_si128(c->rk)), c->iv);
      c->round = 1;
    } else if (c->round < c->last) {
      c->x = _mm_aesenc_si128(c->x, _mm_loadu_si128(c->rk + c->round));
      c->round++;
    } else {
      const __m128i kl = _mm_loadu_si128(c->rk + c->last);
      c->iv = _mm_aesenclast_si128(c->x, kl);
      _mm_storeu_si128((__m128i *)(c->out + 16 * c->block), c->iv);
      c->block++;
      c->round = 0;
      if (c->block < 4) {
        /* The last round ends in a XOR with its key: with the next plain block and the
         * first round key folded into that key, the same round gives the next block's
         * first-round input, and the chain has no XOR between blocks. The plain block is
         * read after the store above, as the sequential form reads it (|out| may be |in|). */
        const __m128i p = _mm_loadu_si128((const __m128i *)(c->in + 16 * c->block));
        c->x = _mm_aesenclast_si128(c->x,
                                    _mm_xor_si128(kl, _mm_xor_si128(p, _mm_loadu_si128(c->rk))));
        c->round = 1;
      }
    }
  }
}

static AES_TARGET void cbc4_encrypt(const AES_KEY *key, const uint8_t *in, uint8_t *out,
                                    __m128i *iv) {
  cbc4 c;
  cbc4_start(&c, key, key->rounds + 1, in, out, *iv);
  cbc4_rounds(&c, 4 * 16);
  *iv = c.iv;
}

/* SHA-1 with the SHA extensions: 20 groups of four rounds, AES rounds spread between them. */
#define SHA1_GROUP(i, f)                                                                      \
  do {                                                                                        \
    if ((i) >= 4) {                                                                           \
      w[(i)&3] = _mm_sha1msg2_epu32(                                                          \
          _mm_xor_si128(_mm_sha1msg1_epu32(w[(i)&3], w[((i) + 1) & 3]), w[((i) + 2) & 3]),     \
          w[((i) + 3) & 3]);                                                                  \
    }                                                                                         \
    const __m128i e_ = (i) == 0 ? _mm_add_epi32(e0, w[0]) : _mm_sha1nexte_epu32(prev, w[(i)&3]); \
    prev = abcd;                                                                              \
    abcd = _mm_sha1rnds4_epu32(abcd, e_, f);                                                  \
    cbc4_rounds(&c, 3);                                                                       \
  } while (0)

static SHA_TARGET inline __attribute__((always_inline)) void sha1_shaext_body(
    const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key, unsigned last,
    uint8_t iv[16], SHA_CTX *ctx, const uint8_t *hash_in) {
  const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)ctx->h), 0x1b);
  __m128i e0 = _mm_set_epi32((int)ctx->h[4], 0, 0, 0);
  __m128i chain = _mm_loadu_si128((const __m128i *)iv);
  for (; blocks > 0; blocks--, in += 64, out += 64, hash_in += 64) {
    /* The whole hash block is loaded before this step writes any output. */
    __m128i w[4];
    for (int j = 0; j < 4; j++) {
      w[j] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(hash_in + 16 * j)), swap);
    }
    const __m128i abcd_save = abcd, e_save = e0;
    __m128i prev = abcd;
    cbc4 c;
    cbc4_start(&c, key, last, in, out, chain);
    SHA1_GROUP(0, 0); SHA1_GROUP(1, 0); SHA1_GROUP(2, 0); SHA1_GROUP(3, 0); SHA1_GROUP(4, 0);
    SHA1_GROUP(5, 1); SHA1_GROUP(6, 1); SHA1_GROUP(7, 1); SHA1_GROUP(8, 1); SHA1_GROUP(9, 1);
    SHA1_GROUP(10, 2); SHA1_GROUP(11, 2); SHA1_GROUP(12, 2); SHA1_GROUP(13, 2); SHA1_GROUP(14, 2);
    SHA1_GROUP(15, 3); SHA1_GROUP(16, 3); SHA1_GROUP(17, 3); SHA1_GROUP(18, 3); SHA1_GROUP(19, 3);
    cbc4_rounds(&c, 4 * 16);
    chain = c.iv;
    e0 = _mm_sha1nexte_epu32(prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128((__m128i *)ctx->h, _mm_shuffle_epi32(abcd, 0x1b));
  ctx->h[4] = (uint32_t)_mm_extract_epi32(e0, 3);
  _mm_storeu_si128((__m128i *)iv, chain);
}

/* One body per key size, the round count a constant in each. */
static SHA_TARGET void aesni_cbc_sha1_enc_shaext(const uint8_t *in, uint8_t *out, size_t blocks,
                                                 const AES_KEY *key, uint8_t iv[16],
                                                 SHA_CTX *ctx, const uint8_t *hash_in) {
  switch (key->rounds) {
    case 10:
      sha1_shaext_body(in, out, blocks, key, 11, iv, ctx, hash_in);
      break;
    case 14:
      sha1_shaext_body(in, out, blocks, key, 15, iv, ctx, hash_in);
      break;
    default:
      sha1_shaext_body(in, out, blocks, key, key->rounds + 1, iv, ctx, hash_in);
      break;
  }
}

static AES_TARGET void aesni_cbc_sha1_enc_avx(const uint8_t *in, uint8_t *out, size_t blocks,
                                              const AES_KEY *key, uint8_t iv[16], SHA_CTX *ctx,
                                              const uint8_t *hash_in) {
  __m128i chain = _mm_loadu_si128((const __m128i *)iv);
  uint8_t block[64];
  for (; blocks > 0; blocks--, in += 64, out += 64, hash_in += 64) {
    memcpy(block, hash_in, 64);
    cbc4_encrypt(key, in, out, &chain);
    sha1_block_data_order_avx(ctx->h, block, 1);
  }
  _mm_storeu_si128((__m128i *)iv, chain);
  OPENSSL_cleanse(block, sizeof(block));
}

static AES_TARGET void aesni_cbc_sha1_enc_ssse3(const uint8_t *in, uint8_t *out, size_t blocks,
                                                const AES_KEY *key, uint8_t iv[16], SHA_CTX *ctx,
                                                const uint8_t *hash_in) {
  __m128i chain = _mm_loadu_si128((const __m128i *)iv);
  uint8_t block[64];
  for (; blocks > 0; blocks--, in += 64, out += 64, hash_in += 64) {
    memcpy(block, hash_in, 64);
    cbc4_encrypt(key, in, out, &chain);
    sha1_block_data_order_ssse3(ctx->h, block, 1);
  }
  _mm_storeu_si128((__m128i *)iv, chain);
  OPENSSL_cleanse(block, sizeof(block));
}

void aesni_cbc_sha1_enc(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                        uint8_t iv[16], SHA_CTX *ctx, const uint8_t *hash_in) {
  if (OPENSSL_ia32cap_P[2] & (1u << 29)) {
    aesni_cbc_sha1_enc_shaext(in, out, blocks, key, iv, ctx, hash_in);
  } else if ((OPENSSL_ia32cap_P[1] & (1u << 28)) && (OPENSSL_ia32cap_P[0] & (1u << 30))) {
    aesni_cbc_sha1_enc_avx(in, out, blocks, key, iv, ctx, hash_in);
  } else {
    aesni_cbc_sha1_enc_ssse3(in, out, blocks, key, iv, ctx, hash_in);
  }
}

/* SHA-256 with the SHA extensions: 16 groups of four rounds (two instructions of two rounds
 * each), AES rounds spread between them. */
#define SHA256_GROUP(i)                                                                      \
  do {                                                                                       \
    if ((i) >= 4) {                                                                          \
      __m128i t_ = _mm_add_epi32(_mm_sha256msg1_epu32(w[(i)&3], w[((i) + 1) & 3]),           \
                                 _mm_alignr_epi8(w[((i) + 3) & 3], w[((i) + 2) & 3], 4));      \
      w[(i)&3] = _mm_sha256msg2_epu32(t_, w[((i) + 3) & 3]);                                 \
    }                                                                                        \
    __m128i m_ = _mm_add_epi32(w[(i)&3], _mm_loadu_si128((const __m128i *)(K256 + 8 * (i)))); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, m_);                                      \
    cbc4_rounds(&c, 2);                                                                      \
    state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(m_, 0x0e));             \
    cbc4_rounds(&c, 2);                                                                      \
  } while (0)

static SHA_TARGET inline __attribute__((always_inline)) void sha256_shaext_body(
    const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key, unsigned last,
    uint8_t iv[16], SHA256_CTX *ctx, const uint8_t *hash_in) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  /* state0 = ABEF, state1 = CDGH, as the round instruction wants them. */
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)ctx->h), 0xb1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(ctx->h + 4)), 0x1b);
  __m128i state0 = _mm_alignr_epi8(t, state1, 8);
  state1 = _mm_blend_epi16(state1, t, 0xf0);
  __m128i chain = _mm_loadu_si128((const __m128i *)iv);
  for (; blocks > 0; blocks--, in += 64, out += 64, hash_in += 64) {
    __m128i w[4];
    for (int j = 0; j < 4; j++) {
      w[j] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(hash_in + 16 * j)), swap);
    }
    const __m128i save0 = state0, save1 = state1;
    cbc4 c;
    cbc4_start(&c, key, last, in, out, chain);
    SHA256_GROUP(0); SHA256_GROUP(1); SHA256_GROUP(2); SHA256_GROUP(3);
    SHA256_GROUP(4); SHA256_GROUP(5); SHA256_GROUP(6); SHA256_GROUP(7);
    SHA256_GROUP(8); SHA256_GROUP(9); SHA256_GROUP(10); SHA256_GROUP(11);
    SHA256_GROUP(12); SHA256_GROUP(13); SHA256_GROUP(14); SHA256_GROUP(15);
    cbc4_rounds(&c, 4 * 16);
    chain = c.iv;
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }
  t = _mm_shuffle_epi32(state0, 0x1b);
  state1 = _mm_shuffle_epi32(state1, 0xb1);
  _mm_storeu_si128((__m128i *)ctx->h, _mm_blend_epi16(t, state1, 0xf0));
  _mm_storeu_si128((__m128i *)(ctx->h + 4), _mm_alignr_epi8(state1, t, 8));
  _mm_storeu_si128((__m128i *)iv, chain);
}

static SHA_TARGET void aesni_cbc_sha256_enc_shaext(const uint8_t *in, uint8_t *out,
                                                   size_t blocks, const AES_KEY *key,
                                                   uint8_t iv[16], SHA256_CTX *ctx,
                                                   const uint8_t *hash_in) {
  switch (key->rounds) {
    case 10:
      sha256_shaext_body(in, out, blocks, key, 11, iv, ctx, hash_in);
      break;
    case 14:
      sha256_shaext_body(in, out, blocks, key, 15, iv, ctx, hash_in);
      break;
    default:
      sha256_shaext_body(in, out, blocks, key, key->rounds + 1, iv, ctx, hash_in);
      break;
  }
}

/* The AVX and AVX2 forms share the AVX compression (its message schedule is the same work
 * either way). */
static AES_TARGET void aesni_cbc_sha256_enc_avx(const uint8_t *in, uint8_t *out, size_t blocks,
                                                const AES_KEY *key, uint8_t iv[16],
                                                SHA256_CTX *ctx, const uint8_t *hash_in) {
  __m128i chain = _mm_loadu_si128((const __m128i *)iv);
  uint8_t block[64];
  for (; blocks > 0; blocks--, in += 64, out += 64, hash_in += 64) {
    memcpy(block, hash_in, 64);
    cbc4_encrypt(key, in, out, &chain);
    sha256_block_data_order_avx(ctx->h, block, 1);
  }
  _mm_storeu_si128((__m128i *)iv, chain);
  OPENSSL_cleanse(block, sizeof(block));
}

void aesni_cbc_sha256_enc(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                          uint8_t iv[16], SHA256_CTX *ctx, const uint8_t *hash_in) {
  if (OPENSSL_ia32cap_P[2] & (1u << 29)) {
    aesni_cbc_sha256_enc_shaext(in, out, blocks, key, iv, ctx, hash_in);
  } else {
    /* AVX2 with BMI1 and BMI2, or AVX: the cipher's stitch test guarantees one of them. */
    aesni_cbc_sha256_enc_avx(in, out, blocks, key, iv, ctx, hash_in);
  }
}

#endif
