/* ML-KEM kernels for x86-64 with AVX2 and BMI2: NTT and inverse in a kernel coefficient order,
 * the order permutation, 12-bit codecs, multiplication cache, base multiply-accumulate,
 * reduction, Montgomery conversion, compression codecs and rejection sampling. They are
 * compiled for AVX2 function by function, so the library still loads on any x86-64; callers
 * test the capability vector first. Apart from rejection sampling (public data), no branch or
 * address depends on the data. */

#include "internal.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <string.h>

// Runs ML-KEM polynomial arithmetic on sixteen 16-bit lanes at a time. The forward transform works
// in place on 256 coefficients and leaves each half of 128 in kernel order, where vector k, lane l
// holds entry 8l + k. The multiplication cache, base multiply-accumulate, 12-bit codecs and
// inverse transform use that order, and the inverse ends in index order. Twiddles, their
// companions and the reversal tables come from the array qdata at offsets fixed in the code. Sums
// are largely left unreduced, so a routine depends on the range its input arrives in;
// mlkem_reduce_avx2_asm brings values to 0..q-1.
#define MLKEM_AVX2 __attribute__((target("avx2,bmi2,popcnt")))
// An always_inline helper can only be inlined into a function that enables at least the same
// target features, so this set must stay within the one in MLKEM_AVX2.
#define MLKEM_AVX2_INLINE static inline __attribute__((always_inline, target("avx2,bmi2")))

typedef __m256i v256;

// Aligned access: the address must be a multiple of 32 bytes, or the instruction faults. This
// binds the callers' coefficient arrays as well as qdata.
MLKEM_AVX2_INLINE v256 mlk_load(const int16_t *p) { return _mm256_load_si256((const v256 *)p); }
MLKEM_AVX2_INLINE void mlk_store(int16_t *p, v256 v) { _mm256_store_si256((v256 *)p, v); }
MLKEM_AVX2_INLINE v256 mlk_q(void) { return _mm256_set1_epi16(MLKEM_Q); }

/* Montgomery product with a twiddle row z and its companion row zc. */
MLKEM_AVX2_INLINE v256 mlk_mont(v256 x, v256 z, v256 zc) {
  // zc is z * q^-1 mod 2^16, so lo * q has the same low 16 bits as x * z. Subtracting the high
  // halves is then exact and gives x * z * 2^-16 mod q. The result stays below q in magnitude for
  // any 16-bit x when |z| < q.
  const v256 lo = _mm256_mullo_epi16(x, zc);
  const v256 hi = _mm256_mulhi_epi16(x, z);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(lo, mlk_q()));
}

/* Montgomery product of two data vectors. */
MLKEM_AVX2_INLINE v256 mlk_mont_data(v256 a, v256 y) {
  // -3327 is q^-1 mod 2^16: 3329 * -3327 = -169 * 65536 + 1. Neither factor has a precomputed
  // companion here, so it is formed on the fly, at the price of one more multiplication than
  // mlk_mont.
  const v256 a_qinv = _mm256_mullo_epi16(a, _mm256_set1_epi16(-3327));
  const v256 lo = _mm256_mullo_epi16(a_qinv, y);
  return _mm256_sub_epi16(_mm256_mulhi_epi16(a, y), _mm256_mulhi_epi16(lo, mlk_q()));
}

/* x - q * floor(x * 20159 / 2^26): a representative in 0..q. */
MLKEM_AVX2_INLINE v256 mlk_barrett(v256 x) {
  // The high product already drops 16 bits, so a further shift by 10 completes the division by
  // 2^26. The multiplier is slightly above 2^26 / q, so negative multiples of q round one step too
  // far: x = -3329 gives t = -2 and the result 3329, not 0. Callers must accept q itself.
  v256 t = _mm256_mulhi_epi16(x, _mm256_set1_epi16(20159));
  t = _mm256_srai_epi16(t, 10);
  return _mm256_sub_epi16(x, _mm256_mullo_epi16(t, mlk_q()));
}

// Forward step: (a, b) becomes (a + z*b, a - z*b). The product is below q in magnitude, so a layer
// widens the range by less than q. Inputs below q therefore stay under 8q = 26632 after seven
// layers and fit 16 bits without any reduction.
MLKEM_AVX2_INLINE void mlk_butterfly(v256 *a, v256 *b, v256 z, v256 zc) {
  const v256 t = mlk_mont(*b, z, zc);
  *b = _mm256_sub_epi16(*a, t);
  *a = _mm256_add_epi16(*a, t);
}

// Inverse step without the halving, which the scaling in mlkem_invntt_avx2_asm makes up for. The
// difference is b - a, not a - b, because the mirrored twiddles passed in are the negated
// inverses. The sum may double in size, while the product falls back below q.
MLKEM_AVX2_INLINE void mlk_inv_butterfly(v256 *a, v256 *b, v256 z, v256 zc) {
  const v256 d = _mm256_sub_epi16(*b, *a);
  *a = _mm256_add_epi16(*a, *b);
  *b = mlk_mont(d, z, zc);
}

