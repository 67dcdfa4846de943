/* One processor path of the P-521 field arithmetic, doubling, addition and constant-time scalar
 * multiplication. Included once per path with
 *   PATH_ATTR   the function attribute (the target features of the path)
 *   PATH(name)  the path's name for a routine
 *   PATH_MUL(hi, lo, a, b), PATH_ADC(c, a, b, out), PATH_SBB(c, a, b, out)
 *   PATH_MUL_WIDE(P, x, y), PATH_SQR_WIDE(P, x)  the path's exact 9 x 9 word product and square
 * Every value is exact, so both paths give the same words; they differ only in the
 * instructions that form the products and carry chains. */

#define FE(name) PATH(name)
#define INL static inline __attribute__((always_inline)) PATH_ATTR
/* Every word loop is unrolled, so the words live in registers rather than in indexed arrays. */
#define UNROLL _Pragma("GCC unroll 18")

/* Keeps the compiler from turning a mask back into a branch. */
INL uint64_t FE(barrier)(uint64_t x) {
  __asm__("" : "+r"(x));
  return x;
}

/* All ones when x != 0. */
INL uint64_t FE(nz_mask)(uint64_t x) {
  return FE(barrier)((uint64_t)0 - ((x | ((uint64_t)0 - x)) >> 63));
}

/* P[0..16] = x y (P[17] ends zero). */
INL void FE(mul_wide)(uint64_t P[18], const uint64_t x[9], const uint64_t y[9]) {
  PATH_MUL_WIDE(P, x, y);
  P[17] = 0;
}

/* P = x^2. */
INL void FE(sqr_wide)(uint64_t P[18], const uint64_t x[9]) {
  PATH_SQR_WIDE(P, x);
  P[17] = 0;
}

/* Split at bit 521: H = P >> 521, L = P mod 2^521. */
INL void FE(split)(uint64_t H[9], uint64_t L[9], const uint64_t P[18]) {
  UNROLL
  for (int i = 0; i < 8; i++) {
    H[i] = (P[i + 8] >> 9) | (P[i + 9] << 55);
    L[i] = P[i];
  }
  H[8] = P[16] >> 9;
  L[8] = P[8] & 0x1ff;
}

/* z = (s - 1 + bit 521 of s) mod 2^521 for s = a + b + 1: a + b, or a + b - p once a + b >= p.
 * For a + b < 2^522 the result is below p except for a = b = p, which gives p. */
INL void FE(add_fold)(uint64_t z[9], const uint64_t a[9], const uint64_t b[9]) {
  uint64_t s[9];
  unsigned char c = 1;
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_ADC(c, a[i], b[i], s[i]);
  }
  c = (unsigned char)(1 - (s[8] >> 9));
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_SBB(c, s[i], 0, z[i]);
  }
  z[8] &= 0x1ff;
}

/* Full reduction of a product: H + L < 2p, one correction. */
INL void FE(reduce_wide)(uint64_t z[9], const uint64_t P[18]) { p521_reduce_wide_asm(z, P); }

INL void FE(mul)(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t P[18];
  FE(mul_wide)(P, x, y);
  FE(reduce_wide)(z, P);
}

INL void FE(sqr)(uint64_t z[9], const uint64_t x[9]) {
  uint64_t P[18];
  FE(sqr_wide)(P, x);
  FE(reduce_wide)(z, P);
}

/* Weak multiplication: H + L, congruent to x y, below 2^522 and not corrected. */
INL void FE(mul_weak)(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t P[18], H[9], L[9];
  unsigned char c = 0;
  FE(mul_wide)(P, x, y);
  FE(split)(H, L, P);
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_ADC(c, H[i], L[i], z[i]);
  }
}

INL void FE(add)(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  FE(add_fold)(z, x, y);
}

/* (x - y - borrow) mod 2^521: x - y, or x - y + p when x < y. */
INL void FE(sub)(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t d[9];
  unsigned char b = 0;
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_SBB(b, x[i], y[i], d[i]);
  }
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_SBB(b, d[i], 0, z[i]);
  }
  z[8] &= 0x1ff;
}

