/* ChaCha20 kernels for x86-64 vector units: one block per step with one 128-bit vector per
 * state row (SSSE3), four blocks per step with the state transposed, one vector per state word
 * and one lane per block (SSSE3, and the same steps with their rounds in assembly in the AVX
 * encoding), eight blocks per step the same way in 256-bit vectors (AVX2, its rounds in
 * assembly), and sixteen in 512-bit vectors (AVX-512F, where rotations are single
 * instructions). Rotations by 16 and 8 are byte shuffles, by 12 and 7 shift-and-or. The
 * one-block and four-block steps also come in SSE2 alone (rotation by 16 a word shuffle, by 8
 * shift-and-or), for processors without SSSE3. A step that reaches past the input still
 * computes its whole key stream; the part used for the last bytes goes through a stack copy
 * and is wiped. */

#include <string.h>

#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"
#include "../poly1305/internal.h"
#include "avx2_rounds.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define SSSE3_TARGET __attribute__((target("ssse3")))
#define AVX2_TARGET __attribute__((target("avx2")))
#define AVX512_TARGET __attribute__((target("avx2,avx512f")))

static const uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

static SSSE3_TARGET inline __m128i rot16_128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
static SSSE3_TARGET inline __m128i rot8_128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
}
#define ROTL128(v, n) _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - (n)))

/* Rotations in SSE2 alone, for processors without SSSE3's byte shuffle: by 16 the two 16-bit
 * halves of each word swapped, by 8 shifts and OR. */
static inline __m128i rot16_sse2(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xb1), 0xb1);
}
static inline __m128i rot8_sse2(__m128i v) { return ROTL128(v, 8); }

static inline void xor_64(uint8_t *out, const uint8_t *in, const __m128i ks[4]) {
  for (int i = 0; i < 4; i++) {
    __m128i v = _mm_loadu_si128((const __m128i *)(in + 16 * i));
    _mm_storeu_si128((__m128i *)(out + 16 * i), _mm_xor_si128(v, ks[i]));
  }
}

static void xor_tail(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *ks) {
  for (size_t i = 0; i < len; i++) out[i] = in[i] ^ ks[i];
}

/* Zeroes |len| bytes of the stack right below the caller's frame, where the frame of the run
 * it called last was. */
static __attribute__((noinline)) void chacha20_wipe_below(size_t len) {
  uint8_t area[len];
  OPENSSL_cleanse(area, len);
}

/* The stack pointer where it is read, for a run to return as the bottom of its frame. */
#define CHACHA_STACK_BOTTOM(sp) __asm__ volatile("mov %%rsp, %0" : "=r"(sp))

/* Calls the run |run|, which returns the bottom of its frame, and wipes that frame: the
 * compiler may have spilled key rows or key stream anywhere in it. */
#define CHACHA_WIPED_RUN(run, out, in, len, key, counter_nonce)                            \
  do {                                                                                      \
    const uintptr_t bottom_ = run(out, in, len, key, counter_nonce);                        \
    chacha20_wipe_below((uintptr_t)__builtin_frame_address(0) - bottom_ + 256);             \
  } while (0)

/* A one-block run, one vector per state row, its rotations by 16 and 8 |R16| and |R8|; it
 * returns the bottom of its frame. */
#define CHACHA_ONE_BLOCK_RUN(name, TARGET, R16, R8)                                                   \
  static TARGET __attribute__((noinline)) uintptr_t name(                                             \
      uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],                             \
      const uint32_t counter_nonce[4]) {                                                              \
  const __m128i r0 = _mm_loadu_si128((const __m128i *)kSigma);                                        \
  const __m128i r1 = _mm_loadu_si128((const __m128i *)key);                                           \
  const __m128i r2 = _mm_loadu_si128((const __m128i *)(key + 4));                                     \
  __m128i r3 = _mm_loadu_si128((const __m128i *)counter_nonce);                                       \
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);                                                      \
  while (len > 0) {                                                                                   \
    __m128i a = r0, b = r1, c = r2, d = r3;                                                           \
    for (int i = 0; i < 10; i++) {                                                                    \
      a = _mm_add_epi32(a, b); d = R16(_mm_xor_si128(d, a));                                          \
      c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = ROTL128(b, 12);                           \
      a = _mm_add_epi32(a, b); d = R8(_mm_xor_si128(d, a));                                           \
      c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = ROTL128(b, 7);                            \
      /* Diagonals: rotate rows 1 to 3 by 1, 2 and 3 words, and back afterwards. */                   \
      b = _mm_shuffle_epi32(b, 0x39); c = _mm_shuffle_epi32(c, 0x4e); d = _mm_shuffle_epi32(d, 0x93); \
      a = _mm_add_epi32(a, b); d = R16(_mm_xor_si128(d, a));                                          \
      c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = ROTL128(b, 12);                           \
      a = _mm_add_epi32(a, b); d = R8(_mm_xor_si128(d, a));                                           \
      c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = ROTL128(b, 7);                            \
      b = _mm_shuffle_epi32(b, 0x93); c = _mm_shuffle_epi32(c, 0x4e); d = _mm_shuffle_epi32(d, 0x39); \
    }                                                                                                 \
    __m128i ks[4] = {_mm_add_epi32(a, r0), _mm_add_epi32(b, r1), _mm_add_epi32(c, r2),                \
                     _mm_add_epi32(d, r3)};                                                           \
    if (len >= 64) {                                                                                  \
      xor_64(out, in, ks);                                                                            \
      in += 64;                                                                                       \
      out += 64;                                                                                      \
      len -= 64;                                                                                      \
    } else {                                                                                          \
      uint8_t buf[64];                                                                                \
      for (int i = 0; i < 4; i++) _mm_storeu_si128((__m128i *)(buf + 16 * i), ks[i]);                 \
      xor_tail(out, in, len, buf);                                                                    \
      OPENSSL_cleanse(buf, sizeof(buf));                                                              \
      len = 0;                                                                                        \
    }                                                                                                 \
    r3 = _mm_add_epi32(r3, one);                                                                      \
  }                                                                                                   \
  uintptr_t sp;                                                                                       \
  CHACHA_STACK_BOTTOM(sp);                                                                            \
  return sp;                                                                                          \
}

