/* Reduction by a precomputed reciprocal. */

#include <openssl/bn.h>

#include <openssl/err.h>

#include "internal.h"

int BN_RECP_CTX_set(BN_RECP_CTX *recp, const BIGNUM *d) {
  if (!BN_copy(&recp->N, d)) {
    return 0;
  }
  BN_zero(&recp->Nr);
  recp->num_bits = (int)BN_num_bits(d);
  recp->shift = 0;
  return 1;
}

/* Nr = floor(2^len / m); returns the new shift, or -1 on failure. */
static int recp_reciprocal(BIGNUM *r, const BIGNUM *m, int len, BN_CTX *ctx) {
  int ret = -1;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t != NULL && BN_set_bit(t, len) && BN_div(r, NULL, t, m, ctx)) {
    ret = len;
  }
  BN_CTX_end(ctx);
  return ret;
}

/* dv = v / N and rem = v mod N, both truncating, using the reciprocal. */
static int recp_div(BIGNUM *dv, BIGNUM *rem, const BIGNUM *v, BN_RECP_CTX *recp,
                    BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *a = BN_CTX_get(ctx);
  BIGNUM *b = BN_CTX_get(ctx);
  BIGNUM *d = dv != NULL ? dv : BN_CTX_get(ctx);
  BIGNUM *r = rem != NULL ? rem : BN_CTX_get(ctx);
  if (a == NULL || b == NULL || d == NULL || r == NULL) {
    goto err;
  }

  if (BN_ucmp(v, &recp->N) < 0) {
    BN_zero(d);
    if (!BN_copy(r, v)) {
      goto err;
    }
    ret = 1;
    goto err;
  }

  /* The reciprocal is precise enough for values of up to i bits. */
  int i = (int)BN_num_bits(v);
  const int j = recp->num_bits << 1;
  if (j > i) {
    i = j;
  }
  if (i != recp->shift) {
    recp->shift = recp_reciprocal(&recp->Nr, &recp->N, i, ctx);
  }
  if (recp->shift == -1) {
    goto err;
  }

  /* d = floor(floor(v / 2^num_bits) * Nr / 2^(i - num_bits)), an estimate below v / N. */
  if (!BN_rshift(a, v, recp->num_bits) || !BN_mul(b, a, &recp->Nr, ctx) ||
      !BN_rshift(d, b, i - recp->num_bits)) {
    goto err;
  }
  d->negative = 0;
  if (!BN_mul(b, &recp->N, d, ctx) || !BN_usub(r, v, b)) {
    goto err;
  }
  r->negative = 0;

  int corrections = 0;
  while (BN_ucmp(r, &recp->N) >= 0) {
    if (corrections++ == 3) {
      OPENSSL_PUT_ERROR(BN, BN_R_BAD_RECIPROCAL);
      goto err;
    }
    if (!BN_usub(r, r, &recp->N) || !BN_add_word(d, 1)) {
      goto err;
    }
  }

  r->negative = BN_is_zero(r) ? 0 : v->negative;
  d->negative = BN_is_zero(d) ? 0 : recp->N.negative ^ v->negative;
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_mul_reciprocal(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_RECP_CTX *recp,
                          BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  const BIGNUM *v = x;
  if (y != NULL) {
    BIGNUM *a = BN_CTX_get(ctx);
    if (a == NULL) {
      goto err;
    }
    if (x == y) {
      if (!BN_sqr(a, x, ctx)) {
        goto err;
      }
    } else if (!BN_mul(a, x, y, ctx)) {
      goto err;
    }
    v = a;
  }
  ret = recp_div(NULL, r, v, recp, ctx);

err:
  BN_CTX_end(ctx);
  return ret;
}

/* --- Variable-time exponentiation for public exponents --- */

int BN_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx) {
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *rr = (r == a || r == p) ? BN_CTX_get(ctx) : r;
  BIGNUM *v = BN_CTX_get(ctx);
  if (rr == NULL || v == NULL || BN_copy(v, a) == NULL) {
    goto err;
  }
  const int bits = (int)BN_num_bits(p);
  if (BN_is_odd(p)) {
    if (BN_copy(rr, a) == NULL) {
      goto err;
    }
  } else if (!BN_one(rr)) {
    goto err;
  }
  for (int i = 1; i < bits; i++) {
    if (!BN_sqr(v, v, ctx)) {
      goto err;
    }
    if (BN_is_bit_set(p, i) && !BN_mul(rr, rr, v, ctx)) {
      goto err;
    }
  }
  ok = rr == r || BN_copy(r, rr) != NULL;

err:
  BN_CTX_end(ctx);
  return ok;
}

