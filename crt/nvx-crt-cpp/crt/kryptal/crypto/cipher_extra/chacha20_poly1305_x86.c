/* The fused ChaCha20-Poly1305 kernels. The SSE form computes the key stream of three blocks per
 * step in the row layout in 128-bit vectors while Poly1305 (radix 2^64, in general-purpose
 * registers) absorbs cipher text between the vector instructions; with AVX, from a few hundred
 * bytes on, eight blocks per step in two sets of four 128-bit lanes take their place. The AVX2
 * form computes eight blocks per step in 256-bit vectors, with the same scalar Poly1305 between
 * its quarter rounds; runs of cipher text that no step can hide go through four-lane Poly1305 in
 * 256-bit vectors. Where 256-bit instructions run as two 128-bit halves, seals and most opens take
 * the AVX2 row form instead: four blocks per step, two to a 256-bit register. The first step of
 * each computes the one-time key block beside its blocks (the two-set form makes it first, by
 * itself): an open makes it in the first half and hashes its first blocks of text in the second; a
 * seal does the same, hashing its additional data, except on AMD family 19h, where it spreads the
 * rounds over the whole step. Every buffer is read and written within its length: partial blocks
 * go through zero-padded stack copies. The stack scratch (one-time key, key rows, key stream,
 * powers of r) is wiped before returning. */

#include "internal.h"

#include <stddef.h>
#include <string.h>

#include <openssl/mem.h>

#include "../internal.h"
#include "../chacha/avx2_rounds.h"
#include "../chacha/internal.h"
#include "../poly1305/internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

typedef unsigned __int128 uint128_t;

int chacha20_poly1305_fused_capable(void) {
  return (OPENSSL_ia32cap_P[1] & (1u << 19)) != 0; /* SSE4.1 */
}

static const uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

static inline void poly_block(poly64 *p, const uint8_t *m, uint64_t hibit) {
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  POLY_BLOCK(h0, h1, h2, p, m, hibit);
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
}

/* Inline: the first step of an open calls it between its vector rounds. */
static inline __attribute__((always_inline)) void poly_init(poly64 *p, const uint8_t key[32]) {
  p->h0 = p->h1 = p->h2 = 0;
  p->r0 = CRYPTO_load_u64_le(key) & 0x0ffffffc0fffffffULL;
  p->r1 = CRYPTO_load_u64_le(key + 8) & 0x0ffffffc0ffffffcULL;
  p->s1 = p->r1 + (p->r1 >> 2);
  p->pad0 = CRYPTO_load_u64_le(key + 16);
  p->pad1 = CRYPTO_load_u64_le(key + 24);
}

/* Whole blocks of |in|, then its last partial block zero-padded to 16 bytes. Inline where the
 * accumulator should stay in registers from one step of a short text's hashing to the next:
 * through calls it went to memory and back between every two. */
static inline __attribute__((always_inline)) void poly_padded_inline(poly64 *p,
                                                                     const uint8_t *in,
                                                                     size_t len) {
  for (; len >= 16; in += 16, len -= 16) poly_block(p, in, 1);
  if (len > 0) {
    uint8_t block[16] = {0};
    memcpy(block, in, len);
    poly_block(p, block, 1);
  }
}
static void poly_padded(poly64 *p, const uint8_t *in, size_t len) {
  poly_padded_inline(p, in, len);
}

/* The additional data, zero-padded. 13 bytes (a TLS record header) are one block read as two
 * overlapping 8-byte loads, without the loop. */
static inline __attribute__((always_inline)) void poly_ad_inline(poly64 *p, const uint8_t *ad,
                                                                 size_t ad_len) {
  if (ad_len == 13) {
    uint8_t block[16];
    CRYPTO_store_u64_le(block, CRYPTO_load_u64_le(ad));
    CRYPTO_store_u64_le(block + 8, CRYPTO_load_u64_le(ad + 5) >> 24);
    poly_block(p, block, 1);
    return;
  }
  poly_padded(p, ad, ad_len);
}
static void poly_ad(poly64 *p, const uint8_t *ad, size_t ad_len) {
  poly_ad_inline(p, ad, ad_len);
}

static inline __attribute__((always_inline)) void poly_finish_inline(poly64 *p,
                                                                     uint8_t tag[16]) {
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  /* h - (2^130 - 5) = h + 5 - 2^130: keep it unless it borrowed. */
  uint128_t t = (uint128_t)h0 + 5;
  const uint64_t g0 = (uint64_t)t;
  t = (uint128_t)h1 + (uint64_t)(t >> 64);
  const uint64_t g1 = (uint64_t)t;
  const uint64_t g2 = h2 + (uint64_t)(t >> 64);
  const uint64_t use_g = 0 - (g2 >> 2);
  h0 = (h0 & ~use_g) | (g0 & use_g);
  h1 = (h1 & ~use_g) | (g1 & use_g);
  t = (uint128_t)h0 + p->pad0;
  h0 = (uint64_t)t;
  h1 = h1 + p->pad1 + (uint64_t)(t >> 64);
  CRYPTO_store_u64_le(tag, h0);
  CRYPTO_store_u64_le(tag + 8, h1);
}
static void poly_finish(poly64 *p, uint8_t tag[16]) { poly_finish_inline(p, tag); }

/* A stream of bytes absorbed in 16-byte blocks across calls. */
typedef struct {
  uint8_t buf[16];
  size_t used;
} poly_stream;

static void poly_stream_update(poly64 *p, poly_stream *s, const uint8_t *in, size_t len) {
  if (s->used > 0) {
    while (len > 0 && s->used < 16) {
      s->buf[s->used++] = *in++;
      len--;
    }
    if (s->used < 16) return;
    poly_block(p, s->buf, 1);
    s->used = 0;
  }
  for (; len >= 16; in += 16, len -= 16) poly_block(p, in, 1);
  if (len > 0) memcpy(s->buf, in, len);
  s->used = len;
}

static void poly_stream_pad(poly64 *p, poly_stream *s) {
  if (s->used > 0) {
    memset(s->buf + s->used, 0, 16 - s->used);
    poly_block(p, s->buf, 1);
    s->used = 0;
  }
}

/* The ChaCha20 input block of a call. Out of line, so that no caller holds the key rows in
 * registers of its own: held, they were spilled into the caller's frame, past its wipes. */
static __attribute__((noinline)) void load_state(uint32_t state[16],
                                                 const chacha20_poly1305_kernel_args *args) {
  memcpy(state, kSigma, 16);
  memcpy(state + 4, args->in.key, 32);
  /* The counter and nonce row in one 16-byte store, as the other rows: the first step loads
   * each row as one vector, and a load spanning the counter's and the nonce's separate stores
   * waited until they had left the processor, which they do only once everything before them
   * has retired: no call's rounds could begin before the call before it had ended. */
  const uint64_t n0 = CRYPTO_load_u64_le(args->in.nonce);
  const uint64_t n8 = CRYPTO_load_u32_le(args->in.nonce + 8);
  _mm_storeu_si128((__m128i *)(state + 12),
                   _mm_set_epi64x((long long)((n0 >> 32) | (n8 << 32)),
                                  (long long)(args->in.counter | (n0 << 32))));
}

static void xor_bytes(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t len) {
  for (size_t i = 0; i < len; i++) out[i] = in[i] ^ ks[i];
}

/* Block |state[12]| (the one-time key of a call) in general-purpose registers, its rounds
 * placed between the vector lanes' quarter rounds of a step: the integer units are idle there
 * (nothing can be hashed before the one-time key exists), where the same block in a vector
 * row layout took the vector units from the lanes. The block's words are the local array
 * |sw|, indexed by constants only, so that they live in registers. SCALAR_HALF_ROUND(part) is
 * two quarter rounds, |part| 0 to 3 in the order of a double round. */
#define SCALAR_HALF_ROUND(part)                   \
  do {                                            \
    switch (part) {                               \
      case 0:                                     \
        CHACHA_QUARTERROUND(sw, 0, 4, 8, 12);     \
        CHACHA_QUARTERROUND(sw, 1, 5, 9, 13);     \
        break;                                    \
      case 1:                                     \
        CHACHA_QUARTERROUND(sw, 2, 6, 10, 14);    \
        CHACHA_QUARTERROUND(sw, 3, 7, 11, 15);    \
        break;                                    \
      case 2:                                     \
        CHACHA_QUARTERROUND(sw, 0, 5, 10, 15);    \
        CHACHA_QUARTERROUND(sw, 1, 6, 11, 12);    \
        break;                                    \
      default:                                    \
        CHACHA_QUARTERROUND(sw, 2, 7, 8, 13);     \
        CHACHA_QUARTERROUND(sw, 3, 4, 9, 14);     \
        break;                                    \
    }                                             \
  } while (0)

#define SCALAR_EACH(op)                                   \
  op(0); op(1); op(2); op(3); op(4); op(5); op(6); op(7); \
  op(8); op(9); op(10); op(11); op(12); op(13); op(14); op(15)

/* |sw| from the input block. */
#define SCALAR_LOAD(state)               \
  do {                                   \
    const uint32_t *from_ = (state);     \
    SCALAR_EACH(SCALAR_LOAD1_);          \
  } while (0)
#define SCALAR_LOAD1_(i) sw[i] = from_[i]

/* |sw| after its rounds, the input added back, into |out| (64 bytes). The input words are
 * read again rather than held through the rounds (held, they would be spilled: the key in
 * the frame after the call); the compiler is not told that it reads the same words. */
#define SCALAR_STORE(out, state)                 \
  do {                                           \
    const uint32_t *again_ = (state);            \
    __asm__("" : "+r"(again_));                  \
    uint8_t *to_ = (out);                        \
    SCALAR_EACH(SCALAR_STORE1_);                 \
  } while (0)
#define SCALAR_STORE1_(i) CRYPTO_store_u32_le(to_ + 4 * (i), sw[i] + again_[i])

/* The first step of a call can make the one-time key halfway through: block 0's rounds go
 * two to each quarter-round pair of the lanes' first five double rounds, and the integer
 * units then hash, one block after each quarter-round pair of the last five, the additional
 * data (at most EARLY_AD_MAX bytes, zero-padded) and, when opening, the first blocks of text,
 * which would otherwise be hashed where nothing hides them or lengthen the next step's serial
 * hashing. */
#define EARLY_AD_MAX 64
#define EARLY_SLOTS 20

/* The state of that hashing: the padded additional data, the blocks to hash (|ntext| of
 * them text) and the accumulator in locals. */
#define EARLY_BEGIN(ad, ad_len, ntext)                          \
  uint8_t adblk[EARLY_AD_MAX] = {0};                            \
  if ((ad_len) > 0) memcpy(adblk, (ad), (ad_len));              \
  const size_t nad = ((ad_len) + 15) / 16;                      \
  const size_t total = nad + (ntext);                           \
  size_t k = 0;                                                 \
  uint64_t h0 = 0, h1 = 0, h2 = 0

/* Block 0 done: the one-time key into |key_block| (64 bytes), which starts |p|. */
#define EARLY_KEY(key_block, state, p) \
  SCALAR_STORE(key_block, state);      \
  poly_init(p, key_block)

/* The next block, the additional data's before the text's. */
#define EARLY_SLOT(p, text)                                                      \
  do {                                                                           \
    if (k < total) {                                                             \
      const uint8_t *m_ = k < nad ? adblk + 16 * k : (text) + 16 * (k - nad);    \
      POLY_BLOCK(h0, h1, h2, p, m_, 1);                                          \
      k++;                                                                       \
    }                                                                            \
  } while (0)

#define EARLY_END(p) \
  (p)->h0 = h0;      \
  (p)->h1 = h1;      \
  (p)->h2 = h2

/* The powers of r that the four-lane hashing needs, in general-purpose registers: |pw| holds r,
 * r^2, r^3 and r^4 (three words each, partly reduced) once poly_power_start and then
 * poly_power_next for |j| = 1, 2, 3 have run. Each step is a block multiply by r of the power
 * before it, short-lived in registers (held across a kernel's rounds, the words were spilled
 * into its frame). */
static const uint8_t kZeroBlock[16];
static inline __attribute__((always_inline)) void poly_power_start(const poly64 *p,
                                                                   uint64_t pw[12]) {
  pw[0] = p->r0;
  pw[1] = p->r1;
  pw[2] = 0;
}
static inline __attribute__((always_inline)) void poly_power_next(const poly64 *p,
                                                                  uint64_t pw[12], int j) {
  uint64_t g0 = pw[3 * (j - 1)], g1 = pw[3 * (j - 1) + 1], g2 = pw[3 * (j - 1) + 2];
  POLY_BLOCK(g0, g1, g2, p, kZeroBlock, 0);
  pw[3 * j] = g0;
  pw[3 * j + 1] = g1;
  pw[3 * j + 2] = g2;
}

/* With |pw| (the local of that name, else a null constant), those powers made one multiply
 * after the first quarter-round pair of each of double rounds 5 to 7 (|round|): when sealing
 * the integer units have little else to do there, where the same powers made in vectors took
 * the vector units from the next step's lanes. */
#define EARLY_POWER(p, round)                                 \
  do {                                                        \
    if (pw != NULL && (round) >= 5 && (round) <= 7) {         \
      if ((round) == 5) poly_power_start(p, pw);              \
      poly_power_next(p, pw, (round) - 4);                    \
    }                                                         \
  } while (0)

/* Whether a seal's first step spreads block 0's rounds over all of its own rather than making
 * it early (and texts of up to 64 bytes make it beside their block in vectors). On AMD family
 * 19h, whose cores have four integer ALUs, block 0 squeezed into half the step lengthened it by
 * more than the hashing it let the second half take: spread, the AVX2 seal of 16 to 64 bytes
 * took a quarter less time (the open 15 to 23 % less), of 448 to 1024 bytes 4 to 6 % less, and
 * without AVX2 seals of 64 to 448 bytes 8 to 15 % less; from 100 to 256 bytes and from 4 KiB
 * the two were within 1 %. Where the integer units are wider (family 1Ah) the early form was
 * 6 to 11 % faster, and the vector pair 4 to 17 % slower. Opens of more than 64 bytes keep
 * their early first steps everywhere: with it they hash their own first blocks inside the
 * step. */
static inline int spread_key_block(void) { return CRYPTO_cpu_amd_family19h(); }

/* Whether the row form's first step makes block 0 (the one-time key) in a third vector group
 * beside blocks 1 to 4 (and a block 5 it throws away) rather than in general-purpose registers
 * beside their two groups. On AMD family 19h the third group took 7 to 13 % less time over the
 * row form's seals of 193 to 384 bytes (384 bytes: 333 ns against 376) and 7 to 8 % less over
 * its opens of 513 to 768 bytes: the same narrow integer units as in spread_key_block.
 * Elsewhere the key block stays beside the two groups. */
static inline int key_block_in_rows(void) { return CRYPTO_cpu_amd_family19h(); }

/* Whether a seal's runs of cipher text hashed after its steps take the four lanes. On AMD
 * family 19h they lost at every length with either first step: hashed in one scalar chain,
 * seals of 800 bytes took 606 ns against 688, of 1300 bytes 828 against 913, of 385 to 496
 * bytes 1 to 7 % less time, of 2 to 16 KiB 0.3 to 3 % less, and of 512 bytes the same within
 * 1 %. There the powers of r, made in vectors beside the next step (or, where none follows,
 * after the last), took the vector units from the rounds, and the lanes' entry and join cost
 * about what they saved. Elsewhere the lanes stay. */
static inline int seal_lanes_pay(void) { return !CRYPTO_cpu_amd_family19h(); }

/* The first step of a kernel (its locals |ks|, |key_block|, |state|, |poly|, |ad| and
 * |ad_len|): the one-time key starts |poly|, and the additional data and the first |early|
 * blocks of |text| (at most |avail|; none when sealing, whose text is not yet written) are
 * hashed inside the step where |may_early| allows it and the additional data fits its slots,
 * else after it. */
#define FIRST_STEP(FIRST, FIRST_EARLY, text, avail, may_early, early)          \
  do {                                                                         \
    if ((may_early) && ad_len <= EARLY_AD_MAX) {                               \
      early = EARLY_SLOTS - (ad_len + 15) / 16;                                \
      if (early > (avail)) early = (avail);                                    \
      FIRST_EARLY(ks, key_block, state, &poly, ad, ad_len, text, early);       \
    } else {                                                                   \
      early = 0;                                                               \
      FIRST(ks, key_block, state);                                             \
      poly_init(&poly, key_block);                                             \
      poly_ad(&poly, ad, ad_len);                                              \
    }                                                                          \
  } while (0)

/* The first step's block 0 beside the lanes' double rounds DR(S0, S1, S2, S3) (statements S0
 * to S3 after each quarter-round pair): spread over all ten, or, with |early|, made in the
 * first five while the last five hash into |p|. Uses the step's |state|, |key_block| and the
 * EARLY_BEGIN locals. */
#define FIRST_STEP_ROUNDS(DR, early)                                                         \
  do {                                                                                       \
    uint32_t sw[16];                                                                         \
    SCALAR_LOAD(state);                                                                      \
    if (!(early)) {                                                                          \
      for (int i_ = 0; i_ < 10; i_++) {                                                      \
        DR(SCALAR_HALF_ROUND(0), SCALAR_HALF_ROUND(1), SCALAR_HALF_ROUND(2),                 \
           SCALAR_HALF_ROUND(3));                                                            \
      }                                                                                      \
      SCALAR_STORE(key_block, state);                                                        \
    } else {                                                                                 \
      for (int i_ = 0; i_ < 5; i_++) {                                                       \
        DR(SCALAR_HALF_ROUND(0); SCALAR_HALF_ROUND(1), SCALAR_HALF_ROUND(2);                 \
           SCALAR_HALF_ROUND(3), SCALAR_HALF_ROUND(0); SCALAR_HALF_ROUND(1),                 \
           SCALAR_HALF_ROUND(2); SCALAR_HALF_ROUND(3));                                      \
      }                                                                                      \
      EARLY_KEY(key_block, state, p);                                                        \
      for (int i_ = 5; i_ < 10; i_++) {                                                      \
        DR(EARLY_SLOT(p, text); EARLY_POWER(p, i_), EARLY_SLOT(p, text),                     \
           EARLY_SLOT(p, text), EARLY_SLOT(p, text));                                        \
      }                                                                                      \
      EARLY_END(p);                                                                          \
    }                                                                                        \
  } while (0)

