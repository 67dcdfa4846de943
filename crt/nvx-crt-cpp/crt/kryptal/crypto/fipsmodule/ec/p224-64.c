/* The curve method of the built-in P-224 group over portable field arithmetic: four 56-bit limbs
 * in 64-bit words, products gathered in seven 128-bit limbs and folded with
 * 2^224 = 2^96 - 1 (mod p). The eight spare bits of every limb absorb sums, small multiples and
 * offset differences, so carries are resolved once, in the reduction. Field elements of the
 * group stay plain (no Montgomery form); the generator's Z is 1.
 *
 * Everything on secret values runs one fixed sequence of operations: the only data-dependent
 * branch is the doubling inside the addition when both inputs are the same finite point, and
 * the two-scalar multiplication of signature verification, which is for public scalars. */

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "internal.h"

/* Implements a curve method for P-224. Generic field elements are unpacked into narrow limbs, the
   point formulas work on narrow and wide values, and results become canonical when they are packed
   back. Products and offset differences go through a shared reduction, whose output bound is what
   the point formulas and zero tests build on. Secret scalar multiplication picks precomputed
   multiples by scanning a table, inside separate frames so that the entry points can wipe the
   stack afterwards. The function table is filled once and then handed out by pointer. */
#define P224_MASK56 ((((p224_limb)1) << 56) - 1)
/* p = 2^224 - 2^96 + 1, and 96 = 56 + 40, so 2^96 sits at bit 40 of limb 1. p224_canonicalize
   splits that limb with this mask. */
#define P224_MASK40 ((((p224_limb)1) << 40) - 1)

/* Affine multiples of the generator for the comb: half t, index b0 + 2 b1 + 4 b2 + 8 b3 holds
 * (b0 + b1 2^56 + b2 2^112 + b3 2^168) 2^(28 t) G with Z = 1; index 0 is all zeros. */
#include "p224-table.h"

/* Field arithmetic. */

void p224_from_generic(p224_narrow out, const EC_FELEM *in) {
  /* Limb i covers bits 56 i to 56 i + 55: limb 1 joins the top 8 bits of w0 to the low 48 of w1.
     Bits of w3 from 32 up are dropped, so the input must be below 2^224. */
  const uint64_t w0 = in->words[0], w1 = in->words[1], w2 = in->words[2], w3 = in->words[3];
  out[0] = w0 & P224_MASK56;
  out[1] = ((w0 >> 56) | (w1 << 8)) & P224_MASK56;
  out[2] = ((w1 >> 48) | (w2 << 16)) & P224_MASK56;
  out[3] = ((w2 >> 40) | (w3 << 24)) & P224_MASK56;
}

/* out[k] gathers the products with i + j = k, at weight 2^(56 k), and no carry passes between
   limbs. out[3] has the most terms, four, so factors with limbs below 2^62 keep it below 4 * 2^124
   = 2^126, the input bound of p224_wide_reduce. */
void p224_mul_wide(p224_wide out, const p224_narrow a, const p224_narrow b) {
  out[0] = (p224_widelimb)a[0] * b[0];
  out[1] = (p224_widelimb)a[0] * b[1] + (p224_widelimb)a[1] * b[0];
  out[2] = (p224_widelimb)a[0] * b[2] + (p224_widelimb)a[1] * b[1] + (p224_widelimb)a[2] * b[0];
  out[3] = (p224_widelimb)a[0] * b[3] + (p224_widelimb)a[1] * b[2] +
           (p224_widelimb)a[2] * b[1] + (p224_widelimb)a[3] * b[0];
  out[4] = (p224_widelimb)a[1] * b[3] + (p224_widelimb)a[2] * b[2] + (p224_widelimb)a[3] * b[1];
  out[5] = (p224_widelimb)a[2] * b[3] + (p224_widelimb)a[3] * b[2];
  out[6] = (p224_widelimb)a[3] * b[3];
}

void p224_sqr_wide(p224_wide out, const p224_narrow a) {
  /* A product of two different limbs occurs twice in a square, so one factor is doubled
     beforehand. Limbs 0 to 2 must be below 2^63 or the doubling loses its top bit. */
  const p224_limb d0 = a[0] * 2, d1 = a[1] * 2, d2 = a[2] * 2;
  out[0] = (p224_widelimb)a[0] * a[0];
  out[1] = (p224_widelimb)d0 * a[1];
  out[2] = (p224_widelimb)d0 * a[2] + (p224_widelimb)a[1] * a[1];
  out[3] = (p224_widelimb)d0 * a[3] + (p224_widelimb)d1 * a[2];
  out[4] = (p224_widelimb)d1 * a[3] + (p224_widelimb)a[2] * a[2];
  out[5] = (p224_widelimb)d2 * a[3];
  out[6] = (p224_widelimb)a[3] * a[3];
}