CHACHA_ONE_BLOCK_RUN(chacha20_ssse3_run, SSSE3_TARGET, rot16_128, rot8_128)
CHACHA_ONE_BLOCK_RUN(chacha20_sse2_run, , rot16_sse2, rot8_sse2)

void ChaCha20_ctr32_ssse3(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                          const uint32_t counter_nonce[4]) {
  CHACHA_WIPED_RUN(chacha20_ssse3_run, out, in, len, key, counter_nonce);
}

void ChaCha20_ctr32_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                         const uint32_t counter_nonce[4]) {
  CHACHA_WIPED_RUN(chacha20_sse2_run, out, in, len, key, counter_nonce);
}

/* A quarter round on four (or eight) blocks at once, one vector per state word. */
#define QR_V(ADD, XOR, R16, R8, RL, a, b, c, d) \
  a = ADD(a, b); d = R16(XOR(d, a));             \
  c = ADD(c, d); b = RL(XOR(b, c), 12);          \
  a = ADD(a, b); d = R8(XOR(d, a));              \
  c = ADD(c, d); b = RL(XOR(b, c), 7)

#define DOUBLE_ROUND_V(ADD, XOR, R16, R8, RL)             \
  QR_V(ADD, XOR, R16, R8, RL, x[0], x[4], x[8], x[12]);   \
  QR_V(ADD, XOR, R16, R8, RL, x[1], x[5], x[9], x[13]);   \
  QR_V(ADD, XOR, R16, R8, RL, x[2], x[6], x[10], x[14]);  \
  QR_V(ADD, XOR, R16, R8, RL, x[3], x[7], x[11], x[15]);  \
  QR_V(ADD, XOR, R16, R8, RL, x[0], x[5], x[10], x[15]);  \
  QR_V(ADD, XOR, R16, R8, RL, x[1], x[6], x[11], x[12]);  \
  QR_V(ADD, XOR, R16, R8, RL, x[2], x[7], x[8], x[13]);   \
  QR_V(ADD, XOR, R16, R8, RL, x[3], x[4], x[9], x[14])

/* Transposes four vectors of one word each (lane = block) into four vectors of four words
 * each (vector = block). */
#define TRANSPOSE4(v0, v1, v2, v3)                                       \
  do {                                                                   \
    __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpackhi_epi32(v0, v1); \
    __m128i t2 = _mm_unpacklo_epi32(v2, v3), t3 = _mm_unpackhi_epi32(v2, v3); \
    v0 = _mm_unpacklo_epi64(t0, t2);                                     \
    v1 = _mm_unpackhi_epi64(t0, t2);                                     \
    v2 = _mm_unpacklo_epi64(t1, t3);                                     \
    v3 = _mm_unpackhi_epi64(t1, t3);                                     \
  } while (0)

/* The four-block state, one vector per word: lane j is block |counter_nonce[0]| + j. */
static inline __attribute__((always_inline)) void chacha4_setup(__m128i input[16],
                                                                const uint32_t key[8],
                                                                const uint32_t counter_nonce[4]) {
  for (int i = 0; i < 4; i++) input[i] = _mm_set1_epi32((int)kSigma[i]);
  for (int i = 0; i < 8; i++) input[4 + i] = _mm_set1_epi32((int)key[i]);
  input[12] = _mm_add_epi32(_mm_set1_epi32((int)counter_nonce[0]), _mm_set_epi32(3, 2, 1, 0));
  for (int i = 1; i < 4; i++) input[12 + i] = _mm_set1_epi32((int)counter_nonce[i]);
}