/* What a row-layout step (its locals |key_block|, |p|, |pin| and |nblk|, null or zero where
 * unused) does beside its blocks: with |key_block|, block |state[12]| (the one-time key) in
 * general-purpose registers, a double round of it after each of the row blocks'; with |p|,
 * the |nblk| blocks at |pin| hashed into |p|, spread over the twenty half rounds. */
#define ROWS_EXTRAS_BEGIN(state)                               \
  uint32_t sw[16];                                             \
  if (key_block != NULL) SCALAR_LOAD(state);                   \
  uint64_t h0 = 0, h1 = 0, h2 = 0;                             \
  size_t done = 0;                                             \
  if (p != NULL) {                                             \
    h0 = p->h0;                                                \
    h1 = p->h1;                                                \
    h2 = p->h2;                                                \
  }
/* After half round |half| (0 or 1) of double round |i|. */
#define ROWS_EXTRAS_HALF(i, half)                                               \
  do {                                                                          \
    if (key_block != NULL) {                                                    \
      SCALAR_HALF_ROUND(2 * (half));                                            \
      SCALAR_HALF_ROUND(2 * (half) + 1);                                        \
    }                                                                           \
    if (p != NULL) {                                                            \
      const size_t upto_ = nblk * (size_t)(2 * (i) + (half) + 1) / 20;          \
      for (; done < upto_; done++) POLY_BLOCK(h0, h1, h2, p, pin + 16 * done, 1); \
    }                                                                           \
  } while (0)
#define ROWS_EXTRAS_END(state)                               \
  do {                                                       \
    if (key_block != NULL) SCALAR_STORE(key_block, state);   \
    if (p != NULL) {                                         \
      p->h0 = h0;                                            \
      p->h1 = h1;                                            \
      p->h2 = h2;                                            \
    }                                                        \
  } while (0)

#define SSE_TARGET __attribute__((target("ssse3,sse4.1")))
#define AVX2_TARGET __attribute__((target("avx2,bmi2")))

/* The byte shuffles that rotate each 32-bit word left by 16 and by 8. */
static const uint8_t kRot16Mask[16] __attribute__((aligned(16))) = {2,  3,  0,  1,  6,  7,  4,  5,
                                                                     10, 11, 8,  9,  14, 15, 12, 13};
static const uint8_t kRot8Mask[16] __attribute__((aligned(16))) = {3,  0,  1,  2,  7,  4,  5,  6,
                                                                    11, 8,  9,  10, 15, 12, 13, 14};
static SSE_TARGET inline __m128i rot16_128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_load_si128((const __m128i *)kRot16Mask));
}
static SSE_TARGET inline __m128i rot8_128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_load_si128((const __m128i *)kRot8Mask));
}
#define ROTL128(v, n) _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - (n)))

/* One round on the four rows of a block in 128-bit registers. */
#define ROW_QR1(a, b, c, d)                                          \
  a = _mm_add_epi32(a, b); d = rot16_128(_mm_xor_si128(d, a));        \
  c = _mm_add_epi32(c, d); b = ROTL128(_mm_xor_si128(b, c), 12);      \
  a = _mm_add_epi32(a, b); d = rot8_128(_mm_xor_si128(d, a));         \
  c = _mm_add_epi32(c, d); b = ROTL128(_mm_xor_si128(b, c), 7)

/* The column round of a block in rows, leaving the rows turned onto the diagonals; then the
 * diagonal round, turning them back. Rows a, c and d turn (by −1, +1 and +2 words) while row b
 * stays: b is the last row a round writes and the first the next one reads, so a turn of b
 * lay on the chain of dependent instructions that sets a block's time, where a, c and d are
 * written earlier and their turns run beside the rest of the round. */
#define ROW_COLUMN_ROUND(a, b, c, d)                                  \
  ROW_QR1(a, b, c, d);                                                \
  a = _mm_shuffle_epi32(a, 0x93); c = _mm_shuffle_epi32(c, 0x39);     \
  d = _mm_shuffle_epi32(d, 0x4e)
#define ROW_DIAGONAL_ROUND(a, b, c, d)                                \
  ROW_QR1(a, b, c, d);                                                \
  a = _mm_shuffle_epi32(a, 0x39); c = _mm_shuffle_epi32(c, 0x93);     \
  d = _mm_shuffle_epi32(d, 0x4e)

/* The four rows of the block |state|. */
#define ROW_LOAD(a, b, c, d, state)                                   \
  a = _mm_loadu_si128((const __m128i *)(state));                     \
  b = _mm_loadu_si128((const __m128i *)((state) + 4));               \
  c = _mm_loadu_si128((const __m128i *)((state) + 8));               \
  d = _mm_loadu_si128((const __m128i *)((state) + 12))

/* The block's rows after its rounds, the input |state| added back, into |out| (64 bytes). */
#define ROW_STORE(out, a, b, c, d, state)                                                      \
  _mm_storeu_si128((__m128i *)(out), _mm_add_epi32(a, _mm_loadu_si128((const __m128i *)(state)))); \
  _mm_storeu_si128((__m128i *)((out) + 16),                                                    \
                   _mm_add_epi32(b, _mm_loadu_si128((const __m128i *)((state) + 4))));         \
  _mm_storeu_si128((__m128i *)((out) + 32),                                                    \
                   _mm_add_epi32(c, _mm_loadu_si128((const __m128i *)((state) + 8))));         \
  _mm_storeu_si128((__m128i *)((out) + 48),                                                    \
                   _mm_add_epi32(d, _mm_loadu_si128((const __m128i *)((state) + 12))))

static SSE_TARGET void xor_sse(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t len) {
  size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i v = _mm_loadu_si128((const __m128i *)(in + i));
    _mm_storeu_si128((__m128i *)(out + i),
                     _mm_xor_si128(v, _mm_loadu_si128((const __m128i *)(ks + i))));
  }
  xor_bytes(out + i, in + i, ks + i, len - i);
}

#define TRANSPOSE8_HALF(v0, v1, v2, v3)                                               \
  do {                                                                                \
    __m256i t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpackhi_epi32(v0, v1);   \
    __m256i t2 = _mm256_unpacklo_epi32(v2, v3), t3 = _mm256_unpackhi_epi32(v2, v3);   \
    v0 = _mm256_unpacklo_epi64(t0, t2);                                               \
    v1 = _mm256_unpackhi_epi64(t0, t2);                                               \
    v2 = _mm256_unpacklo_epi64(t1, t3);                                               \
    v3 = _mm256_unpackhi_epi64(t1, t3);                                               \
  } while (0)

/* Eight key-stream blocks for the AVX2 form, with nothing to hash meanwhile: the state words
 * in named registers and the quarter rounds paired step by step, which keeps more of the
 * state out of spill slots than the array form. */
#define QR2_256(a0, b0, c0, d0, a1, b1, c1, d1)                                              \
  a0 = _mm256_add_epi32(a0, b0); a1 = _mm256_add_epi32(a1, b1);                              \
  d0 = rot16_256(_mm256_xor_si256(d0, a0)); d1 = rot16_256(_mm256_xor_si256(d1, a1));        \
  c0 = _mm256_add_epi32(c0, d0); c1 = _mm256_add_epi32(c1, d1);                              \
  b0 = _mm256_xor_si256(b0, c0); b1 = _mm256_xor_si256(b1, c1);                              \
  b0 = ROTL256(b0, 12); b1 = ROTL256(b1, 12);                                                \
  a0 = _mm256_add_epi32(a0, b0); a1 = _mm256_add_epi32(a1, b1);                              \
  d0 = rot8_256(_mm256_xor_si256(d0, a0)); d1 = rot8_256(_mm256_xor_si256(d1, a1));          \
  c0 = _mm256_add_epi32(c0, d0); c1 = _mm256_add_epi32(c1, d1);                              \
  b0 = _mm256_xor_si256(b0, c0); b1 = _mm256_xor_si256(b1, c1);                              \
  b0 = ROTL256(b0, 7); b1 = ROTL256(b1, 7)

/* A double round of the eight lanes x0 to x15, with statement S0 to S3 after each of its
 * quarter-round pairs. */
#define DOUBLE_ROUND_256_WITH(S0, S1, S2, S3)                \
  QR2_256(x0, x4, x8, x12, x1, x5, x9, x13); S0;             \
  QR2_256(x2, x6, x10, x14, x3, x7, x11, x15); S1;           \
  QR2_256(x0, x5, x10, x15, x1, x6, x11, x12); S2;           \
  QR2_256(x2, x7, x8, x13, x3, x4, x9, x14); S3

/* How a step of eight blocks starts a call. */
enum { KS8_PLAIN, KS8_KEY, KS8_KEY_EARLY };

/* Eight blocks from block |state[12]| into |ks| (|mode| KS8_PLAIN); or, the first step of a
 * call, from block |state[12]| + 1 while block |state[12]| itself (the one-time key) goes to
 * |key_block|, computed in general-purpose registers beside the lanes: a step of its own
 * would cost about as much as the eight blocks. With KS8_KEY_EARLY the key is made halfway
 * through and starts |p|, which then hashes the additional data and the first |ntext| blocks
 * of |text|. */
static AVX2_TARGET inline __attribute__((always_inline)) void keystream8_body(
    uint8_t ks[512], const uint32_t state[16], uint8_t *key_block, poly64 *p, const uint8_t *ad,
    size_t ad_len, const uint8_t *text, size_t ntext, uint64_t *pw, const int mode) {
  EARLY_BEGIN(ad, ad_len, ntext);
  __m256i x0 = _mm256_set1_epi32((int)state[0]), x1 = _mm256_set1_epi32((int)state[1]);
  __m256i x2 = _mm256_set1_epi32((int)state[2]), x3 = _mm256_set1_epi32((int)state[3]);
  __m256i x4 = _mm256_set1_epi32((int)state[4]), x5 = _mm256_set1_epi32((int)state[5]);
  __m256i x6 = _mm256_set1_epi32((int)state[6]), x7 = _mm256_set1_epi32((int)state[7]);
  __m256i x8 = _mm256_set1_epi32((int)state[8]), x9 = _mm256_set1_epi32((int)state[9]);
  __m256i x10 = _mm256_set1_epi32((int)state[10]), x11 = _mm256_set1_epi32((int)state[11]);
  const __m256i lanes = mode != KS8_PLAIN ? _mm256_set_epi32(8, 7, 6, 5, 4, 3, 2, 1)
                                          : _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256i x12 = _mm256_add_epi32(_mm256_set1_epi32((int)state[12]), lanes);
  __m256i x13 = _mm256_set1_epi32((int)state[13]), x14 = _mm256_set1_epi32((int)state[14]);
  __m256i x15 = _mm256_set1_epi32((int)state[15]);
  if (mode == KS8_PLAIN) {
    for (int i = 0; i < 10; i++) {
      DOUBLE_ROUND_256_WITH((void)0, (void)0, (void)0, (void)0);
    }
  } else {
    FIRST_STEP_ROUNDS(DOUBLE_ROUND_256_WITH, mode == KS8_KEY_EARLY);
  }
  __m256i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  for (int i = 0; i < 16; i++) {
    __m256i in = _mm256_set1_epi32((int)state[i]);
    if (i == 12) in = _mm256_add_epi32(in, lanes);
    x[i] = _mm256_add_epi32(x[i], in);
  }
  for (int g = 0; g < 16; g += 4) TRANSPOSE8_HALF(x[g], x[g + 1], x[g + 2], x[g + 3]);
  for (int j = 0; j < 4; j++) {
    uint8_t *lo = ks + 64 * j, *hi = ks + 64 * (j + 4);
    _mm256_storeu_si256((__m256i *)lo, _mm256_permute2x128_si256(x[j], x[4 + j], 0x20));
    _mm256_storeu_si256((__m256i *)(lo + 32), _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x20));
    _mm256_storeu_si256((__m256i *)hi, _mm256_permute2x128_si256(x[j], x[4 + j], 0x31));
    _mm256_storeu_si256((__m256i *)(hi + 32), _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x31));
  }
}

static AVX2_TARGET void keystream8_avx2(uint8_t ks[512], const uint32_t state[16]) {
  keystream8_body(ks, state, NULL, NULL, NULL, 0, NULL, 0, NULL, KS8_PLAIN);
}

/* The first step of a call: block 0 into |key_block|, blocks 1 to 8 into |ks|. */
static AVX2_TARGET void keystream9_avx2(uint8_t ks[512], uint8_t key_block[64],
                                        const uint32_t state[16]) {
  keystream8_body(ks, state, key_block, NULL, NULL, 0, NULL, 0, NULL, KS8_KEY);
}

/* The first step of a call hashing meanwhile (FIRST_STEP): blocks 1 to 8 into |ks|, block 0
 * into |key_block|, and the additional data (at most EARLY_AD_MAX bytes) and the first
 * |ntext| blocks of |text| (with the additional data's at most EARLY_SLOTS) into |p|. */
static AVX2_TARGET void keystream9_early_avx2(uint8_t ks[512], uint8_t key_block[64],
                                              const uint32_t state[16], poly64 *p,
                                              const uint8_t *ad, size_t ad_len,
                                              const uint8_t *text, size_t ntext) {
  keystream8_body(ks, state, key_block, p, ad, ad_len, text, ntext, NULL, KS8_KEY_EARLY);
}

/* The same when sealing more than 512 bytes: no text to hash yet, and the powers of r for the
 * four-lane hashing into |pw| (FIRST_STEP_ROUNDS). Out of line, as the other first steps are:
 * inlined, its scalar block's spills landed in the sealing kernel's frame. */
static AVX2_TARGET __attribute__((noinline)) void keystream9_early_powers_avx2(
    uint8_t ks[512], uint8_t key_block[64], const uint32_t state[16], poly64 *p,
    const uint8_t *ad, size_t ad_len, uint64_t pw[12]) {
  keystream8_body(ks, state, key_block, p, ad, ad_len, NULL, 0, pw, KS8_KEY_EARLY);
}

static AVX2_TARGET void xor_avx2(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t len) {
  size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    const __m256i v = _mm256_loadu_si256((const __m256i *)(in + i));
    _mm256_storeu_si256((__m256i *)(out + i),
                        _mm256_xor_si256(v, _mm256_loadu_si256((const __m256i *)(ks + i))));
  }
  xor_bytes(out + i, in + i, ks + i, len - i);
}

/* The row forms: STEP blocks in the row layout per step, after a first step that makes block
 * 0 (the one-time key) in general-purpose registers beside blocks 1 to STEP (or in a vector
 * group of its own, key_block_in_rows). Each later step hashes the cipher text of the piece
 * before it meanwhile, decrypted only after it is hashed when opening (so |out| may be |in|);
 * the last step of an open hashes its own piece as well.
 * The short steps leave little unhidden: a seal's last piece is hashed after the last step,
 * and no more. A seal's first step is SEAL_FIRST(ks, key_block, state, in_len), which returns
 * the blocks it left in |ks|, at least STEP and at most SEAL_FIRST_MAX.
 * KEYSTREAM(ks, state, at, p, pin, nblk, len) computes from block |state[12]| + |at| the
 * blocks that |len| bytes need: fewer blocks make a shorter step, their rounds' chains being
 * what a step waits for. The counter stays out of |state|: a step's 16-byte load of the row
 * holding a counter just stored waited until that store left the processor, so that no step
 * could begin before the one before it had retired. */
