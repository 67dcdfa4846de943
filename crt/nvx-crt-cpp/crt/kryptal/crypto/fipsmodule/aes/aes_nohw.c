/* Constant-time bitsliced AES. Eight blocks are transposed so that word i of a batch holds
 * bit i of every byte of all eight blocks (bit k of byte p is block k's byte p); the S-box
 * is then a fixed Boolean circuit on the eight words, and no branch or memory index ever
 * depends on key or data. Byte positions keep their meaning, so ShiftRows and MixColumns
 * act on byte positions inside each word. */

#include <openssl/aes.h>

#include <emmintrin.h>

#include "internal.h"
#include "../modes/xts.h"

typedef uint32_t aes_word_t __attribute__((vector_size(16)));

#define AES_NOHW_BATCH_SIZE 8

typedef struct {
  aes_word_t w[8];
} bitslice_batch;

typedef struct {
  bitslice_batch keys[AES_MAXNR + 1];
} bitslice_schedule;

static inline aes_word_t word_splat(uint32_t v) { return (aes_word_t){v, v, v, v}; }

static inline aes_word_t word_load(const uint8_t in[16]) {
  aes_word_t w;
  memcpy(&w, in, 16);
  return w;
}

static inline void word_store(uint8_t out[16], aes_word_t w) { memcpy(out, &w, 16); }

static inline void swap_bits(aes_word_t *a, aes_word_t *b, int shift, uint32_t mask) {
  const aes_word_t m = word_splat(mask);
  aes_word_t t = ((*a >> shift) ^ *b) & m;
  *a ^= t << shift;
  *b ^= t;
}

/* Between block form and bitsliced form; its own inverse. */
static void aes_nohw_transpose(bitslice_batch *batch) {
  aes_word_t *w = batch->w;
  swap_bits(&w[0], &w[1], 1, 0x55555555);
  swap_bits(&w[2], &w[3], 1, 0x55555555);
  swap_bits(&w[4], &w[5], 1, 0x55555555);
  swap_bits(&w[6], &w[7], 1, 0x55555555);
  swap_bits(&w[0], &w[2], 2, 0x33333333);
  swap_bits(&w[1], &w[3], 2, 0x33333333);
  swap_bits(&w[4], &w[6], 2, 0x33333333);
  swap_bits(&w[5], &w[7], 2, 0x33333333);
  swap_bits(&w[0], &w[4], 4, 0x0f0f0f0f);
  swap_bits(&w[1], &w[5], 4, 0x0f0f0f0f);
  swap_bits(&w[2], &w[6], 4, 0x0f0f0f0f);
  swap_bits(&w[3], &w[7], 4, 0x0f0f0f0f);
}

/* The inverse in GF(2^8) (0 maps to 0) on eight planes (plane i = coefficient of x^i, modulo
 * the AES polynomial x^8 + x^4 + x^3 + x + 1), computed in an isomorphic tower field: GF(16)
 * = GF(2)[z]/(z^4 + z + 1), and over it GF(256) = GF(16)[Y]/(Y^2 + Y + 8) (8 is z^3; Y^2 +
 * Y + 8 has no root in GF(16)). There, with a = hY + l, a^-1 = (hY + h + l) / d for
 * d = 8h^2 + hl + l^2, and the one inversion left is in GF(16): about a third of the gates of
 * x^254 by squarings and multiplications in GF(2^8). The change of basis sends x to zY, a
 * root of the AES polynomial in the tower, and so x^i to (zY)^i; the two maps below are that
 * matrix over GF(2) and its inverse. */

