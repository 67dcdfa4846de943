/* AVX2 kernels of ML-DSA: the transforms, pointwise products, coefficient-wise rounding and
 * norm checks, z unpacking and the rejection samplers. Each function carries its own target
 * attribute, so the library still loads on any x86-64; callers test AVX2 before each call.
 *
 * NTT-domain outputs of the forward transform are in kernel order: each 64-coefficient block
 * is the transpose of the 8 x 8 matrix whose rows are its vectors of eight coefficients. */

#include <string.h>

#include "internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define AVX2 __attribute__((target("avx2,popcnt")))

/* Word offsets in mldsa_qdata. */
#define QD_Q 0
#define QD_QINV 8
#define QD_F_COMPANION 16
#define QD_F 24
#define QD_COMPANIONS 32
#define QD_SLOTS 328

/* The odd lanes moved down onto the even ones (a shuffle, off the multiply ports). */
static inline AVX2 __m256i odd_lanes(__m256i a) {
  return _mm256_castps_si256(_mm256_movehdup_ps(_mm256_castsi256_ps(a)));
}

/* A twiddle z with its companion z q^-1 mod 2^32, and both again in the even lanes of the odd
 * lanes' values. */
typedef struct {
  __m256i z, zq, zo, zqo;
} twiddle;

/* Montgomery product of b and a twiddle: m is the low half of b times the companion, and the
 * result the high half of b z less the high half of m q (their low halves agree). */
static inline AVX2 __m256i montmul_c(__m256i b, twiddle w, __m256i q) {
  const __m256i bo = odd_lanes(b);
  const __m256i me = _mm256_mul_epi32(_mm256_mul_epi32(b, w.zq), q);
  const __m256i mo = _mm256_mul_epi32(_mm256_mul_epi32(bo, w.zqo), q);
  const __m256i re = _mm256_sub_epi32(_mm256_mul_epi32(b, w.z), me);
  const __m256i ro = _mm256_sub_epi32(_mm256_mul_epi32(bo, w.zo), mo);
  return _mm256_blend_epi32(odd_lanes(re), ro, 0xAA);
}

/* Montgomery reduction of 64-bit sums held as even and odd lanes. */
static inline AVX2 __m256i montred64(__m256i even, __m256i odd, __m256i qinv, __m256i q) {
  const __m256i me = _mm256_mul_epi32(even, qinv);
  const __m256i mo = _mm256_mul_epi32(odd, qinv);
  const __m256i re = _mm256_sub_epi64(even, _mm256_mul_epi32(me, q));
  const __m256i ro = _mm256_sub_epi64(odd, _mm256_mul_epi32(mo, q));
  return _mm256_blend_epi32(_mm256_srli_epi64(re, 32), ro, 0xAA);
}

static inline AVX2 void transpose8(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i s0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i s1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i s2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i s3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i s4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i s5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i s6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i s7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(s0, s4, 0x20);
  r[4] = _mm256_permute2x128_si256(s0, s4, 0x31);
  r[1] = _mm256_permute2x128_si256(s1, s5, 0x20);
  r[5] = _mm256_permute2x128_si256(s1, s5, 0x31);
  r[2] = _mm256_permute2x128_si256(s2, s6, 0x20);
  r[6] = _mm256_permute2x128_si256(s2, s6, 0x31);
  r[3] = _mm256_permute2x128_si256(s3, s7, 0x20);
  r[7] = _mm256_permute2x128_si256(s3, s7, 0x31);
}

/* Twiddle slot s broadcast to all lanes, or the eight slots from s as a vector. */
static inline AVX2 twiddle tw_bcast(const int32_t *qdata, int s) {
  twiddle t;
  t.z = t.zo = _mm256_set1_epi32(qdata[QD_SLOTS + s]);
  t.zq = t.zqo = _mm256_set1_epi32(qdata[QD_COMPANIONS + s]);
  return t;
}

static inline AVX2 twiddle tw_lanes(__m256i z, __m256i zq) {
  twiddle t = {z, zq, odd_lanes(z), odd_lanes(zq)};
  return t;
}

static inline AVX2 twiddle tw_vec(const int32_t *qdata, int s) {
  return tw_lanes(_mm256_loadu_si256((const __m256i *)(qdata + QD_SLOTS + s)),
                  _mm256_loadu_si256((const __m256i *)(qdata + QD_COMPANIONS + s)));
}

