// The P-256 method over portable field code: its field routines against python3 integers, its
// generator table, every slot against the method over the processor-specific kernels on the
// same points, the affine conversion and x comparison's edge cases and RFC 5903's exchange.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace p256_portable_test {

namespace {

using W4 = std::array<uint64_t, 4>;

class P256Oracle : public kryptal_test::EcOracle {
 public:
  P256Oracle() : EcOracle("p256") {}
};

std::string Hex(const uint64_t *w) { return kryptal_test::WordsHex(w, 4); }
std::string Hex(const W4 &w) { return Hex(w.data()); }

// Words run from least to most significant, the layout of the library's field elements and
// scalars. kP is the field prime and kN the slightly smaller order of the group.
const W4 kP = {~0ull, 0xffffffffull, 0, 0xffffffff00000001ull};
const W4 kN = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, ~0ull, 0xffffffff00000000ull};

W4 Word(uint64_t v) { return {v, 0, 0, 0}; }
// Four-word subtraction with the borrow carried upward. When two words are equal, an incoming
// borrow still has to go on, hence the second half of the test. There is no reduction: the result
// wraps modulo 2^256 if b exceeds a, so callers pass a >= b.
W4 SubW(W4 a, const W4 &b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; i++) {
    const uint64_t d = a[i] - b[i] - borrow;
    borrow = (a[i] < b[i] || (a[i] == b[i] && borrow)) ? 1 : 0;
    a[i] = d;
  }
  return a;
}
// A reduced element: below p (the top word kept below p's).
W4 RandomFelem(std::mt19937_64 &rng) {
  // The remainder is at most 0xffffffff00000000, one less than the top word of p, so the value is
  // below p whatever the three lower words hold.
  return {rng(), rng(), rng(), rng() % 0xffffffff00000001ull};
}
// Keeps the low four words only, so comparisons made through this ignore whatever the wider
// storage holds above them.
W4 Words(const EC_FELEM &f) { return {f.words[0], f.words[1], f.words[2], f.words[3]}; }
// fill goes into the words above the four that P-256 uses, which lets a test see whether a routine
// wrote there.
EC_FELEM Felem(const W4 &w, uint64_t fill = 0) {
  EC_FELEM f;
  for (auto &x : f.words) x = fill;
  memcpy(f.words, w.data(), 32);
  return f;
}
// Clears the whole scalar before copying, so the words above the 32 bytes are zero. Nothing is
// reduced here; the value passed must already be below the group order.
EC_SCALAR ScalarOf(const W4 &w) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  memcpy(s.words, w.data(), 32);
  return s;
}

// The built-in P-256 group (processor-specific method) and a view of it on the portable
// method: both keep elements in Montgomery form over the same field context.
const EC_GROUP *Kernels() { return EC_group_p256(); }
const EC_GROUP *Portable() {
  // Built once, on first use, under the language's guarantee for static locals, and kept for the
  // life of the process. The generator must name the copy as its group, since the copied field
  // would still point at the built-in one.
  static EC_GROUP *g = [] {
    EC_GROUP *c = new EC_GROUP(*EC_group_p256());
    c->meth = EC_GFp_nistp256_method();
    c->generator.group = c;
    return c;
  }();
  return g;
}

// Drains the error queue, oldest first, so a check on the result also leaves the queue empty for
// the next one.
std::vector<uint32_t> Errors() {
  std::vector<uint32_t> out;
  uint32_t e;
  while ((e = ERR_get_error()) != 0) out.push_back(e);
  return out;
}