/* The key stream of a four-block step (|x| the rounds' output, |input| the state they started
 * from): out = in XOR key stream for up to four blocks of the |*len| bytes left; then |*out|,
 * |*in| and |*len| past them and the counters of |input| on to the next step. Four words of
 * the four blocks at a time, zeroing the rounds' output as it is read: the key stream stays
 * in registers, out of the stack. A last part goes through a wiped stack copy. */
static inline __attribute__((always_inline)) void chacha4_output(__m128i x[16], __m128i input[16],
                                                                 uint8_t **out_p,
                                                                 const uint8_t **in_p,
                                                                 size_t *len_p) {
  uint8_t *const out = *out_p;
  const uint8_t *const in = *in_p;
  const size_t len = *len_p;
  const int whole = len >= 256;
  uint8_t buf[256] __attribute__((aligned(16)));
  uint8_t *dst = whole ? out : buf;
  CHACHA8_UNROLL for (int g = 0; g < 16; g += 4) {
    __m128i v[4];
    CHACHA8_UNROLL for (int i = 0; i < 4; i++) {
      v[i] = _mm_add_epi32(x[g + i], input[g + i]);
      x[g + i] = _mm_setzero_si128();
    }
    TRANSPOSE4(v[0], v[1], v[2], v[3]);
    /* v[j] is words g to g + 3 of block j. */
    CHACHA8_UNROLL for (int j = 0; j < 4; j++) {
      const size_t at = 64 * (size_t)j + 4 * (size_t)g;
      if (whole) v[j] = _mm_xor_si128(v[j], _mm_loadu_si128((const __m128i *)(in + at)));
      _mm_storeu_si128((__m128i *)(dst + at), v[j]);
    }
    __asm__ volatile("" : : "r"(x) : "memory");
  }
  size_t done = 256;
  if (!whole) {
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
      const __m128i v = _mm_loadu_si128((const __m128i *)(in + i));
      _mm_storeu_si128((__m128i *)(out + i),
                       _mm_xor_si128(v, _mm_load_si128((const __m128i *)(buf + i))));
    }
    xor_tail(out + i, in + i, len - i, buf + i);
    OPENSSL_cleanse(buf, sizeof(buf));
    done = len;
  }
  *out_p = out + done;
  *in_p = in + done;
  *len_p = len - done;
  input[12] = _mm_add_epi32(input[12], _mm_set1_epi32(4));
}

/* Four blocks per step in SSE2, which every x86-64 processor has. */
static __attribute__((noinline)) uintptr_t chacha20_sse2_4x_run(uint8_t *out, const uint8_t *in,
                                                                size_t len, const uint32_t key[8],
                                                                const uint32_t counter_nonce[4]) {
  __m128i input[16], x[16];
  chacha4_setup(input, key, counter_nonce);
  while (len > 0) {
    memcpy(x, input, sizeof(x));
    for (int i = 0; i < 10; i++) {
      DOUBLE_ROUND_V(_mm_add_epi32, _mm_xor_si128, rot16_sse2, rot8_sse2, ROTL128);
    }
    chacha4_output(x, input, &out, &in, &len);
  }
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(input, sizeof(input));
  uintptr_t sp;
  CHACHA_STACK_BOTTOM(sp);
  return sp;
}

void ChaCha20_ctr32_sse2_4x(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                            const uint32_t counter_nonce[4]) {
  CHACHA_WIPED_RUN(chacha20_sse2_4x_run, out, in, len, key, counter_nonce);
}

/* The rounds of four blocks, one lane each, from |from| into |x|: CHACHA8_DOUBLE_ROUND on
 * 128-bit registers in the AVX encoding, where the compiler's form of the same rounds
 * (below) stored and reloaded spilled words on their chains. */
#define AVX_TARGET __attribute__((target("avx")))
#undef CHACHA8_VR
#undef CHACHA8_VB
#define CHACHA8_VR "xmm"
#define CHACHA8_VB "16"
static AVX_TARGET inline void rounds4_avx(__m128i x[16], const __m128i from[16]) {
  CHACHA8_ROUNDS(x, from);
}
/* A rounds function |name| as CHACHA8_ROUNDS_HASH with |HOOKS|, hashing at and advancing
 * |hs->text| into |hs->h|. */