/* Cooley-Tukey: t = b z; b = a - t; a = a + t. */
static inline AVX2 void ct(__m256i *a, __m256i *b, twiddle w, __m256i q) {
  const __m256i t = montmul_c(*b, w, q);
  *b = _mm256_sub_epi32(*a, t);
  *a = _mm256_add_epi32(*a, t);
}

/* Gentleman-Sande: a = a + b; b = (b - a) z. */
static inline AVX2 void gs(__m256i *a, __m256i *b, twiddle w, __m256i q) {
  const __m256i d = _mm256_sub_epi32(*b, *a);
  *a = _mm256_add_epi32(*a, *b);
  *b = montmul_c(d, w, q);
}

/* The 1-based index k of the forward transform's twiddle, as a broadcast slot: layers 128, 64
 * and 32 have their own slots; layers 16 and 8 take the first slot holding their twiddle. */
static inline int slot_of_k(int k) {
  if (k < 8) {
    return k;
  }
  if (k < 16) {
    return 8 + 4 * (k - 8);
  }
  return 40 + 2 * (k - 16);
}

AVX2 void mldsa_ntt_avx2_asm(int32_t *a, const int32_t *qdata) {
  const __m256i q = _mm256_load_si256((const __m256i *)(qdata + QD_Q));
  __m256i *v = (__m256i *)a;
  /* len 128 and 64 across the whole polynomial, four columns of eight vectors. */
  for (int c = 0; c < 4; c++) {
    __m256i r[8];
    for (int j = 0; j < 8; j++) {
      r[j] = _mm256_load_si256(&v[c + 4 * j]);
    }
    const twiddle z1 = tw_bcast(qdata, 1), z2 = tw_bcast(qdata, 2), z3 = tw_bcast(qdata, 3);
    for (int j = 0; j < 4; j++) {
      ct(&r[j], &r[j + 4], z1, q);
    }
    ct(&r[0], &r[2], z2, q);
    ct(&r[1], &r[3], z2, q);
    ct(&r[4], &r[6], z3, q);
    ct(&r[5], &r[7], z3, q);
    for (int j = 0; j < 8; j++) {
      _mm256_store_si256(&v[c + 4 * j], r[j]);
    }
  }
  for (int b = 0; b < 4; b++) {
    __m256i r[8];
    for (int j = 0; j < 8; j++) {
      r[j] = _mm256_load_si256(&v[8 * b + j]);
    }
    const twiddle z32 = tw_bcast(qdata, 4 + b);
    for (int j = 0; j < 4; j++) {
      ct(&r[j], &r[j + 4], z32, q);
    }
    const twiddle z16a = tw_bcast(qdata, slot_of_k(8 + 2 * b));
    const twiddle z16b = tw_bcast(qdata, slot_of_k(9 + 2 * b));
    ct(&r[0], &r[2], z16a, q);
    ct(&r[1], &r[3], z16a, q);
    ct(&r[4], &r[6], z16b, q);
    ct(&r[5], &r[7], z16b, q);
    for (int g = 0; g < 4; g++) {
      ct(&r[2 * g], &r[2 * g + 1], tw_bcast(qdata, slot_of_k(16 + 4 * b + g)), q);
    }
    /* Register l now holds, in lane i, coefficient 8 i + l of the block. */
    transpose8(r);
    const twiddle z4 = tw_vec(qdata, 72 + 8 * b);
    for (int j = 0; j < 4; j++) {
      ct(&r[j], &r[j + 4], z4, q);
    }
    const twiddle z2e = tw_vec(qdata, 104 + 8 * b), z2o = tw_vec(qdata, 136 + 8 * b);
    ct(&r[0], &r[2], z2e, q);
    ct(&r[1], &r[3], z2e, q);
    ct(&r[4], &r[6], z2o, q);
    ct(&r[5], &r[7], z2o, q);
    for (int g = 0; g < 4; g++) {
      ct(&r[2 * g], &r[2 * g + 1], tw_vec(qdata, 168 + 32 * g + 8 * b), q);
    }
    for (int j = 0; j < 8; j++) {
      _mm256_store_si256(&v[8 * b + j], r[j]);
    }
  }
}