/* GF(16) product of planes a[0..3] and b[0..3]. */
static inline __attribute__((always_inline)) void gf16_mul(aes_word_t out[4], const aes_word_t a[4],
                                                           const aes_word_t b[4]) {
  aes_word_t c[7];
  c[0] = a[0] & b[0];
  c[1] = (a[0] & b[1]) ^ (a[1] & b[0]);
  c[2] = (a[0] & b[2]) ^ (a[1] & b[1]) ^ (a[2] & b[0]);
  c[3] = (a[0] & b[3]) ^ (a[1] & b[2]) ^ (a[2] & b[1]) ^ (a[3] & b[0]);
  c[4] = (a[1] & b[3]) ^ (a[2] & b[2]) ^ (a[3] & b[1]);
  c[5] = (a[2] & b[3]) ^ (a[3] & b[2]);
  c[6] = a[3] & b[3];
  /* z^4 = z + 1 */
  out[0] = c[0] ^ c[4];
  out[1] = c[1] ^ c[4] ^ c[5];
  out[2] = c[2] ^ c[5] ^ c[6];
  out[3] = c[3] ^ c[6];
}

/* GF(16) square: z^2i, with z^4 = z + 1 and z^6 = z^3 + z^2. */
static inline __attribute__((always_inline)) void gf16_square(aes_word_t out[4],
                                                              const aes_word_t a[4]) {
  const aes_word_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  out[0] = a0 ^ a2;
  out[1] = a2;
  out[2] = a1 ^ a3;
  out[3] = a3;
}

/* GF(16) inverse, a^14 = a^2 a^12 (0 maps to 0). */
static inline __attribute__((always_inline)) void gf16_invert(aes_word_t out[4],
                                                              const aes_word_t a[4]) {
  aes_word_t a2[4], a3[4], a6[4], a12[4];
  gf16_square(a2, a);
  gf16_mul(a3, a2, a);
  gf16_square(a6, a3);
  gf16_square(a12, a6);
  gf16_mul(out, a12, a2);
}

static void gf_invert(aes_word_t out[8], const aes_word_t x[8]) {
  /* Into the tower basis: l = t[0..3], h = t[4..7]. */
  aes_word_t l[4], h[4];
  l[0] = x[0] ^ x[5] ^ x[7];
  l[1] = x[2];
  l[2] = x[2] ^ x[3] ^ x[4] ^ x[5] ^ x[6] ^ x[7];
  l[3] = x[3] ^ x[4];
  h[0] = x[4] ^ x[5] ^ x[6];
  h[1] = x[1] ^ x[4] ^ x[6] ^ x[7];
  h[2] = x[2] ^ x[3] ^ x[5] ^ x[7];
  h[3] = x[5] ^ x[7];
  /* d = 8h^2 + hl + l^2; 8h^2 is linear in h. */
  aes_word_t hl[4], l2[4], d[4];
  gf16_mul(hl, h, l);
  gf16_square(l2, l);
  d[0] = hl[0] ^ l2[0] ^ h[2];
  d[1] = hl[1] ^ l2[1] ^ h[1] ^ h[2] ^ h[3];
  d[2] = hl[2] ^ l2[2] ^ h[1];
  d[3] = hl[3] ^ l2[3] ^ h[0] ^ h[2] ^ h[3];
  aes_word_t di[4], hs[4], rh[4], rl[4];
  gf16_invert(di, d);
  gf16_mul(rh, h, di);
  for (int i = 0; i < 4; i++) {
    hs[i] = h[i] ^ l[i];
  }
  gf16_mul(rl, hs, di);
  /* Back to the AES basis. */
  out[0] = rl[0] ^ rh[3];
  out[1] = rh[0] ^ rh[1] ^ rh[3];
  out[2] = rl[1];
  out[3] = rl[1] ^ rh[2] ^ rh[3];
  out[4] = rl[1] ^ rl[3] ^ rh[2] ^ rh[3];
  out[5] = rl[2] ^ rh[0] ^ rh[2];
  out[6] = rl[1] ^ rl[2] ^ rl[3] ^ rh[3];
  out[7] = rl[2] ^ rh[0] ^ rh[2] ^ rh[3];
}