#define CHACHA_DEFINE_ROUNDS_HASH(name, TARGET, V, HOOKS)                                 \
  static TARGET inline void name(V x[16], const V from[16], struct chacha20_hash *hs) {   \
    uint64_t a0 = hs->h[0], a1 = hs->h[1], a2 = hs->h[2];                                 \
    const uint8_t *p = hs->text;                                                          \
    CHACHA8_ROUNDS_HASH(x, from, a0, a1, a2, hs->r, p, HOOKS);                            \
    hs->h[0] = a0;                                                                        \
    hs->h[1] = a1;                                                                        \
    hs->h[2] = a2;                                                                        \
    hs->text = p;                                                                         \
  }
/* The same with sixteen Poly1305 blocks (256 bytes) beside them, two per double round. */
CHACHA_DEFINE_ROUNDS_HASH(rounds4_avx_hash, AVX_TARGET, __m128i,
                          (CHACHA8_HASH, "", CHACHA8_HASH, ""))
/* The rounds of four blocks with the step before written out beside them (256 bytes). */
static AVX_TARGET inline void rounds4_avx_finish(__m128i x[16], const __m128i from[16],
                                                 const __m128i prev[16], const __m128i *prev12,
                                                 const uint8_t *in, uint8_t *out) {
  CHACHA8_ROUNDS_FINISH(x, from, prev, prev12, in, out, 4);
}
#undef CHACHA8_VR
#undef CHACHA8_VB
#define CHACHA8_VR "ymm"
#define CHACHA8_VB "32"

/* Four blocks per step, the state transposed; |vex| (a constant) takes the rounds above. */
static SSSE3_TARGET inline __attribute__((always_inline)) void chacha20_4x_body(
    uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
    const uint32_t counter_nonce[4], const int vex, struct chacha20_hash *hash) {
  size_t step = 0;
  __m128i input[16];
  chacha4_setup(input, key, counter_nonce);
  const __m128i four = _mm_set1_epi32(4);
  /* With the rounds in assembly, while a step is not the last its key stream is written out
   * beside the next step's rounds, which go into the other of |xs|. */
  __m128i xs[2][16], prev12;
  int cur = 0, ready = 0;
  while (len > 0) {
    __m128i *x = xs[cur];
    if (ready) {
      ready = 0;
    } else if (hash != NULL && step >= hash->lag) {
      rounds4_avx_hash(x, input, hash);
      if (hash->then != NULL) {
        hash->text = hash->then;
        hash->then = NULL;
      }
    } else if (vex) {
      rounds4_avx(x, input);
    } else {
      memcpy(x, input, 16 * sizeof(x[0]));
      for (int i = 0; i < 10; i++) {
        DOUBLE_ROUND_V(_mm_add_epi32, _mm_xor_si128, rot16_128, rot8_128, ROTL128);
      }
    }
    if (vex && hash == NULL && len > 256) {
      prev12 = input[12];
      input[12] = _mm_add_epi32(input[12], four);
      rounds4_avx_finish(xs[cur ^ 1], input, x, &prev12, in, out);
      cur ^= 1;
      ready = 1;
      in += 256;
      out += 256;
      len -= 256;
      step++;
      continue;
    }
    chacha4_output(x, input, &out, &in, &len);
    step++;
  }
  /* The finishes zeroed the rounds' output in |xs| as they read it. */
  if (vex) OPENSSL_cleanse(input, sizeof(input));
}

/* The compiler keeps the rounds' words of this form where it likes, its frame included. */
static SSSE3_TARGET __attribute__((noinline)) uintptr_t chacha20_ssse3_4x_run(
    uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
    const uint32_t counter_nonce[4]) {
  chacha20_4x_body(out, in, len, key, counter_nonce, 0, NULL);
  uintptr_t sp;
  CHACHA_STACK_BOTTOM(sp);
  return sp;
}

void ChaCha20_ctr32_ssse3_4x(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                             const uint32_t counter_nonce[4]) {
  CHACHA_WIPED_RUN(chacha20_ssse3_4x_run, out, in, len, key, counter_nonce);
}

AVX_TARGET void ChaCha20_ctr32_avx_4x(uint8_t *out, const uint8_t *in, size_t len,
                                      const uint32_t key[8], const uint32_t counter_nonce[4]) {
  chacha20_4x_body(out, in, len, key, counter_nonce, 1, NULL);
}

AVX_TARGET void ChaCha20_ctr32_avx_4x_hash(uint8_t *out, const uint8_t *in, size_t len,
                                           const uint32_t key[8], const uint32_t counter_nonce[4],
                                           struct chacha20_hash *hash) {
  chacha20_4x_body(out, in, len, key, counter_nonce, 1, hash);
}

/* out = in XOR the key stream copy |buf| (32-byte aligned) for |len| bytes, 32 at a time, then
 * the bytes that remain; wipes the |buf_len| bytes of |buf| afterwards. */
