/* ML-DSA arithmetic in Z_q[X]/(X^256 + 1): reductions, the transforms, products, norm checks
 * and rounding, each sent to its vector kernel when the processor has AVX2. Nothing here
 * branches on or indexes by coefficient values. */

#include "internal.h"

#include "../../internal.h"

/* The transforms and products choose their path through this one test, so polynomials in the
   transform domain stay in the layout of a single implementation. */
int mldsa_use_avx2(void) {
#if defined(__x86_64__)
  return CRYPTO_is_AVX2_capable();
#else
  return 0;
#endif
}

/* Returns a value congruent to a * 2^-32 mod q. For |a| < 2^31 * q the result is below q in
   magnitude: the a part contributes under q/2 and the m * q part at most q/2. For example, a =
   2^32 gives m = 0 and result 1. */
int32_t mldsa_montgomery_reduce(int64_t a) {
  const int32_t m = (int32_t)(uint32_t)((uint64_t)a * (uint64_t)MLDSA_QINV);
  /* a - m q is an exact multiple of 2^32. */
  return (int32_t)((a - (int64_t)m * MLDSA_Q) >> 32);
}

/* Subtracts the nearest multiple of 2^23 as if it were q, which leaves a small signed
   representative, below q in magnitude but not necessarily non-negative. 4194304 gives t = 1 and
   -4186113. The input must be below 2^31 - 2^22, or the rounding addition overflows. */
int32_t mldsa_reduce32(int32_t a) {
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * MLDSA_Q;
}

/* Butterflies run from distance 128 down to 1 with no reduction of the sums. Each of the eight
   layers adds less than q to the magnitude, so inputs below q end below 9q, well inside 32 bits. */
void mldsa_poly_ntt_portable(mldsa_poly *a) {
  unsigned k = 0;
  for (unsigned len = 128; len > 0; len >>= 1) {
    for (unsigned start = 0; start < MLDSA_N; start += 2 * len) {
      /* The pre-increment uses entries 1 .. 255 in order; entry 0 is skipped. */
      const int64_t zeta = mld_zetas[++k];
      for (unsigned j = start; j < start + len; j++) {
        const int32_t t = mldsa_montgomery_reduce(zeta * a->coeffs[j + len]);
        a->coeffs[j + len] = a->coeffs[j] - t;
        a->coeffs[j] = a->coeffs[j] + t;
      }
    }
  }
}

void mldsa_poly_invntt_tomont_portable(mldsa_poly *a) {
  /* 2^64 / 256 mod q: the 1/256 of the inverse and the factor 2^32 together. */
  const int64_t f = 41978;
  /* Walks the same table backwards from entry 255 to 1, negating each root to undo the forward
     butterflies in reverse order. */
  unsigned k = 256;
  for (unsigned len = 1; len < MLDSA_N; len <<= 1) {
    for (unsigned start = 0; start < MLDSA_N; start += 2 * len) {
      const int64_t zeta = -mld_zetas[--k];
      for (unsigned j = start; j < start + len; j++) {
        const int32_t t = a->coeffs[j];
        /* Sums can double in each layer. Inputs below q in magnitude reach at most 256q =
           2145386752, just under 2^31, so larger inputs could overflow. */
        a->coeffs[j] = t + a->coeffs[j + len];
        a->coeffs[j + len] = mldsa_montgomery_reduce(zeta * (t - a->coeffs[j + len]));
      }
    }
  }
  for (unsigned j = 0; j < MLDSA_N; j++) {
    a->coeffs[j] = mldsa_montgomery_reduce(f * a->coeffs[j]);
  }
}

void mldsa_poly_ntt(mldsa_poly *a) {
  if (mldsa_use_avx2()) {
    mldsa_ntt_avx2_asm(a->coeffs, mldsa_qdata);
    return;
  }
  mldsa_poly_ntt_portable(a);
}

void mldsa_poly_invntt_tomont(mldsa_poly *a) {
  if (mldsa_use_avx2()) {
    mldsa_invntt_avx2_asm(a->coeffs, mldsa_qdata);
    return;
  }
  mldsa_poly_invntt_tomont_portable(a);
}

/* Matrix entries are sampled directly in the transform domain, in standard order. This permutes
   them to the order of the AVX2 kernels; the portable code already uses the standard order. */
void mldsa_nttunpack(mldsa_poly *a) {
  if (mldsa_use_avx2()) {
    mldsa_nttunpack_avx2_asm(a->coeffs);
  }
}

