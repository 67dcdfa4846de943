/* One processor form of the P-256 field, order and point kernels. Included once per form with
 *   FORM_ATTR        the function attribute (the form's target features)
 *   FORM(name)       the form's name for a routine
 *   FORM_MUL(hi, lo, a, b), FORM_ADC(c, a, b, out), FORM_SBB(c, a, b, out)
 *   FORM_MONT_MUL(r, a, b), FORM_MONT_SQR(r, a)  the form's Montgomery product and square
 *                    modulo p, corrected into the field
 *   FORM_ORD_MUL(t, a, b)  the same product modulo n, where the form has one. */

#define AI static inline __attribute__((always_inline)) FORM_ATTR

#define P0 0xffffffffffffffffull
#define P1 0x00000000ffffffffull
#define P3 0xffffffff00000001ull
#define N0 0xf3b9cac2fc632551ull
#define N1 0xbce6faada7179e84ull
#define N2 0xffffffffffffffffull
#define N3 0xffffffff00000000ull
#define NK0 0xccd1c8aaee00bc4full
#define NK1 0x48c944087d74d2e4ull /* with NK0, -n^-1 mod 2^128 */

/* r = t - m when the five-word t is at least m, else t. */
AI void FORM(cond_sub)(BN_ULONG r[4], const uint64_t t[5], uint64_t m0, uint64_t m1,
                       uint64_t m2, uint64_t m3) {
  uint64_t s0, s1, s2, s3, s4;
  unsigned char b = 0;
  FORM_SBB(b, t[0], m0, s0);
  FORM_SBB(b, t[1], m1, s1);
  FORM_SBB(b, t[2], m2, s2);
  FORM_SBB(b, t[3], m3, s3);
  FORM_SBB(b, t[4], 0, s4);
  (void)s4;
  const uint64_t keep = (uint64_t)0 - b;
  r[0] = (t[0] & keep) | (s0 & ~keep);
  r[1] = (t[1] & keep) | (s1 & ~keep);
  r[2] = (t[2] & keep) | (s2 & ~keep);
  r[3] = (t[3] & keep) | (s3 & ~keep);
}

/* t += a bi over six words (t5 takes the carry). */
AI void FORM(mac_row)(uint64_t t[6], const BN_ULONG a[4], uint64_t bi) {
  uint64_t h0, l0, h1, l1, h2, l2, h3, l3, r1, r2, r3, r4;
  unsigned char c;
  FORM_MUL(h0, l0, a[0], bi);
  FORM_MUL(h1, l1, a[1], bi);
  FORM_MUL(h2, l2, a[2], bi);
  FORM_MUL(h3, l3, a[3], bi);
  c = 0;
  FORM_ADC(c, l1, h0, r1);
  FORM_ADC(c, l2, h1, r2);
  FORM_ADC(c, l3, h2, r3);
  FORM_ADC(c, h3, 0, r4);
  c = 0;
  FORM_ADC(c, t[0], l0, t[0]);
  FORM_ADC(c, t[1], r1, t[1]);
  FORM_ADC(c, t[2], r2, t[2]);
  FORM_ADC(c, t[3], r3, t[3]);
  FORM_ADC(c, t[4], r4, t[4]);
  FORM_ADC(c, t[5], 0, t[5]);
}

/* Montgomery multiplication modulo p, then one conditional subtraction. */
AI void FORM(mul_mont)(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  FORM_MONT_MUL(r, a, b);
}

