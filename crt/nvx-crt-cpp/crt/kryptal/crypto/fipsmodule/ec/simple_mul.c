/* Constant-time scalar multiplication for the generic method, built from its addition and
 * doubling: fixed unsigned windows, signed windows for sums of two or three products, and
 * five-tooth combs over precomputed affine tables. */

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Bit |i| of the scalar; bits above the order's width read as zero. */
static BN_ULONG scalar_bit(const EC_GROUP *group, const EC_SCALAR *scalar, size_t i) {
  size_t w = ec_order_width(group);
  /* Windows near the top ask for bits past the last word: with four 64-bit words, the window at
     255 also wants bits 256 to 259. Without this test they would index beyond the order's words. */
  if (i >= w * BN_BITS2) {
    return 0;
  }
  return (scalar->words[i / BN_BITS2] >> (i % BN_BITS2)) & 1;
}

/* out = table[idx], reading every entry: each is masked and ORed into a zeroed result. */
static void select_jacobian(const EC_GROUP *group, EC_JACOBIAN *out, const EC_JACOBIAN *table,
                            size_t num, BN_ULONG idx) {
  const size_t w = ec_field_width(group);
  OPENSSL_memset(out, 0, sizeof(*out));
  for (size_t j = 0; j < num; j++) {
    /* The mask is all ones for the matching entry and zero for the others, so the memory access
       pattern does not depend on idx. An idx of num or more would match nothing and leave
       infinity. */
    const BN_ULONG mask = bn_ct_eq_w(idx, j);
    for (size_t i = 0; i < w; i++) {
      out->X.words[i] |= mask & table[j].X.words[i];
      out->Y.words[i] |= mask & table[j].Y.words[i];
      out->Z.words[i] |= mask & table[j].Z.words[i];
    }
  }
}

/* Kept out of line so that the table and selected points live in a frame below the caller's, where
   bn_wipe_stack can reach them after the return. */
static __attribute__((noinline)) void mul_frame(const EC_GROUP *group, EC_JACOBIAN *r,
                                                const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  /* The table is complete before r is written, so r may be p. */
  EC_JACOBIAN precomp[32];
  ec_GFp_simple_point_set_to_infinity(group, &precomp[0]);
  ec_GFp_simple_point_copy(&precomp[1], p);
  /* Fills precomp[j] = j * p from smaller entries: 6p is 3p doubled, and 7p is p + 6p. Entry 0 is
     infinity, so a zero window needs no special case. */
  for (size_t j = 2; j < 32; j++) {
    if (j & 1) {
      ec_GFp_mont_add(group, &precomp[j], &precomp[1], &precomp[j - 1]);
    } else {
      ec_GFp_mont_dbl(group, &precomp[j], &precomp[j / 2]);
    }
  }
  size_t bits = (size_t)BN_num_bits(&group->order.N);
  int r_is_at_infinity = 1;
  /* Runs from the top bit down to 0 and ends when i wraps to the largest size_t. The position
     decides when to add, not the scalar: a 256-bit order has windows at 255, 250, ..., 0, which
     makes 52 selections. */
  for (size_t i = bits - 1; i < bits; i--) {
    if (!r_is_at_infinity) {
      ec_GFp_mont_dbl(group, r, r);
    }
    if (i % 5 == 0) {
      BN_ULONG window = 0;
      for (size_t k = 0; k < 5; k++) {
        window |= scalar_bit(group, scalar, i + k) << k;
      }
      EC_JACOBIAN tmp;
      select_jacobian(group, &tmp, precomp, 32, window);
      /* Until the first window r holds nothing usable, so that window is copied instead of added.
         The flag depends only on i, so this branch tells nothing about the scalar. */
      if (r_is_at_infinity) {
        ec_GFp_simple_point_copy(r, &tmp);
        r_is_at_infinity = 0;
      } else {
        ec_GFp_mont_add(group, r, r, &tmp);
      }
    }
  }
  if (r_is_at_infinity) {
    ec_GFp_simple_point_set_to_infinity(group, r);
  }
}

/* The generator gets no table of its own here; it takes the ordinary path, which also wipes the
   stack. */
void ec_GFp_mont_mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  ec_GFp_mont_mul(group, r, &group->generator.jacobian, scalar);
}

/* Turns six bits, a five-bit window plus the bit below it, into a sign and a magnitude from 0 to
   16. For in = 54 (110110), s is all ones, d = 64 - 54 - 1 = 9, and halving with rounding up gives
   5, so the digit is -5, matching -16 + 8 + 2 + 1. */
void ec_GFp_nistp_recode_scalar_bits(BN_ULONG *sign, BN_ULONG *digit, BN_ULONG in) {
  BN_ULONG s = ~((in >> 5) - 1);
  BN_ULONG d = (1 << 6) - in - 1;
  d = (d & s) | (in & ~s);
  d = (d >> 1) + (d & 1);
  *sign = s & 1;
  *digit = d;
}

