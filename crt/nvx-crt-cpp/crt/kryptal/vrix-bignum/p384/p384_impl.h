/* One processor path of the P-384 kernels: field arithmetic, doubling, addition and the
 * scalar multiplication. Included once per path with
 *   PATH_ATTR   the function attribute (the target features of the path)
 *   PATH(name)  the path's name for a routine
 *   PATH_MUL(hi, lo, a, b), PATH_ADC(c, a, b, out), PATH_SBB(c, a, b, out)
 *   PATH_WEAK_SQR  1 when the addition's factor-only squarings may be almost reduced. */

#define FE(name) PATH(name)
#define INL static inline __attribute__((always_inline)) PATH_ATTR

/* c = 2^384 - p, whose low three words are all that is non-zero. */
#define C0 0xffffffff00000001ull
#define C1 0x00000000ffffffffull
#define C2 0x0000000000000001ull

INL uint64_t FE(mask_nonzero)(uint64_t x) {
  return (uint64_t)0 - ((x | ((uint64_t)0 - x)) >> 63);
}

INL uint64_t FE(nz6)(const uint64_t a[6]) {
  return FE(mask_nonzero)(a[0] | a[1] | a[2] | a[3] | a[4] | a[5]);
}

/* One reduction step on t[0..7]: w = t0 (2^32 + 1) makes t + w p divisible by 2^64, and
 * t + w p = t + w 2^384 - w c; w c has three words and a carry, its low word equal to t0. The
 * value is then shifted down one word (t7 becomes 0). */
INL void FE(reduce_step)(uint64_t t[8]) {
  const uint64_t w = t[0] + (t[0] << 32);
  uint64_t h0, l0, h1, l1, wc1, wc2, wc3;
  unsigned char c;
  PATH_MUL(h0, l0, w, C0);
  PATH_MUL(h1, l1, w, C1);
  (void)l0;
  c = 0;
  PATH_ADC(c, h0, l1, wc1);
  PATH_ADC(c, h1, w, wc2);
  wc3 = c;
  c = 0;
  PATH_ADC(c, t[6], w, t[6]);
  PATH_ADC(c, t[7], 0, t[7]);
  c = 0;
  PATH_SBB(c, t[1], wc1, t[1]);
  PATH_SBB(c, t[2], wc2, t[2]);
  PATH_SBB(c, t[3], wc3, t[3]);
  PATH_SBB(c, t[4], 0, t[4]);
  PATH_SBB(c, t[5], 0, t[5]);
  PATH_SBB(c, t[6], 0, t[6]);
  PATH_SBB(c, t[7], 0, t[7]);
  t[0] = t[1];
  t[1] = t[2];
  t[2] = t[3];
  t[3] = t[4];
  t[4] = t[5];
  t[5] = t[6];
  t[6] = t[7];
  t[7] = 0;
}

/* t[0..6] = (a b + m p) / 2^384, product rows and reduction steps alternating word by word. */
INL void FE(mont_core)(uint64_t t[8], const uint64_t a[6], const uint64_t b[6]) {
  for (int i = 0; i < 8; i++) {
    t[i] = 0;
  }
  for (int i = 0; i < 6; i++) {
    const uint64_t bi = b[i];
    uint64_t h[6], l[6], r[7];
    unsigned char c;
    for (int j = 0; j < 6; j++) {
      PATH_MUL(h[j], l[j], a[j], bi);
    }
    r[0] = l[0];
    c = 0;
    PATH_ADC(c, l[1], h[0], r[1]);
    PATH_ADC(c, l[2], h[1], r[2]);
    PATH_ADC(c, l[3], h[2], r[3]);
    PATH_ADC(c, l[4], h[3], r[4]);
    PATH_ADC(c, l[5], h[4], r[5]);
    PATH_ADC(c, h[5], 0, r[6]);
    c = 0;
    for (int j = 0; j < 7; j++) {
      PATH_ADC(c, t[j], r[j], t[j]);
    }
    PATH_ADC(c, t[7], 0, t[7]);
    FE(reduce_step)(t);
  }
}

