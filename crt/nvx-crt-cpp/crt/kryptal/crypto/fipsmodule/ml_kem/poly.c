/* ML-KEM arithmetic in Z_q[X]/(X^256 + 1): reductions, the NTT and its inverse, base
 * multiplication with cached odd products, and the dispatch to the AVX2 kernels. Nothing here
 * branches on or indexes by coefficient values. */

#include "../../internal.h"
#include "internal.h"

/* Implements the polynomial arithmetic on signed 16-bit coefficients that are kept only loosely
   reduced, so each step depends on the bounds left by the one before. A product goes through
   mlkem_poly_ntt on both operands, a mulcache of the second one, the accumulating base
   multiplication, then mlkem_poly_invntt_tomont. Base multiplication leaves a factor 2^-16, which
   the inverse transform or mlkem_poly_tomont cancels. Transforms, caches and products must all
   take the same path, C or AVX2, because NTT-domain values need not be in the same order on both. */
#define MLKEM_QINV (-3327) /* q^-1 mod 2^16 */

int mlkem_use_avx2(void) {
#if defined(__x86_64__)
  return CRYPTO_is_AVX2_capable() && CRYPTO_is_BMI2_capable();
#else
  return 0;
#endif
}

/* a * 2^-16 mod q for |a| < 2^31 - 2^15 q; the result is below 2^15 (below q when
 * |a| < 2^15 q). */
int16_t mlk_montgomery_reduce(int32_t a) {
  /* Unsigned arithmetic keeps the wrapping product defined. t is chosen so that t * q matches a in
     the low 16 bits, which makes the shift below exact. For a = 1, t is -3327, the difference is
     11075584 and the result is 169, which is 2^-16 mod q. */
  const int16_t t = (int16_t)(uint16_t)((uint32_t)a * (uint32_t)(int32_t)MLKEM_QINV);
  return (int16_t)((a - (int32_t)t * MLKEM_Q) >> 16);
}

/* A representative of a in -1664..1664. */
int16_t mlk_barrett_reduce(int16_t a) {
  const int32_t v = 20159; /* round(2^26 / q) */
  /* t is a / q rounded to the nearest integer. For a = 1664 it is 0 and a stays; for a = 1665 it
     is 1 and the result is -1664. The sum fits 32 bits for every int16_t input. */
  const int16_t t = (int16_t)((v * a + (1 << 25)) >> 26);
  return (int16_t)(a - t * MLKEM_Q);
}

static int16_t mlk_fqmul(int16_t a, int16_t b) { return mlk_montgomery_reduce((int32_t)a * b); }

static void mlk_poly_ntt_c(mlkem_poly *p) {
  int16_t *r = p->coeffs;
  unsigned k = 1;
  /* Seven layers, stopping at len = 2, leave 128 residues of degree one and use zetas 1 to 127 in
     order. Sums are not reduced between layers: with zetas below q, each layer adds less than q to
     the magnitude, so inputs below q end below 8q = 26632, which still fits int16_t. */
  for (unsigned len = 128; len >= 2; len >>= 1) {
    for (unsigned start = 0; start < MLKEM_N; start += 2 * len) {
      const int16_t zeta = mlk_zetas[k++];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = mlk_fqmul(r[j + len], zeta);
        r[j + len] = (int16_t)(r[j] - t);
        r[j] = (int16_t)(r[j] + t);
      }
    }
  }
}

void mlkem_poly_ntt(mlkem_poly *p) {
#if defined(__x86_64__)
  if (mlkem_use_avx2()) {
    mlkem_ntt_avx2_asm(p->coeffs, mlkem_qdata);
    return;
  }
#endif
  mlk_poly_ntt_c(p);
}

