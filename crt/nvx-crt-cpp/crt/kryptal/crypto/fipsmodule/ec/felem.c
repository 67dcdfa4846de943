/* Field-element arithmetic shared by every curve method: additions, subtractions and
 * selections over the field's width, with masks in place of branches. */

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Adds, subtracts, negates, compares and selects field elements over the group's field width, and
   converts them to and from bytes and BIGNUMs. Additions and subtractions switch on the width to
   reach a body compiled for that constant, while other word loops pass the width through a check
   that aborts above EC_MAX_WORDS. The arithmetic expects inputs already reduced below the modulus
   and keeps results reduced. Conversions go through the group's method, which alone knows the
   representation, so BIGNUMs travel as big-endian bytes. */
static size_t checked_width(size_t w) {
  if (w > EC_MAX_WORDS) {
    abort();
  }
  return w;
}

/* Returns all ones for a nonzero element and zero otherwise, ORing the words together with no
   early exit. The element must be reduced: the modulus itself would count as nonzero. */
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP *group, const EC_FELEM *a) {
  size_t w = checked_width(ec_field_width(group));
  BN_ULONG acc = 0;
  for (size_t i = 0; i < w; i++) {
    acc |= a->words[i];
  }
  return ~bn_ct_is_zero_w(acc);
}

/* Modular addition and subtraction with the width a constant: the sum, the corrected sum and
 * the selection stay in registers and every loop unrolls. Writing the words one at a time and
 * reading them back in wider loads (as the general word routines do) stalls on every call. */
#define FELEM_INLINE static inline __attribute__((always_inline))

/* The sum can exceed num words, so the final carry goes to the reduction as an extra top word.
   Collecting the sum in s lets r be the same array as a or b. */
FELEM_INLINE void felem_add_body(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                 const BN_ULONG *m, size_t num) {
  BN_ULONG s[EC_MAX_WORDS], carry = 0;
  #pragma GCC unroll 9
  for (size_t i = 0; i < num; i++) {
    const BN_ULLONG t = (BN_ULLONG)a[i] + b[i] + carry;
    s[i] = (BN_ULONG)t;
    carry = (BN_ULONG)(t >> 64);
  }
  /* a + b < 2m. */
  bn_reduce_once_fixed(r, s, carry, m, num);
}

/* Computes both a - b and a - b + m, then selects by the final borrow, so no branch depends on the
   operands. With one word, m = 7, a = 2 and b = 5, the difference wraps to 2^64 - 3; adding 7
   gives 4, and the dropped carry cancels the wrap. */
FELEM_INLINE void felem_sub_body(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                                 const BN_ULONG *m, size_t num) {
  BN_ULONG d[EC_MAX_WORDS], s[EC_MAX_WORDS], borrow = 0, carry = 0;
  #pragma GCC unroll 9
  for (size_t i = 0; i < num; i++) {
    const BN_ULLONG t = (BN_ULLONG)a[i] - b[i] - borrow;
    d[i] = (BN_ULONG)t;
    /* A negative step wraps the 128-bit value and fills its upper half with ones; the mask keeps a
       borrow of 1. */
    borrow = (BN_ULONG)(t >> 64) & 1;
  }
  #pragma GCC unroll 9
  for (size_t i = 0; i < num; i++) {
    const BN_ULLONG t = (BN_ULLONG)d[i] + m[i] + carry;
    s[i] = (BN_ULONG)t;
    carry = (BN_ULONG)(t >> 64);
  }
  /* a < b: the difference wrapped, add m back. */
  const BN_ULONG wrapped = bn_value_barrier_w(0 - borrow);
  #pragma GCC unroll 9
  for (size_t i = 0; i < num; i++) {
    r[i] = bn_ct_select_w(wrapped, s[i], d[i]);
  }
}

/* Expects r, a, b and m in the enclosing function. Passing w as a literal is what gives the
   inlined body a constant loop count. */
#define FELEM_WIDTH_CASE(body, w) \
  case w:                         \
    body(r, a, b, m, w);          \
    return;

