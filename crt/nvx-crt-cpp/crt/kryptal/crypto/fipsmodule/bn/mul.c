/* Products and squares. The algorithm is chosen from the widths alone and every kernel runs
 * the same word operations whatever the values. */

#include <openssl/bn.h>

#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, int na, const BN_ULONG *b, int nb) {
  if (na < nb) {
    const int itmp = na;
    na = nb;
    nb = itmp;
    const BN_ULONG *ltmp = a;
    a = b;
    b = ltmp;
  }
  BN_ULONG *rr = &r[na];
  if (nb <= 0) {
    OPENSSL_memset(r, 0, (size_t)(na + (nb < 0 ? 0 : nb)) * sizeof(BN_ULONG));
    return;
  }
  rr[0] = bn_mul_words(r, a, (size_t)na, b[0]);
  for (int i = 1; i < nb; i++) {
    rr[i] = bn_mul_add_words(r + i, a, (size_t)na, b[i]);
  }
}

/* Adds the n2-word middle term |mid| with its carry word |c| into r at word n and carries
 * through the top of r (2 n2 words). */
static void bn_add_middle_term(BN_ULONG *r, const BN_ULONG *mid, BN_ULONG c, int n, int n2) {
  c += bn_add_words(&r[n], &r[n], mid, (size_t)n2);
  for (int i = n + n2; i < n2 + n2; i++) {
    const BN_ULLONG v = (BN_ULLONG)r[i] + c;
    r[i] = (BN_ULONG)v;
    c = (BN_ULONG)(v >> 64);
  }
}

/* The middle term of a Karatsuba product: with r holding a0 b0 in its low n2 words and a1 b1 in
 * its high n2 words, and t[n2, 2 n2) holding the product of the two differences (negative when
 * |neg| is all ones), a0 b1 + a1 b0 = a0 b0 + a1 b1 + that product. Both the sum and the
 * difference are computed and one is selected, so nothing branches on the sign. t from word
 * 2 n2 is scratch. */
static void bn_karatsuba_combine(BN_ULONG *r, BN_ULONG *t, int n, int n2, BN_ULONG neg) {
  const BN_ULONG c = bn_add_words(t, r, &r[n2], (size_t)n2);
  const BN_ULONG c_neg = c - bn_sub_words(&t[n2 * 2], t, &t[n2], (size_t)n2);
  const BN_ULONG c_pos = c + bn_add_words(&t[n2], t, &t[n2], (size_t)n2);
  neg = bn_value_barrier_w(neg);
  bn_select_words(&t[n2], neg, &t[n2 * 2], &t[n2], (size_t)n2);
  bn_add_middle_term(r, &t[n2], bn_ct_select_w(neg, c_neg, c_pos), n, n2);
}

void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n2, int dna,
                      int dnb, BN_ULONG *t) {
  /* dna and dnb are 0 or -1: a has n2 + dna words and b has n2 + dnb. */
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_mul_normal(r, a, n2 + dna, b, n2 + dnb);
    if (dna + dnb < 0) {
      OPENSSL_memset(&r[2 * n2 + dna + dnb], 0, sizeof(BN_ULONG) * (size_t)(-dna - dnb));
    }
    return;
  }

  const int n = n2 / 2;
  const int tna = n + dna;
  const int tnb = n + dnb;

  /* t[0..n) = |a0 - a1|, t[n..2n) = |b1 - b0|; neg when their product is negative. */
  BN_ULONG neg = bn_abs_sub_part_words(t, a, &a[n], tna, n - tna, &t[n2]);
  neg ^= bn_abs_sub_part_words(&t[n], &b[n], b, tnb, tnb - n, &t[n2]);

  BN_ULONG *p = &t[n2 * 2];
  if (n == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(&t[n2], t, &t[n]);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(&r[n2], &a[n], &b[n]);
  } else {
    bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    bn_mul_recursive(&r[n2], &a[n], &b[n], n, dna, dnb, p);
  }

  bn_karatsuba_combine(r, t, n, n2, neg);
}