#define ROWS_KERNELS(TARGET, SUFFIX, STEP, FIRST, SEAL_FIRST, SEAL_FIRST_MAX, KEYSTREAM, XOR,   \
                     CLEANUP)                                                                 \
  static TARGET void chacha20_poly1305_open_##SUFFIX(                                         \
      uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,       \
      chacha20_poly1305_kernel_args *args) {                                                  \
    uint32_t state[16];                                                                       \
    uint8_t ks[2][64 * STEP];                                                                 \
    uint8_t key_block[64];                                                                    \
    poly64 poly;                                                                              \
    poly_stream stream = {{0}, 0};                                                            \
    load_state(state, args);                                                                  \
    FIRST(ks[0], key_block, state);                                                           \
    poly_init(&poly, key_block);                                                              \
    poly_ad(&poly, ad, ad_len);                                                               \
    uint32_t at = STEP + 1;                                                                   \
    /* The piece at |prev| (of |prev_len| bytes, its key stream in ks[cur ^ 1]) is neither    \
     * hashed nor decrypted yet: the next step hashes it, and the last step its own piece as  \
     * well, so that each step hashes about one piece and nothing is left after the last. */ \
    size_t prev = 0, prev_len = in_len < 64 * STEP ? in_len : 64 * STEP;                      \
    int cur = 1;                                                                              \
    if (in_len == prev_len) {                                                                 \
      poly_stream_update(&poly, &stream, in, in_len);                                         \
      XOR(out, in, ks[0], in_len);                                                            \
    }                                                                                         \
    for (size_t pos = prev_len, len; pos < in_len; pos += len) {                              \
      len = in_len - pos < 64 * STEP ? in_len - pos : 64 * STEP;                              \
      const int last = pos + len == in_len;                                                   \
      const size_t whole = last ? len & ~(size_t)15 : 0;                                      \
      KEYSTREAM(ks[cur], state, at, &poly, in + prev, (prev_len + whole) / 16, len);          \
      at += STEP;                                                                             \
      XOR(out + prev, in + prev, ks[cur ^ 1], prev_len);                                      \
      if (last) {                                                                             \
        poly_stream_update(&poly, &stream, in + pos + whole, len - whole);                    \
        XOR(out + pos, in + pos, ks[cur], len);                                               \
      }                                                                                       \
      prev = pos;                                                                             \
      prev_len = len;                                                                         \
      cur ^= 1;                                                                               \
    }                                                                                         \
    poly_stream_pad(&poly, &stream);                                                          \
    uint8_t lengths[16];                                                                      \
    CRYPTO_store_u64_le(lengths, ad_len);                                                     \
    CRYPTO_store_u64_le(lengths + 8, in_len);                                                 \
    poly_block(&poly, lengths, 1);                                                            \
    poly_finish(&poly, args->out.tag);                                                        \
    CLEANUP;                                                                                  \
    CRYPTO_cleanse_inline(state, sizeof(state));                                            \
    CRYPTO_cleanse_inline(ks, sizeof(ks));                                                  \
    CRYPTO_cleanse_inline(key_block, sizeof(key_block));                                    \
    CRYPTO_cleanse_inline(&poly, sizeof(poly));                                             \
    CRYPTO_cleanse_inline(&stream, sizeof(stream));                                         \
  }                                                                                           \
                                                                                              \
  static TARGET void chacha20_poly1305_seal_##SUFFIX(                                         \
      uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,       \
      chacha20_poly1305_kernel_args *args) {                                                  \
    uint32_t state[16];                                                                       \
    uint8_t ks[64 * SEAL_FIRST_MAX];                                                          \
    uint8_t key_block[64];                                                                    \
    poly64 poly;                                                                              \
    poly_stream stream = {{0}, 0};                                                            \
    const uint8_t *extra = args->in.extra_ciphertext;                                         \
    const size_t extra_len = args->in.extra_ciphertext_len;                                   \
    load_state(state, args);                                                                  \
    /* The first piece: the blocks that the first step left, STEP up to SEAL_FIRST_MAX. */   \
    const size_t first = 64 * SEAL_FIRST(ks, key_block, state, in_len);                       \
    poly_init(&poly, key_block);                                                              \
    poly_ad(&poly, ad, ad_len);                                                               \
    uint32_t at = (uint32_t)(first / 64) + 1;                                                 \
    size_t len = in_len < first ? in_len : first;                                             \
    XOR(out, in, ks, len);                                                                    \
    /* Cipher text from |hashed| to |pos| is written but not yet absorbed: whole pieces. */  \
    size_t hashed = 0;                                                                        \
    for (size_t pos = len; pos < in_len; pos += len) {                                        \
      len = in_len - pos < 64 * STEP ? in_len - pos : 64 * STEP;                              \
      KEYSTREAM(ks, state, at, &poly, out + hashed, (pos - hashed) / 16, len);                \
      at += STEP;                                                                             \
      XOR(out + pos, in + pos, ks, len);                                                      \
      hashed = pos;                                                                           \
    }                                                                                         \
    /* The rest of the cipher text, then the extra cipher text, as one string. */            \
    poly_stream_update(&poly, &stream, out + hashed, in_len - hashed);                        \
    poly_stream_update(&poly, &stream, extra, extra_len);                                     \
    poly_stream_pad(&poly, &stream);                                                          \
    uint8_t lengths[16];                                                                      \
    CRYPTO_store_u64_le(lengths, ad_len);                                                     \
    CRYPTO_store_u64_le(lengths + 8, (uint64_t)in_len + extra_len);                           \
    poly_block(&poly, lengths, 1);                                                            \
    poly_finish(&poly, args->out.tag);                                                        \
    CLEANUP;                                                                                  \
    CRYPTO_cleanse_inline(state, sizeof(state));                                            \
    CRYPTO_cleanse_inline(ks, sizeof(ks));                                                  \
    CRYPTO_cleanse_inline(key_block, sizeof(key_block));                                    \
    CRYPTO_cleanse_inline(&poly, sizeof(poly));                                             \
    CRYPTO_cleanse_inline(&stream, sizeof(stream));                                         \
  }

/* Eight key-stream blocks from block |state[12]| while |nblk| (at most 80) 16-byte blocks at
 * |pin| are absorbed into the scalar accumulator |p|, one after each quarter-round pair of the
 * double rounds and a second one after the first |twice| of them (nblk − 40, else 0): the
 * multiplies run on the integer units beside the vector rounds, which a vector Poly1305 would
 * compete with. With |out| the key stream goes straight into out = in ^ key stream (512 bytes;
 * |pin| is read first, so |out| may be |in|), else into |ks|. */
static AVX2_TARGET inline __attribute__((always_inline)) void keystream8_hash_body(
    uint8_t ks[512], const uint32_t state[16], poly64 *p, const uint8_t *pin, size_t nblk,
    size_t twice, uint8_t *out, const uint8_t *in) {
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  __m256i x0 = _mm256_set1_epi32((int)state[0]), x1 = _mm256_set1_epi32((int)state[1]);
  __m256i x2 = _mm256_set1_epi32((int)state[2]), x3 = _mm256_set1_epi32((int)state[3]);
  __m256i x4 = _mm256_set1_epi32((int)state[4]), x5 = _mm256_set1_epi32((int)state[5]);
  __m256i x6 = _mm256_set1_epi32((int)state[6]), x7 = _mm256_set1_epi32((int)state[7]);
  __m256i x8 = _mm256_set1_epi32((int)state[8]), x9 = _mm256_set1_epi32((int)state[9]);
  __m256i x10 = _mm256_set1_epi32((int)state[10]), x11 = _mm256_set1_epi32((int)state[11]);
  const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256i x12 = _mm256_add_epi32(_mm256_set1_epi32((int)state[12]), lanes);
  __m256i x13 = _mm256_set1_epi32((int)state[13]), x14 = _mm256_set1_epi32((int)state[14]);
  __m256i x15 = _mm256_set1_epi32((int)state[15]);
  const uint8_t *m = pin;
#define HASH_SLOT(s)                                       \
  if ((s) < nblk) {                                        \
    POLY_BLOCK(h0, h1, h2, p, m, 1);                       \
    m += 16;                                               \
    if ((s) < twice) {                                     \
      POLY_BLOCK(h0, h1, h2, p, m, 1);                     \
      m += 16;                                             \
    }                                                      \
  }
  for (size_t i = 0; i < 10; i++) {
    QR2_256(x0, x4, x8, x12, x1, x5, x9, x13);
    HASH_SLOT(4 * i);
    QR2_256(x2, x6, x10, x14, x3, x7, x11, x15);
    HASH_SLOT(4 * i + 1);
    QR2_256(x0, x5, x10, x15, x1, x6, x11, x12);
    HASH_SLOT(4 * i + 2);
    QR2_256(x2, x7, x8, x13, x3, x4, x9, x14);
    HASH_SLOT(4 * i + 3);
  }
#undef HASH_SLOT
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
  __m256i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  for (int i = 0; i < 16; i++) {
    __m256i v = _mm256_set1_epi32((int)state[i]);
    if (i == 12) v = _mm256_add_epi32(v, lanes);
    x[i] = _mm256_add_epi32(x[i], v);
  }
  for (int g = 0; g < 16; g += 4) TRANSPOSE8_HALF(x[g], x[g + 1], x[g + 2], x[g + 3]);
  for (int j = 0; j < 4; j++) {
    const __m256i v0 = _mm256_permute2x128_si256(x[j], x[4 + j], 0x20);
    const __m256i v1 = _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x20);
    const __m256i v2 = _mm256_permute2x128_si256(x[j], x[4 + j], 0x31);
    const __m256i v3 = _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x31);
    const size_t lo = 64 * j, hi = 64 * (j + 4);
    if (out != NULL) {
      _mm256_storeu_si256((__m256i *)(out + lo),
                          _mm256_xor_si256(v0, _mm256_loadu_si256((const __m256i *)(in + lo))));
      _mm256_storeu_si256((__m256i *)(out + lo + 32),
                          _mm256_xor_si256(v1, _mm256_loadu_si256((const __m256i *)(in + lo + 32))));
      _mm256_storeu_si256((__m256i *)(out + hi),
                          _mm256_xor_si256(v2, _mm256_loadu_si256((const __m256i *)(in + hi))));
      _mm256_storeu_si256((__m256i *)(out + hi + 32),
                          _mm256_xor_si256(v3, _mm256_loadu_si256((const __m256i *)(in + hi + 32))));
    } else {
      _mm256_storeu_si256((__m256i *)(ks + lo), v0);
      _mm256_storeu_si256((__m256i *)(ks + lo + 32), v1);
      _mm256_storeu_si256((__m256i *)(ks + hi), v2);
      _mm256_storeu_si256((__m256i *)(ks + hi + 32), v3);
    }
  }
}

/* Up to 40 blocks: one per slot, the second-block tests gone. */
static AVX2_TARGET void keystream8_hash_avx2(uint8_t ks[512], const uint32_t state[16],
                                             poly64 *p, const uint8_t *pin, size_t nblk,
                                             uint8_t *out, const uint8_t *in) {
  keystream8_hash_body(ks, state, p, pin, nblk, 0, out, in);
}

/* 41 to 80 blocks. */
static AVX2_TARGET void keystream8_hash2_avx2(uint8_t ks[512], const uint32_t state[16],
                                              poly64 *p, const uint8_t *pin, size_t nblk,
                                              uint8_t *out, const uint8_t *in) {
  keystream8_hash_body(ks, state, p, pin, nblk, nblk - 40, out, in);
}

/* The eight-block step hashing |nblk| (at most 80) blocks, in the form for its count. */
static AVX2_TARGET void keystream8_hash_any(uint8_t ks[512], const uint32_t state[16],
                                            poly64 *p, const uint8_t *pin, size_t nblk,
                                            uint8_t *out, const uint8_t *in) {
  if (nblk > 40) {
    keystream8_hash2_avx2(ks, state, p, pin, nblk, out, in);
  } else {
    keystream8_hash_avx2(ks, state, p, pin, nblk, out, in);
  }
}

/* Blocks |base| to |base| + 2·|groups| − 1 past block |state[12]| (|groups| a constant where
 * inlined) for the AVX2 form's short texts and last pieces, and for the steps of its row form:
 * the row layout with two blocks per 256-bit register (block n in the low lane, n + 1 in the
 * high one), a group in four registers. ROWS_EXTRAS_* add the one-time key and the hashing.
 * With |key_out| (three groups from block 0) block 0 goes there, blocks 1 to 4 into |ks|, and
 * block 5 after them where |keep5|, else nowhere: the row form's first step with the one-time
 * key in vectors. */
#define ROWS_AVX2(state, i) \
  _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)((state) + 4 * (i))))
static AVX2_TARGET inline __attribute__((always_inline)) void keystream_rows_body(
    uint8_t *ks, const uint32_t state[16], const int groups, const uint32_t base,
    uint8_t *key_block, poly64 *p, const uint8_t *pin, size_t nblk, uint8_t *key_out,
    const int keep5) {
  ROWS_EXTRAS_BEGIN(state);
  __m256i a[3], b[3], c[3], d[3];
#pragma GCC unroll 3
  for (int g = 0; g < groups; g++) {
    a[g] = ROWS_AVX2(state, 0);
    b[g] = ROWS_AVX2(state, 1);
    c[g] = ROWS_AVX2(state, 2);
    d[g] = _mm256_add_epi32(ROWS_AVX2(state, 3),
                            _mm256_set_epi32(0, 0, 0, (int)(2 * g + base + 1), 0, 0, 0,
                                             (int)(2 * g + base)));
  }
#define EACH2(stmt) do { _Pragma("GCC unroll 3") for (int g = 0; g < groups; g++) { stmt; } } while (0)
#define ROW_QR2                                                                              \
  EACH2(a[g] = _mm256_add_epi32(a[g], b[g]); d[g] = rot16_256(_mm256_xor_si256(d[g], a[g]))); \
  EACH2(c[g] = _mm256_add_epi32(c[g], d[g]); b[g] = ROTL256(_mm256_xor_si256(b[g], c[g]), 12)); \
  EACH2(a[g] = _mm256_add_epi32(a[g], b[g]); d[g] = rot8_256(_mm256_xor_si256(d[g], a[g])));  \
  EACH2(c[g] = _mm256_add_epi32(c[g], d[g]); b[g] = ROTL256(_mm256_xor_si256(b[g], c[g]), 7))
  /* Unrolled: in a loop the values live past it were stored to the stack every round. */
#pragma GCC unroll 10
  for (int i = 0; i < 10; i++) {
    ROW_QR2;
    EACH2(a[g] = _mm256_shuffle_epi32(a[g], 0x93); c[g] = _mm256_shuffle_epi32(c[g], 0x39);
          d[g] = _mm256_shuffle_epi32(d[g], 0x4e));
    ROWS_EXTRAS_HALF(i, 0);
    ROW_QR2;
    EACH2(a[g] = _mm256_shuffle_epi32(a[g], 0x39); c[g] = _mm256_shuffle_epi32(c[g], 0x93);
          d[g] = _mm256_shuffle_epi32(d[g], 0x4e));
    ROWS_EXTRAS_HALF(i, 1);
  }
  ROWS_EXTRAS_END(state);
  /* The input rows are read again rather than held through the rounds: held, they were
   * spilled, and the key rows stayed in the frame after the call. The compiler is not told
   * that it reads the same rows, or it would hold them all the same. */
  const uint32_t *again = state;
  __asm__("" : "+r"(again));
  EACH2(a[g] = _mm256_add_epi32(a[g], ROWS_AVX2(again, 0));
        b[g] = _mm256_add_epi32(b[g], ROWS_AVX2(again, 1));
        c[g] = _mm256_add_epi32(c[g], ROWS_AVX2(again, 2));
        d[g] = _mm256_add_epi32(d[g], _mm256_add_epi32(ROWS_AVX2(again, 3),
                                                       _mm256_set_epi32(0, 0, 0,
                                                                        (int)(2 * g + base + 1),
                                                                        0, 0, 0,
                                                                        (int)(2 * g + base))));
        uint8_t *lo_ = key_out == NULL ? ks + 128 * g : g == 0 ? key_out : ks + 128 * g - 64;
        uint8_t *hi_ = key_out == NULL ? ks + 128 * g + 64 : ks + 128 * g;
        _mm256_storeu_si256((__m256i *)lo_, _mm256_permute2x128_si256(a[g], b[g], 0x20));
        _mm256_storeu_si256((__m256i *)(lo_ + 32), _mm256_permute2x128_si256(c[g], d[g], 0x20));
        if (key_out == NULL || g < 2 || keep5) {
          _mm256_storeu_si256((__m256i *)hi_, _mm256_permute2x128_si256(a[g], b[g], 0x31));
          _mm256_storeu_si256((__m256i *)(hi_ + 32),
                              _mm256_permute2x128_si256(c[g], d[g], 0x31));
        });
#undef ROW_QR2
#undef EACH2
}
#undef ROWS_AVX2

/* Blocks 0 (the one-time key) and 1 in one group: texts of up to 64 bytes on AMD family 19h
 * (see spread_key_block). Their one chain of rounds is as long as any block's, and nothing
 * beside it competes with it for the integer units, where the key block made in
 * general-purpose registers beside one vector block took longer than both blocks in vectors. */
static AVX2_TARGET void keystream2_rows_avx2(uint8_t ks[128], const uint32_t state[16]) {
  keystream_rows_body(ks, state, 1, 0, NULL, NULL, NULL, 0, NULL, 0);
}

static AVX2_TARGET void keystream4_rows_avx2(uint8_t ks[256], const uint32_t state[16]) {
  keystream_rows_body(ks, state, 2, 0, NULL, NULL, NULL, 0, NULL, 0);
}

/* The row form's steps: the first (block 0, the one-time key, into |key_block| and blocks 1
 * to 4 into |ks|), and the later ones (from block |at|) hashing |nblk| (at most 40) blocks at
 * |pin| meanwhile, computing the one group that |len| bytes of at most 128 need. */
static AVX2_TARGET void keystream_first4_rows_avx2(uint8_t ks[256], uint8_t key_block[64],
                                                   const uint32_t state[16]) {
  if (key_block_in_rows()) {
    keystream_rows_body(ks, state, 3, 0, NULL, NULL, NULL, 0, key_block, 0);
  } else {
    keystream_rows_body(ks, state, 2, 1, key_block, NULL, NULL, 0, NULL, 0);
  }
}
/* The same first step when sealing |in_len| bytes, into |ks| of 320 bytes; the number of blocks
 * it left there. With block 0 in a group of its own (key_block_in_rows), texts of up to 512
 * bytes keep that group's other block, block 5, as well: the first piece is 320 bytes, and
 * what comes after it 64 bytes shorter. Seals of 257 to 320 bytes then need no second step
 * (9 to 15 % less time), those of 385 to 448 bytes one group in it where they took two (13 to
 * 15 % less), those of 321 to 384 and 449 to 512 bytes took 1 to 5 % less or as long; from
 * 641 to 768 bytes, where the second step then hashes 320 bytes, 3 to 8 % longer, and those
 * keep four blocks. */
static AVX2_TARGET __attribute__((noinline)) void keystream_first5_rows_avx2(
    uint8_t ks[320], uint8_t key_block[64], const uint32_t state[16]) {
  keystream_rows_body(ks, state, 3, 0, NULL, NULL, NULL, 0, key_block, 1);
}
static AVX2_TARGET inline __attribute__((always_inline)) size_t keystream_first_seal_rows_avx2(
    uint8_t ks[320], uint8_t key_block[64], const uint32_t state[16], size_t in_len) {
  if (key_block_in_rows() && in_len <= 512) {
    keystream_first5_rows_avx2(ks, key_block, state);
    return 5;
  }
  keystream_first4_rows_avx2(ks, key_block, state);
  return 4;
}
static AVX2_TARGET void keystream4_rows_hash_avx2(uint8_t ks[256], const uint32_t state[16],
                                                  uint32_t at, poly64 *p, const uint8_t *pin,
                                                  size_t nblk, size_t len) {
  if (len <= 128) {
    keystream_rows_body(ks, state, 1, at, NULL, p, pin, nblk, NULL, 0);
  } else {
    keystream_rows_body(ks, state, 2, at, NULL, p, pin, nblk, NULL, 0);
  }
}

ROWS_KERNELS(AVX2_TARGET, avx2_rows, 4, keystream_first4_rows_avx2,
             keystream_first_seal_rows_avx2, 5, keystream4_rows_hash_avx2, xor_avx2,
             _mm256_zeroupper())

/* Runs of cipher text hashed on their own, outside a key-stream step, where one serial chain
 * of scalar blocks (about 14 cycles each) is what the call waits for: from POLY4_MIN_BLOCKS
 * blocks on they go four lanes at a time (about 1.5 times as fast over 32 blocks). Shorter
 * runs stay scalar: the lanes' entry, last multiply and join cost about eight blocks. */
#define POLY4_MIN_BLOCKS 12
typedef struct {
  poly4_key key;
  int ready;
} poly4_run;

/* The powers of r, which the lanes need. Made as soon as the one-time key is known, they take
 * no time of their own: the processor computes them beside the key-stream step that follows.
 * Without them every run stays scalar. */
