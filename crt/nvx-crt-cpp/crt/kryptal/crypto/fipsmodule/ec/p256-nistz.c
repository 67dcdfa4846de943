/* The curve method of the built-in P-256 group over the processor-specific kernels: affine
 * conversion through the constant-time field inversion, the constant-time multiplications of a
 * point (the verified ladder of signed 4-bit digits) and of the generator (signed 7-bit digits
 * over a table of 37 rows of 64 multiples), the variable-time two-scalar multiplication of
 * signature verification, the scalar inversions and the x comparison. */

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../../../vrix-bignum/bignum_inv.h"
#include "../../../vrix-bignum/p256/p256.h"
#include "internal.h"
#include "p256-nistz.h"

#include "p256-nistz-table.h"

/* One in Montgomery form, R mod p. */
static const BN_ULONG ONE[P256_LIMBS] = {0x0000000000000001ull, 0xffffffff00000000ull,
                                         0xffffffffffffffffull, 0x00000000fffffffeull};

/* Hands out the shared constant table itself, not a copy, so callers index it as row then entry
   and must not free it. */
const P256_POINT_AFFINE_ROW *ecp_nistz256_precomputed_table(void) {
  return ecp_nistz256_precomputed;
}

/* For a nonzero value, either it or its two's complement negation has the top bit set, so the
   shift yields 1. For 0 both are 0 and the result is 0. No branch is taken on the input. */
static BN_ULONG is_not_zero(BN_ULONG in) {
  in |= (0 - in);
  return in >> 63;
}

/* Booth recoding of a window of w + 1 bits: sign (0 or 1) and magnitude (0 .. 2^(w-1)), so
 * that the signed digit is ceil(in / 2) - 2^w sign. */
static void booth_recode(BN_ULONG *sign, BN_ULONG *digit, BN_ULONG in, int w) {
  /* All ones when the top bit of the window is set, else zero: 1 - 1 inverts to all ones, 0 - 1
     wraps and inverts to 0. */
  const BN_ULONG s = ~((in >> w) - 1);
  /* With w = 5, in = 32 becomes 63 - 32 = 31, which halves rounding up to 16 with sign 1, so the
     digit is -16. An input of 31 skips the complement and gives +16. An input of 63 gives
     magnitude 0 with sign 1, so callers must cope with a negative zero. */
  BN_ULONG d = ((BN_ULONG)1 << (w + 1)) - in - 1;
  d = (d & s) | (in & ~s);
  d = (d >> 1) + (d & 1);
  *sign = s & 1;
  *digit = d;
}

/* The window of w + 1 bits starting one bit below bit b (b >= 1), from the 33-byte buffer. */
static BN_ULONG window_at(const uint8_t p_str[33], unsigned b, BN_ULONG mask) {
  /* Since b is unsigned, b = 0 would wrap here, which is why the lowest window is built separately
     by shifting byte 0 left by one. */
  const unsigned off = b - 1;
  /* Two bytes are enough: a shift of at most 7 plus a window of at most 8 bits stays within 16.
     The highest use, b = 252, reads bytes 31 and 32, hence the 33rd byte. */
  const BN_ULONG v = (BN_ULONG)p_str[off / 8] | ((BN_ULONG)p_str[off / 8 + 1] << 8);
  return (v >> (off % 8)) & mask;
}

/* Writes the scalar least significant byte first whatever the word layout, so that bit k sits in
   byte k / 8. */
static void scalar_to_bytes(uint8_t p_str[33], const EC_SCALAR *scalar) {
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 8; j++) {
      p_str[8 * i + j] = (uint8_t)(scalar->words[i] >> (8 * j));
    }
  }
  /* Padding above bit 255. It keeps the top window's sign bit clear, so the recoding ends without
     a carry that would need one more digit. */
  p_str[32] = 0;
}

/* y = p - y under the mask (a 0 or 1 sign), by masks. */
static void cond_neg_y(BN_ULONG y[P256_LIMBS], BN_ULONG sign) {
  /* The negation is computed for either sign and the mask picks the result, so timing does not
     depend on the digit. An all-zero y stays zero, so the all-zero entry for digit 0 still means
     infinity when the sign is 1. */
  BN_ULONG n[P256_LIMBS];
  ecp_nistz256_neg(n, y);
  const BN_ULONG m = 0 - sign;
  for (int i = 0; i < P256_LIMBS; i++) {
    y[i] = (n[i] & m) | (y[i] & ~m);
  }
}

