/* The P-256 field, order and point kernels in their two processor forms (MULX with the ADCX and
 * ADOX carry chains, and plain MUL with add-with-carry), the constant-time table selections in
 * 16-byte and AVX2 lanes, and the binary extended Euclid inversion. The forms run the same
 * arithmetic in the same order, so they give the same words for every input. */

#include <immintrin.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "internal.h"
#include "p256-nistz.h"
#include "../../../vrix-bignum/p256/p256_mont_asm.h"

/* The MULX form. */
#define FORM_ATTR __attribute__((target("bmi2,adx")))
#define FORM(name) nistz256_x_##name
#define FORM_MUL(hi, lo, a, b)                \
  do {                                        \
    unsigned long long _hi;                   \
    (lo) = _mulx_u64((a), (b), &_hi);         \
    (hi) = _hi;                               \
  } while (0)
#define FORM_ADC(c, a, b, out)                        \
  do {                                                \
    unsigned long long _o;                            \
    (c) = _addcarryx_u64((c), (a), (b), &_o);         \
    (out) = _o;                                       \
  } while (0)
#define FORM_SBB(c, a, b, out)                        \
  do {                                                \
    unsigned long long _o;                            \
    (c) = _subborrow_u64((c), (a), (b), &_o);         \
    (out) = _o;                                       \
  } while (0)
#define FORM_MONT_MUL p256_mont_mul_mulx
#define FORM_MONT_SQR p256_mont_sqr_mulx
#define FORM_ORD_MUL p256_ord_mul_core_mulx
#include "p256-nistz-kernels-inc.h"
#undef FORM_MONT_MUL
#undef FORM_MONT_SQR
#undef FORM_ORD_MUL
#undef FORM_ATTR
#undef FORM
#undef FORM_MUL
#undef FORM_ADC

/* The plain form. */
#define FORM_ATTR
#define FORM(name) nistz256_q_##name
#define FORM_MUL(hi, lo, a, b)                                     \
  do {                                                             \
    const unsigned __int128 _p = (unsigned __int128)(a) * (b);    \
    (lo) = (uint64_t)_p;                                           \
    (hi) = (uint64_t)(_p >> 64);                                   \
  } while (0)
#define FORM_ADC(c, a, b, out)                        \
  do {                                                \
    unsigned long long _o;                            \
    (c) = _addcarry_u64((c), (a), (b), &_o);          \
    (out) = _o;                                       \
  } while (0)
#define FORM_MONT_MUL p256_mont_mul_mulq
#define FORM_MONT_SQR p256_mont_sqr_mulq
#include "p256-nistz-kernels-inc.h"

static int use_mulx(void) { return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100; }
static int use_avx2(void) { return (OPENSSL_ia32cap_P[2] & (1u << 5)) != 0; }

#define X_ATTR __attribute__((target("bmi2,adx"), noinline))

/* The MULX-form entry points, reached only where BMI2 and ADX exist. */
static X_ATTR void mul_montx(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  nistz256_x_mul_mont(r, a, b);
}
static X_ATTR void sqr_montx(BN_ULONG r[4], const BN_ULONG a[4]) { nistz256_x_sqr_mont(r, a); }
static X_ATTR void ord_mul_montx(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  nistz256_x_ord_mul_mont(r, a, b);
}
static X_ATTR void ord_sqr_montx(BN_ULONG r[4], const BN_ULONG a[4], BN_ULONG rep) {
  nistz256_x_ord_sqr_mont(r, a, rep);
}

void ecp_nistz256_mul_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                           const BN_ULONG b[P256_LIMBS]) {
  if (use_mulx()) {
    mul_montx(res, a, b);
  } else {
    nistz256_q_mul_mont(res, a, b);
  }
}

void ecp_nistz256_sqr_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS]) {
  if (use_mulx()) {
    sqr_montx(res, a);
  } else {
    nistz256_q_sqr_mont(res, a);
  }
}

void ecp_nistz256_ord_mul_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                               const BN_ULONG b[P256_LIMBS]) {
  if (use_mulx()) {
    ord_mul_montx(res, a, b);
  } else {
    nistz256_q_ord_mul_mont(res, a, b);
  }
}

void ecp_nistz256_ord_sqr_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                               BN_ULONG rep) {
  if (use_mulx()) {
    ord_sqr_montx(res, a, rep);
  } else {
    nistz256_q_ord_sqr_mont(res, a, rep);
  }
}