/* The complement of the 521 bits is p - x; zero (and p) give zero. */
INL void FE(neg)(uint64_t z[9], const uint64_t x[9]) {
  uint64_t acc = 0;
  UNROLL
  for (int i = 0; i < 9; i++) {
    acc |= x[i];
  }
  const uint64_t mask = FE(nz_mask)(acc);
  UNROLL
  for (int i = 0; i < 8; i++) {
    z[i] = x[i] ^ mask;
  }
  z[8] = x[8] ^ (mask & 0x1ff);
}

/* r = m a over nine words, for a one-word m and a small enough that nothing carries out. */
INL void FE(smul)(uint64_t r[9], uint64_t m, const uint64_t a[9]) {
  uint64_t h[9], l[9];
  unsigned char c = 0;
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_MUL(h[i], l[i], a[i], m);
  }
  r[0] = l[0];
  UNROLL
  for (int i = 1; i < 9; i++) {
    PATH_ADC(c, l[i], h[i - 1], r[i]);
  }
}

INL void FE(shl)(uint64_t r[9], const uint64_t a[9], int s) {
  UNROLL
  for (int i = 8; i > 0; i--) {
    r[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
  }
  r[0] = a[0] << s;
}

/* z = (m a + k (p - b)) mod p for (m, k) = (12, 9), (4, 1), (3, 8); a < 2^522, b <= p. The sum
 * stays below 2^527 and is folded at bit 521 with one correction. */
INL void FE(cmsub)(uint64_t z[9], int m, const uint64_t a[9], int k, const uint64_t b[9]) {
  uint64_t nb[9], ma[9], kb[9], S[9], L[9], hw[9];
  unsigned char c = 0;
  UNROLL
  for (int i = 0; i < 8; i++) {
    nb[i] = ~b[i];
  }
  nb[8] = b[8] ^ 0x1ff;
  if (m == 4) {
    FE(shl)(ma, a, 2);
  } else {
    FE(smul)(ma, (uint64_t)m, a);
  }
  if (k == 8) {
    FE(shl)(kb, nb, 3);
  } else if (k == 1) {
    UNROLL
    for (int i = 0; i < 9; i++) {
      kb[i] = nb[i];
    }
  } else {
    FE(smul)(kb, (uint64_t)k, nb);
  }
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_ADC(c, ma[i], kb[i], S[i]);
  }
  UNROLL
  for (int i = 0; i < 9; i++) {
    L[i] = S[i];
    hw[i] = 0;
  }
  L[8] &= 0x1ff;
  hw[0] = S[8] >> 9;
  FE(add_fold)(z, L, hw);
}

/* The doubling for a = -3 (see the header). weak: the two products that only feed a combined
 * step skip their final correction, which that step makes anyway; the words are the same. */
INL void FE(jdouble_core)(uint64_t p3[27], const uint64_t p1[27], int weak) {
  uint64_t zz[9], yy[9], s[9], t[9], m[9], w[9], mm[9], xyy[9], ww[9], d[9], v[9], y4[9],
      z3[9], dm[9], x3[9], y3[9];
  const uint64_t *X = p1, *Y = p1 + 9, *Z = p1 + 18;
  FE(sqr)(zz, Z);
  FE(sqr)(yy, Y);
  FE(add)(s, X, zz);
  FE(sub)(t, X, zz);
  FE(mul)(m, s, t);
  FE(add)(w, Y, Z);
  FE(sqr)(mm, m);
  if (weak) {
    FE(mul_weak)(xyy, X, yy);
  } else {
    FE(mul)(xyy, X, yy);
  }
  FE(sqr)(ww, w);
  FE(cmsub)(d, 12, xyy, 9, mm);
  FE(sub)(v, ww, zz);
  FE(sqr)(y4, yy);
  FE(sub)(z3, v, yy);
  if (weak) {
    FE(mul_weak)(dm, d, m);
  } else {
    FE(mul)(dm, d, m);
  }
  FE(cmsub)(x3, 4, xyy, 1, d);
  FE(cmsub)(y3, 3, dm, 8, y4);
  UNROLL
  for (int i = 0; i < 9; i++) {
    p3[18 + i] = z3[i];
  }
  UNROLL
  for (int i = 0; i < 9; i++) {
    p3[i] = x3[i];
  }
  UNROLL
  for (int i = 0; i < 9; i++) {
    p3[9 + i] = y3[i];
  }
}