/* The four exchange stages. Each is its own inverse. */
MLKEM_AVX2_INLINE void mlk_shuffle8(v256 *a, v256 *b) {
  // Treats the two registers as a 2x2 matrix of 128-bit halves and transposes it: (a0 a1), (b0 b1)
  // becomes (a0 b0), (a1 b1).
  const v256 lo = _mm256_permute2x128_si256(*a, *b, 0x20);
  const v256 hi = _mm256_permute2x128_si256(*a, *b, 0x31);
  *a = lo;
  *b = hi;
}

MLKEM_AVX2_INLINE void mlk_shuffle4(v256 *a, v256 *b) {
  // The same transpose on 64-bit elements, done separately inside each 128-bit half.
  const v256 lo = _mm256_unpacklo_epi64(*a, *b);
  const v256 hi = _mm256_unpackhi_epi64(*a, *b);
  *a = lo;
  *b = hi;
}

MLKEM_AVX2_INLINE void mlk_shuffle2(v256 *a, v256 *b) {
  // There is no 32-bit unpack with this layout, so b's even elements are shifted up into the odd
  // places and merged with a's even ones; the second line does the reverse for the odd elements.
  const v256 lo = _mm256_blend_epi32(*a, _mm256_slli_epi64(*b, 32), 0xAA);
  const v256 hi = _mm256_blend_epi32(_mm256_srli_epi64(*a, 32), *b, 0xAA);
  *a = lo;
  *b = hi;
}

MLKEM_AVX2_INLINE void mlk_shuffle1(v256 *a, v256 *b) {
  const v256 lo = _mm256_blend_epi16(*a, _mm256_slli_epi32(*b, 16), 0xAA);
  const v256 hi = _mm256_blend_epi16(_mm256_srli_epi32(*a, 16), *b, 0xAA);
  *a = lo;
  *b = hi;
}

/* Standard order to kernel order for the eight vectors of one half (r holds vectors 0..7 in
 * and kernel vectors 0..7 out). */
MLKEM_AVX2_INLINE void mlk_to_kernel_order(v256 r[8]) {
  // Each exchange swaps one bit of the vector number with one bit of the lane number. After all
  // four stages, entry i of the half sits in vector i mod 8, lane i / 8. Entry 37, for example,
  // starts in vector 2, lane 5 and ends in vector 5, lane 4.
  mlk_shuffle8(&r[0], &r[4]);
  mlk_shuffle8(&r[1], &r[5]);
  mlk_shuffle8(&r[2], &r[6]);
  mlk_shuffle8(&r[3], &r[7]);
  mlk_shuffle4(&r[0], &r[2]);
  mlk_shuffle4(&r[1], &r[3]);
  mlk_shuffle4(&r[4], &r[6]);
  mlk_shuffle4(&r[5], &r[7]);
  mlk_shuffle2(&r[0], &r[1]);
  mlk_shuffle2(&r[2], &r[3]);
  mlk_shuffle2(&r[4], &r[5]);
  mlk_shuffle2(&r[6], &r[7]);
  /* Registers now hold C0..C7 at r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]; the last
   * stage pairs (C0, C4), (C1, C5), (C2, C6), (C3, C7) into kernel vectors 0..7. */
  v256 c0 = r[0], c1 = r[1], c2 = r[2], c3 = r[3], c4 = r[4], c5 = r[5], c6 = r[6], c7 = r[7];
  mlk_shuffle1(&c0, &c4);
  mlk_shuffle1(&c1, &c5);
  mlk_shuffle1(&c2, &c6);
  mlk_shuffle1(&c3, &c7);
  // Interleaving the two outputs of each pair puts neighbouring entries in neighbouring vectors,
  // so an even and odd coefficient of one degree-1 factor lie at the same lane of vectors 2n and
  // 2n + 1.
  r[0] = c0;
  r[1] = c4;
  r[2] = c1;
  r[3] = c5;
  r[4] = c2;
  r[5] = c6;
  r[6] = c3;
  r[7] = c7;
}

/* Kernel order back to standard order for one half. */
MLKEM_AVX2_INLINE void mlk_from_kernel_order(v256 r[8]) {
  // Undoes the steps of mlk_to_kernel_order in the opposite order. The odd-looking loading
  // sequence reverses its final interleaving; since each exchange is its own inverse, the same
  // helpers serve both ways.
  v256 c0 = r[0], c4 = r[1], c1 = r[2], c5 = r[3], c2 = r[4], c6 = r[5], c3 = r[6], c7 = r[7];
  mlk_shuffle1(&c0, &c4);
  mlk_shuffle1(&c1, &c5);
  mlk_shuffle1(&c2, &c6);
  mlk_shuffle1(&c3, &c7);
  r[0] = c0;
  r[1] = c1;
  r[2] = c2;
  r[3] = c3;
  r[4] = c4;
  r[5] = c5;
  r[6] = c6;
  r[7] = c7;
  mlk_shuffle2(&r[0], &r[1]);
  mlk_shuffle2(&r[2], &r[3]);
  mlk_shuffle2(&r[4], &r[5]);
  mlk_shuffle2(&r[6], &r[7]);
  mlk_shuffle4(&r[0], &r[2]);
  mlk_shuffle4(&r[1], &r[3]);
  mlk_shuffle4(&r[4], &r[6]);
  mlk_shuffle4(&r[5], &r[7]);
  mlk_shuffle8(&r[0], &r[4]);
  mlk_shuffle8(&r[1], &r[5]);
  mlk_shuffle8(&r[2], &r[6]);
  mlk_shuffle8(&r[3], &r[7]);
}

