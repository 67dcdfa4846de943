// The P-384 kernels: field arithmetic, doubling, the ladder's addition and the constant-time
// scalar multiplication on both processor forms, checked against python3 integers.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <thread>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include "../vrix-bignum/p384/p384.h"
#include "bn_mont_oracle.h"
#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace p384_test {

namespace {

using W6 = std::array<uint64_t, 6>;
using P18 = std::array<uint64_t, 18>;

// Tests queue text lines with Add, each holding an operation's name, its operands and the kernel's
// result in hex, and call Check once at the end with a label for the batch.
class P384Oracle : public kryptal_test::EcOracle {
 public:
  P384Oracle() : EcOracle("p384") {}
};

std::string Hex(const uint64_t *w, size_t n) { return kryptal_test::WordsHex(w, n); }
std::string Hex(const W6 &w) { return Hex(w.data(), 6); }
// A P18 holds X in words 0 to 5, Y in words 6 to 11 and Z in words 12 to 17, least significant
// word first. The oracle lines give the coordinates in that order.
std::string PointHex(const P18 &p) {
  return Hex(p.data(), 6) + " " + Hex(p.data() + 6, 6) + " " + Hex(p.data() + 12, 6);
}

// p = 2^384 - 2^128 - 2^96 + 2^32 - 1, least significant word first like the other constants here.
const W6 kP = {0x00000000ffffffffull, 0xffffffff00000000ull, 0xfffffffffffffffeull,
               ~0ull, ~0ull, ~0ull};
// The group order n. It shares its top three words with p and is smaller from the third word down,
// so an x coordinate can lie between n and p.
const W6 kN = {0xecec196accc52973ull, 0x581a0db248b0a77aull, 0xc7634d81f4372ddfull,
               ~0ull, ~0ull, ~0ull};
// 2^384 mod p: one in Montgomery form.
const W6 kOneMont = {0xffffffff00000001ull, 0x00000000ffffffffull, 1, 0, 0, 0};
// 2^768 mod p, the factor that takes a value into Montgomery form: montmul(1, RR) = 2^768 / 2^384
// = 2^384 mod p, which is kOneMont.
const W6 kRR = {0xfffffffe00000001ull, 0x0000000200000000ull, 0xfffffffe00000000ull,
                0x0000000200000000ull, 1, 0};
// kAllOnes is 2^384 - 1, above p, and serves as an unreduced input.
const W6 kZero = {}, kOne = {1, 0, 0, 0, 0, 0}, kAllOnes = {~0ull, ~0ull, ~0ull,
                                                             ~0ull, ~0ull, ~0ull};
// The generator's coordinates as plain integers. Generator() puts them into Montgomery form before
// a kernel sees them.
const W6 kGx = {0x3a545e3872760ab7ull, 0x5502f25dbf55296cull, 0x59f741e082542a38ull,
                0x6e1d3b628ba79b98ull, 0x8eb1c71ef320ad74ull, 0xaa87ca22be8b0537ull};
const W6 kGy = {0x7a431d7c90ea0e5full, 0x0a60b1ce1d7e819dull, 0xe9da3113b5f0b8c0ull,
                0xf8f41dbd289a147cull, 0x5d9e98bf9292dc29ull, 0x3617de4a96262c6full};

// Adds v at the lowest word and ripples the carry. A word of all ones plus 1 becomes 0, and 0 < 1
// makes the next carry 1. A carry out of the top word is dropped, so the sum is taken mod 2^384.
W6 AddW(W6 a, uint64_t v) {
  for (auto &w : a) {
    w += v;
    v = w < v;
  }
  return a;
}
// The borrow comes from the word's old value: 0 - 1 leaves all ones, and 0 < 1 passes a borrow of
// 1 upwards. A borrow out of the top word is dropped, so the caller keeps a >= v.
W6 SubW(W6 a, uint64_t v) {
  for (auto &w : a) {
    const uint64_t old = w;
    w -= v;
    v = old < v;
  }
  return a;
}

// The full 384-bit range is possible, so the result may be at or above p.
W6 Random6(std::mt19937_64 &rng) {
  W6 a;
  for (auto &w : a) w = rng();
  return a;
}

// Below p: the top word's all ones cleared at its top bit leaves the value under 2^383 < p.
W6 RandomBelowP(std::mt19937_64 &rng) {
  W6 a = Random6(rng);
  a[5] >>= 1;
  return a;
}

// Bit 8 is BMI2 and bit 19 is ADX. Both must be set, since the faster forms use instructions from
// both sets.
bool HasMulx() { return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100; }

// Runs a one-operand routine on both forms (where the processor has MULX), checks the forms
// agree and that writing over the input gives the same words.
using Fn1 = void (*)(uint64_t *, const uint64_t *);
using Fn2 = void (*)(uint64_t *, const uint64_t *, const uint64_t *);

// The alt result is the reference. Pass nullptr as mulx for a routine that has a single form.
// EXPECT is used rather than ASSERT because a gtest ASSERT can't return from a function that
// yields a value.
W6 Run1(Fn1 mulx, Fn1 alt, const W6 &a) {
  W6 r, alias = a;
  alt(r.data(), a.data());
  alt(alias.data(), alias.data());
  EXPECT_EQ(alias, r) << "in place differs";
  // Without this guard the mulx form would stop the process with an illegal instruction on a
  // processor that lacks it.
  if (mulx != nullptr && HasMulx()) {
    W6 x, xalias = a;
    mulx(x.data(), a.data());
    mulx(xalias.data(), xalias.data());
    EXPECT_EQ(x, r) << "the two forms differ";
    EXPECT_EQ(xalias, r);
  }
  return r;
}

// Copies a1 and b1 are overwritten in separate calls, so a routine that stores a result word
// before it has finished reading either operand shows up, and the message tells which operand it
// was.
W6 Run2(Fn2 mulx, Fn2 alt, const W6 &a, const W6 &b) {
  W6 r, a1 = a, b1 = b;
  alt(r.data(), a.data(), b.data());
  alt(a1.data(), a1.data(), b.data());
  alt(b1.data(), a.data(), b1.data());
  EXPECT_EQ(a1, r) << "over the first input differs";
  EXPECT_EQ(b1, r) << "over the second input differs";
  if (mulx != nullptr && HasMulx()) {
    W6 x;
    mulx(x.data(), a.data(), b.data());
    EXPECT_EQ(x, r) << "the two forms differ";
  }
  return r;
}

TEST(P384FieldTest, PublishedEdgeCases) {
  // These give the wrap cases: (p-1) + (p-1) = 2p - 2, which reduces to p - 2.
  const W6 pm1 = SubW(kP, 1), pm2 = SubW(kP, 2);
  struct Case {
    const char *what;
    W6 got, want;
  };
  // Run1 and Run2 do their aliasing and form checks while this array is being built, before the
  // loop compares results. add(p, p) expects p and not 0: taking p once from 2p leaves p, so add
  // doesn't fully reduce operands outside 0 to p-1. The Montgomery routines do take p itself and
  // give 0.
  const Case cases[] = {
      {"add(p-1, 1)", Run2(nullptr, bignum_add_p384, pm1, kOne), kZero},
      {"add(p-1, p-1)", Run2(nullptr, bignum_add_p384, pm1, pm1), pm2},
      {"add(p, p)", Run2(nullptr, bignum_add_p384, kP, kP), kP},
      {"sub(0, 1)", Run2(nullptr, bignum_sub_p384, kZero, kOne), pm1},
      {"sub(x, x)", Run2(nullptr, bignum_sub_p384, kGx, kGx), kZero},
      {"neg(0)", Run1(nullptr, bignum_neg_p384, kZero), kZero},
      {"neg(p)", Run1(nullptr, bignum_neg_p384, kP), kZero},
      {"neg(1)", Run1(nullptr, bignum_neg_p384, kOne), pm1},
      {"tomont(1)", Run1(bignum_tomont_p384, bignum_tomont_p384_alt, kOne), kOneMont},
      {"tomont(0)", Run1(bignum_tomont_p384, bignum_tomont_p384_alt, kZero), kZero},
      {"tomont(p)", Run1(bignum_tomont_p384, bignum_tomont_p384_alt, kP), kZero},
      {"deamont(one)", Run1(bignum_deamont_p384, bignum_deamont_p384_alt, kOneMont), kOne},
      {"deamont(p)", Run1(bignum_deamont_p384, bignum_deamont_p384_alt, kP), kZero},
      {"montmul(1, RR)", Run2(bignum_montmul_p384, bignum_montmul_p384_alt, kOne, kRR),
       kOneMont},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The result is exactly 1 or 0, not the OR of the words, so callers may use it as a flag.
  EXPECT_EQ(bignum_nonzero_6(kP.data()), 1u);
  EXPECT_EQ(bignum_nonzero_6(kOne.data()), 1u);
  EXPECT_EQ(bignum_nonzero_6(kZero.data()), 0u);
  // Just the highest bit of the highest word is set, which a test that skipped that word or cut
  // the value to 32 bits would miss.
  const W6 top_only = {0, 0, 0, 0, 0, 1ull << 63};
  EXPECT_EQ(bignum_nonzero_6(top_only.data()), 1u);
  // The byte routines are plain little-endian copies.
  uint8_t bytes[48];
  // Byte 0 is the low byte of kGx[0], 0xb7, and byte 47 is the high byte of kGx[5], 0xaa.
  bignum_tolebytes_6(bytes, kGx.data());
  EXPECT_EQ(bytes[0], 0xb7);
  EXPECT_EQ(bytes[47], 0xaa);
  W6 back;
  bignum_fromlebytes_6(back.data(), bytes);
  EXPECT_EQ(back, kGx);
  bignum_littleendian_6(back.data(), kGy.data());
  EXPECT_EQ(back, kGy);
}

TEST(P384FieldTest, RandomInputsMatchPythonOnBothForms) {
  if (!HasMulx()) GTEST_LOG_(INFO) << "no BMI2/ADX: only the _alt forms run";
  std::mt19937_64 rng(384);
  P384Oracle oracle;
  // Addition, subtraction and negation are fed from this list alone, as their results are reduced
  // just for operands below p. The Montgomery routines also get the values in the next list.
  std::vector<W6> reduced = {kZero, kOne, SubW(kP, 1), kOneMont, kGx, kGy};
  // Operands from p up to 2^384 - 1. AddW(kP, 5) is congruent to 5 but has different words, so a
  // kernel has to reduce it.
  std::vector<W6> any = {kP, kAllOnes, AddW(kP, 5), {0, 0, 0, 0, 0, ~0ull}};
  for (int i = 0; i < 10; i++) reduced.push_back(RandomBelowP(rng));
  for (int i = 0; i < 6; i++) {
    // Random values at or above p as well: within c of 2^384.
    any.push_back(i < 3 ? Random6(rng) : AddW(kP, rng() & 0xffffffff));
  }
  std::vector<W6> all = reduced;
  all.insert(all.end(), any.begin(), any.end());
  // The 16 reduced values give 256 ordered pairs. Both orders matter for sub.
  for (const W6 &a : reduced) {
    for (const W6 &b : reduced) {
      oracle.Add("add " + Hex(a) + " " + Hex(b) + " " +
                 Hex(Run2(nullptr, bignum_add_p384, a, b)));
      oracle.Add("sub " + Hex(a) + " " + Hex(b) + " " +
                 Hex(Run2(nullptr, bignum_sub_p384, a, b)));
    }
    oracle.Add("neg " + Hex(a) + " " + Hex(Run1(nullptr, bignum_neg_p384, a)));
  }
  // With the 10 unreduced values added there are 26 operands and 676 products.
  for (const W6 &a : all) {
    for (const W6 &b : all) {
      const W6 r = Run2(bignum_montmul_p384, bignum_montmul_p384_alt, a, b);
      oracle.Add("mul " + Hex(a) + " " + Hex(b) + " " + Hex(r));
    }
    const W6 s = Run1(bignum_montsqr_p384, bignum_montsqr_p384_alt, a);
    // Squaring has its own code, yet must give the same words as montmul(a, a), not merely a
    // congruent value.
    EXPECT_EQ(s, Run2(bignum_montmul_p384, bignum_montmul_p384_alt, a, a));
    oracle.Add("sqr " + Hex(a) + " " + Hex(s));
    const W6 m = Run1(bignum_tomont_p384, bignum_tomont_p384_alt, a);
    oracle.Add("tomont " + Hex(a) + " " + Hex(m));
    // tomont(a) is a * 2^384 mod p, the same as a Montgomery product with RR.
    EXPECT_EQ(m, Run2(bignum_montmul_p384, bignum_montmul_p384_alt, a, kRR));
    const W6 d = Run1(bignum_deamont_p384, bignum_deamont_p384_alt, a);
    oracle.Add("deamont " + Hex(a) + " " + Hex(d));
    // deamont(a) is a / 2^384 mod p, the same as a Montgomery product with 1. The line queued next
    // reuses the oracle's "add" with a zero operand to check a plain reduction mod p.
    EXPECT_EQ(d, Run2(bignum_montmul_p384, bignum_montmul_p384_alt, a, kOne));
    // deamont(tomont(x)) = x mod p.
    oracle.Add("add " + Hex(a) + " " + Hex(kZero) + " " +
               Hex(Run1(bignum_deamont_p384, bignum_deamont_p384_alt, m)));
  }
  oracle.Check("field");
}

// The generator in Montgomery-Jacobian form, Z = one.
P18 Generator() {
  // The _alt forms are used for building test points because they run on processors with and
  // without BMI2 and ADX.
  P18 g;
  bignum_tomont_p384_alt(g.data(), kGx.data());
  bignum_tomont_p384_alt(g.data() + 6, kGy.data());
  std::memcpy(g.data() + 12, kOneMont.data(), 48);
  return g;
}

// The same affine point as (X mu^2, Y mu^3, Z mu).
P18 Rescale(const P18 &p, const W6 &mu) {
  // The affine point is x = X / Z^2, y = Y / Z^3, so the powers of mu cancel. mu must not be 0 mod
  // p, or Z becomes 0 and the point turns into infinity.
  W6 m2, m3;
  bignum_montsqr_p384_alt(m2.data(), mu.data());
  bignum_montmul_p384_alt(m3.data(), m2.data(), mu.data());
  P18 r;
  bignum_montmul_p384_alt(r.data(), p.data(), m2.data());
  bignum_montmul_p384_alt(r.data() + 6, p.data() + 6, m3.data());
  bignum_montmul_p384_alt(r.data() + 12, p.data() + 12, mu.data());
  return r;
}

// -P has the same X and Z as P, so Y alone changes sign.
P18 Negate(const P18 &p) {
  P18 r = p;
  bignum_neg_p384(r.data() + 6, p.data() + 6);
  return r;
}

// Besides returning 2a, this checks the in-place call and the agreement of the forms, so some
// callers drop the result and want just the checks.
P18 Dbl(const P18 &a) {
  P18 q, alias = a;
  p384_montjdouble_alt(q.data(), a.data());
  p384_montjdouble_alt(alias.data(), alias.data());
  EXPECT_EQ(alias, q) << "in place differs";
  if (HasMulx()) {
    P18 x;
    p384_montjdouble(x.data(), a.data());
    EXPECT_EQ(x, q) << "the two forms differ";
  }
  return q;
}

// Runs the ladder's addition, which doesn't handle a == b as finite points: use Dbl for that.
// Either input may be overwritten by the result, and both cases are checked.
P18 Add(const P18 &a, const P18 &b) {
  P18 q, alias1 = a, alias2 = b;
  p384_montjscalarmul_alt_montjadd(q.data(), a.data(), b.data());
  p384_montjscalarmul_alt_montjadd(alias1.data(), alias1.data(), b.data());
  p384_montjscalarmul_alt_montjadd(alias2.data(), a.data(), alias2.data());
  EXPECT_EQ(alias1, q) << "over the first input differs";
  EXPECT_EQ(alias2, q) << "over the second input differs";
  if (HasMulx()) {
    P18 x;
    p384_montjscalarmul_montjadd(x.data(), a.data(), b.data());
    EXPECT_EQ(x, q) << "the two forms differ";
  }
  return q;
}

// k is six words and need not be below n; the tests pass values up to 2^384 - 1. The result may
// overwrite the point.
P18 Smul(const W6 &k, const P18 &p) {
  P18 q, alias = p;
  p384_montjscalarmul_alt(q.data(), k.data(), p.data());
  p384_montjscalarmul_alt(alias.data(), k.data(), alias.data());
  EXPECT_EQ(alias, q) << "over the input point differs";
  if (HasMulx()) {
    P18 x;
    p384_montjscalarmul(x.data(), k.data(), p.data());
    EXPECT_EQ(x, q) << "the two forms differ";
  }
  return q;
}

// Infinity is marked by Z = 0 alone. X and Y keep the words of p, so a kernel that lets them leak
// into its result is caught.
P18 InfinityWith(const P18 &p) {
  P18 r = p;
  std::fill(r.begin() + 12, r.end(), 0);
  return r;
}

// This looks at the words themselves, so a Z equal to p would not count as zero. The kernels'
// reduced results make the two the same.
bool ZIsZero(const P18 &p) {
  return std::all_of(p.begin() + 12, p.end(), [](uint64_t w) { return w == 0; });
}

TEST(P384PointTest, DoublingAndAdditionMatchPython) {
  std::mt19937_64 rng(3840);
  P384Oracle oracle;
  const P18 g = Generator();
  // "ling" lines hold a point and the hex scalar k for which it must equal k G. "lin" lines hold a
  // point followed by one or two pairs of scalar and point whose sum it must be.
  const P18 g2 = Dbl(g);
  oracle.Add("ling " + PointHex(g2) + " 2");
  // Starting from a Z other than one covers the general formulas, which a fixed Z = one could
  // leave half tested.
  const P18 g_r = Rescale(g, RandomBelowP(rng));
  const P18 g2_r = Dbl(g_r);
  oracle.Add("ling " + PointHex(g2_r) + " 2");
  // g5 is 2G + 3G. The inner addition of infinity must hand 3G through unchanged for the sum to
  // come out right.
  const P18 g3 = Add(g2, g), g5 = Add(g2_r, Add(g3, InfinityWith(g3)));
  oracle.Add("ling " + PointHex(g3) + " 3");
  oracle.Add("ling " + PointHex(g5) + " 5");
  // P is 4 * 3G = 12G and Q is 5G: different and not opposite, so their sum is an ordinary case
  // for the addition.
  const P18 P = Rescale(Dbl(Dbl(g3)), RandomBelowP(rng));  // 12 G
  const P18 Q = Rescale(g5, RandomBelowP(rng));
  oracle.Add("lin " + PointHex(Add(P, Q)) + " 1 " + PointHex(P) + " 1 " + PointHex(Q));
  oracle.Add("lin " + PointHex(Dbl(Q)) + " 2 " + PointHex(Q));
  const P18 zero{};
  // With one operand at infinity the other comes back word for word, not as some rescaled form of
  // the same point.
  EXPECT_EQ(Add(zero, P), P);
  EXPECT_EQ(Add(P, zero), P);
  EXPECT_EQ(Add(InfinityWith(Q), P), P);
  EXPECT_EQ(Add(P, InfinityWith(Q)), P);
  EXPECT_EQ(Add(InfinityWith(P), InfinityWith(Q)), zero);
  // Equal finite points are outside the addition's contract: (0, 0, 0), not the double.
  EXPECT_EQ(Add(P, P), zero);
  // The same affine point under another Z gives zero as well, so the outcome depends on the points
  // and not on their words.
  EXPECT_EQ(Add(P, Rescale(P, RandomBelowP(rng))), zero);
  // Opposite points do give infinity, but with X and Y not all zero. Code that recognises infinity
  // must therefore look at Z.
  const P18 opp = Add(P, Negate(P));
  EXPECT_TRUE(ZIsZero(opp));
  EXPECT_FALSE(std::all_of(opp.begin(), opp.begin() + 12, [](uint64_t w) { return w == 0; }));
  EXPECT_EQ(Dbl(zero), zero);
  EXPECT_TRUE(ZIsZero(Dbl(InfinityWith(P))));
  // Boundary coordinates in every combination: the forms agree (checked inside).
  const W6 vals[] = {kZero, kOne, SubW(kP, 1), kOneMont};
  // These 64 triples are mostly not points on the curve, so no oracle line is queued. Dbl and Add
  // are called for their internal checks, with t as either operand.
  for (const W6 &x : vals) {
    for (const W6 &y : vals) {
      for (const W6 &z : vals) {
        P18 t;
        std::memcpy(t.data(), x.data(), 48);
        std::memcpy(t.data() + 6, y.data(), 48);
        std::memcpy(t.data() + 12, z.data(), 48);
        Dbl(t);
        Add(t, P);
        Add(P, t);
      }
    }
  }
  oracle.Check("points");
}

// The seven-word difference a - b of two six-word values with a carry word for each.
W6 Sub6(const W6 &a, const W6 &b) {
  // Returns six words, a - b mod 2^384, and drops the last borrow, so callers pass a >= b. If a
  // word goes below zero the 128-bit difference wraps and bit 64 is set: 0 - 1 gives a word of all
  // ones and a borrow of 1.
  W6 r;
  unsigned __int128 borrow = 0;
  for (int i = 0; i < 6; i++) {
    const unsigned __int128 d = (unsigned __int128)a[i] - b[i] - borrow;
    r[i] = (uint64_t)d;
    borrow = (d >> 64) & 1;
  }
  return r;
}

TEST(P384ScalarMulTest, EdgeScalarsAndRandomMatchPythonOnBothForms) {
  std::mt19937_64 rng(38400);
  P384Oracle oracle;
  const P18 g = Generator();
  const P18 P = Rescale(Smul({0x1234567, 0, 0, 0, 0, 0}, g), RandomBelowP(rng));
  oracle.Add("ling " + PointHex(P) + " 1234567");
  const P18 zero{};
  // Both 0 and n yield (0, 0, 0), and n + 1 below yields exactly what 1 yields, so the kernel
  // handles scalars that aren't reduced mod n.
  EXPECT_EQ(Smul(kZero, P), zero);
  EXPECT_EQ(Smul(kN, P), zero);
  EXPECT_EQ(Smul(kOne, P), P);
  EXPECT_EQ(Smul(AddW(kN, 1), P), P);
  // n - 1 gives -P: the words P's with Y negated, through the top digit 16.
  const P18 minus = Smul(SubW(kN, 1), P);
  oracle.Add("lin " + PointHex(minus) + " " + Hex(SubW(kN, 1)) + " " + PointHex(P));
  // B, the recoding bias: 2^380 - B - 1 and 2^380 - B border the top digits 0 and 1.
  const W6 kB = {0x0842108421084210ull, 0x1084210842108421ull, 0x2108421084210842ull,
                 0x4210842108421084ull, 0x8421084210842108ull, 0x0842108421084210ull};
  // B has the value 16 in every five-bit digit below bit 380. The top digit is (k + B) >> 380:
  // top1 + B = 2^380 gives 1, and top0 + B = 2^380 - 1 gives 0.
  const W6 top1 = Sub6({0, 0, 0, 0, 0, 1ull << 60}, kB), top0 = SubW(top1, 1);
  // 31 and 32 lie on either side of a five-bit digit's boundary, and kAllOnes is above n.
  std::vector<W6> scalars = {kAllOnes, top0, top1, {2, 0, 0, 0, 0, 0}, {31, 0, 0, 0, 0, 0},
                             {32, 0, 0, 0, 0, 0}, SubW(kN, 2)};
  for (int i = 0; i < 5; i++) scalars.push_back(Random6(rng));
  for (const W6 &k : scalars) {
    oracle.Add("lin " + PointHex(Smul(k, P)) + " " + Hex(k) + " " + PointHex(P));
  }
  // A point at infinity gives (0, 0, 0) whatever its X and Y.
  for (const W6 &k : {kOne, scalars.back()}) {
    // InfinityWith(P) leaves stale X and Y behind, which must not reach the output.
    EXPECT_EQ(Smul(k, InfinityWith(P)), zero);
    EXPECT_EQ(Smul(k, zero), zero);
  }
  oracle.Check("scalarmul");
}


// Hides BMI2 and ADX from the kernels' choice for the life of the object.
class PlainForms {
 public:
  // This clears bits 8 and 19 of a process-wide word, so an object must not live while other
  // threads run the kernels.
  PlainForms() : saved_(OPENSSL_ia32cap_P[2]) { OPENSSL_ia32cap_P[2] &= ~0x80100u; }
  // The saved word is put back whole. Nested objects are undone in reverse order, which leaves the
  // outermost value in place.
  ~PlainForms() { OPENSSL_ia32cap_P[2] = saved_; }

 private:
  uint32_t saved_;
};

// fn run on the form the processor offers and again on the plain forms; both must agree.
template <typename Fn>
auto BothPaths(Fn fn) -> decltype(fn()) {
  // The first call has to come before plain exists, or both runs would take the plain path. fn
  // runs twice and must give equal results, so draw random values outside it. On a processor
  // without BMI2 and ADX the two runs use the same code.
  auto first = fn();
  PlainForms plain;
  auto second = fn();
  EXPECT_EQ(first, second) << "the processor paths differ";
  return second;
}

const EC_GROUP *P384() { return EC_group_p384(); }

// The structure's field elements have more than six words. Clearing them first keeps the unused
// tail from holding stack contents.
EC_JACOBIAN Jacobian(const P18 &p) {
  EC_JACOBIAN j;
  memset(&j, 0, sizeof(j));
  memcpy(j.X.words, p.data(), 48);
  memcpy(j.Y.words, p.data() + 6, 48);
  memcpy(j.Z.words, p.data() + 12, 48);
  return j;
}

// Takes the six words in use from each coordinate, so the tails play no part in comparisons.
P18 Words(const EC_JACOBIAN &j) {
  P18 p;
  memcpy(p.data(), j.X.words, 48);
  memcpy(p.data() + 6, j.Y.words, 48);
  memcpy(p.data() + 12, j.Z.words, 48);
  return p;
}

// No reduction happens here. The multiplication tests pass scalars below n.
EC_SCALAR Scalar(const W6 &w) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  memcpy(s.words, w.data(), 48);
  return s;
}

// Eight threads reaching the method, its field table and the group at once: each is built once
// and every thread sees the same one (ThreadSanitizer checks the first use when this test runs
// first in its process).
TEST(P384MethodTest, ThreadsShareOneTableBuiltOnce) {
  std::vector<std::thread> threads;
  // Three slots per thread, sized before the threads start. Each thread writes its own slots, so
  // no lock is needed, and they are read after the joins.
  std::vector<const void *> seen(8 * 3);
  std::vector<P18> results(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &seen, &results] {
      seen[3 * t] = p384_methods();
      seen[3 * t + 1] = EC_GFp_nistp384_method();
      const EC_GROUP *g = EC_group_p384();
      seen[3 * t + 2] = g;
      const EC_SCALAR k = Scalar({0x1234 + 0ull, 0, 0, 0, 0, 0});
      EC_JACOBIAN r;
      g->meth->mul_base(g, &r, &k);
      results[t] = Words(r);
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 1; t < 8; t++) {
    for (int i = 0; i < 3; i++) EXPECT_EQ(seen[3 * t + i], seen[i]);
    // Equal scalars must give the same words in each thread, not just the same point, which would
    // show a table read while half built.
    EXPECT_EQ(results[t], results[0]);
  }
}

TEST(P384MethodTest, TablesAndSetUp) {
  const EC_GROUP *g = P384();
  ASSERT_EQ(g->meth, EC_GFp_nistp384_method());
  const ec_nistp_meth *m = p384_methods();
  EXPECT_EQ(m->felem_num_limbs, 6u);
  EXPECT_EQ(m->felem_num_bits, 384u);
  EXPECT_EQ(W6({m->felem_one[0], m->felem_one[1], m->felem_one[2], m->felem_one[3],
                m->felem_one[4], m->felem_one[5]}),
            kOneMont);
  // The generator's Z is the field's one; its X and Y the Montgomery forms of G's.
  EXPECT_EQ(Words(g->generator.jacobian), Generator());
  // Slots the method leaves to the generic Montgomery code, and its own.
  EXPECT_EQ(g->meth->felem_mul, ec_GFp_mont_felem_mul);
  EXPECT_EQ(g->meth->mul_batch, ec_GFp_mont_mul_batch);
  EXPECT_EQ(g->meth->jacobian_to_affine_batch, ec_GFp_mont_jacobian_to_affine_batch);
  EXPECT_NE(g->meth->mul, nullptr);
  EXPECT_NE(g->meth->mul_public, nullptr);
  // Every generator-table entry by its rule: (2t + 1) 2^(20 i) G.
  P384Oracle oracle;
  for (int i = 0; i < 20; i++) {
    for (int t = 0; t < 16; t++) {
      // An entry is an affine point of 12 words, X then Y, in 20 rows of 16. For i = 1, t = 2 it
      // is entry 18, starting at word 216, and must be 5 * 2^20 G.
      const BN_ULONG *e = m->g_pre_comp + (i * 16 + t) * 12;
      const uint64_t it[2] = {static_cast<uint64_t>(i), static_cast<uint64_t>(t)};
      oracle.Add("ptab " + Hex(it, 1) + " " + Hex(it + 1, 1) + " " + Hex(e, 6) + " " +
                 Hex(e + 6, 6));
    }
  }
  oracle.Check("table");
}

TEST(P384MethodTest, AffineConversionBytesAndXComparison) {
  const EC_GROUP *g = P384();
  std::mt19937_64 rng(99);
  const P18 G = Generator();
  const P18 P = Rescale(G, RandomBelowP(rng));
  // ERR_get_error returns the oldest queued error, so one left from earlier would be mistaken for
  // the one tested here.
  ERR_clear_error();
  // Infinity: 0 with POINT_AT_INFINITY; x and y untouched.
  EC_FELEM x, y;
  // Two different fill patterns make a stray write to x or y visible, as well as a swap of the
  // two.
  memset(&x, 0xa5, sizeof(x));
  memset(&y, 0x5a, sizeof(y));
  const EC_FELEM x0 = x, y0 = y;
  const EC_JACOBIAN inf = Jacobian(InfinityWith(P));
  EXPECT_EQ(g->meth->point_get_affine_coordinates(g, &inf, &x, &y), 0);
  EXPECT_EQ(ERR_get_error(), 0x0F000077u);
  EXPECT_EQ(memcmp(&x, &x0, sizeof(x)), 0);
  EXPECT_EQ(memcmp(&y, &y0, sizeof(y)), 0);
  // Z = one gives X and Y back; any other Z the same affine point; only six words written.
  for (const P18 &pt : {G, P}) {
    const EC_JACOBIAN j = Jacobian(pt);
    // The 0x77 fill shows whether word 6 was touched. The lambda returns six words per coordinate,
    // so the tails stay out of the comparison between paths.
    auto xy = BothPaths([&] {
      EC_FELEM ax, ay;
      memset(&ax, 0x77, sizeof(ax));
      memset(&ay, 0x77, sizeof(ay));
      EXPECT_EQ(g->meth->point_get_affine_coordinates(g, &j, &ax, &ay), 1);
      EXPECT_EQ(ax.words[6], 0x7777777777777777ull);
      return std::make_pair(W6({ax.words[0], ax.words[1], ax.words[2], ax.words[3], ax.words[4],
                                ax.words[5]}),
                            W6({ay.words[0], ay.words[1], ay.words[2], ay.words[3], ay.words[4],
                                ay.words[5]}));
    });
    // The affine coordinates come out still in Montgomery form, so they equal the first twelve
    // words of Generator().
    EXPECT_EQ(xy.first, W6({G[0], G[1], G[2], G[3], G[4], G[5]}));
    EXPECT_EQ(xy.second, W6({G[6], G[7], G[8], G[9], G[10], G[11]}));
    // Both outputs may be null; the call then just reports that the point is finite.
    EXPECT_EQ(g->meth->point_get_affine_coordinates(g, &j, nullptr, nullptr), 1);
  }
  // Bytes: 0 is 48 zeros, one is 47 zeros and 01; p, 47 and 49 bytes are refused.
  uint8_t out[66];
  size_t len = 0;
  EC_FELEM fe;
  memset(&fe, 0, sizeof(fe));
  g->meth->felem_to_bytes(g, out, &len, &fe);
  ASSERT_EQ(len, 48u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 48), std::vector<uint8_t>(48, 0));
  memcpy(fe.words, kOneMont.data(), 48);
  // The bytes are big-endian and out of Montgomery form: kOneMont becomes 47 zeros and a final 01.
  g->meth->felem_to_bytes(g, out, &len, &fe);
  std::vector<uint8_t> one(48, 0);
  one[47] = 1;
  EXPECT_EQ(std::vector<uint8_t>(out, out + 48), one);
  EXPECT_EQ(g->meth->felem_from_bytes(g, &fe, one.data(), 48), 1);
  EXPECT_EQ(W6({fe.words[0], fe.words[1], fe.words[2], fe.words[3], fe.words[4], fe.words[5]}),
            kOneMont);
  uint8_t pbytes[49] = {0};
  // Byte i of p, counted from the low end, is in word i / 8 at bit 8 * (i % 8) and goes to
  // position 47 - i, so the low byte 0xff of kP[0] ends up at index 47. The 49th byte stays zero
  // and serves the overlong length.
  for (int i = 0; i < 48; i++) pbytes[47 - i] = (uint8_t)(kP[i / 8] >> (8 * (i % 8)));
  for (size_t n : {size_t{48}, size_t{47}, size_t{49}}) {
    ERR_clear_error();
    EXPECT_EQ(g->meth->felem_from_bytes(g, &fe, pbytes, n), 0) << n;
    EXPECT_EQ(ERR_get_error(), 0x0F000080u) << n;
  }
  // Round trip of random values below p on both paths.
  for (int i = 0; i < 8; i++) {
    const W6 v = RandomBelowP(rng);
    uint8_t be[48];
    for (int b = 0; b < 48; b++) be[47 - b] = (uint8_t)(v[b / 8] >> (8 * (b % 8)));
    auto back = BothPaths([&] {
      EC_FELEM f;
      EXPECT_EQ(g->meth->felem_from_bytes(g, &f, be, 48), 1);
      uint8_t o[48];
      size_t ol;
      g->meth->felem_to_bytes(g, o, &ol, &f);
      return std::vector<uint8_t>(o, o + 48);
    });
    EXPECT_EQ(back, std::vector<uint8_t>(be, be + 48));
  }

