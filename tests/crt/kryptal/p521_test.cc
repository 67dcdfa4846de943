// The P-521 kernels and method: field arithmetic, doubling, the scalar multiplication's own
// routines and the multiplication itself on both processor forms, the generator table and the
// method's operations, checked against python3 integers.

#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include "../vrix-bignum/bignum_inv.h"
#include "../vrix-bignum/p521/p521.h"
#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "fipsmodule/ecdsa/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace p521_test {

namespace {

using W9 = std::array<uint64_t, 9>;
using Pt = std::array<uint64_t, 27>;

// Feeds the tests that compare kernels with python3. Such a test adds one text line per result,
// made of an operation name, the inputs in hex and the output, and calls Check once as its last
// step, so a new case has to be added before that call.
class P521Oracle : public kryptal_test::EcOracle {
 public:
  P521Oracle() : EcOracle("p521") {}
};

std::string Hex(const uint64_t *w, size_t n) { return kryptal_test::WordsHex(w, n); }
std::string Hex(const W9 &w) { return Hex(w.data(), 9); }
// A point takes three space-separated fields, X, Y and Z, so a "dbl" line carries six numbers
// after its name and a "jadd" line nine.
std::string PointHex(const uint64_t *p) {
  return Hex(p, 9) + " " + Hex(p + 9, 9) + " " + Hex(p + 18, 9);
}

// p = 2^521 - 1: eight full words hold bits 0 to 511 and 0x1ff holds bits 512 to 520. Words are
// least significant first throughout, and 2^521 counts as 1 modulo p, which the hand-worked
// results below rely on.
const W9 kP = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};
// The group order n. Its top word is also 0x1ff, so n lies above 2^520. That is why clearing bit
// 520 of a random 521-bit scalar is enough to put it below n.
const W9 kN = {0xbb6fb71e91386409ull, 0x3bb5c9b8899c47aeull, 0x7fcc0148f709a5d0ull,
               0x51868783bf2f966bull, 0xfffffffffffffffaull, ~0ull, ~0ull, ~0ull, 0x1ff};
// Bits 4, 9, 14 and so on up to 519 are set, which is the value 16 in each of 104 five-bit digits.
// The ladder test uses it to find the scalar at which k + kBias first reaches 2^520.
const W9 kBias = {0x0842108421084210ull, 0x1084210842108421ull, 0x2108421084210842ull,
                  0x4210842108421084ull, 0x8421084210842108ull, 0x0842108421084210ull,
                  0x1084210842108421ull, 0x2108421084210842ull, 0x84};

W9 Word(uint64_t v) { return {v, 0, 0, 0, 0, 0, 0, 0, 0}; }
// 2^b for b from 0 to 575; a larger b would index past the ninth word. Bit(520) sets bit 520 % 64
// = 8 of word 520 / 64 = 8, so that word becomes 0x100.
W9 Bit(int b) {
  W9 r{};
  r[b / 64] = 1ull << (b % 64);
  return r;
}
// Plain integer addition on nine words, with no reduction modulo p or n. The carry out of the last
// word is dropped, so the sum is modulo 2^576; 3n stays below 2^523 and fits.
W9 AddW(W9 a, const W9 &b) {
  unsigned __int128 c = 0;
  for (int i = 0; i < 9; i++) {
    c += (unsigned __int128)a[i] + b[i];
    a[i] = (uint64_t)c;
    c >>= 64;
  }
  return a;
}
// Plain integer subtraction modulo 2^576, so callers keep a >= b when they want the true
// difference.
W9 SubW(W9 a, const W9 &b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 9; i++) {
    const uint64_t d = a[i] - b[i] - borrow;
    // Must run before a[i] is overwritten, as it compares the old word. Equal words borrow again
    // only when a borrow came in: 0 - 0 - 1 wraps to all ones and passes the borrow on.
    borrow = (a[i] < b[i] || (a[i] == b[i] && borrow)) ? 1 : 0;
    a[i] = d;
  }
  return a;
}
W9 Random521(std::mt19937_64 &rng) {
  W9 a;
  for (auto &w : a) w = rng();
  // Keeps bits 512 to 520 of the top word, so the value is at most 2^521 - 1. That range includes
  // p itself, which the field kernels are expected to accept.
  a[8] &= 0x1ff;
  return a;
}

// Runs fn with the MULX form (where the processor has it) and the plain form, checks they
// agree and returns the plain form's result.
class Caps {
 public:
  // Copies the live feature word on construction and puts it back on destruction, so a test that
  // leaves early through an ASSERT does not pass its chosen form on to the next test.
  Caps() : saved_(OPENSSL_ia32cap_P[2]) {}
  ~Caps() { OPENSSL_ia32cap_P[2] = saved_; }
  // Reads the saved word, not the live one, so the answer stays the same after Mulx(false). Both
  // bits of 0x80100, bit 8 and bit 19, have to be set; one alone is not enough.
  bool HasMulx() const { return (saved_ & 0x80100) == 0x80100; }
  // Mulx(true) restores the saved word instead of setting bits, so it cannot switch on
  // instructions the processor lacks. Mulx(false) clears just the two bits and leaves the other
  // features alone.
  void Mulx(bool on) { OPENSSL_ia32cap_P[2] = on ? saved_ : (saved_ & ~0x80100u); }

 private:
  uint32_t saved_;
};

// Reads the live word, unlike Caps::HasMulx, so it turns false while a Caps object has the plain
// form selected. The kernel tests use it to guard direct calls to the MULX routines, which would
// fault on a processor without those instructions.
bool HasMulx() { return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100; }

// The generator as a 27-word point with Z = 1.
Pt Generator() {
  const EC_GROUP *g = EC_group_p521();
  Pt p{};
  // 72 bytes are nine 64-bit words, so X, Y and Z land at word offsets 0, 9 and 18, the layout the
  // kernels take.
  memcpy(p.data(), g->generator.jacobian.X.words, 72);
  memcpy(p.data() + 9, g->generator.jacobian.Y.words, 72);
  memcpy(p.data() + 18, g->generator.jacobian.Z.words, 72);
  return p;
}

// k G with a random Z, through the alt ladder (checked itself below).
Pt RandomPoint(std::mt19937_64 &rng) {
  W9 k = Random521(rng);
  // Clears bit 520, leaving k below 2^520 and therefore below n, so the ladder gets a scalar that
  // needs no reduction.
  k[8] &= 0xff;
  Pt r;
  p521_jscalarmul_alt(r.data(), k.data(), Generator().data());
  return r;
}

using Fn2 = void (*)(uint64_t *, const uint64_t *, const uint64_t *);
using Fn1 = void (*)(uint64_t *, const uint64_t *);