/* Limbs below 2^126 in; a0..a2 below 2^56 and a3 at most 2^56 + 2^16 out (value below 2p). */
void p224_wide_reduce(p224_narrow out, const p224_wide in) {
  static const p224_widelimb two127 = ((p224_widelimb)1) << 127;
  static const p224_widelimb two71 = ((p224_widelimb)1) << 71;
  static const p224_widelimb two55 = ((p224_widelimb)1) << 55;
  /* 2^15 p, spread so that the subtractions below cannot underflow. */
  p224_widelimb o0 = in[0] + two127 + (((p224_widelimb)1) << 15);
  /* At their weights the offsets of o0, o1 and o2 are 2^127 + 2^15, 2^183 - 2^127 - 2^111 and
     2^239 - 2^183. They add up to 2^239 - 2^111 + 2^15, which is 2^15 p, so the residue is
     unchanged. */
  p224_widelimb o1 = in[1] + two127 - two71 - two55;
  p224_widelimb o2 = in[2] + two127 - two71;
  p224_widelimb o3 = in[3];
  p224_widelimb o4 = in[4];

  /* 2^336 = 2^208 - 2^112 and 2^280 = 2^152 - 2^56 (mod p). */
  o4 += in[6] >> 16;
  /* 2^208 is bit 40 of limb 3, so in[6] shifted left by 40 straddles two limbs: its low 16 bits
     stay in limb 3 and the rest moves to limb 4. in[5] is treated the same way one limb lower. */
  o3 += (in[6] & 0xffff) << 40;
  o2 -= in[6];
  o3 += in[5] >> 16;
  o2 += (in[5] & 0xffff) << 40;
  o1 -= in[5];

  /* 2^224 = 2^96 - 1 (mod p). */
  o2 += o4 >> 16;
  o1 += (o4 & 0xffff) << 40;
  o0 -= o4;

  /* Carrying from the middle upwards first exposes the remaining excess over 2^224 while o0 and o1
     are still wide. The second fold then subtracts a much smaller o4 from an o0 that the 2^127
     offset still keeps positive. */
  o3 += o2 >> 56;
  o2 &= P224_MASK56;
  o4 = o3 >> 56;
  o3 &= P224_MASK56;

  o2 += o4 >> 16;
  o1 += (o4 & 0xffff) << 40;
  o0 -= o4;

  o1 += o0 >> 56;
  out[0] = (p224_limb)o0 & P224_MASK56;
  o2 += o1 >> 56;
  out[1] = (p224_limb)o1 & P224_MASK56;
  o3 += o2 >> 56;
  out[2] = (p224_limb)o2 & P224_MASK56;
  out[3] = (p224_limb)o3;
}

/* Reduced in (value below 2p), canonical out (every limb below 2^56, value below p). */
void p224_canonicalize(p224_narrow out, const p224_narrow in) {
  const int64_t a0 = (int64_t)in[0], a1 = (int64_t)in[1], a2 = (int64_t)in[2],
                a3 = (int64_t)in[3];
  const int64_t mask56 = (int64_t)P224_MASK56, mask40 = (int64_t)P224_MASK40;
  /* At or above 2^224: subtract 2^224 and add 2^96 - 1. */
  const int64_t c = a3 >> 56;
  /* c is 0 or 1, as a3 is below 2^57. t0 may become -1 here; the borrow can wait for the step with
     s, since t1 has then gained 2^40 to pay for it. */
  int64_t t0 = a0 - c;
  int64_t t1 = a1 + (int64_t)((uint64_t)c << 40);
  int64_t t2 = a2;
  int64_t t3 = a3 & mask56;
  /* In [p, 2^224): the top 128 bits all ones and the low 96 not all zero. */
  int64_t d = ((a3 & a2 & (a1 | mask40)) + 1) | ((a0 + (a1 & mask40) - 1) >> 63);
  /* Zero now means the value lies in [p, 2^224): the first term was then 2^56, which this mask
     drops, and the sign term was 0. m becomes all ones in that case and 0 otherwise. */
  d &= mask56;
  const int64_t m = (d - 1) >> 63;
  /* Subtracts p under m: taking away 2^224 - 2^96 clears the top 128 bits, and the last 1 comes
     off t0. For p itself, limbs 1, 2^56 - 2^40, 2^56 - 1 and 2^56 - 1, this leaves four zeros. */
  t3 &= ~m;
  t2 &= ~m;
  t1 &= ~m | mask40;
  t0 -= 1 & m;
  /* Settles a t0 of -1 as 2^56 - 1 with one taken from t1. In both cases that lead here t1 is
     positive, so it does not go below zero. */
  const int64_t s = t0 >> 63;
  t0 += (int64_t)(((uint64_t)1 << 56) & (uint64_t)s);
  t1 -= 1 & s;
  t2 += t1 >> 56;
  t1 &= mask56;
  t3 += t2 >> 56;
  t2 &= mask56;
  out[0] = (p224_limb)t0;
  out[1] = (p224_limb)t1;
  out[2] = (p224_limb)t2;
  out[3] = (p224_limb)t3;
}