static AVX2_TARGET void poly_lanes_ready(const poly64 *p, poly4_run *v) {
  if (!v->ready) {
    poly4_key_init(&v->key, p->r0, p->r1);
    v->ready = 1;
  }
}

/* The same from r to r^4 made in general-purpose registers (poly_power_next), which it wipes. */
static AVX2_TARGET void poly_lanes_from_powers(poly4_run *v, uint64_t pw[12]) {
  poly4_key_from_powers(&v->key, pw);
  v->ready = 1;
  CRYPTO_cleanse_inline(pw, 12 * sizeof(uint64_t));
}

static AVX2_TARGET void poly_blocks_avx2(poly64 *p, poly4_run *v, const uint8_t *in,
                                         size_t nblk) {
  if (v->ready && nblk >= POLY4_MIN_BLOCKS) {
    const size_t groups = nblk / 4;
    poly4_absorb(&v->key, &p->h0, &p->h1, &p->h2, in, groups);
    in += 64 * groups;
    nblk -= 4 * groups;
  }
  for (; nblk > 0; nblk--, in += 16) poly_block(p, in, 1);
}

/* The AVX2 form. The first step computes blocks 0 (the one-time key) to 8, so that every
 * later step covers 512 bytes of text; each step hashes 512 bytes of cipher text meanwhile:
 * when opening, the piece it decrypts (hashed before it is written, so |out| may be |in|),
 * and the second step the rest of the first piece as well, which came before the key did
 * (the first step hashes its first blocks once the key is made); when sealing, the piece
 * before it. A last piece of up to 256 bytes takes the four blocks in the row layout: when
 * opening they hash the piece itself meanwhile; when sealing, the piece before it where the
 * last is at most 128 bytes (two blocks, whose short step the hashing would otherwise
 * follow unhidden), else the piece is hashed after them in four lanes, or inside them where
 * the lanes do not pay (seal_lanes_pay): with one scalar chain after the last step, seals of
 * 1200 to 2304 bytes took 2 to 3 % longer there. */
static AVX2_TARGET void chacha20_poly1305_open_avx2(uint8_t *out, const uint8_t *in,
                                                    size_t in_len, const uint8_t *ad,
                                                    size_t ad_len,
                                                    chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[512], ks2[512];
  int used_ks2 = 0;
  uint8_t key_block[64];
  poly64 poly;
  load_state(state, args);
  /* |early|: blocks of the first piece hashed in the first step. */
  size_t early;
  FIRST_STEP(keystream9_avx2, keystream9_early_avx2, in, in_len < 512 ? in_len / 16 : 32, 1,
             early);
  state[12] += 9;
  size_t pos, len;
  if (in_len > 512) {
    /* The one-time key only came with the first piece's key stream: what the first step did
     * not hash of the first piece is hashed inside the second step, beside the second piece,
     * and the first piece decrypted after it (so |out| may be |in|). */
    len = in_len - 512 < 512 ? in_len - 512 : 512;
    if (len == 512) {
      keystream8_hash_any(NULL, state, &poly, in + 16 * early, 64 - early, out + 512, in + 512);
    } else if (len <= 256) {
      /* A second and last piece of up to 256 bytes (on AMD family 19h, use_rows_open_full_width):
       * the four blocks in the row layout hash both pieces' rest. */
      const size_t whole = len & ~(size_t)15;
      keystream4_rows_hash_avx2(ks2, state, 0, &poly, in + 16 * early, 32 - early + whole / 16,
                                len);
      poly_padded(&poly, in + 512 + whole, len - whole);
      xor_avx2(out + 512, in + 512, ks2, len);
      used_ks2 = 1;
    } else {
      const size_t whole = len & ~(size_t)15;
      keystream8_hash_any(ks2, state, &poly, in + 16 * early, 32 - early + whole / 16, NULL,
                          NULL);
      poly_padded(&poly, in + 512 + whole, len - whole);
      xor_avx2(out + 512, in + 512, ks2, len);
      used_ks2 = 1;
    }
    xor_avx2(out, in, ks, 512);
    state[12] += 8;
    pos = 512 + len;
  } else {
    len = in_len < 512 ? in_len : 512;
    poly_padded(&poly, in + 16 * early, len - 16 * early);
    xor_avx2(out, in, ks, len);
    pos = len;
  }
  for (; pos < in_len; pos += len) {
    len = in_len - pos < 512 ? in_len - pos : 512;
    if (len == 512) {
      keystream8_hash_avx2(NULL, state, &poly, in + pos, 32, out + pos, in + pos);
    } else if (len > 256) {
      const size_t whole = len & ~(size_t)15;
      keystream8_hash_avx2(ks, state, &poly, in + pos, whole / 16, NULL, NULL);
      poly_padded(&poly, in + pos + whole, len - whole);
      xor_avx2(out + pos, in + pos, ks, len);
    } else {
      /* A last piece of up to 256 bytes: its whole blocks hashed inside its own step. */
      const size_t whole = len & ~(size_t)15;
      keystream4_rows_hash_avx2(ks, state, 0, &poly, in + pos, whole / 16, len);
      poly_padded(&poly, in + pos + whole, len - whole);
      xor_avx2(out + pos, in + pos, ks, len);
    }
    state[12] += 8;
  }
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, in_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  _mm256_zeroupper();
  CRYPTO_cleanse_inline(state, sizeof(state));
  CRYPTO_cleanse_inline(ks, sizeof(ks));
  CRYPTO_cleanse_inline(key_block, sizeof(key_block));
  CRYPTO_cleanse_inline(&poly, sizeof(poly));
  if (used_ks2) CRYPTO_cleanse_inline(ks2, sizeof(ks2));
}

static AVX2_TARGET void chacha20_poly1305_seal_avx2(uint8_t *out, const uint8_t *in,
                                                    size_t in_len, const uint8_t *ad,
                                                    size_t ad_len,
                                                    chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[512];
  uint8_t key_block[64];
  poly64 poly;
  poly4_run lanes;
  lanes.ready = 0;
  poly_stream stream = {{0}, 0};
  const uint8_t *extra = args->in.extra_ciphertext;
  const size_t extra_len = args->in.extra_ciphertext_len;
  load_state(state, args);
  /* The last piece is hashed on its own after the last step, and where it is more than 128
   * bytes the piece before it as well: the lanes take them where that piece (or, up to 512
   * bytes, the one piece) is more than 128 bytes, with the powers made in the first step
   * where its second half has room (the additional data fits its slots), else here, beside
   * the next step (always where the first step spreads the one-time key's rounds, see
   * spread_key_block). A last piece of up to 128 bytes is too short for the lanes to pay,
   * and on some processors no run is (seal_lanes_pay). */
  const int use_lanes = seal_lanes_pay() && (in_len - 1) % 512 >= 128;
  const int early_key = !spread_key_block();
  if (early_key && use_lanes && ad_len <= EARLY_AD_MAX) {
    uint64_t pw[12];
    keystream9_early_powers_avx2(ks, key_block, state, &poly, ad, ad_len, pw);
    poly_lanes_from_powers(&lanes, pw);
  } else {
    size_t early;
    FIRST_STEP(keystream9_avx2, keystream9_early_avx2, (const uint8_t *)NULL, 0, early_key,
               early);
    (void)early;
    if (use_lanes) poly_lanes_ready(&poly, &lanes);
  }
  state[12] += 9;
  size_t len = in_len < 512 ? in_len : 512;
  xor_avx2(out, in, ks, len);
  /* Cipher text from |hashed| to |pos| is written but not yet absorbed. */
  size_t hashed = 0;
  for (size_t pos = len; pos < in_len; pos += len) {
    len = in_len - pos < 512 ? in_len - pos : 512;
    const size_t nblk = (pos - hashed) / 16;
    if (len == 512) {
      keystream8_hash_avx2(NULL, state, &poly, out + hashed, nblk, out + pos, in + pos);
    } else if (len > 256) {
      keystream8_hash_avx2(ks, state, &poly, out + hashed, nblk, NULL, NULL);
      xor_avx2(out + pos, in + pos, ks, len);
    } else if (len <= 128 || !use_lanes) {
      keystream4_rows_hash_avx2(ks, state, 0, &poly, out + hashed, nblk, len);
      xor_avx2(out + pos, in + pos, ks, len);
    } else {
      keystream4_rows_avx2(ks, state);
      poly_blocks_avx2(&poly, &lanes, out + hashed, nblk);
      xor_avx2(out + pos, in + pos, ks, len);
    }
    hashed += 16 * nblk;
    state[12] += 8;
  }
  /* The rest of the cipher text and the extra cipher text are hashed as one string. */
  const size_t rest = (in_len - hashed) & ~(size_t)15;
  poly_blocks_avx2(&poly, &lanes, out + hashed, rest / 16);
  hashed += rest;
  poly_stream_update(&poly, &stream, out + hashed, in_len - hashed);
  poly_stream_update(&poly, &stream, extra, extra_len);
  poly_stream_pad(&poly, &stream);
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, (uint64_t)in_len + extra_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  _mm256_zeroupper();
  CRYPTO_cleanse_inline(state, sizeof(state));
  CRYPTO_cleanse_inline(ks, sizeof(ks));
  CRYPTO_cleanse_inline(key_block, sizeof(key_block));
  CRYPTO_cleanse_inline(&poly, sizeof(poly));
  CRYPTO_cleanse_inline(&stream, sizeof(stream));
  if (lanes.ready) CRYPTO_cleanse_inline(&lanes, sizeof(lanes));
}

/* The rows a[], b[], c[] and d[] of |nblocks| blocks from block |state[12]| + |base|; and their
 * key stream into |ks| after the rounds, the input rows added back. */
#define ROWS_SSE_LOAD()                                                      \
  _Pragma("GCC unroll 3") for (int j = 0; j < nblocks; j++) {               \
    a[j] = _mm_loadu_si128((const __m128i *)state);                          \
    b[j] = _mm_loadu_si128((const __m128i *)(state + 4));                    \
    c[j] = _mm_loadu_si128((const __m128i *)(state + 8));                    \
    d[j] = _mm_add_epi32(_mm_loadu_si128((const __m128i *)(state + 12)),     \
                         _mm_set_epi32(0, 0, 0, (int)(base + j)));           \
  }
#define ROWS_SSE_STORE()                                                                      \
  const uint32_t *again = state;                                                              \
  __asm__("" : "+r"(again));                                                                  \
  EACH(_mm_storeu_si128((__m128i *)(ks + 64 * j),                                             \
                        _mm_add_epi32(a[j], _mm_loadu_si128((const __m128i *)again)));        \
       _mm_storeu_si128((__m128i *)(ks + 64 * j + 16),                                        \
                        _mm_add_epi32(b[j], _mm_loadu_si128((const __m128i *)(again + 4))));  \
       _mm_storeu_si128((__m128i *)(ks + 64 * j + 32),                                        \
                        _mm_add_epi32(c[j], _mm_loadu_si128((const __m128i *)(again + 8))));  \
       _mm_storeu_si128((__m128i *)(ks + 64 * j + 48),                                        \
                        _mm_add_epi32(d[j],                                                   \
                                      _mm_add_epi32(_mm_loadu_si128((const __m128i *)(again + 12)), \
                                                    _mm_set_epi32(0, 0, 0, (int)(base + j))))))

/* The steps of block j's double round in the row layout: the quarter round's four, each ending
 * in a rotation, and the turn of rows 1 to 3 onto the diagonals and back. */
#define ROW_STEP_A16(j) a[j] = _mm_add_epi32(a[j], b[j]); d[j] = rot16_128(_mm_xor_si128(d[j], a[j]))
#define ROW_STEP_C12(j) c[j] = _mm_add_epi32(c[j], d[j]); b[j] = ROTL128(_mm_xor_si128(b[j], c[j]), 12)
#define ROW_STEP_A8(j) a[j] = _mm_add_epi32(a[j], b[j]); d[j] = rot8_128(_mm_xor_si128(d[j], a[j]))
#define ROW_STEP_C7(j) c[j] = _mm_add_epi32(c[j], d[j]); b[j] = ROTL128(_mm_xor_si128(b[j], c[j]), 7)
#define ROW_TURN(j)                                                               \
  a[j] = _mm_shuffle_epi32(a[j], 0x93); c[j] = _mm_shuffle_epi32(c[j], 0x39); \
  d[j] = _mm_shuffle_epi32(d[j], 0x4e)
#define ROW_TURN_BACK(j)                                                          \
  a[j] = _mm_shuffle_epi32(a[j], 0x39); c[j] = _mm_shuffle_epi32(c[j], 0x93); \
  d[j] = _mm_shuffle_epi32(d[j], 0x4e)

/* Blocks |base| to |base| + |nblocks| − 1 past block |state[12]| (up to three, a constant
 * where inlined) in the row layout (one vector per state row of a block, the diagonal round
 * by rotating rows 1 to 3), the blocks side by side in up to twelve registers, which the
 * transposed four-lane layout cannot do without spilling: for texts of up to 128 bytes, and
 * for the SSE4.1 form's steps, where ROWS_EXTRAS_* add the one-time key and the hashing. Three
 * blocks cost little more than one: each round's chain of dependent instructions, not the
 * processor's width, sets the time. */
static SSE_TARGET inline __attribute__((always_inline)) void keystream_rows_sse_body(
    uint8_t *ks, const uint32_t state[16], const int nblocks, const uint32_t base,
    uint8_t *key_block, poly64 *p, const uint8_t *pin, size_t nblk) {
  ROWS_EXTRAS_BEGIN(state);
  __m128i a[3], b[3], c[3], d[3];
  ROWS_SSE_LOAD();
#define EACH(stmt) do { _Pragma("GCC unroll 3") for (int j = 0; j < nblocks; j++) { stmt; } } while (0)
#define ROW_QR                                                             \
  EACH(ROW_STEP_A16(j)); EACH(ROW_STEP_C12(j)); EACH(ROW_STEP_A8(j)); EACH(ROW_STEP_C7(j))
  for (int i = 0; i < 10; i++) {
    ROW_QR;
    EACH(ROW_TURN(j));
    ROWS_EXTRAS_HALF(i, 0);
    ROW_QR;
    EACH(ROW_TURN_BACK(j));
    ROWS_EXTRAS_HALF(i, 1);
  }
  ROWS_EXTRAS_END(state);
  /* The input rows are read again rather than held: twelve registers carry the state (and
   * the compiler is not told that it reads the same rows, or it might hold them). */
  ROWS_SSE_STORE();
#undef ROW_QR
#undef EACH
}

/* The same blocks with nothing computed or hashed beside them (texts of up to 128 bytes), their
 * rounds skewed. */
static SSE_TARGET inline __attribute__((always_inline)) void keystream_rows_sse_skewed(
    uint8_t *ks, const uint32_t state[16], const int nblocks, const uint32_t base) {
  __m128i a[3], b[3], c[3], d[3];
  ROWS_SSE_LOAD();
#define EACH(stmt) do { _Pragma("GCC unroll 3") for (int j = 0; j < nblocks; j++) { stmt; } } while (0)
  /* A block's rounds as 100 stages, ten to a double round: the four steps of the quarter
   * round, each ending in a rotation, and the turn of the rows onto the diagonals (stage 4) or
   * back (stage 9). Where the processor has one vector shift unit (first-generation Zen), the
   * blocks in step wanted it at the same moments (a rotation by 12 or 7 is two shifts on each
   * block's critical chain) and waited for it in turn; with block j ROW_SKEW stages behind
   * block j − 1, one block's shifts fall where the others add, XOR or shuffle, and the three
   * blocks take less time. */
#define ROW_SKEW 3
#define ROW_STAGE(s, j)                                                                     \
  do {                                                                                      \
    switch (s) {                                                                            \
      case 0: case 5: ROW_STEP_A16(j); break;                                               \
      case 1: case 6: ROW_STEP_C12(j); break;                                               \
      case 2: case 7: ROW_STEP_A8(j); break;                                                \
      case 3: case 8: ROW_STEP_C7(j); break;                                                \
      case 4: ROW_TURN(j); break;                                                           \
      default: ROW_TURN_BACK(j); break;                                                     \
    }                                                                                       \
  } while (0)
  /* Slot t of a pass that starts at stage |first| (−1: a middle pass, where every block has
   * its stage): stage |first| + t − ROW_SKEW·j of each block j that has one. */
#define ROW_SLOT(first, t)                                                                  \
  EACH(if ((first) < 0 || ((first) + (t) - ROW_SKEW * j >= 0 &&                             \
                           (first) + (t) - ROW_SKEW * j < 100))                             \
         ROW_STAGE(((t) - ROW_SKEW * j + 30) % 10, j))
  /* A pass of ten slots, eleven in all: the first starts the later blocks, the last ends them;
   * passes are unrolled, so that each slot's stages are known. */
#define ROW_PASS(first)                                                                     \
  do {                                                                                      \
    _Pragma("GCC unroll 10") for (int t = 0; t < 10; t++) {                                 \
      ROW_SLOT(first, t);                                                                   \
    }                                                                                       \
  } while (0)
  ROW_PASS(0);
  for (int r = 1; r < 10; r++) {
    ROW_PASS(-1);
  }
  if (nblocks > 1) ROW_PASS(100);
#undef ROW_PASS
#undef ROW_SLOT
#undef ROW_STAGE
#undef ROW_SKEW
  /* The input rows are read again, as in the steps. */
  ROWS_SSE_STORE();
#undef EACH
}

#undef ROWS_SSE_LOAD
#undef ROWS_SSE_STORE
#undef ROW_STEP_A16
#undef ROW_STEP_C12
#undef ROW_STEP_A8
#undef ROW_STEP_C7
#undef ROW_TURN
#undef ROW_TURN_BACK

/* Blocks 0 to 2 (the one-time key and up to 128 bytes of text) into |ks|. */
static SSE_TARGET void keystream3_rows(uint8_t ks[192], const uint32_t state[16]) {
  keystream_rows_sse_skewed(ks, state, 3, 0);
}

/* The SSE4.1 form's steps: the first (block 0, the one-time key, into |key_block| and blocks 1
 * to 3 into |ks|), and the later ones (from block |at|) hashing |nblk| (at most 40) blocks at
 * |pin| meanwhile, computing only the blocks that |len| bytes need; and its kernels, for the
 * instruction set TARGET. */