  // The x comparison on points built with a chosen affine x (the comparison never looks at y):
  // x = r + n matches r; r with r + n >= p never matches, even where x = r + n - p; the point
  // at infinity never matches.
  auto point_with_x = [&](const W6 &xv) {
    P18 q{};
    bignum_tomont_p384_alt(q.data(), xv.data());
    memcpy(q.data() + 6, G.data() + 6, 48);
    memcpy(q.data() + 12, kOneMont.data(), 48);
    return Rescale(q, RandomBelowP(rng));
  };
  auto cmp = [&](const P18 &q, const W6 &r) {
    const EC_JACOBIAN j = Jacobian(q);
    const EC_SCALAR s = Scalar(r);
    return BothPaths([&] { return g->meth->cmp_x_coordinate(g, &j, &s); });
  };
  const W6 r_small = {12345, 0, 0, 0, 0, 0};
  // x = n + 12345 is still below p, so it is a valid coordinate that reduces to 12345 mod n. The
  // comparison has to try r + n as well as r.
  W6 x_big = kN;
  x_big[0] += 12345;  // r + n, no carry
  EXPECT_EQ(cmp(point_with_x(x_big), r_small), 1);
  EXPECT_EQ(cmp(point_with_x(r_small), r_small), 1);
  EXPECT_EQ(cmp(point_with_x(r_small), AddW(r_small, 1)), 0);
  W6 p_minus_n = Sub6(kP, kN);
  // r = p - n + 5, so r + n = p + 5, which is 5 mod p. Comparing that wrapped value with x = 5
  // would match wrongly; r + n must be checked against p first.
  const W6 r_over = AddW(p_minus_n, 5);  // r + n = p + 5
  EXPECT_EQ(cmp(point_with_x({5, 0, 0, 0, 0, 0}), r_over), 0);
  EXPECT_EQ(cmp(InfinityWith(point_with_x(r_small)), r_small), 0);
}

