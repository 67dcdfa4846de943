/* 1024-bit modular exponentiation on AVX2: numbers in 36 digits of 29 bits, one digit per
 * 64-bit lane, multiplied four lanes at a time with the 32 x 32 -> 64-bit vector multiply.
 * The Montgomery radix is 2^1044; products are left below 2N and the driver subtracts N
 * once at the end. */

#include <openssl/bn.h>

#include <immintrin.h>
#include <stdint.h>

#include <openssl/mem.h>

#include "internal.h"

#define AVX2_TARGET __attribute__((target("avx2")))
#define DIGIT_BITS 29
#define DIGIT_MASK ((BN_ULONG)((1u << DIGIT_BITS) - 1))
#define DIGITS 36
#define SLOTS 40
#define REDUNDANT_BYTES (SLOTS * 8)

/* 1 and 2^80 in the 29-bit radix. */
static const BN_ULONG rsaz_one[SLOTS] __attribute__((aligned(32))) = {1};
static const BN_ULONG rsaz_two80[SLOTS] __attribute__((aligned(32))) = {0, 0, (BN_ULONG)1 << 22};

void rsaz_1024_norm2red_avx2(BN_ULONG out[40], const BN_ULONG in[16]) {
  for (int k = 0; k < DIGITS; k++) {
    const int pos = DIGIT_BITS * k;
    const int w = pos / 64, s = pos % 64;
    BN_ULONG v = in[w] >> s;
    if (s > 64 - DIGIT_BITS && w + 1 < 16) {
      v |= in[w + 1] << (64 - s);
    }
    out[k] = v & DIGIT_MASK;
  }
  for (int k = DIGITS; k < SLOTS; k++) {
    out[k] = 0;
  }
}

void rsaz_1024_red2norm_avx2(BN_ULONG out[16], const BN_ULONG in[40]) {
  BN_ULLONG acc[17] = {0};
  for (int k = 0; k < DIGITS; k++) {
    const int pos = DIGIT_BITS * k;
    const BN_ULLONG v = (BN_ULLONG)in[k] << (pos % 64);
    acc[pos / 64] += (BN_ULONG)v;
    acc[pos / 64 + 1] += (BN_ULONG)(v >> 64);
  }
  BN_ULLONG carry = 0;
  for (int w = 0; w < 16; w++) {
    const BN_ULLONG t = acc[w] + carry;
    out[w] = (BN_ULONG)t;
    carry = t >> 64;
  }
}

/* Carries of acc[from .. to - 1] propagated upwards, leaving 29-bit digits there. */
static void carry_digits(BN_ULONG *acc, int from, int to) {
  for (int k = from; k < to; k++) {
    acc[k + 1] += acc[k] >> DIGIT_BITS;
    acc[k] &= DIGIT_MASK;
  }
}

static int crosses_page(const void *p) {
  return ((uintptr_t)p & 4095) + REDUNDANT_BYTES > 4096;
}

