// Elliptic-curve groups, field elements, scalars and the generic curve arithmetic, checked
// against python3's affine arithmetic over each curve's published domain parameters.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../vrix-bignum/bignum_inv.h"
#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace ec_test {

namespace {

using namespace kryptal_ec_test;
using kryptal_ec_test::BNHex;  // not the big-number tests' helpers of the same names
using kryptal_ec_test::WordsHex;
using kryptal_test::RandomBytes;

// Built-in groups are shared objects: repeated lookups return one pointer, and EC_GROUP_free
// leaves it usable, which the rest of this test relies on by reading a after freeing it.
TEST(ECGroupTest, BuiltinLookupAndOwnership) {
  EC_GROUP *a = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  EC_GROUP_free(a);
  EXPECT_EQ(EC_GROUP_get_curve_name(a), NID_X9_62_prime256v1);
  EXPECT_EQ(EC_GROUP_new_by_curve_name(NID_brainpoolP256r1), EC_group_brainpoolP256r1());

  for (int nid : {0, 1, 926}) {
    // ERR_get_error takes the oldest queued error, so the queue is emptied first to tie the code
    // to this lookup.
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_new_by_curve_name(nid), nullptr) << nid;
    uint32_t err = ERR_get_error();
    EXPECT_EQ(err, 0x0F00007Bu) << nid;
    EXPECT_EQ(ErrorText(err),
              "error:0f00007b:elliptic curve routines:OPENSSL_internal:UNKNOWN_GROUP");
  }

  // The return value is the full count whatever the capacity: with room for 3 it is still 10, and
  // the entries past the third are not read until the later call with room for all.
  EXPECT_EQ(EC_get_builtin_curves(nullptr, 0), 10u);
  EC_builtin_curve curves[10];
  EXPECT_EQ(EC_get_builtin_curves(curves, 3), 10u);
  EXPECT_EQ(curves[0].nid, NID_secp224r1);
  EXPECT_STREQ(curves[0].comment, "NIST P-224");
  EXPECT_EQ(curves[1].nid, NID_X9_62_prime256v1);
  EXPECT_STREQ(curves[1].comment, "NIST P-256");
  EXPECT_EQ(curves[2].nid, NID_secp384r1);
  EXPECT_STREQ(curves[2].comment, "NIST P-384");
  EXPECT_EQ(EC_get_builtin_curves(curves, 10), 10u);
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(curves[i].nid, kBuiltinNids[i]);

  // The mutable variant gives the caller a separate object that compares equal (0) to the shared
  // one and has to be freed.
  EC_GROUP *m = EC_GROUP_new_by_curve_name_mutable(NID_X9_62_prime256v1);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, a);
  EXPECT_EQ(EC_GROUP_cmp(m, a, nullptr), 0);
  EC_GROUP_set_point_conversion_form(m, POINT_CONVERSION_COMPRESSED);
  // Setting the form on the shared group has no effect, so one user cannot change the encoding for
  // the others; the private copy m does take it.
  EC_GROUP_set_point_conversion_form(a, POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(m), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(a), POINT_CONVERSION_UNCOMPRESSED);
  EC_GROUP *d = EC_GROUP_dup(m);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(EC_GROUP_cmp(d, a, nullptr), 0);
  EC_GROUP_free(d);
  EC_GROUP_free(m);

  // Names match by exact case, with 0 for an unknown one; in the other direction, a curve without
  // a NIST name gives null.
  EXPECT_EQ(EC_curve_nist2nid("P-521"), NID_secp521r1);
  EXPECT_EQ(EC_curve_nist2nid("p-521"), 0);
  EXPECT_STREQ(EC_curve_nid2nist(NID_secp384r1), "P-384");
  EXPECT_EQ(EC_curve_nid2nist(NID_secp256k1), nullptr);
  EXPECT_EQ(EC_METHOD_get_field_type(EC_GROUP_method_of(a)), NID_X9_62_prime_field);
  kryptal_test::UniqueBN c(BN_new());
  EXPECT_TRUE(EC_GROUP_get_cofactor(a, c.get(), nullptr));
  EXPECT_TRUE(BN_is_one(c.get()));
}

// Eight threads look up the same three groups at once; each must end up with the pointer that
// thread 0 saw, so racing initialisations may not publish two objects.
TEST(ECGroupTest, FirstUseFromManyThreadsBuildsOneGroup) {
  const EC_GROUP *seen[8][3] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // Each thread writes just its own row of seen, so the array needs no lock; the joins below
    // come before any read.
    threads.emplace_back([t, &seen] {
      seen[t][0] = EC_GROUP_new_by_curve_name(NID_secp384r1);
      seen[t][1] = EC_GROUP_new_by_curve_name(NID_brainpoolP384r1);
      seen[t][2] = EC_GROUP_new_by_curve_name(NID_secp256k1);
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; t++)
    for (int k = 0; k < 3; k++) {
      EXPECT_NE(seen[t][k], nullptr);
      EXPECT_EQ(seen[t][k], seen[0][k]);
    }
}

TEST(ECGroupTest, DomainParametersMatchThePublishedValues) {
  Oracle oracle;
  // Content bytes alone, without tag or length, which is how g->oid stores them.
  static const uint8_t kBrainpool256Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
  for (int nid : kBuiltinNids) {
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    ASSERT_NE(g, nullptr);
    kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_TRUE(EC_GROUP_get_curve_GFp(g, p.get(), a.get(), b.get(), nullptr));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(g, EC_GROUP_get0_generator(g), x.get(),
                                                    y.get(), nullptr));
    // The line lists p, a, b, the generator's x and y, the order and the field's bit length, in
    // that order; the checker reads them by position.
    oracle.Add("params " + std::to_string(nid) + " " + BNHex(p.get()) + " " + BNHex(a.get()) +
               " " + BNHex(b.get()) + " " + BNHex(x.get()) + " " + BNHex(y.get()) + " " +
               BNHex(EC_GROUP_get0_order(g)) + " " + std::to_string(EC_GROUP_get_degree(g)));
    bool nist = nid == NID_secp224r1 || nid == NID_X9_62_prime256v1 || nid == NID_secp384r1 ||
                nid == NID_secp521r1;
    // The flag may be set just for the four NIST curves: secp256k1 has a = 0 and the brainpool
    // curves have other values, so a shortcut for a = -3 would give wrong doublings there.
    EXPECT_EQ(g->a_is_minus3, nist ? 1 : 0) << nid;
    // With p above n, an affine x can lie in [n, p), so comparing x with a scalar has to consider
    // x - n too.
    EXPECT_TRUE(g->field_greater_than_order);
    EXPECT_EQ(g->oid_len, nid == NID_X9_62_prime256v1 ? 8 : nid >= 925 ? 9 : 5);
    if (nid == NID_brainpoolP256r1) {
      EXPECT_EQ(memcmp(g->oid, kBrainpool256Oid, 9), 0);
    }
  }
  oracle.Check("params");
}

