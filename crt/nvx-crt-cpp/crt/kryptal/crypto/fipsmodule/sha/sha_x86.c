/* x86-64 SHA kernels: vector message schedules (SSSE3, AVX, AVX2) and the SHA extensions. */

#include "internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "../../internal.h"
#include "sha_rounds.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

#define VEC_TARGET "ssse3"
#define VEC_SUFFIX ssse3
#define VEC_NO_SHA1
#include "sha_x86_vec.inc"
#undef VEC_NO_SHA1
#undef VEC_TARGET
#undef VEC_SUFFIX

#define VEC_TARGET "avx"
#define VEC_SUFFIX avx
#include "sha_x86_vec.inc"
#undef VEC_TARGET
#undef VEC_SUFFIX

#pragma GCC diagnostic pop

void sha512_block_data_order_avx(uint64_t state[8], const uint8_t *data, size_t num) {
  sha512_vec_avx(state, data, num);
}

/* SHA-1 on SSSE3. The rounds' dependency chain (a rotation and an add from one round's
 * result to the next) allows two cycles a round; the kernel gets near that only while the
 * front end keeps up, so every instruction counts, the more so when another thread shares
 * the core. So each group of four rounds is one asm statement, with the vector work of the
 * message schedule written out beside its rounds: the two-operand SSE forms need their copies
 * placed by hand, and the compiler's own copies and spills around them cost about a tenth
 * more instructions. (Adding the constants in the rounds with three-operand lea instead of
 * in the vectors saves instructions but lengthens the chain: slower.)
 *
 * The schedule lives in a ring of eight vectors in fixed registers; in the asm of group j,
 * s0 .. s5 name the groups j .. j + 5 (mod 8). While group j's rounds run, the asm
 *  - stores the words of group j + 1 with their constant added (the rounds of group j read
 *    theirs, stored the group before, from a ring of four slots in memory);
 *  - computes group j + 4 (for j < 16) into s4, which held group j - 4, no longer needed;
 *  - from group 16 on, loads group j - 16 of the next block into s0 instead (the current
 *    block again when it is the last, so the kernel never reads past its input).
 * Groups 4 to 7 follow the definition, w[t] = rol(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16], 1),
 * with the fourth word of each vector patched from the first; from group 8 on,
 * w[t] = rol(w[t-6] ^ w[t-16] ^ w[t-28] ^ w[t-32], 2) has no dependency inside a vector.
 *
 * The rounds add into e the schedule word first and the rotation of a last, so that only
 * the rotation and one add stand between one round's result and the next. Majority is
 * (c & d) + (b & (c ^ d)): b, the youngest of its inputs, then meets only one and and one
 * add. */

#define SHA1_OP(x) "%[" #x "]"

/* The four words of a group, from two operands (%H adds 8 bytes). */
#define SHA1_WK0 "%[wa]"
#define SHA1_WK1 "%[wb]"
#define SHA1_WK2 "%H[wa]"
#define SHA1_WK3 "%H[wb]"

#define SHA1_RND_CHOOSE(a, b, c, d, e, i)      \
  "addl " SHA1_WK##i ", " SHA1_OP(e) "\n\t"    \
  "movl " SHA1_OP(c) ", %[t]\n\t"              \
  "xorl " SHA1_OP(d) ", %[t]\n\t"              \
  "andl " SHA1_OP(b) ", %[t]\n\t"              \
  "xorl " SHA1_OP(d) ", %[t]\n\t"              \
  "addl %[t], " SHA1_OP(e) "\n\t"              \
  "movl " SHA1_OP(a) ", %[u]\n\t"              \
  "roll $5, %[u]\n\t"                          \
  "rorl $2, " SHA1_OP(b) "\n\t"                \
  "addl %[u], " SHA1_OP(e) "\n\t"

#define SHA1_RND_PARITY(a, b, c, d, e, i)      \
  "addl " SHA1_WK##i ", " SHA1_OP(e) "\n\t"    \
  "movl " SHA1_OP(d) ", %[t]\n\t"              \
  "xorl " SHA1_OP(c) ", %[t]\n\t"              \
  "xorl " SHA1_OP(b) ", %[t]\n\t"              \
  "addl %[t], " SHA1_OP(e) "\n\t"              \
  "movl " SHA1_OP(a) ", %[u]\n\t"              \
  "roll $5, %[u]\n\t"                          \
  "rorl $2, " SHA1_OP(b) "\n\t"                \
  "addl %[u], " SHA1_OP(e) "\n\t"