/* Writes words 0 to 3 only. */
void p224_to_generic(EC_FELEM *out, const p224_narrow in) {
  p224_narrow t;
  p224_canonicalize(t, in);
  out->words[0] = t[0] | (t[1] << 56);
  out->words[1] = (t[1] >> 8) | (t[2] << 48);
  out->words[2] = (t[2] >> 16) | (t[3] << 40);
  out->words[3] = t[3] >> 24;
}

static void p224_add_limbs(p224_narrow out, const p224_narrow in) {
  for (int i = 0; i < 4; i++) out[i] += in[i];
}

static void p224_scale_limbs(p224_narrow out, p224_limb k) {
  for (int i = 0; i < 4; i++) out[i] *= k;
}

/* out = out + 4p - in; in_i below 2^57. */
static void p224_sub_limbs(p224_narrow out, const p224_narrow in) {
  /* 4p = 2^226 - 2^98 + 4 spread over four limbs: the 2^58 added to one limb is cancelled by the 4
     taken from the next, as 4 * 2^56 = 2^58. The offsets stay above 2^57, so the differences
     cannot wrap. */
  static const p224_limb two58p2 = (((p224_limb)1) << 58) + (((p224_limb)1) << 2);
  static const p224_limb two58m2 = (((p224_limb)1) << 58) - (((p224_limb)1) << 2);
  static const p224_limb two58m42m2 =
      (((p224_limb)1) << 58) - (((p224_limb)1) << 42) - (((p224_limb)1) << 2);
  out[0] += two58p2 - in[0];
  out[1] += two58m42m2 - in[1];
  out[2] += two58m2 - in[2];
  out[3] += two58m2 - in[3];
}

static void p224_wide_scale(p224_wide out, p224_limb k) {
  for (int i = 0; i < 7; i++) out[i] *= k;
}

/* out = out + 2^232 p - in; in_i below 2^119. */
static void p224_wide_sub(p224_wide out, const p224_wide in) {
  /* 2^232 p = 2^456 - 2^328 + 2^232. The 2^120 in limb 2 has no matching deduction in limb 3 and
     so remains as 2^232; the 2^104 taken from limb 4 is the 2^328, as 224 + 104 = 328. */
  static const p224_widelimb two120 = ((p224_widelimb)1) << 120;
  static const p224_widelimb two120m64 = (((p224_widelimb)1) << 120) - (((p224_widelimb)1) << 64);
  static const p224_widelimb two120m104m64 =
      (((p224_widelimb)1) << 120) - (((p224_widelimb)1) << 104) - (((p224_widelimb)1) << 64);
  out[0] += two120 - in[0];
  out[1] += two120m64 - in[1];
  out[2] += two120m64 - in[2];
  out[3] += two120 - in[3];
  out[4] += two120m104m64 - in[4];
  out[5] += two120m64 - in[5];
  out[6] += two120m64 - in[6];
}

/* out = out + 256 p - in on limbs 0 to 3; in_i below 2^63. */
static void p224_wide_sub_narrow(p224_wide out, const p224_narrow in) {
  /* The same spreading for 256 p = 2^232 - 2^104 + 2^8, where the 2^48 taken from limb 1 stands
     for 2^104. */
  static const p224_widelimb two64p8 = (((p224_widelimb)1) << 64) + (((p224_widelimb)1) << 8);
  static const p224_widelimb two64m8 = (((p224_widelimb)1) << 64) - (((p224_widelimb)1) << 8);
  static const p224_widelimb two64m48m8 =
      (((p224_widelimb)1) << 64) - (((p224_widelimb)1) << 48) - (((p224_widelimb)1) << 8);
  out[0] += two64p8 - in[0];
  out[1] += two64m48m8 - in[1];
  out[2] += two64m8 - in[2];
  out[3] += two64m8 - in[3];
}

/* 1 when in is 0, p or 2p limb for limb, else 0; a0..a2 below 2^56, a3 below 2^57. */
p224_limb p224_is_zero_mask(const p224_narrow in) {
  static const p224_limb kP[4] = {1, (((p224_limb)1) << 56) - (((p224_limb)1) << 40),
                                  P224_MASK56, P224_MASK56};
  static const p224_limb k2P[4] = {2, (((p224_limb)1) << 56) - (((p224_limb)1) << 41),
                                   P224_MASK56, (((p224_limb)1) << 57) - 1};
  const p224_limb zero = in[0] | in[1] | in[2] | in[3];
  const p224_limb is_p = (in[0] ^ kP[0]) | (in[1] ^ kP[1]) | (in[2] ^ kP[2]) | (in[3] ^ kP[3]);
  const p224_limb is_2p =
      (in[0] ^ k2P[0]) | (in[1] ^ k2P[1]) | (in[2] ^ k2P[2]) | (in[3] ^ k2P[3]);
  /* For v below 2^63, v - 1 has its top bit set just when v is 0. Despite the name the result is a
     single bit, which is what p224_cond_copy takes as its flag. */
  return (((zero - 1) >> 63) | ((is_p - 1) >> 63) | ((is_2p - 1) >> 63)) & 1;
}