/* The eight-word square of a: cross products doubled, plus the squares. */
AI void FORM(square8)(uint64_t w[8], const BN_ULONG a[4]) {
  uint64_t h01, l01, h02, l02, h03, l03, h12, l12, h13, l13, h23, l23;
  unsigned char c;
  FORM_MUL(h01, l01, a[0], a[1]);
  FORM_MUL(h02, l02, a[0], a[2]);
  FORM_MUL(h03, l03, a[0], a[3]);
  FORM_MUL(h12, l12, a[1], a[2]);
  FORM_MUL(h13, l13, a[1], a[3]);
  FORM_MUL(h23, l23, a[2], a[3]);
  w[1] = l01;
  c = 0;
  FORM_ADC(c, h01, l02, w[2]);
  FORM_ADC(c, h02, l03, w[3]);
  FORM_ADC(c, h03, l13, w[4]);
  FORM_ADC(c, h13, l23, w[5]);
  FORM_ADC(c, h23, 0, w[6]);
  c = 0;
  FORM_ADC(c, w[3], l12, w[3]);
  FORM_ADC(c, w[4], h12, w[4]);
  FORM_ADC(c, w[5], 0, w[5]);
  FORM_ADC(c, w[6], 0, w[6]);
  /* Doubled by a carry chain, written out: shifts also change the flags, and the compiler would
   * interleave them with the additions below (a loop here compiles to slower code as well). */
  c = 0;
  FORM_ADC(c, w[1], w[1], w[1]);
  FORM_ADC(c, w[2], w[2], w[2]);
  FORM_ADC(c, w[3], w[3], w[3]);
  FORM_ADC(c, w[4], w[4], w[4]);
  FORM_ADC(c, w[5], w[5], w[5]);
  FORM_ADC(c, w[6], w[6], w[6]);
  FORM_ADC(c, 0, 0, w[7]);
  /* The squares first: a plain multiply changes the flags, so one between the additions would
   * make the compiler save and restore the carry around it. */
  uint64_t h0, h1, l1, h2, l2, h3, l3;
  FORM_MUL(h0, w[0], a[0], a[0]);
  FORM_MUL(h1, l1, a[1], a[1]);
  FORM_MUL(h2, l2, a[2], a[2]);
  FORM_MUL(h3, l3, a[3], a[3]);
  c = 0;
  FORM_ADC(c, w[1], h0, w[1]);
  FORM_ADC(c, w[2], l1, w[2]);
  FORM_ADC(c, w[3], h1, w[3]);
  FORM_ADC(c, w[4], l2, w[4]);
  FORM_ADC(c, w[5], h2, w[5]);
  FORM_ADC(c, w[6], l3, w[6]);
  FORM_ADC(c, w[7], h3, w[7]);
}

AI void FORM(sqr_mont)(BN_ULONG r[4], const BN_ULONG a[4]) {
  FORM_MONT_SQR(r, a);
}

/* One Montgomery step modulo n on a six-word accumulator: t = (t + m n) / 2^64. */
AI void FORM(ord_reduce_step)(uint64_t t[6]) {
  static const BN_ULONG kN[4] = {N0, N1, N2, N3};
  const uint64_t m = t[0] * NK0;
  FORM(mac_row)(t, kN, m);
  t[0] = t[1];
  t[1] = t[2];
  t[2] = t[3];
  t[3] = t[4];
  t[4] = t[5];
  t[5] = 0;
}

#if defined(FORM_ORD_MUL)
AI void FORM(ord_mul_mont)(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  uint64_t t[5];
  FORM_ORD_MUL(t, a, b);
  FORM(cond_sub)(r, t, N0, N1, N2, N3);
}

#else
AI void FORM(ord_mul_mont)(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    FORM(mac_row)(t, a, b[i]);
    FORM(ord_reduce_step)(t);
  }
  FORM(cond_sub)(r, t, N0, N1, N2, N3);
}

#endif

/* Two Montgomery steps modulo n at once: t = (t + m n) / 2^128 with m = -t n^-1 mod 2^128, the
 * same value as two single steps. For t below 2^256 the result is below 2^128 + n, so it fits
 * t0..t3 again (t4, t5 zero). Both halves of m come from t's low two words, so the two rows of
 * products do not wait on each other's sums as the single steps do: the squaring's reduction
 * is latency-bound, not multiplier-bound, and on both forms this is faster than word steps. */