#define SHA1_RND_MAJORITY(a, b, c, d, e, i)    \
  "addl " SHA1_WK##i ", " SHA1_OP(e) "\n\t"    \
  "movl " SHA1_OP(d) ", %[t]\n\t"              \
  "movl " SHA1_OP(d) ", %[u]\n\t"              \
  "andl " SHA1_OP(c) ", %[t]\n\t"              \
  "xorl " SHA1_OP(c) ", %[u]\n\t"              \
  "addl %[t], " SHA1_OP(e) "\n\t"              \
  "andl " SHA1_OP(b) ", %[u]\n\t"              \
  "addl %[u], " SHA1_OP(e) "\n\t"              \
  "movl " SHA1_OP(a) ", %[t]\n\t"              \
  "roll $5, %[t]\n\t"                          \
  "rorl $2, " SHA1_OP(b) "\n\t"                \
  "addl %[t], " SHA1_OP(e) "\n\t"

/* The words of group j + 1 with their constant, stored for the next group's rounds. */
#define SHA1_SSE_WK                            \
  "movdqa %[s1], %[y]\n\t"                     \
  "paddd %[k], %[y]\n\t"                       \
  "movdqa %[y], %[wo]\n\t"

/* Groups 4 to 7, in three parts: s4 = group j + 4 from s0..s3 (groups j .. j + 3). */
#define SHA1_SSE_FIRST1                        \
  "movdqa %[s1], %[s4]\n\t"                    \
  "palignr $8, %[s0], %[s4]\n\t"               \
  "pxor %[s0], %[s4]\n\t"                      \
  "pxor %[s2], %[s4]\n\t"                      \
  "movdqa %[s3], %[x]\n\t"                     \
  "psrldq $4, %[x]\n\t"
#define SHA1_SSE_FIRST2                        \
  "pxor %[x], %[s4]\n\t"                       \
  "movdqa %[s4], %[x]\n\t"                     \
  "pslldq $12, %[x]\n\t"                       \
  "movdqa %[s4], %[y]\n\t"                     \
  "psrld $31, %[y]\n\t"                        \
  "pslld $1, %[s4]\n\t"
/* The fourth word lacked rol(w[t-3], 1) = rol(first word before its rotation, 2). */
#define SHA1_SSE_FIRST3                        \
  "por %[y], %[s4]\n\t"                        \
  "movdqa %[x], %[y]\n\t"                      \
  "psrld $30, %[y]\n\t"                        \
  "pslld $2, %[x]\n\t"                         \
  "pxor %[y], %[s4]\n\t"                       \
  "pxor %[x], %[s4]\n\t"

/* Groups 8 to 19: s4 (group j - 4) becomes group j + 4. */
#define SHA1_SSE_LATER1                        \
  "movdqa %[s3], %[x]\n\t"                     \
  "palignr $8, %[s2], %[x]\n\t"                \
  "pxor %[s5], %[s4]\n\t"
#define SHA1_SSE_LATER2                        \
  "pxor %[s0], %[s4]\n\t"                      \
  "pxor %[x], %[s4]\n\t"                       \
  "movdqa %[s4], %[x]\n\t"
#define SHA1_SSE_LATER3                        \
  "psrld $30, %[x]\n\t"                        \
  "pslld $2, %[s4]\n\t"                        \
  "por %[x], %[s4]\n\t"

/* Groups 16 to 19: s0 (group j, whose words are stored) becomes the next block's group
 * j - 16. */
#define SHA1_SSE_LOAD                          \
  "movdqu %[in], %[s0]\n\t"                    \
  "pshufb %[bswap], %[s0]\n\t"

/* The rounds of a group with its vector work, and the operands every group's asm shares. */
#define SHA1_ASM_ROUNDS(RND, A, B, C, D, E, v0, v1, v2, v3)                  \
  v0 RND(A, B, C, D, E, 0) v1 RND(E, A, B, C, D, 1) v2 RND(D, E, A, B, C, 2) \
      v3 RND(C, D, E, A, B, 3)