__attribute__((noinline)) AVX2_TARGET static void mul_frame(BN_ULONG rp[40],
                                                           const BN_ULONG a[40],
                                                           const BN_ULONG b[40],
                                                           const BN_ULONG np[40],
                                                           BN_ULONG n0) {
  /* The digit-by-digit operand is the one crossing a page; the product is the same. */
  if (crosses_page(a)) {
    const BN_ULONG *t = a;
    a = b;
    b = t;
  }
  _Alignas(512) BN_ULONG ncopy[SLOTS];
  if (crosses_page(np)) {
    OPENSSL_memcpy(ncopy, np, DIGITS * sizeof(BN_ULONG));
    OPENSSL_memset(ncopy + DIGITS, 0, (SLOTS - DIGITS) * sizeof(BN_ULONG));
    np = ncopy;
  }
  _Alignas(64) BN_ULONG acc[2 * SLOTS] = {0};
  __m256i av[9], nv[9];
  #pragma GCC unroll 16
  for (int v = 0; v < 9; v++) {
    av[v] = _mm256_loadu_si256((const __m256i *)(a + 4 * v));
    nv[v] = _mm256_loadu_si256((const __m256i *)(np + 4 * v));
  }
  const BN_ULONG k0 = n0 & DIGIT_MASK;
  for (int i = 0; i < DIGITS; i++) {
    const BN_ULONG bi = b[i];
    const BN_ULONG m = ((acc[i] + a[0] * bi) * k0) & DIGIT_MASK;
    const __m256i bv = _mm256_set1_epi64x((long long)bi);
    const __m256i mv = _mm256_set1_epi64x((long long)m);
    #pragma GCC unroll 16
    for (int v = 0; v < 9; v++) {
      __m256i *p = (__m256i *)(acc + i + 4 * v);
      __m256i x = _mm256_loadu_si256(p);
      x = _mm256_add_epi64(x, _mm256_mul_epu32(av[v], bv));
      x = _mm256_add_epi64(x, _mm256_mul_epu32(nv[v], mv));
      _mm256_storeu_si256(p, x);
    }
    /* The lowest digit is now a multiple of 2^29: drop it, keeping its carry. */
    acc[i + 1] += acc[i] >> DIGIT_BITS;
    acc[i] = 0;
    /* Each lane takes two products of about 2^58 per digit: carry every 12 digits so that
     * no lane can overflow. */
    if (i % 12 == 11) {
      carry_digits(acc, i + 1, i + DIGITS + 1);
    }
  }
  carry_digits(acc, DIGITS, 2 * DIGITS - 1);
  acc[2 * DIGITS - 1] &= DIGIT_MASK; /* the value is below 2N: nothing is lost */
  for (int k = 0; k < DIGITS; k++) {
    rp[k] = acc[DIGITS + k];
  }
  for (int k = DIGITS; k < SLOTS; k++) {
    rp[k] = 0;
  }
  OPENSSL_cleanse(acc, sizeof(acc));
  _mm256_zeroupper();
}

/* The kernels run in frames of their own, wiped (spilled registers included) on return. */
void rsaz_1024_mul_avx2(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG b[40],
                        const BN_ULONG np[40], BN_ULONG n0) {
  mul_frame(rp, a, b, np, n0);
  bn_wipe_stack(2048);
}

static void sqr_frames(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG np[40],
                       BN_ULONG n0, int count) {
  const BN_ULONG *src = a;
  for (int i = 0; i < count; i++) {
    mul_frame(rp, src, src, np, n0);
    src = rp;
  }
}

void rsaz_1024_sqr_avx2(BN_ULONG rp[40], const BN_ULONG a[40], const BN_ULONG np[40],
                        BN_ULONG n0, int count) {
  sqr_frames(rp, a, np, n0, count);
  bn_wipe_stack(2048);
}

/* Table rows: row k (512 bytes) holds digits 4k .. 4k + 3 of every entry as four 32-bit
 * values, entry i at byte 16 i of the row. */
void rsaz_1024_scatter5_avx2(void *table, const BN_ULONG value[40], int index) {
  uint8_t *t = (uint8_t *)table;
  for (int k = 0; k < 9; k++) {
    uint32_t *cell = (uint32_t *)(t + 512 * k + 16 * index);
    for (int d = 0; d < 4; d++) {
      cell[d] = (uint32_t)value[4 * k + d];
    }
  }
}

__attribute__((noinline)) AVX2_TARGET static void gather_frame(BN_ULONG value[40],
                                                              const void *table, int index) {
  const uint8_t *t = (const uint8_t *)table;
  __m256i masks[16];
  const __m256i idx = _mm256_set1_epi32(index);
  __m256i lanes = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i step = _mm256_set1_epi32(2);
  #pragma GCC unroll 16
  for (int j = 0; j < 16; j++) {
    masks[j] = _mm256_cmpeq_epi32(lanes, idx);
    lanes = _mm256_add_epi32(lanes, step);
  }
  for (int k = 0; k < 9; k++) {
    __m256i acc = _mm256_setzero_si256();
    #pragma GCC unroll 16
    for (int j = 0; j < 16; j++) {
      const __m256i piece = _mm256_load_si256((const __m256i *)(t + 512 * k + 32 * j));
      acc = _mm256_or_si256(acc, _mm256_and_si256(piece, masks[j]));
    }
    const __m128i digits =
        _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256((__m256i *)(value + 4 * k), _mm256_cvtepu32_epi64(digits));
  }
  _mm256_storeu_si256((__m256i *)(value + DIGITS), _mm256_setzero_si256());
  OPENSSL_cleanse(masks, sizeof(masks));
  _mm256_zeroupper();
}