#define SSE_ROW_FORM(TARGET, SUFFIX, THREE)                                                    \
  static TARGET void keystream_first3_rows##SUFFIX(uint8_t ks[192], uint8_t key_block[64],     \
                                                   const uint32_t state[16]) {                 \
    keystream_rows_sse_body(ks, state, 3, 1, key_block, NULL, NULL, 0);                        \
  }                                                                                            \
  static TARGET size_t keystream_first3_seal_rows##SUFFIX(uint8_t *ks, uint8_t key_block[64],  \
                                                          const uint32_t state[16],            \
                                                          size_t in_len) {                     \
    (void)in_len;                                                                              \
    keystream_first3_rows##SUFFIX(ks, key_block, state);                                       \
    return 3;                                                                                  \
  }                                                                                            \
  static TARGET void keystream3_rows_hash##SUFFIX(uint8_t ks[192], const uint32_t state[16],   \
                                                  uint32_t at, poly64 *p, const uint8_t *pin,  \
                                                  size_t nblk, size_t len) {                   \
    if (len <= 64) {                                                                           \
      keystream_rows_sse_body(ks, state, 1, at, NULL, p, pin, nblk);                           \
    } else if (len <= 128) {                                                                   \
      keystream_rows_sse_body(ks, state, 2, at, NULL, p, pin, nblk);                           \
    } else {                                                                                   \
      THREE(ks, state, at, p, pin, nblk);                                                      \
    }                                                                                          \
  }                                                                                            \
  ROWS_KERNELS(TARGET, sse##SUFFIX, 3, keystream_first3_rows##SUFFIX,                          \
               keystream_first3_seal_rows##SUFFIX, 3,                                          \
               keystream3_rows_hash##SUFFIX, xor_sse, (void)0)

/* The three-block step hashing |nblk| blocks meanwhile, as the compiler builds it. */
static SSE_TARGET inline __attribute__((always_inline)) void keystream3_rows_hash_c(
    uint8_t ks[192], const uint32_t state[16], uint32_t at, poly64 *p, const uint8_t *pin,
    size_t nblk) {
  keystream_rows_sse_body(ks, state, 3, at, NULL, p, pin, nblk);
}

/* The same step in AVX (VEX) instructions, written out. Given the twelve rows, the rotations'
 * temporaries and the masks, the compiler kept rows in the frame across its double-round loop
 * and reloaded them at the head of the next, on the rounds' critical chains: its step took a
 * fifth longer than this one, which keeps every row in a register. Registers: xmm0-2 row a of
 * blocks |at| to |at| + 2, xmm3-5 row b, xmm6-8 row c, xmm9-11 row d, xmm12-14 the rotations'
 * temporaries, xmm15 the rotation-by-16 mask; Poly1305's h in r8-r10 and its products in
 * r11-r14, rax and rdx. A half round hashes one block while blocks remain, and a second while
 * more remain than half rounds (|nblk| is at most 40). The count of half rounds left and |at|
 * are kept in the first 16 bytes of |ks| until the key stream is written there. */
#define SSE_AVX_TARGET __attribute__((target("avx")))
static const uint32_t kRowOne[4] __attribute__((aligned(16))) = {1, 0, 0, 0};
#define V3(op, s0, s1, s2, d0, d1, d2)                                           \
  op " %%" s0 ", %%" d0 ", %%" d0 "\n\t" op " %%" s1 ", %%" d1 ", %%" d1 "\n\t" \
  op " %%" s2 ", %%" d2 ", %%" d2 "\n\t"
#define V3_(...) V3(__VA_ARGS__)
#define V3ROW_A "xmm0", "xmm1", "xmm2"
#define V3ROW_B "xmm3", "xmm4", "xmm5"
#define V3ROW_C "xmm6", "xmm7", "xmm8"
#define V3ROW_D "xmm9", "xmm10", "xmm11"
#define V3ROW_T "xmm12", "xmm13", "xmm14"
/* Row b rotated left by |l| (32 − |l| = |r|) through the temporaries. */
#define V3_ROTB(l, r)                                                                       \
  "vpsrld $" #r ", %%xmm3, %%xmm12\n\t" "vpslld $" #l ", %%xmm3, %%xmm3\n\t"                \
  "vpsrld $" #r ", %%xmm4, %%xmm13\n\t" "vpslld $" #l ", %%xmm4, %%xmm4\n\t"                \
  "vpsrld $" #r ", %%xmm5, %%xmm14\n\t" "vpslld $" #l ", %%xmm5, %%xmm5\n\t"                \
  V3_("vpor", V3ROW_T, V3ROW_B)
#define V3_SHUFD(imm, d0, d1, d2)                                                            \
  "vpshufd $" imm ", %%" d0 ", %%" d0 "\n\t" "vpshufd $" imm ", %%" d1 ", %%" d1 "\n\t"      \
  "vpshufd $" imm ", %%" d2 ", %%" d2 "\n\t"
#define V3_SHUFD_(...) V3_SHUFD(__VA_ARGS__)
/* Half a double round, rows a, c and d turned by the pshufd immediates TA, TC and TD. */
#define V3_HALF(TA, TC, TD)                                                                 \
  V3_("vpaddd", V3ROW_B, V3ROW_A) V3_("vpxor", V3ROW_A, V3ROW_D)                              \
  "vpshufb %%xmm15, %%xmm9, %%xmm9\n\t" "vpshufb %%xmm15, %%xmm10, %%xmm10\n\t"              \
  "vpshufb %%xmm15, %%xmm11, %%xmm11\n\t"                                                   \
  V3_("vpaddd", V3ROW_D, V3ROW_C) V3_("vpxor", V3ROW_C, V3ROW_B) V3_ROTB(12, 20)             \
  V3_("vpaddd", V3ROW_B, V3ROW_A) V3_("vpxor", V3ROW_A, V3ROW_D)                              \
  "vpshufb %[rot8], %%xmm9, %%xmm9\n\t" "vpshufb %[rot8], %%xmm10, %%xmm10\n\t"                \
  "vpshufb %[rot8], %%xmm11, %%xmm11\n\t"                                                   \
  V3_("vpaddd", V3ROW_D, V3ROW_C) V3_("vpxor", V3ROW_C, V3ROW_B) V3_ROTB(7, 25)              \
  V3_SHUFD_(TA, V3ROW_A) V3_SHUFD_(TC, V3ROW_C) V3_SHUFD_(TD, V3ROW_D)
/* One block at |pin| into h, POLY_BLOCK's instructions in fixed registers. */
#define V3_POLY                                                                             \
  POLY_BLOCK_TEXT("%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%[pin]", "$1", \
                  "24(%[p])", "32(%[p])", "40(%[p])")                                        \
  "\n\t" "add $16, %[pin]\n\t" "dec %[n]\n\t"
/* The hashing of a half round: a block while any remain, a second while more remain than the
 * half rounds left after this one; then one half round fewer. */
#define V3_SLOT(skip)                                                                       \
  "test %[n], %[n]\n\t" "jz " #skip "f\n\t" V3_POLY                                         \
  "cmp 0(%[ks]), %[n]\n\t" "jb " #skip "f\n\t" V3_POLY                                     \
  #skip ":\n\t" "decq 0(%[ks])\n\t"
/* Rows of block |at| + j (j = 0 to 2) from the input block, then after the rounds with the
 * input added back into |ks| + 64 j. */
#define V3_LOAD(a, b, c)                                                                    \
  "vmovdqu 0(%[s]), %%" a "\n\t" "vmovdqu 16(%[s]), %%" b "\n\t"                            \
  "vmovdqu 32(%[s]), %%" c "\n\t"
#define V3_STORE(j, a, b, c, d)                                                              \
  "vpaddd 0(%[s]), %%" a ", %%" a "\n\t" "vmovdqu %%" a ", " #j "*64(%[ks])\n\t"               \
  "vpaddd 16(%[s]), %%" b ", %%" b "\n\t" "vmovdqu %%" b ", " #j "*64+16(%[ks])\n\t"          \
  "vpaddd 32(%[s]), %%" c ", %%" c "\n\t" "vmovdqu %%" c ", " #j "*64+32(%[ks])\n\t"          \
  "vpaddd %%xmm12, %%" d ", %%" d "\n\t" "vmovdqu %%" d ", " #j "*64+48(%[ks])\n\t"           \
  "vpaddd %[one], %%xmm12, %%xmm12\n\t"
static SSE_AVX_TARGET void keystream3_rows_hash_vex(uint8_t ks[192], const uint32_t state[16],
                                                    uint32_t at, poly64 *p, const uint8_t *pin,
                                                    size_t nblk) {
  uint64_t at64 = at;
  /* As in the compiler's steps, the input rows are read again after the rounds. */
  __asm__ volatile(
      "mov %%rax, 8(%[ks])\n\t"
      "movq $20, 0(%[ks])\n\t"
      "vmovq %%rax, %%xmm12\n\t"
      "vpaddd 48(%[s]), %%xmm12, %%xmm9\n\t"
      "vpaddd %[one], %%xmm9, %%xmm10\n\t"
      "vpaddd %[one], %%xmm10, %%xmm11\n\t"
      V3_LOAD("xmm0", "xmm3", "xmm6") V3_LOAD("xmm1", "xmm4", "xmm7")
      V3_LOAD("xmm2", "xmm5", "xmm8")
      "vmovdqa %[rot16], %%xmm15\n\t"
      "mov 0(%[p]), %%r8\n\t" "mov 8(%[p]), %%r9\n\t" "mov 16(%[p]), %%r10\n\t"
      "1:\n\t"
      V3_HALF("0x93", "0x39", "0x4e") V3_SLOT(2)
      V3_HALF("0x39", "0x93", "0x4e") V3_SLOT(3)
      "jnz 1b\n\t"
      "mov %%r8, 0(%[p])\n\t" "mov %%r9, 8(%[p])\n\t" "mov %%r10, 16(%[p])\n\t"
      "vmovq 8(%[ks]), %%xmm12\n\t"
      "vpaddd 48(%[s]), %%xmm12, %%xmm12\n\t"
      V3_STORE(0, "xmm0", "xmm3", "xmm6", "xmm9") V3_STORE(1, "xmm1", "xmm4", "xmm7", "xmm10")
      V3_STORE(2, "xmm2", "xmm5", "xmm8", "xmm11")
      : [pin] "+r"(pin), [n] "+r"(nblk), "+a"(at64)
      : [s] "r"(state), [ks] "r"(ks), [p] "r"(p), [rot16] "m"(kRot16Mask), [rot8] "m"(kRot8Mask),
        [one] "m"(kRowOne)
      : "memory", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc", "xmm0", "xmm1",
        "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15");
}
/* The record offsets that the step's instructions use. */
_Static_assert(offsetof(poly64, h0) == 0 && offsetof(poly64, h1) == 8 &&
                   offsetof(poly64, h2) == 16 && offsetof(poly64, r0) == 24 &&
                   offsetof(poly64, r1) == 32 && offsetof(poly64, s1) == 40,
               "poly64 layout");
#undef V3
#undef V3_
#undef V3ROW_A
#undef V3ROW_B
#undef V3ROW_C
#undef V3ROW_D
#undef V3ROW_T
#undef V3_ROTB
#undef V3_SHUFD
#undef V3_SHUFD_
#undef V3_HALF
#undef V3_POLY
#undef V3_SLOT
#undef V3_LOAD
#undef V3_STORE

/* The same steps in their AVX (VEX) encoding where the processor has it: with three operands
 * the copies that each rotation needs in the two-operand encoding go. */
SSE_ROW_FORM(SSE_TARGET, , keystream3_rows_hash_c)
SSE_ROW_FORM(SSE_AVX_TARGET, _avx, keystream3_rows_hash_vex)

/* Block |state[12]| (the one-time key) alone, in general-purpose registers: where nothing
 * else is computed beside it, its chain of one-cycle scalar instructions ends before the
 * same block's chain of vector instructions would. */
static __attribute__((noinline)) void key_block_scalar(uint8_t key_block[64],
                                                       const uint32_t state[16]) {
  uint32_t sw[16];
  SCALAR_LOAD(state);
  for (int i = 0; i < 10; i++) {
    SCALAR_HALF_ROUND(0);
    SCALAR_HALF_ROUND(1);
    SCALAR_HALF_ROUND(2);
    SCALAR_HALF_ROUND(3);
  }
  SCALAR_STORE(key_block, state);
}

/* Eight blocks from block |state[12]| + |at| in two sets of four 128-bit lanes (one block per
 * lane, the state transposed), the sets' quarter rounds side by side, or with |sets| 1 four
 * blocks: each set's rounds are one chain of dependent instructions per lane, which sets a
 * four-lane step's time where vector instructions take more than a cycle; two sets keep the
 * vector units busy for little more than the time of one. Beside them |nblk| (at most 40)
 * 16-byte blocks at |pin| go into |p|, one after each quarter-round pair of the double rounds
 * (the multiplies on the integer units); |pin| is read before the key stream is written, so
 * |out| may be |in| or |pin|. The key stream goes straight into out = in ^ key stream (256
 * bytes per set), or with |out| null into |ks|. */
#define QR2_128(a0, b0, c0, d0, a1, b1, c1, d1)                                              \
  a0 = _mm_add_epi32(a0, b0); a1 = _mm_add_epi32(a1, b1);                                    \
  d0 = rot16_128(_mm_xor_si128(d0, a0)); d1 = rot16_128(_mm_xor_si128(d1, a1));              \
  c0 = _mm_add_epi32(c0, d0); c1 = _mm_add_epi32(c1, d1);                                    \
  b0 = ROTL128(_mm_xor_si128(b0, c0), 12); b1 = ROTL128(_mm_xor_si128(b1, c1), 12);          \
  a0 = _mm_add_epi32(a0, b0); a1 = _mm_add_epi32(a1, b1);                                    \
  d0 = rot8_128(_mm_xor_si128(d0, a0)); d1 = rot8_128(_mm_xor_si128(d1, a1));                \
  c0 = _mm_add_epi32(c0, d0); c1 = _mm_add_epi32(c1, d1);                                    \
  b0 = ROTL128(_mm_xor_si128(b0, c0), 7); b1 = ROTL128(_mm_xor_si128(b1, c1), 7)
#define TRANSPOSE4_128(v0, v1, v2, v3)                                                  \
  do {                                                                                  \
    const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpackhi_epi32(v0, v1);     \
    const __m128i t2 = _mm_unpacklo_epi32(v2, v3), t3 = _mm_unpackhi_epi32(v2, v3);     \
    v0 = _mm_unpacklo_epi64(t0, t2);                                                    \
    v1 = _mm_unpackhi_epi64(t0, t2);                                                    \
    v2 = _mm_unpacklo_epi64(t1, t3);                                                    \
    v3 = _mm_unpackhi_epi64(t1, t3);                                                    \
  } while (0)
static SSE_AVX_TARGET inline __attribute__((always_inline)) void keystream_sets_hash_body(
    uint8_t *ks, const uint32_t state[16], uint32_t at, poly64 *p, const uint8_t *pin,
    size_t nblk, uint8_t *out, const uint8_t *in, const int sets) {
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  __m128i x[16], y[16];
  for (int i = 0; i < 16; i++) x[i] = y[i] = _mm_set1_epi32((int)state[i]);
  const __m128i first = _mm_add_epi32(_mm_set1_epi32((int)(state[12] + at)),
                                      _mm_set_epi32(3, 2, 1, 0));
  x[12] = first;
  y[12] = _mm_add_epi32(first, _mm_set1_epi32(4));
  const uint8_t *m = pin;
#define SETS_SLOT(s)                     \
  if ((s) < nblk) {                      \
    POLY_BLOCK(h0, h1, h2, p, m, 1);     \
    m += 16;                             \
  }
  for (size_t i = 0; i < 10; i++) {
    QR2_128(x[0], x[4], x[8], x[12], x[1], x[5], x[9], x[13]);
    if (sets == 2) {
      QR2_128(y[0], y[4], y[8], y[12], y[1], y[5], y[9], y[13]);
    }
    SETS_SLOT(4 * i);
    QR2_128(x[2], x[6], x[10], x[14], x[3], x[7], x[11], x[15]);
    if (sets == 2) {
      QR2_128(y[2], y[6], y[10], y[14], y[3], y[7], y[11], y[15]);
    }
    SETS_SLOT(4 * i + 1);
    QR2_128(x[0], x[5], x[10], x[15], x[1], x[6], x[11], x[12]);
    if (sets == 2) {
      QR2_128(y[0], y[5], y[10], y[15], y[1], y[6], y[11], y[12]);
    }
    SETS_SLOT(4 * i + 2);
    QR2_128(x[2], x[7], x[8], x[13], x[3], x[4], x[9], x[14]);
    if (sets == 2) {
      QR2_128(y[2], y[7], y[8], y[13], y[3], y[4], y[9], y[14]);
    }
    SETS_SLOT(4 * i + 3);
  }
#undef SETS_SLOT
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
  for (int i = 0; i < 16; i++) {
    const __m128i v = i == 12 ? first : _mm_set1_epi32((int)state[i]);
    x[i] = _mm_add_epi32(x[i], v);
    if (sets == 2) y[i] = _mm_add_epi32(y[i], i == 12 ? _mm_add_epi32(v, _mm_set1_epi32(4)) : v);
  }
  for (int g = 0; g < 16; g += 4) {
    TRANSPOSE4_128(x[g], x[g + 1], x[g + 2], x[g + 3]);
    if (sets == 2) TRANSPOSE4_128(y[g], y[g + 1], y[g + 2], y[g + 3]);
  }
  /* Block j of a set: word group g of it in lane j of v[4g + j]. */
  for (int j = 0; j < 4; j++) {
    for (int g = 0; g < 4; g++) {
      const size_t lo = 64 * j + 16 * g, hi = 256 + lo;
      if (out != NULL) {
        _mm_storeu_si128((__m128i *)(out + lo),
                         _mm_xor_si128(x[4 * g + j], _mm_loadu_si128((const __m128i *)(in + lo))));
        if (sets == 2) {
          _mm_storeu_si128((__m128i *)(out + hi),
                           _mm_xor_si128(y[4 * g + j], _mm_loadu_si128((const __m128i *)(in + hi))));
        }
      } else {
        _mm_storeu_si128((__m128i *)(ks + lo), x[4 * g + j]);
        if (sets == 2) _mm_storeu_si128((__m128i *)(ks + hi), y[4 * g + j]);
      }
    }
  }
}

static SSE_AVX_TARGET __attribute__((noinline)) void keystream8_sets_hash_avx(
    uint8_t ks[512], const uint32_t state[16], uint32_t at, poly64 *p, const uint8_t *pin,
    size_t nblk, uint8_t *out, const uint8_t *in) {
  keystream_sets_hash_body(ks, state, at, p, pin, nblk, out, in, 2);
}

/* One set: four blocks (256 bytes), |nblk| at most 40. */
static SSE_AVX_TARGET __attribute__((noinline)) void keystream4_set_hash_avx(
    uint8_t ks[256], const uint32_t state[16], uint32_t at, poly64 *p, const uint8_t *pin,
    size_t nblk, uint8_t *out, const uint8_t *in) {
  keystream_sets_hash_body(ks, state, at, p, pin, nblk, out, in, 1);
}

/* A double round of four lanes x0 to x15 (128-bit), with statement S0 to S3 after each of its
 * quarter-round pairs. */
#define DOUBLE_ROUND_128_WITH(S0, S1, S2, S3)                \
  QR2_128(x0, x4, x8, x12, x1, x5, x9, x13); S0;             \
  QR2_128(x2, x6, x10, x14, x3, x7, x11, x15); S1;           \
  QR2_128(x0, x5, x10, x15, x1, x6, x11, x12); S2;           \
  QR2_128(x2, x7, x8, x13, x3, x4, x9, x14); S3

/* The first step of a short text without AVX2 (AVX enabled): blocks 1 to 4 into |ks|, one per
 * 128-bit lane, while block 0 (the one-time key) is made in general-purpose registers into
 * |key_block|; with |early|, in the first half of their rounds, and it starts |p|, which then
 * hashes the additional data (at most EARLY_AD_MAX bytes) and the first |ntext| blocks of
 * |text| (FIRST_STEP_ROUNDS). The four lanes' chains take about as long as one block's in
 * rows, and the hashing of an open of up to 256 bytes all falls inside them. */
static SSE_AVX_TARGET inline __attribute__((always_inline)) void keystream5_body(
    uint8_t ks[256], uint8_t key_block[64], const uint32_t state[16], poly64 *p,
    const uint8_t *ad, size_t ad_len, const uint8_t *text, size_t ntext, const int early) {
  EARLY_BEGIN(ad, ad_len, ntext);
  uint64_t *const pw = NULL; /* no powers of r: nothing here hashes four lanes at a time */
  __m128i x0 = _mm_set1_epi32((int)state[0]), x1 = _mm_set1_epi32((int)state[1]);
  __m128i x2 = _mm_set1_epi32((int)state[2]), x3 = _mm_set1_epi32((int)state[3]);
  __m128i x4 = _mm_set1_epi32((int)state[4]), x5 = _mm_set1_epi32((int)state[5]);
  __m128i x6 = _mm_set1_epi32((int)state[6]), x7 = _mm_set1_epi32((int)state[7]);
  __m128i x8 = _mm_set1_epi32((int)state[8]), x9 = _mm_set1_epi32((int)state[9]);
  __m128i x10 = _mm_set1_epi32((int)state[10]), x11 = _mm_set1_epi32((int)state[11]);
  const __m128i lanes = _mm_set_epi32(4, 3, 2, 1);
  __m128i x12 = _mm_add_epi32(_mm_set1_epi32((int)state[12]), lanes);
  __m128i x13 = _mm_set1_epi32((int)state[13]), x14 = _mm_set1_epi32((int)state[14]);
  __m128i x15 = _mm_set1_epi32((int)state[15]);
  FIRST_STEP_ROUNDS(DOUBLE_ROUND_128_WITH, early);
  CRYPTO_cleanse_inline(adblk, sizeof(adblk));
  __m128i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  for (int i = 0; i < 16; i++) {
    __m128i v = _mm_set1_epi32((int)state[i]);
    if (i == 12) v = _mm_add_epi32(v, lanes);
    x[i] = _mm_add_epi32(x[i], v);
  }
  for (int g = 0; g < 16; g += 4) TRANSPOSE4_128(x[g], x[g + 1], x[g + 2], x[g + 3]);
  for (int j = 0; j < 4; j++) {
    for (int g = 0; g < 4; g++) {
      _mm_storeu_si128((__m128i *)(ks + 64 * j + 16 * g), x[4 * g + j]);
    }
  }
}

static SSE_AVX_TARGET __attribute__((noinline)) void keystream5_early_avx(
    uint8_t ks[256], uint8_t key_block[64], const uint32_t state[16], poly64 *p,
    const uint8_t *ad, size_t ad_len, const uint8_t *text, size_t ntext) {
  keystream5_body(ks, key_block, state, p, ad, ad_len, text, ntext, 1);
}

/* The same blocks with block 0 spread over all ten double rounds, for a seal on AMD family
 * 19h (spread_key_block): there two of block 0's double rounds to each of the lanes' first
 * five took longer than the additional data they let the second half hash. */
static SSE_AVX_TARGET __attribute__((noinline)) void keystream5_avx(uint8_t ks[256],
                                                                    uint8_t key_block[64],
                                                                    const uint32_t state[16]) {
  keystream5_body(ks, key_block, state, NULL, NULL, 0, NULL, 0, 0);
}

/* Without AVX2 (AVX enabled), texts of a few hundred bytes with additional data of up to
 * EARLY_AD_MAX bytes: the first step above, then four-lane steps of 256 bytes (the last piece,
 * of up to 192 bytes, in a three-block row step), each hashing beside its rounds the piece
 * before it when sealing, its own piece when opening (read before it is written, so |out| may
 * be |in|). An open's first piece, where whole, is hashed inside the first step. */
static SSE_AVX_TARGET void chacha20_poly1305_open_avx_first4(
    uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
    chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[256];
  uint8_t key_block[64];
  poly64 poly;
  load_state(state, args);
  const size_t whole = in_len / 16;
  size_t early = EARLY_SLOTS - (ad_len + 15) / 16;
  if (early > whole) early = whole;
  if (early > 16) early = 16;
  keystream5_early_avx(ks, key_block, state, &poly, ad, ad_len, in, early);
  const size_t first = in_len < 256 ? in_len : 256;
  /* The first piece is hashed (all of it where it is whole) before it is written: |out| may
   * be |in|. */
  if (first < 256) poly_padded(&poly, in + 16 * early, first - 16 * early);
  xor_sse(out, in, ks, first);
  uint32_t at = 5;
  for (size_t pos = first, len; pos < in_len; pos += len, at += 4) {
    len = in_len - pos < 256 ? in_len - pos : 256;
    const size_t blocks = len / 16;
    if (len == 256) {
      keystream4_set_hash_avx(NULL, state, at, &poly, in + pos, 16, out + pos, in + pos);
      continue;
    }
    if (len > 192) {
      keystream4_set_hash_avx(ks, state, at, &poly, in + pos, blocks, NULL, NULL);
    } else {
      keystream3_rows_hash_avx(ks, state, at, &poly, in + pos, blocks, len);
    }
    poly_padded(&poly, in + pos + 16 * blocks, len - 16 * blocks);
    xor_sse(out + pos, in + pos, ks, len);
  }
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, in_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  CRYPTO_cleanse_inline(state, sizeof(state));
  CRYPTO_cleanse_inline(ks, sizeof(ks));
  CRYPTO_cleanse_inline(key_block, sizeof(key_block));
  CRYPTO_cleanse_inline(&poly, sizeof(poly));
}

static SSE_AVX_TARGET void chacha20_poly1305_seal_avx_first4(
    uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
    chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[256];
  uint8_t key_block[64];
  poly64 poly;
  poly_stream stream = {{0}, 0};
  const uint8_t *extra = args->in.extra_ciphertext;
  const size_t extra_len = args->in.extra_ciphertext_len;
  load_state(state, args);
  if (spread_key_block()) {
    keystream5_avx(ks, key_block, state);
    poly_init(&poly, key_block);
    poly_ad(&poly, ad, ad_len);
  } else {
    keystream5_early_avx(ks, key_block, state, &poly, ad, ad_len, NULL, 0);
  }
  const size_t first = in_len < 256 ? in_len : 256;
  xor_sse(out, in, ks, first);
  /* Cipher text from |hashed| to |pos| is written but not yet absorbed: the piece before. */
  size_t hashed = 0;
  uint32_t at = 5;
  for (size_t pos = first, len; pos < in_len; pos += len, at += 4) {
    len = in_len - pos < 256 ? in_len - pos : 256;
    const size_t nblk = (pos - hashed) / 16;
    if (len == 256) {
      keystream4_set_hash_avx(NULL, state, at, &poly, out + hashed, nblk, out + pos, in + pos);
    } else {
      if (len > 192) {
        keystream4_set_hash_avx(ks, state, at, &poly, out + hashed, nblk, NULL, NULL);
      } else {
        keystream3_rows_hash_avx(ks, state, at, &poly, out + hashed, nblk, len);
      }
      xor_sse(out + pos, in + pos, ks, len);
    }
    hashed = pos;
  }
  poly_stream_update(&poly, &stream, out + hashed, in_len - hashed);
  poly_stream_update(&poly, &stream, extra, extra_len);
  poly_stream_pad(&poly, &stream);
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, (uint64_t)in_len + extra_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  CRYPTO_cleanse_inline(state, sizeof(state));
  CRYPTO_cleanse_inline(ks, sizeof(ks));
  CRYPTO_cleanse_inline(key_block, sizeof(key_block));
  CRYPTO_cleanse_inline(&poly, sizeof(poly));
  CRYPTO_cleanse_inline(&stream, sizeof(stream));
}

/* The two-set form, where AVX is enabled without AVX2: 512-byte pieces in the two-set steps,
 * each hashing 512 bytes of cipher text beside its rounds (when opening the piece it
 * decrypts, when sealing the piece before), then the last piece (under 512 bytes) in one more
 * step, a two-set step where it is more than 192 bytes and else a three-block row step, which
 * hashes the piece before when sealing and its own when opening. The one-time key comes first,
 * by itself (key_block_scalar). */
static SSE_AVX_TARGET void chacha20_poly1305_open_avx_sets(uint8_t *out, const uint8_t *in,
                                                           size_t in_len, const uint8_t *ad,
                                                           size_t ad_len,
                                                           chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[512];
  uint8_t key_block[64];
  poly64 poly;
  load_state(state, args);
  key_block_scalar(key_block, state);
  poly_init(&poly, key_block);
  poly_ad(&poly, ad, ad_len);
  uint32_t at = 1;
  size_t pos = 0;
  for (; in_len - pos >= 512; pos += 512, at += 8) {
    keystream8_sets_hash_avx(NULL, state, at, &poly, in + pos, 32, out + pos, in + pos);
  }
  if (pos < in_len) {
    /* The last piece, hashed beside its own key stream. */
    const size_t len = in_len - pos, blocks = len / 16;
    if (len > 192) {
      keystream8_sets_hash_avx(ks, state, at, &poly, in + pos, blocks, NULL, NULL);
    } else {
      keystream3_rows_hash_avx(ks, state, at, &poly, in + pos, blocks, len);
    }
    poly_padded(&poly, in + pos + 16 * blocks, len - 16 * blocks);
    xor_sse(out + pos, in + pos, ks, len);
  }
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, in_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  CRYPTO_cleanse_inline(state, sizeof(state));
  CRYPTO_cleanse_inline(ks, sizeof(ks));
  CRYPTO_cleanse_inline(key_block, sizeof(key_block));
  CRYPTO_cleanse_inline(&poly, sizeof(poly));
}

static SSE_AVX_TARGET void chacha20_poly1305_seal_avx_sets(uint8_t *out, const uint8_t *in,
                                                           size_t in_len, const uint8_t *ad,
                                                           size_t ad_len,
                                                           chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[512];
  uint8_t key_block[64];
  poly64 poly;
  poly_stream stream = {{0}, 0};
  const uint8_t *extra = args->in.extra_ciphertext;
  const size_t extra_len = args->in.extra_ciphertext_len;
  load_state(state, args);
  key_block_scalar(key_block, state);
  poly_init(&poly, key_block);
  poly_ad(&poly, ad, ad_len);
  uint32_t at = 1;
  /* Cipher text from |hashed| to |pos| is written but not yet absorbed. */
  size_t pos = 0, hashed = 0;
  for (; in_len - pos >= 512; pos += 512, at += 8) {
    keystream8_sets_hash_avx(NULL, state, at, &poly, out + hashed, (pos - hashed) / 16,
                             out + pos, in + pos);
    hashed = pos;
  }
  if (pos < in_len) {
    /* The last piece, the piece before it hashed beside its key stream. */
    const size_t len = in_len - pos, nblk = (pos - hashed) / 16;
    if (len > 192) {
      keystream8_sets_hash_avx(ks, state, at, &poly, out + hashed, nblk, NULL, NULL);
    } else {
      keystream3_rows_hash_avx(ks, state, at, &poly, out + hashed, nblk, len);
    }
    xor_sse(out + pos, in + pos, ks, len);
    hashed = pos;
  }
  /* The rest of the cipher text, then the extra cipher text, as one string. */
  poly_stream_update(&poly, &stream, out + hashed, in_len - hashed);
  poly_stream_update(&poly, &stream, extra, extra_len);
  poly_stream_pad(&poly, &stream);
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, (uint64_t)in_len + extra_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  CRYPTO_cleanse_inline(state, sizeof(state));
  CRYPTO_cleanse_inline(ks, sizeof(ks));
  CRYPTO_cleanse_inline(key_block, sizeof(key_block));
  CRYPTO_cleanse_inline(&poly, sizeof(poly));
  CRYPTO_cleanse_inline(&stream, sizeof(stream));
}

/* Blocks 0 and 1 (the one-time key and up to 64 bytes of text) into |ks|: block 0 in
 * general-purpose registers beside block 1 in the row layout. A rotation is one instruction
 * there, so block 0's chain ends first and the hashing that waits for the key runs while
 * block 1's last rounds do; in vectors both blocks were one chain as long as block 1's. */
static SSE_TARGET void keystream2_split(uint8_t ks[128], const uint32_t state[16]) {
  __m128i a, b, c, d;
  ROW_LOAD(a, b, c, d, state);
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  d = _mm_add_epi32(d, one);
  uint32_t sw[16];
  SCALAR_LOAD(state);
  for (int i = 0; i < 10; i++) {
    ROW_COLUMN_ROUND(a, b, c, d);
    SCALAR_HALF_ROUND(0);
    SCALAR_HALF_ROUND(1);
    ROW_DIAGONAL_ROUND(a, b, c, d);
    SCALAR_HALF_ROUND(2);
    SCALAR_HALF_ROUND(3);
  }
  SCALAR_STORE(ks, state);
  /* Block 1's input rows read again, as the scalar block's are. */
  const uint32_t *again = state;
  __asm__("" : "+r"(again));
  ROW_STORE(ks + 64, a, b, c, _mm_add_epi32(d, one), again);
}

/* The same two blocks, block 0 made in the first five of block 1's double rounds (two of
 * its double rounds to each) so that it starts |p|, which then hashes, one block after each
 * half of the last five, the additional data (at most EARLY_AD_MAX bytes) and the first
 * |ntext| blocks of |text|: all an open of up to 64 bytes hashes but its lengths, and a
 * seal's additional data, where the integer units would otherwise wait for block 1. */
static SSE_TARGET void keystream2_split_early(uint8_t ks[128], const uint32_t state[16],
                                              poly64 *p, const uint8_t *ad, size_t ad_len,
                                              const uint8_t *text, size_t ntext) {
  EARLY_BEGIN(ad, ad_len, ntext);
  __m128i a, b, c, d;
  ROW_LOAD(a, b, c, d, state);
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  d = _mm_add_epi32(d, one);
  uint32_t sw[16];
  SCALAR_LOAD(state);
  for (int i = 0; i < 5; i++) {
    ROW_COLUMN_ROUND(a, b, c, d);
    SCALAR_HALF_ROUND(0);
    SCALAR_HALF_ROUND(1);
    SCALAR_HALF_ROUND(2);
    SCALAR_HALF_ROUND(3);
    ROW_DIAGONAL_ROUND(a, b, c, d);
    SCALAR_HALF_ROUND(0);
    SCALAR_HALF_ROUND(1);
    SCALAR_HALF_ROUND(2);
    SCALAR_HALF_ROUND(3);
  }
  EARLY_KEY(ks, state, p);
  for (int i = 5; i < 10; i++) {
    ROW_COLUMN_ROUND(a, b, c, d);
    EARLY_SLOT(p, text);
    EARLY_SLOT(p, text);
    ROW_DIAGONAL_ROUND(a, b, c, d);
    EARLY_SLOT(p, text);
    EARLY_SLOT(p, text);
  }
  EARLY_END(p);
  CRYPTO_cleanse_inline(adblk, sizeof(adblk));
  const uint32_t *again = state;
  __asm__("" : "+r"(again));
  ROW_STORE(ks + 64, a, b, c, _mm_add_epi32(d, one), again);
}

#define SHORT_MAX_LEN 128
/* Texts that fit beside the one-time key in two blocks. */
#define TINY_MAX_LEN 64

/* The end of a short seal: its cipher text at |out| and the extra cipher text, as one
 * string zero-padded, then the lengths, and the tag. Without extra cipher text the text is
 * hashed where it lies, without the stream's buffering. */
static inline __attribute__((always_inline)) void poly_short_seal_end(
    poly64 *p, const uint8_t *out, size_t in_len, const uint8_t *extra, size_t extra_len,
    size_t ad_len, uint8_t tag[16]) {
  if (extra_len == 0) {
    poly_padded_inline(p, out, in_len);
  } else {
    poly_stream stream = {{0}, 0};
    poly_stream_update(p, &stream, out, in_len);
    poly_stream_update(p, &stream, extra, extra_len);
    poly_stream_pad(p, &stream);
    CRYPTO_cleanse_inline(&stream, sizeof(stream));
  }
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, (uint64_t)in_len + extra_len);
  poly_block(p, lengths, 1);
  poly_finish_inline(p, tag);
}