void ec_GFp_mont_batch_precomp(const EC_GROUP *group, EC_JACOBIAN *out, size_t num,
                               const EC_JACOBIAN *p) {
  /* Signed digits reach a magnitude of 16, so the table needs exactly the entries 0 to 16; another
     size would not fit the selection that reads it. */
  if (num != 17) {
    abort();
  }
  ec_GFp_simple_point_set_to_infinity(group, &out[0]);
  ec_GFp_simple_point_copy(&out[1], p);
  for (size_t j = 2; j < num; j++) {
    if (j & 1) {
      ec_GFp_mont_add(group, &out[j], &out[1], &out[j - 1]);
    } else {
      ec_GFp_mont_dbl(group, &out[j], &out[j / 2]);
    }
  }
}

static void batch_get_window(const EC_GROUP *group, EC_JACOBIAN *out,
                             const EC_JACOBIAN precomp[17], const EC_SCALAR *scalar, size_t i) {
  BN_ULONG window = scalar_bit(group, scalar, i + 4) << 5;
  window |= scalar_bit(group, scalar, i + 3) << 4;
  window |= scalar_bit(group, scalar, i + 2) << 3;
  window |= scalar_bit(group, scalar, i + 1) << 2;
  window |= scalar_bit(group, scalar, i) << 1;
  /* Position 0 has no bit below it, so the lowest bit of the window stays 0; i - 1 would wrap. */
  if (i > 0) {
    window |= scalar_bit(group, scalar, i - 1);
  }
  BN_ULONG sign, digit;
  ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window);
  select_jacobian(group, out, precomp, 17, digit);
  EC_FELEM neg_y;
  ec_felem_neg(group, &neg_y, &out->Y);
  /* The negated y is computed whatever the sign, and the mask 0 - sign, all ones or zero, picks
     between the two, so the sign causes no branch. For digit 0, Z stays 0 and the choice has no
     effect. */
  ec_felem_select(group, &out->Y, 0 - sign, &neg_y, &out->Y);
}

static __attribute__((noinline)) void mul_batch_frame(
    const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *s0,
    const EC_JACOBIAN *p1, const EC_SCALAR *s1, const EC_JACOBIAN *p2, const EC_SCALAR *s2) {
  EC_JACOBIAN precomp[3][17];
  /* The tables are finished before r is first written, so r may be one of the input points. p0 and
     p1 are required; a null p2 drops the third product and leaves its table unread. */
  ec_GFp_mont_batch_precomp(group, precomp[0], 17, p0);
  ec_GFp_mont_batch_precomp(group, precomp[1], 17, p1);
  if (p2 != NULL) {
    ec_GFp_mont_batch_precomp(group, precomp[2], 17, p2);
  }
  size_t bits = (size_t)BN_num_bits(&group->order.N);
  int r_is_at_infinity = 1;
  /* Starts at bits, one higher than mul_frame, because a signed window can carry into the next.
     With a 255-bit order, the window at 250 counts bit 254 as negative, and the window at 255
     supplies the balancing +1. The doublings are shared by all the products. */
  for (size_t i = bits; i <= bits; i--) {
    if (!r_is_at_infinity) {
      ec_GFp_mont_dbl(group, r, r);
    }
    if (i % 5 == 0) {
      EC_JACOBIAN tmp;
      batch_get_window(group, &tmp, precomp[0], s0, i);
      if (r_is_at_infinity) {
        ec_GFp_simple_point_copy(r, &tmp);
        r_is_at_infinity = 0;
      } else {
        ec_GFp_mont_add(group, r, r, &tmp);
      }
      batch_get_window(group, &tmp, precomp[1], s1, i);
      ec_GFp_mont_add(group, r, r, &tmp);
      if (p2 != NULL) {
        batch_get_window(group, &tmp, precomp[2], s2, i);
        ec_GFp_mont_add(group, r, r, &tmp);
      }
    }
  }
  if (r_is_at_infinity) {
    ec_GFp_simple_point_set_to_infinity(group, r);
  }
}