/* The same value for a = b: the fifteen cross products doubled plus the six squares, then six
 * reduction steps on the low half as a rolling window, added to the high half. */
INL void FE(sqr_core)(uint64_t t[8], const uint64_t a[6]) {
  uint64_t w[12];
  unsigned char c;
  for (int i = 0; i < 12; i++) {
    w[i] = 0;
  }
  /* Cross products a[i] a[j], i < j, row by row. */
  for (int i = 0; i < 5; i++) {
    uint64_t carry = 0;
    for (int j = i + 1; j < 6; j++) {
      uint64_t h, l;
      PATH_MUL(h, l, a[i], a[j]);
      c = 0;
      PATH_ADC(c, l, carry, l);
      PATH_ADC(c, h, 0, h);
      c = 0;
      PATH_ADC(c, w[i + j], l, w[i + j]);
      PATH_ADC(c, h, 0, carry);
    }
    w[i + 6] = carry;
  }
  /* Doubled by a one-bit shift. */
  for (int i = 11; i > 0; i--) {
    w[i] = (w[i] << 1) | (w[i - 1] >> 63);
  }
  w[0] <<= 1;
  /* Plus the squares. */
  c = 0;
  for (int i = 0; i < 6; i++) {
    uint64_t h, l;
    PATH_MUL(h, l, a[i], a[i]);
    PATH_ADC(c, w[2 * i], l, w[2 * i]);
    PATH_ADC(c, w[2 * i + 1], h, w[2 * i + 1]);
  }
  /* Six reduction steps on the low six words, the carry word of each entering at the top. */
  uint64_t r[8];
  for (int i = 0; i < 6; i++) {
    r[i] = w[i];
  }
  r[6] = 0;
  r[7] = 0;
  for (int i = 0; i < 6; i++) {
    FE(reduce_step)(r);
  }
  c = 0;
  for (int i = 0; i < 6; i++) {
    PATH_ADC(c, r[i], w[6 + i], t[i]);
  }
  PATH_ADC(c, r[6], 0, t[6]);
  t[7] = 0;
}

/* r = t - p when t >= p, else t, for t below 2 p over seven words: t + c reaches 2^384 exactly
 * when t >= p. */
INL void FE(correct)(uint64_t r[6], const uint64_t t[8]) {
  uint64_t s[6], top;
  unsigned char c = 0;
  PATH_ADC(c, t[0], C0, s[0]);
  PATH_ADC(c, t[1], C1, s[1]);
  PATH_ADC(c, t[2], C2, s[2]);
  PATH_ADC(c, t[3], 0, s[3]);
  PATH_ADC(c, t[4], 0, s[4]);
  PATH_ADC(c, t[5], 0, s[5]);
  PATH_ADC(c, t[6], 0, top);
  const uint64_t m = FE(mask_nonzero)(top);
  for (int i = 0; i < 6; i++) {
    r[i] = (s[i] & m) | (t[i] & ~m);
  }
}

/* M: a b 2^-384 mod p. */
INL void FE(M)(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t t[8];
  FE(mont_core)(t, a, b);
  FE(correct)(r, t);
}

/* S: a^2 2^-384 mod p. */
INL void FE(S)(uint64_t r[6], const uint64_t a[6]) {
  uint64_t t[8];
  FE(sqr_core)(t, a);
  FE(correct)(r, t);
}

/* The squaring almost reduced: p is subtracted (mod 2^384) only on a carry out of word 5. */
INL void FE(Wsq)(uint64_t r[6], const uint64_t a[6]) {
  uint64_t t[8];
  FE(sqr_core)(t, a);
  const uint64_t m = FE(mask_nonzero)(t[6]);
  unsigned char c = 0;
  PATH_ADC(c, t[0], C0 & m, r[0]);
  PATH_ADC(c, t[1], C1 & m, r[1]);
  PATH_ADC(c, t[2], C2 & m, r[2]);
  PATH_ADC(c, t[3], 0, r[3]);
  PATH_ADC(c, t[4], 0, r[4]);
  PATH_ADC(c, t[5], 0, r[5]);
}