#define SHORT_KERNELS(TARGET, SUFFIX, KEYSTREAM, KSLEN, XOR)                                \
static TARGET void chacha20_poly1305_open_##SUFFIX(uint8_t *out, const uint8_t *in,         \
                                                    size_t in_len, const uint8_t *ad,       \
                                                    size_t ad_len,                          \
                                                    chacha20_poly1305_kernel_args *args) {  \
  uint32_t state[16];                                                                       \
  uint8_t ks[KSLEN];                                                                        \
  poly64 poly;                                                                              \
  load_state(state, args);                                                                    \
  KEYSTREAM(ks, state);                                                                     \
  poly_init(&poly, ks);                                                                     \
  poly_ad_inline(&poly, ad, ad_len);                                                        \
  poly_padded_inline(&poly, in, in_len); /* before the XOR: |out| may be |in| */            \
  XOR(out, in, ks + 64, in_len);                                                            \
  uint8_t lengths[16];                                                                      \
  CRYPTO_store_u64_le(lengths, ad_len);                                                     \
  CRYPTO_store_u64_le(lengths + 8, in_len);                                                 \
  poly_block(&poly, lengths, 1);                                                            \
  poly_finish_inline(&poly, args->out.tag);                                                 \
  CRYPTO_cleanse_inline(state, sizeof(state));                                            \
  CRYPTO_cleanse_inline(ks, sizeof(ks));                                                  \
  CRYPTO_cleanse_inline(&poly, sizeof(poly));                                             \
}                                                                                           \
                                                                                            \