/* The move flag must be exactly 0 or 1, as it is widened to a full mask by negation. Any other
   value would mix bits of both operands. */
static void copy_conditional(BN_ULONG dst[P256_LIMBS], const BN_ULONG src[P256_LIMBS],
                             BN_ULONG move) {
  const BN_ULONG m = 0 - move;
  for (int i = 0; i < P256_LIMBS; i++) {
    dst[i] = (src[i] & m) | (dst[i] & ~m);
  }
}

/* The sizes come from the four-word kernel type, so words of the wider field element beyond the
   fourth are ignored. */
static void point_from_jacobian(P256_POINT *out, const EC_JACOBIAN *in) {
  OPENSSL_memcpy(out->X, in->X.words, sizeof(out->X));
  OPENSSL_memcpy(out->Y, in->Y.words, sizeof(out->Y));
  OPENSSL_memcpy(out->Z, in->Z.words, sizeof(out->Z));
}

/* Only the four words of each coordinate are written. */
static void point_to_jacobian(EC_JACOBIAN *out, const P256_POINT *in) {
  OPENSSL_memcpy(out->X.words, in->X, sizeof(in->X));
  OPENSSL_memcpy(out->Y.words, in->Y, sizeof(in->Y));
  OPENSSL_memcpy(out->Z.words, in->Z, sizeof(in->Z));
}

/* Multiplying aR by a plain 1 leaves only the division by R that the Montgomery product includes,
   giving a itself. */
static void ecp_nistz256_from_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG in[P256_LIMBS]) {
  static const BN_ULONG kOnePlain[P256_LIMBS] = {1, 0, 0, 0};
  ecp_nistz256_mul_mont(res, in, kOnePlain);
}

/* Kept out of line so that its locals sit in a frame that is already released when the caller
   wipes the stack. Inlined, they would belong to the caller's live frame. */
static __attribute__((noinline)) int get_affine_frame(const EC_GROUP *group,
                                                     const EC_JACOBIAN *point, EC_FELEM *x,
                                                     EC_FELEM *y) {
  BN_ULONG acc = 0;
  const int w = group->field.N.width;
  for (int i = 0; i < w && i < EC_MAX_WORDS; i++) {
    acc |= point->Z.words[i];
  }
  /* Whether a point is infinity is public: only scalars refused anyway lead there. */
  int at_infinity = w <= 0 || acc == 0;
  /* The flag is released as public before the branch below, since the branch itself reveals it.
     The Z words stay secret. */
  bn_declassify(&at_infinity, sizeof(at_infinity));
  if (at_infinity) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  BN_ULONG z_inv2[P256_LIMBS], z_inv3[P256_LIMBS], t[P256_LIMBS];
  /* Only one inversion is needed, that of Z^2. It gives x = X Z^-2 directly, and y is derived from
     the same value. */
  ecp_nistz256_sqr_mont(t, point->Z.words);
  bignum_montinv_p256(z_inv2, t);
  if (x != NULL) {
    ecp_nistz256_mul_mont(x->words, z_inv2, point->X.words);
  }
  if (y != NULL) {
    /* This holds Z^-4, the square of Z^-2, in spite of the variable's name. Multiplying it by Y Z
       gives Y Z^-3, the affine y, without a second inversion. */
    ecp_nistz256_sqr_mont(z_inv3, z_inv2);
    ecp_nistz256_mul_mont(t, point->Y.words, point->Z.words);
    ecp_nistz256_mul_mont(y->words, t, z_inv3);
  }
  OPENSSL_cleanse(z_inv2, sizeof(z_inv2));
  OPENSSL_cleanse(z_inv3, sizeof(z_inv3));
  OPENSSL_cleanse(t, sizeof(t));
  return 1;
}

/* Returns 0 with an error queued for the point at infinity. Either output may be NULL when the
   caller wants only one coordinate. */
int ecp_nistz256_get_affine(const EC_GROUP *group, const EC_JACOBIAN *point, EC_FELEM *x,
                            EC_FELEM *y) {
  const int ok = get_affine_frame(group, point, x, y);
  bn_wipe_stack(EC_CALLEE_STACK);
  return ok;
}

static void ecp_nistz256_add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a,
                             const EC_JACOBIAN *b) {
  (void)group;
  /* Working on local copies lets r be the same object as a or b, since nothing is written to r
     until the sum is complete. */
  P256_POINT t, u;
  point_from_jacobian(&t, a);
  point_from_jacobian(&u, b);
  ecp_nistz256_point_add(&t, &t, &u);
  point_to_jacobian(r, &t);
}