TEST(P384MethodTest, PointOperationsMatchPythonOnBothPaths) {
  const EC_GROUP *g = P384();
  std::mt19937_64 rng(1234);
  P384Oracle oracle;
  const P18 G = Generator();
  const P18 P = Rescale(Smul({0xabcdef, 0, 0, 0, 0, 0}, G), RandomBelowP(rng));
  const P18 Q = Rescale(Smul({0x13579, 0, 0, 0, 0, 0}, G), RandomBelowP(rng));
  const EC_JACOBIAN jp = Jacobian(P), jq = Jacobian(Q);
  // The operands are evaluated before BothPaths starts, so a random rescaling in an argument is
  // the same on both paths.
  auto add = [&](const EC_JACOBIAN &a, const EC_JACOBIAN &b) {
    return BothPaths([&] {
      EC_JACOBIAN r;
      g->meth->add(g, &r, &a, &b);
      return Words(r);
    });
  };
  auto dbl = [&](const EC_JACOBIAN &a) {
    return BothPaths([&] {
      EC_JACOBIAN r;
      g->meth->dbl(g, &r, &a);
      return Words(r);
    });
  };
  oracle.Add("lin " + PointHex(add(jp, jq)) + " 1 " + PointHex(P) + " 1 " + PointHex(Q));
  // Unlike the kernel's addition, the method's add must recognise equal points and double,
  // including when they differ in Z.
  oracle.Add("lin " + PointHex(add(jp, jp)) + " 2 " + PointHex(P));
  oracle.Add("lin " + PointHex(add(jp, Jacobian(Rescale(P, RandomBelowP(rng))))) + " 2 " +
             PointHex(P));
  oracle.Add("lin " + PointHex(dbl(jp)) + " 2 " + PointHex(P));
  EXPECT_EQ(add(jp, Jacobian(InfinityWith(Q))), P);
  EXPECT_TRUE(ZIsZero(add(jp, Jacobian(Negate(P)))));
  // Aliasing the result with an input.
  EC_JACOBIAN r = jp;
  g->meth->add(g, &r, &r, &jq);
  EXPECT_EQ(Words(r), add(jp, jq));
  r = jp;
  g->meth->dbl(g, &r, &r);
  EXPECT_EQ(Words(r), dbl(jp));

  // Multiplications: the point, the generator and the public pair.
  const W6 kB = {0x0842108421084210ull, 0x1084210842108421ull, 0x2108421084210842ull,
                 0x4210842108421084ull, 0x8421084210842108ull, 0x0842108421084210ull};
  // The values stay below n: the random ones below have their top bit cleared, which puts them
  // under 2^383.
  std::vector<W6> scalars = {kZero, kOne, {2, 0, 0, 0, 0, 0}, SubW(kN, 1), SubW(kN, 2),
                             Sub6({0, 0, 0, 0, 0, 1ull << 60}, kB)};
  for (int i = 0; i < 4; i++) {
    W6 k = Random6(rng);
    k[5] >>= 1;
    scalars.push_back(k);
  }
  for (const W6 &k : scalars) {
    const EC_SCALAR s = Scalar(k);
    const P18 m = BothPaths([&] {
      EC_JACOBIAN out;
      g->meth->mul(g, &out, &jp, &s);
      return Words(out);
    });
    const P18 b = BothPaths([&] {
      EC_JACOBIAN out;
      g->meth->mul_base(g, &out, &s);
      return Words(out);
    });
    // Pairs each scalar with the one three places on, wrapping round: of ten, index 8 goes with
    // index 1. The index comes from k's address, so k must stay a reference into the vector and
    // the vector must not grow in the loop.
    const EC_SCALAR s2 = Scalar(scalars[(&k - scalars.data() + 3) % scalars.size()]);
    const P18 pub = BothPaths([&] {
      EC_JACOBIAN out;
      g->meth->mul_public(g, &out, &s, &jq, &s2);
      return Words(out);
    });
    // For k = 0 the point and generator products are infinity and have no oracle line. The public
    // product was still compared between the two paths above.
    if (k == kZero) {
      EXPECT_TRUE(ZIsZero(m));
      EXPECT_TRUE(ZIsZero(b));
      continue;
    }
    oracle.Add("lin " + PointHex(m) + " " + Hex(k) + " " + PointHex(P));
    oracle.Add("ling " + PointHex(b) + " " + Hex(k));
    // pub is k G + s2 Q. A sum at infinity is left out of the oracle's lines.
    if (!ZIsZero(pub)) {
      oracle.Add("pub " + PointHex(pub) + " " + Hex(k) + " " + PointHex(Q) + " " +
                 Hex(s2.words, 6));
    }
  }
  oracle.Check("method");
}


