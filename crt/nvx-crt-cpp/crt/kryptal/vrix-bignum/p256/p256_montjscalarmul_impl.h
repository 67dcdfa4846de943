/* One processor path of the constant-time P-256 scalar multiplication: its field arithmetic,
 * doubling, addition and the multiplication itself. Included once per path with
 *   PATH_ATTR   the function attribute (the target features of the path)
 *   PATH(name)  the path's name for a routine
 *   PATH_MUL(hi, lo, a, b), PATH_ADC(c, a, b, out), PATH_SBB(c, a, b, out)
 *   PATH_MONT_SQR(t, a)  the path's Montgomery square core (five words, not corrected)
 *   PATH_MONT_MUL_FULL(r, a, b), PATH_MONT_SQR_FULL(r, a)  the product and square corrected
 *   PATH_WEAK_SQR  1 when the addition's factor-only squarings may be almost reduced
 *   PATH_ASM_ADDSUB  1 for the shared assembly additions and subtractions, 0 for the C forms:
 *                  which is faster depends on the path (measured on the whole ladder: the plain
 *                  path runs about 10% faster on the C forms, the MULX path no faster). */

#define FE(name) PATH(name)

/* The four words of p and 2^256 - p. */
#define P0 0xffffffffffffffffull
#define P1 0x00000000ffffffffull
#define P2 0x0000000000000000ull
#define P3 0xffffffff00000001ull

static inline __attribute__((always_inline)) PATH_ATTR uint64_t FE(mask_nonzero)(uint64_t x) {
  /* All ones when x != 0. */
  return (uint64_t)0 - ((x | ((uint64_t)0 - x)) >> 63);
}

/* t = (a a + m p) / 2^256 over five words, m making the sum divisible: t < 2^256 + p. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(sqr_core)(uint64_t t[5],
                                                                         const uint64_t a[4]) {
  PATH_MONT_SQR(t, a);
}

/* M: a b 2^-256 mod p, below p whenever a b <= 2^256 p. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(M)(uint64_t r[4],
                                                                  const uint64_t a[4],
                                                                  const uint64_t b[4]) {
  PATH_MONT_MUL_FULL(r, a, b);
}

/* S: the full squaring. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(S)(uint64_t r[4],
                                                                  const uint64_t a[4]) {
  PATH_MONT_SQR_FULL(r, a);
}

/* W: the squaring almost reduced: p is subtracted (mod 2^256) only when the carry word is set. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(W)(uint64_t r[4],
                                                                  const uint64_t a[4]) {
  uint64_t t[5];
  FE(sqr_core)(t, a);
  const uint64_t m = FE(mask_nonzero)(t[4]);
  unsigned char c = 0;
  PATH_ADC(c, t[0], 1 & m, r[0]);
  PATH_ADC(c, t[1], 0xffffffff00000000ull & m, r[1]);
  PATH_ADC(c, t[2], 0xffffffffffffffffull & m, r[2]);
  PATH_ADC(c, t[3], 0x00000000fffffffeull & m, r[3]);
}

/* r = a OP b over four words, then p applied the other way (FIX) under the mask of the carry or
 * borrow out of the top word: the C forms of the subtraction and the weak addition. */
#define FE_FIXUP(r, a, b, OP, FIX)           \
  do {                                       \
    uint64_t _s0, _s1, _s2, _s3;             \
    unsigned char _c = 0;                    \
    OP(_c, (a)[0], (b)[0], _s0);             \
    OP(_c, (a)[1], (b)[1], _s1);             \
    OP(_c, (a)[2], (b)[2], _s2);             \
    OP(_c, (a)[3], (b)[3], _s3);             \
    const uint64_t _m = (uint64_t)0 - _c;    \
    _c = 0;                                  \
    FIX(_c, _s0, P0 & _m, (r)[0]);           \
    FIX(_c, _s1, P1 & _m, (r)[1]);           \
    FIX(_c, _s2, P2 & _m, (r)[2]);           \
    FIX(_c, _s3, P3 & _m, (r)[3]);           \
  } while (0)