/* p3 = p1 + p2 in Jacobian form, the full formula always run, then the result chosen by
 * masks: p2 when p1 is at infinity, p1 when p2 is, the formula's words otherwise. Two equal
 * finite points give (0, 0, 0). */
INL void FE(jadd_core)(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  uint64_t T0[9], T1[9], T2[9], T3[9], T4[9], T5[9], T6[9];
  const uint64_t *x1 = p1, *y1 = p1 + 9, *z1 = p1 + 18;
  const uint64_t *x2 = p2, *y2 = p2 + 9, *z2 = p2 + 18;
  FE(sqr)(T0, z1);
  FE(sqr)(T5, z2);
  FE(mul)(T6, z2, y1);
  FE(mul)(T1, z1, y2);
  FE(mul)(T2, T0, x2);
  FE(mul)(T4, T5, x1);
  FE(mul)(T1, T0, T1);
  FE(mul)(T6, T5, T6);
  FE(sub)(T5, T2, T4);
  FE(sub)(T1, T1, T6);
  FE(sqr)(T3, T5);
  FE(sqr)(T0, T1);
  FE(mul)(T4, T3, T4);
  FE(mul)(T2, T3, T2);
  FE(sub)(T0, T0, T4);
  FE(sub)(T3, T2, T4);
  FE(mul)(T5, T5, z1);
  FE(sub)(T0, T0, T2);
  FE(sub)(T4, T4, T0);
  FE(mul)(T3, T3, T6);
  FE(mul)(T5, T5, z2);
  FE(mul)(T4, T1, T4);
  FE(sub)(T4, T4, T3);
  /* x3 T0, y3 T4, z3 T5. */
  uint64_t a1 = 0, a2 = 0;
  UNROLL
  for (int i = 0; i < 9; i++) {
    a1 |= z1[i];
    a2 |= z2[i];
  }
  const uint64_t f1 = FE(nz_mask)(a1), f2 = FE(nz_mask)(a2);
  const uint64_t take1 = f1 & ~f2, take2 = f2 & ~f1, keep = ~(take1 | take2);
  UNROLL
  for (int i = 0; i < 9; i++) {
    T4[i] = (T4[i] & keep) | (y1[i] & take1) | (y2[i] & take2);
    T5[i] = (T5[i] & keep) | (z1[i] & take1) | (z2[i] & take2);
    T0[i] = (T0[i] & keep) | (x1[i] & take1) | (x2[i] & take2);
  }
  UNROLL
  for (int i = 0; i < 9; i++) {
    p3[i] = T0[i];
    p3[9 + i] = T4[i];
    p3[18 + i] = T5[i];
  }
}

/* z = x mod p for any nine-word x: x = h 2^521 + l = l + h. */
INL void FE(reduce_p)(uint64_t z[9], const uint64_t x[9]) {
  uint64_t l[9], h[9];
  UNROLL
  for (int i = 0; i < 9; i++) {
    l[i] = x[i];
    h[i] = 0;
  }
  l[8] &= 0x1ff;
  h[0] = x[8] >> 9;
  FE(add_fold)(z, l, h);
}

/* 2^521 - n, five words. */
#define P521_C0 0x449048e16ec79bf7ull
#define P521_C1 0xc44a36477663b851ull
#define P521_C2 0x8033feb708f65a2full
#define P521_C3 0xae79787c40d06994ull
#define P521_C4 0x0000000000000005ull

/* z = x mod n for any nine-word x: the quotient estimate q = (x >> 521) + 1 leaves
 * r = x - q n in [-n, n); r is formed modulo 2^576 and n added back under the sign mask. */