TEST(ECGroupTest, CustomCurves) {
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  const EC_GROUP *p256 = EC_group_p256();
  kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve_GFp(p256, p.get(), a.get(), b.get(), nullptr));
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(p256, EC_GROUP_get0_generator(p256), x.get(),
                                                  y.get(), nullptr));

  // Fields the group refuses: even, 3 (two bits), 67 bytes, negative.
  kryptal_test::UniqueBN bad(BN_new());
  // Clears the queue, then expects both a null group and the one invalid-field code, so each
  // refusal is tied to its own value of q.
  auto expect_invalid_field = [&](const BIGNUM *q) {
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_new_curve_GFp(q, a.get(), b.get(), ctx.get()), nullptr);
    EXPECT_EQ(ERR_get_error(), 0x0F00006Eu);
  };
  ASSERT_TRUE(BN_set_word(bad.get(), 1000));
  expect_invalid_field(bad.get());
  ASSERT_TRUE(BN_set_word(bad.get(), 3));
  expect_invalid_field(bad.get());
  // Builds 2^528 + 1, which is odd and positive and takes 529 bits, or 67 bytes, so size is what
  // gets it refused.
  ASSERT_TRUE(BN_set_word(bad.get(), 1));
  ASSERT_TRUE(BN_lshift(bad.get(), bad.get(), 66 * 8));
  ASSERT_TRUE(BN_add_word(bad.get(), 1));
  expect_invalid_field(bad.get());
  // The magnitude is P-256's valid prime, which leaves the sign as the sole ground for refusal.
  ASSERT_TRUE(BN_copy(bad.get(), p.get()));
  BN_set_negative(bad.get(), 1);
  expect_invalid_field(bad.get());

  // a = -3 and b + p reduce to the P-256 curve.
  kryptal_test::UniqueBN minus3(BN_new()), b_plus_p(BN_new());
  // BN_set_word takes an unsigned value, so the sign is set separately. The group has to reduce -3
  // to p - 3 before it can recognise the special a.
  ASSERT_TRUE(BN_set_word(minus3.get(), 3));
  BN_set_negative(minus3.get(), 1);
  ASSERT_TRUE(BN_add(b_plus_p.get(), b.get(), p.get()));
  EC_GROUP *g1 = EC_GROUP_new_curve_GFp(p.get(), minus3.get(), b_plus_p.get(), ctx.get());
  EC_GROUP *g2 = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get());
  ASSERT_NE(g1, nullptr);
  ASSERT_NE(g2, nullptr);
  EXPECT_EQ(g1->a_is_minus3, 1);
  EXPECT_EQ(EC_GROUP_cmp(g1, g2, nullptr), 0);
  // A custom group starts without a generator or order; EC_GROUP_set_generator supplies both
  // later.
  EXPECT_EQ(EC_GROUP_get0_generator(g1), nullptr);

  EC_POINT *gen = EC_POINT_new(g1);
  ASSERT_NE(gen, nullptr);
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(g1, gen, x.get(), y.get(), ctx.get()));
  kryptal_test::UniqueBN two(BN_new()), small(BN_new());
  ASSERT_TRUE(BN_set_word(two.get(), 2));
  ERR_clear_error();
  // Cofactors other than one are refused, even when the point and order are right.
  EXPECT_FALSE(EC_GROUP_set_generator(g1, gen, EC_GROUP_get0_order(p256), two.get()));
  EXPECT_EQ(ERR_get_error(), 0x0F000083u);
  // small is (p - 1) / 2, so twice it is p - 1, not above p, and the order is rejected as too
  // small for the field.
  ASSERT_TRUE(BN_rshift1(small.get(), p.get()));  // 2n <= p
  EXPECT_FALSE(EC_GROUP_set_generator(g1, gen, small.get(), BN_value_one()));
  EXPECT_EQ(ERR_get_error(), 0x0F000070u);
  // The two failed calls left the group unset, so this one succeeds; the generator can be set
  // once, and a repeat with identical values is refused.
  ASSERT_TRUE(EC_GROUP_set_generator(g1, gen, EC_GROUP_get0_order(p256), BN_value_one()));
  EXPECT_FALSE(EC_GROUP_set_generator(g1, gen, EC_GROUP_get0_order(p256), BN_value_one()));
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 0x42);
  // The point was created for g1, yet g2 accepts it because the two groups describe the same
  // curve.
  ASSERT_TRUE(EC_GROUP_set_generator(g2, gen, EC_GROUP_get0_order(p256), BN_value_one()));
  EXPECT_EQ(EC_GROUP_cmp(g1, g2, nullptr), 0);
  // Equal parameters are not enough here: a custom group carries no curve name, so it compares as
  // different (1) from the built-in P-256.
  EXPECT_EQ(EC_GROUP_cmp(g1, p256, nullptr), 1);

  // Off-curve coordinates leave the generator; x = p is out of range.
  EC_POINT *q = EC_POINT_new(g1);
  ASSERT_NE(q, nullptr);
  ERR_clear_error();
  EXPECT_FALSE(EC_POINT_set_affine_coordinates_GFp(g1, q, p.get(), y.get(), ctx.get()));
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), EC_R_COORDINATES_OUT_OF_RANGE);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g1, &q->jacobian, &g1->generator.jacobian));
  EC_POINT_free(q);
  EC_POINT_free(gen);
  EC_GROUP_free(g1);
  EC_GROUP_free(g2);
}


// Every group the arithmetic runs on: the ten built-ins and a custom copy of brainpoolP256r1
// (a neither 0 nor -3, on the custom path).
std::vector<const EC_GROUP *> ArithmeticGroups(EC_GROUP **custom, Oracle *oracle) {
  // The built-in pointers are shared and stay unfreed. The custom group is handed back through its
  // own pointer as well, because the caller has to free it after the last use of the list.
  std::vector<const EC_GROUP *> groups;
  for (int nid : kBuiltinNids) groups.push_back(EC_GROUP_new_by_curve_name(nid));
  const EC_GROUP *bp = EC_group_brainpoolP256r1();
  kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  EXPECT_TRUE(EC_GROUP_get_curve_GFp(bp, p.get(), a.get(), b.get(), nullptr));
  EXPECT_TRUE(EC_POINT_get_affine_coordinates_GFp(bp, EC_GROUP_get0_generator(bp), x.get(),
                                                  y.get(), nullptr));
  *custom = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr);
  // The group keeps its generator as a member of its own, so this temporary point can be freed
  // once it has been set.
  EC_POINT *gen = EC_POINT_new(*custom);
  EXPECT_TRUE(EC_POINT_set_affine_coordinates_GFp(*custom, gen, x.get(), y.get(), nullptr));
  EXPECT_TRUE(EC_GROUP_set_generator(*custom, gen, EC_GROUP_get0_order(bp), BN_value_one()));
  EC_POINT_free(gen);
  // Registers the custom curve's parameters under the number 1000, so it has to be added before
  // any line that refers to that number.
  oracle->Add("defcurve 1000 " + BNHex(p.get()) + " " + BNHex(a.get()) + " " + BNHex(b.get()) +
              " " + BNHex(x.get()) + " " + BNHex(y.get()) + " " +
              BNHex(EC_GROUP_get0_order(bp)));
  groups.push_back(*custom);
  return groups;
}

// Custom groups have curve_name 0; 1000 is the number under which ArithmeticGroups defined the
// custom curve for the oracle.
int OracleNid(const EC_GROUP *g) { return g->curve_name == 0 ? 1000 : g->curve_name; }

// Scaling a point projectively by lambda leaves the affine point unchanged.
EC_JACOBIAN Rescale(const EC_GROUP *g, const EC_JACOBIAN &p, uint32_t seed) {
  // With x = X / Z^2 and y = Y / Z^3, multiplying X by lambda^2, Y by lambda^3 and Z by lambda
  // cancels out. The result is the same point in different words, for testing code that must not
  // assume Z = 1 or compare words.
  EC_FELEM lambda, l2, l3;
  auto bytes = RandomBytes(BN_num_bytes(&g->field.N), seed);
  // Clearing the leading big-endian byte puts the value below p on every curve used here, so the
  // range check in ec_felem_from_bytes passes. For P-521, whose top byte is 01, this leaves at
  // most 520 bits.
  bytes[0] = 0;
  EXPECT_TRUE(ec_felem_from_bytes(g, &lambda, bytes.data(), bytes.size()));
  g->meth->felem_sqr(g, &l2, &lambda);
  g->meth->felem_mul(g, &l3, &l2, &lambda);
  EC_JACOBIAN out;
  g->meth->felem_mul(g, &out.X, &p.X, &l2);
  g->meth->felem_mul(g, &out.Y, &p.Y, &l3);
  g->meth->felem_mul(g, &out.Z, &p.Z, &lambda);
  return out;
}