static void mlk_poly_invntt_c(mlkem_poly *p) {
  int16_t *r = p->coeffs;
  /* 1441 = 2^25 mod q: the 1/128 of the inverse and the factor 2^16 at once. */
  for (unsigned j = 0; j < MLKEM_N; j++) {
    /* Scaling first also brings every coefficient below q in magnitude, whatever its int16_t
       value, so the first butterflies cannot overflow. */
    r[j] = mlk_fqmul(r[j], 1441);
  }
  unsigned k = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < MLKEM_N; start += 2 * len) {
      /* The zetas are consumed backwards, undoing the forward layers in reverse. The negation that
         inversion brings is absorbed by taking the difference below as upper minus lower. */
      const int16_t zeta = mlk_zetas[k--];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = r[j];
        /* Without this reduction the lower half could double in every layer and overflow; t keeps
           the old value for the difference. */
        r[j] = mlk_barrett_reduce((int16_t)(t + r[j + len]));
        r[j + len] = mlk_fqmul((int16_t)(r[j + len] - t), zeta);
      }
    }
  }
}

void mlkem_poly_invntt_tomont(mlkem_poly *p) {
#if defined(__x86_64__)
  if (mlkem_use_avx2()) {
    mlkem_invntt_avx2_asm(p->coeffs, mlkem_qdata);
    return;
  }
#endif
  mlk_poly_invntt_c(p);
}

void mlkem_poly_tomont(mlkem_poly *p) {
#if defined(__x86_64__)
  if (mlkem_use_avx2()) {
    mlkem_tomont_avx2_asm(p->coeffs);
    return;
  }
#endif
  for (unsigned j = 0; j < MLKEM_N; j++) {
    /* The Montgomery product removes 2^16 again, so the net effect is multiplication by 2^16 mod
       q. */
    p->coeffs[j] = mlk_fqmul(p->coeffs[j], 1353); /* 2^32 mod q */
  }
}

void mlkem_poly_reduce(mlkem_poly *p) {
#if defined(__x86_64__)
  if (mlkem_use_avx2()) {
    mlkem_reduce_avx2_asm(p->coeffs);
    return;
  }
#endif
  for (unsigned j = 0; j < MLKEM_N; j++) {
    /* The final range is 0..3328, the unique representative: 3000 becomes -329 here, its sign bit
       selects q, and the sum is 3000 again. */
    const int16_t t = mlk_barrett_reduce(p->coeffs[j]);
    /* Add q where the representative is negative, selected by the sign bit. */
    const uint16_t mask = (uint16_t)((uint16_t)t >> 15) * 0xFFFFu;
    p->coeffs[j] = (int16_t)(t + (int16_t)(mask & MLKEM_Q));
  }
}

void mlkem_poly_mulcache_compute(mlkem_poly_mulcache *c, const mlkem_poly *p) {
#if defined(__x86_64__)
  if (mlkem_use_avx2()) {
    mlkem_poly_mulcache_compute_avx2_asm(c->coeffs, p->coeffs, mlkem_qdata);
    return;
  }
#endif
  /* Entry m of the cache is the odd coefficient of pair m times that pair's root, and neighbouring
     pairs use roots of opposite sign. Pair 5, for instance, stores coefficient 11 times
     -mlk_zetas[66]. The cache goes stale as soon as p changes. */
  for (unsigned j = 0; j < MLKEM_N / 4; j++) {
    const int16_t zeta = mlk_zetas[64 + j];
    c->coeffs[2 * j] = mlk_fqmul(p->coeffs[4 * j + 1], zeta);
    c->coeffs[2 * j + 1] = mlk_fqmul(p->coeffs[4 * j + 3], (int16_t)-zeta);
  }
}

void mlk_polyvec_reduce(mlkem_polyvec *v, int k) {
  for (int i = 0; i < k; i++) {
    mlkem_poly_reduce(&v->vec[i]);
  }
}

void mlk_polyvec_mulcache_compute(mlkem_polyvec_mulcache *c, const mlkem_polyvec *v, int k) {
  for (int i = 0; i < k; i++) {
    mlkem_poly_mulcache_compute(&c->vec[i], &v->vec[i]);
  }
}