TEST(P521FieldTest, ArithmeticMatchesPythonOnBothFormsAndInPlace) {
  P521Oracle oracle;
  std::mt19937_64 rng(521);
  const W9 pm1 = SubW(kP, Word(1));
  // Pairs at the edges of the reduction. 5 + (p - 5) and (p - 1) + 1 sum to exactly p, (p - 1) + 2
  // passes it by one, 0 - 1 borrows, and 2^520 * 2 and 2^261 * 2^261 fold bits above 520 back to
  // the bottom.
  std::vector<std::pair<W9, W9>> pairs = {
      {kP, kP},          {Word(5), SubW(kP, Word(5))}, {pm1, Word(1)}, {Word(0), kP},
      {pm1, Word(2)},    {Word(0), Word(1)},           {kP, Word(0)},  {kP, Word(1)},
      {pm1, pm1},        {Bit(520), Word(2)},          {Bit(261), Bit(261)}};
  for (int i = 0; i < 60; i++) pairs.push_back({Random521(rng), Random521(rng)});
  const W9 x0 = Random521(rng);
  // Equal random operands, so the subtraction has to produce zero from a value that is neither 0
  // nor p.
  pairs.push_back({x0, x0});
  // With a twin, "two" is the MULX kernel and "twin" the plain one, so "two" may run only behind
  // HasMulx. Without a twin, "two" is the one form there is and runs on every processor.
  struct Op {
    const char *name;
    Fn2 two;
    Fn2 twin;
  };
  const Op ops2[] = {{"add", bignum_add_p521, nullptr},
                     {"sub", bignum_sub_p521, nullptr},
                     {"mul", bignum_mul_p521, bignum_mul_p521_alt},
                     {"mul", p521_jscalarmul_mul_p521, p521_jscalarmul_alt_mul_p521}};
  for (const auto &[x, y] : pairs) {
    for (const Op &op : ops2) {
      W9 z, zi = x;
      if (op.twin != nullptr) {
        op.twin(z.data(), x.data(), y.data());
        if (HasMulx()) {
          W9 zx;
          op.two(zx.data(), x.data(), y.data());
          EXPECT_EQ(zx, z) << op.name;
          W9 zxi = x;
          op.two(zxi.data(), zxi.data(), y.data());
          EXPECT_EQ(zxi, z) << op.name << " in place (MULX)";
          // The output now overlaps the second operand instead of the first. A kernel that stored
          // result words before it had finished reading y would pass the case above and fail here.
          zxi = y;
          op.two(zxi.data(), x.data(), zxi.data());
          EXPECT_EQ(zxi, z) << op.name << " over y (MULX)";
        }
        op.twin(zi.data(), zi.data(), y.data());
      } else {
        op.two(z.data(), x.data(), y.data());
        op.two(zi.data(), zi.data(), y.data());
      }
      EXPECT_EQ(zi, z) << op.name << " in place";
      // The oracle sees the plain result, or the sole form's for add and sub. The MULX result has
      // been compared with the same z, so the oracle's verdict covers it too.
      oracle.Add(std::string(op.name) + " " + Hex(x) + " " + Hex(y) + " " + Hex(z));
    }
    W9 z, zx;
    bignum_sqr_p521_alt(z.data(), x.data());
    if (HasMulx()) {
      bignum_sqr_p521(zx.data(), x.data());
      EXPECT_EQ(zx, z);
      p521_jscalarmul_sqr_p521(zx.data(), x.data());
      EXPECT_EQ(zx, z);
    }
    // The ladders carry their own copies of the field routines, so these are called directly as
    // well; a mistake in a copy would not show in the public kernel's results.
    p521_jscalarmul_alt_sqr_p521(zx.data(), x.data());
    EXPECT_EQ(zx, z);
    oracle.Add("sqr " + Hex(x) + " " + Hex(z));
    // A product of one value with itself, through one pointer, is its square on both forms.
    W9 xx;
    bignum_mul_p521_alt(xx.data(), x.data(), x.data());
    EXPECT_EQ(xx, z) << "x x";
    if (HasMulx()) {
      bignum_mul_p521(xx.data(), x.data(), x.data());
      EXPECT_EQ(xx, z) << "x x (MULX)";
      xx = x;
      bignum_sqr_p521(xx.data(), xx.data());
      EXPECT_EQ(xx, z) << "sqr in place (MULX)";
    }
    W9 in = x;
    bignum_sqr_p521_alt(in.data(), in.data());
    EXPECT_EQ(in, z) << "sqr in place";
    bignum_neg_p521(z.data(), x.data());
    oracle.Add("neg " + Hex(x) + " " + Hex(z));
  }
  // The fixed cases' exact words, beside the oracle.
  W9 z;
  bignum_add_p521(z.data(), kP.data(), kP.data());
  // p + p = 2p, and taking p away once leaves p, not 0. The expected words pin this down: an
  // operand equal to p is not fully reduced by the addition.
  EXPECT_EQ(z, kP);
  bignum_add_p521(z.data(), pm1.data(), Word(2).data());
  // (p - 1) + 2 = p + 1, which reduces to 1.
  EXPECT_EQ(z, Word(1));
  bignum_sub_p521(z.data(), Word(0).data(), Word(1).data());
  // 0 - 1 is negative, so p is added back and gives p - 1.
  EXPECT_EQ(z, pm1);
  bignum_sub_p521(z.data(), kP.data(), Word(0).data());
  // Subtracting zero does not borrow, so p comes back as p instead of being reduced to 0.
  EXPECT_EQ(z, kP);
  bignum_neg_p521(z.data(), kP.data());
  // p - p = 0, so negating the unreduced form of zero gives the reduced one.
  EXPECT_EQ(z, Word(0));
  bignum_mul_p521_alt(z.data(), Bit(520).data(), Word(2).data());
  // 2^520 * 2 = 2^521, which is p + 1 and so reduces to 1.
  EXPECT_EQ(z, Word(1));
  bignum_sqr_p521_alt(z.data(), Bit(261).data());
  // 2^261 squared is 2^522 = 2 * 2^521, which reduces to 2.
  EXPECT_EQ(z, Word(2));
  bignum_sqr_p521_alt(z.data(), kP.data());
  // Unlike the addition, squaring has to return a fully reduced value here: the multiple of p
  // comes out as 0, not as p.
  EXPECT_EQ(z, Word(0));
  oracle.Check("field");
}

TEST(P521FieldTest, ByteConversions) {
  uint8_t buf[70];
  // The buffer is four bytes longer than an encoding, and the 0xAB fill in those bytes shows
  // whether a store ran past byte 65, for instance by writing the ninth word whole.
  memset(buf, 0xAB, sizeof(buf));
  bignum_tolebytes_p521(buf, kP.data());
  for (int i = 0; i < 65; i++) EXPECT_EQ(buf[i], 0xFF) << i;
  // 521 bits are 65 full bytes and one bit. In little-endian order p is therefore 65 bytes of 0xFF
  // followed by 0x01.
  EXPECT_EQ(buf[65], 0x01);
  for (int i = 66; i < 70; i++) EXPECT_EQ(buf[i], 0xAB) << "byte " << i << " touched";
  memset(buf, 0xFF, 66);
  W9 z;
  bignum_fromlebytes_p521(z.data(), buf);
  for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], ~0ull);
  // The decoder takes all 16 bits of the last two bytes and neither masks to 521 bits nor reduces.
  // A caller that needs a value below p has to check the range itself.
  EXPECT_EQ(z[8], 0xFFFFu);
  std::mt19937_64 rng(7);
  const W9 x = Random521(rng);
  bignum_tolebytes_p521(buf, x.data());
  bignum_fromlebytes_p521(z.data(), buf);
  EXPECT_EQ(z, x);
}