TEST(ECArithmeticTest, AdditionAndDoublingEdgeCases) {
  Oracle oracle;
  EC_GROUP *custom = nullptr;
  for (const EC_GROUP *g : ArithmeticGroups(&custom, &oracle)) {
    SCOPED_TRACE(OracleNid(g));
    const std::string nid = std::to_string(OracleNid(g));
    const EC_JACOBIAN &G = g->generator.jacobian;
    EC_JACOBIAN inf, r, neg, dbl, copy;
    // Infinity is tried as the left operand, the right operand and both, since each is a separate
    // case for an addition that also handles ordinary points.
    ec_GFp_simple_point_set_to_infinity(g, &inf);
    g->meth->add(g, &r, &inf, &G);
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &G));
    g->meth->add(g, &r, &G, &inf);
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &G));
    g->meth->add(g, &r, &inf, &inf);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(g, &r));
    neg = G;
    ec_GFp_simple_invert(g, &neg);
    // Equal x with opposite y has to give infinity and must not be taken for the doubling case,
    // which also has equal x.
    g->meth->add(g, &r, &G, &neg);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(g, &r));
    g->meth->dbl(g, &dbl, &G);
    oracle.Add("lin " + nid + " " + Affine(g, &dbl) + " 2 g");
    copy = G;
    g->meth->add(g, &r, &G, &copy);  // the same point, held apart
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &dbl));
    // Same affine point, different words: addition has to notice equality after clearing the
    // denominators and fall back to doubling.
    EC_JACOBIAN scaled = Rescale(g, G, 7);
    g->meth->add(g, &r, &G, &scaled);
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &dbl));
    EXPECT_TRUE(ec_GFp_simple_points_equal(g, &scaled, &G));
    EXPECT_TRUE(ec_GFp_simple_is_on_curve(g, &scaled));
    // 3G by addition with a rescaled 2G, read back through slot 0.
    EC_JACOBIAN dbl_scaled = Rescale(g, dbl, 9);
    g->meth->add(g, &r, &dbl_scaled, &G);
    oracle.Add("lin " + nid + " " + Affine(g, &r) + " 3 g");
    g->meth->dbl(g, &r, &inf);
    EXPECT_TRUE(ec_GFp_simple_is_at_infinity(g, &r));
    // The affine form of G must match the rescaled point, and no affine point may match infinity,
    // whose Z of zero would make a careless cross-multiplication hold.
    EC_AFFINE ga;
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &G, &ga.X, &ga.Y));
    EXPECT_TRUE(ec_affine_jacobian_equal(g, &ga, &scaled));
    EXPECT_FALSE(ec_affine_jacobian_equal(g, &ga, &inf));
    ERR_clear_error();
    // Infinity has no affine coordinates, so the conversion fails with an error. Passing null for
    // y asks for x alone.
    EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &inf, &ga.X, nullptr));
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), EC_R_POINT_AT_INFINITY);
  }
  oracle.Check("add");
  EC_GROUP_free(custom);
}

// Runs every multiplication entry point on the same scalars and sends each result to the oracle.
// Groups with a Montgomery view also go through the comb, batch and public routines, which are
// reached through that view's method.
TEST(ECArithmeticTest, ScalarMultiplicationsMatchPython) {
  Oracle oracle;
  EC_GROUP *custom = nullptr;
  // The seed advances with every random scalar drawn, so no two groups share values while each run
  // stays repeatable.
  uint32_t seed = 1;
  for (const EC_GROUP *g : ArithmeticGroups(&custom, &oracle)) {
    SCOPED_TRACE(OracleNid(g));
    const std::string nid = std::to_string(OracleNid(g));
    const EC_JACOBIAN &G = g->generator.jacobian;
    // P = k G for a random k, held with a Z other than one.
    EC_SCALAR k = RandomScalar(g, seed++);
    EC_JACOBIAN P;
    g->meth->mul_base(g, &P, &k);
    // P is itself checked against k g, because its text serves below as a trusted input for the
    // other lines.
    oracle.Add("lin " + nid + " " + Affine(g, &P) + " " + ScalarHex(g, k) + " g");
    const std::string p_text = Affine(g, &P);
    // Combs are filled in just for groups with a Montgomery view; the loop below leaves its body
    // before touching them otherwise.
    EC_PRECOMP comb_g, comb_p;
    if (HasMontView(g)) {
      ASSERT_TRUE(MontView(g)->meth->init_precomp(MontView(g), &comb_g, &G));
      ASSERT_TRUE(MontView(g)->meth->init_precomp(MontView(g), &comb_p, &P));
    }
    // Zero leads to infinity, one returns the point itself, and n - 1 gives its negative, the
    // largest reduced scalar.
    std::vector<EC_SCALAR> scalars = {ScalarWord(g, 0), ScalarWord(g, 1), OrderMinus(g, 1),
                                      RandomScalar(g, seed++), RandomScalar(g, seed++)};
    for (const EC_SCALAR &s : scalars) {
      const std::string sh = ScalarHex(g, s);
      EC_JACOBIAN r;
      g->meth->mul(g, &r, &P, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " " + p_text);
      // The output may overwrite the input point, so the routine has to finish reading P before it
      // stores a result.
      EC_JACOBIAN alias = P;
      g->meth->mul(g, &alias, &alias, &s);
      EXPECT_TRUE(ec_GFp_simple_points_equal(g, &alias, &r));
      g->meth->mul_base(g, &r, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g");
      if (!HasMontView(g)) continue;
      // The routine takes up to three comb and scalar pairs; null pairs drop their terms, which
      // leaves s G.
      MontView(g)->meth->mul_precomp(MontView(g), &r, &comb_g, &s, nullptr, nullptr, nullptr, nullptr);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g");
      // All three terms in use: s G + k P + s P, with one comb serving two of them.
      MontView(g)->meth->mul_precomp(MontView(g), &r, &comb_g, &s, &comb_p, &k, &comb_p, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g " + ScalarHex(g, k) + " " +
                 p_text + " " + sh + " " + p_text);
      // A present point with a zero scalar must add nothing, as distinct from the absent third
      // term.
      EC_SCALAR zero = ScalarWord(g, 0);
      MontView(g)->meth->mul_batch(MontView(g), &r, &G, &s, &P, &zero, nullptr, nullptr);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g");
      MontView(g)->meth->mul_batch(MontView(g), &r, &G, &s, &P, &k, &P, &s);
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g " + ScalarHex(g, k) + " " +
                 p_text + " " + sh + " " + p_text);
      alias = P;
      // alias is both the output and the first input. The expected line names p_text because alias
      // equals P when the call begins.
      MontView(g)->meth->mul_batch(MontView(g), &alias, &alias, &s, &P, &k, nullptr, nullptr);
      oracle.Add("lin " + nid + " " + Affine(g, &alias) + " " + sh + " " + p_text + " " +
                 ScalarHex(g, k) + " " + p_text);
      alias = P;
      // The scalar before the points belongs to the generator, so this is k G + s P, with the
      // output written over the points array.
      ASSERT_TRUE(MontView(g)->meth->mul_public_batch(MontView(g), &alias, &k, &alias, &s, 1));
      oracle.Add("lin " + nid + " " + Affine(g, &alias) + " " + ScalarHex(g, k) + " g " + sh +
                 " " + p_text);
      // Two identical terms make the additions inside the batch meet equal points, the case where
      // the plain formula breaks down.
      MontView(g)->meth->mul_batch(MontView(g), &r, &P, &s, &P, &s, nullptr, nullptr);  // 2 s P
      oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " " + p_text + " " + sh + " " +
                 p_text);
      // P has odd prime order, so 2 s P can be infinity just when s is zero.
      if (ec_GFp_simple_is_at_infinity(g, &r)) {
        EXPECT_TRUE(s.words[0] == 0);
      }
      // Public batches of 1, 3, 4 and 5 points, with and without the generator.
      for (size_t num : {1u, 3u, 4u, 5u}) {
        std::vector<EC_JACOBIAN> pts(num, P);
        std::vector<EC_SCALAR> ss(num, s);
        pts[0] = G;
        ss[num - 1] = k;
        std::string terms;
        for (size_t i = 0; i < num; i++)
          terms += " " + ScalarHex(g, ss[i]) + " " + (i == 0 ? std::string("g") : p_text);
        // A scalar pointer for the generator adds s g in front of the terms; the null in the
        // second call removes that term and nothing else.
        ASSERT_TRUE(MontView(g)->meth->mul_public_batch(MontView(g), &r, &s, pts.data(), ss.data(), num));
        oracle.Add("lin " + nid + " " + Affine(g, &r) + " " + sh + " g" + terms);
        ASSERT_TRUE(MontView(g)->meth->mul_public_batch(MontView(g), &r, nullptr, pts.data(), ss.data(), num));
        oracle.Add("lin " + nid + " " + Affine(g, &r) + terms);
      }
    }
  }
  oracle.Check("mul");
  EC_GROUP_free(custom);
}