/* Layer 1 (len 128) through memory: vector w with vector w + 8. */
MLKEM_AVX2_INLINE void mlk_layer1(int16_t *p, const int16_t *qdata, int inverse) {
  /* Four copies of the twiddle, broadcast as one 64-bit value. */
  const v256 zc = _mm256_broadcastq_epi64(_mm_loadl_epi64((const __m128i *)(qdata + 32)));
  const v256 z = _mm256_broadcastq_epi64(_mm_loadl_epi64((const __m128i *)(qdata + 36)));
  // Four pairs at a time keep the eight data vectors in registers. This layer has a single block,
  // so its mirrored twiddle is the same one and both directions share z and zc.
  for (int part = 0; part < 2; part++) {
    v256 a[4], b[4];
    for (int i = 0; i < 4; i++) {
      a[i] = mlk_load(p + 16 * (4 * part + i));
      b[i] = mlk_load(p + 16 * (4 * part + i + 8));
    }
    for (int i = 0; i < 4; i++) {
      if (inverse) {
        mlk_inv_butterfly(&a[i], &b[i], z, zc);
      } else {
        mlk_butterfly(&a[i], &b[i], z, zc);
      }
    }
    for (int i = 0; i < 4; i++) {
      mlk_store(p + 16 * (4 * part + i), a[i]);
      mlk_store(p + 16 * (4 * part + i + 8), b[i]);
    }
  }
}

// Transforms in place from index order to kernel order. Only layer 1 crosses the two halves, so
// after it each half is finished on its own with eight registers. The exchanges bring partners
// that are closer than 16 entries apart into separate vectors.
MLKEM_AVX2 void mlkem_ntt_avx2_asm(int16_t *p, const int16_t *qdata) {
  mlk_layer1(p, qdata, 0);
  for (int h = 0; h < 2; h++) {
    int16_t *half = p + 128 * h;
    // Each half owns 224 table entries: seven pairs of 16-entry rows, with one pair for each of
    // layers 2 to 6 and two for layer 7.
    const int16_t *tw = qdata + 48 + 224 * h;
    v256 r[8];
    for (int v = 0; v < 8; v++) {
      r[v] = mlk_load(half + 16 * v);
    }
// Expands to two arguments, the twiddle row and then its companion, although the companion comes
// first in the table. Swapping them would give wrong products without a compile error.
#define ROW(off) mlk_load(tw + (off) + 16), mlk_load(tw + (off))
    /* Layer 2 (len 64): vectors v and v + 4. */
    for (int v = 0; v < 4; v++) {
      mlk_butterfly(&r[v], &r[v + 4], ROW(0));
    }
    /* Layer 3 (len 32), after exchanging 128-bit halves. */
    mlk_shuffle8(&r[0], &r[4]);
    mlk_shuffle8(&r[1], &r[5]);
    mlk_shuffle8(&r[2], &r[6]);
    mlk_shuffle8(&r[3], &r[7]);
    // The exchange moved the index bit worth 32 into the vector number, so partners are now two
    // registers apart while one twiddle covers a whole 128-bit half.
    mlk_butterfly(&r[0], &r[2], ROW(32));
    mlk_butterfly(&r[1], &r[3], ROW(32));
    mlk_butterfly(&r[4], &r[6], ROW(32));
    mlk_butterfly(&r[5], &r[7], ROW(32));
    /* Layer 4 (len 16), after exchanging 64-bit quarters. */
    mlk_shuffle4(&r[0], &r[2]);
    mlk_shuffle4(&r[1], &r[3]);
    mlk_shuffle4(&r[4], &r[6]);
    mlk_shuffle4(&r[5], &r[7]);
    mlk_butterfly(&r[0], &r[1], ROW(64));
    mlk_butterfly(&r[2], &r[3], ROW(64));
    mlk_butterfly(&r[4], &r[5], ROW(64));
    mlk_butterfly(&r[6], &r[7], ROW(64));
    /* Layer 5 (len 8), after exchanging 32-bit pieces. */
    mlk_shuffle2(&r[0], &r[1]);
    mlk_shuffle2(&r[2], &r[3]);
    mlk_shuffle2(&r[4], &r[5]);
    mlk_shuffle2(&r[6], &r[7]);
    mlk_butterfly(&r[0], &r[4], ROW(96));
    mlk_butterfly(&r[1], &r[5], ROW(96));
    mlk_butterfly(&r[2], &r[6], ROW(96));
    mlk_butterfly(&r[3], &r[7], ROW(96));
    /* Layer 6 (len 4), after exchanging 16-bit entries: now in kernel order. */
    v256 d[8];
    // Pairs r[v] with r[v + 4] and places the results next to each other, which gives the same
    // interleaving as mlk_to_kernel_order.
    d[0] = r[0], d[1] = r[4];
    mlk_shuffle1(&d[0], &d[1]);
    d[2] = r[1], d[3] = r[5];
    mlk_shuffle1(&d[2], &d[3]);
    d[4] = r[2], d[5] = r[6];
    mlk_shuffle1(&d[4], &d[5]);
    d[6] = r[3], d[7] = r[7];
    mlk_shuffle1(&d[6], &d[7]);
    for (int v = 0; v < 4; v++) {
      mlk_butterfly(&d[v], &d[v + 4], ROW(128));
    }
    /* Layer 7 (len 2): vectors v and v + 2. */
    mlk_butterfly(&d[0], &d[2], ROW(160));
    mlk_butterfly(&d[1], &d[3], ROW(160));
    // Layer 7 has 32 blocks in this half, two for each lane, so vectors 4 to 7 need a second pair
    // of rows.
    mlk_butterfly(&d[4], &d[6], ROW(192));
    mlk_butterfly(&d[5], &d[7], ROW(192));
#undef ROW
    for (int v = 0; v < 8; v++) {
      mlk_store(half + 16 * v, d[v]);
    }
  }
}