AI void FORM(ord_reduce_pair)(uint64_t t[6]) {
  uint64_t h, m0, m1, p[8][2], r[6];
  unsigned char c;
  FORM_MUL(h, m0, t[0], NK0);
  m1 = h + t[0] * NK1 + t[1] * NK0;
  /* m0 n over words 0-4, then m1 n over words 1-5 added to it; each row's products are summed
   * before the next row's are made, so that few of them are held at once. */
  FORM_MUL(p[0][1], p[0][0], m0, N0);
  FORM_MUL(p[1][1], p[1][0], m0, N1);
  FORM_MUL(p[2][1], p[2][0], m0, N2);
  FORM_MUL(p[3][1], p[3][0], m0, N3);
  r[0] = p[0][0];
  c = 0;
  FORM_ADC(c, p[1][0], p[0][1], r[1]);
  FORM_ADC(c, p[2][0], p[1][1], r[2]);
  FORM_ADC(c, p[3][0], p[2][1], r[3]);
  FORM_ADC(c, p[3][1], 0, r[4]);
  FORM_MUL(p[4][1], p[4][0], m1, N0);
  FORM_MUL(p[5][1], p[5][0], m1, N1);
  FORM_MUL(p[6][1], p[6][0], m1, N2);
  FORM_MUL(p[7][1], p[7][0], m1, N3);
  uint64_t q1, q2, q3, q4, q5;
  c = 0;
  FORM_ADC(c, p[5][0], p[4][1], q2);
  FORM_ADC(c, p[6][0], p[5][1], q3);
  FORM_ADC(c, p[7][0], p[6][1], q4);
  FORM_ADC(c, p[7][1], 0, q5);
  q1 = p[4][0];
  c = 0;
  FORM_ADC(c, r[1], q1, r[1]);
  FORM_ADC(c, r[2], q2, r[2]);
  FORM_ADC(c, r[3], q3, r[3]);
  FORM_ADC(c, r[4], q4, r[4]);
  FORM_ADC(c, 0, q5, r[5]);
  /* Plus t; the low two words cancel (only their carry is left). */
  c = 0;
  FORM_ADC(c, t[0], r[0], r[0]);
  FORM_ADC(c, t[1], r[1], r[1]);
  FORM_ADC(c, t[2], r[2], t[0]);
  FORM_ADC(c, t[3], r[3], t[1]);
  FORM_ADC(c, t[4], r[4], t[2]);
  FORM_ADC(c, t[5], r[5], t[3]);
  t[4] = c;
  t[5] = 0;
}

/* rep squarings modulo n, the value kept in working storage between them. */
AI void FORM(ord_sqr_mont)(BN_ULONG r[4], const BN_ULONG a[4], BN_ULONG rep) {
  BN_ULONG x[4] = {a[0], a[1], a[2], a[3]};
  for (BN_ULONG k = 0; k < rep; k++) {
    uint64_t w[8], t[6];
    FORM(square8)(w, x);
    t[0] = w[0];
    t[1] = w[1];
    t[2] = w[2];
    t[3] = w[3];
    t[4] = 0;
    t[5] = 0;
    FORM(ord_reduce_pair)(t);
    FORM(ord_reduce_pair)(t);
    /* The reduced low half (below 2^256 + small) plus the high half. */
    unsigned char c = 0;
    uint64_t s[5];
    FORM_ADC(c, t[0], w[4], s[0]);
    FORM_ADC(c, t[1], w[5], s[1]);
    FORM_ADC(c, t[2], w[6], s[2]);
    FORM_ADC(c, t[3], w[7], s[3]);
    FORM_ADC(c, t[4], 0, s[4]);
    FORM(cond_sub)(x, s, N0, N1, N2, N3);
  }
  r[0] = x[0];
  r[1] = x[1];
  r[2] = x[2];
  r[3] = x[3];
}


/* The private routines modulo p on values below p. */
AI void FORM(add_to)(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  p256_mod_add(r, a, b);
}

AI void FORM(sub_from)(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  p256_mod_sub(r, a, b);
}

