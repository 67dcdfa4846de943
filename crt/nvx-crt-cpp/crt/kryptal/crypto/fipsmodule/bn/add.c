/* Signed and unsigned addition and subtraction, word forms and the absolute difference. */

#include <openssl/bn.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Adds and subtracts integers stored as a sign and an array of 64-bit words. The signed routines
   look at the two signs, let a magnitude routine write a non-negative result, and then set the
   sign themselves so that zero is stored as non-negative. The consttime forms size the result from
   the operand widths alone; BN_uadd and BN_usub call them and trim the leading zero words
   afterwards. The single-word helpers change their argument in place and hand negative values to
   one another. */
int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  if (a->negative == b->negative) {
    /* Read before the call because r may be a or b, and BN_uadd resets the sign of r to 0. */
    const int negative = a->negative;
    if (!BN_uadd(r, a, b)) {
      return 0;
    }
    r->negative = BN_is_zero(r) ? 0 : negative;
    return 1;
  }
  /* Different signs: subtract the smaller magnitude from the larger. */
  const BIGNUM *neg = a->negative ? a : b;
  const BIGNUM *pos = a->negative ? b : a;
  /* Equal magnitudes go to the else branch, so 5 + (-5) becomes a non-negative zero. */
  if (BN_ucmp(neg, pos) > 0) {
    if (!BN_usub(r, neg, pos)) {
      return 0;
    }
    r->negative = 1;
  } else {
    if (!BN_usub(r, pos, neg)) {
      return 0;
    }
    r->negative = 0;
  }
  return 1;
}

int bn_uadd_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  /* After the swap a is the wider operand, so the loop below has only one tail to carry through. */
  if (a->width < b->width) {
    const BIGNUM *tmp = a;
    a = b;
    b = tmp;
  }
  const int max = a->width;
  const int min = b->width;
  if (!bn_wexpand(r, (size_t)max + 1)) {
    return 0;
  }
  /* The extra word is counted even when the final carry is 0, so the width tells nothing about the
     value. */
  r->width = max + 1;
  BN_ULONG carry = bn_add_words(r->words, a->words, b->words, (size_t)min);
  for (int i = min; i < max; i++) {
    const BN_ULLONG t = (BN_ULLONG)a->words[i] + carry;
    r->words[i] = (BN_ULONG)t;
    carry = (BN_ULONG)(t >> 64);
  }
  r->words[max] = carry;
  r->negative = 0;
  return 1;
}

int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  if (!bn_uadd_consttime(r, a, b)) {
    return 0;
  }
  bn_set_minimal_width(r);
  return 1;
}

/* Computes |a| - |b| and fails when |b| is larger. The borrow is known only after the subtraction,
   so on that failure the words of r may already be overwritten. */
int bn_usub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  int b_width = b->width;
  if (b_width > a->width) {
    /* b may be wider than a as long as its extra words are all zero; those words are then left out
       of the subtraction. */
    if (!bn_fits_in_words(b, (size_t)a->width)) {
      OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
      return 0;
    }
    b_width = a->width;
  }
  if (!bn_wexpand(r, (size_t)a->width)) {
    return 0;
  }
  BN_ULONG borrow = bn_sub_words(r->words, a->words, b->words, (size_t)b_width);
  for (int i = b_width; i < a->width; i++) {
    const BN_ULONG w = a->words[i];
    r->words[i] = w - borrow;
    /* Only a zero word minus a borrow of 1 borrows again; the & 1 turns the comparison mask into a
       single bit. */
    borrow = bn_ct_lt_w(w, borrow) & 1;
  }
  if (borrow) {
    OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
    return 0;
  }
  r->width = a->width;
  r->negative = 0;
  return 1;
}

int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  if (!bn_usub_consttime(r, a, b)) {
    return 0;
  }
  bn_set_minimal_width(r);
  return 1;
}

int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  if (a->negative != b->negative) {
    /* a - b = sign(a) (|a| + |b|). */
    const int negative = a->negative;
    if (!BN_uadd(r, a, b)) {
      return 0;
    }
    r->negative = BN_is_zero(r) ? 0 : negative;
    return 1;
  }
  const int a_smaller = BN_ucmp(a, b) < 0;
  /* For two negatives a - b equals |b| - |a|, so the sign flips: -5 - (-3) has a_smaller = 0, the
     magnitude 5 - 3 = 2 and the result -2. */
  const int negative = a->negative ? !a_smaller : a_smaller;
  int ok = a_smaller ? BN_usub(r, b, a) : BN_usub(r, a, b);
  if (!ok) {
    return 0;
  }
  r->negative = BN_is_zero(r) ? 0 : negative;
  return 1;
}

/* Both differences are computed in full and one is picked by mask, so no branch depends on which
   operand is larger. Returns all ones when a < b, otherwise 0. */
