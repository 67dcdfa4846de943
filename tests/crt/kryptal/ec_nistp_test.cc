// The shared NIST-curve point arithmetic and multiplications, run over test records that
// describe P-256, P-384 and P-521 with the generic Montgomery field operations and base
// tables built by the table rule, and checked against python3's affine arithmetic.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "ec_nistp_record.h"
#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"

namespace {

using kryptal_ec_test::Affine;
using kryptal_ec_test::Record;
using kryptal_ec_test::Oracle;
using kryptal_ec_test::OrderMinus;
using kryptal_ec_test::RandomScalar;
using kryptal_ec_test::ScalarHex;
using kryptal_ec_test::ScalarWord;

// Zeroes the whole struct before copying l limbs, so the words above a curve's width are zero
// instead of stack leftovers.
EC_JACOBIAN ToJacobian(const BN_ULONG *x, const BN_ULONG *y, const BN_ULONG *z, size_t l) {
  EC_JACOBIAN p;
  memset(&p, 0, sizeof(p));
  memcpy(p.X.words, x, l * sizeof(BN_ULONG));
  memcpy(p.Y.words, y, l * sizeof(BN_ULONG));
  memcpy(p.Z.words, z, l * sizeof(BN_ULONG));
  return p;
}

// Feeds the group's own words straight to ctx's field operations, so g and ctx must agree on limb
// count and element form. Edge cases are compared in place; the other results go to the oracle as
// text lines.
void RunCurve(const EC_GROUP *g, const ec_nistp_meth *ctx, Oracle *oracle) {
  SCOPED_TRACE(g->curve_name);
  const std::string nid = std::to_string(g->curve_name);
  const size_t l = ctx->felem_num_limbs;
  const EC_JACOBIAN &G = g->generator.jacobian;
  // Z = 0 marks infinity here, so the zero array serves as all three coordinates of that point.
  BN_ULONG x[10], y[10], z[10], zero[10] = {0};
  // Addition edge cases.
  EC_JACOBIAN inf, r, dbl, neg = G;
  memset(&inf, 0, sizeof(inf));
  ec_nistp_point_add(ctx, x, y, z, zero, zero, zero, 0, G.X.words, G.Y.words, G.Z.words);
  r = ToJacobian(x, y, z, l);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &G));
  ec_nistp_point_add(ctx, x, y, z, G.X.words, G.Y.words, G.Z.words, 0, zero, zero, zero);
  r = ToJacobian(x, y, z, l);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &G));
  ec_GFp_simple_invert(g, &neg);
  // G + (-G) has no affine form, so the test looks for Z = 0 alone and leaves X and Y open.
  ec_nistp_point_add(ctx, x, y, z, G.X.words, G.Y.words, G.Z.words, 0, neg.X.words, neg.Y.words,
                     neg.Z.words);
  EXPECT_EQ(ctx->felem_nz(z), 0u);
  // The general addition formula degenerates for equal inputs, so this sum has to agree with the
  // separate doubling routine.
  EC_JACOBIAN copy = G;
  ec_nistp_point_add(ctx, x, y, z, G.X.words, G.Y.words, G.Z.words, 0, copy.X.words,
                     copy.Y.words, copy.Z.words);
  r = ToJacobian(x, y, z, l);
  ec_nistp_point_double(ctx, x, y, z, G.X.words, G.Y.words, G.Z.words);
  dbl = ToJacobian(x, y, z, l);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &dbl));
  // A "lin" line holds the curve, the affine result, then scalar and point pairs that must sum to
  // it; here 2 times g.
  oracle->Add("lin " + nid + " " + Affine(g, &dbl) + " 2 g");
  // Mixed addition of an affine point to infinity gives (x2, y2, one).
  ec_nistp_point_add(ctx, x, y, z, zero, zero, zero, 1, G.X.words, G.Y.words, ctx->felem_one);
  EXPECT_EQ(memcmp(x, G.X.words, l * 8), 0);
  EXPECT_EQ(memcmp(z, ctx->felem_one, l * 8), 0);

  EC_SCALAR k = RandomScalar(g, 77);
  EC_JACOBIAN P;
  g->meth->mul_base(g, &P, &k);
  const std::string p_text = Affine(g, &P);
  // Zero must give infinity and n - 1 must give -P; the random values cover ordinary digits.
  std::vector<EC_SCALAR> scalars = {ScalarWord(g, 0), ScalarWord(g, 1), ScalarWord(g, 2),
                                    OrderMinus(g, 1), RandomScalar(g, 78), RandomScalar(g, 79)};
  for (const EC_SCALAR &s : scalars) {
    const std::string sh = ScalarHex(g, s);
    ec_nistp_scalar_mul(ctx, x, y, z, P.X.words, P.Y.words, P.Z.words, &s);
    r = ToJacobian(x, y, z, l);
    oracle->Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " " + p_text);
    ec_nistp_scalar_mul_base(ctx, x, y, z, &s);
    r = ToJacobian(x, y, z, l);
    oracle->Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g");
    // Clearing the outputs keeps the previous product's words from passing for this call's result.
    memset(x, 0, sizeof(x));
    memset(y, 0, sizeof(y));
    memset(z, 0, sizeof(z));
    // Computes s G + k P: the first scalar belongs to the generator, the last to the point before
    // it.
    ec_nistp_scalar_mul_public(ctx, x, y, z, &s, P.X.words, P.Y.words, P.Z.words, &k);
    r = ToJacobian(x, y, z, l);
    oracle->Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g " + ScalarHex(g, k) + " " +
                p_text);
  }
  // g 0, p 1: the P table's first entry; g 1, p 0: (Gx, Gy, one).
  EC_SCALAR zero_s = ScalarWord(g, 0), one_s = ScalarWord(g, 1);
  memset(x, 0, sizeof(x));
  memset(y, 0, sizeof(y));
  memset(z, 0, sizeof(z));
  // Comparing words and not points shows that P comes back with its own Z, with no doubling or
  // rescaling on the way.
  ec_nistp_scalar_mul_public(ctx, x, y, z, &zero_s, P.X.words, P.Y.words, P.Z.words, &one_s);
  EXPECT_EQ(memcmp(x, P.X.words, l * 8), 0);
  EXPECT_EQ(memcmp(z, P.Z.words, l * 8), 0);
  memset(x, 0, sizeof(x));
  memset(y, 0, sizeof(y));
  memset(z, 0, sizeof(z));
  ec_nistp_scalar_mul_public(ctx, x, y, z, &one_s, P.X.words, P.Y.words, P.Z.words, &zero_s);
  EXPECT_EQ(memcmp(x, G.X.words, l * 8), 0);
  EXPECT_EQ(memcmp(y, G.Y.words, l * 8), 0);
  EXPECT_EQ(memcmp(z, ctx->felem_one, l * 8), 0);
}