void bn_mul_part_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna,
                           int tnb, BN_ULONG *t) {
  /* a has n + tna words, b has n + tnb, with 0 <= tna, tnb < n and |tna - tnb| <= 1. */
  BN_ULONG neg = bn_abs_sub_part_words(t, a, &a[n], tna, n - tna, &t[n * 2]);
  neg ^= bn_abs_sub_part_words(&t[n], &b[n], b, tnb, tnb - n, &t[n * 2]);

  BN_ULONG *p = &t[n * 4];
  bn_mul_recursive(&t[n * 2], t, &t[n], n, 0, 0, p);
  bn_mul_recursive(r, a, b, n, 0, 0, p);
  OPENSSL_memset(&r[n * 2], 0, sizeof(BN_ULONG) * (size_t)n * 2);

  if (tna < BN_MUL_RECURSIVE_SIZE_NORMAL && tnb < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_mul_normal(&r[n * 2], &a[n], tna, &b[n], tnb);
  } else {
    int i = n;
    for (;;) {
      i /= 2;
      if (i < tna || i < tnb) {
        bn_mul_part_recursive(&r[n * 2], &a[n], &b[n], i, tna - i, tnb - i, p);
        break;
      }
      if (i == tna || i == tnb) {
        bn_mul_recursive(&r[n * 2], &a[n], &b[n], i, tna - i, tnb - i, p);
        break;
      }
    }
  }

  bn_karatsuba_combine(r, t, n, n * 2, neg);
}

int bn_mul_impl(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  const int al = a->width;
  const int bl = b->width;
  if (al == 0 || bl == 0) {
    BN_zero(r);
    return 1;
  }

  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *rr = (a == r || b == r) ? BN_CTX_get(ctx) : r;
  if (rr == NULL) {
    goto err;
  }
  rr->negative = a->negative ^ b->negative;

  const int i = al - bl;
  if (i == 0 && al == 8) {
    if (!bn_wexpand(rr, 16)) {
      goto err;
    }
    rr->width = 16;
    bn_mul_comba8(rr->words, a->words, b->words);
  } else if (al >= BN_MUL_RECURSIVE_SIZE_NORMAL && bl >= BN_MUL_RECURSIVE_SIZE_NORMAL &&
             i >= -1 && i <= 1) {
    /* j is the largest power of two not above the larger width. */
    int j = (int)BN_num_bits_word((BN_ULONG)(i >= 0 ? al : bl));
    j = 1 << (j - 1);
    int k = j + j;
    BIGNUM *t = BN_CTX_get(ctx);
    if (t == NULL) {
      goto err;
    }
    if (al > j || bl > j) {
      if (!bn_wexpand(t, (size_t)k * 4) || !bn_wexpand(rr, (size_t)k * 2)) {
        goto err;
      }
      bn_mul_part_recursive(rr->words, a->words, b->words, j, al - j, bl - j, t->words);
    } else {
      if (!bn_wexpand(t, (size_t)k * 2) || !bn_wexpand(rr, (size_t)k)) {
        goto err;
      }
      bn_mul_recursive(rr->words, a->words, b->words, j, al - j, bl - j, t->words);
    }
    rr->width = al + bl;
  } else {
    if (!bn_wexpand(rr, (size_t)al + (size_t)bl)) {
      goto err;
    }
    rr->width = al + bl;
    bn_mul_normal(rr->words, a->words, al, b->words, bl);
  }
  rr->width = al + bl;
  if (rr != r && !BN_copy(r, rr)) {
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  if (!bn_mul_impl(r, a, b, ctx)) {
    return 0;
  }
  bn_set_minimal_width(r);
  return 1;
}

int bn_mul_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  if (a->negative || b->negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return bn_mul_impl(r, a, b, ctx);
}

void bn_mul_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                  const BN_ULONG *b, size_t num_b) {
  if (num_r != num_a + num_b) {
    abort();
  }
  if (num_a == 8 && num_b == 8) {
    bn_mul_comba8(r, a, b);
  } else {
    bn_mul_normal(r, a, (int)num_a, b, (int)num_b);
  }
}

void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, int n, BN_ULONG *tmp) {
  const int max = n * 2;
  const BN_ULONG *ap = a;
  BN_ULONG *rp = r;
  rp[0] = rp[max - 1] = 0;
  rp++;
  int j = n;

  /* The cross products a[i] a[j], i < j, each row's carry at word n + i. */
  if (--j > 0) {
    ap++;
    rp[j] = bn_mul_words(rp, ap, (size_t)j, ap[-1]);
    rp += 2;
  }
  for (int i = n - 2; i > 0; i--) {
    j--;
    ap++;
    rp[j] = bn_mul_add_words(rp, ap, (size_t)j, ap[-1]);
    rp += 2;
  }

  /* Double them and add the squares. */
  bn_add_words(r, r, r, (size_t)max);
  bn_sqr_words(tmp, a, (size_t)n);
  bn_add_words(r, r, tmp, (size_t)max);
}

