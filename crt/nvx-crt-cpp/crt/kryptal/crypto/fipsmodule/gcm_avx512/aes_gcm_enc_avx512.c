/* The AES-GCM encryption kernel on 512-bit vectors: counter-mode encryption with VAES and
 * the GHASH of the ciphertext with VPCLMULQDQ in one pass.
 *
 * Between calls the message state lives in the context: |counter_block| holds the counter
 * block of the last block encrypted, byte-reversed (so the 32-bit block counter is its first
 * word, little-endian); |message_residue| counts the bytes of that block already used (16:
 * a whole block whose multiply by H is still owed); |keystream_block| holds that block's
 * ciphertext bytes followed by its unused keystream; |hash_state| has every earlier block
 * folded in and an open block XORed in without its multiply. The next call, or the tag,
 * completes the owed multiply. */

#include "internal.h"

#if defined(KRYPTAL_GCM_AVX512)

/* Round key |r| in all four lanes. */
AVX512_INLINE __m512i round_key(const AES_KEY *key, int r) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)key->round_keys + r));
}

/* Continues the open block with its unused keystream. Returns the bytes consumed (c); the
 * block's multiply is done once it is full. */
AVX512_INLINE size_t continue_partial(GCM128_CONTEXT *ctx, unsigned *partial, const uint8_t *in,
                                      size_t len, uint8_t *out, __m128i *hash, __m128i h1) {
  const unsigned k = *partial;
  const unsigned n = len < 16 ? (unsigned)len : 16;
  __m128i x = _mm_maskz_loadu_epi8(byte_len_to_mask(n), in);
  /* Keystream bytes k to 15 down to positions 0 to 15 - k, zero above. */
  const __m128i shift = _mm_loadu_si128((const __m128i *)(SHIFT_MASK + k));
  x = _mm_xor_si128(x, _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)ctx->keystream_block),
                                        shift));
  const int completes = len + k >= 16;
  const size_t c = completes ? 16 - k : len;
  const uint8_t *keep = completes ? ALL_F + k : ALL_F + 16 - len;
  x = _mm_and_si128(x, _mm_loadu_si128((const __m128i *)keep));
  /* The c ciphertext bytes at their places k.. of the block, reflected. */
  *hash = _mm_xor_si128(*hash, _mm_shuffle_epi8(reflect128(x), shift));
  if (completes) {
    *hash = gmul128(*hash, h1);
    *partial = 0;
  } else {
    *partial = k + (unsigned)len;
  }
  _mm_mask_storeu_epi8(out, byte_len_to_mask((unsigned)c), x);
  return c;
}

/* Encrypts L (1 to 256) bytes in one AES pass of v = ceil(L / 64) vectors and hashes them
 * with one reduction. The last block stays open (its multiply owed) when it is partial, and
 * always when it is the sixteenth. |ctr| is the stored counter and becomes that of block n. */
AVX512_INLINE void short_path(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                              const uint8_t *in, size_t len, uint8_t *out, __m128i *ctr,
                              __m128i *hash, const int v, const int nr) {
  const unsigned n = (unsigned)(len + 15) / 16;
  const unsigned r = (unsigned)len - 16 * (n - 1);
  const __mmask64 last_mask = byte64_len_to_mask((unsigned)len - 64 * (v - 1));

  /* Counter blocks: Y + 1 ... Y + 16 on the stored form, then reflected for AES. */
  const __m512i y = _mm512_broadcast_i32x4(*ctr);
  __m512i blocks[4];
  blocks[0] = _mm512_add_epi32(y, _mm512_load_si512((const void *)ddq_add_1234));
  if (v > 1) {
    blocks[1] = _mm512_add_epi32(y, _mm512_load_si512((const void *)ddq_add_5678));
  }
  if (v > 2) {
    blocks[2] = _mm512_add_epi32(blocks[0], _mm512_load_si512((const void *)ddq_add_8888));
  }
  if (v > 3) {
    blocks[3] = _mm512_add_epi32(blocks[1], _mm512_load_si512((const void *)ddq_add_8888));
  }
  *ctr = _mm_add_epi32(*ctr, _mm_cvtsi32_si128((int)n));
  for (int t = 0; t < v; t++) {
    blocks[t] = reflect512(blocks[t]);
  }

  __m512i data[4];
  for (int t = 0; t < v; t++) {
    data[t] = t < v - 1 ? _mm512_loadu_si512(in + 64 * t)
                        : _mm512_maskz_loadu_epi8(last_mask, in + 64 * t);
  }

  __m512i rk = round_key(key, 0);
  for (int t = 0; t < v; t++) {
    blocks[t] = _mm512_xor_si512(blocks[t], rk);
  }
#pragma GCC unroll 14
  for (int round = 1; round < nr; round++) {
    rk = round_key(key, round);
    for (int t = 0; t < v; t++) {
      blocks[t] = _mm512_aesenc_epi128(blocks[t], rk);
    }
  }
  rk = round_key(key, nr);
  for (int t = 0; t < v; t++) {
    blocks[t] = _mm512_xor_si512(_mm512_aesenclast_epi128(blocks[t], rk), data[t]);
  }

  /* Block n as encrypted: its r ciphertext bytes, then keystream (the input read as zero). */
  const __m128i last_block = lane_of(blocks[v - 1], (n - 1) % 4);
  for (int t = 0; t < v; t++) {
    if (t < v - 1) {
      _mm512_storeu_si512(out + 64 * t, blocks[t]);
    } else {
      _mm512_mask_storeu_epi8(out + 64 * t, last_mask, blocks[t]);
    }
  }

  /* Hash input: the ciphertext, zero past L, reflected. */
  blocks[v - 1] = _mm512_maskz_mov_epi8(last_mask, blocks[v - 1]);
  for (int t = 0; t < v; t++) {
    blocks[t] = reflect512(blocks[t]);
  }
  const __m128i candidate = lane_of(blocks[v - 1], (n - 1) % 4);
  const int whole = r == 16 && n <= 15;
  const int k = whole ? (int)n : (int)n - 1; /* blocks multiplied now */
  if (k == 0) {
    *hash = _mm_xor_si128(*hash, candidate);
  } else {
    /* Block b (1 to k) meets H^(k + 1 - b): table entries 16 - k to 15. */
    blocks[0] = _mm512_xor_si512(blocks[0], _mm512_zextsi128_si512(*hash));
    ghash_sums s;
    sums_clear(&s);
    for (int t = 0; t < v; t++) {
      const int count = k - 4 * t;
      if (count > 0) {
        sums_add(&s, blocks[t], load_powers(ctx->key.hash_table, 16 - k + 4 * t,
                                            count < 4 ? count : 4));
      }
    }
    *hash = sums_reduce(&s);
    if (!whole) {
      *hash = _mm_xor_si128(*hash, candidate);
    }
  }
  if (whole) {
    *partial = 0;
  } else {
    *partial = r;
    _mm_storeu_si128((__m128i *)ctx->keystream_block, last_block);
  }
}