/* D: a - b mod p for a, b below p. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(D)(uint64_t r[4],
                                                                  const uint64_t a[4],
                                                                  const uint64_t b[4]) {
#if PATH_ASM_ADDSUB
  p256_mod_sub(r, a, b);
#else
  FE_FIXUP(r, a, b, PATH_SBB, PATH_ADC);
#endif
}

/* Aw: a + b, p subtracted only on a carry out of the top word. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(Aw)(uint64_t r[4],
                                                                   const uint64_t a[4],
                                                                   const uint64_t b[4]) {
#if PATH_ASM_ADDSUB
  p256_mod_add_weak(r, a, b);
#else
  FE_FIXUP(r, a, b, PATH_ADC, PATH_SBB);
#endif
}

/* A: a + b mod p, fully reduced. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(A)(uint64_t r[4],
                                                                  const uint64_t a[4],
                                                                  const uint64_t b[4]) {
#if PATH_ASM_ADDSUB
  p256_mod_add(r, a, b);
#else
  uint64_t t0, t1, t2, t3, t4, s0, s1, s2, s3;
  unsigned char c = 0;
  PATH_ADC(c, a[0], b[0], t0);
  PATH_ADC(c, a[1], b[1], t1);
  PATH_ADC(c, a[2], b[2], t2);
  PATH_ADC(c, a[3], b[3], t3);
  t4 = c;
  /* Less p when that does not borrow. */
  c = 0;
  PATH_SBB(c, t0, P0, s0);
  PATH_SBB(c, t1, P1, s1);
  PATH_SBB(c, t2, P2, s2);
  PATH_SBB(c, t3, P3, s3);
  PATH_SBB(c, t4, 0, t4);
  const uint64_t keep = (uint64_t)0 - c;
  r[0] = (t0 & keep) | (s0 & ~keep);
  r[1] = (t1 & keep) | (s1 & ~keep);
  r[2] = (t2 & keep) | (s2 & ~keep);
  r[3] = (t3 & keep) | (s3 & ~keep);
#endif
}

/* p - b for b <= p. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(p_minus)(uint64_t r[4],
                                                                        const uint64_t b[4]) {
  unsigned char c = 0;
  PATH_SBB(c, P0, b[0], r[0]);
  PATH_SBB(c, P1, b[1], r[1]);
  PATH_SBB(c, P2, b[2], r[2]);
  PATH_SBB(c, P3, b[3], r[3]);
}

/* The small-multiple combinations of the doubling (the shared assembly above). */
static inline __attribute__((always_inline)) PATH_ATTR void FE(C_12_9)(uint64_t r[4],
                                                                       const uint64_t a[4],
                                                                       const uint64_t b[4]) {
  p256_mod_c12_9(r, a, b);
}

static inline __attribute__((always_inline)) PATH_ATTR void FE(C_3_8)(uint64_t r[4],
                                                                      const uint64_t a[4],
                                                                      const uint64_t b[4]) {
  p256_mod_c3_8(r, a, b);
}

static inline __attribute__((always_inline)) PATH_ATTR void FE(C_4_1)(uint64_t r[4],
                                                                      const uint64_t a[4],
                                                                      const uint64_t b[4]) {
  p256_mod_c4_1(r, a, b);
}

/* The ladder's routines start on 64-byte lines: placed by the link order alone, the plain path's
 * ECDH time moved by up to 6% between builds whose code for it was the same. */
#define LADDER_FN static PATH_ATTR __attribute__((aligned(64)))

LADDER_FN void PATH(montjdouble)(uint64_t p3[12], const uint64_t p1[12]) {
  const uint64_t *x1 = p1, *y1 = p1 + 4, *z1 = p1 + 8;
  uint64_t zz[4], yy[4], u[4], v[4], m[4], w[4], bb[4], mm[4], ww[4], d[4], yyyy[4], md[4];
  uint64_t x3[4], y3[4], z3[4];
  FE(S)(zz, z1);
  FE(S)(yy, y1);
  FE(D)(u, x1, zz);
  FE(Aw)(v, x1, zz);
  FE(M)(m, u, v);
  FE(A)(w, y1, z1);
  FE(M)(bb, yy, x1);
  FE(S)(mm, m);
  FE(S)(ww, w);
  FE(C_12_9)(d, bb, mm);
  FE(D)(ww, ww, zz);
  FE(S)(yyyy, yy);
  FE(M)(md, m, d);
  FE(D)(z3, ww, yy);
  FE(C_4_1)(x3, bb, d);
  FE(C_3_8)(y3, md, yyyy);
  /* Every input word has been read: the outputs may overwrite p1. */
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 4; i++) {
    p3[8 + i] = z3[i];
  }
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 4; i++) {
    p3[i] = x3[i];
  }
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 4; i++) {
    p3[4 + i] = y3[i];
  }
}