// The public key is computed as d G. The key keeps its own copies of d and pub, so both are freed
// here, and the caller frees the returned key.
EC_KEY *P384Key(const char *d_hex) {
  EC_KEY *key = EC_KEY_new_by_curve_name(NID_secp384r1);
  BIGNUM *d = nullptr;
  EXPECT_TRUE(BN_hex2bn(&d, d_hex));
  const EC_GROUP *g = EC_KEY_get0_group(key);
  EC_POINT *pub = EC_POINT_new(g);
  EXPECT_TRUE(EC_POINT_mul(g, pub, d, nullptr, nullptr, nullptr));
  EXPECT_TRUE(EC_KEY_set_private_key(key, d));
  EXPECT_TRUE(EC_KEY_set_public_key(key, pub));
  EC_POINT_free(pub);
  BN_free(d);
  return key;
}

// RFC 5903's P-384 exchange and RFC 6979's P-384 signature of "sample" with SHA-384 and its
// nonce, on the processor's path and with BMI2 and ADX hidden.
TEST(P384EndToEndTest, PublishedVectorsOnBothPaths) {
  // The three keys are built once, before the loop, so their public points are computed with the
  // processor's own features. The loop then repeats encoding, signing, verifying and key agreement
  // on each path.
  EC_KEY *signer = P384Key(
      "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA6"
      "0D2EDF5");
  EC_KEY *ini = P384Key(
      "099F3C7034D4A2C699884D73A375A67F7624EF7C6B3C0F160647B67414DCE655E35B538041E649EE3FAEF8967"
      "83AB194");
  EC_KEY *rsp = P384Key(
      "41CB0779B4BDB85D47846725FBEC3C9430FAB46CC8DC5060855CC9BDA0AA2942E0308312916B8ED2960E4BD55"
      "A7448FC");
  const auto k = kryptal_test::FromHex(
      "94ED910D1A099DAD3254E9242AE85ABDE4BA15168EAF0CA87A555FD56D10FBCA2907E3E83BA95368623B8C468"
      "6915CF9");
  uint8_t digest[48];
  SHA384(reinterpret_cast<const uint8_t *>("sample"), 6, digest);
  for (int path = 0; path < 2; path++) {
    SCOPED_TRACE(path);
    // Holding the object in a pointer lets the second pass alone hide the features. It is restored
    // at the end of the pass, also when an ASSERT returns early.
    std::unique_ptr<PlainForms> plain;
    if (path == 1) plain = std::make_unique<PlainForms>();
    // The public key of the initiator: RFC 5903's gi.
    uint8_t pub[97];
    // 97 bytes are one format byte followed by 48 bytes each of x and y, hence the offsets 1 and
    // 49 below.
    ASSERT_EQ(EC_POINT_point2oct(EC_KEY_get0_group(ini), EC_KEY_get0_public_key(ini),
                                 POINT_CONVERSION_UNCOMPRESSED, pub, sizeof(pub), nullptr),
              97u);
    EXPECT_EQ(kryptal_test::Hex(pub + 1, 48),
              "667842d7d180ac2cde6f74f37551f55755c7645c20ef73e31634fe72b4c55ee6de3ac808acb4bdb4c887"
              "32aee95f41aa");
    EXPECT_EQ(kryptal_test::Hex(pub + 49, 48),
              "9482ed1fc0eeb9cafc4984625ccfc23f65032149e0e144ada024181535a0f38eeb9fcff3c2c947dae69b"
              "4c634573a81c");
    // A given nonce makes the signature repeatable, so r and s can be compared with the published
    // values.
    ECDSA_SIG *sig = ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 48, signer,
                                                                          k.data(), k.size());
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(kryptal_ec_test::BNHex(ECDSA_SIG_get0_r(sig)),
              "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36"
              "dd1e80fabe46");
    EXPECT_EQ(kryptal_ec_test::BNHex(ECDSA_SIG_get0_s(sig)),
              "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82"
              "c71a38628ac8");
    EXPECT_TRUE(ECDSA_do_verify(digest, 48, sig, signer));
    // Flipping one bit must make verification fail. The second flip restores the digest, which the
    // next pass signs again.
    digest[0] ^= 1;
    EXPECT_FALSE(ECDSA_do_verify(digest, 48, sig, signer));
    digest[0] ^= 1;
    ECDSA_SIG_free(sig);
    // Each side combines its private key with the other's public key, and both must arrive at the
    // same secret.
    for (auto [self, peer] : {std::pair{ini, rsp}, std::pair{rsp, ini}}) {
      uint8_t out[48];
      // len goes in as the buffer's capacity and comes back as the number of bytes written.
      size_t len = sizeof(out);
      ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(peer), self));
      EXPECT_EQ(kryptal_test::Hex(out, len),
                "11187331c279962d93d604243fd592cb9d0a926f422e47187521287e7156c5c4d603135569b9e9d09c"
                "f5d4a270f59746");
    }
  }
  EC_KEY_free(signer);
  EC_KEY_free(ini);
  EC_KEY_free(rsp);
}

