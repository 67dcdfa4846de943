#ifndef KRYPTAL_CRYPTO_POLY1305_INTERNAL_H
#define KRYPTAL_CRYPTO_POLY1305_INTERNAL_H

/* Eight-lane Poly1305 in 512-bit vectors (AVX-512F), shared by the one-time authenticator and
 * the fused ChaCha20-Poly1305 kernels: radix 2^26, one block per 64-bit lane, eight blocks
 * (128 bytes) per step. Each step is H = H·r^8 + (b0, b4, b1, b5, b2, b6, b3, b7), the lane
 * order of two unpacked 64-byte loads; the last multiply goes lane by lane by the power that
 * each lane's block still owes (r^8 for b0 down to r for b7), so that the lanes add up to the
 * scalar accumulator. Lane products are 32 × 32 → 64 bits: limbs of about 27 bits times
 * 5·26 bits, five at a time, stay below 2^60. Nothing branches on or indexes by the key, the
 * message or the accumulator. */

#include <openssl/base.h>
#include <openssl/mem.h>

#include "../internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define POLY8_TARGET __attribute__((target("avx2,avx512f")))
#define POLY8_INLINE static inline __attribute__((always_inline))
#define POLY8_M26 0x3ffffffULL

/* Whether the processor words allow AVX-512F (word 2 bit 16, which is only set on request)
 * on top of AVX2: clearing AVX2 turns both off. */
static inline int poly1305_avx512_capable(void) {
  return (OPENSSL_ia32cap_P[2] & ((1u << 16) | (1u << 5))) == ((1u << 16) | (1u << 5));
}

/* A value of radix 2^64 (lo, hi, top) as five 26-bit limbs (the top limb may be wider). */
static inline void poly8_split26(uint64_t l[5], uint64_t lo, uint64_t hi, uint64_t top) {
  l[0] = lo & POLY8_M26;
  l[1] = (lo >> 26) & POLY8_M26;
  l[2] = ((lo >> 52) | (hi << 12)) & POLY8_M26;
  l[3] = (hi >> 14) & POLY8_M26;
  l[4] = (hi >> 40) | (top << 24);
}

/* The multipliers of a run: r^8 in every lane, and the last step's powers in lane order. */
typedef struct {
  __m512i r[5], s[5];   /* s[i] = 5·r[i]; s[0] is unused */
  __m512i rf[5], sf[5];
} poly8_key;

/* h ← h·r lane by lane, then one pass of lazy carries. */
POLY8_TARGET POLY8_INLINE void poly8_mul(__m512i h[5], const __m512i r[5], const __m512i s[5]) {
#define MUL _mm512_mul_epu32
#define ADD _mm512_add_epi64
  __m512i d0 = ADD(ADD(ADD(MUL(h[0], r[0]), MUL(h[1], s[4])), ADD(MUL(h[2], s[3]), MUL(h[3], s[2]))),
                   MUL(h[4], s[1]));
  __m512i d1 = ADD(ADD(ADD(MUL(h[0], r[1]), MUL(h[1], r[0])), ADD(MUL(h[2], s[4]), MUL(h[3], s[3]))),
                   MUL(h[4], s[2]));
  __m512i d2 = ADD(ADD(ADD(MUL(h[0], r[2]), MUL(h[1], r[1])), ADD(MUL(h[2], r[0]), MUL(h[3], s[4]))),
                   MUL(h[4], s[3]));
  __m512i d3 = ADD(ADD(ADD(MUL(h[0], r[3]), MUL(h[1], r[2])), ADD(MUL(h[2], r[1]), MUL(h[3], r[0]))),
                   MUL(h[4], s[4]));
  __m512i d4 = ADD(ADD(ADD(MUL(h[0], r[4]), MUL(h[1], r[3])), ADD(MUL(h[2], r[2]), MUL(h[3], r[1]))),
                   MUL(h[4], r[0]));
  const __m512i mask = _mm512_set1_epi64((long long)POLY8_M26);
  __m512i c;
  c = _mm512_srli_epi64(d0, 26); d0 = _mm512_and_si512(d0, mask); d1 = ADD(d1, c);
  c = _mm512_srli_epi64(d3, 26); d3 = _mm512_and_si512(d3, mask); d4 = ADD(d4, c);
  c = _mm512_srli_epi64(d1, 26); d1 = _mm512_and_si512(d1, mask); d2 = ADD(d2, c);
  c = _mm512_srli_epi64(d4, 26); d4 = _mm512_and_si512(d4, mask);
  d0 = ADD(d0, ADD(c, _mm512_slli_epi64(c, 2)));
  c = _mm512_srli_epi64(d2, 26); d2 = _mm512_and_si512(d2, mask); d3 = ADD(d3, c);
  c = _mm512_srli_epi64(d0, 26); d0 = _mm512_and_si512(d0, mask); d1 = ADD(d1, c);
  c = _mm512_srli_epi64(d3, 26); d3 = _mm512_and_si512(d3, mask); d4 = ADD(d4, c);
  h[0] = d0; h[1] = d1; h[2] = d2; h[3] = d3; h[4] = d4;
#undef MUL
#undef ADD
}