static AVX2_TARGET inline void xor_tail_avx2(uint8_t *out, const uint8_t *in, size_t len,
                                             uint8_t *buf, size_t buf_len) {
  size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    const __m256i v = _mm256_loadu_si256((const __m256i *)(in + i));
    _mm256_storeu_si256((__m256i *)(out + i),
                        _mm256_xor_si256(v, _mm256_load_si256((const __m256i *)(buf + i))));
  }
  xor_tail(out + i, in + i, len - i, buf + i);
  OPENSSL_cleanse(buf, buf_len);
}

/* Two blocks per 256-bit register, one register per state row (block 2p in the low half of
 * pair p, block 2p + 1 in the high half), |np| pairs side by side. A step of up to six blocks
 * keeps its twelve rows and the rotations' temporaries in registers, and pieces of 128 to 384
 * bytes compute only the pairs they use. Rows are rotated by word shuffles for the diagonal
 * rounds, as in the one-block kernel. */
#define CHACHA_ROWS_MAX_PAIRS 3
/* The loops over pairs must unroll, so that the rows stay in registers. */
#define ROWS_UNROLL _Pragma("GCC unroll 4")

#define ROWS_HALF_ROUND(np, a, b, c, d)                                              \
  do {                                                                               \
    ROWS_UNROLL for (int p = 0; p < (np); p++) a[p] = _mm256_add_epi32(a[p], b[p]);              \
    ROWS_UNROLL for (int p = 0; p < (np); p++) d[p] = rot16_256(_mm256_xor_si256(d[p], a[p]));   \
    ROWS_UNROLL for (int p = 0; p < (np); p++) c[p] = _mm256_add_epi32(c[p], d[p]);              \
    ROWS_UNROLL for (int p = 0; p < (np); p++) b[p] = ROTL256(_mm256_xor_si256(b[p], c[p]), 12); \
    ROWS_UNROLL for (int p = 0; p < (np); p++) a[p] = _mm256_add_epi32(a[p], b[p]);              \
    ROWS_UNROLL for (int p = 0; p < (np); p++) d[p] = rot8_256(_mm256_xor_si256(d[p], a[p]));    \
    ROWS_UNROLL for (int p = 0; p < (np); p++) c[p] = _mm256_add_epi32(c[p], d[p]);              \
    ROWS_UNROLL for (int p = 0; p < (np); p++) b[p] = ROTL256(_mm256_xor_si256(b[p], c[p]), 7);  \
  } while (0)

/* The key stream of |np| pairs from the rows (|d0| the counter row of pair 0): out = in XOR
 * key stream for 128 × |np| bytes, except that with |last| the last pair's key stream itself
 * goes there (128 bytes) instead. With |hp|, 128 × |np| bytes of text at |*m| go through
 * Poly1305 (accumulator and key in |hp|) between the half rounds, and |*m| past them. */
static AVX2_TARGET inline __attribute__((always_inline)) void chacha_rows_step(
    uint8_t *out, const uint8_t *in, const int np, const __m256i r0, const __m256i r1,
    const __m256i r2, const __m256i d0, uint8_t *last, poly64 *hp, const uint8_t **m) {
  int hashed = 0;
  /* After half round |j| (1 to 20), the blocks due: 8 × |np| spread over the twenty. */
#define ROWS_HASH_DUE(j)                                                \
  if (hp != NULL) {                                                     \
    const int due_ = ((j) * 8 * np + 19) / 20;                          \
    for (; hashed < due_; hashed++, *m += 16) {                         \
      POLY_BLOCK(hp->h0, hp->h1, hp->h2, hp, *m, 1);                     \
    }                                                                   \
  }
  const __m256i two = _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 2);
  __m256i a[CHACHA_ROWS_MAX_PAIRS], b[CHACHA_ROWS_MAX_PAIRS], c[CHACHA_ROWS_MAX_PAIRS],
      d[CHACHA_ROWS_MAX_PAIRS], dn[CHACHA_ROWS_MAX_PAIRS];
  ROWS_UNROLL for (int p = 0; p < np; p++) {
    a[p] = r0;
    b[p] = r1;
    c[p] = r2;
    dn[p] = p == 0 ? d0 : _mm256_add_epi32(dn[p - 1], two);
    d[p] = dn[p];
  }
  /* A half round, then rows 1 and 3 turned by the word shuffles |sb| and |sd| (row 2 by two
   * words): into the diagonals after a column round, and back after a diagonal one. */
#define ROWS_HALF(sb, sd, j)                                  \
  ROWS_HALF_ROUND(np, a, b, c, d);                            \
  ROWS_UNROLL for (int p = 0; p < np; p++) {                  \
    b[p] = _mm256_shuffle_epi32(b[p], sb);                    \
    c[p] = _mm256_shuffle_epi32(c[p], 0x4e);                  \
    d[p] = _mm256_shuffle_epi32(d[p], sd);                    \
  }                                                           \
  ROWS_HASH_DUE(j)
  for (int i = 0; i < 10; i++) {
    ROWS_HALF(0x39, 0x93, 2 * i + 1);
    ROWS_HALF(0x93, 0x39, 2 * i + 2);
  }