TEST(P521PointTest, DoublingMatchesPythonAndItsPrivateCopy) {
  P521Oracle oracle;
  std::mt19937_64 rng(9);
  const W9 pm1 = SubW(kP, Word(1));
  std::vector<Pt> inputs;
  for (int i = 0; i < 6; i++) inputs.push_back(RandomPoint(rng));
  inputs.push_back(Generator());
  // Inputs whose results can be worked out by hand: all zeros, (1, 1, 0), then p and p - 1 in all
  // three coordinates. The order must match that of "want" below.
  std::vector<Pt> specials(4);
  specials[0].fill(0);
  specials[1].fill(0);
  specials[1][0] = 1;
  specials[1][9] = 1;  // (1, 1, 0)
  for (int c = 0; c < 3; c++) {
    memcpy(specials[2].data() + 9 * c, kP.data(), 72);
    memcpy(specials[3].data() + 9 * c, pm1.data(), 72);
  }
  // Runs before the special points are appended, so the oracle gets just the random points and the
  // generator; the special ones are compared with exact words instead.
  for (const Pt &in : inputs) {
    Pt out;
    p521_jdouble_alt(out.data(), in.data());
    oracle.Add("dbl " + PointHex(in.data()) + " " + PointHex(out.data()));
  }
  Pt want[4];
  want[0].fill(0);
  want[1] = specials[1];
  // Coordinates equal to p stand for zero, so this result has to be the same all-zero words as for
  // the first special input.
  want[2].fill(0);
  want[3].fill(0);
  // The input is (-1, -1, -1). With a = -3 the slope term 3(X - Z^2)(X + Z^2) = 3 * (-2) * 0
  // vanishes, so X' = 8XY^2 taken negatively = 8, Y' = -8Y^4 = -8, stored as p - 8, and Z' = 2YZ =
  // 2.
  want[3][0] = 8;
  memcpy(want[3].data() + 9, SubW(kP, Word(8)).data(), 72);
  want[3][18] = 2;
  inputs.insert(inputs.end(), specials.begin(), specials.end());
  for (size_t i = 0; i < inputs.size(); i++) {
    const Pt &in = inputs[i];
    Pt a, b, c, d;
    p521_jdouble_alt(a.data(), in.data());
    // The ladder's private doubling has to agree word for word with the public one, not merely
    // describe the same point, so the arrays are compared directly.
    p521_jscalarmul_alt_jdouble(c.data(), in.data());
    EXPECT_EQ(c, a) << "private doubling " << i;
    if (HasMulx()) {
      p521_jdouble(b.data(), in.data());
      EXPECT_EQ(b, a) << i;
      p521_jscalarmul_jdouble(d.data(), in.data());
      EXPECT_EQ(d, a) << i;
    }
    Pt alias = in;
    p521_jdouble_alt(alias.data(), alias.data());
    EXPECT_EQ(alias, a) << "in place " << i;
    // The special points are the last four inputs, so subtracting size - 4 maps their positions to
    // 0 to 3 in "want". Points added after them would break this mapping.
    if (i >= inputs.size() - 4) {
      EXPECT_EQ(a, want[i - (inputs.size() - 4)]) << i;
    }
  }
  oracle.Check("double");
}

TEST(P521PointTest, PrivateAdditionAndReductions) {
  P521Oracle oracle;
  std::mt19937_64 rng(11);
  // Reductions modulo p and n, including all-ones nine-word values.
  std::vector<W9> xs = {kP, Bit(520), SubW(kP, Word(1)), kN, SubW(kN, Word(1)), AddW(kN, kN)};
  W9 ones;
  ones.fill(~0ull);
  xs.push_back(ones);
  xs.push_back(AddW(kP, Word(1)));  // 2^521
  for (int i = 0; i < 20; i++) {
    W9 r;
    // Fills all 576 bits without a mask, since the reductions take any nine-word value and not
    // just 521-bit ones.
    for (auto &w : r) w = rng();
    xs.push_back(r);
  }
  for (const W9 &x : xs) {
    W9 a, b;
    p521_jscalarmul_alt_reduce_p521(a.data(), x.data());
    oracle.Add("redp " + Hex(x) + " " + Hex(a));
    if (HasMulx()) {
      p521_jscalarmul_reduce_p521(b.data(), x.data());
      EXPECT_EQ(b, a);
    }
    p521_jscalarmul_alt_reduce_n521(a.data(), x.data());
    oracle.Add("redn " + Hex(x) + " " + Hex(a));
    if (HasMulx()) {
      p521_jscalarmul_reduce_n521(b.data(), x.data());
      EXPECT_EQ(b, a);
    }
  }
  W9 r;
  p521_jscalarmul_alt_reduce_p521(r.data(), ones.data());
  // All ones is 2^576 - 1. As 576 = 521 + 55 and 2^521 counts as 1, this reduces to 2^55 - 1.
  EXPECT_EQ(r, SubW(Bit(55), Word(1)));

  // Pairs an addition routine with its processor requirement, so one loop body can test both and
  // skip the MULX one where it cannot run.
  struct Form {
    void (*add)(uint64_t *, const uint64_t *, const uint64_t *);
    bool needs_mulx;
  };
  const Form forms[] = {{p521_jscalarmul_alt_jadd, false}, {p521_jscalarmul_jadd, true}};
  for (const Form &f : forms) {
    if (f.needs_mulx && !HasMulx()) continue;
    const Pt P = RandomPoint(rng), Q = RandomPoint(rng);
    Pt out;
    f.add(out.data(), P.data(), Q.data());
    oracle.Add("jadd " + PointHex(P.data()) + " " + PointHex(Q.data()) + " " +
               PointHex(out.data()));
    Pt alias = P;
    f.add(alias.data(), alias.data(), Q.data());
    EXPECT_EQ(alias, out) << "output over p1";
    alias = Q;
    f.add(alias.data(), P.data(), alias.data());
    EXPECT_EQ(alias, out) << "output over p2";
    // Infinity (junk X and Y) on either side gives the other point's words.
    Pt inf = RandomPoint(rng);
    memset(inf.data() + 18, 0, 72);
    f.add(out.data(), inf.data(), Q.data());
    // Infinity is recognised by Z = 0 alone, as X and Y are random here. The result has to be Q's
    // exact words, not another representation of the same point.
    EXPECT_EQ(out, Q);
    f.add(out.data(), P.data(), inf.data());
    EXPECT_EQ(out, P);
    // A second infinity with different X and Y. When both inputs are infinity the sum is all
    // zeros, so neither point's leftover coordinates may reach the output.
    Pt inf2 = P;
    memset(inf2.data() + 18, 0, 72);
    f.add(out.data(), inf.data(), inf2.data());
    Pt zero{};
    EXPECT_EQ(out, zero);
    // P + (-P): Z = 0; P + P, and P plus another representation of P: all zeros.
    Pt negP = P;
    W9 y;
    memcpy(y.data(), P.data() + 9, 72);
    bignum_neg_p521(negP.data() + 9, y.data());
    f.add(out.data(), P.data(), negP.data());
    // Only Z is checked, because Z = 0 already means infinity and the test sets no expectation for
    // X and Y.
    for (int i = 18; i < 27; i++) EXPECT_EQ(out[i], 0u);
    f.add(out.data(), P.data(), P.data());
    // The private addition has no doubling case: equal inputs give all zeros, not 2P. Code that
    // calls it has to keep equal points away or handle them separately, unlike the method's add
    // slot, which does double.
    EXPECT_EQ(out, zero);
  }
  oracle.Check("add");
}