static void ecp_nistz256_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  (void)group;
  P256_POINT t;
  point_from_jacobian(&t, a);
  ecp_nistz256_point_double(&t, &t);
  point_to_jacobian(r, &t);
}

static __attribute__((noinline)) void point_mul_frame(EC_JACOBIAN *r, const EC_JACOBIAN *p,
                                                      const EC_SCALAR *scalar) {
  /* The ladder takes the point as twelve consecutive words, X then Y then Z, so the coordinates
     are packed here and unpacked the same way afterwards. The copy also lets r be p. */
  uint64_t in[12], out[12], k[4];
  OPENSSL_memcpy(in, p->X.words, 32);
  OPENSSL_memcpy(in + 4, p->Y.words, 32);
  OPENSSL_memcpy(in + 8, p->Z.words, 32);
  OPENSSL_memcpy(k, scalar->words, sizeof(k));
  /* Both bits, 8 and 19, must be set. Testing for a nonzero result would select the MULX and ADX
     form on a processor that has just one of them. */
  if ((OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100) {
    p256_montjscalarmul(out, k, in);
  } else {
    p256_montjscalarmul_alt(out, k, in);
  }
  OPENSSL_memcpy(r->X.words, out, 32);
  OPENSSL_memcpy(r->Y.words, out + 4, 32);
  OPENSSL_memcpy(r->Z.words, out + 8, 32);
  OPENSSL_cleanse(k, sizeof(k));
  OPENSSL_cleanse(out, sizeof(out));
}

/* The ladder's table, digits and addend live in its own frames: wiped once it returns. */
#define P256_MUL_STACK 8192

void ecp_nistz256_point_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                            const EC_SCALAR *scalar) {
  (void)group;
  /* The wipe must follow the call, because the ladder's frames are free for overwriting only after
     it has returned. */
  point_mul_frame(r, p, scalar);
  bn_wipe_stack(P256_MUL_STACK);
}

/* Adds one table entry per 7-bit digit and never doubles, as row i already carries the factor 2^(7
   i). The 37 rows span 259 bits, enough for a 256-bit scalar. Every row is selected and added,
   even for digit 0, so the work does not depend on the scalar. */
static __attribute__((noinline)) void point_mul_base_frame(EC_JACOBIAN *r,
                                                           const EC_SCALAR *scalar) {
  uint8_t p_str[33];
  P256_POINT acc;
  P256_POINT_AFFINE t;
  BN_ULONG sign, digit;
  scalar_to_bytes(p_str, scalar);
  /* The lowest window has no bit beneath it, so the shift supplies a zero there. A scalar of 127
     gives 0xfe, recoded as -1, and row 1 then contributes +1 times 128. */
  booth_recode(&sign, &digit, (BN_ULONG)(p_str[0] << 1) & 0xff, 7);
  ecp_nistz256_select_w7(&t, ecp_nistz256_precomputed[0], (int)digit);
  cond_neg_y(t.Y, sign);
  OPENSSL_memcpy(acc.X, t.X, sizeof(acc.X));
  OPENSSL_memcpy(acc.Y, t.Y, sizeof(acc.Y));
  OPENSSL_memset(acc.Z, 0, sizeof(acc.Z));
  /* An affine entry has no Z, so it gets Z = 1 for a real point and Z = 0 for digit 0, which makes
     the accumulator infinity. */
  copy_conditional(acc.Z, ONE, is_not_zero(digit));
  for (unsigned i = 1; i < 37; i++) {
    booth_recode(&sign, &digit, window_at(p_str, 7 * i, 0xff), 7);
    ecp_nistz256_select_w7(&t, ecp_nistz256_precomputed[i], (int)digit);
    cond_neg_y(t.Y, sign);
    /* The affine addition must not meet two equal finite points. Before row i the accumulated
       multiplier is at most 64 (1 + 128 + ... + 128^(i-1)), which is below 2^(7 i), while a
       nonzero digit adds at least 2^(7 i) in magnitude. */
    ecp_nistz256_point_add_affine(&acc, &acc, &t);
  }
  point_to_jacobian(r, &acc);
  OPENSSL_cleanse(p_str, sizeof(p_str));
  OPENSSL_cleanse(&acc, sizeof(acc));
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&sign, sizeof(sign));
  OPENSSL_cleanse(&digit, sizeof(digit));
}

void ecp_nistz256_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                 const EC_SCALAR *scalar) {
  (void)group;
  point_mul_base_frame(r, scalar);
  bn_wipe_stack(P256_MUL_STACK);
}