// Fixed cases around 0 and p - 1 are checked directly, where a carry, a borrow or the final
// reduction is most likely to go wrong. Random operands and their results are then handed to the
// oracle.
TEST(P256PortableFieldTest, EdgeCasesAndRandomValuesMatchPython) {
  const W4 pm1 = SubW(kP, Word(1));
  W4 out;
  fiat_p256_add(out.data(), pm1.data(), Word(1).data());
  EXPECT_EQ(out, Word(0));
  fiat_p256_sub(out.data(), Word(0).data(), Word(1).data());
  EXPECT_EQ(out, pm1);
  fiat_p256_opp(out.data(), Word(0).data());
  EXPECT_EQ(out, Word(0));
  fiat_p256_opp(out.data(), Word(1).data());
  EXPECT_EQ(out, pm1);
  // 2p - 2 does not fit in 256 bits, so this sum needs the carry out of the top word as well as
  // the subtraction of p.
  fiat_p256_add(out.data(), pm1.data(), pm1.data());
  EXPECT_EQ(out, SubW(kP, Word(2)));
  EXPECT_EQ(fiat_p256_nz(Word(0).data()), 0u);
  // Only the highest bit is set, so a zero test that skipped the top word would fail here.
  EXPECT_NE(fiat_p256_nz(W4({0, 0, 0, 1ull << 63}).data()), 0u);
  // Montgomery multiplication returns a * b / R mod p. With R mod p as one operand the factor
  // cancels and the other operand comes back unchanged.
  const W4 one_r = {kP256FieldR[0], kP256FieldR[1], kP256FieldR[2], kP256FieldR[3]};
  fiat_p256_mul(out.data(), pm1.data(), pm1.data());
  P256Oracle oracle;
  // An oracle line holds the operation, its operands and the result computed here, all as
  // four-word hex.
  oracle.Add("mul " + Hex(pm1) + " " + Hex(pm1) + " " + Hex(out));
  std::mt19937_64 rng(256);
  for (int i = 0; i < 200; i++) {
    // The first round pairs p - 1, the largest reduced element, with a random b.
    const W4 a = i == 0 ? pm1 : RandomFelem(rng), b = RandomFelem(rng);
    fiat_p256_mul(out.data(), a.data(), one_r.data());
    EXPECT_EQ(out, a) << "multiplication by the Montgomery one";
    struct Op {
      const char *name;
      void (*fn)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *);
    } ops[] = {{"add", fiat_p256_add}, {"sub", fiat_p256_sub}, {"mul", fiat_p256_mul}};
    for (const Op &op : ops) {
      op.fn(out.data(), a.data(), b.data());
      oracle.Add(std::string(op.name) + " " + Hex(a) + " " + Hex(b) + " " + Hex(out));
      // In place over either input.
      W4 alias = a;
      op.fn(alias.data(), alias.data(), b.data());
      EXPECT_EQ(alias, out) << op.name;
      alias = b;
      op.fn(alias.data(), a.data(), alias.data());
      EXPECT_EQ(alias, out) << op.name;
    }
    fiat_p256_square(out.data(), a.data());
    oracle.Add("sqr " + Hex(a) + " " + Hex(out));
    fiat_p256_opp(out.data(), a.data());
    oracle.Add("opp " + Hex(a) + " " + Hex(out));
  }
  oracle.Check("field");
}

TEST(P256PortableMethodTest, SharedTableAndGeneratorTable) {
  const ec_nistp_meth *m = p256_methods();
  EXPECT_EQ(m->felem_num_limbs, 4u);
  EXPECT_EQ(m->felem_num_bits, 256u);
  // These two compare addresses, not contents: the shared table must point at these very arrays.
  EXPECT_EQ(m->felem_one, kP256FieldR);
  EXPECT_EQ(m->g_pre_comp, fiat_p256_g_pre_comp);
  // The Montgomery one is the generator's Z of the group.
  EXPECT_EQ(0, memcmp(kP256FieldR, Portable()->generator.jacobian.Z.words, 32));
  P256Oracle oracle;
  for (int i = 0; i < 13; i++) {
    for (int t = 0; t < 16; t++) {
      // An entry is eight words, x then y, with sixteen entries to a row. For i = 2 and t = 3 the
      // offset is 35 * 8 = 280, so x is at words 280 to 283 and y at 284 to 287.
      const BN_ULONG *e = fiat_p256_g_pre_comp + (i * 16 + t) * 8;
      char idx[32];
      snprintf(idx, sizeof(idx), "%x %x", i, t);
      oracle.Add("table " + std::string(idx) + " " + Hex(e) + " " + Hex(e + 4));
    }
  }
  oracle.Check("table");
  // Slots the method leaves empty are refused.
  const EC_GROUP *g = Portable();
  EXPECT_EQ(g->meth->jacobian_to_affine_batch, nullptr);
  EXPECT_EQ(g->meth->mul_batch, nullptr);
  EXPECT_EQ(g->meth->mul_public_batch, nullptr);
  EXPECT_EQ(g->meth->init_precomp, nullptr);
  EXPECT_EQ(g->meth->mul_precomp, nullptr);
  const EC_JACOBIAN *G = &g->generator.jacobian;
  EC_SCALAR k = ScalarOf(Word(3));
  EC_JACOBIAN r;
  EC_PRECOMP comb;
  ERR_clear_error();
  EXPECT_FALSE(ec_point_mul_scalar_batch(g, &r, G, &k, G, &k, nullptr, nullptr));
  EXPECT_FALSE(ec_init_precomp(g, &comb, G));
  // Two copies of one code: each refused call must leave exactly one error.
  EXPECT_EQ(Errors(), std::vector<uint32_t>(2, 0x0F000042));
}