TEST(P521LadderTest, ScalarMultiplicationMatchesPythonOnBothForms) {
  P521Oracle oracle;
  std::mt19937_64 rng(13);
  W9 ones;
  ones.fill(~0ull);
  const W9 top = Bit(520);
  // b1 = 2^520 - kBias - 1, so b1 + kBias is 2^520 - 1, the largest value below bit 520. The next
  // scalar, b1 + 1, makes the sum exactly 2^520.
  const W9 b1 = SubW(SubW(top, kBias), Word(1));
  // Besides the b1 pair, the list has multiples of n and their neighbours, the full 576-bit value,
  // and both sides of 2^520. With kBias added, 17 makes its lowest five-bit digit 17 + 16 = 33,
  // which carries into the next digit.
  std::vector<W9> scalars = {Word(0), kN, AddW(AddW(kN, kN), kN), Word(1), AddW(kN, Word(1)),
                             SubW(kN, Word(1)), ones, b1, AddW(b1, Word(1)),
                             SubW(top, Word(1)), top, Word(2), Word(17)};
  for (int i = 0; i < 4; i++) {
    W9 s;
    for (auto &w : s) w = rng();
    // These scalars use all 576 bits, so they are usually far above n and have to be reduced. The
    // last one is taken again below as k.
    scalars.push_back(s);
  }
  const Pt P = RandomPoint(rng);
  Pt zero{};
  for (const W9 &k : scalars) {
    Pt out, outx;
    p521_jscalarmul_alt(out.data(), k.data(), P.data());
    if (HasMulx()) {
      p521_jscalarmul(outx.data(), k.data(), P.data());
      EXPECT_EQ(outx, out);
    }
    oracle.Add("smul " + Hex(k) + " " + PointHex(P.data()) + " " + PointHex(out.data()));
  }
  // Exact words: 0, n and 3n give zeros; 1 and n + 1 give P; n - 1 gives (X, p - Y, Z).
  Pt out;
  // The result must be nine zero words for X and Y too, not just Z = 0. n and 3n show that
  // unreduced multiples of the order count as zero.
  for (const W9 &k : {Word(0), kN, AddW(AddW(kN, kN), kN)}) {
    p521_jscalarmul_alt(out.data(), k.data(), P.data());
    EXPECT_EQ(out, zero);
  }
  for (const W9 &k : {Word(1), AddW(kN, Word(1))}) {
    p521_jscalarmul_alt(out.data(), k.data(), P.data());
    // The words are P's own, with the same Z. n + 1 reduces to 1, so it takes the same result.
    EXPECT_EQ(out, P);
  }
  p521_jscalarmul_alt(out.data(), SubW(kN, Word(1)).data(), P.data());
  Pt negP = P;
  W9 y;
  memcpy(y.data(), P.data() + 9, 72);
  bignum_neg_p521(negP.data() + 9, y.data());
  // (n - 1)P = -P. Negating a Jacobian point changes Y alone, so X and Z keep their words and Y
  // becomes p - Y.
  EXPECT_EQ(out, negP);
  // A point at infinity gives zeros; X + p in place of X gives the same result.
  Pt inf = P;
  memset(inf.data() + 18, 0, 72);
  const W9 k = scalars.back();
  p521_jscalarmul_alt(out.data(), k.data(), inf.data());
  EXPECT_EQ(out, zero);
  Pt want, shifted = P;
  p521_jscalarmul_alt(want.data(), k.data(), P.data());
  W9 x;
  memcpy(x.data(), P.data(), 72);
  // X is below p, so X + p is below 2^522 and fits in nine words. It is the same field element in
  // unreduced form, and the output words must not depend on which form came in.
  x = AddW(x, kP);
  memcpy(shifted.data(), x.data(), 72);
  p521_jscalarmul_alt(out.data(), k.data(), shifted.data());
  EXPECT_EQ(out, want);
  oracle.Add("smul " + Hex(k) + " " + PointHex(shifted.data()) + " " + PointHex(out.data()));
  // Output over the point and over the scalar.
  Pt alias = P;
  p521_jscalarmul_alt(alias.data(), k.data(), alias.data());
  EXPECT_EQ(alias, want);
  if (HasMulx()) {
    alias = P;
    p521_jscalarmul(alias.data(), k.data(), alias.data());
    EXPECT_EQ(alias, want);
  }
  oracle.Check("ladder");
}

// Walks 27 groups of 16 entries, 432 points in all, and sends each with its two indices to the
// oracle, so an entry stored in the wrong place is caught as well as a wrong value.
TEST(P521GeneratorTableTest, EveryEntryIsItsGeneratorMultiple) {
  P521Oracle oracle;
  const ec_nistp_meth *m = p521_methods();
  for (int i = 0; i < 27; i++) {
    for (int t = 0; t < 16; t++) {
      // An entry is 18 words, x then y, with no Z, so the points are affine. Group 2, entry 3 is
      // entry 2 * 16 + 3 = 35 and begins at word 630.
      const BN_ULONG *e = m->g_pre_comp + (i * 16 + t) * 18;
      char idx[32];
      // Both indices are written in hex, so group 26 goes out as 1a.
      snprintf(idx, sizeof(idx), "%x %x", i, t);
      oracle.Add("table " + std::string(idx) + " " + Hex(e, 9) +
                 " " + Hex(e + 9, 9));
    }
  }
  oracle.Check("table");
}

// Takes errors off the queue, oldest first, until it is empty, so a second call returns nothing
// new. Tests clear the queue beforehand so that leftovers do not count.
std::vector<uint32_t> Errors() {
  std::vector<uint32_t> out;
  uint32_t e;
  while ((e = ERR_get_error()) != 0) out.push_back(e);
  return out;
}

// Copies the words as they are, without reducing modulo n, so callers pass values below n. The
// memset gives any bytes of the structure beyond the 72 copied a known value.
EC_SCALAR ScalarOf(const W9 &w) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  memcpy(s.words, w.data(), 72);
  return s;
}

TEST(P521MethodTest, SlotsAndTable) {
  const EC_GROUP *g = EC_group_p521();
  ASSERT_EQ(g->meth, EC_GFp_nistp521_method());
  const ec_nistp_meth *m = p521_methods();
  EXPECT_EQ(m->felem_num_limbs, 9u);
  EXPECT_EQ(m->felem_num_bits, 521u);
  EXPECT_EQ(W9({m->felem_one[0], m->felem_one[1], m->felem_one[2], m->felem_one[3],
                m->felem_one[4], m->felem_one[5], m->felem_one[6], m->felem_one[7],
                m->felem_one[8]}),
            Word(1));
  // The generator is plain: Z = 1.
  EXPECT_EQ(g->generator.jacobian.Z.words[0], 1u);
  for (int i = 1; i < 9; i++) EXPECT_EQ(g->generator.jacobian.Z.words[i], 0u);
  // These slots are deliberately empty in the expected method table. The calls below check that
  // the generic entry points refuse such operations instead of calling through a null pointer.
  EXPECT_EQ(g->meth->jacobian_to_affine_batch, nullptr);
  EXPECT_EQ(g->meth->mul_batch, nullptr);
  EXPECT_EQ(g->meth->mul_public_batch, nullptr);
  EXPECT_EQ(g->meth->init_precomp, nullptr);
  EXPECT_EQ(g->meth->mul_precomp, nullptr);
  EXPECT_EQ(g->meth->felem_reduce, nullptr);
  EXPECT_EQ(g->meth->felem_exp, nullptr);
  const EC_JACOBIAN *G = &g->generator.jacobian;
  EC_SCALAR k = ScalarOf(Word(3));
  EC_JACOBIAN r;
  EC_PRECOMP comb;
  EC_AFFINE aff;
  ERR_clear_error();
  EXPECT_FALSE(ec_jacobian_to_affine_batch(g, &aff, G, 1));
  EXPECT_FALSE(ec_point_mul_scalar_batch(g, &r, G, &k, G, &k, nullptr, nullptr));
  EXPECT_FALSE(ec_point_mul_scalar_public_batch(g, &r, &k, G, &k, 1));
  EXPECT_FALSE(ec_init_precomp(g, &comb, G));
  EXPECT_FALSE(ec_point_mul_scalar_precomp(g, &r, &comb, &k, nullptr, nullptr, nullptr, nullptr));
  // Five refused calls must leave exactly five copies of the same error, so a call that failed
  // silently or reported twice would show up in the count.
  EXPECT_EQ(Errors(), std::vector<uint32_t>(5, 0x0F000042));
}