/* The inverse takes the forward twiddles of the mirrored group: at every layer group g of G
 * uses the twiddle of forward group G - 1 - g, so lane i reads entry 7 - i of the vector of
 * block 3 - b. */
static inline AVX2 twiddle tw_vec_rev(const int32_t *qdata, int s) {
  const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i z = _mm256_loadu_si256((const __m256i *)(qdata + QD_SLOTS + s));
  const __m256i zq = _mm256_loadu_si256((const __m256i *)(qdata + QD_COMPANIONS + s));
  return tw_lanes(_mm256_permutevar8x32_epi32(z, rev), _mm256_permutevar8x32_epi32(zq, rev));
}

AVX2 void mldsa_invntt_avx2_asm(int32_t *a, const int32_t *qdata) {
  const __m256i q = _mm256_load_si256((const __m256i *)(qdata + QD_Q));
  __m256i *v = (__m256i *)a;
  for (int b = 0; b < 4; b++) {
    const int m = 3 - b;
    __m256i r[8];
    for (int j = 0; j < 8; j++) {
      r[j] = _mm256_load_si256(&v[8 * b + j]);
    }
    for (int g = 0; g < 4; g++) {
      gs(&r[2 * g], &r[2 * g + 1], tw_vec_rev(qdata, 168 + 32 * (3 - g) + 8 * m), q);
    }
    const twiddle z2lo = tw_vec_rev(qdata, 136 + 8 * m), z2hi = tw_vec_rev(qdata, 104 + 8 * m);
    gs(&r[0], &r[2], z2lo, q);
    gs(&r[1], &r[3], z2lo, q);
    gs(&r[4], &r[6], z2hi, q);
    gs(&r[5], &r[7], z2hi, q);
    const twiddle z4 = tw_vec_rev(qdata, 72 + 8 * m);
    for (int j = 0; j < 4; j++) {
      gs(&r[j], &r[j + 4], z4, q);
    }
    transpose8(r);
    for (int g = 0; g < 4; g++) {
      gs(&r[2 * g], &r[2 * g + 1], tw_bcast(qdata, slot_of_k(16 + 15 - (4 * b + g))), q);
    }
    const twiddle z16a = tw_bcast(qdata, slot_of_k(8 + 7 - 2 * b));
    const twiddle z16b = tw_bcast(qdata, slot_of_k(8 + 6 - 2 * b));
    gs(&r[0], &r[2], z16a, q);
    gs(&r[1], &r[3], z16a, q);
    gs(&r[4], &r[6], z16b, q);
    gs(&r[5], &r[7], z16b, q);
    const twiddle z32 = tw_bcast(qdata, 4 + m);
    for (int j = 0; j < 4; j++) {
      gs(&r[j], &r[j + 4], z32, q);
    }
    for (int j = 0; j < 8; j++) {
      _mm256_store_si256(&v[8 * b + j], r[j]);
    }
  }
  const twiddle f = tw_lanes(_mm256_set1_epi32(qdata[QD_F]),
                             _mm256_set1_epi32(qdata[QD_F_COMPANION]));
  for (int c = 0; c < 4; c++) {
    __m256i r[8];
    for (int j = 0; j < 8; j++) {
      r[j] = _mm256_load_si256(&v[c + 4 * j]);
    }
    const twiddle z3 = tw_bcast(qdata, 3), z2 = tw_bcast(qdata, 2), z0 = tw_bcast(qdata, 0);
    gs(&r[0], &r[2], z3, q);
    gs(&r[1], &r[3], z3, q);
    gs(&r[4], &r[6], z2, q);
    gs(&r[5], &r[7], z2, q);
    /* The last layer: the differences take slot 0, which carries the final scale; the sums
     * are scaled on their own. */
    for (int j = 0; j < 4; j++) {
      gs(&r[j], &r[j + 4], z0, q);
      r[j] = montmul_c(r[j], f, q);
    }
    for (int j = 0; j < 8; j++) {
      _mm256_store_si256(&v[c + 4 * j], r[j]);
    }
  }
}