TEST(ECElementTest, FieldAndScalarEdgeCases) {
  Oracle oracle;
  for (int nid : kBuiltinNids) {
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    SCOPED_TRACE(nid);
    // Scalars are as wide as the order, which is kept apart from the field's width throughout this
    // test.
    const size_t wn = ec_order_width(g);
    EC_FELEM fa, fr, fzero;
    memset(&fzero, 0, sizeof(fzero));
    auto fbytes = RandomBytes(BN_num_bytes(&g->field.N), nid);
    fbytes[0] = 0;
    ASSERT_TRUE(ec_felem_from_bytes(g, &fa, fbytes.data(), fbytes.size()));
    ec_felem_sub(g, &fr, &fa, &fa);
    EXPECT_EQ(ec_felem_non_zero_mask(g, &fr), 0u);
    // Computing p - 0 without a final correction would store p itself, a zero that the mask reads
    // as nonzero.
    ec_felem_neg(g, &fr, &fzero);
    EXPECT_EQ(ec_felem_non_zero_mask(g, &fr), 0u);
    ec_felem_neg(g, &fr, &fa);
    ec_felem_add(g, &fr, &fr, &fa);
    EXPECT_EQ(ec_felem_non_zero_mask(g, &fr), 0u);

    EC_SCALAR zero = ScalarWord(g, 0), one = ScalarWord(g, 1), nm1 = OrderMinus(g, 1),
              nm2 = OrderMinus(g, 2), r;
    ec_scalar_neg(g, &r, &zero);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    // The sum is exactly n, the smallest value that needs the subtraction, so a strict comparison
    // would leave n unreduced.
    ec_scalar_add(g, &r, &nm1, &one);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    // (n - 1) + (n - 1) = 2n - 2 reduces to n - 2. It is the largest possible sum, and for an
    // order that fills its words it carries out of the top one.
    ec_scalar_add(g, &r, &nm1, &nm1);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &nm2));
    EC_SCALAR x = RandomScalar(g, nid), y;
    ec_scalar_sub(g, &r, &x, &x);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    ec_scalar_neg(g, &r, &x);
    ec_scalar_add(g, &r, &r, &x);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));

    // Inversions in Montgomery form, zero to zero.
    ec_scalar_inv0_montgomery(g, &r, &zero);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    EC_SCALAR xm;
    // This inversion takes its input in Montgomery form, so x is converted first. The width goes
    // into the oracle line because the Montgomery factor depends on the number of words.
    ec_scalar_to_montgomery(g, &xm, &x);
    ec_scalar_inv0_montgomery(g, &r, &xm);
    oracle.Add("inv " + WordsHex(g->order.N.words, wn) + " " + ScalarHex(g, x) + " " +
               std::to_string(wn) + " " + ScalarHex(g, r));
    // The variable-time inversion reports zero through its return value and queues no error, while
    // the inv0 form above maps zero to zero.
    ERR_clear_error();
    EXPECT_EQ(ec_simple_scalar_to_montgomery_inv_vartime(g, &r, &zero), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
    // Takes plain x and not xm, yet its oracle line has the same inputs as the one above, so both
    // routes have to produce the same inverse.
    ASSERT_EQ(ec_simple_scalar_to_montgomery_inv_vartime(g, &r, &x), 1);
    oracle.Add("inv " + WordsHex(g->order.N.words, wn) + " " + ScalarHex(g, x) + " " +
               std::to_string(wn) + " " + ScalarHex(g, r));
    ec_scalar_from_montgomery(g, &y, &xm);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &y, &x));

    // Reduction of a wide multiple of n, and of a value below n.
    BN_ULONG wide[2 * EC_MAX_WORDS] = {0};
    bn_mul_small(wide, 2 * wn, g->order.N.words, wn, x.words, wn);
    ec_scalar_reduce(g, &r, wide, 2 * wn);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &zero));
    ec_scalar_reduce(g, &r, x.words, wn);
    EXPECT_TRUE(ec_scalar_equal_vartime(g, &r, &x));

    uint8_t out[EC_MAX_BYTES];
    size_t out_len;
    ec_scalar_to_bytes(g, out, &out_len, &nm1);
    EXPECT_EQ(out_len, nid == NID_secp521r1 ? 66u : BN_num_bytes(&g->order.N));

    // Field bytes: p and the wrong lengths are refused, p - 1 is read.
    const size_t len = BN_num_bytes(&g->field.N);
    // The spare byte stays zero, giving the longest length below something defined to read after
    // p.
    std::vector<uint8_t> pb(len + 1);
    bn_words_to_big_endian(pb.data(), len, g->field.N.words, ec_field_width(g));
    // The short and long inputs fail on length alone. At the exact length the value is p, which is
    // out of range although it would reduce to zero.
    for (size_t l : {len - 1, len, len + 1}) {
      ERR_clear_error();
      EXPECT_FALSE(ec_GFp_simple_felem_from_bytes(g, &fr, pb.data(), l));
      EXPECT_EQ(ERR_get_error(), 0x0F000080u);
    }
    // p is odd, so its last byte is at least 1 and the decrement needs no borrow: this is p - 1,
    // the largest accepted value.
    pb[len - 1]--;
    ASSERT_TRUE(ec_GFp_simple_felem_from_bytes(g, &fr, pb.data(), len));
    uint8_t back[EC_MAX_BYTES];
    ec_GFp_simple_felem_to_bytes(g, back, &out_len, &fr);
    EXPECT_EQ(out_len, len);
    EXPECT_EQ(memcmp(back, pb.data(), len), 0);
  }
  oracle.Check("elements");
}