/* Computes g_scalar G + p_scalar P as two separate sums joined at the end. It branches and indexes
   memory by digit, so neither scalar may be secret. */
void ecp_nistz256_points_mul_public(const EC_GROUP *group, EC_JACOBIAN *r,
                                    const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                                    const EC_SCALAR *p_scalar) {
  (void)group;
  uint8_t p_str[33];
  BN_ULONG sign, digit;
  P256_POINT acc, q, h;
  P256_POINT_AFFINE t;
  /* The generator part, reading the table directly: the scalar is public. */
  scalar_to_bytes(p_str, g_scalar);
  booth_recode(&sign, &digit, (BN_ULONG)(p_str[0] << 1) & 0xff, 7);
  if (digit == 0) {
    OPENSSL_memset(&acc, 0, sizeof(acc));
  } else {
    OPENSSL_memcpy(acc.X, ecp_nistz256_precomputed[0][digit - 1].X, sizeof(acc.X));
    OPENSSL_memcpy(acc.Y, ecp_nistz256_precomputed[0][digit - 1].Y, sizeof(acc.Y));
    OPENSSL_memcpy(acc.Z, ONE, sizeof(acc.Z));
    if (sign) {
      ecp_nistz256_neg(acc.Y, acc.Y);
    }
  }
  for (unsigned i = 1; i < 37; i++) {
    booth_recode(&sign, &digit, window_at(p_str, 7 * i, 0xff), 7);
    if (digit == 0) {
      continue;
    }
    /* The entry is copied because the table is constant and the negation works in place. */
    t = ecp_nistz256_precomputed[i][digit - 1];
    if (sign) {
      ecp_nistz256_neg(t.Y, t.Y);
    }
    ecp_nistz256_point_add_affine(&acc, &acc, &t);
  }

  /* The point part: 16 multiples, then signed 5-bit digits from the top. */
  P256_POINT table[16] __attribute__((aligned(64)));
  /* Entry i holds (i + 1) P. The order matters, since each line uses entries filled earlier: 7P
     must exist before 14P, and 5P before 10P. */
  point_from_jacobian(&table[0], p);
  ecp_nistz256_point_double(&table[1], &table[0]);
  ecp_nistz256_point_add(&table[2], &table[1], &table[0]);
  ecp_nistz256_point_double(&table[3], &table[1]);
  ecp_nistz256_point_double(&table[5], &table[2]);
  ecp_nistz256_point_double(&table[7], &table[3]);
  ecp_nistz256_point_double(&table[11], &table[5]);
  ecp_nistz256_point_add(&table[4], &table[3], &table[0]);
  ecp_nistz256_point_add(&table[6], &table[5], &table[0]);
  ecp_nistz256_point_add(&table[8], &table[7], &table[0]);
  ecp_nistz256_point_add(&table[12], &table[11], &table[0]);
  ecp_nistz256_point_double(&table[13], &table[6]);
  ecp_nistz256_point_double(&table[9], &table[4]);
  ecp_nistz256_point_add(&table[14], &table[13], &table[0]);
  ecp_nistz256_point_add(&table[10], &table[9], &table[0]);
  ecp_nistz256_point_double(&table[15], &table[7]);

  /* This scalar is public too: the multiples are read directly, and a zero digit, whose entry
   * would be the point at infinity that the addition hands back unchanged, adds nothing. */
  scalar_to_bytes(p_str, p_scalar);
  /* The top window holds just bits 254 and 255, so its value is 0 to 3 and its digit 0 to 2, never
     negative. That is why the sign is not looked at here. */
  booth_recode(&sign, &digit, (BN_ULONG)(p_str[31] >> 6), 5);
  if (digit == 0) {
    OPENSSL_memset(&q, 0, sizeof(q));
  } else {
    q = table[digit - 1];
  }
  for (int k = 0; k < 5; k++) {
    ecp_nistz256_point_double(&q, &q);
  }
  /* Fifty windows, b = 250 down to 5, each followed by five doublings that make room for the next
     digit. For a scalar of 31, the window at b = 5 gives +1, the doublings make it 32P, and the
     last digit, -1, leaves 31P. */
  for (unsigned b = 250; b >= 5; b -= 5) {
    booth_recode(&sign, &digit, window_at(p_str, b, 0x3f), 5);
    if (digit != 0) {
      h = table[digit - 1];
      if (sign) {
        ecp_nistz256_neg(h.Y, h.Y);
      }
      ecp_nistz256_point_add(&q, &q, &h);
    }
    for (int k = 0; k < 5; k++) {
      ecp_nistz256_point_double(&q, &q);
    }
  }
  /* The digit of weight 1 stands outside the loop, as it needs the zero bit shifted in and no
     doublings after it. */
  booth_recode(&sign, &digit, (BN_ULONG)(p_str[0] << 1) & 0x3f, 5);
  if (digit != 0) {
    h = table[digit - 1];
    if (sign) {
      ecp_nistz256_neg(h.Y, h.Y);
    }
    ecp_nistz256_point_add(&q, &q, &h);
  }

  ecp_nistz256_point_add(&acc, &acc, &q);
  point_to_jacobian(r, &acc);
}