AVX2 void mldsa_nttunpack_avx2_asm(int32_t *a) {
  __m256i *v = (__m256i *)a;
  for (int b = 0; b < 4; b++) {
    __m256i r[8];
    for (int j = 0; j < 8; j++) {
      r[j] = _mm256_load_si256(&v[8 * b + j]);
    }
    transpose8(r);
    for (int j = 0; j < 8; j++) {
      _mm256_store_si256(&v[8 * b + j], r[j]);
    }
  }
}

/* w = (sum over j < l of u[j] v[j]) 2^-32 mod q, with 64-bit sums. */
static inline AVX2 void pointwise_acc(int32_t *w, const int32_t *u, const int32_t *v, int l,
                                      const int32_t *qdata) {
  const __m256i q = _mm256_load_si256((const __m256i *)(qdata + QD_Q));
  const __m256i qinv = _mm256_load_si256((const __m256i *)(qdata + QD_QINV));
  for (int i = 0; i < MLDSA_N; i += 8) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int j = 0; j < l; j++) {
      const __m256i x = _mm256_load_si256((const __m256i *)(u + j * MLDSA_N + i));
      const __m256i y = _mm256_load_si256((const __m256i *)(v + j * MLDSA_N + i));
      even = _mm256_add_epi64(even, _mm256_mul_epi32(x, y));
      odd = _mm256_add_epi64(odd, _mm256_mul_epi32(odd_lanes(x), odd_lanes(y)));
    }
    _mm256_store_si256((__m256i *)(w + i), montred64(even, odd, qinv, q));
  }
}

AVX2 void mldsa_pointwise_avx2_asm(int32_t *a, const int32_t *b, const int32_t *qdata) {
  pointwise_acc(a, a, b, 1, qdata);
}

AVX2 void mldsa_pointwise_acc_l4_avx2_asm(int32_t *w, const int32_t *u, const int32_t *v,
                                          const int32_t *qdata) {
  pointwise_acc(w, u, v, 4, qdata);
}

AVX2 void mldsa_pointwise_acc_l5_avx2_asm(int32_t *w, const int32_t *u, const int32_t *v,
                                          const int32_t *qdata) {
  pointwise_acc(w, u, v, 5, qdata);
}

AVX2 void mldsa_pointwise_acc_l7_avx2_asm(int32_t *w, const int32_t *u, const int32_t *v,
                                          const int32_t *qdata) {
  pointwise_acc(w, u, v, 7, qdata);
}

AVX2 void mldsa_poly_caddq_avx2_asm(int32_t *a) {
  const __m256i q = _mm256_set1_epi32(MLDSA_Q);
  for (int i = 0; i < MLDSA_N; i += 8) {
    __m256i x = _mm256_load_si256((const __m256i *)(a + i));
    x = _mm256_add_epi32(x, _mm256_and_si256(_mm256_srai_epi32(x, 31), q));
    _mm256_store_si256((__m256i *)(a + i), x);
  }
}

AVX2 int mldsa_poly_chknorm_avx2_asm(const int32_t *a, int32_t bound) {
  const __m256i limit = _mm256_set1_epi32((int32_t)((uint32_t)bound - 1u));
  __m256i bad = _mm256_setzero_si256();
  for (int i = 0; i < MLDSA_N; i += 8) {
    const __m256i x = _mm256_abs_epi32(_mm256_loadu_si256((const __m256i *)(a + i)));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(x, limit));
  }
  return !_mm256_testz_si256(bad, bad);
}

/* Decompose of eight coefficients in [0, q-1]: the high part, and the low part in *a0. */
static inline AVX2 __m256i decompose8(__m256i *a0, __m256i a, int32_t gamma2) {
  const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(127)), 7);
  __m256i a1;
  if (gamma2 == MLDSA_GAMMA2_32) {
    a1 = _mm256_mullo_epi32(t, _mm256_set1_epi32(1025));
    a1 = _mm256_srli_epi32(_mm256_add_epi32(a1, _mm256_set1_epi32(1 << 21)), 22);
    a1 = _mm256_and_si256(a1, _mm256_set1_epi32(15));
  } else {
    a1 = _mm256_mullo_epi32(t, _mm256_set1_epi32(11275));
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, _mm256_set1_epi32(1 << 23)), 24);
    a1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(a1, _mm256_set1_epi32(43)), a1);
  }
  __m256i r0 = _mm256_sub_epi32(a, _mm256_mullo_epi32(a1, _mm256_set1_epi32(2 * gamma2)));
  const __m256i over =
      _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32((MLDSA_Q - 1) / 2), r0), 31);
  r0 = _mm256_sub_epi32(r0, _mm256_and_si256(over, _mm256_set1_epi32(MLDSA_Q)));
  *a0 = r0;
  return a1;
}