/* Each product picks up a factor 2^-32, which a later mldsa_poly_invntt_tomont removes. */
void mldsa_poly_pointwise(mldsa_poly *a, const mldsa_poly *b) {
  if (mldsa_use_avx2()) {
    mldsa_pointwise_avx2_asm(a->coeffs, b->coeffs, mldsa_qdata);
    return;
  }
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a->coeffs[i] = mldsa_montgomery_reduce((int64_t)a->coeffs[i] * b->coeffs[i]);
  }
}

void mldsa_polyvecl_pointwise_acc(mldsa_poly *w, const mldsa_polyvecl *u,
                                  const mldsa_polyvecl *v, int l) {
  if (mldsa_use_avx2()) {
    if (l == 4) {
      mldsa_pointwise_acc_l4_avx2_asm(w->coeffs, u->vec[0].coeffs, v->vec[0].coeffs,
                                      mldsa_qdata);
      return;
    }
    if (l == 5) {
      mldsa_pointwise_acc_l5_avx2_asm(w->coeffs, u->vec[0].coeffs, v->vec[0].coeffs,
                                      mldsa_qdata);
      return;
    }
    if (l == 7) {
      mldsa_pointwise_acc_l7_avx2_asm(w->coeffs, u->vec[0].coeffs, v->vec[0].coeffs,
                                      mldsa_qdata);
      return;
    }
  }
  /* Also reached with AVX2 when l is none of 4, 5 and 7. Products are summed in 64 bits and
     reduced once, which works while the sum stays below 2^31 * q in magnitude. */
  for (unsigned i = 0; i < MLDSA_N; i++) {
    int64_t sum = 0;
    for (int j = 0; j < l; j++) {
      sum += (int64_t)u->vec[j].coeffs[i] * v->vec[j].coeffs[i];
    }
    w->coeffs[i] = mldsa_montgomery_reduce(sum);
  }
}

void mldsa_poly_reduce(mldsa_poly *a) {
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a->coeffs[i] = mldsa_reduce32(a->coeffs[i]);
  }
}

/* The arithmetic shift gives all ones for a negative coefficient and zero otherwise, so q is added
   without a branch: -1 becomes 8380416. Inputs must lie strictly between -q and q to end in 0 .. q
   - 1. */
void mldsa_poly_caddq(mldsa_poly *a) {
  if (mldsa_use_avx2()) {
    mldsa_poly_caddq_avx2_asm(a->coeffs);
    return;
  }
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a->coeffs[i] += (a->coeffs[i] >> 31) & MLDSA_Q;
  }
}

/* No reduction takes place, so the caller must keep the sums within 32 bits. */
void mldsa_poly_add(mldsa_poly *a, const mldsa_poly *b) {
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a->coeffs[i] += b->coeffs[i];
  }
}

void mldsa_poly_sub(mldsa_poly *a, const mldsa_poly *b) {
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a->coeffs[i] -= b->coeffs[i];
  }
}

/* Shifting as unsigned avoids undefined behaviour on negative values. A t1 coefficient below 2^10
   stays below 2^23. */
void mldsa_poly_shiftl(mldsa_poly *a) {
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a->coeffs[i] = (int32_t)((uint32_t)a->coeffs[i] << MLDSA_D);
  }
}

/* Returns all ones if some coefficient has |c| >= bound, else 0. With bound 10, a magnitude of 10
   gives -1 and sets the mask, while 9 gives 0. The loop runs to the end whatever it finds. */
static int32_t poly_chknorm_portable(const mldsa_poly *a, int32_t bound) {
  uint32_t mask = 0;
  for (unsigned i = 0; i < MLDSA_N; i++) {
    const int32_t c = a->coeffs[i];
    const int32_t sign = c >> 31;
    const int32_t abs = c ^ ((c ^ -c) & sign);
    /* bound - 1 - |c| is negative exactly when |c| >= bound. */
    mask |= (uint32_t)((int32_t)((uint32_t)bound - 1u - (uint32_t)abs) >> 31);
  }
  return (int32_t)mask;
}

int32_t mldsa_poly_chknorm(const mldsa_poly *a, int32_t bound) {
  if (mldsa_use_avx2()) {
    /* The kernel answers 0 or 1 and never declines, so its flag becomes the mask without a
     * branch on it. */
    return -(int32_t)(uint32_t)mldsa_poly_chknorm_avx2_asm(a->coeffs, bound);
  }
  return poly_chknorm_portable(a, bound);
}

int32_t mldsa_polyvec_chknorm(const mldsa_poly *v, int n, int32_t bound) {
  int32_t r = 0;
  /* The masks are ORed with no early exit, so the time does not show which polynomial failed. */
  for (int i = 0; i < n; i++) {
    r |= mldsa_poly_chknorm(&v[i], bound);
  }
  return r;
}

