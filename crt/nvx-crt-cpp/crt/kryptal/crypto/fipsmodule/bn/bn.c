/* The BIGNUM record: life cycle, sizing, values, predicates and comparison. */

#include <openssl/bn.h>

#include <limits.h>
#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "internal.h"

/* Manages integer records made of a word array, a width in use, a capacity, a sign and flags.
   Writers first call bn_wexpand, which may replace the array but leaves the width alone, and then
   fill the words and set the width. The width may include leading zero words; value queries either
   trim them through bn_minimal_width or fold every word into a mask. Two flags record ownership:
   whether the record came from the heap and whether its words are borrowed. Comparisons run over
   word arrays and add the sign afterwards. */
BIGNUM *BN_new(void) {
  BIGNUM *bn = OPENSSL_zalloc(sizeof(BIGNUM));
  if (bn == NULL) {
    return NULL;
  }
  bn->flags = BN_FLAG_HEAP_RECORD;
  return bn;
}

BIGNUM *BN_secure_new(void) { return BN_new(); }

void BN_init(BIGNUM *bn) { OPENSSL_memset(bn, 0, sizeof(BIGNUM)); }

void BN_free(BIGNUM *bn) {
  if (bn == NULL) {
    return;
  }
  /* Borrowed words belong to someone else and are left alone; the record itself is released only
     if BN_new allocated it. */
  if ((bn->flags & BN_FLAG_STATIC_WORDS) == 0) {
    OPENSSL_free(bn->words);
  }
  if (bn->flags & BN_FLAG_HEAP_RECORD) {
    OPENSSL_free(bn);
  } else {
    bn->words = NULL;
  }
}

void BN_clear_free(BIGNUM *bn) { BN_free(bn); }

void BN_clear(BIGNUM *bn) {
  if (bn->words != NULL) {
    /* Wipes the full capacity, since words above the width can still hold earlier values. */
    OPENSSL_memset(bn->words, 0, (size_t)bn->capacity * sizeof(BN_ULONG));
  }
  bn->width = 0;
  bn->negative = 0;
}

BIGNUM *BN_dup(const BIGNUM *src) {
  if (src == NULL) {
    return NULL;
  }
  BIGNUM *copy = BN_new();
  if (copy == NULL) {
    return NULL;
  }
  if (!BN_copy(copy, src)) {
    BN_free(copy);
    return NULL;
  }
  return copy;
}

BIGNUM *BN_copy(BIGNUM *dest, const BIGNUM *src) {
  if (src == dest) {
    return dest;
  }
  if (!bn_wexpand(dest, (size_t)src->width)) {
    return NULL;
  }
  OPENSSL_memcpy(dest->words, src->words, sizeof(BN_ULONG) * (size_t)src->width);
  /* The width is copied as it stands, leading zero words included. */
  dest->width = src->width;
  dest->negative = src->negative;
  return dest;
}

static BN_ULONG g_one_word = 1;
static BIGNUM g_value_one;
static CRYPTO_once_t g_value_one_once = CRYPTO_ONCE_INIT;

static void value_one_init(void) {
  g_value_one.words = &g_one_word;
  g_value_one.width = 1;
  g_value_one.capacity = 1;
  g_value_one.negative = 0;
  /* Marks the word as borrowed, so BN_free does not release it and bn_wexpand refuses to grow it. */
  g_value_one.flags = BN_FLAG_STATIC_WORDS;
}

const BIGNUM *BN_value_one(void) {
  /* The shared record is filled in once, even when several threads ask for it first. */
  CRYPTO_once(&g_value_one_once, value_one_init);
  return &g_value_one;
}

/* Ensures room for num words without changing the value or the width. When the capacity already
   suffices nothing is cleared, so words above the width may hold old data that callers must
   overwrite before raising the width. */