static void p224_cond_copy(p224_narrow out, const p224_narrow in, p224_limb flag) {
  /* flag must be 0 or 1. With 1 the mask is all ones and out ^ in ^ out gives in; with 0 out keeps
     its value, and the memory accesses are the same. */
  const p224_limb mask = 0 - flag;
  for (int i = 0; i < 4; i++) out[i] ^= mask & (in[i] ^ out[i]);
}

void p224_negate(p224_narrow out, const p224_narrow in) {
  /* Starting from zero gives 256 p - in, which reduces to -in. in is read in full before out is
     written, so both may be the same array. */
  p224_wide t = {0};
  p224_wide_sub_narrow(t, in);
  p224_wide_reduce(out, t);
}

static void p224_mul(p224_narrow out, const p224_narrow a, const p224_narrow b) {
  p224_wide t;
  p224_mul_wide(t, a, b);
  p224_wide_reduce(out, t);
}

static void p224_sqr(p224_narrow out, const p224_narrow a) {
  p224_wide t;
  p224_sqr_wide(t, a);
  p224_wide_reduce(out, t);
}

static void p224_sqr_times(p224_narrow x, int n) {
  for (int i = 0; i < n; i++) p224_sqr(x, x);
}

/* out = in^(p - 2): 223 squarings and 11 multiplications; 0 gives 0. */
void p224_invert(p224_narrow out, const p224_narrow in) {
  p224_narrow t1, t2, t3, t4;
  p224_sqr(t1, in);          /* 2 */
  p224_mul(t1, t1, in);      /* 2^2 - 1 */
  p224_sqr(t1, t1);          /* 2^3 - 2 */
  p224_mul(t1, t1, in);      /* 2^3 - 1 */
  p224_sqr(t2, t1);          /* 2^4 - 2 */
  p224_sqr_times(t2, 2);     /* 2^6 - 8 */
  p224_mul(t1, t2, t1);      /* 2^6 - 1 */
  p224_sqr(t2, t1);          /* 2^7 - 2 */
  p224_sqr_times(t2, 5);     /* 2^12 - 2^6 */
  p224_mul(t2, t2, t1);      /* 2^12 - 1 */
  p224_sqr(t3, t2);          /* 2^13 - 2 */
  p224_sqr_times(t3, 11);    /* 2^24 - 2^12 */
  p224_mul(t2, t3, t2);      /* 2^24 - 1 */
  p224_sqr(t3, t2);          /* 2^25 - 2 */
  p224_sqr_times(t3, 23);    /* 2^48 - 2^24 */
  p224_mul(t3, t3, t2);      /* 2^48 - 1 */
  p224_sqr(t4, t3);          /* 2^49 - 2 */
  p224_sqr_times(t4, 47);    /* 2^96 - 2^48 */
  p224_mul(t3, t3, t4);      /* 2^96 - 1 */
  p224_sqr(t4, t3);          /* 2^97 - 2 */
  p224_sqr_times(t4, 23);    /* 2^120 - 2^24 */
  p224_mul(t2, t2, t4);      /* 2^120 - 1 */
  p224_sqr_times(t2, 6);     /* 2^126 - 2^6 */
  p224_mul(t1, t2, t1);      /* 2^126 - 1 */
  p224_sqr(t1, t1);          /* 2^127 - 2 */
  p224_mul(t1, t1, in);      /* 2^127 - 1 */
  /* p - 2 in binary is 127 ones, a zero and 96 ones. Shifting by 97 leaves room for the zero and
     for the 2^96 - 1 kept in t3. */
  p224_sqr_times(t1, 97);    /* 2^224 - 2^97 */
  p224_mul(out, t1, t3);     /* 2^224 - 2^96 - 1 */
}

void ec_GFp_nistp224_felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a,
                               const EC_FELEM *b) {
  (void)group;
  p224_narrow x, y, t;
  p224_from_generic(x, a);
  p224_from_generic(y, b);
  p224_mul(t, x, y);
  p224_to_generic(r, t);
}

void ec_GFp_nistp224_felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a) {
  (void)group;
  p224_narrow x, t;
  p224_from_generic(x, a);
  p224_sqr(t, x);
  p224_to_generic(r, t);
}

/* Points. */