#define SHA1_ASM_STATE [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [e] "+r"(e), \
                       [t] "=&r"(t), [u] "=&r"(u)
#define SHA1_ASM_WK(j)                                \
  [wa] "m"(*(const __m128i *)&wk[4 * ((j) & 3)]),     \
  [wb] "m"(*(const __m64 *)&wk[4 * ((j) & 3) + 1]),   \
  [k] "x"(_mm_load_si128((const __m128i *)&K_XX_XX[8 * ((((j) + 1) % 20) / 5)]))

/* Groups 0 to 15: the schedule's vector work |v1| .. |v3| on s0 .. s5, the groups j .. j + 5
 * (mod 8). */
#define SHA1_ASM_SCHEDULE(RND, j, A, B, C, D, E, S0, S1, S2, S3, S4, S5, v1, v2, v3)          \
  __asm__ volatile(SHA1_ASM_ROUNDS(RND, A, B, C, D, E, SHA1_SSE_WK, v1, v2, v3)             \
                   : SHA1_ASM_STATE, [s0] "+x"(S0), [s1] "+x"(S1), [s2] "+x"(S2),             \
                     [s3] "+x"(S3), [s4] "+x"(S4), [s5] "+x"(S5), [x] "=&x"(x), [y] "=&x"(y), \
                     [wo] "=m"(*(__m128i *)&wk[4 * (((j) + 1) & 3)])                          \
                   : SHA1_ASM_WK(j)                                                           \
                   : "cc")
#define SHA1_SSE_FIRST(RND, j, A, B, C, D, E, S0, S1, S2, S3, S4, S5)                         \
  SHA1_ASM_SCHEDULE(RND, j, A, B, C, D, E, S0, S1, S2, S3, S4, S5, SHA1_SSE_FIRST1,           \
                    SHA1_SSE_FIRST2, SHA1_SSE_FIRST3)
#define SHA1_SSE_LATER(RND, j, A, B, C, D, E, S0, S1, S2, S3, S4, S5)                         \
  SHA1_ASM_SCHEDULE(RND, j, A, B, C, D, E, S0, S1, S2, S3, S4, S5, SHA1_SSE_LATER1,           \
                    SHA1_SSE_LATER2, SHA1_SSE_LATER3)

/* Groups 16 to 19: s0 is group j, s1 the group whose words are stored; group 19 stores the
 * next block's group 0, which group 16 loaded into slot 0. */
#define SHA1_SSE_LAST(RND, j, A, B, C, D, E, S0, S1)                                          \
  __asm__ volatile(SHA1_ASM_ROUNDS(RND, A, B, C, D, E, SHA1_SSE_WK, SHA1_SSE_LOAD, "", "")  \
                   : SHA1_ASM_STATE, [s0] "+x"(S0), [s1] "+x"(S1), [y] "=&x"(y),              \
                     [wo] "=m"(*(__m128i *)&wk[4 * (((j) + 1) & 3)])                          \
                   : SHA1_ASM_WK(j), [in] "m"(*(const __m128i *)(next + 16 * ((j) & 3))),     \
                     [bswap] "x"(bswap)                                                       \
                   : "cc")