static TARGET void chacha20_poly1305_seal_##SUFFIX(uint8_t *out, const uint8_t *in,         \
                                                    size_t in_len, const uint8_t *ad,       \
                                                    size_t ad_len,                          \
                                                    chacha20_poly1305_kernel_args *args) {  \
  uint32_t state[16];                                                                       \
  uint8_t ks[KSLEN];                                                                        \
  poly64 poly;                                                                              \
  const uint8_t *extra = args->in.extra_ciphertext;                                         \
  const size_t extra_len = args->in.extra_ciphertext_len;                                   \
  load_state(state, args);                                                                    \
  KEYSTREAM(ks, state);                                                                     \
  poly_init(&poly, ks);                                                                     \
  poly_ad_inline(&poly, ad, ad_len);                                                        \
  XOR(out, in, ks + 64, in_len);                                                            \
  poly_short_seal_end(&poly, out, in_len, extra, extra_len, ad_len, args->out.tag);        \
  CRYPTO_cleanse_inline(state, sizeof(state));                                            \
  CRYPTO_cleanse_inline(ks, sizeof(ks));                                                  \
  CRYPTO_cleanse_inline(&poly, sizeof(poly));                                             \
}

/* Texts of up to 64 bytes with additional data of up to EARLY_AD_MAX bytes, except on AMD
 * family 19h (spread_key_block): the hashing in keystream2_split_early; without text only the
 * one-time key block, by itself, which ends about a third sooner than the pair. */
#define TINY_FIRST(ks, state, p, ad, ad_len, text, ntext, in_len)        \
  do {                                                                   \
    if ((in_len) == 0) {                                                 \
      key_block_scalar(ks, state);                                       \
      poly_init(p, ks);                                                  \
      poly_ad(p, ad, ad_len);                                            \
    } else {                                                             \
      keystream2_split_early(ks, state, p, ad, ad_len, text, ntext);     \
    }                                                                    \
  } while (0)
#define TINY_KERNELS(TARGET, SUFFIX, XOR)                                                   \
static TARGET void chacha20_poly1305_open_##SUFFIX(uint8_t *out, const uint8_t *in,         \
                                                    size_t in_len, const uint8_t *ad,       \
                                                    size_t ad_len,                          \
                                                    chacha20_poly1305_kernel_args *args) {  \
  uint32_t state[16];                                                                       \
  uint8_t ks[128];                                                                          \
  poly64 poly;                                                                              \
  load_state(state, args);                                                                  \
  const size_t whole = in_len / 16;                                                         \
  TINY_FIRST(ks, state, &poly, ad, ad_len, in, whole, in_len);                              \
  /* The last partial block before the XOR: |out| may be |in|. */                           \
  poly_padded_inline(&poly, in + 16 * whole, in_len - 16 * whole);                          \
  XOR(out, in, ks + 64, in_len);                                                            \
  uint8_t lengths[16];                                                                      \
  CRYPTO_store_u64_le(lengths, ad_len);                                                     \
  CRYPTO_store_u64_le(lengths + 8, in_len);                                                 \
  poly_block(&poly, lengths, 1);                                                            \
  poly_finish_inline(&poly, args->out.tag);                                                 \
  CRYPTO_cleanse_inline(state, sizeof(state));                                              \
  CRYPTO_cleanse_inline(ks, sizeof(ks));                                                    \
  CRYPTO_cleanse_inline(&poly, sizeof(poly));                                               \
}                                                                                           \
                                                                                            \
static TARGET void chacha20_poly1305_seal_##SUFFIX(uint8_t *out, const uint8_t *in,         \
                                                    size_t in_len, const uint8_t *ad,       \
                                                    size_t ad_len,                          \
                                                    chacha20_poly1305_kernel_args *args) {  \
  uint32_t state[16];                                                                       \
  uint8_t ks[128];                                                                          \
  poly64 poly;                                                                              \
  const uint8_t *extra = args->in.extra_ciphertext;                                         \
  const size_t extra_len = args->in.extra_ciphertext_len;                                   \
  load_state(state, args);                                                                  \
  TINY_FIRST(ks, state, &poly, ad, ad_len, NULL, 0, in_len);                                \
  if (in_len > 0) XOR(out, in, ks + 64, in_len); /* without text only the key block */      \
  poly_short_seal_end(&poly, out, in_len, extra, extra_len, ad_len, args->out.tag);        \
  CRYPTO_cleanse_inline(state, sizeof(state));                                              \
  CRYPTO_cleanse_inline(ks, sizeof(ks));                                                    \
  CRYPTO_cleanse_inline(&poly, sizeof(poly));                                               \
}
TINY_KERNELS(SSE_TARGET, tiny_early, xor_sse)
TINY_KERNELS(AVX2_TARGET, tiny_early_avx2, xor_avx2)

SHORT_KERNELS(SSE_TARGET, short, keystream3_rows, 192, xor_sse)
SHORT_KERNELS(SSE_TARGET, tiny, keystream2_split, 128, xor_sse)
SHORT_KERNELS(AVX2_TARGET, short_avx2, keystream4_rows_avx2, 256, xor_avx2)
SHORT_KERNELS(AVX2_TARGET, tiny_avx2, keystream2_split, 128, xor_avx2)
SHORT_KERNELS(AVX2_TARGET, tiny_rows_avx2, keystream2_rows_avx2, 128, xor_avx2)

/* The AVX-512 form, where AVX-512F is enabled (with AVX2 and BMI2): sixteen key-stream blocks
 * per step in 512-bit vectors (one lane per block), and eight-lane Poly1305 (radix 2^26) that
 * absorbs each step's 1024 bytes of cipher text between its first eight double rounds. The
 * first step also computes block 0 (the one-time key) in the row layout beside the sixteen
 * lanes, where its dependency chain hides among their work, so that every step covers 1024
 * bytes of text. */
#define AVX512_TARGET __attribute__((target("avx2,bmi2,avx512f")))

#define QR2_512(a0, b0, c0, d0, a1, b1, c1, d1)                                              \
  a0 = _mm512_add_epi32(a0, b0); a1 = _mm512_add_epi32(a1, b1);                              \
  d0 = _mm512_rol_epi32(_mm512_xor_si512(d0, a0), 16);                                       \
  d1 = _mm512_rol_epi32(_mm512_xor_si512(d1, a1), 16);                                       \
  c0 = _mm512_add_epi32(c0, d0); c1 = _mm512_add_epi32(c1, d1);                              \
  b0 = _mm512_rol_epi32(_mm512_xor_si512(b0, c0), 12);                                       \
  b1 = _mm512_rol_epi32(_mm512_xor_si512(b1, c1), 12);                                       \
  a0 = _mm512_add_epi32(a0, b0); a1 = _mm512_add_epi32(a1, b1);                              \
  d0 = _mm512_rol_epi32(_mm512_xor_si512(d0, a0), 8);                                        \
  d1 = _mm512_rol_epi32(_mm512_xor_si512(d1, a1), 8);                                        \
  c0 = _mm512_add_epi32(c0, d0); c1 = _mm512_add_epi32(c1, d1);                              \
  b0 = _mm512_rol_epi32(_mm512_xor_si512(b0, c0), 7);                                        \
  b1 = _mm512_rol_epi32(_mm512_xor_si512(b1, c1), 7)

/* The eight-lane hashing of one call. */
typedef struct {
  __m512i h[5];
  poly8_key key;
  int running; /* h holds the accumulator (else |poly| does) */
  size_t hpos; /* text bytes absorbed so far */
} poly8_run;

/* Sixteen blocks from block |state[12]|, or with |row0| from block |state[12]| + 1 while block
 * |state[12]| itself goes to |row0| (64 bytes). With |pin| its |ngroups| (at most 8) groups of
 * 128 bytes are absorbed into the running |run| meanwhile, one eight-block step after each of
 * the first double rounds: the multiplies and the key-stream arithmetic use different units.
 * With |out| the key stream goes straight into out = in ⊕ key stream (1024 bytes; |pin| is
 * read first, so |out| may be |in| or |pin|), else into |ks|. */
static AVX512_TARGET inline __attribute__((always_inline)) void keystream16_body(
    uint8_t ks[1024], const uint32_t state[16], poly8_run *run, const uint8_t *pin,
    size_t ngroups, uint8_t *out, const uint8_t *in, uint8_t *row0) {
  __m512i h0, h1, h2, h3, h4;
  if (pin != NULL) {
    h0 = run->h[0]; h1 = run->h[1]; h2 = run->h[2]; h3 = run->h[3]; h4 = run->h[4];
  } else {
    h0 = h1 = h2 = h3 = h4 = _mm512_setzero_si512();
  }
  const __m512i lanes =
      row0 != NULL ? _mm512_set_epi32(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
                   : _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m128i ra = _mm_setzero_si128(), rb = ra, rc = ra, rd = ra;
  if (row0 != NULL) {
    ROW_LOAD(ra, rb, rc, rd, state);
  }
  __m512i x0 = _mm512_set1_epi32((int)state[0]), x1 = _mm512_set1_epi32((int)state[1]);
  __m512i x2 = _mm512_set1_epi32((int)state[2]), x3 = _mm512_set1_epi32((int)state[3]);
  __m512i x4 = _mm512_set1_epi32((int)state[4]), x5 = _mm512_set1_epi32((int)state[5]);
  __m512i x6 = _mm512_set1_epi32((int)state[6]), x7 = _mm512_set1_epi32((int)state[7]);
  __m512i x8 = _mm512_set1_epi32((int)state[8]), x9 = _mm512_set1_epi32((int)state[9]);
  __m512i x10 = _mm512_set1_epi32((int)state[10]), x11 = _mm512_set1_epi32((int)state[11]);
  __m512i x12 = _mm512_add_epi32(_mm512_set1_epi32((int)state[12]), lanes);
  __m512i x13 = _mm512_set1_epi32((int)state[13]), x14 = _mm512_set1_epi32((int)state[14]);
  __m512i x15 = _mm512_set1_epi32((int)state[15]);
  for (int i = 0; i < 10; i++) {
    QR2_512(x0, x4, x8, x12, x1, x5, x9, x13);
    QR2_512(x2, x6, x10, x14, x3, x7, x11, x15);
    QR2_512(x0, x5, x10, x15, x1, x6, x11, x12);
    QR2_512(x2, x7, x8, x13, x3, x4, x9, x14);
    if (row0 != NULL) {
      ROW_COLUMN_ROUND(ra, rb, rc, rd);
      ROW_DIAGONAL_ROUND(ra, rb, rc, rd);
    }
    if (pin != NULL && (size_t)i < ngroups) {
      __m512i h[5] = {h0, h1, h2, h3, h4};
      poly8_mul(h, run->key.r, run->key.s);
      poly8_add_blocks(h, pin + 128 * i);
      h0 = h[0]; h1 = h[1]; h2 = h[2]; h3 = h[3]; h4 = h[4];
    }
  }
  if (pin != NULL) {
    run->h[0] = h0; run->h[1] = h1; run->h[2] = h2; run->h[3] = h3; run->h[4] = h4;
  }
  if (row0 != NULL) {
    ROW_STORE(row0, ra, rb, rc, rd, state);
  }
  __m512i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  for (int i = 0; i < 16; i++) {
    __m512i v = _mm512_set1_epi32((int)state[i]);
    if (i == 12) v = _mm512_add_epi32(v, lanes);
    x[i] = _mm512_add_epi32(x[i], v);
  }
  /* The unpacks work within 128-bit lanes: afterwards lane L of x[j], x[4 + j], x[8 + j] and
   * x[12 + j] (j < 4) are the four rows of block 4L + j. */
  for (int g = 0; g < 16; g += 4) {
    const __m512i t0 = _mm512_unpacklo_epi32(x[g], x[g + 1]);
    const __m512i t1 = _mm512_unpackhi_epi32(x[g], x[g + 1]);
    const __m512i t2 = _mm512_unpacklo_epi32(x[g + 2], x[g + 3]);
    const __m512i t3 = _mm512_unpackhi_epi32(x[g + 2], x[g + 3]);
    x[g] = _mm512_unpacklo_epi64(t0, t2);
    x[g + 1] = _mm512_unpackhi_epi64(t0, t2);
    x[g + 2] = _mm512_unpacklo_epi64(t1, t3);
    x[g + 3] = _mm512_unpackhi_epi64(t1, t3);
  }
  for (int j = 0; j < 4; j++) {
    const __m512i ab_lo = _mm512_shuffle_i32x4(x[j], x[4 + j], 0x44);
    const __m512i ab_hi = _mm512_shuffle_i32x4(x[j], x[4 + j], 0xee);
    const __m512i cd_lo = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0x44);
    const __m512i cd_hi = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0xee);
    const __m512i b[4] = {_mm512_shuffle_i32x4(ab_lo, cd_lo, 0x88),  /* block j */
                          _mm512_shuffle_i32x4(ab_lo, cd_lo, 0xdd),  /* block 4 + j */
                          _mm512_shuffle_i32x4(ab_hi, cd_hi, 0x88),  /* block 8 + j */
                          _mm512_shuffle_i32x4(ab_hi, cd_hi, 0xdd)}; /* block 12 + j */
    for (int q = 0; q < 4; q++) {
      const size_t at = 64 * (size_t)(4 * q + j);
      if (out != NULL) {
        _mm512_storeu_si512((void *)(out + at),
                            _mm512_xor_si512(b[q], _mm512_loadu_si512((const void *)(in + at))));
      } else {
        _mm512_storeu_si512((void *)(ks + at), b[q]);
      }
    }
  }
}

static AVX512_TARGET __attribute__((noinline)) void keystream16_avx512(
    uint8_t ks[1024], const uint32_t state[16], poly8_run *run, const uint8_t *pin,
    size_t ngroups, uint8_t *out, const uint8_t *in) {
  keystream16_body(ks, state, run, pin, ngroups, out, in, NULL);
}

/* The first step: block 0 into |key_block| and blocks 1 to 16 into |ks|. */
static AVX512_TARGET __attribute__((noinline)) void keystream17_avx512(
    uint8_t ks[1024], uint8_t key_block[64], const uint32_t state[16]) {
  keystream16_body(ks, state, NULL, NULL, 0, NULL, NULL, key_block);
}

/* Whole 128-byte groups of |text| from run->hpos up to |end|. */
static AVX512_TARGET void poly8_run_groups(poly8_run *run, poly64 *p, const uint8_t *text,
                                           size_t end) {
  size_t groups = (end - run->hpos) / 128;
  if (groups == 0) return;
  if (!run->running) {
    poly8_begin(run->h, p->h0, p->h1, p->h2, text + run->hpos);
    run->running = 1;
    run->hpos += 128;
    groups--;
  }
  poly8_absorb(run->h, &run->key, text + run->hpos, groups);
  run->hpos += 128 * groups;
}

/* Back to the scalar accumulator. */
static AVX512_TARGET void poly8_run_end(poly8_run *run, poly64 *p) {
  if (!run->running) return;
  poly8_end(run->h, &run->key, &p->h0, &p->h1, &p->h2);
  run->running = 0;
}

/* Starts the run of a call: the one-time key from the first step's block 0 and the
 * additional data. */
static AVX512_TARGET void poly8_run_start(poly8_run *run, poly64 *p, const uint8_t key[32],
                                          const uint8_t *ad, size_t ad_len) {
  poly_init(p, key);
  poly_ad(p, ad, ad_len);
  poly8_key_init(&run->key, p->r0, p->r1);
  run->running = 0;
  run->hpos = 0;
}

/* The key stream for a last piece of |len| bytes (at most 1024) into |ks|. */
static AVX512_TARGET void keystream_last_avx512(uint8_t ks[1024], const uint32_t state[16],
                                                size_t len) {
  if (len <= 256) {
    keystream4_rows_avx2(ks, state);
  } else if (len <= 512) {
    keystream8_avx2(ks, state);
  } else {
    keystream16_avx512(ks, state, NULL, NULL, 0, NULL, NULL);
  }
}

/* Each kernel returns the lowest stack address its frame used, for the caller to wipe. */
static AVX512_TARGET __attribute__((noinline)) uintptr_t chacha20_poly1305_open_avx512(
    uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
    chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[1024] __attribute__((aligned(64)));
  uint8_t key_block[64];
  poly64 poly;
  poly8_run run;
  load_state(state, args);
  keystream17_avx512(ks, key_block, state);
  state[12] += 17;
  poly8_run_start(&run, &poly, key_block, ad, ad_len);
  size_t pos = 0, len = in_len < 1024 ? in_len : 1024;
  int fused = 0;
  /* Each piece is hashed before it is decrypted, so |out| may be |in|. */
  for (;;) {
    if (fused) {
      fused = 0; /* hashed and decrypted by its key-stream step */
    } else {
      if (pos + len == in_len) {
        poly8_run_groups(&run, &poly, in, in_len);
        poly8_run_end(&run, &poly);
        poly_padded(&poly, in + run.hpos, in_len - run.hpos);
        run.hpos = in_len;
      } else {
        poly8_run_groups(&run, &poly, in, pos + len);
      }
      xor_avx2(out + pos, in + pos, ks, len);
    }
    pos += len;
    if (pos == in_len) break;
    len = in_len - pos < 1024 ? in_len - pos : 1024;
    if (len == 1024 && run.running) {
      keystream16_avx512(NULL, state, &run, in + pos, 8, out + pos, in + pos);
      run.hpos += 1024;
      fused = 1;
    } else {
      keystream_last_avx512(ks, state, len);
    }
    state[12] += 16;
  }
  poly8_run_end(&run, &poly);
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, in_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  /* The key rows, key stream, one-time key and powers are wiped with the whole frame by
   * the caller. */
  uintptr_t sp;
  POLY8_STACK_BOTTOM(sp);
  _mm256_zeroupper();
  return sp;
}