AI void FORM(mul_by_2)(BN_ULONG r[4], const BN_ULONG a[4]) {
  FORM(add_to)(r, a, a);
}

/* Halving modulo p: p added to an odd value (257 bits), then one bit shifted out. */
AI void FORM(div_by_2)(BN_ULONG r[4], const BN_ULONG a[4]) {
  p256_mod_half(r, a);
}

AI uint64_t FORM(is_zero_mask)(const BN_ULONG a[4]) {
  const uint64_t x = a[0] | a[1] | a[2] | a[3];
  return ((x | ((uint64_t)0 - x)) >> 63) - 1;
}

static FORM_ATTR void FORM(point_double)(P256_POINT *r, const P256_POINT *a) {
  BN_ULONG x1c[4], y1[4], z1[4], s[4], zz[4], m[4], y[4], t[4], x3[4], z3[4];
  OPENSSL_memcpy(x1c, a->X, sizeof(x1c));
  OPENSSL_memcpy(y1, a->Y, sizeof(y1));
  OPENSSL_memcpy(z1, a->Z, sizeof(z1));
  FORM(mul_by_2)(s, y1);
  FORM(sqr_mont)(zz, z1);
  FORM(sqr_mont)(s, s);
  FORM(mul_mont)(z3, z1, y1);
  FORM(mul_by_2)(z3, z3);
  FORM(add_to)(m, x1c, zz);
  FORM(sub_from)(zz, x1c, zz);
  FORM(sqr_mont)(y, s);
  FORM(div_by_2)(y, y);
  FORM(mul_mont)(m, m, zz);
  FORM(mul_by_2)(t, m);
  FORM(add_to)(m, t, m);
  FORM(mul_mont)(s, s, x1c);
  FORM(mul_by_2)(t, s);
  FORM(sqr_mont)(x3, m);
  FORM(sub_from)(x3, x3, t);
  FORM(sub_from)(s, s, x3);
  FORM(mul_mont)(s, s, m);
  FORM(sub_from)(y, s, y);
  OPENSSL_memcpy(r->X, x3, sizeof(x3));
  OPENSSL_memcpy(r->Y, y, sizeof(y));
  OPENSSL_memcpy(r->Z, z3, sizeof(z3));
}

static FORM_ATTR void FORM(point_add)(P256_POINT *r, const P256_POINT *a, const P256_POINT *b) {
  P256_POINT in1, in2, out;
  OPENSSL_memcpy(&in1, a, sizeof(in1));
  OPENSSL_memcpy(&in2, b, sizeof(in2));
  const uint64_t inf1 = FORM(is_zero_mask)(in1.Z), inf2 = FORM(is_zero_mask)(in2.Z);
  BN_ULONG z1z1[4], z2z2[4], s1[4], s2[4], R[4], u1[4], u2[4], H[4], rr[4], hh[4], hhh[4];
  BN_ULONG t[4];
  FORM(sqr_mont)(z2z2, in2.Z);
  FORM(sqr_mont)(z1z1, in1.Z);
  FORM(mul_mont)(s1, z2z2, in2.Z);
  FORM(mul_mont)(s2, z1z1, in1.Z);
  FORM(mul_mont)(s1, s1, in1.Y);
  FORM(mul_mont)(s2, s2, in2.Y);
  FORM(sub_from)(R, s2, s1);
  FORM(mul_mont)(u1, z2z2, in1.X);
  FORM(mul_mont)(u2, z1z1, in2.X);
  FORM(sub_from)(H, u2, u1);
  /* Equal x: the same point is doubled, opposite points give infinity. A public outcome for
   * every caller: the constant-time multiplications never add a point to itself or its
   * negative. */
  if (ec_declassify_points_equal(FORM(is_zero_mask)(H) & ~inf1 & ~inf2)) {
    if (ec_declassify_points_equal(FORM(is_zero_mask)(R))) {
      FORM(point_double)(r, &in1);
    } else {
      OPENSSL_memset(r, 0, sizeof(*r));
    }
    return;
  }
  FORM(sqr_mont)(rr, R);
  FORM(mul_mont)(out.Z, H, in1.Z);
  FORM(sqr_mont)(hh, H);
  FORM(mul_mont)(out.Z, out.Z, in2.Z);
  FORM(mul_mont)(hhh, hh, H);
  FORM(mul_mont)(u2, hh, u1);
  FORM(mul_by_2)(t, u2);
  FORM(sub_from)(out.X, rr, t);
  FORM(sub_from)(out.X, out.X, hhh);
  FORM(sub_from)(out.Y, u2, out.X);
  FORM(mul_mont)(s2, s1, hhh);
  FORM(mul_mont)(out.Y, R, out.Y);
  FORM(sub_from)(out.Y, out.Y, s2);
  for (int i = 0; i < 4; i++) {
    r->X[i] = (in1.X[i] & inf2) | (~inf2 & ((in2.X[i] & inf1) | (out.X[i] & ~inf1)));
    r->Y[i] = (in1.Y[i] & inf2) | (~inf2 & ((in2.Y[i] & inf1) | (out.Y[i] & ~inf1)));
    r->Z[i] = (in1.Z[i] & inf2) | (~inf2 & ((in2.Z[i] & inf1) | (out.Z[i] & ~inf1)));
  }
}