#if PATH_WEAK_SQR
#define SQR_FACTOR FE(W)
#else
#define SQR_FACTOR FE(S)
#endif

LADDER_FN void PATH(montjadd)(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]) {
  const uint64_t *x1 = p1, *y1 = p1 + 4, *z1 = p1 + 8;
  const uint64_t *x2 = p2, *y2 = p2 + 4, *z2 = p2 + 8;
  uint64_t z1z1[4], z2z2[4], s1[4], s2[4], u1[4], u2[4], h[4], r[4], hh[4], rr[4];
  uint64_t u1hh[4], u2hh[4], x3[4], hhh[4], hz[4], t[4], z3[4], y3[4];
  SQR_FACTOR(z1z1, z1);
  SQR_FACTOR(z2z2, z2);
  FE(M)(s1, y1, z2);
  FE(M)(s2, y2, z1);
  FE(M)(u2, x2, z1z1);
  FE(M)(u1, x1, z2z2);
  FE(M)(s2, s2, z1z1);
  FE(M)(s1, s1, z2z2);
  FE(D)(h, u2, u1);
  FE(D)(r, s2, s1);
  SQR_FACTOR(hh, h);
  FE(S)(rr, r);
  FE(M)(u1hh, u1, hh);
  FE(M)(u2hh, u2, hh);
  FE(D)(x3, rr, u1hh);
  FE(D)(hhh, u2hh, u1hh);
  FE(M)(hz, z1, h);
  FE(D)(x3, x3, u2hh);
  FE(D)(t, u1hh, x3);
  FE(M)(hhh, s1, hhh);
  FE(M)(z3, z2, hz);
  FE(M)(t, t, r);
  FE(D)(y3, t, hhh);
  /* The result by masks: one input at infinity gives the other; both or neither the sum. */
  const uint64_t nz1 = FE(mask_nonzero)(z1[0] | z1[1] | z1[2] | z1[3]);
  const uint64_t nz2 = FE(mask_nonzero)(z2[0] | z2[1] | z2[2] | z2[3]);
  const uint64_t take1 = nz1 & ~nz2, take2 = nz2 & ~nz1, take3 = ~(take1 | take2);
  uint64_t out[12];
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 4; i++) {
    out[i] = (x3[i] & take3) | (p1[i] & take1) | (p2[i] & take2);
    out[4 + i] = (y3[i] & take3) | (p1[4 + i] & take1) | (p2[4 + i] & take2);
    out[8 + i] = (z3[i] & take3) | (p1[8 + i] & take1) | (p2[8 + i] & take2);
  }
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 12; i++) {
    p3[i] = out[i];
  }
}
#undef SQR_FACTOR

/* Entry k of the eight, or the all-zero triple for k = 0, reading every entry. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(select8)(
    uint64_t out[12], const uint64_t table[8][12], uint64_t k) {
  p256_select12_lanes(out, table, 8, (int)k);
}

/* Y replaced by p - Y under the mask, never for Y = 0. */
static inline __attribute__((always_inline)) PATH_ATTR void FE(cneg_y)(uint64_t y[4],
                                                                       uint64_t mask) {
  mask &= FE(mask_nonzero)(y[0] | y[1] | y[2] | y[3]);
  uint64_t n[4];
  FE(p_minus)(n, y);
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 4; i++) {
    y[i] = (n[i] & mask) | (y[i] & ~mask);
  }
}