/* A product in the working domain of a sliding-window scan. */
typedef int (*window_mul_fn)(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, void *arg,
                             BN_CTX *ctx);

static int mont_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, void *arg, BN_CTX *ctx) {
  return BN_mod_mul_montgomery(r, a, b, (const BN_MONT_CTX *)arg, ctx);
}

static int mont_mul_vartime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, void *arg,
                            BN_CTX *ctx) {
  return bn_mod_mul_montgomery_vartime(r, a, b, (const BN_MONT_CTX *)arg, ctx);
}

static int recp_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, void *arg, BN_CTX *ctx) {
  return BN_mod_mul_reciprocal(r, a, b, (BN_RECP_CTX *)arg, ctx);
}

/* r = base^|p| in the working domain of |mul|, for |p| != 0, scanning windows of set bits
 * from the top. Variable time: the exponent is public. */
static int sliding_window_exp(BIGNUM *r, const BIGNUM *base, const BIGNUM *p,
                              window_mul_fn mul, void *arg, BN_CTX *ctx) {
  const int bits = (int)BN_num_bits(p);
  const int window = bn_window_bits_for_exponent_size((size_t)bits);
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *val[32];
  val[0] = BN_CTX_get(ctx);
  if (val[0] == NULL || BN_copy(val[0], base) == NULL) {
    goto err;
  }
  if (window > 1) {
    BIGNUM *d = BN_CTX_get(ctx);
    if (d == NULL || !mul(d, val[0], val[0], arg, ctx)) {
      goto err;
    }
    for (int i = 1; i < (1 << (window - 1)); i++) {
      val[i] = BN_CTX_get(ctx);
      if (val[i] == NULL || !mul(val[i], val[i - 1], d, arg, ctx)) {
        goto err;
      }
    }
  }

  int started = 0;
  int wstart = bits - 1;
  for (;;) {
    if (!BN_is_bit_set(p, wstart)) {
      if (started && !mul(r, r, r, arg, ctx)) {
        goto err;
      }
      if (wstart == 0) {
        break;
      }
      wstart--;
      continue;
    }
    int wvalue = 1, wsize = 0;
    for (int i = 1; i < window && i <= wstart; i++) {
      if (BN_is_bit_set(p, wstart - i)) {
        wvalue = (wvalue << (i - wsize)) | 1;
        wsize = i;
      }
    }
    if (started) {
      for (int i = 0; i < wsize + 1; i++) {
        if (!mul(r, r, r, arg, ctx)) {
          goto err;
        }
      }
      if (!mul(r, r, val[wvalue >> 1], arg, ctx)) {
        goto err;
      }
    } else if (BN_copy(r, val[wvalue >> 1]) == NULL) {
      goto err;
    }
    started = 1;
    if (wstart == wsize) {
      break;
    }
    wstart -= wsize + 1;
  }
  ok = 1;

err:
  BN_CTX_end(ctx);
  return ok;
}

/* The result of a zero exponent: 1, or 0 modulo 1. */
static int exp_zero_result(BIGNUM *r, const BIGNUM *m) {
  if (BN_abs_is_word(m, 1)) {
    BN_zero(r);
    return 1;
  }
  return BN_one(r);
}

/* The checks of the Montgomery exponentiations: m odd (so not zero) and not negative, the
 * base reduced. */
static int check_mont_exp_inputs(const BIGNUM *a, const BIGNUM *m) {
  if (!BN_is_odd(m)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (a->negative || BN_ucmp(a, m) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  return 1;
}

/* BN_mod_exp_mont with the products of |mul|. */
static int mod_exp_mont(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                        BN_CTX *ctx, const BN_MONT_CTX *mont, window_mul_fn mul) {
  if (!check_mont_exp_inputs(a, m)) {
    return 0;
  }
  if (BN_is_zero(p)) {
    return exp_zero_result(rr, m);
  }

  int ok = 0;
  BN_MONT_CTX *new_mont = NULL;
  BN_CTX_start(ctx);
  BIGNUM *r = BN_CTX_get(ctx);
  BIGNUM *am = BN_CTX_get(ctx);
  if (r == NULL || am == NULL) {
    goto err;
  }
  if (mont == NULL) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == NULL) {
      goto err;
    }
    mont = new_mont;
  }
  ok = BN_to_montgomery(am, a, mont, ctx) &&
       sliding_window_exp(r, am, p, mul, (void *)mont, ctx) &&
       BN_from_montgomery(rr, r, mont, ctx);

err:
  BN_MONT_CTX_free(new_mont);
  BN_CTX_end(ctx);
  return ok;
}