static inline AVX2 void decompose_poly(int32_t *a1, int32_t *a0, int32_t gamma2) {
  for (int i = 0; i < MLDSA_N; i += 8) {
    __m256i lo;
    const __m256i hi = decompose8(&lo, _mm256_load_si256((const __m256i *)(a0 + i)), gamma2);
    _mm256_store_si256((__m256i *)(a1 + i), hi);
    _mm256_store_si256((__m256i *)(a0 + i), lo);
  }
}

AVX2 void mldsa_poly_decompose_32_avx2_asm(int32_t *a1, int32_t *a0) {
  decompose_poly(a1, a0, MLDSA_GAMMA2_32);
}

AVX2 void mldsa_poly_decompose_88_avx2_asm(int32_t *a1, int32_t *a0) {
  decompose_poly(a1, a0, MLDSA_GAMMA2_88);
}

static inline AVX2 void use_hint_poly(int32_t *a, const int32_t *h, int32_t gamma2) {
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < MLDSA_N; i += 8) {
    __m256i a0;
    __m256i a1 = decompose8(&a0, _mm256_load_si256((const __m256i *)(a + i)), gamma2);
    const __m256i hint = _mm256_load_si256((const __m256i *)(h + i));
    /* a1 + h where a0 > 0, else a1 - h. */
    const __m256i pos = _mm256_cmpgt_epi32(a0, zero);
    const __m256i delta = _mm256_blendv_epi8(_mm256_sub_epi32(zero, hint), hint, pos);
    a1 = _mm256_add_epi32(a1, delta);
    if (gamma2 == MLDSA_GAMMA2_32) {
      a1 = _mm256_and_si256(a1, _mm256_set1_epi32(15));
    } else {
      /* -1 becomes 43 and 44 becomes 0. */
      a1 = _mm256_add_epi32(a1, _mm256_and_si256(_mm256_srai_epi32(a1, 31), _mm256_set1_epi32(44)));
      a1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(a1, _mm256_set1_epi32(43)), a1);
    }
    _mm256_store_si256((__m256i *)(a + i), a1);
  }
}

AVX2 void mldsa_poly_use_hint_32_avx2_asm(int32_t *a, const int32_t *h) {
  use_hint_poly(a, h, MLDSA_GAMMA2_32);
}

AVX2 void mldsa_poly_use_hint_88_avx2_asm(int32_t *a, const int32_t *h) {
  use_hint_poly(a, h, MLDSA_GAMMA2_88);
}

/* Eight fields of a group from two overlapping 16-byte windows: the low window gives lanes
 * 0-3, the window |skew| bytes further lanes 4-7. */
static inline AVX2 __m256i unpack_group(const uint8_t *p, int skew, __m256i shuffle,
                                        __m256i shifts, __m256i mask) {
  const __m128i lo = _mm_loadu_si128((const __m128i *)p);
  const __m128i hi = _mm_loadu_si128((const __m128i *)(p + skew));
  __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  x = _mm256_shuffle_epi8(x, shuffle);
  return _mm256_and_si256(_mm256_srlv_epi32(x, shifts), mask);
}

/* z[i] := 2^g1 minus field i, for fields of g1 + 1 bits in groups of eight. */
static inline AVX2 void unpack_z(int32_t *z, const uint8_t *bytes, int g1, int skew,
                                 __m256i shuffle, __m256i shifts) {
  const int group_bytes = g1 + 1;
  const __m256i mask = _mm256_set1_epi32((1 << (g1 + 1)) - 1);
  const __m256i gamma1 = _mm256_set1_epi32(1 << g1);
  for (int g = 0; g < 32; g++) {
    const __m256i f = unpack_group(bytes + group_bytes * g, skew, shuffle, shifts, mask);
    _mm256_store_si256((__m256i *)(z + 8 * g), _mm256_sub_epi32(gamma1, f));
  }
}