/* Sums over the k entries exactly in 32 bits and reduces once per output coefficient. */
static void mlk_basemul_acc_c(mlkem_poly *r, const mlkem_polyvec *a, const mlkem_polyvec *b,
                              const mlkem_polyvec_mulcache *bc, int k) {
  for (unsigned j = 0; j < MLKEM_N / 2; j++) {
    int32_t even = 0, odd = 0;
    for (int i = 0; i < k; i++) {
      const int16_t *x = a->vec[i].coeffs, *y = b->vec[i].coeffs;
      /* Each pair is multiplied modulo X^2 minus its root, which the cached value already
         contains. The sums reach eight products for k = 4, so one operand has to be well reduced:
         8 * 3328 * 26632 is about 709 million and fits, while four products of two unreduced NTT
         outputs would overflow. */
      even += (int32_t)x[2 * j] * y[2 * j] + (int32_t)x[2 * j + 1] * bc->vec[i].coeffs[j];
      odd += (int32_t)x[2 * j] * y[2 * j + 1] + (int32_t)x[2 * j + 1] * y[2 * j];
    }
    r->coeffs[2 * j] = mlk_montgomery_reduce(even);
    r->coeffs[2 * j + 1] = mlk_montgomery_reduce(odd);
  }
}

void mlk_polyvec_basemul_acc_montgomery_cached(mlkem_poly *r, const mlkem_polyvec *a,
                                               const mlkem_polyvec *b,
                                               const mlkem_polyvec_mulcache *bc, int k) {
#if defined(__x86_64__)
  if (mlkem_use_avx2()) {
    /* The kernels get only the first polynomial's address, so the k entries must lie one after
       another in memory. */
    const int16_t *pa = a->vec[0].coeffs, *pb = b->vec[0].coeffs, *pc = bc->vec[0].coeffs;
    if (k == 2) {
      mlkem_polyvec_basemul_acc_montgomery_cached_k2_avx2_asm(r->coeffs, pa, pb, pc);
    } else if (k == 3) {
      mlkem_polyvec_basemul_acc_montgomery_cached_k3_avx2_asm(r->coeffs, pa, pb, pc);
    } else {
      /* Every k other than 2 and 3 lands here, so only 4 may be passed. */
      mlkem_polyvec_basemul_acc_montgomery_cached_k4_avx2_asm(r->coeffs, pa, pb, pc);
    }
    return;
  }
#endif
  mlk_basemul_acc_c(r, a, b, bc, k);
}

void mlk_matvec_mul512(mlkem_polyvec *out, const mlkem_polymat *a, const mlkem_polyvec *v,
                       const mlkem_polyvec_mulcache *vc) {
  /* The first row's result is written before the second row reads v, so out must not overlap v or
     vc. */
  for (int i = 0; i < 2; i++) {
    mlk_polyvec_basemul_acc_montgomery_cached(&out->vec[i], &a->vec[i], v, vc, 2);
  }
}

/* Fixes k per parameter set, so the dispatch above sees only 2, 3 or 4 from these wrappers. */
#define MLKEM_DEFINE_VEC_ARITH(n, k)                                                       \
  void mlkem##n##_polyvec_reduce(mlkem_polyvec *v) { mlk_polyvec_reduce(v, k); }           \
  void mlkem##n##_polyvec_mulcache_compute(mlkem_polyvec_mulcache *c,                      \
                                           const mlkem_polyvec *v) {                       \
    mlk_polyvec_mulcache_compute(c, v, k);                                                 \
  }                                                                                        \
  void mlkem##n##_polyvec_basemul_acc_montgomery_cached(                                   \
      mlkem_poly *r, const mlkem_polyvec *a, const mlkem_polyvec *b,                       \
      const mlkem_polyvec_mulcache *bc) {                                                  \
    mlk_polyvec_basemul_acc_montgomery_cached(r, a, b, bc, k);                             \
  }

MLKEM_DEFINE_VEC_ARITH(512, 2)
MLKEM_DEFINE_VEC_ARITH(768, 3)
MLKEM_DEFINE_VEC_ARITH(1024, 4)