/* The products wipe their scratch: this entry point also serves secret moduli (the primality
 * test during key generation). */
int BN_mod_exp_mont(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                    BN_CTX *ctx, const BN_MONT_CTX *mont) {
  return mod_exp_mont(rr, a, p, m, ctx, mont, mont_mul);
}

int bn_mod_exp_mont_vartime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                            BN_CTX *ctx, const BN_MONT_CTX *mont) {
  return mod_exp_mont(rr, a, p, m, ctx, mont, mont_mul_vartime);
}

int BN_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx) {
  if (m->negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const BIGNUM *base = a;
  if (a->negative || BN_ucmp(a, m) >= 0) {
    if (!BN_nnmod(r, a, m, ctx)) {
      return 0;
    }
    base = r;
  }
  if (BN_is_odd(m)) {
    return BN_mod_exp_mont(r, base, p, m, ctx, NULL);
  }

  /* Even modulus: reduction by a reciprocal. */
  if (BN_is_zero(p)) {
    return BN_one(r);
  }
  if (BN_is_zero(base)) {
    BN_zero(r);
    return 1;
  }
  BN_RECP_CTX recp;
  BN_init(&recp.N);
  BN_init(&recp.Nr);
  const int ok = BN_RECP_CTX_set(&recp, m) &&
                 sliding_window_exp(r, base, p, recp_mul, &recp, ctx);
  BN_free(&recp.N);
  BN_free(&recp.Nr);
  return ok;
}

int BN_mod_exp_mont_word(BIGNUM *r, BN_ULONG a, const BIGNUM *p, const BIGNUM *m,
                         BN_CTX *ctx, const BN_MONT_CTX *mont) {
  if (bn_minimal_width(m) == 1) {
    a %= m->words[0];
  }
  BIGNUM a_bn;
  BN_init(&a_bn);
  if (!BN_set_word(&a_bn, a)) {
    OPENSSL_PUT_ERROR(BN, ERR_R_INTERNAL_ERROR);
    BN_free(&a_bn);
    return 0;
  }
  const int ok = BN_mod_exp_mont(r, &a_bn, p, m, ctx, mont);
  BN_free(&a_bn);
  return ok;
}

/* The odd powers a, a^3, ..., a^(2^window - 1) of a Montgomery-form |a| into |val|. */
static int odd_powers(BIGNUM **val, const BIGNUM *a, int window, const BN_MONT_CTX *mont,
                      BN_CTX *ctx) {
  val[0] = BN_CTX_get(ctx);
  if (val[0] == NULL || BN_copy(val[0], a) == NULL) {
    return 0;
  }
  if (window > 1) {
    BIGNUM *d = BN_CTX_get(ctx);
    if (d == NULL || !bn_mod_mul_montgomery_vartime(d, val[0], val[0], mont, ctx)) {
      return 0;
    }
    for (int i = 1; i < (1 << (window - 1)); i++) {
      val[i] = BN_CTX_get(ctx);
      if (val[i] == NULL || !bn_mod_mul_montgomery_vartime(val[i], val[i - 1], d, mont, ctx)) {
        return 0;
      }
    }
  }
  return 1;
}

/* A sliding window over one exponent of a joint scan: where the current window ends and the
 * odd value it holds, or end = -1 between windows. */
struct exp_window {
  int end;
  int value;
};

/* At bit |i| of |p|, outside a window, opens one when the bit is set: up to |window| bits
 * from |i| down, trimmed to end at a set bit. */
static void open_window(struct exp_window *w, const BIGNUM *p, int i, int window) {
  if (w->end >= 0 || !BN_is_bit_set(p, i)) {
    return;
  }
  int value = 1, size = 0;
  for (int k = 1; k < window && k <= i; k++) {
    if (BN_is_bit_set(p, i - k)) {
      value = (value << (k - size)) | 1;
      size = k;
    }
  }
  w->end = i - size;
  w->value = value;
}

/* r (Montgomery form) times the window's entry when the window ends at bit |i|; the first
 * product is a copy. */
static int close_window(BIGNUM *r, int *started, struct exp_window *w, BIGNUM **val, int i,
                        const BN_MONT_CTX *mont, BN_CTX *ctx) {
  if (w->end != i) {
    return 1;
  }
  w->end = -1;
  if (!*started) {
    *started = 1;
    return BN_copy(r, val[w->value >> 1]) != NULL;
  }
  return bn_mod_mul_montgomery_vartime(r, r, val[w->value >> 1], mont, ctx);
}

/* r = a R mod N for a public 0 <= a < N. The base is widened to the modulus's width first, so
 * the product runs on the word kernels; a base of fewer words (a small generator) would
 * otherwise take a full multiplication and a separate reduction, several times the cost. */
static int to_montgomery_public(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont,
                                BN_CTX *ctx) {
  if (BN_copy(r, a) == NULL || !bn_resize_words(r, (size_t)mont->N.width)) {
    return 0;
  }
  return bn_mod_mul_montgomery_vartime(r, r, &mont->RR, mont, ctx);
}

/* r = a R^-1 mod N, fully reduced, for a public Montgomery-form a of the modulus's width: the
 * Montgomery product with 1 on the word kernels, at the modulus's width. */
static int from_montgomery_public(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont,
                                  BN_CTX *ctx) {
  const int num = mont->N.width;
  if (num < 2 || a->width != num) {
    return BN_from_montgomery(r, a, mont, ctx);
  }
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *one = BN_CTX_get(ctx);
  if (one != NULL && BN_one(one) && bn_resize_words(one, (size_t)num)) {
    ok = bn_mod_mul_montgomery_vartime(r, a, one, mont, ctx);
  }
  BN_CTX_end(ctx);
  return ok;
}

/* rr = a1^p1 a2^p2 mod m in one scan: the squarings are shared and each exponent brings in
 * its own window products. Variable time, nothing wiped: the bases, exponents and modulus are
 * all public (signature checks). */
int BN_mod_exp2_mont(BIGNUM *rr, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2,
                     const BIGNUM *p2, const BIGNUM *m, BN_CTX *ctx,
                     const BN_MONT_CTX *mont) {
  if (!check_mont_exp_inputs(a1, m) || !check_mont_exp_inputs(a2, m)) {
    return 0;
  }
  const int bits1 = (int)BN_num_bits(p1), bits2 = (int)BN_num_bits(p2);
  if (bits1 == 0 && bits2 == 0) {
    return exp_zero_result(rr, m);
  }
  BN_MONT_CTX *new_mont = NULL;
  if (mont == NULL) {
    new_mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    if (new_mont == NULL) {
      return 0;
    }
    mont = new_mont;
  }
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *r = BN_CTX_get(ctx);
  BIGNUM *am1 = BN_CTX_get(ctx);
  BIGNUM *am2 = BN_CTX_get(ctx);
  BIGNUM *val1[32], *val2[32];
  const int window1 = bits1 > 0 ? bn_window_bits_for_exponent_size((size_t)bits1) : 1;
  const int window2 = bits2 > 0 ? bn_window_bits_for_exponent_size((size_t)bits2) : 1;
  if (am2 == NULL || !to_montgomery_public(am1, a1, mont, ctx) ||
      !to_montgomery_public(am2, a2, mont, ctx) ||
      (bits1 > 0 && !odd_powers(val1, am1, window1, mont, ctx)) ||
      (bits2 > 0 && !odd_powers(val2, am2, window2, mont, ctx))) {
    goto err;
  }

  struct exp_window w1 = {-1, 0}, w2 = {-1, 0};
  int started = 0;
  for (int i = (bits1 > bits2 ? bits1 : bits2) - 1; i >= 0; i--) {
    if (started && !bn_mod_mul_montgomery_vartime(r, r, r, mont, ctx)) {
      goto err;
    }
    if (i < bits1) {
      open_window(&w1, p1, i, window1);
    }
    if (i < bits2) {
      open_window(&w2, p2, i, window2);
    }
    if (!close_window(r, &started, &w1, val1, i, mont, ctx) ||
        !close_window(r, &started, &w2, val2, i, mont, ctx)) {
      goto err;
    }
  }
  ok = from_montgomery_public(rr, r, mont, ctx);

err:
  BN_CTX_end(ctx);
  BN_MONT_CTX_free(new_mont);
  return ok;
}

/* --- Constant-time exponentiation for secret exponents --- */

int copy_from_prebuf(BIGNUM *b, int top, const BN_ULONG *table, int idx) {
  if (!bn_wexpand(b, (size_t)top)) {
    return 0;
  }
  OPENSSL_memset(b->words, 0, (size_t)top * sizeof(BN_ULONG));
  for (int i = 0; i < 32; i++) {
    const BN_ULONG mask = bn_ct_eq_w((BN_ULONG)i, (BN_ULONG)idx);
    for (int j = 0; j < top; j++) {
      b->words[j] |= table[i * top + j] & mask;
    }
  }
  b->width = top;
  return 1;
}

/* Five bits of p ending at bit |h| (the highest), read as the 16-bit little-endian value
 * that holds them; within p's last byte only that byte is read. */
static int window_at(const BIGNUM *p, int h) {
  const uint8_t *bytes = (const uint8_t *)p->words;
  const int first = h - 4;
  int v = bytes[first >> 3];
  if ((first >> 3) + 1 < p->width * BN_BYTES) {
    v |= bytes[(first >> 3) + 1] << 8;
  }
  return (v >> (first & 7)) & 31;
}

/* The stack buffer of the window-5 path's table for moduli of up to 19 words; the 1024-bit
 * AVX2 driver's buffer (three digit buffers and its table) is the same size. */
#define EXP_STORAGE_WORDS 696

/* The 1024-bit AVX2 route, for processors with AVX2 where the window-5 path would not run on
 * the MULX/ADX kernels (BMI1, BMI2 or ADX missing): there it is faster than that path on the
 * other word kernels (an RSA-2048 sign about 1.5 times as fast as on the MULX-only kernels,
 * measured with full-width 256-bit units), with the same result. Where the MULX/ADX kernels
 * run they stay: with full-width units the vector route now beats them too (about 1.2 times),
 * but on processors that run 256-bit instructions as two halves it costs more, and this rule
 * does not tell the two kinds apart. */
static int takes_avx2_route(int top, int bits) {
  return top == 16 && bits <= 1024 && CRYPTO_is_AVX2_capable() && !bn_bmi1_bmi2_adx_capable();
}

/* rr = a^p mod m on the AVX2 route; |storage| holds its table and digit buffers. */
static int mod_exp_avx2(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, int bits,
                        const BN_MONT_CTX *mont, BN_ULONG *storage) {
  BN_ULONG base[16], exponent[16], rr_words[16], result[16];
  /* p is below 2^bits (checked by the caller), so its words above 16 are zero. */
  const size_t exp_words = p->width < 16 ? (size_t)p->width : 16;
  OPENSSL_memset(exponent, 0, sizeof(exponent));
  OPENSSL_memcpy(exponent, p->words, exp_words * sizeof(BN_ULONG));
  int ok = bn_copy_words(base, 16, a) && bn_copy_words(rr_words, 16, &mont->RR);
  if (ok) {
    rsaz_1024_mod_exp_avx2_bits(result, base, exponent, bits, mont->N.words, rr_words,
                                mont->n0[0], storage);
    ok = bn_set_words(rr, result, 16);
  }
  OPENSSL_cleanse(base, sizeof(base));
  OPENSSL_cleanse(exponent, sizeof(exponent));
  OPENSSL_cleanse(result, sizeof(result));
  return ok;
}

/* |bits| is the number of exponent bits scanned, a public bound: p < 2^bits. */
static __attribute__((noinline)) int mod_exp_mont_consttime_frame(
    BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, int bits, const BIGNUM *m, BN_CTX *ctx,
    const BN_MONT_CTX *mont) {
  if (!check_mont_exp_inputs(a, m)) {
    return 0;
  }
  if (bits == 0) {
    return exp_zero_result(rr, m);
  }

  int ret = 0;
  BN_MONT_CTX *new_mont = NULL;
  BN_ULONG *powerbuf_free = NULL;
  BN_ULONG *powerbuf = NULL;
  size_t powerbuf_len = 0;
  _Alignas(64) BN_ULONG storage[EXP_STORAGE_WORDS];
  if (mont == NULL) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == NULL) {
      goto err;
    }
    mont = new_mont;
  }
  const int top = mont->N.width;

  if (takes_avx2_route(top, bits)) {
    ret = mod_exp_avx2(rr, a, p, bits, mont, storage);
    goto err;
  }

  powerbuf_len = 35 * (size_t)top * sizeof(BN_ULONG);
  if (powerbuf_len <= sizeof(storage)) {
    powerbuf = storage;
    OPENSSL_memset(powerbuf, 0, powerbuf_len);
  } else {
    powerbuf_free = OPENSSL_zalloc(powerbuf_len + 64);
    if (powerbuf_free == NULL) {
      goto err;
    }
    powerbuf = (BN_ULONG *)(((uintptr_t)powerbuf_free + 63) & ~(uintptr_t)63);
  }

  BIGNUM tmp, am;
  BN_init(&tmp);
  BN_init(&am);
  bn_set_static_words(&tmp, powerbuf + 32 * top, (size_t)top);
  bn_set_static_words(&am, powerbuf + 33 * top, (size_t)top);
  tmp.width = 0;
  am.width = 0;
  if (!bn_one_to_montgomery(&tmp, mont, ctx) || !bn_resize_words(&tmp, (size_t)top) ||
      !BN_to_montgomery(&am, a, mont, ctx) || !bn_resize_words(&am, (size_t)top)) {
    goto err;
  }

  /* The first window holds the top ((bits - 1) mod 5) + 1 bits. */
  const int first_window = (bits - 1) % 5 + 1;
  int wvalue = 0;
  int bit = bits - 1;
  for (int i = 0; i < first_window; i++, bit--) {
    wvalue = (wvalue << 1) | BN_is_bit_set(p, bit);
  }

  if (top >= 2) {
    BN_ULONG *np = powerbuf + 34 * top;
    const BN_ULONG *n0 = mont->n0;
    BN_ULONG *t = tmp.words;
    const size_t n = (size_t)top;
    OPENSSL_memcpy(np, mont->N.words, n * sizeof(BN_ULONG));

    bn_scatter5(t, n, powerbuf, 0);
    bn_scatter5(am.words, n, powerbuf, 1);
    bn_mul_mont(t, am.words, am.words, np, n0, n);
    bn_scatter5(t, n, powerbuf, 2);
    for (size_t i = 4; i < 32; i *= 2) {
      bn_mul_mont(t, t, t, np, n0, n);
      bn_scatter5(t, n, powerbuf, i);
    }
    for (int i = 3; i < 32; i += 2) {
      bn_mul_mont_gather5(t, am.words, powerbuf, np, n0, top, i - 1);
      bn_scatter5(t, n, powerbuf, (size_t)i);
      for (int j = 2 * i; j < 32; j *= 2) {
        bn_mul_mont(t, t, t, np, n0, n);
        bn_scatter5(t, n, powerbuf, (size_t)j);
      }
    }

    bn_gather5(t, n, powerbuf, (size_t)wvalue);
    if (top % 8 != 0) {
      while (bit >= 0) {
        wvalue = 0;
        for (int i = 0; i < 5; i++, bit--) {
          bn_mul_mont(t, t, t, np, n0, n);
          wvalue = (wvalue << 1) | BN_is_bit_set(p, bit);
        }
        bn_mul_mont_gather5(t, t, powerbuf, np, n0, top, wvalue);
      }
    } else {
      for (; bit >= 0; bit -= 5) {
        bn_power5(t, t, powerbuf, np, n0, top, window_at(p, bit));
      }
    }
  } else {
    /* One word: a contiguous table read with copy_from_prebuf. */
    if (!bn_copy_words(powerbuf, 1, &tmp) || !bn_copy_words(powerbuf + 1, 1, &am) ||
        !BN_mod_mul_montgomery(&tmp, &am, &am, mont, ctx) ||
        !bn_copy_words(powerbuf + 2, 1, &tmp)) {
      goto err;
    }
    for (int i = 3; i < 32; i++) {
      if (!BN_mod_mul_montgomery(&tmp, &am, &tmp, mont, ctx) ||
          !bn_copy_words(powerbuf + i, 1, &tmp)) {
        goto err;
      }
    }
    if (!copy_from_prebuf(&tmp, top, powerbuf, wvalue)) {
      goto err;
    }
    while (bit >= 0) {
      wvalue = 0;
      for (int i = 0; i < 5; i++, bit--) {
        if (!BN_mod_mul_montgomery(&tmp, &tmp, &tmp, mont, ctx)) {
          goto err;
        }
        wvalue = (wvalue << 1) | BN_is_bit_set(p, bit);
      }
      if (!copy_from_prebuf(&am, top, powerbuf, wvalue) ||
          !BN_mod_mul_montgomery(&tmp, &tmp, &am, mont, ctx)) {
        goto err;
      }
    }
  }

  /* tmp is below R but maybe not below m: the conversion reduces it fully. */
  ret = BN_from_montgomery(rr, &tmp, mont, ctx);