// Field addition and subtraction at every width a field may have (one to nine words): the
// built-in curves and custom curves over primes of the remaining widths, with the operands
// where the carry, the borrow and the conditional correction change (0, 1, p - 1, p - 2, about
// p / 2) and random ones, written over either input.
TEST(ECElementTest, FieldAdditionAndSubtractionAtEveryWidth) {
  Oracle oracle;
  std::vector<const EC_GROUP *> groups;
  for (int nid : kBuiltinNids) groups.push_back(EC_GROUP_new_by_curve_name(nid));
  std::vector<EC_GROUP *> custom;
  // 2^61 - 1, 2^127 - 1, 2^192 - 2^64 - 1, 2^448 - 2^224 - 1: widths 1, 2, 3 and 7.
  for (const char *p_hex :
       {"1fffffffffffffff", "7fffffffffffffffffffffffffffffff",
        "fffffffffffffffffffffffffffffffeffffffffffffffff",
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    // BN_hex2bn allocates the number when given a null pointer, so p starts empty and then takes
    // ownership of raw.
    kryptal_test::UniqueBN p(nullptr), one(BN_new());
    BIGNUM *raw = nullptr;
    ASSERT_TRUE(BN_hex2bn(&raw, p_hex));
    p.reset(raw);
    ASSERT_TRUE(BN_set_word(one.get(), 1));
    // The test uses the field alone, so a = b = 1 serves for each prime and no generator is set.
    EC_GROUP *g = EC_GROUP_new_curve_GFp(p.get(), one.get(), one.get(), nullptr);
    ASSERT_NE(g, nullptr) << p_hex;
    custom.push_back(g);
    groups.push_back(g);
  }
  uint32_t seed = 500;
  for (const EC_GROUP *g : groups) {
    const size_t w = ec_field_width(g);
    SCOPED_TRACE(w);
    const BN_ULONG *p = g->field.N.words;
    // Writes raw words, bypassing any conversion to the group's element form. Addition and
    // subtraction work on residues below p in either form, so exact boundary words can be chosen.
    auto word_value = [&](BN_ULONG v) {
      EC_FELEM f;
      memset(&f, 0, sizeof(f));
      f.words[0] = v;
      return f;
    };
    // The subtraction cannot borrow out of the top word, since v is 1 or 2 and every p here is
    // larger.
    auto p_minus = [&](BN_ULONG v) {
      EC_FELEM f = word_value(v), out;
      memset(&out, 0, sizeof(out));
      bn_sub_words(out.words, p, f.words, w);
      return out;
    };
    EC_FELEM half;
    memset(&half, 0, sizeof(half));
    // Shifts p right by one across the words: the low bit of each higher word becomes the top bit
    // of the one below. For p = 2^61 - 1, a single word, it gives 2^60 - 1.
    for (size_t i = 0; i < w; i++) {
      half.words[i] = (p[i] >> 1) | (i + 1 < w ? p[i + 1] << 63 : 0);
    }
    EC_FELEM half_up = half;
    half_up.words[0]++;  // p is odd: half + half_up = p
    std::vector<EC_FELEM> values = {word_value(0), word_value(1), p_minus(1), p_minus(2), half,
                                    half_up};
    for (int r = 0; r < 2; r++) {
      auto bytes = RandomBytes(8 * w, seed++);
      EC_FELEM f;
      memset(&f, 0, sizeof(f));
      bn_big_endian_to_words(f.words, w, bytes.data(), bytes.size());
      // Masking the top word with half of p's top word makes it smaller than p's, so the value is
      // below p whatever the lower words hold.
      f.words[w - 1] &= p[w - 1] >> 1;
      values.push_back(f);
    }
    // Eight values give 64 ordered pairs a group. Order matters because a - b and b - a differ in
    // whether they borrow.
    for (size_t i = 0; i < values.size(); i++) {
      for (size_t j = 0; j < values.size(); j++) {
        const EC_FELEM &a = values[i], &b = values[j];
        // Addition writes over its first input and subtraction over its second, so a word stored
        // too early would change an operand still to be read.
        EC_FELEM sum, diff, over_a = a, over_b = b;
        ec_felem_add(g, &sum, &a, &b);
        ec_felem_sub(g, &diff, &a, &b);
        oracle.Add("modop " + WordsHex(p, w) + " " + WordsHex(a.words, w) + " " +
                   WordsHex(b.words, w) + " " + WordsHex(sum.words, w) + " " +
                   WordsHex(diff.words, w));
        ec_felem_add(g, &over_a, &over_a, &b);
        ec_felem_sub(g, &over_b, &a, &over_b);
        EXPECT_EQ(memcmp(over_a.words, sum.words, 8 * w), 0) << i << " " << j;
        EXPECT_EQ(memcmp(over_b.words, diff.words, 8 * w), 0) << i << " " << j;
      }
    }
  }
  oracle.Check("field_add_sub");
  // The built-in groups in the list are shared, so this separate vector picks out the ones to
  // free.
  for (EC_GROUP *g : custom) EC_GROUP_free(g);
}

TEST(ECElementTest, RecodingAndWindows) {
  const EC_GROUP *g = EC_group_p256();
  int8_t naf[EC_MAX_BYTES * 8 + 1];
  EC_SCALAR s = ScalarWord(g, 31);
  // 31 = 32 - 1, so the form has -1 at position 0 and 1 at position 5, one addition and one
  // subtraction instead of five additions.
  ec_compute_wNAF(g, naf, &s, 8, 4);
  EXPECT_EQ(naf[0], -1);
  for (int i = 1; i < 5; i++) EXPECT_EQ(naf[i], 0);
  EXPECT_EQ(naf[5], 1);
  // 7 is odd and below 16, so it fits in a single digit; all nine digits of an 8-bit scalar are
  // written, zeros included.
  s = ScalarWord(g, 7);
  ec_compute_wNAF(g, naf, &s, 8, 4);
  EXPECT_EQ(naf[0], 7);
  for (int i = 1; i < 9; i++) EXPECT_EQ(naf[i], 0);
  // NAF digits sum back to the scalar, the leading one positive.
  for (uint32_t seed = 0; seed < 20; seed++) {
    EC_SCALAR k = RandomScalar(g, 100 + seed);
    // A 256-bit scalar yields 257 digits, because a negative digit near the top can carry into one
    // more position.
    ec_compute_wNAF(g, naf, &k, 256, 4);
    kryptal_test::UniqueBN sum(BN_new()), term(BN_new());
    BN_zero(sum.get());
    int top = 0;
    // Rebuilds the scalar from the top digit down, doubling before each addition. Nonzero digits
    // have to be odd and below 16 in size to index a table of odd multiples.
    for (int i = 256; i >= 0; i--) {
      ASSERT_TRUE(BN_lshift1(sum.get(), sum.get()));
      if (naf[i] != 0) {
        EXPECT_TRUE(naf[i] & 1);
        EXPECT_LT(naf[i] < 0 ? -naf[i] : naf[i], 16);
        // Holds the first nonzero digit met from the top. A positive one lets a multiplication
        // start by copying a table entry.
        if (top == 0) top = naf[i];
        ASSERT_TRUE(BN_set_word(term.get(), naf[i] < 0 ? -naf[i] : naf[i]));
        BN_set_negative(term.get(), naf[i] < 0);
        ASSERT_TRUE(BN_add(sum.get(), sum.get(), term.get()));
      }
    }
    EXPECT_GT(top, 0);
    EXPECT_EQ(BNHex(sum.get()), ScalarHex(g, k));
  }
  // The six bits weigh -16, 8, 4, 2, 1 and 1 from the top. So 31 is 8 + 4 + 2 + 1 + 1 = 16, 32 is
  // -16, and 63 is 0 with the sign set, a negative zero that the user of the digit must accept.
  struct { BN_ULONG in, digit, sign; } kRecode[] = {{0, 0, 0}, {31, 16, 0}, {32, 16, 1}, {63, 0, 1}};
  for (const auto &c : kRecode) {
    BN_ULONG sign, digit;
    ec_GFp_nistp_recode_scalar_bits(&sign, &digit, c.in);
    EXPECT_EQ(digit, c.digit) << c.in;
    EXPECT_EQ(sign, c.sign) << c.in;
  }
}

TEST(ECArithmeticTest, XCoordinateComparison) {
  // secp256k1's p exceeds n by less than 2^129: a point with x in [n, p) matches r = x - n.
  const EC_GROUP *g = EC_group_secp256k1();
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  kryptal_test::UniqueBN x(BN_new()), rhs(BN_new()), y(BN_new()), seven(BN_new());
  ASSERT_TRUE(BN_set_word(seven.get(), 7));
  // The search starts at x = n, the first value that reduction modulo n changes, and steps upward
  // until x belongs to a curve point.
  ASSERT_TRUE(BN_copy(x.get(), &g->order.N));
  for (;; ) {
    // y^2 = x^3 + 7 must have a root: p = 3 mod 4, so y = rhs^((p+1)/4).
    ASSERT_TRUE(BN_mod_sqr(rhs.get(), x.get(), &g->field.N, ctx.get()));
    ASSERT_TRUE(BN_mod_mul(rhs.get(), rhs.get(), x.get(), &g->field.N, ctx.get()));
    ASSERT_TRUE(BN_mod_add(rhs.get(), rhs.get(), seven.get(), &g->field.N, ctx.get()));
    kryptal_test::UniqueBN e(BN_new()), check(BN_new());
    // A new BIGNUM is zero, so adding 1 and p and shifting right by two gives (p + 1) / 4.
    ASSERT_TRUE(BN_add_word(e.get(), 1));
    ASSERT_TRUE(BN_add(e.get(), e.get(), &g->field.N));
    ASSERT_TRUE(BN_rshift(e.get(), e.get(), 2));
    ASSERT_TRUE(BN_mod_exp(y.get(), rhs.get(), e.get(), &g->field.N, ctx.get()));
    // The power is a root just when rhs is a square, so squaring it back decides whether this x is
    // on the curve.
    ASSERT_TRUE(BN_mod_sqr(check.get(), y.get(), &g->field.N, ctx.get()));
    if (BN_cmp(check.get(), rhs.get()) == 0) break;
    ASSERT_TRUE(BN_add_word(x.get(), 1));
  }
  EC_POINT *pt = EC_POINT_new(g);
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(g, pt, x.get(), y.get(), ctx.get()));
  // A Z other than one makes the comparison scale r by Z^2, where a plain comparison of X would no
  // longer do.
  EC_JACOBIAN p = Rescale(g, pt->jacobian, 3);
  kryptal_test::UniqueBN r(BN_new());
  // r is small, so bn_copy_words has to fill the upper words with zeros to the order's width.
  ASSERT_TRUE(BN_sub(r.get(), x.get(), &g->order.N));
  EC_SCALAR rs;
  ASSERT_TRUE(bn_copy_words(rs.words, ec_order_width(g), r.get()));
  // The first attempt, r Z^2 against X, fails for this point; the match comes from trying r + n,
  // which is still below p.
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &p, &rs), 1);
  EXPECT_EQ(ec_GFp_simple_cmp_x_coordinate(g, &p, &rs), 1);
  // Flipping the low bit moves r by one, so neither r nor r + n equals x any more.
  rs.words[0] ^= 1;
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &p, &rs), 0);
  EXPECT_EQ(ec_GFp_simple_cmp_x_coordinate(g, &p, &rs), 0);
  EC_JACOBIAN inf;
  ec_GFp_simple_point_set_to_infinity(g, &inf);
  ERR_clear_error();
  // Infinity has no x-coordinate: the answer is a plain mismatch, with no error queued.
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &inf, &rs), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // An ordinary point: x below n compares directly.
  EC_SCALAR k = RandomScalar(g, 5), xs;
  EC_JACOBIAN q;
  g->meth->mul_base(g, &q, &k);
  ASSERT_TRUE(ec_get_x_coordinate_as_scalar(g, &xs, &q));
  EXPECT_EQ(ec_GFp_mont_cmp_x_coordinate(g, &q, &xs), 1);
  EC_POINT_free(pt);
}