static __attribute__((noinline)) int init_precomp_frame(const EC_GROUP *group,
                                                        EC_PRECOMP *out,
                                                        const EC_JACOBIAN *p) {
  /* The table is stored in affine form, so a method without batch conversion cannot build one. */
  if (group->meth->jacobian_to_affine_batch == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  /* comb[j - 1] = (b4 2^(4s) + b3 2^(3s) + b2 2^(2s) + b1 2^s + b0) p for j = b4..b0. */
  EC_JACOBIAN comb[31];
  size_t stride = ec_comb_stride(group);
  comb[0] = *p;
  for (size_t t = 1; t < 5; t++) {
    size_t bit = (size_t)1 << t;
    /* With this doubling and the stride - 1 that follow, the new tooth becomes 2^stride times the
       previous one, so comb[1], comb[3], comb[7] and comb[15] are the single-tooth entries. */
    ec_GFp_mont_dbl(group, &comb[bit - 1], &comb[bit / 2 - 1]);
    for (size_t k = 1; k < stride; k++) {
      ec_GFp_mont_dbl(group, &comb[bit - 1], &comb[bit - 1]);
    }
    for (size_t j = 1; j < bit; j++) {
      /* Adds the new tooth to each earlier combination: for t = 2, comb[4] = comb[3] + comb[0] is
         the entry for j = 5 (binary 101). */
      ec_GFp_mont_add(group, &comb[bit - 1 + j], &comb[bit - 1], &comb[j - 1]);
    }
  }
  return group->meth->jacobian_to_affine_batch(group, out->comb, comb, 31);
}

static void get_comb_window(const EC_GROUP *group, EC_JACOBIAN *out, const EC_PRECOMP *precomp,
                            const EC_SCALAR *scalar, size_t i) {
  size_t stride = ec_comb_stride(group);
  BN_ULONG window = 0;
  for (size_t j = 0; j < 5; j++) {
    /* Takes one bit per tooth, stride positions apart: with a stride of 52, i = 3 gathers bits 3,
       55, 107, 159 and 211. */
    window |= scalar_bit(group, scalar, i + j * stride) << j;
  }
  EC_AFFINE sel;
  OPENSSL_memset(&sel, 0, sizeof(sel));
  const size_t w = ec_field_width(group);
  for (size_t j = 0; j < 31; j++) {
    /* Window 0 has no entry, because an affine point cannot express infinity; entry j therefore
       answers to window j + 1. */
    const BN_ULONG mask = bn_ct_eq_w(window, j + 1);
    for (size_t k = 0; k < w; k++) {
      sel.X.words[k] |= mask & precomp->comb[j].X.words[k];
      sel.Y.words[k] |= mask & precomp->comb[j].Y.words[k];
    }
  }
  EC_FELEM zero;
  OPENSSL_memset(&zero, 0, sizeof(zero));
  out->X = sel.X;
  out->Y = sel.Y;
  /* Z becomes one for a nonzero window and zero otherwise, which turns the empty selection into
     infinity without a branch. */
  ec_felem_select(group, &out->Z, ~bn_ct_is_zero_w(window), ec_felem_one(group), &zero);
}

static __attribute__((noinline)) void mul_precomp_frame(
    const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *s0,
    const EC_PRECOMP *p1, const EC_SCALAR *s1, const EC_PRECOMP *p2, const EC_SCALAR *s2) {
  size_t stride = ec_comb_stride(group);
  int r_is_at_infinity = 1;
  /* One pass over the stride covers the whole scalar, since each window already holds a bit from
     all five teeth. The products share the doublings; p1 and p2 may be null, p0 may not. */
  for (size_t i = stride - 1; i < stride; i--) {
    if (!r_is_at_infinity) {
      ec_GFp_mont_dbl(group, r, r);
    }
    EC_JACOBIAN tmp;
    get_comb_window(group, &tmp, p0, s0, i);
    if (r_is_at_infinity) {
      ec_GFp_simple_point_copy(r, &tmp);
      r_is_at_infinity = 0;
    } else {
      ec_GFp_mont_add(group, r, r, &tmp);
    }
    if (p1 != NULL) {
      get_comb_window(group, &tmp, p1, s1, i);
      ec_GFp_mont_add(group, r, r, &tmp);
    }
    if (p2 != NULL) {
      get_comb_window(group, &tmp, p2, s2, i);
      ec_GFp_mont_add(group, r, r, &tmp);
    }
  }
  if (r_is_at_infinity) {
    ec_GFp_simple_point_set_to_infinity(group, r);
  }
}

/* The entry points: each runs its work in a frame of its own and then wipes the stack that
 * frame and its callees used, once per operation, so neither the selected windows (which spell
 * out the scalar) nor any product's spilled registers outlive the call. */
void ec_GFp_mont_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                     const EC_SCALAR *scalar) {
  mul_frame(group, r, p, scalar);
  /* 33 points are the 32 table entries and the selected one; the extra allowance covers the
     functions called beneath. */
  bn_wipe_stack(33 * sizeof(EC_JACOBIAN) + EC_CALLEE_STACK);
}

void ec_GFp_mont_mul_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0,
                           const EC_SCALAR *s0, const EC_JACOBIAN *p1, const EC_SCALAR *s1,
                           const EC_JACOBIAN *p2, const EC_SCALAR *s2) {
  mul_batch_frame(group, r, p0, s0, p1, s1, p2, s2);
  /* 52 points are three tables of 17 and one selected point. */
  bn_wipe_stack(52 * sizeof(EC_JACOBIAN) + EC_CALLEE_STACK);
}

int ec_GFp_mont_init_precomp(const EC_GROUP *group, EC_PRECOMP *out, const EC_JACOBIAN *p) {
  const int ok = init_precomp_frame(group, out, p);
  bn_wipe_stack(31 * sizeof(EC_JACOBIAN) + EC_CALLEE_STACK);
  return ok;
}

void ec_GFp_mont_mul_precomp(const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0,
                             const EC_SCALAR *s0, const EC_PRECOMP *p1, const EC_SCALAR *s1,
                             const EC_PRECOMP *p2, const EC_SCALAR *s2) {
  mul_precomp_frame(group, r, p0, s0, p1, s1, p2, s2);
  bn_wipe_stack(2 * sizeof(EC_JACOBIAN) + EC_CALLEE_STACK);
}