/* Row reversals for the inverse, which walks the other half's twiddles backwards. */
MLKEM_AVX2_INLINE v256 mlk_rev16(v256 x, const int16_t *qdata) {
  // The byte shuffle cannot cross 128-bit halves, so it reverses the eight entries in each half
  // and the next line swaps the halves.
  x = _mm256_shuffle_epi8(x, mlk_load(qdata));
  return _mm256_permute2x128_si256(x, x, 0x01);
}
MLKEM_AVX2_INLINE v256 mlk_rev32(v256 x, const int16_t *qdata) {
  // In layer 5 both lanes of a 32-bit piece share a twiddle, so reversing the eight pieces is
  // enough. The wider reversals below follow the same reasoning for layers 4 and 3.
  return _mm256_permutevar8x32_epi32(x, mlk_load(qdata + 16));
}
MLKEM_AVX2_INLINE v256 mlk_rev64(v256 x) { return _mm256_permute4x64_epi64(x, 0x1B); }
MLKEM_AVX2_INLINE v256 mlk_rev128(v256 x) { return _mm256_permute2x128_si256(x, x, 0x01); }

MLKEM_AVX2 void mlkem_invntt_avx2_asm(int16_t *p, const int16_t *qdata) {
  // 1441 is 2^32 / 128 mod q. A Montgomery product with it divides by 128, which the unhalved
  // butterflies require, and leaves a factor 2^16 that cancels the 2^-16 from base multiplication.
  // fc is the companion, 1441 * -3327 mod 2^16.
  const v256 f = _mm256_set1_epi16(1441), fc = _mm256_set1_epi16(-10079);
  for (int h = 0; h < 2; h++) {
    int16_t *half = p + 128 * h;
    // Block j of n uses the twiddle of block n-1-j, so each half reads the rows of the other half,
    // in reverse.
    const int16_t *tw = qdata + 48 + 224 * (1 - h);
    v256 d[8], r[8];
    for (int v = 0; v < 8; v++) {
      // Scaling first also shrinks the input: any 16-bit value comes out below about 2385 in
      // magnitude, which gives the following sums their headroom.
      d[v] = mlk_mont(mlk_load(half + 16 * v), f, fc);
    }
    /* Layer 7 (len 2). */
    {
      // Both the order of the two rows and the order inside each row are reversed, so the last row
      // at offset 192 serves vectors 0 to 3.
      const v256 zo = mlk_rev16(mlk_load(tw + 208), qdata), zoc = mlk_rev16(mlk_load(tw + 192), qdata);
      const v256 ze = mlk_rev16(mlk_load(tw + 176), qdata), zec = mlk_rev16(mlk_load(tw + 160), qdata);
      mlk_inv_butterfly(&d[0], &d[2], zo, zoc);
      mlk_inv_butterfly(&d[1], &d[3], zo, zoc);
      mlk_inv_butterfly(&d[4], &d[6], ze, zec);
      mlk_inv_butterfly(&d[5], &d[7], ze, zec);
    }
    /* Layer 6 (len 4). */
    {
      const v256 z = mlk_rev16(mlk_load(tw + 144), qdata), zc = mlk_rev16(mlk_load(tw + 128), qdata);
      for (int v = 0; v < 4; v++) {
        mlk_inv_butterfly(&d[v], &d[v + 4], z, zc);
      }
    }
    /* Back to the exchange layout of layer 5. */
    r[0] = d[0], r[4] = d[1];
    mlk_shuffle1(&r[0], &r[4]);
    r[1] = d[2], r[5] = d[3];
    mlk_shuffle1(&r[1], &r[5]);
    r[2] = d[4], r[6] = d[5];
    mlk_shuffle1(&r[2], &r[6]);
    r[3] = d[6], r[7] = d[7];
    mlk_shuffle1(&r[3], &r[7]);
    {
      const v256 z = mlk_rev32(mlk_load(tw + 112), qdata), zc = mlk_rev32(mlk_load(tw + 96), qdata);
      for (int v = 0; v < 4; v++) {
        mlk_inv_butterfly(&r[v], &r[v + 4], z, zc);
      }
      // Vector 0 has collected sums in three layers and may reach 8 * 2385 = 19080; another
      // doubling would pass 32767. Reducing it after this and each later layer of the half keeps
      // every sum within 8q = 26632. The other vectors contain recent products and need no
      // reduction.
      r[0] = mlk_barrett(r[0]);
    }
    mlk_shuffle2(&r[0], &r[1]);
    mlk_shuffle2(&r[2], &r[3]);
    mlk_shuffle2(&r[4], &r[5]);
    mlk_shuffle2(&r[6], &r[7]);
    {
      const v256 z = mlk_rev64(mlk_load(tw + 80)), zc = mlk_rev64(mlk_load(tw + 64));
      mlk_inv_butterfly(&r[0], &r[1], z, zc);
      mlk_inv_butterfly(&r[2], &r[3], z, zc);
      mlk_inv_butterfly(&r[4], &r[5], z, zc);
      mlk_inv_butterfly(&r[6], &r[7], z, zc);
      r[0] = mlk_barrett(r[0]);
    }
    mlk_shuffle4(&r[0], &r[2]);
    mlk_shuffle4(&r[1], &r[3]);
    mlk_shuffle4(&r[4], &r[6]);
    mlk_shuffle4(&r[5], &r[7]);
    {
      const v256 z = mlk_rev128(mlk_load(tw + 48)), zc = mlk_rev128(mlk_load(tw + 32));
      mlk_inv_butterfly(&r[0], &r[2], z, zc);
      mlk_inv_butterfly(&r[1], &r[3], z, zc);
      mlk_inv_butterfly(&r[4], &r[6], z, zc);
      mlk_inv_butterfly(&r[5], &r[7], z, zc);
      r[0] = mlk_barrett(r[0]);
    }
    mlk_shuffle8(&r[0], &r[4]);
    mlk_shuffle8(&r[1], &r[5]);
    mlk_shuffle8(&r[2], &r[6]);
    mlk_shuffle8(&r[3], &r[7]);
    {
      // Layer 2 has one twiddle for the whole half, so its row reads the same in both directions
      // and needs no reversal.
      const v256 z = mlk_load(tw + 16), zc = mlk_load(tw);
      for (int v = 0; v < 4; v++) {
        mlk_inv_butterfly(&r[v], &r[v + 4], z, zc);
      }
      r[0] = mlk_barrett(r[0]);
    }
    for (int v = 0; v < 8; v++) {
      mlk_store(half + 16 * v, r[v]);
    }
  }
  // Layer 1 joins the halves, so both must be stored first. Its sums may still reach 8q in
  // magnitude; a caller that needs canonical values must reduce afterwards.
  mlk_layer1(p, qdata, 1);
}