/* A: a + b mod p; s + c - 2^384 has an all-ones top word exactly when s < p, and then c
 * comes off again. */
INL void FE(A)(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t s[6], top;
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    PATH_ADC(c, a[i], b[i], s[i]);
  }
  top = c;
  c = 0;
  PATH_ADC(c, s[0], C0, s[0]);
  PATH_ADC(c, s[1], C1, s[1]);
  PATH_ADC(c, s[2], C2, s[2]);
  PATH_ADC(c, s[3], 0, s[3]);
  PATH_ADC(c, s[4], 0, s[4]);
  PATH_ADC(c, s[5], 0, s[5]);
  PATH_ADC(c, top, (uint64_t)-1, top);
  c = 0;
  PATH_SBB(c, s[0], C0 & top, r[0]);
  PATH_SBB(c, s[1], C1 & top, r[1]);
  PATH_SBB(c, s[2], C2 & top, r[2]);
  PATH_SBB(c, s[3], 0, r[3]);
  PATH_SBB(c, s[4], 0, r[4]);
  PATH_SBB(c, s[5], 0, r[5]);
}

/* Weak addition: a + b, p subtracted only on a carry out of word 5. */
INL void FE(Wadd)(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t s[6];
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    PATH_ADC(c, a[i], b[i], s[i]);
  }
  const uint64_t m = (uint64_t)0 - c;
  c = 0;
  PATH_ADC(c, s[0], C0 & m, r[0]);
  PATH_ADC(c, s[1], C1 & m, r[1]);
  PATH_ADC(c, s[2], C2 & m, r[2]);
  PATH_ADC(c, s[3], 0, r[3]);
  PATH_ADC(c, s[4], 0, r[4]);
  PATH_ADC(c, s[5], 0, r[5]);
}

/* D: a - b mod p; on a borrow c comes off mod 2^384, which adds p. */
INL void FE(D)(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t d[6];
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    PATH_SBB(c, a[i], b[i], d[i]);
  }
  const uint64_t m = (uint64_t)0 - c;
  c = 0;
  PATH_SBB(c, d[0], C0 & m, r[0]);
  PATH_SBB(c, d[1], C1 & m, r[1]);
  PATH_SBB(c, d[2], C2 & m, r[2]);
  PATH_SBB(c, d[3], 0, r[3]);
  PATH_SBB(c, d[4], 0, r[4]);
  PATH_SBB(c, d[5], 0, r[5]);
}

/* p - b for b <= p, or p itself masked out (m = 0) to give -b mod 2^384. */
INL void FE(p_minus)(uint64_t r[6], const uint64_t b[6], uint64_t m) {
  unsigned char c = 0;
  PATH_SBB(c, 0x00000000ffffffffull & m, b[0], r[0]);
  PATH_SBB(c, 0xffffffff00000000ull & m, b[1], r[1]);
  PATH_SBB(c, 0xfffffffffffffffeull & m, b[2], r[2]);
  PATH_SBB(c, 0xffffffffffffffffull & m, b[3], r[3]);
  PATH_SBB(c, 0xffffffffffffffffull & m, b[4], r[4]);
  PATH_SBB(c, 0xffffffffffffffffull & m, b[5], r[5]);
}

/* The end of the scaled differences: V = h 2^384 + v, q the quotient estimate (the true
 * quotient or one more). v + q c carries out exactly when V - q p >= 0; otherwise p goes
 * back in as c subtracted mod 2^384. */