int bn_wexpand(BIGNUM *bn, size_t num) {
  if (num <= (size_t)bn->capacity) {
    return 1;
  }
  if (num > BN_MAX_WORDS) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (bn->flags & BN_FLAG_STATIC_WORDS) {
    OPENSSL_PUT_ERROR(BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
    return 0;
  }
  BN_ULONG *words = OPENSSL_calloc(num, sizeof(BN_ULONG));
  if (words == NULL) {
    return 0;
  }
  /* Only the words in use move over; the rest of the new array is zero from the calloc. */
  OPENSSL_memcpy(words, bn->words, sizeof(BN_ULONG) * (size_t)bn->width);
  OPENSSL_free(bn->words);
  bn->words = words;
  bn->capacity = (int)num;
  return 1;
}

int bn_expand(BIGNUM *bn, size_t bits) {
  /* Catches the wrap of the rounding sum. Rounding up turns 65 bits into (65 + 63) / 64 = 2 words. */
  if (bits + BN_BITS2 - 1 < bits) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  return bn_wexpand(bn, (bits + BN_BITS2 - 1) / BN_BITS2);
}

int bn_fits_in_words(const BIGNUM *bn, size_t num) {
  /* Every word is read so that the answer does not leak where the value ends. */
  BN_ULONG mask = 0;
  for (size_t i = num; i < (size_t)bn->width; i++) {
    mask |= bn->words[i];
  }
  return mask == 0;
}

/* Sets the width to exactly num words and keeps the value. Shrinking fails if a word to be dropped
   is non-zero. */
int bn_resize_words(BIGNUM *bn, size_t num) {
  if ((size_t)bn->width <= num) {
    if (!bn_wexpand(bn, num)) {
      return 0;
    }
    /* Needed because bn_wexpand can leave old data above the width. */
    OPENSSL_memset(bn->words + bn->width, 0, (num - (size_t)bn->width) * sizeof(BN_ULONG));
    bn->width = (int)num;
    return 1;
  }
  if (!bn_fits_in_words(bn, num)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  bn->width = (int)num;
  return 1;
}

/* Stops at the first non-zero word from the top, so its running time depends on the value. */
int bn_minimal_width(const BIGNUM *bn) {
  int ret = bn->width;
  while (ret > 0 && bn->words[ret - 1] == 0) {
    ret--;
  }
  return ret;
}

int BN_get_minimal_width(const BIGNUM *bn) { return bn_minimal_width(bn); }

void bn_set_minimal_width(BIGNUM *bn) {
  bn->width = bn_minimal_width(bn);
  /* Keeps zero non-negative, which BN_cmp relies on when it compares signs first. */
  if (bn->width == 0) {
    bn->negative = 0;
  }
}

void BN_zero(BIGNUM *bn) {
  bn->width = 0;
  bn->negative = 0;
}

int BN_one(BIGNUM *bn) { return BN_set_word(bn, 1); }

int BN_set_word(BIGNUM *bn, BN_ULONG value) {
  if (value == 0) {
    BN_zero(bn);
    return 1;
  }
  if (!bn_wexpand(bn, 1)) {
    return 0;
  }
  bn->negative = 0;
  bn->words[0] = value;
  bn->width = 1;
  return 1;
}

int BN_set_u64(BIGNUM *bn, uint64_t value) { return BN_set_word(bn, value); }

int bn_set_words(BIGNUM *bn, const BN_ULONG *words, size_t num) {
  if (!bn_wexpand(bn, num)) {
    return 0;
  }
  OPENSSL_memmove(bn->words, words, num * sizeof(BN_ULONG));
  /* The width is kept as given: constant-time callers rely on it. */
  bn->width = (int)num;
  bn->negative = 0;
  return 1;
}

/* Borrows the array instead of copying it, so the array must outlive bn. An array that bn owned
   before is released first. */
void bn_set_static_words(BIGNUM *bn, const BN_ULONG *words, size_t num) {
  if ((bn->flags & BN_FLAG_STATIC_WORDS) == 0) {
    OPENSSL_free(bn->words);
  }
  bn->words = (BN_ULONG *)words;
  bn->width = (int)num;
  bn->capacity = (int)num;
  bn->negative = 0;
  bn->flags |= BN_FLAG_STATIC_WORDS;
}

int BN_set_bit(BIGNUM *a, int n) {
  if (n < 0) {
    return 0;
  }
  /* Bit 70 is bit 6 of word 1. */
  const int i = n / BN_BITS2;
  const int j = n % BN_BITS2;
  if (a->width <= i) {
    if (!bn_wexpand(a, (size_t)i + 1)) {
      return 0;
    }
    /* The new words may hold old data, and the OR below would keep it. */
    for (int k = a->width; k < i + 1; k++) {
      a->words[k] = 0;
    }
    a->width = i + 1;
  }
  a->words[i] |= ((BN_ULONG)1) << j;
  return 1;
}

void BN_set_negative(BIGNUM *bn, int sign) { bn->negative = (sign && !BN_is_zero(bn)) ? 1 : 0; }

BN_ULONG BN_get_word(const BIGNUM *bn) {
  switch (bn_minimal_width(bn)) {
    case 0:
      return 0;
    case 1:
      return bn->words[0];
    default:
      /* All ones means that the value needs more than one word, but a one-word value of all ones
         returns the same. The sign is ignored. */
      return BN_MASK2;
  }
}

int BN_get_u64(const BIGNUM *bn, uint64_t *out) {
  switch (bn_minimal_width(bn)) {
    case 0:
      *out = 0;
      return 1;
    case 1:
      *out = bn->words[0];
      return 1;
    default:
      /* Here *out is left untouched. */
      return 0;
  }
}

/* Writes exactly num words, padded with zeros at the top. Fails for a negative value or one that
   does not fit, before out is touched. */
int bn_copy_words(BN_ULONG *out, size_t num, const BIGNUM *bn) {
  if (bn->negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  size_t width = (size_t)bn->width;
  if (width > num) {
    if (!bn_fits_in_words(bn, num)) {
      OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
      return 0;
    }
    width = num;
  }
  OPENSSL_memset(out, 0, sizeof(BN_ULONG) * num);
  OPENSSL_memcpy(out, bn->words, sizeof(BN_ULONG) * width);
  return 1;
}

unsigned BN_num_bits_word(BN_ULONG l) {
  /* A binary search whose comparisons are turned into masks. */
  BN_ULONG x, mask;
  /* Counts the highest set bit itself; each step below adds the distance shifted. For l = 80 the
     steps 4 and 2 apply: 1 + 4 + 2 = 7 bits. */
  unsigned bits = (l != 0);

  x = l >> 32;
  mask = 0u - (BN_ULONG)(x != 0);
  bits += 32 & (unsigned)mask;
  /* Replaces l by its upper part when that part is non-zero and otherwise leaves l as it is. */
  l ^= (x ^ l) & mask;

  x = l >> 16;
  mask = 0u - (BN_ULONG)(x != 0);
  bits += 16 & (unsigned)mask;
  l ^= (x ^ l) & mask;

  x = l >> 8;
  mask = 0u - (BN_ULONG)(x != 0);
  bits += 8 & (unsigned)mask;
  l ^= (x ^ l) & mask;

  x = l >> 4;
  mask = 0u - (BN_ULONG)(x != 0);
  bits += 4 & (unsigned)mask;
  l ^= (x ^ l) & mask;

  x = l >> 2;
  mask = 0u - (BN_ULONG)(x != 0);
  bits += 2 & (unsigned)mask;
  l ^= (x ^ l) & mask;

  x = l >> 1;
  mask = 0u - (BN_ULONG)(x != 0);
  bits += 1 & (unsigned)mask;

  return bits;
}

unsigned BN_num_bits(const BIGNUM *bn) {
  const int width = bn_minimal_width(bn);
  if (width == 0) {
    return 0;
  }
  /* Two words with a top word of 5 give 64 + 3 = 67 bits. */
  return (unsigned)(width - 1) * BN_BITS2 + BN_num_bits_word(bn->words[width - 1]);
}

unsigned BN_num_bytes(const BIGNUM *bn) { return (BN_num_bits(bn) + 7) / 8; }

int BN_is_negative(const BIGNUM *bn) { return bn->negative != 0; }

int BN_get_flags(const BIGNUM *bn, int flags) { return bn->flags & flags; }

void BN_set_flags(BIGNUM *bn, int flags) {
  (void)bn;
  (void)flags;
}

int BN_is_zero(const BIGNUM *bn) {
  BN_ULONG mask = 0;
  for (int i = 0; i < bn->width; i++) {
    mask |= bn->words[i];
  }
  return mask == 0;
}

int BN_abs_is_word(const BIGNUM *bn, BN_ULONG w) {
  /* With a width of 0 there is no word 0 to read. */
  if (bn->width == 0) {
    return w == 0;
  }
  BN_ULONG mask = bn->words[0] ^ w;
  for (int i = 1; i < bn->width; i++) {
    mask |= bn->words[i];
  }
  return mask == 0;
}

int BN_is_word(const BIGNUM *bn, BN_ULONG w) {
  /* A zero matches whatever its sign field says. */
  return BN_abs_is_word(bn, w) && (w == 0 || !bn->negative);
}

int BN_is_one(const BIGNUM *bn) { return !bn->negative && BN_abs_is_word(bn, 1); }

int BN_is_odd(const BIGNUM *bn) { return bn->width > 0 && (bn->words[0] & 1) == 1; }

int BN_is_pow2(const BIGNUM *bn) {
  const int width = bn_minimal_width(bn);
  if (width == 0 || bn->negative) {
    return 0;
  }
  for (int i = 0; i < width - 1; i++) {
    if (bn->words[i] != 0) {
      return 0;
    }
  }
  /* x & (x - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. */
  return 0 == (bn->words[width - 1] & (bn->words[width - 1] - 1));
}

int bn_cmp_words_consttime(const BN_ULONG *a, size_t a_len, const BN_ULONG *b, size_t b_len) {
  int ret = 0;
  const size_t min = a_len < b_len ? a_len : b_len;
  /* Least significant first, so the most significant difference is written last. */
  for (size_t i = 0; i < min; i++) {
    /* An equal pair keeps the earlier verdict. For {5, 1} against {3, 2}, word 0 gives 1 and word
       1 then replaces it by -1. */
    const BN_ULONG eq = bn_ct_eq_w(a[i], b[i]);
    const BN_ULONG lt = bn_ct_lt_w(a[i], b[i]);
    ret = (int)bn_ct_select_w(eq, (BN_ULONG)(unsigned)ret,
                              bn_ct_select_w(lt, (BN_ULONG)(unsigned)-1, 1));
  }
  if (a_len < b_len) {
    BN_ULONG mask = 0;
    for (size_t i = a_len; i < b_len; i++) {
      mask |= b[i];
    }
    /* A non-zero word beyond the end of a makes b larger whatever the common words said. */
    ret = (int)bn_ct_select_w(bn_ct_is_zero_w(mask), (BN_ULONG)(unsigned)ret,
                              (BN_ULONG)(unsigned)-1);
  } else if (b_len < a_len) {
    BN_ULONG mask = 0;
    for (size_t i = b_len; i < a_len; i++) {
      mask |= a[i];
    }
    ret = (int)bn_ct_select_w(bn_ct_is_zero_w(mask), (BN_ULONG)(unsigned)ret, 1);
  }
  return ret;
}

int bn_less_than_words(const BN_ULONG *a, const BN_ULONG *b, size_t len) {
  return bn_cmp_words_consttime(a, len, b, len) < 0;
}

int BN_ucmp(const BIGNUM *a, const BIGNUM *b) {
  return bn_cmp_words_consttime(a->words, (size_t)a->width, b->words, (size_t)b->width);
}

int BN_cmp(const BIGNUM *a, const BIGNUM *b) {
  if (a == NULL || b == NULL) {
    /* NULL sorts after every number, and two NULLs are equal. */
    if (a != NULL) {
      return -1;
    } else if (b != NULL) {
      return 1;
    }
    return 0;
  }
  if (a->negative != b->negative) {
    return a->negative ? -1 : 1;
  }
  const int ret = BN_ucmp(a, b);
  /* Among negatives the larger magnitude is the smaller number. */
  return a->negative ? -ret : ret;
}

int BN_cmp_word(const BIGNUM *a, BN_ULONG b) {
  if (a == NULL) {
    return 1;
  }
  if (a->negative) {
    return -1;
  }
  return bn_cmp_words_consttime(a->words, (size_t)a->width, &b, b == 0 ? 0 : 1);
}

int BN_equal_consttime(const BIGNUM *a, const BIGNUM *b) {
  BN_ULONG mask = 0;
  const int min = a->width < b->width ? a->width : b->width;
  for (int i = 0; i < min; i++) {
    mask |= a->words[i] ^ b->words[i];
  }
  for (int i = min; i < a->width; i++) {
    mask |= a->words[i];
  }
  for (int i = min; i < b->width; i++) {
    mask |= b->words[i];
  }
  /* Differing signs also make the values unequal. */
  mask |= (BN_ULONG)(a->negative ^ b->negative);
  return mask == 0;
}

/* Takes a where mask is all ones and b where it is 0. The mask must be one of these two, and r may
   be the same array as a or b. */
void bn_select_words(BN_ULONG *r, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b,
                     size_t num) {
  for (size_t i = 0; i < num; i++) {
    r[i] = bn_ct_select_w(mask, a[i], b[i]);
  }
}