TEST(P521MethodTest, FieldSlotsConversionsAndBytes) {
  const EC_GROUP *g = EC_group_p521();
  const W9 pm1 = SubW(kP, Word(1));
  EC_FELEM a, r;
  memset(&a, 0, sizeof(a));
  memcpy(a.words, pm1.data(), 72);
  Caps caps;
  for (bool mulx : {false, true}) {
    if (mulx && !caps.HasMulx()) continue;
    caps.Mulx(mulx);
    // The 0x5A fill makes any result word the slot leaves unwritten differ from the expected
    // value.
    memset(&r, 0x5A, sizeof(r));
    ec_GFp_nistp521_felem_mul(g, &r, &a, &a);
    // (p - 1)^2 = (-1)^2 = 1 modulo p, which needs a full-width product and a complete reduction.
    EXPECT_EQ(W9({r.words[0], r.words[1], r.words[2], r.words[3], r.words[4], r.words[5],
                  r.words[6], r.words[7], r.words[8]}),
              Word(1));
    memset(&r, 0x5A, sizeof(r));
    EC_FELEM zero;
    memset(&zero, 0, sizeof(zero));
    g->meth->felem_sqr(g, &r, &zero);
    for (int i = 0; i < 9; i++) EXPECT_EQ(r.words[i], 0u);
  }
  // One encodes as 65 zeros and 01; 2^521 - 1 and 65 bytes do not decode.
  uint8_t bytes[66];
  size_t len = 0;
  // The method's encoding is big-endian, so the value 1 ends up in byte 65. The
  // bignum_tolebytes_p521 kernel uses the opposite byte order.
  g->meth->felem_to_bytes(g, bytes, &len, &g->generator.jacobian.Z);
  ASSERT_EQ(len, 66u);
  for (int i = 0; i < 65; i++) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[65], 1);
  memset(bytes, 0xFF, sizeof(bytes));
  // 01 followed by 65 bytes of FF is p in big-endian form, the smallest value that has to be
  // refused. The second call fails on its length, 65 instead of 66.
  bytes[0] = 0x01;
  ERR_clear_error();
  EXPECT_FALSE(g->meth->felem_from_bytes(g, &r, bytes, 66));
  EXPECT_FALSE(g->meth->felem_from_bytes(g, &r, bytes, 65));
  EXPECT_EQ(Errors(), std::vector<uint32_t>(2, 0x0F000080));
  // Affine conversion: (X, Y, 0) fails, (X, Y, 1) gives X, Y.
  EC_JACOBIAN P = g->generator.jacobian;
  EC_FELEM x, y;
  memset(&x, 0x77, sizeof(x));
  memset(&y, 0x77, sizeof(y));
  // With Z = 1 the division by Z^2 and Z^3 changes nothing, so x and y must equal the stored words
  // exactly.
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &P, &x, &y));
  EXPECT_EQ(0, memcmp(x.words, P.X.words, 72));
  EXPECT_EQ(0, memcmp(y.words, P.Y.words, 72));
  // Z = 0 is the point at infinity, which has no affine coordinates, so the slot must fail and
  // leave one error.
  memset(&P.Z, 0, sizeof(P.Z));
  ERR_clear_error();
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &P, &x, &y));
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x0F000077});
}

TEST(P521MethodTest, MultiplicationsMatchPythonOnBothForms) {
  P521Oracle oracle;
  const EC_GROUP *g = EC_group_p521();
  std::mt19937_64 rng(17);
  Caps caps;
  // Different routes to one point give different Z, so results are turned into affine text before
  // they are compared between forms or sent to the oracle.
  const auto affine = [&](const EC_JACOBIAN &p) {
    EC_FELEM x, y;
    memset(&x, 0x33, sizeof(x));
    memset(&y, 0x33, sizeof(y));
    EXPECT_TRUE(g->meth->point_get_affine_coordinates(g, &p, &x, &y));
    // Nine words written, the ninth below 2^16.
    EXPECT_LT(x.words[8], 1ull << 16);
    EXPECT_LT(y.words[8], 1ull << 16);
    return Hex(x.words, 9) + " " + Hex(y.words, 9);
  };
  std::vector<W9> ks = {Word(1), Word(2), SubW(kN, Word(1)), SubW(kN, Word(2))};
  for (int i = 0; i < 3; i++) {
    W9 k = Random521(rng);
    // Keeps the random scalars below 2^520 and so below n, as ScalarOf does not reduce.
    k[8] &= 0xff;
    ks.push_back(k);
  }
  for (const W9 &kw : ks) {
    const EC_SCALAR k = ScalarOf(kw);
    std::string base, mul, pub, dbl, add;
    // The plain form goes first because its results fill the strings that the MULX pass compares
    // itself with.
    for (bool mulx : {false, true}) {
      if (mulx && !caps.HasMulx()) continue;
      caps.Mulx(mulx);
      EC_JACOBIAN r1, r2, r3, r4, r5;
      g->meth->mul_base(g, &r1, &k);
      g->meth->mul(g, &r2, &g->generator.jacobian, &k);
      EC_SCALAR zero = ScalarOf(Word(0));
      // mul_public adds a multiple of the generator to a multiple of the given point. Passing zero
      // for one scalar and then for the other checks each half alone, and both must give kG.
      g->meth->mul_public(g, &r3, &zero, &g->generator.jacobian, &k);
      EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r1, &r2));
      EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r1, &r3));
      g->meth->mul_public(g, &r3, &k, &g->generator.jacobian, &zero);
      EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r1, &r3));
      g->meth->dbl(g, &r4, &r1);
      g->meth->add(g, &r5, &r1, &r1);  // equal inputs: the shared addition doubles
      EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r4, &r5));
      // Adds G to 2kG, giving (2k + 1)G, a sum of two different points. For k = 1 that is 2G + G =
      // 3G.
      g->meth->add(g, &r5, &r4, &g->generator.jacobian);
      const std::string b = affine(r1), d = affine(r4), a = affine(r5);
      if (!mulx) {
        base = b;
        dbl = d;
        add = a;
      } else {
        EXPECT_EQ(b, base);
        EXPECT_EQ(d, dbl);
        EXPECT_EQ(a, add);
      }
    }
    // Puts the saved feature word back before the next scalar; it does not force MULX on where it
    // was absent.
    caps.Mulx(true);
    oracle.Add("ling " + Hex(kw) + " " + base);
    // 2k + 1 can exceed n: for k = n - 1 it is 2n - 1, which stands for -1. It goes to the oracle
    // unreduced, as it still fits in nine words.
    W9 k2 = AddW(AddW(kw, kw), Word(1));
    oracle.Add("ling " + Hex(k2) + " " + add);
  }
  oracle.Check("method");
}