static void aes_nohw_sub_bytes(bitslice_batch *batch) {
  aes_word_t inv[8];
  gf_invert(inv, batch->w);
  const aes_word_t ones = word_splat(0xffffffff);
  for (int i = 0; i < 8; i++) {
    aes_word_t s = inv[i] ^ inv[(i + 4) & 7] ^ inv[(i + 5) & 7] ^ inv[(i + 6) & 7] ^
                   inv[(i + 7) & 7];
    if ((0x63 >> i) & 1) { /* a fixed constant, not data */
      s ^= ones;
    }
    batch->w[i] = s;
  }
}

/* The inverse affine map, then the inversion. */
void aes_nohw_inv_sub_bytes(bitslice_batch *batch);
void aes_nohw_inv_sub_bytes(bitslice_batch *batch) {
  aes_word_t b[8];
  const aes_word_t ones = word_splat(0xffffffff);
  for (int i = 0; i < 8; i++) {
    b[i] = batch->w[(i + 2) & 7] ^ batch->w[(i + 5) & 7] ^ batch->w[(i + 7) & 7];
    if ((0x05 >> i) & 1) {
      b[i] ^= ones;
    }
  }
  gf_invert(batch->w, b);
}

/* ShiftRows moves row r (the bytes at p with p mod 4 = r) left by r columns: each row is
 * masked out and the plane rotated by r 32-bit columns (pshufd, SSE2). */
static inline aes_word_t shift_rows_plane(aes_word_t w, int inverse) {
  const __m128i x = (__m128i)w;
  const __m128i r1 = _mm_and_si128(x, _mm_set1_epi32(0x0000ff00));
  const __m128i r2 = _mm_and_si128(x, _mm_set1_epi32(0x00ff0000));
  const __m128i r3 = _mm_and_si128(x, _mm_set1_epi32((int)0xff000000));
  __m128i out = _mm_and_si128(x, _mm_set1_epi32(0x000000ff));
  out = _mm_or_si128(out, _mm_shuffle_epi32(r2, _MM_SHUFFLE(1, 0, 3, 2)));
  if (inverse) {
    out = _mm_or_si128(out, _mm_shuffle_epi32(r1, _MM_SHUFFLE(2, 1, 0, 3)));
    out = _mm_or_si128(out, _mm_shuffle_epi32(r3, _MM_SHUFFLE(0, 3, 2, 1)));
  } else {
    out = _mm_or_si128(out, _mm_shuffle_epi32(r1, _MM_SHUFFLE(0, 3, 2, 1)));
    out = _mm_or_si128(out, _mm_shuffle_epi32(r3, _MM_SHUFFLE(2, 1, 0, 3)));
  }
  return (aes_word_t)out;
}

static void aes_nohw_shift_rows(bitslice_batch *batch) {
  for (int i = 0; i < 8; i++) {
    batch->w[i] = shift_rows_plane(batch->w[i], 0);
  }
}

static void aes_nohw_inv_shift_rows(bitslice_batch *batch) {
  for (int i = 0; i < 8; i++) {
    batch->w[i] = shift_rows_plane(batch->w[i], 1);
  }
}

/* Rotates every column (32-bit lane) so that byte j takes byte j + n. */
static inline aes_word_t rotate_column(aes_word_t w, int bytes) {
  return (w >> (8 * bytes)) | (w << (32 - 8 * bytes));
}

/* Multiplication by {02} across planes. */
static void mul_x(aes_word_t out[8], const aes_word_t a[8]) {
  const aes_word_t top = a[7];
  for (int i = 7; i > 0; i--) {
    out[i] = a[i - 1];
  }
  out[0] = top;
  out[1] ^= top;
  out[3] ^= top;
  out[4] ^= top;
}

static void aes_nohw_mix_columns(bitslice_batch *batch) {
  aes_word_t r1[8], t[8], t2[8];
  for (int i = 0; i < 8; i++) {
    r1[i] = rotate_column(batch->w[i], 1);
    t[i] = batch->w[i] ^ r1[i];
  }
  mul_x(t2, t);
  for (int i = 0; i < 8; i++) {
    batch->w[i] = t2[i] ^ r1[i] ^ rotate_column(batch->w[i], 2) ^ rotate_column(batch->w[i], 3);
  }
}