/* One key size's copy of the kernel; |nr| is 10, 12 or 14. Remaining lengths above 256
 * bytes run the short path in pieces of at most 256, each piece continuing the last. */
AVX512_INLINE void encrypt_body(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                                const uint8_t *in, size_t len, uint8_t *out, const int nr) {
  if (len == 0) {
    return;
  }
  const __m128i h1 = _mm_loadu_si128((const __m128i *)&ctx->key.hash_table[15]);
  __m128i hash = reflect128(_mm_loadu_si128((const __m128i *)ctx->hash_state));
  for (;;) {
    if (*partial != 0) {
      const size_t c = continue_partial(ctx, partial, in, len, out, &hash, h1);
      in += c;
      out += c;
      len -= c;
    }
    if (len == 0) {
      break;
    }
    __m128i ctr = _mm_loadu_si128((const __m128i *)ctx->counter_block);
    const size_t piece = len > 256 ? 256 : len;
    switch ((piece + 63) / 64) {
      case 1:
        short_path(key, ctx, partial, in, piece, out, &ctr, &hash, 1, nr);
        break;
      case 2:
        short_path(key, ctx, partial, in, piece, out, &ctr, &hash, 2, nr);
        break;
      case 3:
        short_path(key, ctx, partial, in, piece, out, &ctr, &hash, 3, nr);
        break;
      default:
        short_path(key, ctx, partial, in, piece, out, &ctr, &hash, 4, nr);
        break;
    }
    _mm_storeu_si128((__m128i *)ctx->counter_block, ctr);
    in += piece;
    out += piece;
    len -= piece;
    if (len == 0) {
      break;
    }
  }
  _mm_storeu_si128((__m128i *)ctx->hash_state, reflect128(hash));
}

static AVX512_TARGET __attribute__((noinline)) void aes_gcm_encrypt_avx512_10(
    const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial, const uint8_t *in, size_t len,
    uint8_t *out) {
  encrypt_body(key, ctx, partial, in, len, out, 10);
}

static AVX512_TARGET __attribute__((noinline)) void aes_gcm_encrypt_avx512_12(
    const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial, const uint8_t *in, size_t len,
    uint8_t *out) {
  encrypt_body(key, ctx, partial, in, len, out, 12);
}

static AVX512_TARGET __attribute__((noinline)) void aes_gcm_encrypt_avx512_14(
    const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial, const uint8_t *in, size_t len,
    uint8_t *out) {
  encrypt_body(key, ctx, partial, in, len, out, 14);
}

void aes_gcm_encrypt_avx512(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                            const uint8_t *in, uint64_t len, uint8_t *out) {
  switch (key->rounds) {
    case 9:
      aes_gcm_encrypt_avx512_10(key, ctx, partial, in, (size_t)len, out);
      break;
    case 11:
      aes_gcm_encrypt_avx512_12(key, ctx, partial, in, (size_t)len, out);
      break;
    case 13:
      aes_gcm_encrypt_avx512_14(key, ctx, partial, in, (size_t)len, out);
      break;
    default:
      break;
  }
}

#endif