/* a = -3. Outputs may be the input arrays, coordinate for coordinate. */
void p224_point_double(p224_narrow x_out, p224_narrow y_out, p224_narrow z_out,
                              const p224_narrow x_in, const p224_narrow y_in,
                              const p224_narrow z_in) {
  p224_wide tmp, tmp2;
  p224_narrow delta, gamma, beta, alpha, ftmp, ftmp2;
  OPENSSL_memcpy(ftmp, x_in, sizeof(ftmp));
  OPENSSL_memcpy(ftmp2, x_in, sizeof(ftmp2));

  p224_sqr(delta, z_in);
  p224_sqr(gamma, y_in);
  p224_mul(beta, x_in, gamma);

  /* alpha = 3 (x - delta) (x + delta) */
  p224_sub_limbs(ftmp, delta);
  p224_add_limbs(ftmp2, delta);
  p224_scale_limbs(ftmp2, 3);
  p224_mul(alpha, ftmp, ftmp2);

  /* x' = alpha^2 - 8 beta */
  p224_sqr_wide(tmp, alpha);
  OPENSSL_memcpy(ftmp, beta, sizeof(ftmp));
  p224_scale_limbs(ftmp, 8);
  p224_wide_sub_narrow(tmp, ftmp);

  /* z' = (y + z)^2 - gamma - delta, from the inputs before any output is written. */
  p224_add_limbs(delta, gamma);
  OPENSSL_memcpy(ftmp, y_in, sizeof(ftmp));
  p224_add_limbs(ftmp, z_in);
  /* (y + z)^2 - y^2 - z^2 = 2 y z costs a squaring in place of a product. With z = 0 it is 0 mod
     p, so infinity doubles to infinity. */
  p224_sqr_wide(tmp2, ftmp);
  p224_wide_sub_narrow(tmp2, delta);

  /* The input arrays are not read from here on, which is what allows the outputs to overlay them.
     The y step works from alpha, beta, gamma and the new x. */
  p224_wide_reduce(x_out, tmp);
  p224_wide_reduce(z_out, tmp2);

  /* y' = alpha (4 beta - x') - 8 gamma^2 */
  p224_scale_limbs(beta, 4);
  p224_sub_limbs(beta, x_out);
  p224_mul_wide(tmp, alpha, beta);
  p224_sqr_wide(tmp2, gamma);
  /* The scaled square must stay below the 2^119 limit of p224_wide_sub: limbs of gamma near 2^56
     give sums near 2^114, and eight times that is near 2^117. */
  p224_wide_scale(tmp2, 8);
  p224_wide_sub(tmp, tmp2);
  p224_wide_reduce(y_out, tmp);
}

/* With mixed set, the second point has Z = 1 or Z = 0 and affine X, Y. Outputs are written at
 * the end and may be either input point. */
void p224_point_add(p224_narrow x3, p224_narrow y3, p224_narrow z3,
                           const p224_narrow x1, const p224_narrow y1, const p224_narrow z1,
                           int mixed, const p224_narrow x2, const p224_narrow y2,
                           const p224_narrow z2) {
  p224_wide tmp, tmp2;
  p224_narrow u1, s1, z1sq, z1cu, r, h, z1z2, hsq, hcu, v, t, x_out, y_out, z_out;

  /* u1 = x1 z2^2 and s1 = y1 z2^3 bring the first point to a common denominator. Mixed mode takes
     z2 as 1; if it is 0, the final copies replace the result anyway. */
  if (!mixed) {
    p224_narrow z2sq, z2cu;
    p224_sqr(z2sq, z2);
    p224_mul(z2cu, z2sq, z2);
    p224_mul(s1, z2cu, y1);
    p224_mul(u1, z2sq, x1);
  } else {
    OPENSSL_memcpy(u1, x1, sizeof(u1));
    OPENSSL_memcpy(s1, y1, sizeof(s1));
  }

  p224_sqr(z1sq, z1);
  p224_mul(z1cu, z1sq, z1);
  /* r = y2 z1^3 - s1 */
  p224_mul_wide(tmp, y2, z1cu);
  p224_wide_sub_narrow(tmp, s1);
  p224_wide_reduce(r, tmp);
  /* h = x2 z1^2 - u1 */
  p224_mul_wide(tmp, x2, z1sq);
  p224_wide_sub_narrow(tmp, u1);
  p224_wide_reduce(h, tmp);

  /* For two finite points, h and r both vanish mod p when the points are equal. A reduced zero can
     appear as 0 or as p, so a plain comparison with 0 would miss cases. */
  const p224_limb h_zero = p224_is_zero_mask(h);
  const p224_limb r_zero = p224_is_zero_mask(r);
  const p224_limb z1_zero = p224_is_zero_mask(z1);
  const p224_limb z2_zero = p224_is_zero_mask(z2);
  /* The same finite point twice: the formulas below would give zero. */
  if (ec_declassify_points_equal(h_zero & r_zero & (z1_zero ^ 1) & (z2_zero ^ 1))) {
    p224_point_double(x3, y3, z3, x1, y1, z1);
    return;
  }

  if (!mixed) {
    p224_mul(z1z2, z1, z2);
  } else {
    OPENSSL_memcpy(z1z2, z1, sizeof(z1z2));
  }
  /* For P and -P, h is zero while r is not, so z is zero mod p and the sum comes out as infinity
     with no special case. */
  p224_mul(z_out, h, z1z2);

  p224_sqr(hsq, h);
  p224_mul(hcu, hsq, h);
  p224_mul(v, u1, hsq);

  /* x' = r^2 - h^3 - 2 v */
  p224_sqr_wide(tmp, r);
  p224_wide_sub_narrow(tmp, hcu);
  OPENSSL_memcpy(t, v, sizeof(t));
  p224_scale_limbs(t, 2);
  p224_wide_sub_narrow(tmp, t);
  p224_wide_reduce(x_out, tmp);

  /* y' = r (v - x') - s1 h^3 */
  p224_sub_limbs(v, x_out);
  p224_mul_wide(tmp, r, v);
  p224_mul_wide(tmp2, s1, hcu);
  p224_wide_sub(tmp, tmp2);
  p224_wide_reduce(y_out, tmp);

  /* An input at infinity gives the other one; two give the first. */
  p224_cond_copy(x_out, x2, z1_zero);
  p224_cond_copy(x_out, x1, z2_zero);
  p224_cond_copy(y_out, y2, z1_zero);
  p224_cond_copy(y_out, y1, z2_zero);
  p224_cond_copy(z_out, z2, z1_zero);
  p224_cond_copy(z_out, z1, z2_zero);
  OPENSSL_memcpy(x3, x_out, sizeof(x_out));
  OPENSSL_memcpy(y3, y_out, sizeof(y_out));
  OPENSSL_memcpy(z3, z_out, sizeof(z_out));
}