/* The addition chain for n - 2: (squarings, index of the power multiplied in). */
static const uint8_t kChain[27][2] = {
    {32, 13}, {6, 9}, {5, 4}, {4, 2}, {5, 6}, {5, 7}, {4, 3}, {3, 3}, {3, 3},
    {5, 4},   {9, 9}, {6, 6}, {2, 0}, {5, 0}, {6, 6}, {5, 4}, {4, 4}, {5, 4},
    {5, 3},   {3, 2}, {10, 9}, {2, 2}, {5, 2}, {5, 2}, {3, 0}, {7, 7}, {6, 6}};

/* Raises the input to n - 2, which is its inverse since n is prime. The sequence of operations is
   fixed, so timing does not follow the scalar. Montgomery form is kept from input to output, and
   an input of 0 yields 0 instead of an error. */
void ecp_nistz256_inv0_mod_ord(const EC_GROUP *group, EC_SCALAR *out, const EC_SCALAR *in) {
  (void)group;
  BN_ULONG table[14][P256_LIMBS], t[P256_LIMBS], res[P256_LIMBS];
  OPENSSL_memcpy(table[0], in->words, sizeof(table[0]));
  /* Entries 0 to 10 hold the powers 1, 2, 3, 5, 7, 10, 15, 21, 42, 47 and 63. The indices in
     kChain refer to these positions, so the two must be changed together. */
  ecp_nistz256_ord_sqr_mont(table[1], table[0], 1);
  ecp_nistz256_ord_mul_mont(table[2], table[0], table[1]);
  ecp_nistz256_ord_mul_mont(table[3], table[2], table[1]);
  ecp_nistz256_ord_mul_mont(table[4], table[3], table[1]);
  ecp_nistz256_ord_sqr_mont(table[5], table[3], 1);
  ecp_nistz256_ord_mul_mont(table[6], table[5], table[3]);
  ecp_nistz256_ord_sqr_mont(t, table[5], 1);
  ecp_nistz256_ord_mul_mont(table[7], t, table[0]);
  ecp_nistz256_ord_sqr_mont(table[8], table[7], 1);
  ecp_nistz256_ord_mul_mont(table[9], table[8], table[3]);
  ecp_nistz256_ord_mul_mont(table[10], table[8], table[7]);
  /* From here runs of one bits are built by doubling their length: 63 * 4 + 3 = 255 gives 8 ones,
     then 16 and 32 ones in entries 12 and 13. */
  ecp_nistz256_ord_sqr_mont(t, table[10], 2);
  ecp_nistz256_ord_mul_mont(table[11], t, table[2]);
  ecp_nistz256_ord_sqr_mont(t, table[11], 8);
  ecp_nistz256_ord_mul_mont(table[12], t, table[11]);
  ecp_nistz256_ord_sqr_mont(t, table[12], 16);
  ecp_nistz256_ord_mul_mont(table[13], t, table[12]);
  ecp_nistz256_ord_sqr_mont(res, table[13], 64);
  ecp_nistz256_ord_mul_mont(res, res, table[13]);
  for (size_t i = 0; i < sizeof(kChain) / sizeof(kChain[0]); i++) {
    /* Each step turns an exponent e into e 2^s + v, with s the squarings and v the power of the
       chosen entry. The pair {6, 9} appends the six bits 101111, that is 47. */
    ecp_nistz256_ord_sqr_mont(res, res, kChain[i][0]);
    ecp_nistz256_ord_mul_mont(res, res, table[kChain[i][1]]);
  }
  OPENSSL_memcpy(out->words, res, sizeof(res));
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(res, sizeof(res));
}