// Only reorders, for coefficients that were produced in index order but already belong to the NTT
// domain. Running it twice does not restore the input, as the permutation is not its own inverse.
MLKEM_AVX2 void mlkem_nttunpack_avx2_asm(int16_t *p) {
  for (int h = 0; h < 2; h++) {
    v256 r[8];
    for (int v = 0; v < 8; v++) {
      r[v] = mlk_load(p + 128 * h + 16 * v);
    }
    mlk_to_kernel_order(r);
    for (int v = 0; v < 8; v++) {
      mlk_store(p + 128 * h + 16 * v, r[v]);
    }
  }
}

/* Sixteen 12-bit fields from the 24 bytes at a, read with two loads that end at byte 23. */
MLKEM_AVX2_INLINE v256 mlk_decode12(const uint8_t *a) {
  // The second load starts at byte 8, not 12, so that it ends at byte 23. The upper half of ctl
  // makes up for this by starting at index 4, which is byte 12 of the input.
  const v256 bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)a)),
      _mm_loadu_si128((const __m128i *)(a + 8)), 1);
  const v256 ctl = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,  //
                                    4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
  // Three bytes become two overlapping words. For 34 12 AB the words are 0x1234 and 0xAB12;
  // masking the first gives 0x234 and shifting the second gives 0xAB1.
  const v256 w = _mm256_shuffle_epi8(bytes, ctl);
  const v256 even = _mm256_and_si256(w, _mm256_set1_epi16(0x0FFF));
  const v256 odd = _mm256_srli_epi16(w, 4);
  return _mm256_blend_epi16(even, odd, 0xAA);
}

/* Sixteen values below 4096 into 24 bytes at r. */
MLKEM_AVX2_INLINE void mlk_encode12(uint8_t *r, v256 x) {
  // Joins two neighbours as x0 + 4096 * x1 in 32 bits: 0x234 and 0xAB1 give 0xAB1234. The
  // multiply-add is signed, so a negative or larger lane would spill into its neighbour's bits.
  const v256 pairs = _mm256_madd_epi16(x, _mm256_set1_epi32(1 | (4096 << 16)));
  const v256 ctl = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                    0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const v256 packed = _mm256_shuffle_epi8(pairs, ctl);
  const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
  // Each half holds 12 packed bytes, written as 8 + 4, so exactly 24 bytes are touched and the
  // last group does not run past the output.
  _mm_storel_epi64((__m128i *)r, lo);
  const uint32_t lo_tail = (uint32_t)_mm_extract_epi32(lo, 2);
  memcpy(r + 8, &lo_tail, 4);
  _mm_storel_epi64((__m128i *)(r + 12), hi);
  const uint32_t hi_tail = (uint32_t)_mm_extract_epi32(hi, 2);
  memcpy(r + 20, &hi_tail, 4);
}