/* Every entry is read; an index of size or more gives all zeros. */
void p224_select_point(uint64_t idx, size_t size, const p224_limb pre_comp[][3][4],
                              p224_limb out[3][4]) {
  p224_limb *outlimbs = &out[0][0];
  OPENSSL_memset(outlimbs, 0, 3 * 4 * sizeof(p224_limb));
  for (size_t i = 0; i < size; i++) {
    const p224_limb *inlimbs = &pre_comp[i][0][0];
    /* i ^ idx is 0 for the wanted row, and 0 - 1 has its top bit set, which the arithmetic shift
       spreads into an all-ones mask. ~idx rules out an idx with bit 63 set, where that bit would
       survive the subtraction. */
    p224_limb mask = (p224_limb)(((int64_t)(((uint64_t)i ^ idx) - 1) & ~(int64_t)idx) >> 63);
    for (size_t j = 0; j < 4 * 3; j++) outlimbs[j] |= inlimbs[j] & mask;
  }
}

/* Bit i of the 224-bit scalar; 0 outside 0 .. 223. */
static p224_limb p224_scalar_bit(const EC_SCALAR *in, size_t i) {
  /* The branch depends on the position, not on the scalar. The top window asks for bit 224, which
     must read as 0. */
  if (i >= 224) {
    return 0;
  }
  return (in->words[i >> 6] >> (i & 63)) & 1;
}

/* The 17 multiples 0 P .. 16 P. */
void ec_GFp_nistp224_make_precomp(p224_limb out[17][3][4], const EC_JACOBIAN *p) {
  OPENSSL_memset(out[0], 0, sizeof(out[0]));
  p224_from_generic(out[1][0], &p->X);
  p224_from_generic(out[1][1], &p->Y);
  p224_from_generic(out[1][2], &p->Z);
  for (size_t j = 2; j <= 16; j++) {
    /* Ascending order matters, since entries are built from earlier ones: 6 P doubles 3 P, and 7 P
       adds P to 6 P. */
    if (j & 1) {
      p224_point_add(out[j][0], out[j][1], out[j][2], out[1][0], out[1][1], out[1][2], 0,
                     out[j - 1][0], out[j - 1][1], out[j - 1][2]);
    } else {
      p224_point_double(out[j][0], out[j][1], out[j][2], out[j / 2][0], out[j / 2][1],
                        out[j / 2][2]);
    }
  }
}

/* The signed 5-bit window at i: bits i + 4 .. i - 1 (bit -1 reads as 0). */
static void p224_window(BN_ULONG *sign, BN_ULONG *digit, const EC_SCALAR *scalar, size_t i) {
  /* Six bits are gathered, the lowest being the top bit of the window below. That overlap lets a
     digit be negative, with the carry already counted in the next window up. At i = 220 the bits
     are 224 to 219. */
  BN_ULONG w = (p224_scalar_bit(scalar, i + 4) << 5) | (p224_scalar_bit(scalar, i + 3) << 4) |
               (p224_scalar_bit(scalar, i + 2) << 3) | (p224_scalar_bit(scalar, i + 1) << 2) |
               (p224_scalar_bit(scalar, i) << 1) | (i == 0 ? 0 : p224_scalar_bit(scalar, i - 1));
  ec_GFp_nistp_recode_scalar_bits(sign, digit, w);
}

static void p224_to_generic_point(EC_JACOBIAN *r, const p224_narrow x, const p224_narrow y,
                                  const p224_narrow z) {
  p224_to_generic(&r->X, x);
  p224_to_generic(&r->Y, y);
  p224_to_generic(&r->Z, z);
}