// The openssl command's keys, signatures and shared secrets, and the published vectors, in a
// child started with BMI2 and ADX masked out of the feature words from the environment.
TEST(P384EndToEndTest, OutsideOraclesInAChildWithoutMulx) {
  // The library reads OPENSSL_ia32cap as it starts up, so the mask needs a new process. The part
  // after the colon applies to the second pair of feature words, and ~ clears the bits named. The
  // path uses this process's id, since /proc/self would refer to the child that opens it.
  int status = 0;
  const std::string out = kryptal_test::RunCommand(
      "OPENSSL_ia32cap=':~0x80100' /proc/" + std::to_string(getpid()) +
          "/exe --gtest_filter='ECOpensslTest.*:P384EndToEndTest.PublishedVectorsOnBothPaths:"
          "P384MethodTest.DISABLED_ChildSeesNoMulx' --gtest_also_run_disabled_tests 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // A filter that matches nothing also exits with 0, so the count is checked too. Two of the three
  // tests are named in full, so ECOpensslTest must contribute exactly one; adding a test there
  // means changing this number.
  EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
}

// Run only by the child above: the environment's mask reached the feature words.
TEST(P384MethodTest, DISABLED_ChildSeesNoMulx) {
  // This would fail in an ordinary run on a processor with BMI2 and ADX, which is why it carries
  // the DISABLED_ prefix and the child asks for disabled tests.
  EXPECT_EQ(OPENSSL_ia32cap_P[2] & 0x80100u, 0u);
}

// P-384's constant-time kernels and operations with secret inputs under valgrind (plain forms):
// nothing may branch on a secret or index memory with it. The public two-scalar multiplication
// must be caught.
TEST(P384ConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(P384_CT_CHECK);
  int status = 0;
  // The checker itself exits with 0 or 2, so an exit status of 1 marks a report by valgrind.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out = kryptal_test::RunCommand(valgrind + "'" P384_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  // The control shows that the marking works: if this run passed unnoticed, the success above
  // would prove nothing. The checker returns 0 here, so the 1 expected below comes from valgrind.
  out = kryptal_test::RunCommand(valgrind + "'" P384_CT_CHECK "' control-public 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace

}  // namespace p384_test
