// The shared NIST-curve point arithmetic and multiplications, run over test records that
// describe P-256, P-384 and P-521 with the generic Montgomery field operations and base
// tables built by the table rule, and checked against python3's affine arithmetic.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"

namespace {

using kryptal_ec_test::Affine;
using kryptal_ec_test::Oracle;
using kryptal_ec_test::OrderMinus;
using kryptal_ec_test::RandomScalar;
using kryptal_ec_test::ScalarHex;
using kryptal_ec_test::ScalarWord;

// One record per curve; the callbacks find their group through the curve's slot.
template <int kCurve>
struct Record {
  static const EC_GROUP *group;
  static ec_nistp_meth meth;
  static std::vector<BN_ULONG> table;
  static size_t w() { return ec_field_width(group); }
  static void add(BN_ULONG *o, const BN_ULONG *a, const BN_ULONG *b) {
    BN_ULONG tmp[EC_MAX_WORDS];
    bn_mod_add_words(o, a, b, group->field.N.words, tmp, w());
  }
  static void sub(BN_ULONG *o, const BN_ULONG *a, const BN_ULONG *b) {
    BN_ULONG tmp[EC_MAX_WORDS];
    bn_mod_sub_words(o, a, b, group->field.N.words, tmp, w());
  }
  static void mul(BN_ULONG *o, const BN_ULONG *a, const BN_ULONG *b) {
    bn_mod_mul_montgomery_small(o, a, b, w(), &group->field);
  }
  static void sqr(BN_ULONG *o, const BN_ULONG *a) {
    bn_mod_mul_montgomery_small(o, a, a, w(), &group->field);
  }
  static void neg(BN_ULONG *o, const BN_ULONG *a) {
    BN_ULONG zero[EC_MAX_WORDS] = {0};
    sub(o, zero, a);
  }
  static BN_ULONG nz(const BN_ULONG *a) {
    BN_ULONG acc = 0;
    for (size_t i = 0; i < w(); i++) acc |= a[i];
    return acc;
  }
  static void dbl(BN_ULONG *xo, BN_ULONG *yo, BN_ULONG *zo, const BN_ULONG *x, const BN_ULONG *y,
                  const BN_ULONG *z) {
    ec_nistp_point_double(&meth, xo, yo, zo, x, y, z);
  }
  static void padd(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                   const BN_ULONG *y1, const BN_ULONG *z1, int mixed, const BN_ULONG *x2,
                   const BN_ULONG *y2, const BN_ULONG *z2) {
    ec_nistp_point_add(&meth, x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
  }
  static const ec_nistp_meth *Init(const EC_GROUP *g) {
    group = g;
    const size_t l = ec_field_width(g);
    const size_t bits = BN_num_bits(&g->field.N);
    meth = {l, bits, add, sub, mul, sqr, neg, nz, g->generator.raw.Z.words, dbl, padd, nullptr};
    // Subtable k, entry m: (2m + 1) 2^(20k) G, affine.
    const size_t subtables = ((bits + 4) / 5 + 3) / 4;
    std::vector<EC_JACOBIAN> points(subtables * 16);
    EC_JACOBIAN base = g->generator.raw, two;
    for (size_t k = 0; k < subtables; k++) {
      if (k > 0)
        for (int i = 0; i < 20; i++) g->meth->dbl(g, &base, &base);
      points[k * 16] = base;
      g->meth->dbl(g, &two, &base);
      for (size_t m = 1; m < 16; m++) g->meth->add(g, &points[k * 16 + m], &points[k * 16 + m - 1], &two);
    }
    std::vector<EC_AFFINE> affine(points.size());
    EXPECT_TRUE(g->meth->jacobian_to_affine_batch(g, affine.data(), points.data(), points.size()));
    table.assign(points.size() * 2 * l, 0);
    for (size_t i = 0; i < affine.size(); i++) {
      memcpy(&table[i * 2 * l], affine[i].X.words, l * sizeof(BN_ULONG));
      memcpy(&table[i * 2 * l + l], affine[i].Y.words, l * sizeof(BN_ULONG));
    }
    meth.g_pre_comp = table.data();
    return &meth;
  }
};
template <int kCurve> const EC_GROUP *Record<kCurve>::group;
template <int kCurve> ec_nistp_meth Record<kCurve>::meth;
template <int kCurve> std::vector<BN_ULONG> Record<kCurve>::table;

EC_JACOBIAN ToJacobian(const BN_ULONG *x, const BN_ULONG *y, const BN_ULONG *z, size_t l) {
  EC_JACOBIAN p;
  memset(&p, 0, sizeof(p));
  memcpy(p.X.words, x, l * sizeof(BN_ULONG));
  memcpy(p.Y.words, y, l * sizeof(BN_ULONG));
  memcpy(p.Z.words, z, l * sizeof(BN_ULONG));
  return p;
}

void RunCurve(const EC_GROUP *g, const ec_nistp_meth *ctx, Oracle *oracle) {
  SCOPED_TRACE(g->curve_name);
  const std::string nid = std::to_string(g->curve_name);
  const size_t l = ctx->felem_num_limbs;
  const EC_JACOBIAN &G = g->generator.raw;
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
  ec_nistp_point_add(ctx, x, y, z, G.X.words, G.Y.words, G.Z.words, 0, neg.X.words, neg.Y.words,
                     neg.Z.words);
  EXPECT_EQ(ctx->felem_nz(z), 0u);
  EC_JACOBIAN copy = G;
  ec_nistp_point_add(ctx, x, y, z, G.X.words, G.Y.words, G.Z.words, 0, copy.X.words,
                     copy.Y.words, copy.Z.words);
  r = ToJacobian(x, y, z, l);
  ec_nistp_point_double(ctx, x, y, z, G.X.words, G.Y.words, G.Z.words);
  dbl = ToJacobian(x, y, z, l);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &dbl));
  oracle->Add("lin " + nid + " " + Affine(g, &dbl) + " 2 g");
  // Mixed addition of an affine point to infinity gives (x2, y2, one).
  ec_nistp_point_add(ctx, x, y, z, zero, zero, zero, 1, G.X.words, G.Y.words, ctx->felem_one);
  EXPECT_EQ(memcmp(x, G.X.words, l * 8), 0);
  EXPECT_EQ(memcmp(z, ctx->felem_one, l * 8), 0);

  EC_SCALAR k = RandomScalar(g, 77);
  EC_JACOBIAN P;
  g->meth->mul_base(g, &P, &k);
  const std::string p_text = Affine(g, &P);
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
    memset(x, 0, sizeof(x));
    memset(y, 0, sizeof(y));
    memset(z, 0, sizeof(z));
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
  RunCurve(EC_group_p521(), Record<2>::Init(EC_group_p521()), &oracle);
  oracle.Check("nistp");
}

TEST(ECNistpTest, RegularRecoding) {
  int16_t d[105];
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  scalar_rwnaf(d, &s, 521);
  for (int i = 0; i < 104; i++) EXPECT_EQ(d[i], -31) << i;
  EXPECT_EQ(d[104], 1);
  // Digits are odd, within +-31, and sum to the scalar made odd.
  for (uint32_t seed = 0; seed < 10; seed++) {
    s = RandomScalar(EC_group_p256(), 500 + seed);
    scalar_rwnaf(d, &s, 256);
    kryptal_test::UniqueBN sum(BN_new()), t(BN_new());
    BN_zero(sum.get());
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
    expect[0] |= 1;
    EXPECT_EQ(kryptal_test::WordsHex(sum->words, sum->width), kryptal_test::WordsHex(expect, 4));
  }
}

}  // namespace