static AVX512_TARGET __attribute__((noinline)) uintptr_t chacha20_poly1305_seal_avx512(
    uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
    chacha20_poly1305_kernel_args *args) {
  uint32_t state[16];
  uint8_t ks[1024] __attribute__((aligned(64)));
  uint8_t key_block[64];
  poly64 poly;
  poly8_run run;
  poly_stream stream = {{0}, 0};
  const uint8_t *extra = args->in.extra_ciphertext;
  const size_t extra_len = args->in.extra_ciphertext_len;
  load_state(state, args);
  keystream17_avx512(ks, key_block, state);
  state[12] += 17;
  size_t pos = 0, len = in_len < 1024 ? in_len : 1024;
  xor_avx2(out, in, ks, len);
  poly8_run_start(&run, &poly, key_block, ad, ad_len);
  /* Whole 1024-byte pieces of cipher text are hashed while the next key stream is computed
   * (of the first piece, all but its first group, which starts the run). */
  const uint8_t *pending = NULL;
  size_t pending_groups = 0;
  for (;;) {
    const size_t end = pos + len;
    if (len == 1024 && end < in_len) {
      if (!run.running) poly8_run_groups(&run, &poly, out, pos + 128);
      pending = out + run.hpos;
      pending_groups = (end - run.hpos) / 128;
    }
    pos = end;
    if (pos == in_len) break;
    len = in_len - pos < 1024 ? in_len - pos : 1024;
    if (pending != NULL) {
      if (len == 1024) {
        keystream16_avx512(NULL, state, &run, pending, pending_groups, out + pos, in + pos);
      } else {
        keystream16_avx512(ks, state, &run, pending, pending_groups, NULL, NULL);
        xor_avx2(out + pos, in + pos, ks, len);
      }
      run.hpos += 128 * pending_groups;
      pending = NULL;
    } else {
      keystream_last_avx512(ks, state, len);
      xor_avx2(out + pos, in + pos, ks, len);
    }
    state[12] += 16;
  }
  poly8_run_groups(&run, &poly, out, in_len);
  poly8_run_end(&run, &poly);
  /* The tail and the extra cipher text are hashed as one string. */
  poly_stream_update(&poly, &stream, out + run.hpos, in_len - run.hpos);
  poly_stream_update(&poly, &stream, extra, extra_len);
  poly_stream_pad(&poly, &stream);
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, (uint64_t)in_len + extra_len);
  poly_block(&poly, lengths, 1);
  poly_finish(&poly, args->out.tag);
  /* The key rows, key stream, one-time key and powers are wiped with the whole frame by
   * the caller. */
  uintptr_t sp;
  POLY8_STACK_BOTTOM(sp);
  _mm256_zeroupper();
  return sp;
}

/* After an AVX-512 kernel its whole frame is wiped, the spill slots included: the powers of r
 * and key rows may have been spilled anywhere in it, and in the frames of the steps it calls.
 * The largest, the sixteen-block step (about 2.6 KiB), only runs past the first 1024 bytes;
 * the others take under 1.6 KiB. */
static size_t avx512_callee_frames(size_t in_len) { return in_len > 1024 ? 4096 : 2048; }
static __attribute__((noinline)) void open_avx512_wiped(uint8_t *out, const uint8_t *in,
                                                        size_t in_len, const uint8_t *ad,
                                                        size_t ad_len,
                                                        chacha20_poly1305_kernel_args *args) {
  const uintptr_t bottom = chacha20_poly1305_open_avx512(out, in, in_len, ad, ad_len, args);
  poly8_wipe_stack_down_to((uintptr_t)__builtin_frame_address(0), bottom,
                           avx512_callee_frames(in_len));
}

static __attribute__((noinline)) void seal_avx512_wiped(uint8_t *out, const uint8_t *in,
                                                        size_t in_len, const uint8_t *ad,
                                                        size_t ad_len,
                                                        chacha20_poly1305_kernel_args *args) {
  const uintptr_t bottom = chacha20_poly1305_seal_avx512(out, in, in_len, ad, ad_len, args);
  poly8_wipe_stack_down_to((uintptr_t)__builtin_frame_address(0), bottom,
                           avx512_callee_frames(in_len));
}

/* From this many bytes of text the AVX-512 form takes over: up to 448 bytes the AVX2 form's
 * single eight-block step is cheaper than the seventeen-block one. */
#define AVX512_MIN_LEN 449
static int use_avx512(size_t in_len) {
  return in_len >= AVX512_MIN_LEN && (OPENSSL_ia32cap_P[2] & 0x10120u) == 0x10120u;
}

/* Where 256-bit instructions run as two halves, the row form's four-block steps cost about
 * what the eight-block ones do per block, and their shorter pieces leave less of the hashing
 * unhidden: every seal takes it, and every open but those whose last 512-byte piece is more
 * than half full. The eight-block open is as fast there: it hashes its first piece inside its
 * second step and every later piece inside the step that decrypts it, all but a last piece
 * of up to 256 bytes, which it hashes where nothing hides it. */
static int use_rows_open(size_t in_len) {
  return in_len <= 768 || (in_len - 1) % 512 < 256;
}

/* Where they are full width the row form opens up to 256 bytes and from 513 to 768 bytes.
 * From 513 to 768 its two four-block steps after the first took 10 to 13 % less time than
 * the eight-block step and a short one. Up to 256 bytes its one step of four blocks took
 * about as long wherever its code and buffers lay, where the eight-block step's time moved
 * by a tenth with them: from 1 % less to 11 % more than the row form's. Elsewhere the
 * eight-block form is faster (measured from 193 bytes to 1.5 KiB). On AMD family 19h the
 * eight-block form opens from 513 to 768 bytes as well, its four blocks in the row layout
 * hashing the rest of the first piece and the second: 1 to 7 % less time than the row form
 * (640 bytes: 489 ns against 528), which takes three steps of four blocks where this takes
 * one of eight and one of four. */
static int use_rows_open_full_width(size_t in_len) {
  if (CRYPTO_cpu_amd_family19h()) return in_len <= 256;
  return in_len <= 256 || (in_len > 512 && in_len <= 768);
}

/* Where 256-bit units are full width the row form seals up to 384 bytes and from 513 to 768
 * bytes; the eight-block seal the rest. Up to 384 bytes the row form's steps (the second of
 * one group, up to 128 bytes) are faster than the eight-block step, which computes more key
 * stream than the text needs. From 385 to 512 bytes the row form's second step takes both
 * groups and leaves up to 256 bytes to scalar hashing after it, where the eight-block step
 * and the four-lane hashing of its one piece took 6 to 9 % less time. From 513 to 768 bytes
 * the two were within 3 %; from 769 bytes the eight-block seal hides more of its hashing.
 * On AMD family 19h, whose row form makes the one-time key in a third vector group
 * (key_block_in_rows) and whose seals hash without lanes, the row form seals up to 512 bytes
 * and from 641 to 768: it took 1 to 2.5 % less time than the eight-block step from 385 to 512
 * bytes, and 10 % less from 641 to 768 (700 bytes: 547 ns against 613), where the last piece
 * needs both of a step's groups; from 528 to 640 bytes the eight-block step, whose last step
 * of one group hashes the first piece, took 2 to 3 % less (640 bytes: 507 against 522). */
#define ROWS_SEAL_SHORT_MAX_LEN 384
#define ROWS_SEAL_MAX_LEN 768
static int use_rows_seal(size_t in_len) {
  if (CRYPTO_cpu_halves_256bit()) return 1;
  if (CRYPTO_cpu_amd_family19h()) {
    return in_len <= 512 || (in_len > 512 + 128 && in_len <= ROWS_SEAL_MAX_LEN);
  }
  return in_len <= ROWS_SEAL_SHORT_MAX_LEN || (in_len > 512 && in_len <= ROWS_SEAL_MAX_LEN);
}

/* The AVX2 form is taken only where BMI2 is present as well. Up to 192 bytes of text (four blocks
 * with the one-time key), its eight-block step would compute twice the key stream needed: the
 * four blocks in the row layout serve those. */
#define AVX2_MIN_LEN 193
static int use_avx2(size_t in_len) {
  return in_len >= AVX2_MIN_LEN && (OPENSSL_ia32cap_P[2] & 0x120u) == 0x120u;
}

/* Without AVX2 (AVX enabled), the two-set form from this many bytes of text on (below, the
 * four-lane steps or the row form). From 1 KiB it took 20 to 30 % less time than the row
 * form and 15 to 25 % less than the four-lane steps; opens of 512 bytes 7 % less than the
 * four-lane steps. */
#define AVX_SETS_MIN_LEN 512
static int use_avx_sets(size_t in_len) {
  return in_len >= AVX_SETS_MIN_LEN && CRYPTO_is_AVX_capable();
}

static AVX2_TARGET void hash_avx2_for_testing(uint8_t tag[16], const uint8_t key[32],
                                              const uint8_t *in, const size_t *pieces,
                                              size_t npieces, int lanes) {
  poly64 poly;
  poly4_run run;
  run.ready = 0;
  poly_init(&poly, key);
  if (lanes == 2) {
    uint64_t pw[12];
    poly_power_start(&poly, pw);
    for (int j = 1; j <= 3; j++) poly_power_next(&poly, pw, j);
    poly_lanes_from_powers(&run, pw);
  } else if (lanes) {
    poly_lanes_ready(&poly, &run);
  }
  for (size_t i = 0; i < npieces; in += pieces[i], i++) {
    if (lanes) {
      poly_blocks_avx2(&poly, &run, in, pieces[i] / 16);
    } else {
      poly_padded(&poly, in, pieces[i]);
    }
  }
  poly_finish(&poly, tag);
  _mm256_zeroupper();
  CRYPTO_cleanse_inline(&poly, sizeof(poly));
  CRYPTO_cleanse_inline(&run, sizeof(run));
}

int chacha20_poly1305_hash_for_testing(uint8_t tag[16], const uint8_t key[32], const uint8_t *in,
                                       const size_t *pieces, size_t npieces, int lanes) {
  if (!use_avx2(AVX2_MIN_LEN)) return 0;
  hash_avx2_for_testing(tag, key, in, pieces, npieces, lanes);
  return 1;
}

/* The four-lane steps (AVX enabled), where the additional data fits the first step's slots.
 * Without AVX2, for opens of 129 to 511 and seals of 193 to 512 bytes: opens of 129 to 256
 * bytes hash all their text inside the first step and took 10 to 40 % less time than the row
 * form; seals of 256 bytes 20 % less, of 129 to 192 bytes 3 to 6 % more (the row form's one
 * short step ends earlier); from 320 to 384 bytes the two were within 3 %. Seals of 448 and
 * 512 bytes took 5 to 12 % less time than the two-set form, whose one step leaves 512 bytes
 * to hash after it where these leave 256; from 640 bytes on it was faster. With AVX2, for
 * opens of 129 to 256 bytes, which took 5 to 25 % less time than in the AVX2 short and row
 * forms (whose one-time key comes only with their key stream); from 320 bytes the AVX2 forms,
 * which hash most of the text inside their steps, were faster by a third, and the AVX2 seals
 * were as fast or faster at every length. Except on AMD family 19h, where the AVX2 opens of
 * 129 to 256 bytes took the short and row forms, whose one-time key comes in vectors there
 * (key_block_in_rows): 20 % less time up to 192 bytes (160 bytes: 213 ns against 265), 7 to
 * 10 % less from 193 bytes, as the four-lane step's key block beside it in general-purpose
 * registers lengthened it there. Without AVX2 on AMD family 19h the four-lane opens serve only
 * where the row form's last 192-byte step would carry at most 64 bytes (193 to 256 and 385
 * to 448 bytes), which the four-lane steps save it: 3 to 9 % and 1 to 5 % less time there;
 * at the other lengths from 129 to 511 bytes the row form took 6 to 18 % less (320 bytes:
 * 344 ns against 414). The seals there take them from 385 to 448 bytes (2 to 3 % less time
 * than the row form) and at 512 (14 % less than the two-set form); from 193 to 384 bytes the
 * row form took up to 6 % less, and from 449 to 511 bytes 10 % less (480 bytes: 516 ns
 * against 575), where the four-lane seal's second piece takes a whole four-lane step. */
static int use_avx_first4(size_t in_len, size_t ad_len, int open) {
  if (ad_len > EARLY_AD_MAX || in_len < 129 || !CRYPTO_is_AVX_capable()) return 0;
  if (use_avx2(AVX2_MIN_LEN)) return open && in_len <= 256 && !CRYPTO_cpu_amd_family19h();
  if (CRYPTO_cpu_amd_family19h()) {
    return open ? in_len > 192 && in_len <= 511 && (in_len - 1) % 192 < 64
                : (in_len > 384 && in_len <= 448) || in_len == 512;
  }
  return open ? in_len <= 511 : in_len >= 193 && in_len <= 512;
}

void chacha20_poly1305_open(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args) {
  if (use_avx512(in_len)) {
    open_avx512_wiped(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && use_avx2(AVX2_MIN_LEN) && spread_key_block()) {
    chacha20_poly1305_open_tiny_rows_avx2(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && ad_len <= EARLY_AD_MAX && use_avx2(AVX2_MIN_LEN)) {
    chacha20_poly1305_open_tiny_early_avx2(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && use_avx2(AVX2_MIN_LEN)) {
    chacha20_poly1305_open_tiny_avx2(out, in, in_len, ad, ad_len, args);
  } else if (use_avx_first4(in_len, ad_len, 1)) {
    chacha20_poly1305_open_avx_first4(out, in, in_len, ad, ad_len, args);
  } else if (in_len < AVX2_MIN_LEN && use_avx2(AVX2_MIN_LEN)) {
    chacha20_poly1305_open_short_avx2(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && ad_len <= EARLY_AD_MAX && !spread_key_block()) {
    chacha20_poly1305_open_tiny_early(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN) {
    chacha20_poly1305_open_tiny(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= SHORT_MAX_LEN) {
    chacha20_poly1305_open_short(out, in, in_len, ad, ad_len, args);
  } else if (use_avx2(in_len) && (CRYPTO_cpu_halves_256bit() ? use_rows_open(in_len)
                                                            : use_rows_open_full_width(in_len))) {
    chacha20_poly1305_open_avx2_rows(out, in, in_len, ad, ad_len, args);
  } else if (use_avx2(in_len)) {
    chacha20_poly1305_open_avx2(out, in, in_len, ad, ad_len, args);
  } else if (use_avx_sets(in_len)) {
    chacha20_poly1305_open_avx_sets(out, in, in_len, ad, ad_len, args);
  } else if (CRYPTO_is_AVX_capable()) {
    chacha20_poly1305_open_sse_avx(out, in, in_len, ad, ad_len, args);
  } else {
    chacha20_poly1305_open_sse(out, in, in_len, ad, ad_len, args);
  }
}

void chacha20_poly1305_seal(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args) {
  if (use_avx512(in_len)) {
    seal_avx512_wiped(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && use_avx2(AVX2_MIN_LEN) && spread_key_block()) {
    chacha20_poly1305_seal_tiny_rows_avx2(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && ad_len <= EARLY_AD_MAX && use_avx2(AVX2_MIN_LEN)) {
    chacha20_poly1305_seal_tiny_early_avx2(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && use_avx2(AVX2_MIN_LEN)) {
    chacha20_poly1305_seal_tiny_avx2(out, in, in_len, ad, ad_len, args);
  } else if (in_len < AVX2_MIN_LEN && use_avx2(AVX2_MIN_LEN)) {
    chacha20_poly1305_seal_short_avx2(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN && ad_len <= EARLY_AD_MAX && !spread_key_block()) {
    chacha20_poly1305_seal_tiny_early(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= TINY_MAX_LEN) {
    chacha20_poly1305_seal_tiny(out, in, in_len, ad, ad_len, args);
  } else if (use_avx_first4(in_len, ad_len, 0)) {
    chacha20_poly1305_seal_avx_first4(out, in, in_len, ad, ad_len, args);
  } else if (in_len <= SHORT_MAX_LEN) {
    chacha20_poly1305_seal_short(out, in, in_len, ad, ad_len, args);
  } else if (use_avx2(in_len) && use_rows_seal(in_len)) {
    chacha20_poly1305_seal_avx2_rows(out, in, in_len, ad, ad_len, args);
  } else if (use_avx2(in_len)) {
    chacha20_poly1305_seal_avx2(out, in, in_len, ad, ad_len, args);
  } else if (use_avx_sets(in_len)) {
    chacha20_poly1305_seal_avx_sets(out, in, in_len, ad, ad_len, args);
  } else if (CRYPTO_is_AVX_capable()) {
    chacha20_poly1305_seal_sse_avx(out, in, in_len, ad, ad_len, args);
  } else {
    chacha20_poly1305_seal_sse(out, in, in_len, ad, ad_len, args);
  }
}

#else

int chacha20_poly1305_fused_capable(void) { return 0; }

int chacha20_poly1305_hash_for_testing(uint8_t tag[16], const uint8_t key[32], const uint8_t *in,
                                       const size_t *pieces, size_t npieces, int lanes) {
  (void)tag, (void)key, (void)in, (void)pieces, (void)npieces, (void)lanes;
  return 0;
}

void chacha20_poly1305_open(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args) {
  (void)out, (void)in, (void)in_len, (void)ad, (void)ad_len, (void)args;
}

void chacha20_poly1305_seal(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args) {
  (void)out, (void)in, (void)in_len, (void)ad, (void)ad_len, (void)args;
}

#endif