// Affine coordinates by a method's own slot 0, or "inf".
std::string Affine(const EC_GROUP *g, const EC_JACOBIAN &p) {
  EC_FELEM x, y;
  // An error left from earlier would break the one-element comparison below.
  ERR_clear_error();
  if (!g->meth->point_get_affine_coordinates(g, &p, &x, &y)) {
    EXPECT_EQ(Errors(), std::vector<uint32_t>{0x0F000077});
    return "inf";
  }
  // The words are printed still in Montgomery form. Strings from the two methods can be compared
  // because both use the same form.
  return Hex(x.words) + " " + Hex(y.words);
}

// A random point of the group with a random Z.
EC_JACOBIAN RandomPoint(std::mt19937_64 &rng) {
  // Points come from the processor-specific method, so a fault in the portable one cannot distort
  // its own test inputs.
  const EC_GROUP *g = Kernels();
  W4 k = RandomFelem(rng);
  // Halving the top word puts the scalar below 2^255 and so below the group order; a value below p
  // alone might not be.
  k[3] >>= 1;
  EC_SCALAR s = ScalarOf(k);
  EC_JACOBIAN r;
  g->meth->mul_base(g, &r, &s);
  // (X * mu^2, Y * mu^3, Z * mu) is the same affine point for any nonzero mu, so the methods get
  // inputs whose Z is not one.
  EC_FELEM mu = Felem(RandomFelem(rng)), mu2, mu3;
  g->meth->felem_sqr(g, &mu2, &mu);
  g->meth->felem_mul(g, &mu3, &mu2, &mu);
  g->meth->felem_mul(g, &r.X, &r.X, &mu2);
  g->meth->felem_mul(g, &r.Y, &r.Y, &mu3);
  g->meth->felem_mul(g, &r.Z, &r.Z, &mu);
  return r;
}

TEST(P256PortableMethodTest, EverySlotAgreesWithTheProcessorMethod) {
  const EC_GROUP *pg = Portable(), *kg = Kernels();
  std::mt19937_64 rng(2560);
  // 0 gives the point at infinity and n - 1 gives the negated point. The random scalars start at
  // index 4, which is why ks[4] serves as the fixed second scalar below.
  std::vector<W4> ks = {Word(0), Word(1), Word(2), SubW(kN, Word(1))};
  for (int i = 0; i < 4; i++) {
    W4 k = RandomFelem(rng);
    k[3] >>= 1;
    ks.push_back(k);
  }
  for (const W4 &kw : ks) {
    SCOPED_TRACE(Hex(kw));
    const EC_SCALAR k = ScalarOf(kw), k2 = ScalarOf(ks[4]);
    const EC_JACOBIAN P = RandomPoint(rng), Q = RandomPoint(rng);
    EC_JACOBIAN a, b;
    pg->meth->mul(pg, &a, &P, &k);
    kg->meth->mul(kg, &b, &P, &k);
    EXPECT_EQ(Affine(pg, a), Affine(kg, b)) << "mul";
    // Input and output are the same object, so the method must not overwrite the point before it
    // has finished reading it.
    EC_JACOBIAN over = P;
    pg->meth->mul(pg, &over, &over, &k);
    EXPECT_EQ(Affine(pg, over), Affine(kg, b)) << "mul over its point";
    pg->meth->mul_base(pg, &a, &k);
    kg->meth->mul_base(kg, &b, &k);
    EXPECT_EQ(Affine(pg, a), Affine(kg, b)) << "mul_base";
    // Computes k * G + k2 * P. The later call passes G itself as the point, so both terms share
    // one base.
    pg->meth->mul_public(pg, &a, &k, &P, &k2);
    kg->meth->mul_public(kg, &b, &k, &P, &k2);
    EXPECT_EQ(Affine(pg, a), Affine(kg, b)) << "mul_public";
    pg->meth->mul_public(pg, &a, &k2, &pg->generator.jacobian, &k);
    kg->meth->mul_public(kg, &b, &k2, &kg->generator.jacobian, &k);
    EXPECT_EQ(Affine(pg, a), Affine(kg, b)) << "mul_public on the generator";
    pg->meth->add(pg, &a, &P, &Q);
    kg->meth->add(kg, &b, &P, &Q);
    EXPECT_EQ(Affine(pg, a), Affine(kg, b)) << "add";
    // The general Jacobian addition formula degenerates to zero when both inputs are the same
    // point, so add has to notice this case. The reference is therefore the other method's
    // doubling.
    pg->meth->add(pg, &a, &P, &P);
    kg->meth->dbl(kg, &b, &P);
    EXPECT_EQ(Affine(pg, a), Affine(kg, b)) << "add of equal points";
    pg->meth->dbl(pg, &a, &Q);
    kg->meth->dbl(kg, &b, &Q);
    EXPECT_EQ(Affine(pg, a), Affine(kg, b)) << "dbl";
    // Field slots and the scalar inversion are the generic Montgomery ones.
    EC_FELEM fa, fb;
    pg->meth->felem_mul(pg, &fa, &P.X, &Q.Y);
    kg->meth->felem_mul(kg, &fb, &P.X, &Q.Y);
    EXPECT_EQ(Words(fa), Words(fb));
    uint8_t ba[32], bb[32];
    size_t la = 0, lb = 0;
    pg->meth->felem_to_bytes(pg, ba, &la, &P.X);
    kg->meth->felem_to_bytes(kg, bb, &lb, &P.X);
    EXPECT_EQ(kryptal_test::Hex(ba, la), kryptal_test::Hex(bb, lb));
    // x comparison: x mod n matches, x mod n + 1 does not.
    EC_SCALAR xs;
    ASSERT_TRUE(ec_get_x_coordinate_as_scalar(kg, &xs, &P));
    EXPECT_TRUE(pg->meth->cmp_x_coordinate(pg, &P, &xs));
    // Flipping the low bit moves the value by one without a carry: 6 becomes 7 and 7 becomes 6.
    // Either way it no longer matches x mod n.
    xs.words[0] ^= 1;
    EXPECT_FALSE(pg->meth->cmp_x_coordinate(pg, &P, &xs));
  }
}