#undef ROWS_HALF
#undef ROWS_HASH_DUE
  ROWS_UNROLL for (int p = 0; p < np; p++) {
    const __m256i ka = _mm256_add_epi32(a[p], r0), kb = _mm256_add_epi32(b[p], r1);
    const __m256i kc = _mm256_add_epi32(c[p], r2), kd = _mm256_add_epi32(d[p], dn[p]);
    __m256i v[4] = {_mm256_permute2x128_si256(ka, kb, 0x20),
                    _mm256_permute2x128_si256(kc, kd, 0x20),
                    _mm256_permute2x128_si256(ka, kb, 0x31),
                    _mm256_permute2x128_si256(kc, kd, 0x31)};
    const int raw = last != NULL && p == np - 1;
    ROWS_UNROLL for (int i = 0; i < 4; i++) {
      if (raw) {
        _mm256_store_si256((__m256i *)(last + 32 * i), v[i]);
      } else {
        v[i] = _mm256_xor_si256(v[i], _mm256_loadu_si256((const __m256i *)(in + 128 * p + 32 * i)));
        _mm256_storeu_si256((__m256i *)(out + 128 * p + 32 * i), v[i]);
      }
    }
  }
}

/* Returns the lowest stack address its frame used: the key rows may have been spilled there. */
static AVX2_TARGET inline __attribute__((always_inline)) uintptr_t chacha20_rows_body(
    uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
    const uint32_t counter_nonce[4], poly64 *hp, const uint8_t **m) {
  const __m256i r0 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)kSigma));
  const __m256i r1 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)key));
  const __m256i r2 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(key + 4)));
  __m256i d0 = _mm256_add_epi32(
      _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)counter_nonce)),
      _mm256_set_epi32(0, 0, 0, 1, 0, 0, 0, 0));
  const __m256i step = _mm256_set_epi32(0, 0, 0, 2 * CHACHA_ROWS_MAX_PAIRS, 0, 0, 0,
                                        2 * CHACHA_ROWS_MAX_PAIRS);
  const size_t full = 128 * CHACHA_ROWS_MAX_PAIRS;
  while (len >= full) {
    chacha_rows_step(out, in, CHACHA_ROWS_MAX_PAIRS, r0, r1, r2, d0, NULL, hp, m);
    d0 = _mm256_add_epi32(d0, step);
    in += full;
    out += full;
    len -= full;
  }
  uintptr_t sp;
  CHACHA_STACK_BOTTOM(sp);
  if (len == 0) {
    _mm256_zeroupper();
    return sp;
  }
  /* The last step computes only the pairs it needs; a pair holding the last bytes goes
   * through a stack copy. */
  const size_t whole = len / 128, tail = len % 128;
  uint8_t buf[128] __attribute__((aligned(32)));
  uint8_t *last = tail != 0 ? buf : NULL;
  switch (whole + (tail != 0)) {
    case 1:
      chacha_rows_step(out, in, 1, r0, r1, r2, d0, last, hp, m);
      break;
    case 2:
      chacha_rows_step(out, in, 2, r0, r1, r2, d0, last, hp, m);
      break;
    default:
      chacha_rows_step(out, in, 3, r0, r1, r2, d0, last, hp, m);
      break;
  }
  if (tail != 0) xor_tail_avx2(out + 128 * whole, in + 128 * whole, tail, buf, sizeof(buf));
  _mm256_zeroupper();
  return sp;
}

static AVX2_TARGET __attribute__((noinline)) uintptr_t chacha20_rows_run(
    uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
    const uint32_t counter_nonce[4]) {
  return chacha20_rows_body(out, in, len, key, counter_nonce, NULL, NULL);
}

void ChaCha20_ctr32_avx2_rows(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                              const uint32_t counter_nonce[4]) {
  CHACHA_WIPED_RUN(chacha20_rows_run, out, in, len, key, counter_nonce);
}

/* The rows kernel hashing its own input beside the rounds (|len| a multiple of 128). */
static AVX2_TARGET __attribute__((noinline)) uintptr_t chacha20_rows_hash_run(
    uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
    const uint32_t counter_nonce[4], struct chacha20_hash *hash) {
  poly64 hp;
  hp.h0 = hash->h[0];
  hp.h1 = hash->h[1];
  hp.h2 = hash->h[2];
  hp.r0 = hash->r[0];
  hp.r1 = hash->r[1];
  hp.s1 = hash->r[2];
  const uint8_t *m = hash->text;
  const uintptr_t sp = chacha20_rows_body(out, in, len, key, counter_nonce, &hp, &m);
  hash->h[0] = hp.h0;
  hash->h[1] = hp.h1;
  hash->h[2] = hp.h2;
  hash->text = m;
  CRYPTO_cleanse_inline(&hp, sizeof(hp));
  return sp;
}