__attribute__((target("ssse3"))) void sha1_block_data_order_ssse3(uint32_t state[5],
                                                                  const uint8_t *data,
                                                                  size_t num) {
  const __m128i bswap = _mm_load_si128((const __m128i *)&K_XX_XX[32]);
  __attribute__((aligned(16))) uint32_t wk[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], t, u;
  /* The ring and the temporaries stay in fixed registers: left free, the compiler moves the
   * ring around between the groups' asm statements. */
  register __m128i v0 __asm__("xmm0") = _mm_loadu_si128((const __m128i *)(data + 0));
  register __m128i v1 __asm__("xmm1") = _mm_loadu_si128((const __m128i *)(data + 16));
  register __m128i v2 __asm__("xmm2") = _mm_loadu_si128((const __m128i *)(data + 32));
  register __m128i v3 __asm__("xmm3") = _mm_loadu_si128((const __m128i *)(data + 48));
  register __m128i v4 __asm__("xmm4") = _mm_setzero_si128();
  register __m128i v5 __asm__("xmm5") = _mm_setzero_si128();
  register __m128i v6 __asm__("xmm6") = _mm_setzero_si128();
  register __m128i v7 __asm__("xmm7") = _mm_setzero_si128();
  register __m128i x __asm__("xmm8");
  register __m128i y __asm__("xmm9");
  v0 = _mm_shuffle_epi8(v0, bswap);
  v1 = _mm_shuffle_epi8(v1, bswap);
  v2 = _mm_shuffle_epi8(v2, bswap);
  v3 = _mm_shuffle_epi8(v3, bswap);
  _mm_store_si128((__m128i *)wk, _mm_add_epi32(v0, _mm_load_si128((const __m128i *)K_XX_XX)));
  for (;;) {
    const uint8_t *next = num > 1 ? data + 64 : data;
    SHA1_SSE_FIRST(SHA1_RND_CHOOSE, 0, a, b, c, d, e, v0, v1, v2, v3, v4, v5);
    SHA1_SSE_FIRST(SHA1_RND_CHOOSE, 1, b, c, d, e, a, v1, v2, v3, v4, v5, v6);
    SHA1_SSE_FIRST(SHA1_RND_CHOOSE, 2, c, d, e, a, b, v2, v3, v4, v5, v6, v7);
    SHA1_SSE_FIRST(SHA1_RND_CHOOSE, 3, d, e, a, b, c, v3, v4, v5, v6, v7, v0);
    SHA1_SSE_LATER(SHA1_RND_CHOOSE, 4, e, a, b, c, d, v4, v5, v6, v7, v0, v1);
    SHA1_SSE_LATER(SHA1_RND_PARITY, 5, a, b, c, d, e, v5, v6, v7, v0, v1, v2);
    SHA1_SSE_LATER(SHA1_RND_PARITY, 6, b, c, d, e, a, v6, v7, v0, v1, v2, v3);
    SHA1_SSE_LATER(SHA1_RND_PARITY, 7, c, d, e, a, b, v7, v0, v1, v2, v3, v4);
    SHA1_SSE_LATER(SHA1_RND_PARITY, 8, d, e, a, b, c, v0, v1, v2, v3, v4, v5);
    SHA1_SSE_LATER(SHA1_RND_PARITY, 9, e, a, b, c, d, v1, v2, v3, v4, v5, v6);
    SHA1_SSE_LATER(SHA1_RND_MAJORITY, 10, a, b, c, d, e, v2, v3, v4, v5, v6, v7);
    SHA1_SSE_LATER(SHA1_RND_MAJORITY, 11, b, c, d, e, a, v3, v4, v5, v6, v7, v0);
    SHA1_SSE_LATER(SHA1_RND_MAJORITY, 12, c, d, e, a, b, v4, v5, v6, v7, v0, v1);
    SHA1_SSE_LATER(SHA1_RND_MAJORITY, 13, d, e, a, b, c, v5, v6, v7, v0, v1, v2);
    SHA1_SSE_LATER(SHA1_RND_MAJORITY, 14, e, a, b, c, d, v6, v7, v0, v1, v2, v3);
    SHA1_SSE_LATER(SHA1_RND_PARITY, 15, a, b, c, d, e, v7, v0, v1, v2, v3, v4);
    SHA1_SSE_LAST(SHA1_RND_PARITY, 16, b, c, d, e, a, v0, v1);
    SHA1_SSE_LAST(SHA1_RND_PARITY, 17, c, d, e, a, b, v1, v2);
    SHA1_SSE_LAST(SHA1_RND_PARITY, 18, d, e, a, b, c, v2, v3);
    SHA1_SSE_LAST(SHA1_RND_PARITY, 19, e, a, b, c, d, v3, v0);
    /* Read the chaining words back rather than keep copies of them in registers: an add
     * from memory costs less than the copies. */
    __asm__("" : "+r"(state));
    SHA1_ADD_TO_STATE(state);
    if (--num == 0) {
      break;
    }
    data = next;
  }
}