err:
  BN_MONT_CTX_free(new_mont);
  if (powerbuf == storage) {
    OPENSSL_cleanse(storage, powerbuf_len);
  }
  OPENSSL_free(powerbuf_free);
  return ret;
}

int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p,
                              const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont) {
  /* The exponent's width, not its bit length: leading zero words are not revealed. */
  return bn_mod_exp_mont_consttime_bits(rr, a, p, (unsigned)p->width * BN_BITS2, m, ctx, mont);
}

int bn_secret_below_bits(const BIGNUM *p, unsigned bits) {
  /* Every bit from |bits| up is read without a branch on p; only the verdict is public. */
  BN_ULONG high = 0;
  for (int i = (int)(bits / BN_BITS2); i < p->width; i++) {
    const unsigned shift = (unsigned)i * BN_BITS2 < bits ? bits % BN_BITS2 : 0;
    high |= p->words[i] >> shift;
  }
  int below = high == 0;
  bn_declassify(&below, sizeof(below));
  return below;
}

int bn_mod_exp_mont_consttime_bits(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p,
                                   unsigned bits, const BIGNUM *m, BN_CTX *ctx,
                                   const BN_MONT_CTX *mont) {
  const unsigned width_bits = (unsigned)p->width * BN_BITS2;
  if (bits > width_bits) {
    bits = width_bits;
  }
  if (!bn_secret_below_bits(p, bits)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  /* The frame held exponent windows and the power table: wiped once it is gone. */
  const int ret = mod_exp_mont_consttime_frame(rr, a, p, (int)bits, m, ctx, mont);
  bn_wipe_stack(EXP_STORAGE_WORDS * sizeof(BN_ULONG));
  return ret;
}

int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1,
                                 const BIGNUM *m1, const BN_MONT_CTX *mont1, BIGNUM *rr2,
                                 const BIGNUM *a2, const BIGNUM *p2, const BIGNUM *m2,
                                 const BN_MONT_CTX *mont2, BN_CTX *ctx) {
  const int width = a1->width;
  const int eligible = bn_avx512_ifma_capable() && (width == 16 || width == 24 || width == 32) &&
                       p1->width == width && BN_num_bits(m1) == (unsigned)(64 * width) &&
                       a2->width == width && p2->width == width &&
                       BN_num_bits(m2) == BN_num_bits(m1);
  if (!eligible) {
    const int ok1 = BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, mont1);
    const int ok2 = BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, mont2);
    return ok1 && ok2;
  }

  if (!bn_wexpand(rr1, (size_t)width) || !bn_wexpand(rr2, (size_t)width) || mont1 == NULL ||
      mont2 == NULL) {
    return 0;
  }
  if (!BN_is_odd(m1) || !BN_is_odd(m2)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m1->negative || m2->negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (a1->negative || BN_ucmp(a1, m1) >= 0 || a2->negative || BN_ucmp(a2, m2) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  const int ret = RSAZ_mod_exp_avx512_x2(rr1->words, a1->words, p1->words, m1->words,
                                         mont1->RR.words, mont1->n0[0], rr2->words,
                                         a2->words, p2->words, m2->words, mont2->RR.words,
                                         mont2->n0[0], (int)BN_num_bits(m1));
  rr1->width = width;
  rr1->negative = 0;
  rr2->width = width;
  rr2->negative = 0;
  return ret;
}