#define N0 0xf3b9cac2fc632551ull
#define N1 0xbce6faada7179e84ull
#define N2 0xffffffffffffffffull
#define N3 0xffffffff00000000ull

LADDER_FN void PATH(scalarmul)(uint64_t res[12], const uint64_t scalar[4],
                               const uint64_t point[12]) {
  uint64_t s[4], t[4], v[4], acc[12], addend[12];
  uint64_t table[8][12];
  unsigned char c;
  /* s = scalar mod n by one conditional subtraction. */
  c = 0;
  PATH_SBB(c, scalar[0], N0, t[0]);
  PATH_SBB(c, scalar[1], N1, t[1]);
  PATH_SBB(c, scalar[2], N2, t[2]);
  PATH_SBB(c, scalar[3], N3, t[3]);
  uint64_t m = (uint64_t)0 - c;
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 4; i++) {
    s[i] = (scalar[i] & m) | (t[i] & ~m);
  }
  /* Below 2^255 by negating the scalar (and with it the point) when bit 255 is set. */
  const uint64_t h = (uint64_t)0 - (s[3] >> 63);
  c = 0;
  PATH_SBB(c, N0, s[0], t[0]);
  PATH_SBB(c, N1, s[1], t[1]);
  PATH_SBB(c, N2, s[2], t[2]);
  PATH_SBB(c, N3, s[3], t[3]);
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 4; i++) {
    s[i] = (t[i] & h) | (s[i] & ~h);
  }
  /* v = s' + B, B = 8 (1 + 16 + ... + 16^62): every word plus 0x88..88, then bit 255 flipped. */
  c = 0;
  PATH_ADC(c, s[0], 0x8888888888888888ull, v[0]);
  PATH_ADC(c, s[1], 0x8888888888888888ull, v[1]);
  PATH_ADC(c, s[2], 0x8888888888888888ull, v[2]);
  PATH_ADC(c, s[3], 0x8888888888888888ull, v[3]);
  v[3] ^= 0x8000000000000000ull;
  /* Entry 1: P, or -P when the scalar was negated. */
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 12; i++) {
    table[0][i] = point[i];
  }
  FE(cneg_y)(table[0] + 4, h);
  PATH(montjdouble)(table[1], table[0]);
  PATH(montjadd)(table[2], table[1], table[0]);
  PATH(montjdouble)(table[3], table[1]);
  PATH(montjadd)(table[4], table[3], table[0]);
  PATH(montjdouble)(table[5], table[2]);
  PATH(montjadd)(table[6], table[5], table[0]);
  PATH(montjdouble)(table[7], table[3]);
  /* The top digit (0 to 8) is never negative. */
  FE(select8)(acc, (const uint64_t(*)[12])table, v[3] >> 60);
  for (int bit = 248; bit >= 0; bit -= 4) {
    PATH(montjdouble)(acc, acc);
    PATH(montjdouble)(acc, acc);
    PATH(montjdouble)(acc, acc);
    PATH(montjdouble)(acc, acc);
    const uint64_t d = (v[bit >> 6] >> (bit & 63)) & 15;
    /* e = d - 8; the sign mask is the borrow of d - 8, |e| = (e ^ m) - m. */
    const uint64_t e = d - 8;
    const uint64_t neg = (uint64_t)0 - (e >> 63);
    const uint64_t mag = (e ^ neg) - neg;
    FE(select8)(addend, (const uint64_t(*)[12])table, mag);
    FE(cneg_y)(addend + 4, neg);
    PATH(montjadd)(acc, acc, addend);
  }
  _Pragma("GCC unroll 12")
  for (int i = 0; i < 12; i++) {
    res[i] = acc[i];
  }
  /* Nothing of the scalar, its digits or the multiples stays behind. */
  OPENSSL_cleanse(s, sizeof(s));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(v, sizeof(v));
  OPENSSL_cleanse(acc, sizeof(acc));
  OPENSSL_cleanse(addend, sizeof(addend));
  OPENSSL_cleanse(table, sizeof(table));
}

#undef N0
#undef N1
#undef N2
#undef N3
#undef P0
#undef P1
#undef P2
#undef P3
#undef FE_FIXUP
#undef LADDER_FN
#undef FE