INL void FE(L_reduce)(uint64_t r[6], const uint64_t v[6], uint64_t q) {
  uint64_t h0, l0, h1, l1, qc1, qc2, s[6];
  unsigned char c;
  PATH_MUL(h0, l0, q, C0);
  PATH_MUL(h1, l1, q, C1);
  c = 0;
  PATH_ADC(c, h0, l1, qc1);
  PATH_ADC(c, h1, q, qc2);
  c = 0;
  PATH_ADC(c, v[0], l0, s[0]);
  PATH_ADC(c, v[1], qc1, s[1]);
  PATH_ADC(c, v[2], qc2, s[2]);
  PATH_ADC(c, v[3], 0, s[3]);
  PATH_ADC(c, v[4], 0, s[4]);
  PATH_ADC(c, v[5], 0, s[5]);
  const uint64_t m = (uint64_t)c - 1; /* all ones when q was one too large */
  c = 0;
  PATH_SBB(c, s[0], C0 & m, r[0]);
  PATH_SBB(c, s[1], C1 & m, r[1]);
  PATH_SBB(c, s[2], C2 & m, r[2]);
  PATH_SBB(c, s[3], 0, r[3]);
  PATH_SBB(c, s[4], 0, r[4]);
  PATH_SBB(c, s[5], 0, r[5]);
}

/* (k a - l b) mod p for small k, l, as l (p - b) + k a. */
INL void FE(L_comb)(uint64_t r[6], uint64_t k, const uint64_t a[6], uint64_t l,
                    const uint64_t b[6]) {
  uint64_t n[6], x[7], y[7], v[6], h;
  unsigned char c;
  FE(p_minus)(n, b, ~(uint64_t)0);
  uint64_t hx = 0, hy = 0;
  for (int i = 0; i < 6; i++) {
    uint64_t ph, pl;
    PATH_MUL(ph, pl, a[i], k);
    c = 0;
    PATH_ADC(c, pl, hx, x[i]);
    PATH_ADC(c, ph, 0, hx);
    PATH_MUL(ph, pl, n[i], l);
    c = 0;
    PATH_ADC(c, pl, hy, y[i]);
    PATH_ADC(c, ph, 0, hy);
  }
  x[6] = hx;
  y[6] = hy;
  c = 0;
  for (int i = 0; i < 6; i++) {
    PATH_ADC(c, x[i], y[i], v[i]);
  }
  PATH_ADC(c, x[6], y[6], h);
  FE(L_reduce)(r, v, h + 1);
}

/* (4 a - b) mod p as 4 a + 2^384 - b: the 2^384 stands in for the + 1 of the estimate. */
INL void FE(L_4_1)(uint64_t r[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t v[6], h;
  h = (a[5] >> 62) + 1;
  v[5] = (a[5] << 2) | (a[4] >> 62);
  v[4] = (a[4] << 2) | (a[3] >> 62);
  v[3] = (a[3] << 2) | (a[2] >> 62);
  v[2] = (a[2] << 2) | (a[1] >> 62);
  v[1] = (a[1] << 2) | (a[0] >> 62);
  v[0] = a[0] << 2;
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    PATH_SBB(c, v[i], b[i], v[i]);
  }
  PATH_SBB(c, h, 0, h);
  FE(L_reduce)(r, v, h);
}

/* The exported field routines of this path. */
static PATH_ATTR void PATH(montmul)(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  FE(M)(z, x, y);
}

static PATH_ATTR void PATH(montsqr)(uint64_t z[6], const uint64_t x[6]) { FE(S)(z, x); }

static PATH_ATTR void PATH(tomont)(uint64_t z[6], const uint64_t x[6]) {
  static const uint64_t kRR[6] = {0xfffffffe00000001ull, 0x0000000200000000ull,
                                  0xfffffffe00000000ull, 0x0000000200000000ull,
                                  0x0000000000000001ull, 0};
  FE(M)(z, x, kRR);
}

static PATH_ATTR void PATH(deamont)(uint64_t z[6], const uint64_t x[6]) {
  /* Six reduction steps on x itself: (x + m p) / 2^384 <= p. */
  uint64_t t[8];
  for (int i = 0; i < 6; i++) {
    t[i] = x[i];
  }
  t[6] = 0;
  t[7] = 0;
  for (int i = 0; i < 6; i++) {
    FE(reduce_step)(t);
  }
  FE(correct)(z, t);
}