#undef SHA1_OP
#undef SHA1_WK0
#undef SHA1_WK1
#undef SHA1_WK2
#undef SHA1_WK3
#undef SHA1_RND_CHOOSE
#undef SHA1_RND_PARITY
#undef SHA1_RND_MAJORITY
#undef SHA1_SSE_WK
#undef SHA1_SSE_FIRST1
#undef SHA1_SSE_FIRST2
#undef SHA1_SSE_FIRST3
#undef SHA1_SSE_LATER1
#undef SHA1_SSE_LATER2
#undef SHA1_SSE_LATER3
#undef SHA1_SSE_LOAD
#undef SHA1_ASM_ROUNDS
#undef SHA1_ASM_STATE
#undef SHA1_ASM_WK
#undef SHA1_ASM_SCHEDULE
#undef SHA1_SSE_FIRST
#undef SHA1_SSE_LATER
#undef SHA1_SSE_LAST

/* SHA-1, two blocks per pass: block 2k in the low and block 2k+1 in the high 128-bit half of
 * every schedule vector. The schedule of both runs beside the rounds of the first, as in the
 * one-block kernels, and keeps every group of the second for its rounds afterwards. With one
 * block left, the high half repeats it and its rounds are skipped. */

__attribute__((target("avx2,bmi,bmi2"))) static inline __m256i sha1_rotl_avx2(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

#define SHA1_SCHEDULE8(j)                                                                       \
  do {                                                                                          \
    if ((j) < 4) {                                                                              \
      __m256i x_ = _mm256_xor_si256(_mm256_srli_si256(v[((j) + 3) & 7], 4), v[((j) + 2) & 7]);  \
      x_ = _mm256_xor_si256(x_, _mm256_alignr_epi8(v[((j) + 1) & 7], v[(j) & 7], 8));           \
      x_ = _mm256_xor_si256(x_, v[(j) & 7]);                                                    \
      const __m256i fix_ = _mm256_slli_si256(x_, 12);                                           \
      v[((j) + 4) & 7] = _mm256_xor_si256(sha1_rotl_avx2(x_, 1), sha1_rotl_avx2(fix_, 2));      \
    } else if ((j) < 16) {                                                                      \
      __m256i x_ = _mm256_xor_si256(_mm256_alignr_epi8(v[((j) + 3) & 7], v[((j) + 2) & 7], 8),  \
                                    v[(j) & 7]);                                                \
      x_ = _mm256_xor_si256(x_, _mm256_xor_si256(v[((j) + 5) & 7], v[((j) + 4) & 7]));          \
      v[((j) + 4) & 7] = sha1_rotl_avx2(x_, 2);                                                 \
    }                                                                                           \
  } while (0)

#define SHA1_GROUP2(F, j, a, b, c, d, e)                                                        \
  do {                                                                                          \
    _mm256_store_si256((__m256i *)&wk[8 * (j)],                                                 \
                       _mm256_add_epi32(v[(j) & 7], _mm256_load_si256(                          \
                                                        (const __m256i *)&K_XX_XX[8 * ((j) / 5)]))); \
    __asm__("" : "+m"(*(uint8_t(*)[32]) & wk[8 * (j)]));                                        \
    SHA1_SCHEDULE8(j);                                                                          \
    SHA1_ROUND(F, a, b, c, d, e, wk[8 * (j) + 0]);                                              \
    SHA1_ROUND(F, e, a, b, c, d, wk[8 * (j) + 1]);                                              \
    SHA1_ROUND(F, d, e, a, b, c, wk[8 * (j) + 2]);                                              \
    SHA1_ROUND(F, c, d, e, a, b, wk[8 * (j) + 3]);                                              \
  } while (0)

#define SHA1_ROUNDS20_2(F, j)                \
  do {                                       \
    SHA1_GROUP2(F, (j) + 0, a, b, c, d, e);  \
    SHA1_GROUP2(F, (j) + 1, b, c, d, e, a);  \
    SHA1_GROUP2(F, (j) + 2, c, d, e, a, b);  \
    SHA1_GROUP2(F, (j) + 3, d, e, a, b, c);  \
    SHA1_GROUP2(F, (j) + 4, e, a, b, c, d);  \
  } while (0)

/* Rounds of the second block, from the high halves of the stored groups. */
#define SHA1_ROUNDS5_HIGH(F, t)                                          \
  do {                                                                   \
    SHA1_ROUND(F, a, b, c, d, e, wk[8 * (((t) + 0) >> 2) + 4 + (((t) + 0) & 3)]); \
    SHA1_ROUND(F, e, a, b, c, d, wk[8 * (((t) + 1) >> 2) + 4 + (((t) + 1) & 3)]); \
    SHA1_ROUND(F, d, e, a, b, c, wk[8 * (((t) + 2) >> 2) + 4 + (((t) + 2) & 3)]); \
    SHA1_ROUND(F, c, d, e, a, b, wk[8 * (((t) + 3) >> 2) + 4 + (((t) + 3) & 3)]); \
    SHA1_ROUND(F, b, c, d, e, a, wk[8 * (((t) + 4) >> 2) + 4 + (((t) + 4) & 3)]); \
  } while (0)

#define SHA1_ROUNDS20_HIGH(F, t)         \
  do {                                   \
    SHA1_ROUNDS5_HIGH(F, (t) + 0);       \
    SHA1_ROUNDS5_HIGH(F, (t) + 5);       \
    SHA1_ROUNDS5_HIGH(F, (t) + 10);      \
    SHA1_ROUNDS5_HIGH(F, (t) + 15);      \
  } while (0)

__attribute__((target("avx2,bmi,bmi2"))) void sha1_block_data_order_avx2(uint32_t state[5],
                                                                         const uint8_t *data,
                                                                         size_t num) {
  const __m256i bswap = _mm256_load_si256((const __m256i *)&K_XX_XX[32]);
  __attribute__((aligned(32))) uint32_t wk[160];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (;;) {
    const uint8_t *second = num > 1 ? data + 64 : data;
    __m256i v[8];
    for (int i = 0; i < 4; i++) {
      __m256i x = _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(data + 16 * i)));
      x = _mm256_inserti128_si256(x, _mm_loadu_si128((const __m128i *)(second + 16 * i)), 1);
      v[i] = _mm256_shuffle_epi8(x, bswap);
    }
    SHA1_ROUNDS20_2(SHA1_CHOOSE, 0);
    SHA1_ROUNDS20_2(SHA1_PARITY, 5);
    SHA1_ROUNDS20_2(SHA1_MAJORITY, 10);
    SHA1_ROUNDS20_2(SHA1_PARITY, 15);
    SHA1_ADD_TO_STATE(state);
    if (num == 1) {
      break;
    }
    SHA1_ROUNDS20_HIGH(SHA1_CHOOSE, 0);
    SHA1_ROUNDS20_HIGH(SHA1_PARITY, 20);
    SHA1_ROUNDS20_HIGH(SHA1_MAJORITY, 40);
    SHA1_ROUNDS20_HIGH(SHA1_PARITY, 60);
    SHA1_ADD_TO_STATE(state);
    num -= 2;
    if (num == 0) {
      break;
    }
    data += 128;
  }
}