static FORM_ATTR void FORM(point_add_affine)(P256_POINT *r, const P256_POINT *a,
                                             const P256_POINT_AFFINE *b) {
  static const BN_ULONG kOne[4] = {1, 0xffffffff00000000ull, 0xffffffffffffffffull,
                                   0x00000000fffffffeull};
  P256_POINT in1, out;
  P256_POINT_AFFINE in2;
  OPENSSL_memcpy(&in1, a, sizeof(in1));
  OPENSSL_memcpy(&in2, b, sizeof(in2));
  const uint64_t inf1 = FORM(is_zero_mask)(in1.Z);
  const uint64_t inf2 = FORM(is_zero_mask)(in2.X) & FORM(is_zero_mask)(in2.Y);
  BN_ULONG z1z1[4], u2[4], H[4], z1z1z1[4], s2[4], R[4], hh[4], rr[4], hhh[4], u1hh[4];
  BN_ULONG t[4], s[4];
  FORM(sqr_mont)(z1z1, in1.Z);
  FORM(mul_mont)(u2, z1z1, in2.X);
  FORM(sub_from)(H, u2, in1.X);
  FORM(mul_mont)(z1z1z1, z1z1, in1.Z);
  FORM(mul_mont)(out.Z, H, in1.Z);
  FORM(mul_mont)(s2, z1z1z1, in2.Y);
  FORM(sub_from)(R, s2, in1.Y);
  FORM(sqr_mont)(hh, H);
  FORM(sqr_mont)(rr, R);
  FORM(mul_mont)(hhh, H, hh);
  FORM(mul_mont)(u1hh, hh, in1.X);
  FORM(mul_by_2)(t, u1hh);
  FORM(sub_from)(out.X, rr, t);
  FORM(sub_from)(out.X, out.X, hhh);
  FORM(sub_from)(out.Y, u1hh, out.X);
  FORM(mul_mont)(s, hhh, in1.Y);
  FORM(mul_mont)(out.Y, out.Y, R);
  FORM(sub_from)(out.Y, out.Y, s);
  for (int i = 0; i < 4; i++) {
    r->X[i] = (in1.X[i] & inf2) | (~inf2 & ((in2.X[i] & inf1) | (out.X[i] & ~inf1)));
    r->Y[i] = (in1.Y[i] & inf2) | (~inf2 & ((in2.Y[i] & inf1) | (out.Y[i] & ~inf1)));
    r->Z[i] = (in1.Z[i] & inf2) | (~inf2 & ((kOne[i] & inf1) | (out.Z[i] & ~inf1)));
  }
}

#undef AI
#undef P0
#undef P1
#undef P3
#undef N0
#undef N1
#undef N2
#undef N3
#undef NK0
#undef NK1
