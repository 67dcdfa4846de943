/* Shifts and bit access. */

#include <openssl/bn.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Shifts the magnitude left by n bits and keeps the sign: n splits into nw whole words and lb
   bits. With 64-bit words, n = 70 gives nw = 1, lb = 6 and rb = 58. */
int BN_lshift(BIGNUM *r, const BIGNUM *a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const int nw = n / BN_BITS2;
  const int lb = n % BN_BITS2;
  const int rb = BN_BITS2 - lb;
  if (!bn_wexpand(r, (size_t)a->width + (size_t)nw + 1)) {
    return 0;
  }
  r->negative = a->negative;
  const BN_ULONG *f = a->words;
  BN_ULONG *t = r->words;
  /* The loop below only ORs into this top word, so it has to start at zero. */
  t[a->width + nw] = 0;
  /* From the top down, so that r may be a. */
  if (lb == 0) {
    for (int i = a->width - 1; i >= 0; i--) {
      t[nw + i] = f[i];
    }
  } else {
    for (int i = a->width - 1; i >= 0; i--) {
      const BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> rb;
      t[nw + i] = l << lb;
    }
  }
  OPENSSL_memset(t, 0, (size_t)nw * sizeof(BN_ULONG));
  r->width = a->width + nw + 1;
  bn_set_minimal_width(r);
  return 1;
}

int BN_lshift1(BIGNUM *r, const BIGNUM *a) {
  if (r != a) {
    if (!bn_wexpand(r, (size_t)a->width + 1)) {
      return 0;
    }
    r->width = a->width;
  } else if (!bn_wexpand(r, (size_t)a->width + 1)) {
    return 0;
  }
  r->negative = a->negative;
  const BN_ULONG *ap = a->words;
  BN_ULONG *rp = r->words;
  BN_ULONG c = 0;
  for (int i = 0; i < a->width; i++) {
    const BN_ULONG t = *(ap++);
    *(rp++) = (t << 1) | c;
    c = t >> (BN_BITS2 - 1);
  }
  /* The carry is a single bit, so the extra word can only be 1. The width grows after the loop,
     whose bound is the same field when r is a. */
  if (c) {
    *rp = 1;
    r->width++;
  }
  return 1;
}

/* Works from the lowest word up and reads at or above the word it writes, so r may be a. With num
   = 4 and shift = 130 on 64-bit words, r[0] and r[1] come from a[2] and a[3] moved down 2 bits,
   and r[2] and r[3] become zero. */
void bn_rshift_words(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t num) {
  const size_t shift_words = shift / BN_BITS2;
  const unsigned shift_bits = shift % BN_BITS2;
  /* Also catches num = 0, which would make num - 1 wrap below. */
  if (shift_words >= num) {
    OPENSSL_memset(r, 0, num * sizeof(BN_ULONG));
    return;
  }
  if (shift_bits == 0) {
    OPENSSL_memmove(r, a + shift_words, (num - shift_words) * sizeof(BN_ULONG));
  } else {
    for (size_t i = shift_words; i < num - 1; i++) {
      r[i - shift_words] = (a[i] >> shift_bits) | (a[i + 1] << (BN_BITS2 - shift_bits));
    }
    r[num - 1 - shift_words] = a[num - 1] >> shift_bits;
  }
  OPENSSL_memset(r + num - shift_words, 0, shift_words * sizeof(BN_ULONG));
}

/* Shifts the magnitude, so a negative value rounds toward zero: -5 shifted by 1 gives -2. */
int BN_rshift(BIGNUM *r, const BIGNUM *a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_wexpand(r, (size_t)a->width)) {
    return 0;
  }
  bn_rshift_words(r->words, a->words, (unsigned)n, (size_t)a->width);
  r->negative = a->negative;
  r->width = a->width;
  bn_set_minimal_width(r);
  return 1;
}

int bn_rshift_secret_shift(BIGNUM *r, const BIGNUM *a, unsigned n, BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == NULL || !BN_copy(r, a) || !bn_wexpand(tmp, (size_t)r->width)) {
    goto err;
  }
  /* Shift by each power of two in turn, keeping the result only where n has that bit. */
  const size_t width = (size_t)r->width;
  /* The number of passes depends on the width alone: one 64-bit word takes i = 0 to 6. For n = 5
     the passes for 1 and 4 are kept, and the others are computed and dropped. */
  for (unsigned i = 0; (BN_BITS2 * width) >> i != 0; i++) {
    bn_rshift_words(tmp->words, r->words, 1u << i, width);
    const BN_ULONG mask = bn_value_barrier_w(0 - (BN_ULONG)((n >> i) & 1));
    bn_select_words(r->words, mask, tmp->words, r->words, width);
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  return ret;
}

void bn_rshift1_words(BN_ULONG *r, const BN_ULONG *a, size_t num) {
  if (num == 0) {
    return;
  }
  for (size_t i = 0; i < num - 1; i++) {
    r[i] = (a[i] >> 1) | (a[i + 1] << (BN_BITS2 - 1));
  }
  r[num - 1] = a[num - 1] >> 1;
}

int BN_rshift1(BIGNUM *r, const BIGNUM *a) {
  if (!bn_wexpand(r, (size_t)a->width)) {
    return 0;
  }
  bn_rshift1_words(r->words, a->words, (size_t)a->width);
  r->width = a->width;
  r->negative = a->negative;
  bn_set_minimal_width(r);
  return 1;
}

/* The word holding bit n of a, or null when n is negative or beyond the width. */
static BN_ULONG *bit_word(const BIGNUM *a, int n) {
  if (n < 0 || a->width <= n / BN_BITS2) {
    return NULL;
  }
  return &a->words[n / BN_BITS2];
}

int BN_is_bit_set(const BIGNUM *a, int n) {
  const BN_ULONG *w = bit_word(a, n);
  return w != NULL ? (int)((*w >> (n % BN_BITS2)) & 1) : 0;
}

/* Returns 0 and leaves a unchanged when the bit lies outside the width, although such a bit
   already reads as clear. */
int BN_clear_bit(BIGNUM *a, int n) {
  BN_ULONG *w = bit_word(a, n);
  if (w == NULL) {
    return 0;
  }
  *w &= ~(((BN_ULONG)1) << (n % BN_BITS2));
  bn_set_minimal_width(a);
  return 1;
}

/* Reduces the magnitude modulo 2^n. For n = 70 on 64-bit words, two words stay and the upper one
   keeps its low 6 bits. */
int BN_mask_bits(BIGNUM *a, int n) {
  if (n < 0) {
    return 0;
  }
  const int w = n / BN_BITS2;
  const int b = n % BN_BITS2;
  if (w >= a->width) {
    return 1;
  }
  if (b == 0) {
    a->width = w;
  } else {
    a->width = w + 1;
    a->words[w] &= ~(BN_MASK2 << b);
  }
  bn_set_minimal_width(a);
  return 1;
}