#undef SHA1_SCHEDULE8
#undef SHA1_GROUP2
#undef SHA1_ROUNDS20_2
#undef SHA1_ROUNDS5_HIGH
#undef SHA1_ROUNDS20_HIGH

/* SHA extensions. */

#define SHA1_HW_ROUNDS4(func, i)                                                       \
  do {                                                                                 \
    if ((i) >= 4) {                                                                    \
      m[(i) % 4] = _mm_sha1msg2_epu32(                                                 \
          _mm_xor_si128(_mm_sha1msg1_epu32(m[(i) % 4], m[((i) + 1) % 4]), m[((i) + 2) % 4]), \
          m[((i) + 3) % 4]);                                                           \
    }                                                                                  \
    __m128i e_in = (i) == 0 ? _mm_add_epi32(e0, m[0]) : _mm_sha1nexte_epu32(e_prev, m[(i) % 4]); \
    e_prev = abcd;                                                                     \
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, func);                                      \
  } while (0)

__attribute__((target("sha,ssse3,sse4.1"))) void sha1_block_data_order_hw(uint32_t state[5],
                                                                          const uint8_t *data,
                                                                          size_t num) {
  const __m128i reverse = _mm_load_si128((const __m128i *)&K_XX_XX[40]);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1b);
  __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
  do {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i m[4];
    __m128i e_prev = abcd;
    for (int i = 0; i < 4; i++) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), reverse);
    }
    SHA1_HW_ROUNDS4(0, 0);
    SHA1_HW_ROUNDS4(0, 1);
    SHA1_HW_ROUNDS4(0, 2);
    SHA1_HW_ROUNDS4(0, 3);
    SHA1_HW_ROUNDS4(0, 4);
    SHA1_HW_ROUNDS4(1, 5);
    SHA1_HW_ROUNDS4(1, 6);
    SHA1_HW_ROUNDS4(1, 7);
    SHA1_HW_ROUNDS4(1, 8);
    SHA1_HW_ROUNDS4(1, 9);
    SHA1_HW_ROUNDS4(2, 10);
    SHA1_HW_ROUNDS4(2, 11);
    SHA1_HW_ROUNDS4(2, 12);
    SHA1_HW_ROUNDS4(2, 13);
    SHA1_HW_ROUNDS4(2, 14);
    SHA1_HW_ROUNDS4(3, 15);
    SHA1_HW_ROUNDS4(3, 16);
    SHA1_HW_ROUNDS4(3, 17);
    SHA1_HW_ROUNDS4(3, 18);
    SHA1_HW_ROUNDS4(3, 19);
    e0 = _mm_sha1nexte_epu32(e_prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
    data += 64;
  } while (--num != 0);
  _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