static void aes_nohw_inv_mix_columns(bitslice_batch *batch) {
  /* InvMixColumns is MixColumns after multiplying each column by {04}x^2 + {05}. */
  aes_word_t t[8], t2[8], t4[8];
  for (int i = 0; i < 8; i++) {
    t[i] = batch->w[i] ^ rotate_column(batch->w[i], 2);
  }
  mul_x(t2, t);
  mul_x(t4, t2);
  for (int i = 0; i < 8; i++) {
    batch->w[i] ^= t4[i];
  }
  aes_nohw_mix_columns(batch);
}

static inline void add_round_key(bitslice_batch *batch, const bitslice_batch *key) {
  for (int i = 0; i < 8; i++) {
    batch->w[i] ^= key->w[i];
  }
}

void aes_nohw_encrypt_batch(const bitslice_schedule *key, size_t rounds, bitslice_batch *batch);
void aes_nohw_encrypt_batch(const bitslice_schedule *key, size_t rounds, bitslice_batch *batch) {
  add_round_key(batch, &key->keys[0]);
  for (size_t r = 1; r < rounds; r++) {
    aes_nohw_sub_bytes(batch);
    aes_nohw_shift_rows(batch);
    aes_nohw_mix_columns(batch);
    add_round_key(batch, &key->keys[r]);
  }
  aes_nohw_sub_bytes(batch);
  aes_nohw_shift_rows(batch);
  add_round_key(batch, &key->keys[rounds]);
}

void aes_nohw_decrypt_batch(const bitslice_schedule *key, size_t rounds, bitslice_batch *batch);
void aes_nohw_decrypt_batch(const bitslice_schedule *key, size_t rounds, bitslice_batch *batch) {
  add_round_key(batch, &key->keys[rounds]);
  aes_nohw_inv_shift_rows(batch);
  aes_nohw_inv_sub_bytes(batch);
  for (size_t r = rounds - 1; r > 0; r--) {
    add_round_key(batch, &key->keys[r]);
    aes_nohw_inv_mix_columns(batch);
    aes_nohw_inv_shift_rows(batch);
    aes_nohw_inv_sub_bytes(batch);
  }
  add_round_key(batch, &key->keys[0]);
}

static void expand_schedule(bitslice_schedule *out, const AES_KEY *key) {
  for (unsigned r = 0; r <= key->rounds; r++) {
    const aes_word_t k = word_load((const uint8_t *)&key->round_keys[4 * r]);
    for (int i = 0; i < 8; i++) {
      out->keys[r].w[i] = k;
    }
    aes_nohw_transpose(&out->keys[r]);
  }
}

/* Loads up to eight blocks into a batch (other slots zero) and transposes it. */
static void batch_load(bitslice_batch *batch, const uint8_t *in, size_t n) {
  for (size_t i = 0; i < 8; i++) {
    batch->w[i] = i < n ? word_load(in + 16 * i) : word_splat(0);
  }
  aes_nohw_transpose(batch);
}

static void batch_store(uint8_t *out, bitslice_batch *batch, size_t n) {
  aes_nohw_transpose(batch);
  for (size_t i = 0; i < n; i++) {
    word_store(out + 16 * i, batch->w[i]);
  }
}

void aes_nohw_sub_block(uint8_t out[16], const uint8_t in[16]) {
  bitslice_batch batch;
  batch_load(&batch, in, 1);
  aes_nohw_sub_bytes(&batch);
  batch_store(out, &batch, 1);
}

void aes_nohw_inv_sub_block(uint8_t out[16], const uint8_t in[16]) {
  bitslice_batch batch;
  batch_load(&batch, in, 1);
  aes_nohw_inv_sub_bytes(&batch);
  batch_store(out, &batch, 1);
}