void rsaz_1024_gather5_avx2(BN_ULONG value[40], const void *table, int index) {
  gather_frame(value, table, index);
  /* The frame is over 600 bytes with its 32-byte alignment (the masks and spilled rows). */
  bn_wipe_stack(1024);
}

__attribute__((noinline)) static void mod_exp_frame(BN_ULONG result_norm[16], const BN_ULONG base_norm[16],
                            const BN_ULONG exponent[16], const BN_ULONG m_norm[16],
                            const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696]) {
  uint8_t *st = (uint8_t *)storage;
  BN_ULONG *m, *result, *base;
  /* The modulus never crosses a page. */
  if (((uintptr_t)st & 4095) < 4096 - REDUNDANT_BYTES) {
    m = (BN_ULONG *)st;
    result = (BN_ULONG *)(st + 320);
    base = (BN_ULONG *)(st + 640);
  } else {
    result = (BN_ULONG *)st;
    base = (BN_ULONG *)(st + 320);
    m = (BN_ULONG *)(st + 640);
  }
  uint8_t *table = st + 960;
  BN_ULONG *R2 = (BN_ULONG *)table; /* until the table is filled */
  const uint8_t *e = (const uint8_t *)exponent;

  rsaz_1024_norm2red_avx2(m, m_norm);
  rsaz_1024_norm2red_avx2(base, base_norm);
  rsaz_1024_norm2red_avx2(R2, RR);

  /* 2^2048 mod m to 2^2088 mod m, the square of the radix 2^1044. */
  mul_frame(R2, R2, R2, m, k0);
  mul_frame(R2, R2, rsaz_two80, m, k0);

  mul_frame(result, R2, rsaz_one, m, k0);
  mul_frame(base, base, R2, m, k0);

  rsaz_1024_scatter5_avx2(table, result, 0);
  rsaz_1024_scatter5_avx2(table, base, 1);
  sqr_frames(result, base, m, k0, 1);
  rsaz_1024_scatter5_avx2(table, result, 2);
  for (int i = 4; i < 32; i *= 2) {
    sqr_frames(result, result, m, k0, 1);
    rsaz_1024_scatter5_avx2(table, result, i);
  }
  for (int i = 3; i < 32; i += 2) {
    gather_frame(result, table, i - 1);
    mul_frame(result, result, base, m, k0);
    rsaz_1024_scatter5_avx2(table, result, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      sqr_frames(result, result, m, k0, 1);
      rsaz_1024_scatter5_avx2(table, result, j);
    }
  }

  gather_frame(result, table, e[127] >> 3);
  int index = 1019;
  while (index > 4) {
    sqr_frames(result, result, m, k0, 5);
    index -= 5;
    const int wvalue = ((e[index / 8] | (e[index / 8 + 1] << 8)) >> (index % 8)) & 31;
    gather_frame(base, table, wvalue);
    mul_frame(result, result, base, m, k0);
  }
  sqr_frames(result, result, m, k0, 4);
  gather_frame(base, table, e[0] & 15);
  mul_frame(result, result, base, m, k0);

  /* Out of Montgomery form (a value of at most m), back to words, one masked subtraction. */
  mul_frame(result, result, rsaz_one, m, k0);
  rsaz_1024_red2norm_avx2(result_norm, result);
  BN_ULONG d[16];
  const BN_ULONG borrow = bn_sub_words(d, result_norm, m_norm, 16);
  bn_select_words(result_norm, bn_value_barrier_w(0 - borrow), result_norm, d, 16);
  OPENSSL_cleanse(d, sizeof(d));
  OPENSSL_cleanse(storage, 696 * sizeof(BN_ULONG));
}

void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base[16],
                            const BN_ULONG exponent[16], const BN_ULONG m[16],
                            const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696]) {
  /* One wipe covers the driver's frame and those of the kernels it called. */
  mod_exp_frame(result, base, exponent, m, RR, k0, storage);
  bn_wipe_stack(2048);
}