/* Every lane's limb |i| from lane |lane| of |v|. */
#define POLY8_BCAST(v, lane) _mm512_permutexvar_epi64(_mm512_set1_epi64(lane), v)

/* The multipliers from the clamped r (two little-endian 64-bit halves), computed in the
 * lanes: r in every lane, then the odd lanes times r, lanes 2, 3, 6 and 7 times r^2, and
 * lanes 4 to 7 times r^4 leave r^(j + 1) in lane j, three multiplies deep. */
POLY8_TARGET POLY8_INLINE void poly8_key_init(poly8_key *k, uint64_t r_lo, uint64_t r_hi) {
  uint64_t l[5];
  poly8_split26(l, r_lo, r_hi, 0);
  __m512i p[5], m[5], sm[5];
  for (int i = 0; i < 5; i++) p[i] = _mm512_set1_epi64((long long)l[i]);
  OPENSSL_cleanse(l, sizeof(l));
  /* Per step: the lanes multiplied, and the lane holding r, r^2 or r^4. */
#define POLY8_POWER_STEP(lanes, from)                                                    \
  for (int i = 0; i < 5; i++) {                                                          \
    m[i] = _mm512_mask_mov_epi64(_mm512_set1_epi64(i == 0 ? 1 : 0), lanes,               \
                                 POLY8_BCAST(p[i], from));                               \
    sm[i] = _mm512_add_epi64(m[i], _mm512_slli_epi64(m[i], 2));                          \
  }                                                                                      \
  poly8_mul(p, m, sm)
  POLY8_POWER_STEP(0xaa, 0);
  POLY8_POWER_STEP(0xcc, 1);
  POLY8_POWER_STEP(0xf0, 3);
#undef POLY8_POWER_STEP
  /* Lane j of the last step holds block j/2 (even j) or j/2 + 4 (odd j), which owes
   * r^(8 - block): r^8, r^4, r^7, r^3, r^6, r^2, r^5, r. */
  const __m512i owed = _mm512_set_epi64(0, 4, 1, 5, 2, 6, 3, 7);
  for (int i = 0; i < 5; i++) {
    k->r[i] = POLY8_BCAST(p[i], 7);
    k->s[i] = _mm512_add_epi64(k->r[i], _mm512_slli_epi64(k->r[i], 2));
    k->rf[i] = _mm512_permutexvar_epi64(owed, p[i]);
    k->sf[i] = _mm512_add_epi64(k->rf[i], _mm512_slli_epi64(k->rf[i], 2));
  }
}