static __attribute__((noinline)) void chacha20_rows_hashed(uint8_t *out, const uint8_t *in,
                                                           size_t len, const uint32_t key[8],
                                                           const uint32_t counter_nonce[4],
                                                           struct chacha20_hash *hash) {
  const uintptr_t bottom = chacha20_rows_hash_run(out, in, len, key, counter_nonce, hash);
  chacha20_wipe_below((uintptr_t)__builtin_frame_address(0) - bottom + 256);
}

/* The rounds of the eight blocks from |from| into |x| (CHACHA8_DOUBLE_ROUND). */
static AVX2_TARGET inline void rounds8_avx2(__m256i x[16], const __m256i from[16]) {
  CHACHA8_ROUNDS(x, from);
}

/* The same with 32 Poly1305 blocks (512 bytes) beside them, four per double round. */
CHACHA_DEFINE_ROUNDS_HASH(rounds8_avx2_hash, AVX2_TARGET, __m256i,
                          (CHACHA8_HASH, CHACHA8_HASH, CHACHA8_HASH, CHACHA8_HASH))

/* The rounds of eight blocks with the step before written out beside them (512 bytes). */
static AVX2_TARGET inline void rounds8_avx2_finish(__m256i x[16], const __m256i from[16],
                                                   const __m256i prev[16], const __m256i *prev12,
                                                   const uint8_t *in, uint8_t *out) {
  CHACHA8_ROUNDS_FINISH(x, from, prev, prev12, in, out, 8);
}