INL void FE(reduce_n)(uint64_t z[9], const uint64_t x[9]) {
  static const uint64_t cw[5] = {P521_C0, P521_C1, P521_C2, P521_C3, P521_C4};
  const uint64_t q = (x[8] >> 9) + 1;
  uint64_t qc[9], h[5], l[5], s[9];
  unsigned char c = 0;
  UNROLL
  for (int i = 0; i < 5; i++) {
    PATH_MUL(h[i], l[i], q, cw[i]);
  }
  qc[0] = l[0];
  UNROLL
  for (int i = 1; i < 5; i++) {
    PATH_ADC(c, l[i], h[i - 1], qc[i]);
  }
  qc[5] = h[4] + c;
  qc[6] = qc[7] = qc[8] = 0;
  c = 0;
  UNROLL
  for (int i = 0; i < 8; i++) {
    PATH_ADC(c, x[i], qc[i], s[i]);
  }
  PATH_ADC(c, (x[8] & 0x1ff) | ~(uint64_t)0x1ff, qc[8], s[8]);
  const uint64_t neg = FE(barrier)((uint64_t)c - 1);
  unsigned char b = 0;
  UNROLL
  for (int i = 0; i < 5; i++) {
    PATH_SBB(b, s[i], cw[i] & neg, z[i]);
  }
  UNROLL
  for (int i = 5; i < 9; i++) {
    PATH_SBB(b, s[i], 0, z[i]);
  }
  z[8] &= 0x1ff;
}

/* The recoding bias: 16 at every fifth bit from bit 4 to bit 519. */
static const uint64_t FE(bias)[9] = {0x0842108421084210ull, 0x1084210842108421ull,
                                      0x2108421084210842ull, 0x4210842108421084ull,
                                      0x8421084210842108ull, 0x0842108421084210ull,
                                      0x1084210842108421ull, 0x2108421084210842ull, 0x84ull};

static const uint64_t FE(n521)[9] = {0xbb6fb71e91386409ull, 0x3bb5c9b8899c47aeull,
                                      0x7fcc0148f709a5d0ull, 0x51868783bf2f966bull,
                                      0xfffffffffffffffaull, 0xffffffffffffffffull,
                                      0xffffffffffffffffull, 0xffffffffffffffffull, 0x1ffull};

/* The doubling and addition the multiplication calls, out of line: each is large. The doubling
 * is the weak form: the same words, two corrections fewer. */
static __attribute__((noinline)) PATH_ATTR void FE(dbl_call)(uint64_t p3[27],
                                                              const uint64_t p1[27]) {
  FE(jdouble_core)(p3, p1, 1);
}

static __attribute__((noinline)) PATH_ATTR void FE(add_call)(uint64_t p3[27],
                                                              const uint64_t p1[27],
                                                              const uint64_t p2[27]) {
  FE(jadd_core)(p3, p1, p2);
}

/* Everything secret lives in one record so that one wipe clears it. */
typedef struct {
  uint64_t s[9], ns[9], reg[9], v[9];
  uint64_t tab[16 * 27];
  uint64_t acc[27], addend[27];
  uint64_t eq[16];
} FE(state);

/* Two words in one 128-bit register (SSE2, present on every x86-64). */
typedef uint64_t FE(pair) __attribute__((vector_size(16)));