void ecp_nistz256_neg(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS]) {
  static const BN_ULONG kZero[4] = {0, 0, 0, 0};
  nistz256_q_sub_from(res, kZero, a);
}

void ecp_nistz256_point_double(P256_POINT *r, const P256_POINT *a) {
  if (use_mulx()) {
    nistz256_x_point_double(r, a);
  } else {
    nistz256_q_point_double(r, a);
  }
}

void ecp_nistz256_point_add(P256_POINT *r, const P256_POINT *a, const P256_POINT *b) {
  if (use_mulx()) {
    nistz256_x_point_add(r, a, b);
  } else {
    nistz256_q_point_add(r, a, b);
  }
}

void ecp_nistz256_point_add_affine(P256_POINT *r, const P256_POINT *a,
                                   const P256_POINT_AFFINE *b) {
  if (use_mulx()) {
    nistz256_x_point_add_affine(r, a, b);
  } else {
    nistz256_q_point_add_affine(r, a, b);
  }
}

/* Selections: every entry is read, in order, whatever the index; an entry is kept under the
 * lane-wise equality of a counter with the index. The accumulators are named one by one so
 * that they stay in registers: an array of them is kept in memory, and every entry then pays a
 * store and a reload on each lane. */
static void select_w5_sse(P256_POINT *out, const P256_POINT table[16], int index) {
  p256_select12_lanes((uint64_t *)out, (const uint64_t(*)[12])table, 16, index);
}

/* Two entries per pass (counters 1 and 2 stepping by 2), each into accumulators of its own, so
 * that the two chains of ORs run side by side; the halves are merged at the end. */
static void select_w7_sse(P256_POINT_AFFINE *out, const P256_POINT_AFFINE table[64], int index) {
  const __m128i idx = _mm_set1_epi32(index), two = _mm_set1_epi32(2);
  __m128i ctr0 = _mm_set1_epi32(1), ctr1 = two;
  __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), a2 = _mm_setzero_si128();
  __m128i a3 = _mm_setzero_si128(), b0 = _mm_setzero_si128(), b1 = _mm_setzero_si128();
  __m128i b2 = _mm_setzero_si128(), b3 = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 2) {
    const __m128i m0 = _mm_cmpeq_epi32(ctr0, idx), m1 = _mm_cmpeq_epi32(ctr1, idx);
    const __m128i *e0 = (const __m128i *)&table[i], *e1 = (const __m128i *)&table[i + 1];
    a0 = _mm_or_si128(a0, _mm_and_si128(_mm_loadu_si128(e0 + 0), m0));
    a1 = _mm_or_si128(a1, _mm_and_si128(_mm_loadu_si128(e0 + 1), m0));
    a2 = _mm_or_si128(a2, _mm_and_si128(_mm_loadu_si128(e0 + 2), m0));
    a3 = _mm_or_si128(a3, _mm_and_si128(_mm_loadu_si128(e0 + 3), m0));
    b0 = _mm_or_si128(b0, _mm_and_si128(_mm_loadu_si128(e1 + 0), m1));
    b1 = _mm_or_si128(b1, _mm_and_si128(_mm_loadu_si128(e1 + 1), m1));
    b2 = _mm_or_si128(b2, _mm_and_si128(_mm_loadu_si128(e1 + 2), m1));
    b3 = _mm_or_si128(b3, _mm_and_si128(_mm_loadu_si128(e1 + 3), m1));
    ctr0 = _mm_add_epi32(ctr0, two);
    ctr1 = _mm_add_epi32(ctr1, two);
  }
  __m128i *o = (__m128i *)out;
  _mm_storeu_si128(o + 0, _mm_or_si128(a0, b0));
  _mm_storeu_si128(o + 1, _mm_or_si128(a1, b1));
  _mm_storeu_si128(o + 2, _mm_or_si128(a2, b2));
  _mm_storeu_si128(o + 3, _mm_or_si128(a3, b3));
}