static PATH_ATTR void PATH(montjdouble)(uint64_t p3[18], const uint64_t p1[18]) {
  const uint64_t *x = p1, *y = p1 + 6, *z = p1 + 12;
  uint64_t zz[6], yy[6], m[6], bb[6], t1[6], t2[6], t3[6], x3[6], y3[6], z3[6];
  FE(S)(zz, z);
  FE(S)(yy, y);
  FE(Wadd)(t1, x, zz);
  FE(D)(t2, x, zz);
  FE(M)(m, t1, t2);
  FE(A)(t1, y, z);
  FE(S)(t3, m);           /* mm */
  FE(M)(bb, x, yy);
  FE(S)(t2, t1);          /* (Y + Z)^2 */
  FE(L_comb)(t3, 12, bb, 9, t3); /* d = 12 bb - 9 mm */
  FE(D)(t1, t2, zz);
  FE(S)(t2, yy);          /* yyyy */
  FE(D)(z3, t1, yy);
  FE(M)(t1, m, t3);       /* md */
  FE(L_4_1)(x3, bb, t3);
  FE(L_comb)(y3, 3, t1, 8, t2);
  /* Every input word has been read: the outputs may overwrite p1. */
  for (int i = 0; i < 6; i++) {
    p3[i] = x3[i];
    p3[6 + i] = y3[i];
    p3[12 + i] = z3[i];
  }
}

#if PATH_WEAK_SQR
#define SQR_FACTOR FE(Wsq)
#else
#define SQR_FACTOR FE(S)
#endif

static PATH_ATTR void PATH(montjadd)(uint64_t p3[18], const uint64_t p1[18],
                                     const uint64_t p2[18]) {
  const uint64_t *x1 = p1, *y1 = p1 + 6, *z1 = p1 + 12;
  const uint64_t *x2 = p2, *y2 = p2 + 6, *z2 = p2 + 12;
  uint64_t z1z1[6], z2z2[6], s1[6], s2[6], u1[6], u2[6], h[6], r[6], hh[6], rr[6];
  uint64_t u1hh[6], u2hh[6], x3[6], hhh[6], t[6], z3[6], y3[6];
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
  FE(M)(u1hh, hh, u1);
  FE(M)(u2hh, hh, u2);
  FE(D)(x3, rr, u1hh);
  FE(D)(hhh, u2hh, u1hh);
  FE(M)(h, h, z1);
  FE(D)(x3, x3, u2hh);
  FE(D)(t, u1hh, x3);
  FE(M)(hhh, hhh, s1);
  FE(M)(z3, h, z2);
  FE(M)(t, r, t);
  FE(D)(y3, t, hhh);
  /* One input at infinity gives the other; both or neither the computed triple. */
  const uint64_t nz1 = FE(nz6)(z1), nz2 = FE(nz6)(z2);
  const uint64_t take1 = nz1 & ~nz2, take2 = nz2 & ~nz1, take3 = ~(take1 | take2);
  uint64_t out[18];
  for (int i = 0; i < 6; i++) {
    out[i] = (x3[i] & take3) | (p1[i] & take1) | (p2[i] & take2);
    out[6 + i] = (y3[i] & take3) | (p1[6 + i] & take1) | (p2[6 + i] & take2);
    out[12 + i] = (z3[i] & take3) | (p1[12 + i] & take1) | (p2[12 + i] & take2);
  }
  for (int i = 0; i < 18; i++) {
    p3[i] = out[i];
  }
}
#undef SQR_FACTOR

/* Entry k (1 to 16) of the table, or the all-zero triple for k = 0, reading every entry. */
INL void FE(select16)(uint64_t out[18], const uint64_t table[16][18], uint64_t k) {
  for (int i = 0; i < 18; i++) {
    out[i] = 0;
  }
  for (uint64_t e = 1; e <= 16; e++) {
    const uint64_t m = ~FE(mask_nonzero)(k ^ e);
    for (int i = 0; i < 18; i++) {
      out[i] |= table[e - 1][i] & m;
    }
  }
}

#define N0 0xecec196accc52973ull
#define N1 0x581a0db248b0a77aull
#define N2 0xc7634d81f4372ddfull
#define N3 0xffffffffffffffffull
#define N4 0xffffffffffffffffull
#define N5 0xffffffffffffffffull