TEST(P521ConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(P521_CT_CHECK);
  int status = 0;
  // Makes valgrind exit with 1 when it has reported an error. The checked program itself returns 0
  // or 2, so the status tells a memcheck report from a wrong result.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out = kryptal_test::RunCommand(valgrind + "'" P521_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  out = kryptal_test::RunCommand(valgrind + "'" P521_CT_CHECK "' control 2>&1", &status);
  // In control mode the program returns 0 by itself, so an exit status of 1 has to come from
  // valgrind. This shows that the marking of secrets works; without it, a clean first run would
  // prove little.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path &path) { return kryptal_test::ReadFile(path); }

using kryptal_test::TextBytes;

using kryptal_test::Sh;

// openssl's keys, ECDH and SHA-512 signatures against ours, on both processor forms.
TEST(P521EndToEndTest, OpenSSLKeysAgreementAndSignaturesOnBothForms) {
  auto dir = kryptal_test::TempDir("p521_openssl");
  const std::string a = (dir / "a.pem").string(), b = (dir / "b.pem").string(),
                    apub = (dir / "apub.pem").string(), bpub = (dir / "bpub.pem").string(),
                    msg = (dir / "msg").string();
  Sh("openssl ecparam -name secp521r1 -genkey -noout -out '" + a + "'");
  Sh("openssl ecparam -name secp521r1 -genkey -noout -out '" + b + "'");
  Sh("openssl ec -in '" + a + "' -pubout -out '" + apub + "'");
  Sh("openssl ec -in '" + b + "' -pubout -out '" + bpub + "'");
  const std::string at = Sh("openssl ec -in '" + a + "' -text -noout");
  const std::string bt = Sh("openssl ec -in '" + b + "' -text -noout");
  const std::string act = Sh("openssl ec -in '" + a + "' -text -noout -conv_form compressed");
  const std::vector<uint8_t> apriv = TextBytes(at, "priv:"), apub_bytes = TextBytes(at, "pub:"),
                             bpub_bytes = TextBytes(bt, "pub:"),
                             acompressed = TextBytes(act, "pub:");
  // An uncompressed point is one format byte and two 66-byte coordinates, 133 bytes. The
  // compressed one is a format byte and X alone, 67 bytes.
  ASSERT_EQ(apub_bytes.size(), 133u);
  ASSERT_EQ(acompressed.size(), 67u);
  Sh("openssl pkeyutl -derive -inkey '" + a + "' -peerkey '" + bpub + "' -out '" +
     (dir / "shared").string() + "'");
  const std::vector<uint8_t> shared = ReadBytes(dir / "shared");
  ASSERT_EQ(shared.size(), 66u);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // openssl opens the file. The text has to stay equal to "text" below, which is hashed here in
  // the process.
  std::ofstream(msg, std::ios::binary) << "P-521 end to end";
  Sh("openssl dgst -sha512 -sign '" + a + "' -out '" + (dir / "theirs.der").string() + "' '" +
     msg + "'");
  const std::vector<uint8_t> theirs = ReadBytes(dir / "theirs.der");
  uint8_t digest[64];
  const std::string text = "P-521 end to end";
  SHA512(reinterpret_cast<const uint8_t *>(text.data()), text.size(), digest);

  const EC_GROUP *g = EC_group_p521();
  Caps caps;
  for (bool mulx : {false, true}) {
    if (mulx && !caps.HasMulx()) continue;
    SCOPED_TRACE(mulx);
    caps.Mulx(mulx);
    EC_KEY *key = EC_KEY_new_by_curve_name(NID_secp521r1);
    BIGNUM *d = BN_bin2bn(apriv.data(), apriv.size(), nullptr);
    EC_POINT *pub = EC_POINT_new(g), *peer = EC_POINT_new(g), *comp = EC_POINT_new(g);
    // With the point and its scalar null, this computes d times the generator, which must
    // reproduce the public key openssl derived from the same private key.
    ASSERT_TRUE(EC_POINT_mul(g, pub, d, nullptr, nullptr, nullptr));
    uint8_t enc[133];
    ASSERT_EQ(EC_POINT_point2oct(g, pub, POINT_CONVERSION_UNCOMPRESSED, enc, sizeof(enc),
                                 nullptr),
              133u);
    EXPECT_EQ(kryptal_test::Hex(enc, 133), kryptal_test::Hex(apub_bytes)) << "priv G = pub";
    ASSERT_TRUE(EC_POINT_oct2point(g, comp, acompressed.data(), acompressed.size(), nullptr));
    // The compressed key holds X and the parity of Y, so decoding it has to take a square root and
    // pick the right sign to match pub.
    EXPECT_EQ(EC_POINT_cmp(g, comp, pub, nullptr), 0) << "compressed key";
    ASSERT_TRUE(EC_KEY_set_private_key(key, d));
    ASSERT_TRUE(EC_KEY_set_public_key(key, pub));
    ASSERT_TRUE(EC_POINT_oct2point(g, peer, bpub_bytes.data(), bpub_bytes.size(), nullptr));
    uint8_t out[66];
    size_t len = sizeof(out);
    // Combines our private key with openssl's second public key. The expected secret, made by
    // openssl from the same pair, is the 66-byte X coordinate.
    ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, peer, key));
    EXPECT_EQ(kryptal_test::Hex(out, len), kryptal_test::Hex(shared)) << "ECDH";
    EXPECT_TRUE(ECDSA_verify(0, digest, sizeof(digest), theirs.data(), theirs.size(), key));
    // ECDSA_size gives the largest possible DER length. The real one varies with r and s, so the
    // buffer is cut to sig_len afterwards, or trailing bytes would end up in the file.
    std::vector<uint8_t> sig(ECDSA_size(key));
    unsigned sig_len = 0;
    ASSERT_TRUE(ECDSA_sign(0, digest, sizeof(digest), sig.data(), &sig_len, key));
    sig.resize(sig_len);
    const auto ours = dir / (mulx ? "ours_mulx.der" : "ours_plain.der");
    std::ofstream(ours, std::ios::binary).write(reinterpret_cast<const char *>(sig.data()),
                                                sig.size());
    // The signature is judged by openssl rather than by our own verifier, so an error shared by
    // our signing and verifying could not hide.
    const std::string verified = Sh("openssl dgst -sha512 -verify '" + apub + "' -signature '" +
                                    ours.string() + "' '" + msg + "'");
    EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;
    EC_POINT_free(pub);
    EC_POINT_free(peer);
    EC_POINT_free(comp);
    BN_free(d);
    EC_KEY_free(key);
  }
}