TEST(P256PortableMethodTest, AffineConversionAndXComparisonEdges) {
  const EC_GROUP *g = Portable();
  // (X, Y, one) gives X and Y; (X, Y, 0) fails with x and y untouched.
  EC_JACOBIAN P = g->generator.jacobian;
  // The 0x77 pattern above the low four words is a marker; the check on words[4] shows that the
  // conversion writes only the four it owns.
  EC_FELEM x = Felem(Word(0), 0x7777777777777777ull), y = Felem(Word(0), 0x7777777777777777ull);
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &P, &x, &y));
  EXPECT_EQ(Words(x), Words(P.X));
  EXPECT_EQ(Words(y), Words(P.Y));
  EXPECT_EQ(x.words[4], 0x7777777777777777ull);
  memset(&P.Z, 0, sizeof(P.Z));
  // A recognisable value that must survive the failed conversion.
  x = Felem(Word(5));
  ERR_clear_error();
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &P, &x, &y));
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x0F000077});
  EXPECT_EQ(Words(x), Word(5));
  // A point whose x lies in [n, p): x = n + 3.
  const auto xb = kryptal_test::FromHex(
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632554");
  const auto yb = kryptal_test::FromHex(
      "484f0c0fda434ef0a808458914f328715d7a545e198ac7eee31dffe861b5d23f");
  EC_JACOBIAN Q;
  memset(&Q, 0, sizeof(Q));
  ASSERT_TRUE(g->meth->felem_from_bytes(g, &Q.X, xb.data(), 32));
  ASSERT_TRUE(g->meth->felem_from_bytes(g, &Q.Y, yb.data(), 32));
  Q.Z = Felem({kP256FieldR[0], kP256FieldR[1], kP256FieldR[2], kP256FieldR[3]});
  // Guards the two typed-in coordinates: a mistake in them would otherwise surface as a puzzling
  // comparison failure.
  ASSERT_TRUE(ec_GFp_simple_is_on_curve(g, &Q));
  // x = n + 3 reduces to 3, so a match is found only if the comparison also tries r + n, which is
  // still below p here.
  const EC_SCALAR three = ScalarOf(Word(3)), four = ScalarOf(Word(4));
  EXPECT_TRUE(g->meth->cmp_x_coordinate(g, &Q, &three));  // r = x - n
  EXPECT_FALSE(g->meth->cmp_x_coordinate(g, &Q, &four));
  // The same point rescaled.
  std::mt19937_64 rng(2561);
  EC_FELEM mu = Felem(RandomFelem(rng)), mu2, mu3;
  g->meth->felem_sqr(g, &mu2, &mu);
  g->meth->felem_mul(g, &mu3, &mu2, &mu);
  g->meth->felem_mul(g, &Q.X, &Q.X, &mu2);
  g->meth->felem_mul(g, &Q.Y, &Q.Y, &mu3);
  g->meth->felem_mul(g, &Q.Z, &Q.Z, &mu);
  EXPECT_TRUE(g->meth->cmp_x_coordinate(g, &Q, &three));
  // Z = 0 is the point at infinity, which has no x coordinate to match.
  memset(&Q.Z, 0, sizeof(Q.Z));
  EXPECT_FALSE(g->meth->cmp_x_coordinate(g, &Q, &three));
  // r + n at or above p is no candidate: n - 1 on the generator.
  const EC_SCALAR nm1 = ScalarOf(SubW(kN, Word(1)));
  EXPECT_FALSE(g->meth->cmp_x_coordinate(g, &g->generator.jacobian, &nm1));
}