#define SHA256_HW_ROUNDS4(i)                                                         \
  do {                                                                               \
    __m128i msg = _mm_add_epi32(m[(i) % 4], _mm_load_si128((const __m128i *)&K256[8 * (i)])); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                             \
    if ((i) >= 3 && (i) < 15) {                                                      \
      __m128i t = _mm_alignr_epi8(m[(i) % 4], m[((i) + 3) % 4], 4);                  \
      m[((i) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[((i) + 1) % 4], t), m[(i) % 4]); \
    }                                                                                \
    msg = _mm_shuffle_epi32(msg, 0x0e);                                              \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                             \
    if ((i) >= 1 && (i) < 13) {                                                      \
      m[((i) + 3) % 4] = _mm_sha256msg1_epu32(m[((i) + 3) % 4], m[(i) % 4]);         \
    }                                                                                \
  } while (0)

__attribute__((target("sha,ssse3,sse4.1"))) void sha256_block_data_order_hw(uint32_t state[8],
                                                                            const uint8_t *data,
                                                                            size_t num) {
  const __m128i bswap = _mm_load_si128((const __m128i *)&K256[128]);
  /* The round instructions want the words as ABEF and CDGH. */
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[0]), 0xb1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[4]), 0x1b);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xf0);
  do {
    const __m128i abef_save = state0;
    const __m128i cdgh_save = state1;
    __m128i m[4];
    for (int i = 0; i < 4; i++) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), bswap);
    }
    SHA256_HW_ROUNDS4(0);
    SHA256_HW_ROUNDS4(1);
    SHA256_HW_ROUNDS4(2);
    SHA256_HW_ROUNDS4(3);
    SHA256_HW_ROUNDS4(4);
    SHA256_HW_ROUNDS4(5);
    SHA256_HW_ROUNDS4(6);
    SHA256_HW_ROUNDS4(7);
    SHA256_HW_ROUNDS4(8);
    SHA256_HW_ROUNDS4(9);
    SHA256_HW_ROUNDS4(10);
    SHA256_HW_ROUNDS4(11);
    SHA256_HW_ROUNDS4(12);
    SHA256_HW_ROUNDS4(13);
    SHA256_HW_ROUNDS4(14);
    SHA256_HW_ROUNDS4(15);
    state0 = _mm_add_epi32(state0, abef_save);
    state1 = _mm_add_epi32(state1, cdgh_save);
    data += 64;
  } while (--num != 0);
  tmp = _mm_shuffle_epi32(state0, 0x1b);
  state1 = _mm_shuffle_epi32(state1, 0xb1);
  state0 = _mm_blend_epi16(tmp, state1, 0xf0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128((__m128i *)&state[0], state0);
  _mm_storeu_si128((__m128i *)&state[4], state1);
}

#endif