// Tests that the comb takes its length from the order and not from the field. The field fills five
// words, while a scalar for this order needs a sixth.
TEST(ECArithmeticTest, CombCoversAnOrderLongerThanTheField) {
  // brainpoolP320r1's curve declared with order 2^320 + 1: the comb must still read bit 320.
  Oracle oracle;
  const EC_GROUP *bp = EC_group_brainpoolP320r1();
  kryptal_test::UniqueBN p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new()),
      n(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve_GFp(bp, p.get(), a.get(), b.get(), nullptr));
  ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(bp, EC_GROUP_get0_generator(bp), x.get(),
                                                  y.get(), nullptr));
  EC_GROUP *g = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr);
  ASSERT_NE(g, nullptr);
  EC_POINT *gen = EC_POINT_new(g);
  ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(g, gen, x.get(), y.get(), nullptr));
  // 2^320 + 1 has 321 bits, one more than the field.
  ASSERT_TRUE(BN_set_word(n.get(), 1));
  ASSERT_TRUE(BN_lshift(n.get(), n.get(), 320));
  ASSERT_TRUE(BN_add_word(n.get(), 1));
  ASSERT_TRUE(EC_GROUP_set_generator(g, gen, n.get(), BN_value_one()));
  // The oracle receives the curve's true order, since its own arithmetic has to follow the real
  // group and not the declared one.
  oracle.Add("defcurve 1001 " + BNHex(p.get()) + " " + BNHex(a.get()) + " " + BNHex(b.get()) +
             " " + BNHex(x.get()) + " " + BNHex(y.get()) + " " + BNHex(EC_GROUP_get0_order(bp)));
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  // Word 5 starts at bit 5 * 64 = 320. A comb that stopped at the field's 320 bits would read this
  // scalar as zero and return infinity.
  s.words[5] = 1;  // 2^320
  EC_PRECOMP comb;
  ASSERT_TRUE(MontView(g)->meth->init_precomp(MontView(g), &comb, &g->generator.jacobian));
  EC_JACOBIAN r;
  MontView(g)->meth->mul_precomp(MontView(g), &r, &comb, &s, nullptr, nullptr, nullptr, nullptr);
  oracle.Add("lin 1001 " + Affine(g, &r) + " " + WordsHex(s.words, 6) + " g");
  // Sets low bits as well, so the top bit has to combine with others instead of standing alone.
  s.words[0] = 5;
  MontView(g)->meth->mul_precomp(MontView(g), &r, &comb, &s, nullptr, nullptr, nullptr, nullptr);
  oracle.Add("lin 1001 " + Affine(g, &r) + " " + WordsHex(s.words, 6) + " g");
  oracle.Check("comb_stride");
  EC_POINT_free(gen);
  EC_GROUP_free(g);
}