static void ec_GFp_nistp224_add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a,
                                const EC_JACOBIAN *b) {
  (void)group;
  p224_narrow x1, y1, z1, x2, y2, z2;
  p224_from_generic(x1, &a->X);
  p224_from_generic(y1, &a->Y);
  p224_from_generic(z1, &a->Z);
  p224_from_generic(x2, &b->X);
  p224_from_generic(y2, &b->Y);
  p224_from_generic(z2, &b->Z);
  p224_point_add(x1, y1, z1, x1, y1, z1, 0, x2, y2, z2);
  p224_to_generic_point(r, x1, y1, z1);
}

static void ec_GFp_nistp224_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  (void)group;
  p224_narrow x, y, z;
  p224_from_generic(x, &a->X);
  p224_from_generic(y, &a->Y);
  p224_from_generic(z, &a->Z);
  p224_point_double(x, y, z, x, y, z);
  p224_to_generic_point(r, x, y, z);
}

/* Secret temporaries of the callees (products, additions) lie below these frames and are wiped
 * by the entry points once the frame returns. */
#define P224_MUL_STACK 8192

static __attribute__((noinline)) void point_mul_frame(EC_JACOBIAN *r, const EC_JACOBIAN *p,
                                                      const EC_SCALAR *scalar) {
  p224_limb table[17][3][4];
  p224_limb tmp[3][4];
  p224_narrow nq[3], ny;
  ec_GFp_nistp224_make_precomp(table, p);
  OPENSSL_memset(nq, 0, sizeof(nq));
  /* skip follows the loop index alone, not the scalar: 220 is a multiple of 5, so the first pass
     loads a point and doubling starts with the second. */
  int skip = 1;
  for (size_t i = 221; i-- > 0;) {
    if (!skip) {
      p224_point_double(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2]);
    }
    if (i % 5 == 0) {
      BN_ULONG sign, digit;
      p224_window(&sign, &digit, scalar, i);
      /* The digit comes from the secret scalar, so all 17 rows are read. Digit 0 yields the zero
         row, whose Z = 0 makes p224_point_add treat it as infinity. */
      p224_select_point(digit, 17, (const p224_limb(*)[3][4])table, tmp);
      p224_negate(ny, tmp[1]);
      p224_cond_copy(tmp[1], ny, sign);
      if (skip) {
        OPENSSL_memcpy(nq, tmp, sizeof(nq));
        skip = 0;
      } else {
        p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 0, tmp[0], tmp[1], tmp[2]);
      }
    }
  }
  p224_to_generic_point(r, nq[0], nq[1], nq[2]);
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(tmp, sizeof(tmp));
  OPENSSL_cleanse(nq, sizeof(nq));
  OPENSSL_cleanse(ny, sizeof(ny));
}

void ec_GFp_nistp224_point_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                               const EC_SCALAR *scalar) {
  (void)group;
  point_mul_frame(r, p, scalar);
  bn_wipe_stack(P224_MUL_STACK);
}

/* The comb indices of iteration i for g_p224_pre_comp's two halves. */
static uint64_t p224_comb_index(const EC_SCALAR *scalar, size_t i, size_t half) {
  const size_t o = 28 * half;
  /* Four bits 56 apart form one index. For i = 27 and half 1 they are 223, 167, 111 and 55. Over i
     = 0 to 27 and both halves, each of the 224 bits is used once. */
  return (p224_scalar_bit(scalar, i + o + 168) << 3) | (p224_scalar_bit(scalar, i + o + 112) << 2) |
         (p224_scalar_bit(scalar, i + o + 56) << 1) | p224_scalar_bit(scalar, i + o);
}

static __attribute__((noinline)) void point_mul_base_frame(EC_JACOBIAN *r,
                                                           const EC_SCALAR *scalar) {
  p224_narrow nq[3];
  p224_limb tmp[3][4];
  OPENSSL_memset(nq, 0, sizeof(nq));
  int skip = 1;
  /* 28 rounds suffice because the doublings serve eight groups of 28 bits at once; the half 1
     entries already include the factor 2^28. */
  for (size_t i = 28; i-- > 0;) {
    if (!skip) {
      p224_point_double(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2]);
    }
    p224_select_point(p224_comb_index(scalar, i, 1), 16, g_p224_pre_comp[1], tmp);
    if (skip) {
      OPENSSL_memcpy(nq, tmp, sizeof(nq));
      skip = 0;
    } else {
      /* Table points are affine, so the shorter mixed addition applies. Index 0 yields Z = 0,
         which that mode also accepts. */
      p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 1, tmp[0], tmp[1], tmp[2]);
    }
    p224_select_point(p224_comb_index(scalar, i, 0), 16, g_p224_pre_comp[0], tmp);
    p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 1, tmp[0], tmp[1], tmp[2]);
  }
  p224_to_generic_point(r, nq[0], nq[1], nq[2]);
  OPENSSL_cleanse(tmp, sizeof(tmp));
  OPENSSL_cleanse(nq, sizeof(nq));
}

void ec_GFp_nistp224_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                    const EC_SCALAR *scalar) {
  (void)group;
  point_mul_base_frame(r, scalar);
  bn_wipe_stack(P224_MUL_STACK);
}