/* Splits a as a1 * 2^13 + a0 with a0 in -4095 .. 4096. The added 4095 sends ties down: 4096 gives
   (0, 4096), while 4097 gives (1, -4095). */
int32_t mldsa_power2round(int32_t *a0, int32_t a) {
  const int32_t a1 = (a + (1 << (MLDSA_D - 1)) - 1) >> MLDSA_D;
  *a0 = a - (a1 << MLDSA_D);
  return a1;
}

void mldsa_poly_power2round(mldsa_poly *t, mldsa_poly *t1) {
  for (unsigned i = 0; i < MLDSA_N; i++) {
    /* The coefficient is passed by value before its slot is overwritten with the low part. */
    t1->coeffs[i] = mldsa_power2round(&t->coeffs[i], t->coeffs[i]);
  }
}

/* Splits a in 0 .. q - 1 into a1 * 2 * gamma2 + a0, modulo q. Multiplication and shift replace a
   division by 2 * gamma2, whose timing could depend on a. */
int32_t mldsa_decompose(int32_t *a0, int32_t a, int32_t gamma2) {
  int32_t a1 = (a + 127) >> 7;
  if (gamma2 == MLDSA_GAMMA2_32) {
    /* The mask wraps the top bucket: a = q - 1 first gives 16, which becomes 0. */
    a1 = (int32_t)(((uint32_t)(a1 * 1025 + (1 << 21)) >> 22) & 15);
  } else {
    a1 = (a1 * 11275 + (1 << 23)) >> 24;
    a1 &= ~((43 - a1) >> 31); /* 44 becomes 0 */
  }
  int32_t r0 = a - a1 * 2 * gamma2;
  /* After such a wrap the remainder is still near q, so q is taken off: a = q - 1 leaves a1 = 0
     and r0 = 8380416, which becomes -1. */
  r0 -= (((MLDSA_Q - 1) / 2 - r0) >> 31) & MLDSA_Q;
  *a0 = r0;
  return a1;
}

/* a is overwritten with the low parts while a1 receives the high parts. */
void mldsa_poly_decompose(mldsa_poly *a1, mldsa_poly *a, int32_t gamma2) {
  if (mldsa_use_avx2()) {
    if (gamma2 == MLDSA_GAMMA2_32) {
      mldsa_poly_decompose_32_avx2_asm(a1->coeffs, a->coeffs);
    } else {
      mldsa_poly_decompose_88_avx2_asm(a1->coeffs, a->coeffs);
    }
    return;
  }
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a1->coeffs[i] = mldsa_decompose(&a->coeffs[i], a->coeffs[i], gamma2);
  }
}

unsigned mldsa_make_hint(int32_t a0, int32_t a1, int32_t gamma2) {
  /* a0 > gamma2 or a0 < -gamma2, or a0 = -gamma2 with a non-zero high part. */
  const uint32_t outside = (uint32_t)(a0 + gamma2) > (uint32_t)(2 * gamma2);
  /* One unsigned comparison above covers both sides, because a0 + gamma2 wraps to a huge value
     when negative. The bitwise operators here avoid a short-circuit branch. */
  const uint32_t edge = (a0 == -gamma2) & (a1 != 0);
  return outside | edge;
}

/* Moves the high part one step towards the side a0 lies on, with a0 = 0 counted as the lower side.
   The step wraps modulo 16 or 44: with 44 buckets, 43 goes up to 0 and 0 goes down to 43. */
int32_t mldsa_use_hint(int32_t a, unsigned hint, int32_t gamma2) {
  int32_t a0;
  const int32_t a1 = mldsa_decompose(&a0, a, gamma2);
  if (hint == 0) {
    return a1;
  }
  if (gamma2 == MLDSA_GAMMA2_32) {
    return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
  }
  if (a0 > 0) {
    return a1 == 43 ? 0 : a1 + 1;
  }
  return a1 == 0 ? 43 : a1 - 1;
}

/* The coefficients of a are replaced by their corrected high parts. */
void mldsa_poly_use_hint(mldsa_poly *a, const mldsa_poly *h, int32_t gamma2) {
  if (mldsa_use_avx2()) {
    if (gamma2 == MLDSA_GAMMA2_32) {
      mldsa_poly_use_hint_32_avx2_asm(a->coeffs, h->coeffs);
    } else {
      mldsa_poly_use_hint_88_avx2_asm(a->coeffs, h->coeffs);
    }
    return;
  }
  for (unsigned i = 0; i < MLDSA_N; i++) {
    a->coeffs[i] = mldsa_use_hint(a->coeffs[i], (unsigned)h->coeffs[i], gamma2);
  }
}