/* h += eight blocks, each with the 2^128 bit. */
POLY8_TARGET POLY8_INLINE void poly8_add_blocks(__m512i h[5], const uint8_t *in) {
  const __m512i a = _mm512_loadu_si512((const void *)in);
  const __m512i b = _mm512_loadu_si512((const void *)(in + 64));
  const __m512i lo = _mm512_unpacklo_epi64(a, b), hi = _mm512_unpackhi_epi64(a, b);
  const __m512i mask = _mm512_set1_epi64((long long)POLY8_M26);
  h[0] = _mm512_add_epi64(h[0], _mm512_and_si512(lo, mask));
  h[1] = _mm512_add_epi64(h[1], _mm512_and_si512(_mm512_srli_epi64(lo, 26), mask));
  h[2] = _mm512_add_epi64(
      h[2], _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 52), _mm512_slli_epi64(hi, 12)),
                             mask));
  h[3] = _mm512_add_epi64(h[3], _mm512_and_si512(_mm512_srli_epi64(hi, 14), mask));
  h[4] = _mm512_add_epi64(h[4], _mm512_or_si512(_mm512_srli_epi64(hi, 40),
                                                _mm512_set1_epi64(1 << 24)));
}

/* Starts a run from the accumulator h (radix 2^64, top word small): h goes into lane 0 and
 * the first 128 bytes at |in| are added. */
POLY8_TARGET POLY8_INLINE void poly8_begin(__m512i h[5], uint64_t h0, uint64_t h1, uint64_t h2,
                                           const uint8_t *in) {
  uint64_t l[5];
  poly8_split26(l, h0, h1, h2);
  for (int i = 0; i < 5; i++) h[i] = _mm512_maskz_set1_epi64(1, (long long)l[i]);
  OPENSSL_cleanse(l, sizeof(l));
  poly8_add_blocks(h, in);
}

/* |groups| × 128 bytes more. */
POLY8_TARGET POLY8_INLINE void poly8_absorb(__m512i h[5], const poly8_key *k, const uint8_t *in,
                                            size_t groups) {
  for (; groups > 0; groups--, in += 128) {
    poly8_mul(h, k->r, k->s);
    poly8_add_blocks(h, in);
  }
}

/* Ends a run: the accumulator in radix 2^64, partly reduced (the top word at most 4). */
POLY8_TARGET POLY8_INLINE void poly8_end(__m512i h[5], const poly8_key *k, uint64_t *h0_out,
                                         uint64_t *h1_out, uint64_t *h2_out) {
  poly8_mul(h, k->rf, k->sf);
  const uint64_t l0 = (uint64_t)_mm512_reduce_add_epi64(h[0]);
  const uint64_t l1 = (uint64_t)_mm512_reduce_add_epi64(h[1]);
  const uint64_t l2 = (uint64_t)_mm512_reduce_add_epi64(h[2]);
  const uint64_t l3 = (uint64_t)_mm512_reduce_add_epi64(h[3]);
  const uint64_t l4 = (uint64_t)_mm512_reduce_add_epi64(h[4]);
  unsigned __int128 t = (unsigned __int128)l0 + ((unsigned __int128)l1 << 26) +
                        ((unsigned __int128)l2 << 52) + ((unsigned __int128)l3 << 78);
  uint64_t h0 = (uint64_t)t;
  t = (t >> 64) + ((unsigned __int128)l4 << 40);
  uint64_t h1 = (uint64_t)t;
  uint64_t h2 = (uint64_t)(t >> 64);
  t = (unsigned __int128)h0 + 5 * (h2 >> 2);
  h2 &= 3;
  h0 = (uint64_t)t;
  t = (unsigned __int128)h1 + (uint64_t)(t >> 64);
  h1 = (uint64_t)t;
  h2 += (uint64_t)(t >> 64);
  *h0_out = h0;
  *h1_out = h1;
  *h2_out = h2;
}

/* The stack pointer where it is read: in a kernel that keeps powers of r in vectors, below
 * every slot the compiler may have spilled them to. */
#define POLY8_STACK_BOTTOM(sp) __asm__ volatile("mov %%rsp, %0" : "=r"(sp))

/* Zeroes the stack from |top| down to |below| bytes under |bottom|: its own array is laid
 * where the frame of a kernel that returned |bottom| was, spill slots included, and where the
 * frames of that kernel's own callees were (|below| must cover the deepest of them). */
static __attribute__((noinline, unused)) void poly8_wipe_stack_down_to(uintptr_t top,
                                                                       uintptr_t bottom,
                                                                       size_t below) {
  uint8_t area[top - bottom + below];
  OPENSSL_cleanse(area, sizeof(area));
}

#endif /* __x86_64__ */

#endif