BN_ULONG bn_abs_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl,
                               int dl, BN_ULONG *tmp) {
  /* tmp = a - b and r = b - a over cl + |dl| words, the shorter operand padded with zeros. */
  BN_ULONG borrow = bn_sub_words(tmp, a, b, (size_t)cl);
  BN_ULONG borrow_r = bn_sub_words(r, b, a, (size_t)cl);
  if (dl < 0) {
    /* b is longer. */
    for (int i = 0; i < -dl; i++) {
      /* Held in a local because r may be the same array as b and is written below. */
      const BN_ULONG bw = b[cl + i];
      tmp[cl + i] = 0 - bw - borrow;
      /* The double-width difference wraps when it goes below zero, which fills its upper half with
         ones; one bit of that is the borrow. */
      borrow = (BN_ULONG)(((BN_ULLONG)0 - bw - borrow) >> 64) & 1;
      r[cl + i] = bw - borrow_r;
      borrow_r = bn_ct_lt_w(bw, borrow_r) & 1;
    }
  } else {
    for (int i = 0; i < dl; i++) {
      const BN_ULONG aw = a[cl + i];
      tmp[cl + i] = aw - borrow;
      borrow = bn_ct_lt_w(aw, borrow) & 1;
      r[cl + i] = 0 - aw - borrow_r;
      borrow_r = (BN_ULONG)(((BN_ULLONG)0 - aw - borrow_r) >> 64) & 1;
    }
  }
  /* a - b borrowed exactly when a < b; then b - a is the answer. */
  const BN_ULONG mask = 0 - borrow;
  const int n = cl + (dl < 0 ? -dl : dl);
  bn_select_words(r, mask, r, tmp, (size_t)n);
  return mask;
}

int bn_abs_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  const int cl = a->width < b->width ? a->width : b->width;
  const int dl = a->width - b->width;
  const int r_len = a->width < b->width ? b->width : a->width;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  const int ok = tmp != NULL && bn_wexpand(r, (size_t)r_len) &&
                 bn_wexpand(tmp, (size_t)r_len);
  if (ok) {
    bn_abs_sub_part_words(r->words, a->words, b->words, cl, dl, tmp->words);
    /* The width stays at that of the wider operand, even if the difference is short. */
    r->width = r_len;
    r->negative = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

int BN_add_word(BIGNUM *a, BN_ULONG w) {
  if (w == 0) {
    return 1;
  }
  if (BN_is_zero(a)) {
    return BN_set_word(a, w);
  }
  if (a->negative) {
    /* With a = -|a|, the sum is -(|a| - w). For -5 + 3, 5 - 3 = 2 is negated to -2; for -3 + 5, 3
       - 5 = -2 is negated to 2. */
    a->negative = 0;
    const int ok = BN_sub_word(a, w);
    if (!BN_is_zero(a)) {
      a->negative = !a->negative;
    }
    return ok;
  }
  int i;
  for (i = 0; w != 0 && i < a->width; i++) {
    const BN_ULONG l = a->words[i] + w;
    a->words[i] = l;
    /* The sum wrapped exactly when it is smaller than what was added: all ones + 2 leaves 1, and 2
       > 1 carries 1. */
    w = (w > l) ? 1 : 0;
  }
  if (w && i == a->width) {
    if (!bn_wexpand(a, (size_t)a->width + 1)) {
      return 0;
    }
    a->width++;
    a->words[i] = w;
  }
  return 1;
}

int BN_sub_word(BIGNUM *a, BN_ULONG w) {
  if (w == 0) {
    return 1;
  }
  if (BN_is_zero(a)) {
    if (!BN_set_word(a, w)) {
      return 0;
    }
    BN_set_negative(a, 1);
    return 1;
  }
  if (a->negative) {
    a->negative = 0;
    const int ok = BN_add_word(a, w);
    a->negative = 1;
    return ok;
  }
  /* The tests below need a non-zero top word, both to see a one-word value and to be sure that the
     borrow loop ends inside the array. */
  bn_set_minimal_width(a);
  if (a->width == 1 && a->words[0] < w) {
    a->words[0] = w - a->words[0];
    a->negative = 1;
    return 1;
  }
  int i = 0;
  for (;;) {
    if (a->words[i] >= w) {
      a->words[i] -= w;
      break;
    }
    a->words[i] -= w;
    i++;
    w = 1;
  }
  /* Only the top word can have become zero: a word that borrowed is non-zero, so dropping one word
     is enough. */
  if (a->words[i] == 0 && i == a->width - 1) {
    a->width--;
  }
  if (a->width == 0) {
    a->negative = 0;
  }
  return 1;
}

int BN_mul_word(BIGNUM *bn, BN_ULONG w) {
  if (bn->width == 0) {
    return 1;
  }
  if (w == 0) {
    BN_zero(bn);
    return 1;
  }
  const BN_ULONG carry = bn_mul_words(bn->words, bn->words, (size_t)bn->width, w);
  if (carry != 0) {
    if (!bn_wexpand(bn, (size_t)bn->width + 1)) {
      return 0;
    }
    /* The product of n words and one word needs at most n + 1 words, so the carry fills the single
       added word. */
    bn->words[bn->width++] = carry;
  }
  return 1;
}