// The constant-time multiplications and scalar operations with secret scalar words under
// valgrind: nothing may branch on them or index memory with them. The variable-time public
// multiplication must be caught doing so.
TEST(ECConstantTimeTest, SecretScalarsNeverSteerBranchesOrAddresses) {
  // Skips the test where the checking program cannot be run.
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(EC_CT_CHECK);
  int status = 0;
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  // The error exit code turns any valgrind report into a failed status, and merging the two output
  // streams puts its text in the failure message.
  std::string out = kryptal_test::RunCommand(valgrind + "'" EC_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  // The control run shows that the check can fail: without it, a setup that marked no secret words
  // would pass as well. The status has to be a normal exit with 1, so a crash by signal does not
  // count.
  out = kryptal_test::RunCommand(valgrind + "'" EC_CT_CHECK "' control 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}


// Uncompressed point bytes 04 || x || y of a point, read through slot 0.
std::vector<uint8_t> Uncompressed(const EC_GROUP *g, const EC_JACOBIAN &p) {
  // Both coordinates are written at the field's full length, leading zeros kept, so the result
  // compares byte for byte with the public key that openssl prints.
  EC_FELEM x, y;
  EXPECT_TRUE(g->meth->point_get_affine_coordinates(g, &p, &x, &y));
  uint8_t buf[2 * EC_MAX_BYTES];
  size_t len;
  std::vector<uint8_t> out = {4};
  ec_felem_to_bytes(g, buf, &len, &x);
  out.insert(out.end(), buf, buf + len);
  ec_felem_to_bytes(g, buf, &len, &y);
  out.insert(out.end(), buf, buf + len);
  return out;
}

using kryptal_test::TextBytes;

TEST(ECOpenSSLTest, GeneratedKeysMultiplyToTheirPublicPoints) {
  // The names must stay in the order of kBuiltinNids, because one index picks both the openssl
  // name and the group.
  const char *kNames[] = {"secp224r1",       "prime256v1",      "secp384r1",
                          "secp521r1",       "secp256k1",       "brainpoolP224r1",
                          "brainpoolP256r1", "brainpoolP320r1", "brainpoolP384r1",
                          "brainpoolP512r1"};
  auto dir = kryptal_test::TempDir("ec_openssl");
  for (size_t i = 0; i < 10; i++) {
    SCOPED_TRACE(kNames[i]);
    const EC_GROUP *g = EC_GROUP_new_by_curve_name(kBuiltinNids[i]);
    int status = 0;
    const std::string key = (dir / "key.pem").string();
    // An independent implementation makes the key pair, so a mistake shared by this library's own
    // multiplications would still show.
    kryptal_test::RunCommand(std::string("openssl ecparam -name ") + kNames[i] +
                                 " -genkey -noout -out '" + key + "' 2>&1",
                             &status);
    ASSERT_EQ(status, 0);
    const std::string text =
        kryptal_test::RunCommand("openssl ec -in '" + key + "' -text -noout 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << text;
    std::vector<uint8_t> priv = TextBytes(text, "priv:"), pub = TextBytes(text, "pub:");
    ASSERT_FALSE(priv.empty());
    ASSERT_FALSE(pub.empty());
    kryptal_test::UniqueBN d(BN_bin2bn(priv.data(), priv.size(), nullptr));
    EC_SCALAR k;
    memset(&k, 0, sizeof(k));
    // Pads the private key to the order's width, since a leading zero byte can leave the number
    // shorter.
    ASSERT_TRUE(bn_copy_words(k.words, ec_order_width(g), d.get()));
    EC_JACOBIAN r;
    g->meth->mul_base(g, &r, &k);
    EXPECT_EQ(Uncompressed(g, r), pub);
    g->meth->mul(g, &r, &g->generator.jacobian, &k);
    EXPECT_EQ(Uncompressed(g, r), pub);
    EC_PRECOMP comb;
    if (HasMontView(g)) {
      ASSERT_TRUE(MontView(g)->meth->init_precomp(MontView(g), &comb, &g->generator.jacobian));
      MontView(g)->meth->mul_precomp(MontView(g), &r, &comb, &k, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(Uncompressed(g, r), pub);
      // With no points at all, null arrays and a count of zero are accepted and the result is k G.
      ASSERT_TRUE(MontView(g)->meth->mul_public_batch(MontView(g), &r, &k, nullptr, nullptr, 0));
      EXPECT_EQ(Uncompressed(g, r), pub);
    }
    // The named-curve parameters are the curve's OBJECT IDENTIFIER: tag 06, length, contents.
    const std::string der = (dir / "params.der").string();
    kryptal_test::RunCommand(std::string("openssl ecparam -name ") + kNames[i] +
                                 " -outform DER -out '" + der + "' 2>&1",
                             &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(der, std::ios::binary);
    std::vector<uint8_t> oid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every identifier here is shorter than 128 bytes, so DER spends one byte on the tag and one
    // on the length before the contents.
    ASSERT_EQ(oid.size(), 2u + g->oid_len);
    EXPECT_EQ(oid[0], 0x06);
    EXPECT_EQ(oid[1], g->oid_len);
    EXPECT_EQ(memcmp(oid.data() + 2, g->oid, g->oid_len), 0);
  }
}

// Whether any of |words| is left in the 64 KB of stack below the caller, where the frames of
// the operation the caller has just called lay.
__attribute__((noinline)) bool StackHolds(const std::vector<BN_ULONG> &words) {
  // The array is left unset on purpose so that it shows what earlier frames left in the same
  // memory. noinline gives it a frame of its own at that depth, and volatile keeps the reads.
  volatile BN_ULONG area[8192];
  bool found = false;
  for (size_t i = 0; i < 8192; i++) {
    const BN_ULONG v = area[i];
    // Any single matching word counts, so a partly cleared secret is still found.
    for (BN_ULONG w : words) found |= v == w;
  }
  return found;
}

// Zeroes the same 64 KB, so that what a later scan finds can only come from the operation
// called in between, not from a copy left where the operation's own caller-side frame lies
// (frames differ in size between builds, instrumented ones above all).
__attribute__((noinline)) void ScrubStack() {
  // volatile keeps the stores, which could otherwise be dropped because nothing reads the array
  // afterwards.
  volatile BN_ULONG area[8192];
  for (size_t i = 0; i < 8192; i++) area[i] = 0;
}

// Leaves copies of |in| behind, to show that the scan finds one.
__attribute__((noinline)) BN_ULONG CopyAndForget(const BN_ULONG *in, size_t num) {
  // Repeats the input through 64 words, so a copy is likely to survive whatever the next call
  // writes over. num must not be zero, as it is the divisor of the index.
  volatile BN_ULONG copy[64];
  BN_ULONG sum = 0;
  for (size_t i = 0; i < 64; i++) {
    copy[i] = in[i % num];
    sum += copy[i];
  }
  return sum;
}

// The field products inside a multiplication or an affine conversion clear nothing
// themselves; the operation wipes its stack once on the way out. Nothing of its window
// table (the selected entries spell out the scalar) or of 1/Z may outlive it.
TEST(ECScratchTest, MultiplicationsAndConversionsLeaveNoSecretOnTheStack) {
  // P-256 on the portable method, a view of the built-in group's Montgomery-form elements.
  static EC_GROUP portable_p256 = [] {
    EC_GROUP c = *EC_group_p256();
    c.meth = EC_GFp_nistp256_method();
    return c;
  }();
  // The struct copy still has its generator pointing at the original group, so the pointer is
  // moved to the copy before any use.
  portable_p256.generator.group = &portable_p256;
  const EC_GROUP *groups[] = {EC_group_brainpoolP256r1(), EC_group_brainpoolP512r1(),
                             EC_GROUP_new_by_curve_name(NID_secp521r1),
                             EC_group_p384(), EC_group_p224(), &portable_p256};
  for (const EC_GROUP *g : groups) {
    const size_t w = ec_field_width(g);
    SCOPED_TRACE(std::to_string(w) + (g == &portable_p256 ? " portable" : ""));
    // P-224 works on 56-bit limbs: its secrets are looked for in that form.
    const bool limbs = g->meth == EC_GFp_nistp224_method();
    // Gives a field element in the words the method computes with; searching for the generic form
    // would miss P-224's limbs and pass without testing anything.
    const auto secret_words = [&](const EC_FELEM &f) {
      if (!limbs) return std::vector<BN_ULONG>(f.words, f.words + w);
      p224_narrow l;
      p224_from_generic(l, &f);
      return std::vector<BN_ULONG>(l, l + 4);
    };
    EC_SCALAR k = RandomScalar(g, 77);
    EC_JACOBIAN P, twoP, r;
    g->meth->mul_base(g, &P, &k);
    g->meth->dbl(g, &twoP, &P);  // the table's entry 2, also the last window of s below
    const std::vector<BN_ULONG> entry = secret_words(twoP.X);
    // Two controls come first: the scan has to find a copy left on purpose, and the scrub has to
    // remove it. Otherwise the negative results below would mean nothing.
    ASSERT_NE(CopyAndForget(entry.data(), entry.size()), 0u);
    EXPECT_TRUE(StackHolds(entry)) << "the scan does not see a forgotten copy";
    ScrubStack();
    EXPECT_FALSE(StackHolds(entry)) << "the scrub does not clear what the scan sees";
    EC_SCALAR s = RandomScalar(g, 78);
    // Fixes the low five bits at 2, so that the last window picks 2P, the entry being searched
    // for.
    s.words[0] = (s.words[0] & ~BN_ULONG{31}) | 2;
    // The scan follows the multiplication directly, because any other call in between could
    // overwrite the frames to be inspected.
    g->meth->mul(g, &r, &P, &s);
    EXPECT_FALSE(StackHolds(entry)) << "mul left its table";
    ScrubStack();
    if (HasMontView(g)) {
      MontView(g)->meth->mul_batch(MontView(g), &r, &P, &s, &P, &k, nullptr, nullptr);
      EXPECT_FALSE(StackHolds(entry)) << "mul_batch left its table";
    }

    // 1/Z of r in the method's form, as the conversion computes it first.
    EC_FELEM zinv;
    // Each kind of group inverts in its own way, so the expected 1/Z is computed by the matching
    // routine to obtain the words that the conversion would hold.
    if (HasMontView(g)) {
      BN_ULONG exp[EC_MAX_WORDS];
      // By Fermat's little theorem Z^(p - 2) is 1/Z.
      ec_modulus_minus_two(exp, &g->field);
      MontView(g)->meth->felem_exp(MontView(g), &zinv, &r.Z, exp, w);
    } else if (limbs) {
      p224_narrow z, zi;
      p224_from_generic(z, &r.Z);
      p224_invert(zi, z);
      p224_to_generic(&zinv, zi);
    } else {
      bignum_inv_p521(zinv.words, r.Z.words);
    }
    // The portable P-256 conversion raises Z to p - 3 directly: 1/Z^2 is its secret.
    if (g == &portable_p256) g->meth->felem_sqr(g, &zinv, &zinv);
    const std::vector<BN_ULONG> inverse = secret_words(zinv);
    // Computing the expected inverse leaves copies of it on this same stack, so they are cleared
    // before the conversion runs.
    ScrubStack();
    EC_FELEM x;
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &r, &x, nullptr));
    EXPECT_FALSE(StackHolds(inverse)) << "the affine conversion left 1/Z";
    if (!HasMontView(g)) continue;
    EC_AFFINE affine;
    ScrubStack();
    // A batch of one still goes through the batch routine's own inversion and temporaries, which
    // have to be wiped as well.
    ASSERT_TRUE(MontView(g)->meth->jacobian_to_affine_batch(MontView(g), &affine, &r, 1));
    EXPECT_FALSE(StackHolds(inverse)) << "the batch conversion left 1/Z";
  }
}

// P-256's ladder and generator multiplication wipe their scalar copies, recoded digits and
// selected entries, and their callees' frames, on both processor forms.
TEST(ECScratchTest, P256MultiplicationsLeaveNoScalarWordOnTheStack) {
  const EC_GROUP *g = EC_group_p256();
  // Pins the method, since the secrets listed below belong to this implementation's recoding and
  // table.
  ASSERT_EQ(g->meth, EC_GFp_nistz256_method());
  EC_SCALAR k = RandomScalar(g, 91), s = RandomScalar(g, 92);
  s.words[3] &= ~(BN_ULONG{1} << 63);  // below 2^255: the ladder recodes s itself
  EC_JACOBIAN P, twoP, r;
  g->meth->mul_base(g, &P, &k);
  g->meth->dbl(g, &twoP, &P);  // entry 2 of the ladder's table
  // The scalar, its recoded form s + 8 (1 + 16 + ... + 16^62), and the table entry.
  std::vector<BN_ULONG> secrets(s.words, s.words + 4);
  // Adds word by word with a 128-bit accumulator whose upper half is the carry. With s below 2^255
  // the top word cannot overflow, so four words hold the recoded form.
  unsigned __int128 carry = 0;
  for (int i = 0; i < 4; i++) {
    const BN_ULONG b = i == 3 ? 0x0888888888888888ull : 0x8888888888888888ull;
    carry += (unsigned __int128)s.words[i] + b;
    secrets.push_back((BN_ULONG)carry);
    carry >>= 64;
  }
  secrets.insert(secrets.end(), twoP.X.words, twoP.X.words + 4);
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  // The first pass keeps the processor's own features; the second hides BMI2 and ADX so that the
  // other code path is scanned.
  for (uint32_t mask : {0u, 0x80100u}) {
    SCOPED_TRACE(mask);
    OPENSSL_ia32cap_P[2] = saved & ~mask;
    ScrubStack();
    g->meth->mul(g, &r, &P, &s);
    EXPECT_FALSE(StackHolds(secrets)) << "mul left a scalar word, digit or entry";
    ScrubStack();
    g->meth->mul_base(g, &r, &s);
    EXPECT_FALSE(StackHolds(secrets)) << "mul_base left a scalar word";
  }
  // The capability word is global to the process, so it is put back for the tests that follow.
  OPENSSL_ia32cap_P[2] = saved;
}

TEST(ECArithmeticTest, WideCurveOnPortableKernels) {
  // brainpoolP512r1 (eight words) on the plain rows with BMI2 and ADX hidden.
  const EC_GROUP *g = EC_group_brainpoolP512r1();
  EC_SCALAR k = RandomScalar(g, 4242), k2 = RandomScalar(g, 4243);
  EC_JACOBIAN want[3], got[3];
  // out[0] is written first because both later products use it as their point. Those two compute
  // the same sum, k G + k2 out[0], by the batch routine and by the public one.
  auto run = [&](EC_JACOBIAN *out) {
    g->meth->mul_base(g, &out[0], &k);
    MontView(g)->meth->mul_batch(MontView(g), &out[1], &g->generator.jacobian, &k, &out[0], &k2, nullptr, nullptr);
    EXPECT_TRUE(MontView(g)->meth->mul_public_batch(MontView(g), &out[2], &k, &out[0], &k2, 1));
  };
  // The reference results use the processor's real features and have to be taken before the mask
  // changes.
  run(want);
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  OPENSSL_ia32cap_P[2] = saved & ~0x80100u;
  run(got);
  // Restored before the comparisons, so they and later tests run with the normal features.
  OPENSSL_ia32cap_P[2] = saved;
  // Compares as points, because the two code paths have to agree on the affine result and not on a
  // particular Z.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(ec_GFp_simple_points_equal(g, &got[i], &want[i])) << i;
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &want[1], &want[2]));
}

}  // namespace

}  // namespace ec_test