static AVX2_TARGET inline __attribute__((always_inline)) void chacha20_8x_body(
    uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
    const uint32_t counter_nonce[4], struct chacha20_hash *hash) {
  /* While the next step is eight blocks too, a step's key stream is written out beside the
   * next step's rounds, which go into the other of |xs|. */
  __m256i input[16], xs[2][16], prev12;
  int cur = 0, ready = 0;
  size_t step = 0;
  for (int i = 0; i < 4; i++) input[i] = _mm256_set1_epi32((int)kSigma[i]);
  for (int i = 0; i < 8; i++) input[4 + i] = _mm256_set1_epi32((int)key[i]);
  input[12] = _mm256_add_epi32(_mm256_set1_epi32((int)counter_nonce[0]),
                               _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  for (int i = 1; i < 4; i++) input[12 + i] = _mm256_set1_epi32((int)counter_nonce[i]);
  const __m256i eight = _mm256_set1_epi32(8);
  uint32_t next[4] = {counter_nonce[0], counter_nonce[1], counter_nonce[2], counter_nonce[3]};
  /* A last piece of up to six blocks takes the two-blocks-per-register kernel, which computes
   * only the blocks it uses. */
  /* Hashing, whole eight-block steps only; the rest (whole pairs) goes to the rows kernel. */
  while (hash != NULL ? len >= 512 : len > 128 * CHACHA_ROWS_MAX_PAIRS) {
    __m256i *x = xs[cur];
    if (ready) {
      ready = 0;
    } else if (hash != NULL && step >= hash->lag) {
      rounds8_avx2_hash(x, input, hash);
      if (hash->then != NULL) {
        hash->text = hash->then;
        hash->then = NULL;
      }
    } else {
      rounds8_avx2(x, input);
    }
    step++;
    if (hash == NULL && len > 512 + 128 * CHACHA_ROWS_MAX_PAIRS) {
      prev12 = input[12];
      input[12] = _mm256_add_epi32(input[12], eight);
      next[0] += 8;
      rounds8_avx2_finish(xs[cur ^ 1], input, x, &prev12, in, out);
      cur ^= 1;
      ready = 1;
      in += 512;
      out += 512;
      len -= 512;
      continue;
    }
    if (len >= 512) {
      chacha8_finish(x, input, out, in);
      in += 512;
      out += 512;
      len -= 512;
    } else {
      /* The last step's key stream goes through a stack copy; 32 bytes at a time, then the
       * bytes that remain. */
      uint8_t buf[512] __attribute__((aligned(32)));
      chacha8_finish(x, input, buf, NULL);
      xor_tail_avx2(out, in, len, buf, sizeof(buf));
      len = 0;
    }
    input[12] = _mm256_add_epi32(input[12], eight);
    next[0] += 8;
  }
  /* Both finishes zeroed the rounds' output in |xs| as they read it. */
  _mm256_zeroupper();
  OPENSSL_cleanse(input, sizeof(input));
  if (hash != NULL) {
    if (len > 0) chacha20_rows_hashed(out, in, len, key, next, hash);
    return;
  }
  if (len > 0) ChaCha20_ctr32_avx2_rows(out, in, len, key, next);
}

AVX2_TARGET void ChaCha20_ctr32_avx2(uint8_t *out, const uint8_t *in, size_t len,
                                     const uint32_t key[8], const uint32_t counter_nonce[4]) {
  chacha20_8x_body(out, in, len, key, counter_nonce, NULL);
}

AVX2_TARGET void ChaCha20_ctr32_avx2_hash(uint8_t *out, const uint8_t *in, size_t len,
                                          const uint32_t key[8], const uint32_t counter_nonce[4],
                                          struct chacha20_hash *hash) {
  /* Pairs alone skip the eight-block state's set-up and wipe. */
  if (len < 512) {
    chacha20_rows_hashed(out, in, len, key, counter_nonce, hash);
    return;
  }
  chacha20_8x_body(out, in, len, key, counter_nonce, hash);
}

static AVX512_TARGET inline __m512i rol16_512(__m512i v) { return _mm512_rol_epi32(v, 16); }
static AVX512_TARGET inline __m512i rol8_512(__m512i v) { return _mm512_rol_epi32(v, 8); }
#define ROTL512(v, n) _mm512_rol_epi32(v, n)

AVX512_TARGET void ChaCha20_ctr32_avx512(uint8_t *out, const uint8_t *in, size_t len,
                                         const uint32_t key[8], const uint32_t counter_nonce[4]) {
  __m512i input[16];
  for (int i = 0; i < 4; i++) input[i] = _mm512_set1_epi32((int)kSigma[i]);
  for (int i = 0; i < 8; i++) input[4 + i] = _mm512_set1_epi32((int)key[i]);
  input[12] = _mm512_add_epi32(_mm512_set1_epi32((int)counter_nonce[0]),
                               _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  for (int i = 1; i < 4; i++) input[12 + i] = _mm512_set1_epi32((int)counter_nonce[i]);
  const __m512i sixteen = _mm512_set1_epi32(16);
  while (len > 0) {
    __m512i x[16];
    memcpy(x, input, sizeof(x));
    for (int i = 0; i < 10; i++) {
      DOUBLE_ROUND_V(_mm512_add_epi32, _mm512_xor_si512, rol16_512, rol8_512, ROTL512);
    }
    for (int i = 0; i < 16; i++) x[i] = _mm512_add_epi32(x[i], input[i]);
    /* The unpacks work within 128-bit lanes: afterwards lane L of x[j], x[4 + j], x[8 + j] and
     * x[12 + j] (j < 4) are the four rows of block 4L + j. */
    for (int g = 0; g < 16; g += 4) {
      __m512i t0 = _mm512_unpacklo_epi32(x[g], x[g + 1]), t1 = _mm512_unpackhi_epi32(x[g], x[g + 1]);
      __m512i t2 = _mm512_unpacklo_epi32(x[g + 2], x[g + 3]);
      __m512i t3 = _mm512_unpackhi_epi32(x[g + 2], x[g + 3]);
      x[g] = _mm512_unpacklo_epi64(t0, t2);
      x[g + 1] = _mm512_unpackhi_epi64(t0, t2);
      x[g + 2] = _mm512_unpacklo_epi64(t1, t3);
      x[g + 3] = _mm512_unpackhi_epi64(t1, t3);
    }
    __m512i blocks[16];
    for (int j = 0; j < 4; j++) {
      const __m512i ab_lo = _mm512_shuffle_i32x4(x[j], x[4 + j], 0x44);  /* a0 a1 b0 b1 */
      const __m512i ab_hi = _mm512_shuffle_i32x4(x[j], x[4 + j], 0xee);  /* a2 a3 b2 b3 */
      const __m512i cd_lo = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0x44);
      const __m512i cd_hi = _mm512_shuffle_i32x4(x[8 + j], x[12 + j], 0xee);
      blocks[j] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0x88);       /* a0 b0 c0 d0 */
      blocks[4 + j] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0xdd);   /* a1 b1 c1 d1 */
      blocks[8 + j] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0x88);
      blocks[12 + j] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0xdd);
    }
    for (int j = 0; j < 16 && len > 0; j++) {
      if (len >= 64) {
        const __m512i v = _mm512_loadu_si512((const void *)in);
        _mm512_storeu_si512((void *)out, _mm512_xor_si512(v, blocks[j]));
        in += 64;
        out += 64;
        len -= 64;
      } else {
        uint8_t buf[64];
        _mm512_storeu_si512((void *)buf, blocks[j]);
        xor_tail(out, in, len, buf);
        OPENSSL_cleanse(buf, sizeof(buf));
        len = 0;
      }
    }
    input[12] = _mm512_add_epi32(input[12], sixteen);
  }
  _mm256_zeroupper();
}

#endif