/* FIPS 197 key expansion. SubWord runs through the bitsliced S-box, so the expansion is
 * constant time too. */
int aes_nohw_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey) {
  static const uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  unsigned nk;
  switch (bits) {
    case 128:
      nk = 4;
      break;
    case 192:
      nk = 6;
      break;
    case 256:
      nk = 8;
      break;
    default:
      return 1;
  }
  const unsigned rounds = nk + 6;
  aeskey->rounds = rounds;
  uint8_t *w = (uint8_t *)aeskey->round_keys;
  memcpy(w, key, 4 * nk);
  const unsigned total = 4 * (rounds + 1);
  for (unsigned i = nk; i < total; i++) {
    uint8_t temp[4];
    memcpy(temp, w + 4 * (i - 1), 4);
    if (i % nk == 0 || (nk == 8 && i % nk == 4)) {
      uint8_t block[16] = {0}, sub[16];
      memcpy(block, temp, 4);
      aes_nohw_sub_block(sub, block);
      if (i % nk == 0) {
        temp[0] = sub[1] ^ kRcon[i / nk - 1];
        temp[1] = sub[2];
        temp[2] = sub[3];
        temp[3] = sub[0];
      } else {
        memcpy(temp, sub, 4);
      }
    }
    for (int j = 0; j < 4; j++) {
      w[4 * i + j] = w[4 * (i - nk) + j] ^ temp[j];
    }
  }
  return 0;
}

int aes_nohw_set_decrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey) {
  return aes_nohw_set_encrypt_key(key, bits, aeskey);
}

/* One block as a batch with a single live slot. */
static void aes_nohw_one_block(const uint8_t *in, uint8_t *out, const AES_KEY *key,
                               int decrypt) {
  bitslice_schedule sched;
  expand_schedule(&sched, key);
  bitslice_batch batch;
  batch_load(&batch, in, 1);
  if (decrypt) {
    aes_nohw_decrypt_batch(&sched, key->rounds, &batch);
  } else {
    aes_nohw_encrypt_batch(&sched, key->rounds, &batch);
  }
  batch_store(out, &batch, 1);
  OPENSSL_cleanse(&sched, sizeof(sched));
  OPENSSL_cleanse(&batch, sizeof(batch));
}

void aes_nohw_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  aes_nohw_one_block(in, out, key, 0);
}

void aes_nohw_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  aes_nohw_one_block(in, out, key, 1);
}

void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                   const AES_KEY *key, const uint8_t ivec[16]) {
  if (blocks == 0) {
    return;
  }
  bitslice_schedule sched;
  expand_schedule(&sched, key);
  uint8_t ctrs[AES_NOHW_BATCH_SIZE * 16];
  for (size_t i = 0; i < AES_NOHW_BATCH_SIZE; i++) {
    memcpy(ctrs + 16 * i, ivec, 12);
  }
  uint32_t ctr = CRYPTO_load_u32_be(ivec + 12);
  bitslice_batch batch;
  while (blocks > 0) {
    for (uint32_t i = 0; i < AES_NOHW_BATCH_SIZE; i++) {
      CRYPTO_store_u32_be(ctrs + 16 * i + 12, ctr + i);
    }
    const size_t n = blocks < AES_NOHW_BATCH_SIZE ? blocks : AES_NOHW_BATCH_SIZE;
    batch_load(&batch, ctrs, n);
    aes_nohw_encrypt_batch(&sched, key->rounds, &batch);
    uint8_t ks[AES_NOHW_BATCH_SIZE * 16];
    batch_store(ks, &batch, n);
    for (size_t i = 0; i < 16 * n; i++) {
      out[i] = in[i] ^ ks[i];
    }
    OPENSSL_cleanse(ks, sizeof(ks));
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
    ctr += AES_NOHW_BATCH_SIZE;
  }
  OPENSSL_cleanse(&sched, sizeof(sched));
  OPENSSL_cleanse(&batch, sizeof(batch));
}