// Unpacks index-ordered fields and stores them in kernel order. Values from q to 4095 are kept as
// they are; nothing here rejects or reduces them.
MLKEM_AVX2 void mlkem_nttfrombytes_avx2_asm(int16_t *r, const uint8_t *a) {
  for (int h = 0; h < 2; h++) {
    v256 x[8];
    for (int v = 0; v < 8; v++) {
      x[v] = mlk_decode12(a + 192 * h + 24 * v);
    }
    mlk_to_kernel_order(x);
    for (int v = 0; v < 8; v++) {
      mlk_store(r + 128 * h + 16 * v, x[v]);
    }
  }
}

// The input must already be in 0..q-1 for a canonical encoding, since mlk_encode12 does not
// reduce. The coefficients themselves are left unchanged.
MLKEM_AVX2 void mlkem_ntttobytes_avx2_asm(uint8_t *r, const int16_t *a) {
  for (int h = 0; h < 2; h++) {
    v256 x[8];
    for (int v = 0; v < 8; v++) {
      x[v] = mlk_load(a + 128 * h + 16 * v);
    }
    mlk_from_kernel_order(x);
    for (int v = 0; v < 8; v++) {
      mlk_encode12(r + 192 * h + 24 * v, x[v]);
    }
  }
}

MLKEM_AVX2 void mlkem_poly_mulcache_compute_avx2_asm(int16_t *c, const int16_t *b,
                                                     const int16_t *qdata) {
  for (int cv = 0; cv < 8; cv++) {
    // Caches each odd coefficient of b times its twiddle. The two factors that share a lane in
    // neighbouring vector pairs have opposite twiddles, so both use row cv / 2 and mlk_basemul_acc
    // supplies the sign.
    const v256 z = mlk_load(qdata + 496 + 16 * (cv / 2));
    const v256 zc = mlk_load(qdata + 560 + 16 * (cv / 2));
    mlk_store(c + 16 * cv, mlk_mont(mlk_load(b + 16 * (2 * cv + 1)), z, zc));
  }
}

MLKEM_AVX2_INLINE void mlk_basemul_acc(int16_t *r, const int16_t *a, const int16_t *b,
                                       const int16_t *bc, int k) {
  // For each pair computes (a0 + a1 X)(b0 + b1 X) modulo X^2 minus the twiddle, using the cached
  // b1 product, and sums over k polynomials. With |a| < 4096 and |b| within 8q each product stays
  // below q, so for k = 4 the eight products per lane stay under 8q and fit. The result carries a
  // factor 2^-16.
  for (int j = 0; j < k; j++) {
    const int16_t *aj = a + 256 * j, *bj = b + 256 * j, *cj = bc + 128 * j;
    for (int c = 0; c < 8; c++) {
      const int h = c / 4, u = c % 4;
      const int v0 = 8 * h + 2 * u;
      const v256 a0 = mlk_load(aj + 16 * v0), a1 = mlk_load(aj + 16 * (v0 + 1));
      const v256 b0 = mlk_load(bj + 16 * v0), b1 = mlk_load(bj + 16 * (v0 + 1));
      const v256 w = mlk_load(cj + 16 * c);
      const v256 p00 = mlk_mont_data(a0, b0), p1w = mlk_mont_data(a1, w);
      // Odd pairs have the negated twiddle, so the cached product is subtracted.
      v256 e = (u & 1) ? _mm256_sub_epi16(p00, p1w) : _mm256_add_epi16(p00, p1w);
      v256 o = _mm256_add_epi16(mlk_mont_data(a0, b1), mlk_mont_data(a1, b0));
      // The first polynomial overwrites r, so the caller need not clear it.
      if (j > 0) {
        e = _mm256_add_epi16(e, mlk_load(r + 16 * v0));
        o = _mm256_add_epi16(o, mlk_load(r + 16 * (v0 + 1)));
      }
      mlk_store(r + 16 * v0, e);
      mlk_store(r + 16 * (v0 + 1), o);
    }
  }
}

MLKEM_AVX2 void mlkem_polyvec_basemul_acc_montgomery_cached_k2_avx2_asm(int16_t *r,
                                                                        const int16_t *a,
                                                                        const int16_t *b,
                                                                        const int16_t *bc) {
  mlk_basemul_acc(r, a, b, bc, 2);
}

MLKEM_AVX2 void mlkem_polyvec_basemul_acc_montgomery_cached_k3_avx2_asm(int16_t *r,
                                                                        const int16_t *a,
                                                                        const int16_t *b,
                                                                        const int16_t *bc) {
  mlk_basemul_acc(r, a, b, bc, 3);
}

MLKEM_AVX2 void mlkem_polyvec_basemul_acc_montgomery_cached_k4_avx2_asm(int16_t *r,
                                                                        const int16_t *a,
                                                                        const int16_t *b,
                                                                        const int16_t *bc) {
  mlk_basemul_acc(r, a, b, bc, 4);
}

MLKEM_AVX2 void mlkem_reduce_avx2_asm(int16_t *p) {
  for (int v = 0; v < 16; v++) {
    // mlk_barrett yields 0..q, and after subtracting q the range is -q..0. The next line adds q
    // back where the sign is set, so both 0 and q end at 0 while 3328 stays 3328.
    v256 x = _mm256_sub_epi16(mlk_barrett(mlk_load(p + 16 * v)), mlk_q());
    x = _mm256_add_epi16(x, _mm256_and_si256(_mm256_srai_epi16(x, 15), mlk_q()));
    mlk_store(p + 16 * v, x);
  }
}