void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t) {
  if (n2 == 4) {
    bn_sqr_comba4(r, a);
    return;
  }
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 < BN_SQR_RECURSIVE_SIZE_NORMAL) {
    bn_sqr_normal(r, a, n2, t);
    return;
  }

  const int n = n2 / 2;
  BN_ULONG *t_lo = t;
  BN_ULONG *t_hi = t + n;

  /* t_lo = |a0 - a1|, computed both ways and selected by the borrow. */
  BN_ULONG borrow = bn_sub_words(t_lo, a, &a[n], (size_t)n);
  bn_sub_words(t_hi, &a[n], a, (size_t)n);
  borrow = bn_value_barrier_w(0 - borrow);
  bn_select_words(t_lo, borrow, t_hi, t_lo, (size_t)n);

  BN_ULONG *p = &t[n2 * 2];
  bn_sqr_recursive(&t[n2], t_lo, n, p);
  bn_sqr_recursive(r, a, n, p);
  bn_sqr_recursive(&r[n2], &a[n], n, p);

  /* The middle term a0^2 + a1^2 - (a0 - a1)^2 = 2 a0 a1. */
  BN_ULONG c = bn_add_words(t, r, &r[n2], (size_t)n2);
  c -= bn_sub_words(&t[n2], t, &t[n2], (size_t)n2);
  bn_add_middle_term(r, &t[n2], c, n, n2);
}

int bn_sqr_consttime(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) {
  const int al = a->width;
  if (al <= 0) {
    r->width = 0;
    r->negative = 0;
    return 1;
  }

  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *rr = (a != r) ? r : BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (rr == NULL || tmp == NULL) {
    goto err;
  }

  const int max = 2 * al;
  if (!bn_wexpand(rr, (size_t)max)) {
    goto err;
  }

  if (al == 4) {
    bn_sqr_comba4(rr->words, a->words);
  } else if (al == 8) {
    bn_sqr_comba8(rr->words, a->words);
  } else if (al < BN_SQR_RECURSIVE_SIZE_NORMAL) {
    BN_ULONG t[BN_SQR_RECURSIVE_SIZE_NORMAL * 2];
    bn_sqr_normal(rr->words, a->words, al, t);
    /* The scratch held the squares of secret words. */
    OPENSSL_cleanse(t, sizeof(t));
  } else if ((al & (al - 1)) == 0) {
    if (!bn_wexpand(tmp, (size_t)al * 4)) {
      goto err;
    }
    bn_sqr_recursive(rr->words, a->words, al, tmp->words);
  } else {
    if (!bn_wexpand(tmp, (size_t)max)) {
      goto err;
    }
    bn_sqr_normal(rr->words, a->words, al, tmp->words);
  }

  rr->negative = 0;
  rr->width = max;
  if (rr != r && !BN_copy(r, rr)) {
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) {
  if (!bn_sqr_consttime(r, a, ctx)) {
    return 0;
  }
  bn_set_minimal_width(r);
  return 1;
}

void bn_sqr_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a) {
  if (num_r != 2 * num_a || num_a > BN_SMALL_MAX_WORDS) {
    abort();
  }
  if (num_a == 4) {
    bn_sqr_comba4(r, a);
  } else if (num_a == 8) {
    bn_sqr_comba8(r, a);
  } else {
    BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
    bn_sqr_normal(r, a, (int)num_a, tmp);
    OPENSSL_cleanse(tmp, 2 * num_a * sizeof(BN_ULONG));
  }
}

int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t == NULL) {
    goto err;
  }
  if (a == b) {
    if (!bn_sqr_consttime(t, a, ctx)) {
      goto err;
    }
  } else if (!bn_mul_impl(t, a, b, ctx)) {
    goto err;
  }
  if (!BN_nnmod(r, t, m, ctx)) {
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  if (!BN_sqr(r, a, ctx)) {
    return 0;
  }
  /* The square is non-negative, so the remainder is too. */
  return BN_div(NULL, r, r, m, ctx);
}