int ecp_nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *out,
                                                  const EC_SCALAR *in) {
  /* The binary inversion routine needs AVX, so a processor without that bit takes the generic
     path. */
  if ((OPENSSL_ia32cap_P[1] & (1u << 28)) == 0) {
    return ec_simple_scalar_to_montgomery_inv_vartime(group, out, in);
  }
  /* Fails for a value with no inverse, such as 0, and the caller must check the result before
     using out. */
  if (!beeu_mod_inverse_vartime(out->words, in->words, group->order.N.words)) {
    return 0;
  }
  /* The inverse comes back in plain form. A Montgomery product with R^2 mod n multiplies it by R,
     giving the promised form. */
  bn_mod_mul_montgomery_small(out->words, out->words, group->order.RR.words,
                              (size_t)group->order.N.width, &group->order);
  return 1;
}

/* 0 when the 32 bytes match; every byte is visited. */
static int bytes_differ(const BN_ULONG a[P256_LIMBS], const BN_ULONG b[P256_LIMBS]) {
  const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  int diff = 0;
  for (int i = 31; i >= 0; i--) {
    const int d = (int)x[i] - (int)y[i];
    /* A nonzero difference replaces the earlier one and a zero keeps it, so one mismatch anywhere
       leaves the result nonzero. */
    diff = d != 0 ? d : diff;
  }
  return diff;
}

/* Tests whether the affine x, reduced modulo n, equals r. It compares X with r Z^2 rather than
   dividing by Z^2, which saves a field inversion. Infinity has no x and never matches. */
int ecp_nistz256_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                  const EC_SCALAR *r) {
  if (group->field.N.width <= 0) {
    return 0;
  }
  if ((p->Z.words[0] | p->Z.words[1] | p->Z.words[2] | p->Z.words[3]) == 0) {
    return 0;
  }
  BN_ULONG z2[P256_LIMBS], t[P256_LIMBS], xp[P256_LIMBS], s[P256_LIMBS];
  ecp_nistz256_mul_mont(z2, p->Z.words, p->Z.words);
  /* Here r is plain and z2 in Montgomery form, so the factor R cancels and t is the plain r Z^2. X
     must therefore leave Montgomery form before the comparison. */
  ecp_nistz256_mul_mont(t, r->words, z2);
  ecp_nistz256_from_mont(xp, p->X.words);
  if (bytes_differ(t, xp) == 0) {
    return 1;
  }
  /* The affine x may lie in [n, p): it then matches r + n, when that is still below p. */
  if (bn_add_words(s, r->words, group->order.N.words, P256_LIMBS) ||
      !bn_less_than_words(s, group->field.N.words, P256_LIMBS)) {
    /* With toy values p = 23 and n = 19, r = 2 allows a second candidate, 21. For r = 5 the sum 24
       passes p and would reduce to 1, falsely matching x = 1, so it is refused. */
    return 0;
  }
  ecp_nistz256_mul_mont(t, s, z2);
  return bytes_differ(t, xp) == 0;
}

static EC_METHOD g_nistz256_method;
static CRYPTO_once_t g_nistz256_method_once = CRYPTO_ONCE_INIT;

static void EC_GFp_nistz256_method_init(void) {
  EC_METHOD *out = &g_nistz256_method;
  /* Hooks not assigned below stay NULL. */
  OPENSSL_memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ecp_nistz256_get_affine;
  out->add = ecp_nistz256_add;
  out->dbl = ecp_nistz256_dbl;
  out->mul = ecp_nistz256_point_mul;
  out->mul_base = ecp_nistz256_point_mul_base;
  out->mul_public = ecp_nistz256_points_mul_public;
  /* The generic Montgomery field routines work on the same coordinates as the kernels, so both
     must keep to the same representation. */
  out->felem_mul = ec_GFp_mont_felem_mul;
  out->felem_sqr = ec_GFp_mont_felem_sqr;
  out->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  out->felem_reduce = ec_GFp_mont_felem_reduce;
  out->felem_exp = ec_GFp_mont_felem_exp;
  out->scalar_inv0_montgomery = ecp_nistz256_inv0_mod_ord;
  out->scalar_to_montgomery_inv_vartime = ecp_nistz256_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ecp_nistz256_cmp_x_coordinate;
}

const EC_METHOD *EC_GFp_nistz256_method(void) {
  /* The table is filled on first use, and concurrent first callers wait until it is complete. The
     returned pointer refers to static storage and is not to be freed. */
  CRYPTO_once(&g_nistz256_method_once, EC_GFp_nistz256_method_init);
  return &g_nistz256_method;
}