MLKEM_AVX2 void mlkem_tomont_avx2_asm(int16_t *p) {
  // 1353 is 2^32 mod q, so the Montgomery product leaves x * 2^16 mod q, signed and below q in
  // magnitude. 20553 is its companion.
  const v256 z = _mm256_set1_epi16(1353), zc = _mm256_set1_epi16(20553);
  for (int v = 0; v < 16; v++) {
    mlk_store(p + 16 * v, mlk_mont(mlk_load(p + 16 * v), z, zc));
  }
}

/* Compress_d of sixteen lanes in 0..q-1. */
MLKEM_AVX2_INLINE v256 mlk_compress_lanes(v256 x, int d) {
  if (d <= 5) {
    // t is about x * 1024 / q, and the rounding multiply divides it by 2^(10-d). For d = 4, x =
    // 1665 gives t = 512 and y = 8; x = 3328 gives t = 1023 and y = 16, which the mask wraps to 0.
    const v256 t = _mm256_mulhi_epi16(x, _mm256_set1_epi16(20159));
    const v256 y = _mm256_mulhrs_epi16(t, _mm256_set1_epi16((int16_t)(1 << (d + 5))));
    return _mm256_and_si256(y, _mm256_set1_epi16((int16_t)((1 << d) - 1)));
  }
  // Ten bits of quotient are too few for d = 10 and 11, so h approximates x * 8192 / q instead. 8x
  // is at most 26624, which still fits a signed lane.
  v256 h = _mm256_mulhi_epi16(_mm256_slli_epi16(x, 3), _mm256_set1_epi16(20159));
  // 30200 is 8 * 20159 mod 2^16, so l is the fraction that the high product dropped. The
  // multiplier is slightly too large; a fraction below a bound that grows with x marks a quotient
  // that may have been pushed over an integer.
  const v256 l = _mm256_mullo_epi16(x, _mm256_set1_epi16(30200));
  const v256 bound = _mm256_add_epi16(x, _mm256_set1_epi16(d == 10 ? 15 : 36));
  /* All ones where l >= bound (unsigned); h drops by one where l < bound. */
  const v256 ge = _mm256_cmpeq_epi16(_mm256_max_epu16(l, bound), l);
  h = _mm256_add_epi16(h, _mm256_xor_si256(ge, _mm256_set1_epi16(-1)));
  // Divides by 2^(13-d) with rounding. For x = 0 the correction leaves h = -1, which still rounds
  // to 0. For d = 10, x = 1665 gives h = 4097 and y = 512.
  const v256 y = _mm256_mulhrs_epi16(h, _mm256_set1_epi16((int16_t)(1 << (d + 2))));
  return _mm256_and_si256(y, _mm256_set1_epi16((int16_t)((1 << d) - 1)));
}

/* Packs sixteen d-bit lanes into 2d bytes at r: pairs into 32 bits, then 64, then 128. The
 * table holds the 32-bit left shifts, the 64-bit left shifts and the 64-bit right shifts. */
MLKEM_AVX2_INLINE void mlk_pack_lanes(uint8_t *r, v256 y, int d, const uint8_t *table) {
  v256 x = _mm256_madd_epi16(y, _mm256_set1_epi32(1 | (1 << (16 + d))));
  x = _mm256_sllv_epi32(x, _mm256_load_si256((const v256 *)table));
  // Closes the gap between the two 2d-bit pairs of each 64-bit element, a shift of 12 for d = 10,
  // leaving 4d adjacent bits.
  x = _mm256_srli_epi64(x, 32 - 2 * d);
  const v256 s = _mm256_sllv_epi64(x, _mm256_load_si256((const v256 *)(table + 32)));
  const v256 hi = _mm256_srlv_epi64(x, _mm256_load_si256((const v256 *)(table + 64)));
  // Joins the two 4d-bit pieces of each 128-bit half. The blend keeps the lower piece, the byte
  // shift brings down the part of the upper piece that fits beside it, and hi holds what spills
  // past bit 63.
  x = _mm256_or_si256(_mm256_blend_epi32(s, _mm256_setzero_si256(), 0xCC),
                      _mm256_or_si256(_mm256_bsrli_epi128(s, 8), hi));
  uint8_t lanes[32];
  _mm256_storeu_si256((v256 *)lanes, x);
  // Only d bytes of each half are meaningful. Copying through a buffer writes exactly 2d bytes, so
  // the last vector stays inside the 32d-byte output.
  memcpy(r, lanes, (size_t)d);
  memcpy(r + d, lanes + 16, (size_t)d);
}

MLKEM_AVX2_INLINE void mlk_compress_poly(uint8_t *r, const int16_t *a, int d,
                                         const uint8_t *table) {
  for (int v = 0; v < 16; v++) {
    mlk_pack_lanes(r + 2 * d * v, mlk_compress_lanes(mlk_load(a + 16 * v), d), d, table);
  }
}

/* Eight d-bit fields at group offset g*d, read with a 16-byte load that ends inside the 32d
 * input bytes; the table holds the byte gather (0x80 marks a zero byte) and the 32-bit right
 * shifts. Returns Decompress_d of the eight fields in 32-bit lanes. */