// RFC 5903's P-256 exchange on the portable method.
TEST(P256PortableMethodTest, PublishedExchange) {
  const EC_GROUP *g = Portable();
  auto scalar = [](const char *hex) {
    const auto b = kryptal_test::FromHex(hex);
    W4 w{};
    // Big-endian bytes into low-first words: byte 0 goes to the top of w[3] with a shift of 56,
    // byte 31 to the bottom of w[0] with no shift. The words start at zero because the bytes are
    // ORed in.
    for (int i = 0; i < 32; i++) w[3 - i / 8] |= (uint64_t)b[i] << (8 * (7 - i % 8));
    return ScalarOf(w);
  };
  // felem_to_bytes leaves Montgomery form, so the text can be compared with the published
  // big-endian values.
  auto bytes = [&](const EC_FELEM &f) {
    uint8_t out[32];
    size_t len = 0;
    g->meth->felem_to_bytes(g, out, &len, &f);
    return kryptal_test::Hex(out, len);
  };
  const EC_SCALAR i = scalar("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
  const EC_SCALAR r = scalar("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
  EC_JACOBIAN gi, gr, zi, zr;
  g->meth->mul_base(g, &gi, &i);
  g->meth->mul_base(g, &gr, &r);
  EC_FELEM x, y;
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &gi, &x, &y));
  EXPECT_EQ(bytes(x), "dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180");
  EXPECT_EQ(bytes(y), "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &gr, &x, &y));
  EXPECT_EQ(bytes(x), "d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63");
  EXPECT_EQ(bytes(y), "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab");
  // Each side multiplies the other's public point by its own scalar; both products are i * r * G,
  // so one expected x serves for the two.
  g->meth->mul(g, &zi, &gr, &i);
  g->meth->mul(g, &zr, &gi, &r);
  for (const EC_JACOBIAN *z : {&zi, &zr}) {
    // Only x is wanted, so y is passed as null.
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, z, &x, nullptr));
    EXPECT_EQ(bytes(x), "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  }
}

// Eight threads' first use builds the shared table and the method once.
TEST(P256PortableMethodTest, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<const ec_nistp_meth *> seen(8);
  std::vector<const EC_METHOD *> meths(8);
  for (int i = 0; i < 8; i++) {
    // i is captured by value because the loop goes on changing it while threads run. Each thread
    // writes only its own element, and the vectors are read after the joins, so no lock is needed.
    threads.emplace_back([&, i] {
      seen[i] = p256_methods();
      meths[i] = EC_GFp_nistp256_method();
    });
  }
  for (auto &t : threads) t.join();
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(meths[i], meths[0]);
    EXPECT_EQ(seen[i]->felem_num_limbs, 4u);
  }
}

// The portable method's multiplications and field code with secret inputs under valgrind. The
// public two-scalar multiplication must be caught.
TEST(P256PortableConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(P256_PORTABLE_CT_CHECK);
  int status = 0;
  // Exit status 1 is reserved for valgrind's own reports: the checked program returns 2 for a
  // wrong result and 0 otherwise, so the two kinds of failure stay distinct.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out =
      kryptal_test::RunCommand(valgrind + "'" P256_PORTABLE_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  // The control run shows that marking a secret really leads to a report. Without it, a clean
  // first run could simply mean that nothing was being tracked.
  out = kryptal_test::RunCommand(valgrind + "'" P256_PORTABLE_CT_CHECK "' control 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace

}  // namespace p256_portable_test