/* Two entries per pass, counters 1 and 2 stepping by 2. */
__attribute__((target("avx2"))) static void ecp_nistz256_avx2_select_w5(
    P256_POINT *out, const P256_POINT table[16], int index) {
  const __m256i idx = _mm256_set1_epi32(index), two = _mm256_set1_epi32(2);
  __m256i ctr0 = _mm256_set1_epi32(1), ctr1 = two;
  __m256i acc[3];
  for (int j = 0; j < 3; j++) {
    acc[j] = _mm256_setzero_si256();
  }
  for (int i = 0; i < 16; i += 2) {
    const __m256i m0 = _mm256_cmpeq_epi32(ctr0, idx), m1 = _mm256_cmpeq_epi32(ctr1, idx);
    const __m256i *e0 = (const __m256i *)&table[i], *e1 = (const __m256i *)&table[i + 1];
    for (int j = 0; j < 3; j++) {
      acc[j] = _mm256_xor_si256(acc[j], _mm256_and_si256(_mm256_loadu_si256(e0 + j), m0));
      acc[j] = _mm256_xor_si256(acc[j], _mm256_and_si256(_mm256_loadu_si256(e1 + j), m1));
    }
    ctr0 = _mm256_add_epi32(ctr0, two);
    ctr1 = _mm256_add_epi32(ctr1, two);
  }
  for (int j = 0; j < 3; j++) {
    _mm256_storeu_si256((__m256i *)out + j, acc[j]);
  }
}

/* Three entries per pass (counters 1, 2, 3 stepping by 3) for 63 entries, then the 64th. Each
 * entry of a pass has accumulators of its own, so that the passes are bound by the loads rather
 * than by one chain of XORs; the three sets are merged at the end. */
__attribute__((target("avx2"))) static void ecp_nistz256_avx2_select_w7(
    P256_POINT_AFFINE *out, const P256_POINT_AFFINE table[64], int index) {
  const __m256i idx = _mm256_set1_epi32(index), three = _mm256_set1_epi32(3);
  __m256i ctr0 = _mm256_set1_epi32(1), ctr1 = _mm256_set1_epi32(2), ctr2 = three;
  __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
  __m256i b0 = _mm256_setzero_si256(), b1 = _mm256_setzero_si256();
  __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
  for (int i = 0; i < 63; i += 3) {
    const __m256i m0 = _mm256_cmpeq_epi32(ctr0, idx), m1 = _mm256_cmpeq_epi32(ctr1, idx),
                  m2 = _mm256_cmpeq_epi32(ctr2, idx);
    const __m256i *e0 = (const __m256i *)&table[i], *e1 = (const __m256i *)&table[i + 1],
                  *e2 = (const __m256i *)&table[i + 2];
    a0 = _mm256_xor_si256(a0, _mm256_and_si256(_mm256_loadu_si256(e0), m0));
    a1 = _mm256_xor_si256(a1, _mm256_and_si256(_mm256_loadu_si256(e0 + 1), m0));
    b0 = _mm256_xor_si256(b0, _mm256_and_si256(_mm256_loadu_si256(e1), m1));
    b1 = _mm256_xor_si256(b1, _mm256_and_si256(_mm256_loadu_si256(e1 + 1), m1));
    c0 = _mm256_xor_si256(c0, _mm256_and_si256(_mm256_loadu_si256(e2), m2));
    c1 = _mm256_xor_si256(c1, _mm256_and_si256(_mm256_loadu_si256(e2 + 1), m2));
    ctr0 = _mm256_add_epi32(ctr0, three);
    ctr1 = _mm256_add_epi32(ctr1, three);
    ctr2 = _mm256_add_epi32(ctr2, three);
  }
  /* ctr0 has reached 64. */
  const __m256i m = _mm256_cmpeq_epi32(ctr0, idx);
  const __m256i *e = (const __m256i *)&table[63];
  a0 = _mm256_xor_si256(a0, _mm256_and_si256(_mm256_loadu_si256(e), m));
  a1 = _mm256_xor_si256(a1, _mm256_and_si256(_mm256_loadu_si256(e + 1), m));
  _mm256_storeu_si256((__m256i *)out, _mm256_xor_si256(a0, _mm256_xor_si256(b0, c0)));
  _mm256_storeu_si256((__m256i *)out + 1, _mm256_xor_si256(a1, _mm256_xor_si256(b1, c1)));
}

void ecp_nistz256_select_w5(P256_POINT *out, const P256_POINT table[16], int index) {
  if (use_avx2()) {
    ecp_nistz256_avx2_select_w5(out, table, index);
  } else {
    select_w5_sse(out, table, index);
  }
}