void aes_nohw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                          uint8_t *ivec, const int enc) {
  size_t blocks = len / 16;
  if (blocks == 0) {
    return;
  }
  bitslice_schedule sched;
  expand_schedule(&sched, key);
  bitslice_batch batch;
  uint8_t iv[16];
  memcpy(iv, ivec, 16);
  if (enc) {
    while (blocks > 0) {
      uint8_t block[16];
      for (int i = 0; i < 16; i++) {
        block[i] = in[i] ^ iv[i];
      }
      batch_load(&batch, block, 1);
      aes_nohw_encrypt_batch(&sched, key->rounds, &batch);
      batch_store(iv, &batch, 1);
      memcpy(out, iv, 16);
      in += 16;
      out += 16;
      blocks--;
    }
  } else {
    uint8_t copy[AES_NOHW_BATCH_SIZE * 16], plain[AES_NOHW_BATCH_SIZE * 16];
    while (blocks > 0) {
      const size_t n = blocks < AES_NOHW_BATCH_SIZE ? blocks : AES_NOHW_BATCH_SIZE;
      /* Kept aside first, so that |in| and |out| may be the same buffer. */
      memcpy(copy, in, 16 * n);
      batch_load(&batch, copy, n);
      aes_nohw_decrypt_batch(&sched, key->rounds, &batch);
      batch_store(plain, &batch, n);
      for (int i = 0; i < 16; i++) {
        out[i] = plain[i] ^ iv[i];
      }
      for (size_t i = 16; i < 16 * n; i++) {
        out[i] = plain[i] ^ copy[i - 16];
      }
      memcpy(iv, copy + 16 * (n - 1), 16);
      in += 16 * n;
      out += 16 * n;
      blocks -= n;
    }
    OPENSSL_cleanse(plain, sizeof(plain));
  }
  memcpy(ivec, iv, 16);
  OPENSSL_cleanse(&sched, sizeof(sched));
  OPENSSL_cleanse(&batch, sizeof(batch));
}

/* XTS blocks (see xts128_blocks_fn) a batch at a time: the single-block function would expand
 * the bitsliced schedule again for every block. */
static void nohw_xts_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                            uint8_t t[16], int decrypt) {
  if (blocks == 0) {
    return;
  }
  bitslice_schedule sched;
  expand_schedule(&sched, key);
  bitslice_batch batch;
  uint8_t tweaks[AES_NOHW_BATCH_SIZE * 16], buf[AES_NOHW_BATCH_SIZE * 16];
  while (blocks > 0) {
    const size_t n = blocks < AES_NOHW_BATCH_SIZE ? blocks : AES_NOHW_BATCH_SIZE;
    for (size_t i = 0; i < n; i++) {
      memcpy(tweaks + 16 * i, t, 16);
      xts128_double(t);
    }
    /* Read whole before anything is written, so that |in| and |out| may be the same. */
    for (size_t i = 0; i < 16 * n; i++) {
      buf[i] = in[i] ^ tweaks[i];
    }
    batch_load(&batch, buf, n);
    if (decrypt) {
      aes_nohw_decrypt_batch(&sched, key->rounds, &batch);
    } else {
      aes_nohw_encrypt_batch(&sched, key->rounds, &batch);
    }
    batch_store(buf, &batch, n);
    for (size_t i = 0; i < 16 * n; i++) {
      out[i] = buf[i] ^ tweaks[i];
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  OPENSSL_cleanse(tweaks, sizeof(tweaks));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&sched, sizeof(sched));
  OPENSSL_cleanse(&batch, sizeof(batch));
}

void aes_nohw_xts_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                 const void *key, uint8_t t[16]) {
  nohw_xts_blocks(in, out, blocks, key, t, 0);
}

void aes_nohw_xts_decrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                 const void *key, uint8_t t[16]) {
  nohw_xts_blocks(in, out, blocks, key, t, 1);
}