MLKEM_AVX2_INLINE v256 mlk_decompress_group(const uint8_t *a, int g, int d,
                                            const uint8_t *table) {
  const int start = g * d;
  // Near the end the load moves back to stay in bounds. For d = 10 and g = 31, start is 310 and
  // the load begins at 304.
  const int load = start + 16 <= 32 * d ? start : 32 * d - 16;
  const v256 bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(a + load)));
  // Adding the distance moved back keeps the gather on the right bytes. It is at most 12 (d = 4, g
  // = 31), so 0x80 markers keep their top bit and still produce zero.
  const v256 ctl = _mm256_add_epi8(_mm256_load_si256((const v256 *)table),
                                   _mm256_set1_epi8((char)(start - load)));
  v256 y = _mm256_shuffle_epi8(bytes, ctl);
  y = _mm256_srlv_epi32(y, _mm256_load_si256((const v256 *)(table + 32)));
  y = _mm256_and_si256(y, _mm256_set1_epi32((1 << d) - 1));
  // Needs 32-bit lanes: 2047 * 3329 is far beyond 16 bits. Adding half of 2^d before the shift
  // rounds to nearest.
  y = _mm256_mullo_epi32(y, _mm256_set1_epi32(MLKEM_Q));
  y = _mm256_add_epi32(y, _mm256_set1_epi32(1 << (d - 1)));
  return _mm256_srli_epi32(y, d);
}

MLKEM_AVX2_INLINE void mlk_decompress_poly(int16_t *r, const uint8_t *a, int d,
                                           const uint8_t *table) {
  for (int v = 0; v < 16; v++) {
    const v256 lo = mlk_decompress_group(a, 2 * v, d, table);
    const v256 hi = mlk_decompress_group(a, 2 * v + 1, d, table);
    // The pack works within 128-bit halves and yields quarters in the order lo, hi, lo, hi; 0xD8
    // swaps the middle two to restore index order.
    const v256 packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    _mm256_storeu_si256((v256 *)(r + 16 * v), packed);
  }
}

// d is a literal here, so the always-inlined helpers see a constant and their choices on d can be
// settled at compile time.
#define MLKEM_DEFINE_CODEC_KERNELS(d)                                                     \
  MLKEM_AVX2 void mlkem_poly_compress_d##d##_avx2_asm(uint8_t *r, const int16_t *a,       \
                                                      const uint8_t *table) {             \
    mlk_compress_poly(r, a, d, table);                                                    \
  }                                                                                       \
  MLKEM_AVX2 void mlkem_poly_decompress_d##d##_avx2_asm(int16_t *r, const uint8_t *a,     \
                                                        const uint8_t *table) {           \
    mlk_decompress_poly(r, a, d, table);                                                  \
  }

MLKEM_DEFINE_CODEC_KERNELS(4)
MLKEM_DEFINE_CODEC_KERNELS(5)
MLKEM_DEFINE_CODEC_KERNELS(10)
MLKEM_DEFINE_CODEC_KERNELS(11)

MLKEM_AVX2 unsigned mlkem_rej_uniform_avx2_asm(int16_t *r, const uint8_t *buf, unsigned buflen,
                                               const uint8_t *table) {
  // buflen must be a multiple of 12, because each round below reads 12 whole bytes. The return
  // value may be under 256, in which case the caller needs more input to fill the polynomial.
  if (buflen == 0) {
    return 0;
  }
  // A round starts with at most 255 accepted values and stores eight lanes, so it may write up to
  // index 262. The spare eight entries absorb that, which r could not.
  MLKEM_ALIGN int16_t out[MLKEM_N + 8];
  const __m128i ctl = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  const __m128i mask12 = _mm_set1_epi16(0x0FFF);
  const __m128i bound = _mm_set1_epi16(MLKEM_Q);
  unsigned count = 0;
  for (unsigned offset = 0; offset < buflen && count < MLKEM_N; offset += 12) {
    uint8_t group[16] = {0};
    // Going through a zero-filled 16-byte group lets the load take 16 bytes without reading past
    // the end of buf.
    memcpy(group, buf + offset, 12);
    const __m128i w = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)group), ctl);
    const __m128i even = _mm_and_si128(w, mask12);
    const __m128i odd = _mm_srli_epi16(w, 4);
    const __m128i cand = _mm_blend_epi16(even, odd, 0xAA);
    const __m128i accept = _mm_cmpgt_epi16(bound, cand);
    // The byte mask has two equal bits per lane, and the extraction keeps one. With lanes 0 and 2
    // accepted, 0x33 becomes 5, which selects the 16-byte shuffle at table + 80.
    const unsigned m = (unsigned)_pext_u32((uint32_t)_mm_movemask_epi8(accept), 0x5555);
    const __m128i moved =
        _mm_shuffle_epi8(cand, _mm_loadu_si128((const __m128i *)(table + 16 * m)));
    _mm_storeu_si128((__m128i *)(out + count), moved);
    // Advances only past the accepted lanes, so the next store overwrites the leftovers.
    count += (unsigned)_mm_popcnt_u32(m);
  }
  const unsigned n = count < MLKEM_N ? count : MLKEM_N;
  memcpy(r, out, n * sizeof(int16_t));
  return n;
}

#endif