AVX2 void mldsa_polyz_unpack_17_avx2_asm(int32_t *z, const uint8_t *bytes) {
  unpack_z(z, bytes, 17, 2,
           _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 4, 5, 6, -1, 6, 7, 8, -1, 7, 8, 9, -1, 9,
                            10, 11, -1, 11, 12, 13, -1, 13, 14, 15, -1),
           _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
}

AVX2 void mldsa_polyz_unpack_19_avx2_asm(int32_t *z, const uint8_t *bytes) {
  unpack_z(z, bytes, 19, 4,
           _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1, 6, 7, 8, -1, 8,
                            9, 10, -1, 11, 12, 13, -1, 13, 14, 15, -1),
           _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
}

/* Moves the lanes selected by |mask| to the front, in order, and stores all eight at r. */
static inline AVX2 unsigned compact_store(int32_t *r, __m256i x, unsigned mask,
                                          const uint8_t table[256][8]) {
  const __m256i idx = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)table[mask]));
  _mm256_storeu_si256((__m256i *)r, _mm256_permutevar8x32_epi32(x, idx));
  return (unsigned)__builtin_popcount(mask);
}

AVX2 unsigned mldsa_rej_uniform_avx2_asm(int32_t *r, const uint8_t *buf,
                                         const uint8_t table[256][8]) {
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                           4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15,
                                           -1);
  const __m256i mask23 = _mm256_set1_epi32(0x7FFFFF);
  const __m256i q = _mm256_set1_epi32(MLDSA_Q);
  const size_t len = 5 * 168;
  unsigned ctr = 0;
  size_t pos = 0;
  while (ctr <= MLDSA_N - 8 && pos + 32 <= len) {
    __m256i x = _mm256_loadu_si256((const __m256i *)(buf + pos));
    /* Bytes 0-15 to the low half and bytes 8-23 to the high half. */
    x = _mm256_permute4x64_epi64(x, 0x94);
    x = _mm256_and_si256(_mm256_shuffle_epi8(x, shuffle), mask23);
    const unsigned good =
        (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, x)));
    ctr += compact_store(r + ctr, x, good, table);
    pos += 24;
  }
  /* The last bytes one candidate at a time. */
  return mldsa_rej_uniform(r, ctr, buf + pos, len - pos);
}

/* Bounded sampling over |len| bytes: four bytes (eight half-bytes, low half first) a step. */
static inline AVX2 unsigned rej_eta(int32_t *r, const uint8_t *buf, size_t len, int eta,
                                    const uint8_t table[256][8]) {
  const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const __m256i nib_mask = _mm256_set1_epi32(15);
  const __m256i limit = _mm256_set1_epi32(eta == 2 ? 15 : 9);
  const __m256i etav = _mm256_set1_epi32(eta);
  unsigned ctr = 0;
  size_t pos = 0;
  while (ctr <= MLDSA_N - 8 && pos + 4 <= len) {
    uint32_t word;
    memcpy(&word, buf + pos, 4);
    const __m256i nib = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32((int)word), shifts),
                                         nib_mask);
    const unsigned good =
        (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, nib)));
    __m256i t = nib;
    if (eta == 2) {
      /* t mod 5 = t - 5 ((205 t) >> 10) for t < 15. */
      const __m256i quo = _mm256_srli_epi32(_mm256_mullo_epi32(nib, _mm256_set1_epi32(205)), 10);
      t = _mm256_sub_epi32(nib, _mm256_mullo_epi32(quo, _mm256_set1_epi32(5)));
    }
    ctr += compact_store(r + ctr, _mm256_sub_epi32(etav, t), good, table);
    pos += 4;
  }
  return mldsa_rej_eta(r, ctr, buf + pos, len - pos, eta);
}

AVX2 unsigned mldsa_rej_uniform_eta2_avx2_asm(int32_t *r, const uint8_t *buf,
                                              const uint8_t table[256][8]) {
  return rej_eta(r, buf, 136, 2, table);
}

AVX2 unsigned mldsa_rej_uniform_eta4_avx2_asm(int32_t *r, const uint8_t *buf,
                                              const uint8_t table[256][8]) {
  return rej_eta(r, buf, 272, 4, table);
}

#endif