static PATH_ATTR void PATH(scalarmul)(uint64_t res[18], const uint64_t scalar[6],
                                      const uint64_t point[18]) {
  static const uint64_t kBias[6] = {0x0842108421084210ull, 0x1084210842108421ull,
                                    0x2108421084210842ull, 0x4210842108421084ull,
                                    0x8421084210842108ull, 0x0842108421084210ull};
  uint64_t s[6], t[6], reg[6], acc[18], addend[18], ny[6];
  uint64_t table[16][18];
  unsigned char c;
  /* s = scalar mod n by one conditional subtraction (2^384 < 2 n). */
  c = 0;
  PATH_SBB(c, scalar[0], N0, t[0]);
  PATH_SBB(c, scalar[1], N1, t[1]);
  PATH_SBB(c, scalar[2], N2, t[2]);
  PATH_SBB(c, scalar[3], N3, t[3]);
  PATH_SBB(c, scalar[4], N4, t[4]);
  PATH_SBB(c, scalar[5], N5, t[5]);
  uint64_t m = (uint64_t)0 - c;
  for (int i = 0; i < 6; i++) {
    s[i] = (scalar[i] & m) | (t[i] & ~m);
  }
  /* Entry k holds k P; the point is read whole before anything is written to res. */
  for (int i = 0; i < 18; i++) {
    table[0][i] = point[i];
  }
  for (int k = 2; k <= 16; k++) {
    if (k & 1) {
      PATH(montjadd)(table[k - 1], table[k - 2], table[0]);
    } else {
      PATH(montjdouble)(table[k - 1], table[k / 2 - 1]);
    }
  }
  /* v = s + B: the top digit is v >> 380, the rest shifted up four bits into the register so
   * that its top five bits are the next digit. */
  c = 0;
  for (int i = 0; i < 6; i++) {
    PATH_ADC(c, s[i], kBias[i], t[i]);
  }
  const uint64_t top = ((uint64_t)c << 4) | (t[5] >> 60);
  for (int i = 5; i > 0; i--) {
    reg[i] = (t[i] << 4) | (t[i - 1] >> 60);
  }
  reg[0] = t[0] << 4;
  FE(select16)(acc, (const uint64_t(*)[18])table, top);
  for (int i = 0; i < 76; i++) {
    PATH(montjdouble)(acc, acc);
    PATH(montjdouble)(acc, acc);
    PATH(montjdouble)(acc, acc);
    PATH(montjdouble)(acc, acc);
    PATH(montjdouble)(acc, acc);
    const uint64_t d = reg[5] >> 59;
    for (int j = 5; j > 0; j--) {
      reg[j] = (reg[j] << 5) | (reg[j - 1] >> 59);
    }
    reg[0] <<= 5;
    /* e = d - 16; the sign mask is the borrow of d - 16, |e| = (e ^ m) - m. */
    const uint64_t e = d - 16;
    uint64_t neg = (uint64_t)0 - (e >> 63);
    const uint64_t mag = (e ^ neg) - neg;
    FE(select16)(addend, (const uint64_t(*)[18])table, mag);
    /* Y = 0 is never turned into p. */
    neg &= FE(nz6)(addend + 6);
    FE(p_minus)(ny, addend + 6, ~(uint64_t)0);
    for (int j = 0; j < 6; j++) {
      addend[6 + j] = (ny[j] & neg) | (addend[6 + j] & ~neg);
    }
    PATH(montjadd)(acc, acc, addend);
  }
  for (int i = 0; i < 18; i++) {
    res[i] = acc[i];
  }
  /* Nothing of the scalar, its digits or the multiples stays behind. */
  OPENSSL_cleanse(s, sizeof(s));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(reg, sizeof(reg));
  OPENSSL_cleanse(acc, sizeof(acc));
  OPENSSL_cleanse(addend, sizeof(addend));
  OPENSSL_cleanse(ny, sizeof(ny));
  OPENSSL_cleanse(table, sizeof(table));
}

#undef N0
#undef N1
#undef N2
#undef N3
#undef N4
#undef N5
#undef C0
#undef C1
#undef C2
#undef INL
#undef FE
