/* Variable-time multiplication of public points and scalars by width-4 NAFs. */

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Recodes scalars into sparse signed digits, builds a small table of odd multiples for each point,
   and adds the table entries the digits call for. ec_GFp_mont_mul_public_batch prepares the digits
   and tables first, then makes one pass from the top digit down, sharing the doublings between all
   terms. Zero digits are skipped and tables are indexed directly by digit, so timing and memory
   access follow the scalars; secret scalars must not come this way. */
#define EC_WNAF_WINDOW_BITS 4
/* Digits are odd with a magnitude of at most 15, so the 8 multiples p, 3p, ..., 15p suffice. */
#define EC_WNAF_TABLE_SIZE (1 << (EC_WNAF_WINDOW_BITS - 1))
#define EC_WNAF_STACK 3
#define EC_WNAF_DIGITS (EC_MAX_BYTES * 8 + 1)

/* Writes bits + 1 digits, so out must have room for that many. A w of at most 7 keeps them within
   int8_t. */
void ec_compute_wNAF_words(int8_t *out, const BN_ULONG *words, size_t num_words, size_t bits,
                           int w) {
  if (w < 2 || w > 7 || num_words == 0) {
    abort();
  }
  int bit = 1 << w;
  int next_bit = bit << 1;
  int mask = next_bit - 1;
  int window = (int)(words[0] & (BN_ULONG)mask);
  for (size_t j = 0; j < bits + 1; j++) {
    int digit = 0;
    if (window & 1) {
      if (window & bit) {
        /* Going negative carries into higher bits: with w = 4 and many bits to go, 27 gives 27 -
           32 = -5 here and +1 five places up. Near the top it stays positive instead: with bits =
           5, 27 becomes 11 and then +1 four places up. */
        digit = window - next_bit;
        /* The leading digits stay positive. */
        if (j + (size_t)w + 1 >= bits) {
          digit = window & (mask >> 1);
        }
      } else {
        digit = window;
      }
      window -= digit;
    }
    out[j] = (int8_t)digit;
    window >>= 1;
    size_t idx = j + (size_t)w + 1;
    /* Bits past the last word enter the window as zero. */
    if (idx < num_words * BN_BITS2) {
      window += bit * (int)((words[idx / BN_BITS2] >> (idx % BN_BITS2)) & 1);
    }
  }
}

void ec_compute_wNAF(const EC_GROUP *group, int8_t *out, const EC_SCALAR *scalar, size_t bits,
                     int w) {
  ec_compute_wNAF_words(out, scalar->words, ec_order_width(group), bits, w);
}

/* table[i] = (2i + 1) p. */
static void compute_precomp(const EC_GROUP *group, EC_JACOBIAN *out, const EC_JACOBIAN *p,
                            size_t len) {
  EC_JACOBIAN two_p;
  ec_GFp_simple_point_copy(&out[0], p);
  ec_GFp_mont_dbl(group, &two_p, p);
  for (size_t i = 1; i < len; i++) {
    ec_GFp_mont_add(group, &out[i], &two_p, &out[i - 1]);
  }
}

static void lookup_precomp(const EC_GROUP *group, EC_JACOBIAN *out, const EC_JACOBIAN *precomp,
                           int digit) {
  if (digit < 0) {
    /* Magnitude 5 picks entry 2, since 2 * 2 + 1 = 5. The copy is negated, so the table stays
       intact for later digits. */
    digit = -digit;
    ec_GFp_simple_point_copy(out, &precomp[digit >> 1]);
    ec_GFp_simple_invert(group, out);
  } else {
    ec_GFp_simple_point_copy(out, &precomp[digit >> 1]);
  }
}

static void add_digit(const EC_GROUP *group, EC_JACOBIAN *r, int *r_is_at_infinity,
                      const EC_JACOBIAN *precomp, int digit) {
  if (digit == 0) {
    return;
  }
  EC_JACOBIAN tmp;
  lookup_precomp(group, &tmp, precomp, digit);
  /* r is unset until the first nonzero digit, which is copied in rather than added. */
  if (*r_is_at_infinity) {
    ec_GFp_simple_point_copy(r, &tmp);
    *r_is_at_infinity = 0;
  } else {
    ec_GFp_mont_add(group, r, r, &tmp);
  }
}

int ec_GFp_mont_mul_public_batch(const EC_GROUP *group, EC_JACOBIAN *r,
                                 const EC_SCALAR *g_scalar, const EC_JACOBIAN *points,
                                 const EC_SCALAR *scalars, size_t num) {
  size_t bits = (size_t)BN_num_bits(&group->order.N);
  size_t wnaf_len = bits + 1;
  int8_t wNAF_stack[EC_WNAF_STACK][EC_WNAF_DIGITS];
  EC_JACOBIAN precomp_stack[EC_WNAF_STACK][EC_WNAF_TABLE_SIZE];
  int8_t(*wNAF)[EC_WNAF_DIGITS] = wNAF_stack;
  EC_JACOBIAN(*precomp)[EC_WNAF_TABLE_SIZE] = precomp_stack;
  int8_t(*wNAF_alloc)[EC_WNAF_DIGITS] = NULL;
  EC_JACOBIAN(*precomp_alloc)[EC_WNAF_TABLE_SIZE] = NULL;
  /* Up to three terms use the stack arrays; larger batches go to the heap. Failed allocation
     returns 0 before r is written, the only failure reported here. */
  if (num > EC_WNAF_STACK) {
    wNAF_alloc = OPENSSL_calloc(num, sizeof(wNAF_alloc[0]));
    precomp_alloc = OPENSSL_calloc(num, sizeof(precomp_alloc[0]));
    if (wNAF_alloc == NULL || precomp_alloc == NULL) {
      OPENSSL_free(wNAF_alloc);
      OPENSSL_free(precomp_alloc);
      return 0;
    }
    wNAF = wNAF_alloc;
    precomp = precomp_alloc;
  }
  int8_t g_wNAF[EC_WNAF_DIGITS];
  EC_JACOBIAN g_precomp[EC_WNAF_TABLE_SIZE];
  if (g_scalar != NULL) {
    ec_compute_wNAF(group, g_wNAF, g_scalar, bits, EC_WNAF_WINDOW_BITS);
    compute_precomp(group, g_precomp, &group->generator.jacobian, EC_WNAF_TABLE_SIZE);
  }
  for (size_t i = 0; i < num; i++) {
    ec_compute_wNAF(group, wNAF[i], &scalars[i], bits, EC_WNAF_WINDOW_BITS);
    compute_precomp(group, precomp[i], &points[i], EC_WNAF_TABLE_SIZE);
  }
  int r_is_at_infinity = 1;
  for (size_t k = wnaf_len - 1; k < wnaf_len; k--) {
    if (!r_is_at_infinity) {
      ec_GFp_mont_dbl(group, r, r);
    }
    if (g_scalar != NULL) {
      add_digit(group, r, &r_is_at_infinity, g_precomp, g_wNAF[k]);
    }
    for (size_t i = 0; i < num; i++) {
      add_digit(group, r, &r_is_at_infinity, precomp[i], wNAF[i][k]);
    }
  }
  /* With no nonzero digit at all, as for zero scalars or an empty batch, r has not been written
     yet and the sum is infinity. */
  if (r_is_at_infinity) {
    ec_GFp_simple_point_set_to_infinity(group, r);
  }
  OPENSSL_free(wNAF_alloc);
  OPENSSL_free(precomp_alloc);
  return 1;
}