// Builds a key from a hex private scalar, deriving the public point as d times the generator. The
// caller owns the result and releases it with EC_KEY_free.
EC_KEY *P521Key(const char *d_hex) {
  EC_KEY *key = EC_KEY_new_by_curve_name(NID_secp521r1);
  BIGNUM *d = nullptr;
  EXPECT_TRUE(BN_hex2bn(&d, d_hex));
  const EC_GROUP *g = EC_KEY_get0_group(key);
  EC_POINT *pub = EC_POINT_new(g);
  EXPECT_TRUE(EC_POINT_mul(g, pub, d, nullptr, nullptr, nullptr));
  EXPECT_TRUE(EC_KEY_set_private_key(key, d));
  EXPECT_TRUE(EC_KEY_set_public_key(key, pub));
  // The key holds its own copies of the point and the scalar, so the local ones can be freed here.
  EC_POINT_free(pub);
  BN_free(d);
  return key;
}

std::string PublicHex(const EC_KEY *key) {
  uint8_t pub[133];
  EXPECT_EQ(EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                               POINT_CONVERSION_UNCOMPRESSED, pub, sizeof(pub), nullptr),
            133u);
  // Skips the format byte and returns X and Y as 264 hex digits, the form in which the expected
  // public keys are written.
  return kryptal_test::Hex(pub + 1, 132);
}

// Brings a fixed-width published number to the form BNHex results are compared in: "0050CB"
// becomes "50cb". The last digit is kept, so zero stays "0".
std::string Lower(std::string s) {
  for (auto &c : s) c = static_cast<char>(tolower(c));
  while (s.size() > 1 && s[0] == '0') s.erase(0, 1);
  return s;
}

// RFC 5903's P-521 exchange and RFC 6979's P-521 key with its deterministic signatures of
// "sample" and "test" under SHA-224 to SHA-512, signed with the published nonces, on both
// processor forms.
TEST(P521EndToEndTest, PublishedVectorsOnBothForms) {
  // The three public points are computed here, before the loop selects a form, so inside the loop
  // they are encoded and used but not derived again.
  EC_KEY *ini = P521Key(
      "0037ADE9319A89F4DABDB3EF411AACCCA5123C61ACAB57B5393DCE47608172A095AA85A30FE1C2952C6771D937"
      "BA9777F5957B2639BAB072462F68C27A57382D4A52");
  EC_KEY *rsp = P521Key(
      "0145BA99A847AF43793FDD0E872E7CDFA16BE30FDC780F97BCCC3F078380201E9C677D600B343757A3BDBF2A31"
      "63E4C2F869CCA7458AA4A4EFFC311F5CB151685EB9");
  EC_KEY *signer = P521Key(
      "00FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75CAA896EB32F1F47C70855836A6"
      "D16FCC1466F6D8FBEC67DB89EC0C08B0E996B83538");
  // One signature case: "bits" names the hash and also gives the digest length, k is the nonce,
  // and r and s are the expected signature. k keeps its leading zeros because it is passed on as
  // exactly 66 bytes.
  struct Vector {
    const char *msg;
    int bits;
    const char *k, *r, *s;
  } vectors[] = {
      {"sample", 224,
       "0121415EC2CD7726330A61F7F3FA5DE14BE9436019C4DB8CB4041F3B54CF31BE0493EE3F427FB906393D895A19C9523F3A1D54BB8702BD4AA9C99DAB2597B92113F3",
       "01776331CFCDF927D666E032E00CF776187BC9FDD8E69D0DABB4109FFE1B5E2A30715F4CC923A4A5E94D2503E9ACFED92857B7F31D7152E0F8C00C15FF3D87E2ED2E",
       "0050CB5265417FE2320BBB5A122B8E1A32BD699089851128E360E620A30C7E17BA41A666AF126CE100E5799B153B60528D5300D08489CA9178FB610A2006C254B41F"},
      {"sample", 256,
       "00EDF38AFCAAECAB4383358B34D67C9F2216C8382AAEA44A3DAD5FDC9C32575761793FEF24EB0FC276DFC4F6E3EC476752F043CF01415387470BCBD8678ED2C7E1A0",
       "01511BB4D675114FE266FC4372B87682BAECC01D3CC62CF2303C92B3526012659D16876E25C7C1E57648F23B73564D67F61C6F14D527D54972810421E7D87589E1A7",
       "004A171143A83163D6DF460AAF61522695F207A58B95C0644D87E52AA1A347916E4F7A72930B1BC06DBE22CE3F58264AFD23704CBB63B29B931F7DE6C9D949A7ECFC"},
      {"sample", 384,
       "01546A108BC23A15D6F21872F7DED661FA8431DDBD922D0DCDB77CC878C8553FFAD064C95A920A750AC9137E527390D2D92F153E66196966EA554D9ADFCB109C4211",
       "01EA842A0E17D2DE4F92C15315C63DDF72685C18195C2BB95E572B9C5136CA4B4B576AD712A52BE9730627D16054BA40CC0B8D3FF035B12AE75168397F5D50C67451",
       "01F21A3CEE066E1961025FB048BD5FE2B7924D0CD797BABE0A83B66F1E35EEAF5FDE143FA85DC394A7DEE766523393784484BDF3E00114A1C857CDE1AA203DB65D61"},
      {"sample", 512,
       "01DAE2EA071F8110DC26882D4D5EAE0621A3256FC8847FB9022E2B7D28E6F10198B1574FDD03A9053C08A1854A168AA5A57470EC97DD5CE090124EF52A2F7ECBFFD3",
       "00C328FAFCBD79DD77850370C46325D987CB525569FB63C5D3BC53950E6D4C5F174E25A1EE9017B5D450606ADD152B534931D7D4E8455CC91F9B15BF05EC36E377FA",
       "00617CCE7CF5064806C467F678D3B4080D6F1CC50AF26CA209417308281B68AF282623EAA63E5B5C0723D8B8C37FF0777B1A20F8CCB1DCCC43997F1EE0E44DA4A67A"},
      {"test", 224,
       "0040D09FCF3C8A5F62CF4FB223CBBB2B9937F6B0577C27020A99602C25A01136987E452988781484EDBBCF1C47E554E7FC901BC3085E5206D9F619CFF07E73D6F706",
       "01C7ED902E123E6815546065A2C4AF977B22AA8EADDB68B2C1110E7EA44D42086BFE4A34B67DDC0E17E96536E358219B23A706C6A6E16BA77B65E1C595D43CAE17FB",
       "0177336676304FCB343CE028B38E7B4FBA76C1C1B277DA18CAD2A8478B2A9A9F5BEC0F3BA04F35DB3E4263569EC6AADE8C92746E4C82F8299AE1B8F1739F8FD519A4"},
      {"test", 256,
       "001DE74955EFAABC4C4F17F8E84D881D1310B5392D7700275F82F145C61E843841AF09035BF7A6210F5A431A6A9E81C9323354A9E69135D44EBD2FCAA7731B909258",
       "000E871C4A14F993C6C7369501900C4BC1E9C7B0B4BA44E04868B30B41D8071042EB28C4C250411D0CE08CD197E4188EA4876F279F90B3D8D74A3C76E6F1E4656AA8",
       "00CD52DBAA33B063C3A6CD8058A1FB0A46A4754B034FCC644766CA14DA8CA5CA9FDE00E88C1AD60CCBA759025299079D7A427EC3CC5B619BFBC828E7769BCD694E86"},
      {"test", 384,
       "01F1FC4A349A7DA9A9E116BFDD055DC08E78252FF8E23AC276AC88B1770AE0B5DCEB1ED14A4916B769A523CE1E90BA22846AF11DF8B300C38818F713DADD85DE0C88",
       "014BEE21A18B6D8B3C93FAB08D43E739707953244FDBE924FA926D76669E7AC8C89DF62ED8975C2D8397A65A49DCC09F6B0AC62272741924D479354D74FF6075578C",
       "0133330865C067A0EAF72362A65E2D7BC4E461E8C8995C3B6226A21BD1AA78F0ED94FE536A0DCA35534F0CD1510C41525D163FE9D74D134881E35141ED5E8E95B979"},
      {"test", 512,
       "016200813020EC986863BEDFC1B121F605C1215645018AEA1A7B215A564DE9EB1B38A67AA1128B80CE391C4FB71187654AAA3431027BFC7F395766CA988C964DC56D",
       "013E99020ABF5CEE7525D16B69B229652AB6BDF2AFFCAEF38773B4B7D08725F10CDB93482FDCC54EDCEE91ECA4166B2A7C6265EF0CE2BD7051B7CEF945BABD47EE6D",
       "01FBD0013C674AA79CB39849527916CE301C66EA7CE8B80682786AD60F98F7E78A19CA69EFF5C57400E3B3A0AD66CE0978214D13BAF4E9AC60752F7B155E2DE4DCE3"},
  };
  Caps caps;
  for (bool mulx : {false, true}) {
    if (mulx && !caps.HasMulx()) continue;
    SCOPED_TRACE(mulx);
    caps.Mulx(mulx);
    EXPECT_EQ(PublicHex(ini),
              "0015417e84dbf28c0ad3c278713349dc7df153c897a1891bd98bab4357c9ecbee1e3bf42e00b8e380a"
              "eae57c2d107564941885942af5a7f4601723c4195d176ced3e"
              "017cae20b6641d2eeb695786d8c946146239d099e18e1d5a514c739d7cb4a10ad8a788015ac405d779"
              "9dc75e7b7d5b6cf2261a6a7f1507438bf01beb6ca3926f9582");
    EXPECT_EQ(PublicHex(rsp),
              "00d0b3975ac4b799f5bea16d5e13e9af971d5e9b984c9f39728b5e5739735a219b97c356436adc6e95"
              "bb0352f6be64a6c2912d4ef2d0433ced2b6171640012d9460f"
              "015c68226383956e3bd066e797b623c27ce0eac2f551a10c2c724d9852077b87220b6536c5c408a1d2"
              "aebb8e86d678ae49cb57091f4732296579ab44fcd17f0fc56a");
    // Runs the agreement from both sides; each private key with the other's public key has to give
    // the same secret.
    for (auto [self, peer] : {std::pair{ini, rsp}, std::pair{rsp, ini}}) {
      uint8_t out[66];
      size_t len = sizeof(out);
      ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(peer), self));
      EXPECT_EQ(kryptal_test::Hex(out, len),
                "01144c7d79ae6956bc8edb8e7c787c4521cb086fa64407f97894e5e6b2d79b04d1427e73ca4baa24"
                "0a34786859810c06b3c715a3a8cc3151f2bee417996d19f3ddea");
    }
    EXPECT_EQ(PublicHex(signer),
              "01894550d0785932e00eaa23b694f213f8c3121f86dc97a04e5a7167db4e5bcd371123d46e45db6b5d"
              "5370a7f20fb633155d38ffa16d2bd761dcac474b9a2f5023a4"
              "00493101c962cd4d2fddf782285e64584139c2f91b47f87ff82354d6630f746a28a0db25741b5b34a8"
              "28008b22acc23f924faafbd4d33f81ea66956dfeaa2bfdfcf5");
    for (const Vector &v : vectors) {
      SCOPED_TRACE(std::string(v.msg) + " SHA-" + std::to_string(v.bits));
      uint8_t digest[64];
      const uint8_t *msg = reinterpret_cast<const uint8_t *>(v.msg);
      const size_t msg_len = strlen(v.msg);
      switch (v.bits) {
        case 224: SHA224(msg, msg_len, digest); break;
        case 256: SHA256(msg, msg_len, digest); break;
        case 384: SHA384(msg, msg_len, digest); break;
        default: SHA512(msg, msg_len, digest); break;
      }
      const auto k = kryptal_test::FromHex(v.k);
      ASSERT_EQ(k.size(), 66u);
      // Signing with a given nonce makes r and s repeatable, so they can be compared with
      // published values. The digest length is bits / 8, for example 28 bytes for SHA-224.
      ECDSA_SIG *sig = ECDSA_sign_with_nonce_and_leak_private_key_for_testing(
          digest, v.bits / 8, signer, k.data(), k.size());
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(kryptal_ec_test::BNHex(ECDSA_SIG_get0_r(sig)), Lower(v.r));
      EXPECT_EQ(kryptal_ec_test::BNHex(ECDSA_SIG_get0_s(sig)), Lower(v.s));
      EXPECT_TRUE(ECDSA_do_verify(digest, v.bits / 8, sig, signer));
      // Byte 5 lies inside even the shortest digest of 28 bytes, and a 512-bit digest is below the
      // 521 bits of n, so it is not truncated. The flipped bit therefore reaches the verifier and
      // must make it fail.
      digest[5] ^= 0x40;
      EXPECT_FALSE(ECDSA_do_verify(digest, v.bits / 8, sig, signer));
      ECDSA_SIG_free(sig);
    }
  }
  EC_KEY_free(ini);
  EC_KEY_free(rsp);
  EC_KEY_free(signer);
}