/* One unrolled copy of |body| per field width. */
#define FELEM_BY_WIDTH(body, num)                                                      \
  switch (num) {                                                                       \
    FELEM_WIDTH_CASE(body, 1)                                                          \
    FELEM_WIDTH_CASE(body, 2)                                                          \
    FELEM_WIDTH_CASE(body, 3)                                                          \
    FELEM_WIDTH_CASE(body, 4)                                                          \
    FELEM_WIDTH_CASE(body, 5)                                                          \
    FELEM_WIDTH_CASE(body, 6)                                                          \
    FELEM_WIDTH_CASE(body, 7)                                                          \
    FELEM_WIDTH_CASE(body, 8)                                                          \
    FELEM_WIDTH_CASE(body, 9)                                                          \
    default:                                                                           \
      abort();                                                                         \
  }

/* A width outside 1 to 9 aborts, which keeps the bodies within their fixed local arrays. */
static void felem_mod_add(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                          const BN_ULONG *m, size_t num) {
  FELEM_BY_WIDTH(felem_add_body, num)
}

static void felem_mod_sub(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                          const BN_ULONG *m, size_t num) {
  FELEM_BY_WIDTH(felem_sub_body, num)
}

void ec_felem_add(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b) {
  felem_mod_add(out->words, a->words, b->words, group->field.N.words,
                ec_field_width(group));
}

void ec_felem_sub(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b) {
  felem_mod_sub(out->words, a->words, b->words, group->field.N.words,
                ec_field_width(group));
}

/* Computes m - a, which for a = 0 would be m itself and so not reduced; the mask turns that case
   into 0. With m = 7, 3 becomes 4 and 0 stays 0. The mask is taken before the subtraction so that
   out may be a. */
void ec_felem_neg(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a) {
  size_t w = checked_width(ec_field_width(group));
  BN_ULONG mask = ec_felem_non_zero_mask(group, a);
  bn_sub_words(out->words, group->field.N.words, a->words, w);
  for (size_t i = 0; i < w; i++) {
    out->words[i] &= mask;
  }
}

/* The pointer refers into the group, so it lives no longer than the group and is meaningful only
   once the generator is set. */
const EC_FELEM *ec_felem_one(const EC_GROUP *group) { return &group->generator.jacobian.Z; }

/* Comparing words is enough only because reduced elements have a single representation;
   CRYPTO_memcmp takes the same time wherever they differ. */
int ec_felem_equal(const EC_GROUP *group, const EC_FELEM *a, const EC_FELEM *b) {
  size_t w = checked_width(ec_field_width(group));
  return CRYPTO_memcmp(a->words, b->words, w * sizeof(BN_ULONG)) == 0;
}

/* mask must be all ones, which picks a, or zero, which picks b. */
void ec_felem_select(const EC_GROUP *group, EC_FELEM *out, BN_ULONG mask, const EC_FELEM *a,
                     const EC_FELEM *b) {
  size_t w = checked_width(ec_field_width(group));
  bn_select_words(out->words, mask, a->words, b->words, w);
}

int ec_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len) {
  return group->meth->felem_from_bytes(group, out, in, len);
}

void ec_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                       const EC_FELEM *in) {
  group->meth->felem_to_bytes(group, out, out_len, in);
}

int ec_bignum_to_felem(const EC_GROUP *group, EC_FELEM *out, const BIGNUM *in) {
  size_t w = ec_field_width(group);
  BN_ULONG tmp[EC_MAX_WORDS] = {0};
  /* Values that are negative or not below the modulus are rejected, not reduced. */
  if (BN_is_negative(in) || !bn_fits_in_words(in, w) ||
      !bn_copy_words(tmp, w, in) || !bn_less_than_words(tmp, group->field.N.words, w)) {
    OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
    return 0;
  }
  uint8_t bytes[EC_MAX_BYTES];
  size_t len = BN_num_bytes(&group->field.N);
  /* The bytes are padded to the modulus's full length, at most 66 for a 521-bit field, so small
     values keep their leading zeros. */
  bn_words_to_big_endian(bytes, len, tmp, w);
  int ok = ec_felem_from_bytes(group, out, bytes, len);
  OPENSSL_cleanse(tmp, sizeof(tmp));
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return ok;
}

/* Returns 0 if BN_bin2bn fails, as it can when memory runs out. */
int ec_felem_to_bignum(const EC_GROUP *group, BIGNUM *out, const EC_FELEM *in) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  ec_felem_to_bytes(group, bytes, &len, in);
  return BN_bin2bn(bytes, len, out) != NULL;
}