/* Variable time: public scalars only. */
static void ec_GFp_nistp224_point_mul_public(const EC_GROUP *group, EC_JACOBIAN *r,
                                             const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                                             const EC_SCALAR *p_scalar) {
  (void)group;
  p224_limb table[17][3][4];
  p224_limb tmp[3][4];
  p224_narrow nq[3];
  ec_GFp_nistp224_make_precomp(table, p);
  OPENSSL_memset(nq, 0, sizeof(nq));
  int skip = 1;
  for (size_t i = 221; i-- > 0;) {
    if (!skip) {
      p224_point_double(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2]);
    }
    /* The comb joins the shared doubling chain for the last 28 rounds, where an entry added in
       round i is still doubled i times, just as in the base multiplication. nq was loaded at i =
       220, so skip is already 0. */
    if (i <= 27) {
      for (size_t half = 2; half-- > 0;) {
        const p224_limb(*e)[4] = g_p224_pre_comp[half][p224_comb_index(g_scalar, i, half)];
        p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 1, e[0], e[1], e[2]);
      }
    }
    if (i % 5 == 0) {
      BN_ULONG sign, digit;
      p224_window(&sign, &digit, p_scalar, i);
      OPENSSL_memcpy(tmp, table[digit], sizeof(tmp));
      if (sign) {
        p224_negate(tmp[1], tmp[1]);
      }
      if (skip) {
        OPENSSL_memcpy(nq, tmp, sizeof(nq));
        skip = 0;
      } else {
        p224_point_add(nq[0], nq[1], nq[2], nq[0], nq[1], nq[2], 0, tmp[0], tmp[1], tmp[2]);
      }
    }
  }
  p224_to_generic_point(r, nq[0], nq[1], nq[2]);
}

static __attribute__((noinline)) int get_affine_frame(const EC_GROUP *group,
                                                     const EC_JACOBIAN *point, EC_FELEM *x,
                                                     EC_FELEM *y) {
  BN_ULONG acc = 0;
  const int w = group->field.N.width;
  /* The words are combined with no early exit, so timing does not tell which one is nonzero. The
     test needs a canonical Z, because a Z stored as p would not be seen as zero. */
  for (int i = 0; i < w && i < EC_MAX_WORDS; i++) {
    acc |= point->Z.words[i];
  }
  /* Whether a point is infinity is public: only scalars refused anyway lead there. */
  int at_infinity = w <= 0 || acc == 0;
  bn_declassify(&at_infinity, sizeof(at_infinity));
  if (at_infinity) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  p224_narrow z, zi, zi2, t;
  p224_from_generic(z, &point->Z);
  p224_invert(zi, z);
  p224_sqr(zi2, zi);
  if (x != NULL) {
    p224_from_generic(t, &point->X);
    p224_mul(t, t, zi2);
    p224_to_generic(x, t);
  }
  if (y != NULL) {
    /* zi changes from Z^-1 to Z^-3 in place, giving y = Y / Z^3; x above needed Z^-2 alone. */
    p224_mul(zi, zi2, zi);
    p224_from_generic(t, &point->Y);
    p224_mul(t, t, zi);
    p224_to_generic(y, t);
  }
  OPENSSL_cleanse(z, sizeof(z));
  OPENSSL_cleanse(zi, sizeof(zi));
  OPENSSL_cleanse(zi2, sizeof(zi2));
  OPENSSL_cleanse(t, sizeof(t));
  return 1;
}

int ec_GFp_nistp224_point_get_affine_coordinates(const EC_GROUP *group,
                                                 const EC_JACOBIAN *point, EC_FELEM *x,
                                                 EC_FELEM *y) {
  const int ok = get_affine_frame(group, point, x, y);
  bn_wipe_stack(EC_CALLEE_STACK);
  return ok;
}

static EC_METHOD g_nistp224_method;
static CRYPTO_once_t g_nistp224_method_once = CRYPTO_ONCE_INIT;

static void EC_GFp_nistp224_method_init(void) {
  EC_METHOD *out = &g_nistp224_method;
  OPENSSL_memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ec_GFp_nistp224_point_get_affine_coordinates;
  out->add = ec_GFp_nistp224_add;
  out->dbl = ec_GFp_nistp224_dbl;
  out->mul = ec_GFp_nistp224_point_mul;
  out->mul_base = ec_GFp_nistp224_point_mul_base;
  out->mul_public = ec_GFp_nistp224_point_mul_public;
  out->felem_mul = ec_GFp_nistp224_felem_mul;
  out->felem_sqr = ec_GFp_nistp224_felem_sqr;
  out->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

const EC_METHOD *EC_GFp_nistp224_method(void) {
  /* Concurrent first callers wait until the table is complete, so the returned pointer refers to
     filled-in entries. */
  CRYPTO_once(&g_nistp224_method_once, EC_GFp_nistp224_method_init);
  return &g_nistp224_method;
}