// The openssl command's keys, signatures and secrets and the published vectors again, in a
// child started with BMI2 and ADX masked out of the feature words from the environment.
TEST(P521EndToEndTest, OutsideOraclesInAChildWithoutMulx) {
  int status = 0;
  const std::string out = kryptal_test::RunCommand(
      "OPENSSL_ia32cap=':~0x80100' /proc/" + std::to_string(getpid()) +
          "/exe --gtest_filter='P521EndToEndTest.OpenSSL*:P521EndToEndTest.Published*:"
          "P521MethodTest.DISABLED_ChildSeesNoMulx' --gtest_also_run_disabled_tests 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // The count guards the filter: if one of the named tests were renamed, fewer would run and the
  // child would still exit with 0.
  EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
}

// Run only by the child above: the environment's mask reached the feature words.
TEST(P521MethodTest, DISABLED_ChildSeesNoMulx) {
  EXPECT_EQ(OPENSSL_ia32cap_P[2] & 0x80100u, 0u);
}

// Eight threads' first use of the method builds its tables once.
TEST(P521MethodTest, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // Both vectors get their full size before a thread starts, so each thread writes its own element
  // and nothing is reallocated meanwhile.
  std::vector<const ec_nistp_meth *> seen(8);
  std::vector<const EC_METHOD *> meths(8);
  for (int i = 0; i < 8; i++) {
    // i is captured by value because the loop changes it while the threads run; the vectors are
    // shared by reference.
    threads.emplace_back([&, i] {
      seen[i] = p521_methods();
      meths[i] = EC_GFp_nistp521_method();
    });
  }
  // The results are read only after all threads have been joined, which is what makes the unlocked
  // writes visible here.
  for (auto &t : threads) t.join();
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(meths[i], meths[0]);
    EXPECT_EQ(seen[i]->felem_num_limbs, 9u);
  }
}

}  // namespace

}  // namespace p521_test