static __attribute__((noinline)) PATH_ATTR void FE(scalarmul)(uint64_t res[27],
                                                               const uint64_t scalar[9],
                                                               const uint64_t point[27]) {
  FE(state) st;
  uint64_t *const s = st.s, *const tab = st.tab, *const acc = st.acc, *const add = st.addend;
  unsigned char c;
  /* Read both inputs completely before anything else, so res may share their storage. */
  FE(reduce_n)(s, scalar);
  FE(reduce_p)(tab, point);
  FE(reduce_p)(tab + 9, point + 9);
  FE(reduce_p)(tab + 18, point + 18);

  /* Fold bit 520 away: s -> n - s and P -> -P together. */
  const uint64_t top = FE(barrier)((uint64_t)0 - (s[8] >> 8));
  c = 0;
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_SBB(c, FE(n521)[i], s[i], st.ns[i]);
  }
  UNROLL
  for (int i = 0; i < 9; i++) {
    s[i] = (st.ns[i] & top) | (s[i] & ~top);
  }
  {
    uint64_t *y = tab + 9, a = 0;
    UNROLL
    for (int i = 0; i < 9; i++) {
      a |= y[i];
    }
    const uint64_t m = top & FE(nz_mask)(a);
    UNROLL
    for (int i = 0; i < 8; i++) {
      y[i] ^= m;
    }
    y[8] ^= m & 0x1ff;
  }

  /* Entries 1 .. 16: k P', the odd ones by an addition of P', the even ones by a doubling. */
  for (int k = 2; k <= 16; k++) {
    uint64_t *e = tab + 27 * (k - 1);
    if (k % 2 == 0) {
      FE(dbl_call)(e, tab + 27 * (k / 2 - 1));
    } else {
      FE(add_call)(e, tab + 27 * (k - 2), tab);
    }
  }

  /* v = s + B: 104 digits of five bits (each standing for digit - 16) below a top bit t. */
  c = 0;
  UNROLL
  for (int i = 0; i < 9; i++) {
    PATH_ADC(c, s[i], FE(bias)[i], st.v[i]);
  }
  const uint64_t t = FE(barrier)((uint64_t)0 - (st.v[8] >> 8));
  UNROLL
  for (int i = 8; i > 0; i--) {
    st.reg[i] = (st.v[i] << 56) | (st.v[i - 1] >> 8);
  }
  st.reg[0] = st.v[0] << 56;

  UNROLL
  for (int i = 0; i < 27; i++) {
    acc[i] = tab[i] & t;
  }

  for (int it = 0; it < 104; it++) {
    for (int j = 0; j < 5; j++) {
      FE(dbl_call)(acc, acc);
    }
    const uint64_t w = st.reg[8] >> 59;
    UNROLL
    for (int i = 8; i > 0; i--) {
      st.reg[i] = (st.reg[i] << 5) | (st.reg[i - 1] >> 59);
    }
    st.reg[0] <<= 5;
    const uint64_t e = w - 16;
    uint64_t m = FE(barrier)((uint64_t)0 - (e >> 63));
    const uint64_t ae = (e ^ m) - m;

    /* Every word of every entry is read whatever the index, two words at a time: each pair's
     * sixteen masked words are gathered in a register. */
    for (uint64_t k = 1; k <= 16; k++) {
      st.eq[k - 1] = FE(barrier)((uint64_t)0 - (((ae ^ k) - 1) >> 63));
    }
    UNROLL
    for (int i = 0; i < 26; i += 2) {
      FE(pair) w = {0, 0};
      UNROLL
      for (int k = 0; k < 16; k++) {
        FE(pair) e, q = {st.eq[k], st.eq[k]};
        memcpy(&e, tab + 27 * k + i, sizeof(e));
        w |= e & q;
      }
      memcpy(add + i, &w, sizeof(w));
    }
    {
      uint64_t w = 0;
      UNROLL
      for (int k = 0; k < 16; k++) {
        w |= tab[27 * k + 26] & st.eq[k];
      }
      add[26] = w;
    }
    uint64_t a = 0;
    UNROLL
    for (int i = 9; i < 18; i++) {
      a |= add[i];
    }
    m &= FE(nz_mask)(a);
    UNROLL
    for (int i = 9; i < 17; i++) {
      add[i] ^= m;
    }
    add[17] ^= m & 0x1ff;
    FE(add_call)(acc, acc, add);
  }

  UNROLL
  for (int i = 0; i < 27; i++) {
    res[i] = acc[i];
  }
  OPENSSL_cleanse(&st, sizeof(st));
}

#undef FE
#undef INL
#undef UNROLL