TEST(ECNistpTest, SharedArithmeticMatchesPython) {
  Oracle oracle;
  RunCurve(EC_group_p256(), Record<0>::Init(EC_group_p256()), &oracle);
  RunCurve(EC_group_p384(), Record<1>::Init(EC_group_p384()), &oracle);
  // P-521's group holds plain elements: its own table describes them.
  RunCurve(EC_group_p521(), p521_methods(), &oracle);
  oracle.Check("nistp");
}

TEST(ECNistpTest, RegularRecoding) {
  // Five bits a digit: 521 bits need 105 digits, the last at weight 32^104.
  int16_t d[105];
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  // Zero is recoded as 1. Since 31 (1 + 32 + ... + 32^103) = 32^104 - 1, a top digit of 1 above
  // 104 digits of -31 leaves exactly 1.
  scalar_rwnaf(d, &s, 521);
  for (int i = 0; i < 104; i++) EXPECT_EQ(d[i], -31) << i;
  EXPECT_EQ(d[104], 1);
  // Digits are odd, within +-31, and sum to the scalar made odd.
  for (uint32_t seed = 0; seed < 10; seed++) {
    s = RandomScalar(EC_group_p256(), 500 + seed);
    scalar_rwnaf(d, &s, 256);
    kryptal_test::UniqueBN sum(BN_new()), t(BN_new());
    BN_zero(sum.get());
    // 256 bits take 52 digits. Horner's rule from the top: multiply the sum by 32, then add the
    // signed digit.
    for (int i = 51; i >= 0; i--) {
      EXPECT_TRUE(d[i] & 1);
      EXPECT_LE(d[i] < 0 ? -d[i] : d[i], 31);
      ASSERT_TRUE(BN_lshift(sum.get(), sum.get(), 5));
      ASSERT_TRUE(BN_set_word(t.get(), d[i] < 0 ? -d[i] : d[i]));
      BN_set_negative(t.get(), d[i] < 0);
      ASSERT_TRUE(BN_add(sum.get(), sum.get(), t.get()));
    }
    BN_ULONG expect[4];
    memcpy(expect, s.words, sizeof(expect));
    // An even scalar comes back one too large, 6 as 7 for example, so the expected value has its
    // low bit set.
    expect[0] |= 1;
    EXPECT_EQ(kryptal_test::WordsHex(sum->words, sum->width), kryptal_test::WordsHex(expect, 4));
  }
}

}  // namespace