void ecp_nistz256_select_w7(P256_POINT_AFFINE *out, const P256_POINT_AFFINE table[64],
                            int index) {
  if (use_avx2()) {
    ecp_nistz256_avx2_select_w7(out, table, index);
  } else {
    select_w7_sse(out, table, index);
  }
}

/* Five-word helpers of the binary extended Euclid. */
static void add5(uint64_t r[5], const uint64_t a[5]) {
  unsigned char c = 0;
  for (int i = 0; i < 5; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, r[i], a[i], &o);
    r[i] = o;
  }
}

/* The borrow of r - a over len words; nothing is written. */
static int borrow_words(const uint64_t *r, const uint64_t *a, int len) {
  unsigned char b = 0;
  for (int i = 0; i < len; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, r[i], a[i], &o);
  }
  return b;
}

/* r -= a over len words, in place: each word is stored as it is computed (a scratch copy
 * moved over r afterwards would be read back in wider loads than it was written, which the
 * processor cannot forward from its store buffer). */
static void sub_words(uint64_t *r, const uint64_t *a, int len) {
  unsigned char b = 0;
  for (int i = 0; i < len; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, r[i], a[i], &o);
    r[i] = o;
  }
}

/* Halves v (up to 27 times, while its low bits are zero), keeping x v^-1 a fixed multiple of
 * the original by halving x modulo n alongside: k halvings of x, each adding n to an odd x,
 * add m n in all with m = -x n^-1 mod 2^k (the one multiple below 2^k that clears x's low k
 * bits), so one product and one shift do them at once, with the same result. |n_inv| is
 * n^-1 mod 2^64. */
static void beeu_halve(uint64_t v[4], uint64_t x[5], const BN_ULONG n[4], uint64_t n_inv) {
  const int zeros = v[0] == 0 ? 64 : __builtin_ctzll(v[0]);
  const int k = zeros < 27 ? zeros : 27;
  if (k == 0) {
    return;
  }
  const uint64_t m = (0 - x[0] * n_inv) & (((uint64_t)1 << k) - 1);
  unsigned __int128 acc = 0;
  for (int i = 0; i < 4; i++) {
    acc += (unsigned __int128)m * n[i] + x[i];
    x[i] = (uint64_t)acc;
    acc >>= 64;
  }
  x[4] += (uint64_t)acc;
  for (int i = 0; i < 4; i++) {
    x[i] = (x[i] >> k) | (x[i + 1] << (64 - k));
  }
  x[4] >>= k;
  for (int i = 0; i < 3; i++) {
    v[i] = (v[i] >> k) | (v[i + 1] << (64 - k));
  }
  v[3] >>= k;
}

__attribute__((target("avx"))) int beeu_mod_inverse_vartime(BN_ULONG out[P256_LIMBS],
                                                           const BN_ULONG a[P256_LIMBS],
                                                           const BN_ULONG n[P256_LIMBS]) {
  uint64_t B[4], A[4], X[5] = {1, 0, 0, 0, 0}, Y[5] = {0, 0, 0, 0, 0};
  _mm256_storeu_si256((__m256i *)B, _mm256_loadu_si256((const __m256i *)a));
  _mm256_storeu_si256((__m256i *)A, _mm256_loadu_si256((const __m256i *)n));
  /* n^-1 mod 2^64 by Newton's iteration: an odd n is its own inverse mod 8, and each step
   * doubles the bits that are right. */
  uint64_t n_inv = n[0];
  for (int i = 0; i < 5; i++) {
    n_inv *= 2 - n[0] * n_inv;
  }
  /* Invariants: B = X a and A = -Y a (mod n); B and A never both even. */
  while ((B[0] | B[1] | B[2] | B[3]) != 0) {
    beeu_halve(B, X, n, n_inv);
    beeu_halve(A, Y, n, n_inv);
    if (!borrow_words(B, A, 4)) {
      sub_words(B, A, 4);
      add5(X, Y);
    } else {
      sub_words(A, B, 4);
      add5(Y, X);
    }
  }
  if (A[0] != 1 || (A[1] | A[2] | A[3]) != 0) {
    return 0;
  }
  const uint64_t n5[5] = {n[0], n[1], n[2], n[3], 0};
  while (!borrow_words(Y, n5, 5)) {
    sub_words(Y, n5, 5);
  }
  uint64_t r[4] = {n[0], n[1], n[2], n[3]};
  sub_words(r, Y, 4);
  OPENSSL_memcpy(out, r, sizeof(r));
  return 1;
}
