// The P-256 kernels and method: field, order and point kernels on both processor forms, the
// table selections, the inversions, the constant-time ladder and the method's operations,
// checked against python3 integers and against the generic Montgomery method.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include "../vrix-bignum/bignum_inv.h"
#include "../vrix-bignum/p256/p256.h"
#include "../vrix-bignum/p256/p256_mont_asm.h"
#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "fipsmodule/ec/p256-nistz.h"
#include "test_util.h"

namespace {

using kryptal_ec_test::MontView;
using W4 = std::array<uint64_t, 4>;

// Tests that need python3 build one of these, add one text line per kernel result and call Check
// at the end. A line is an operation name, then hex fields whose order depends on the operation:
// "mul", "inv" and "beeu" put the result after the inputs, while "lin", "ling" and "pub" put it
// first.
class P256Oracle : public kryptal_test::EcOracle {
 public:
  P256Oracle() : EcOracle("p256-nistz") {}
};

std::string Hex(const uint64_t *w, size_t n) { return kryptal_test::WordsHex(w, n); }
std::string Hex(const W4 &w) { return Hex(w.data(), 4); }
std::string Hex(uint64_t v) { return Hex(&v, 1); }
// Expects twelve consecutive words: X in 0 to 3, Y in 4 to 7, Z in 8 to 11.
std::string PointHex(const uint64_t *p12) {
  return Hex(p12, 4) + " " + Hex(p12 + 4, 4) + " " + Hex(p12 + 8, 4);
}
// Passes X but reads on into Y and Z, so it depends on P256_POINT holding three four-word
// coordinates back to back; Words12 relies on the same layout.
std::string PointHex(const P256_POINT &p) { return PointHex(p.X); }

// The field prime, least significant word first like every W4 here: 2^256 - 2^224 + 2^192 + 2^96 -
// 1.
const W4 kP = {0xffffffffffffffffull, 0x00000000ffffffffull, 0, 0xffffffff00000001ull};
// The order of the generator. It is smaller than p, which is why an x coordinate can lie between
// the two and needs the r + n case in the x comparison.
const W4 kN = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull,
               0xffffffff00000000ull};
// R mod p with R = 2^256, which is the Montgomery form of 1. As p is above 2^255 it is simply
// 2^256 - p = 2^224 - 2^192 - 2^96 + 1.
const W4 kOneMont = {1, 0xffffffff00000000ull, 0xffffffffffffffffull, 0x00000000fffffffeull};

// Subtracts 1 across the four words: {0, 1, 0, 0} becomes {~0, 0, 0, 0}. Zero wraps to 2^256 - 1.
W4 Sub1(W4 a) {
  for (auto &w : a) {
    // The test sees the word before the decrement, and the decrement happens either way. A zero
    // word turns to all ones and passes the borrow on; the first non-zero word absorbs it and ends
    // the loop.
    if (w-- != 0) break;
  }
  return a;
}

// A braced list is evaluated from left to right, so the words come in a fixed order and a fixed
// seed gives the same inputs on every run.
W4 Random4(std::mt19937_64 &rng) { return {rng(), rng(), rng(), rng()}; }

// A random value below m (by clearing the top bit, then one conditional subtraction).
W4 RandomBelow(std::mt19937_64 &rng, const W4 &m) {
  W4 a = Random4(rng);
  // The AND keeps just the bits that are set in m's top word, so this word ends at or below m[3].
  // With kP as m, bits 1 to 31 of it are zero; with kN, bits 0 to 31. The three lower words stay
  // fully random.
  a[3] &= m[3];
  return a;
}

// Runs fn under each processor form in turn (MULX where the processor has it, then plain) and
// with AVX2 on and off, restoring the feature words afterwards.
class Caps {
 public:
  // The words saved here serve both as the state to restore and as the limit of what can be
  // switched on. Objects may nest: one made inside BothForms saves whatever an outer one has set
  // and puts exactly that back.
  Caps() : saved_(OPENSSL_ia32cap_P[2]), saved1_(OPENSSL_ia32cap_P[1]) {}
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT or a
  // skip, so later tests don't inherit hidden features.
  ~Caps() {
    OPENSSL_ia32cap_P[2] = saved_;
    OPENSSL_ia32cap_P[1] = saved1_;
  }
  // Both bits, BMI2 and ADX, have to be present; one alone doesn't count. The three Has functions
  // read the saved words, so their answers don't change while a feature is hidden.
  bool HasMulx() const { return (saved_ & 0x80100) == 0x80100; }
  bool HasAvx2() const { return (saved_ & 0x20) != 0; }
  bool HasAvx() const { return (saved1_ & (1u << 28)) != 0; }
  void Mulx(bool on) {
    // Assigns the whole word from saved_, so it also undoes an earlier Avx2(false). Callers that
    // set both must therefore call Mulx first and Avx2 second. Turning it on can't add bits the
    // saved word lacks.
    OPENSSL_ia32cap_P[2] = on ? saved_ : (saved_ & ~0x80100u);
  }
  // Edits the current word instead of starting from the saved one, so the choice made by Mulx
  // survives. Switching on takes the AVX2 bit from saved_, which leaves it off when it was off at
  // construction.
  void Avx2(bool on) { OPENSSL_ia32cap_P[2] = on ? (OPENSSL_ia32cap_P[2] | (saved_ & 0x20)) : (OPENSSL_ia32cap_P[2] & ~0x20u); }
  // Works on the other feature word, so it can be called in any order with Mulx and Avx2.
  void Avx(bool on) { OPENSSL_ia32cap_P[1] = on ? saved1_ : (saved1_ & ~(1u << 28)); }

 private:
  uint32_t saved_, saved1_;
};

// The words fn gives on the plain form, after checking the MULX form gives the same.
template <typename T>
T BothForms(const std::function<T()> &fn) {
  // fn runs up to twice, so it must start from the same inputs each time: it may not draw random
  // numbers or update a captured buffer in place. Callers have to name T, since it can't be
  // deduced from a lambda passed as a std::function.
  Caps caps;
  caps.Mulx(false);
  T plain = fn();
  // Without BMI2 and ADX the plain result is returned unchecked against a second form; the
  // caller's comparison with python or known values still applies to it.
  if (caps.HasMulx()) {
    caps.Mulx(true);
    T mulx = fn();
    // A mismatch is recorded but doesn't stop the test; the plain result is still what the caller
    // gets.
    EXPECT_EQ(mulx, plain) << "the MULX and plain forms differ";
  }
  return plain;
}

TEST(P256KernelTest, FieldAndOrderKernelsMatchPythonOnBothForms) {
  if (!Caps().HasMulx()) GTEST_LOG_(INFO) << "no BMI2/ADX: only the plain form runs";
  std::mt19937_64 rng(256);
  P256Oracle oracle;
  // Unreduced values stand beside reduced ones on purpose: p itself and 2^256 - 1 show that the
  // multiplication and squaring take any four words, not just residues. With the twelve random
  // values added below there are 18 inputs, hence 324 ordered pairs.
  std::vector<W4> field = {{0, 0, 0, 0}, {1, 0, 0, 0}, Sub1(kP), kOneMont,
                           {~0ull, ~0ull, ~0ull, ~0ull}, kP /* unreduced */};
  std::vector<W4> order = {{0, 0, 0, 0}, {1, 0, 0, 0}, Sub1(kN), kN, {~0ull, ~0ull, ~0ull, ~0ull}};
  for (int i = 0; i < 12; i++) {
    // The first eight have a masked top word, the last four are full 256-bit values that may
    // exceed the modulus.
    field.push_back(i < 8 ? RandomBelow(rng, kP) : Random4(rng));
    order.push_back(i < 8 ? RandomBelow(rng, kN) : Random4(rng));
  }
  for (const W4 &a : field) {
    for (const W4 &b : field) {
      W4 r = BothForms<W4>([&] {
        W4 out;
        ecp_nistz256_mul_mont(out.data(), a.data(), b.data());
        return out;
      });
      oracle.Add("mul " + Hex(a) + " " + Hex(b) + " " + Hex(r));
      // The result may be written over either input.
      W4 alias = a;
      // BothForms has put the feature words back by now, so this in-place call runs on the form
      // the processor would normally use.
      ecp_nistz256_mul_mont(alias.data(), alias.data(), b.data());
      EXPECT_EQ(alias, r);
    }
    W4 s = BothForms<W4>([&] {
      W4 out;
      ecp_nistz256_sqr_mont(out.data(), a.data());
      return out;
    });
    oracle.Add("sqr " + Hex(a) + " " + Hex(s));
  }
  for (const W4 &a : order) {
    for (const W4 &b : order) {
      W4 r = BothForms<W4>([&] {
        W4 out;
        ecp_nistz256_ord_mul_mont(out.data(), a.data(), b.data());
        return out;
      });
      oracle.Add("ordmul " + Hex(a) + " " + Hex(b) + " " + Hex(r));
    }
  }
  // Every order input, unreduced ones and random full words among them: the squaring's doubled
  // cross products and its two-word reduction steps carry out of every word for some of them.
  for (const W4 &a : order) {
    // Each Montgomery squaring maps a to a^2 R^-1, so rep of them give a^(2^rep) R^-(2^rep - 1).
    // For rep = 2 that is a^4 R^-3.
    for (uint64_t rep : {1, 2, 7, 64}) {
      W4 r = BothForms<W4>([&] {
        // The copy is made inside the lambda because the squaring writes over its input; with a
        // copy outside, the second form would start from the first form's result.
        W4 out = a;
        ecp_nistz256_ord_sqr_mont(out.data(), out.data(), rep);
        return out;
      });
      oracle.Add("ordsqr " + Hex(a) + " " + Hex(rep) + " " + Hex(r));
    }
  }
  // rep squarings equal rep single squarings.
  W4 one_by_one = order[5], at_once;
  // Nine calls with a count of 1 must leave the same words as one call with a count of 9, so the
  // repeat loop keeps nothing but the value itself from one round to the next.
  for (int i = 0; i < 9; i++) ecp_nistz256_ord_sqr_mont(one_by_one.data(), one_by_one.data(), 1);
  ecp_nistz256_ord_sqr_mont(at_once.data(), order[5].data(), 9);
  EXPECT_EQ(at_once, one_by_one);

  // Negation: 0 -> 0, 1 -> p - 1, p - 1 -> 1.
  const std::vector<std::pair<W4, W4>> negs = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, Sub1(kP)}, {Sub1(kP), {1, 0, 0, 0}}};
  for (const auto &[in, want] : negs) {
    W4 r;
    // These three results are compared word for word, so the negation has to return a fully
    // reduced value: p in place of 0 would fail.
    ecp_nistz256_neg(r.data(), in.data());
    EXPECT_EQ(r, want);
  }
  for (int i = 0; i < 8; i++) {
    W4 a = RandomBelow(rng, kP), r;
    ecp_nistz256_neg(r.data(), a.data());
    oracle.Add("neg " + Hex(a) + " " + Hex(r));
  }
  oracle.Check("field");
}

// The field additions, subtractions, halving and the doubling's small multiples, which both
// processor forms share, on the values at the ends of their carry chains: 0, 1, p - 2, p - 1,
// words of all ones or zeros, and random values below p, every pair, results over an input.
TEST(P256KernelTest, FieldAdditionsAndSmallMultiplesMatchPython) {
  std::mt19937_64 rng(25);
  P256Oracle oracle;
  std::vector<W4> vals = {{0, 0, 0, 0},
                          {1, 0, 0, 0},
                          Sub1(Sub1(kP)),
                          Sub1(kP),
                          {~0ull, 0, 0, 0},
                          {0, 0, 0, 1ull << 63},
                          {~0ull, ~0ull, ~0ull, 0x7fffffffffffffffull},
                          {0, 0x00000000ffffffffull, 0, 0xffffffff00000001ull - 1}};
  for (int i = 0; i < 6; i++) vals.push_back(RandomBelow(rng, kP));
  // One table row per combination. c and d are written into the "fcomb" line, so a single python
  // operation can check all three functions.
  struct Comb {
    void (*fn)(uint64_t *, const uint64_t *, const uint64_t *);
    uint64_t c, d;
  };
  const Comb combs[] = {{p256_mod_c12_9, 12, 9}, {p256_mod_c3_8, 3, 8}, {p256_mod_c4_1, 4, 1}};
  for (const W4 &a : vals) {
    W4 h = a;
    // Done in place, while a keeps the input for the oracle line.
    p256_mod_half(h.data(), h.data());
    oracle.Add("fhalf " + Hex(a) + " " + Hex(h));
    for (const W4 &b : vals) {
      W4 r;
      p256_mod_add(r.data(), a.data(), b.data());
      oracle.Add("fadd " + Hex(a) + " " + Hex(b) + " " + Hex(r));
      p256_mod_sub(r.data(), a.data(), b.data());
      oracle.Add("fsub " + Hex(a) + " " + Hex(b) + " " + Hex(r));
      // The weak addition is reported under an operation name of its own, so python can judge its
      // result apart from that of fadd.
      p256_mod_add_weak(r.data(), a.data(), b.data());
      oracle.Add("faddw " + Hex(a) + " " + Hex(b) + " " + Hex(r));
      for (const Comb &c : combs) {
        c.fn(r.data(), a.data(), b.data());
        oracle.Add("fcomb " + Hex(c.c) + " " + Hex(c.d) + " " + Hex(a) + " " + Hex(b) + " " +
                   Hex(r));
        // Two copies, because each operand in turn is used as the destination. A kernel that
        // stored a result word before it had finished reading that operand would differ from r.
        W4 over_a = a, over_b = b;
        c.fn(over_a.data(), over_a.data(), b.data());
        c.fn(over_b.data(), a.data(), over_b.data());
        EXPECT_EQ(over_a, r);
        EXPECT_EQ(over_b, r);
      }
      W4 over = a;
      p256_mod_sub(over.data(), over.data(), b.data());
      // r has to be computed again here: the combinations in the loop above have overwritten the
      // earlier difference.
      p256_mod_sub(r.data(), a.data(), b.data());
      EXPECT_EQ(over, r);
      over = b;
      p256_mod_add(over.data(), a.data(), over.data());
      p256_mod_add(r.data(), a.data(), b.data());
      EXPECT_EQ(over, r);
    }
  }
  oracle.Check("field_additions");
}


const EC_GROUP *P256() { return EC_group_p256(); }

// Copies the value as it is, without reducing it, so tests can pass scalars at or above n.
// Clearing the whole struct first matters because only 32 bytes are copied and EC_SCALAR may have
// words beyond those.
EC_SCALAR Scalar(const W4 &w) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  memcpy(s.words, w.data(), 32);
  return s;
}

// Takes the four words P-256 uses; anything beyond them is ignored.
W4 Words(const EC_SCALAR &s) { return {s.words[0], s.words[1], s.words[2], s.words[3]}; }

TEST(P256ScalarInversionTest, ConstantTimeAndVariableTimeInversions) {
  const EC_GROUP *g = P256();
  // Stops at once if the group is bound to another method, as the checks below would then say
  // nothing about how P-256 really runs.
  ASSERT_EQ(g->meth, EC_GFp_nistz256_method());
  std::mt19937_64 rng(7);
  P256Oracle oracle;
  // inv0: 0 -> 0, R mod n -> R mod n, x x^-1 = R mod n.
  EC_SCALAR zero = Scalar({0, 0, 0, 0}), out;
  // Zero has no inverse, and this function reports no error for it: the output is simply zero. The
  // variable-time inversion returns false for the same input.
  ecp_nistz256_inv0_mod_ord(g, &out, &zero);
  EXPECT_EQ(Words(out), (W4{0, 0, 0, 0}));
  // R mod n, the Montgomery form of 1 for the order. As n is above 2^255 it equals 2^256 - n; the
  // low word is 2^64 - 0xf3b9cac2fc632551 = 0x0c46353d039cdaaf. Being the form of 1, it is its own
  // inverse.
  const W4 r_mod_n = {0x0c46353d039cdaafull, 0x4319055258e8617bull, 0, 0x00000000ffffffffull};
  EC_SCALAR one_mont = Scalar(r_mod_n);
  ecp_nistz256_inv0_mod_ord(g, &out, &one_mont);
  EXPECT_EQ(Words(out), r_mod_n);
  Caps caps;
  for (int i = 0; i < 8; i++) {
    const EC_SCALAR x = Scalar(RandomBelow(rng, kN));
    W4 inv = BothForms<W4>([&] {
      EC_SCALAR o;
      memset(&o, 0, sizeof(o));
      ecp_nistz256_inv0_mod_ord(g, &o, &x);
      return Words(o);
    });
    W4 prod;
    // If x stands for a R, the inversion gives a^-1 R. The Montgomery product divides by R once,
    // so a^-1 R times a R gives R, whatever a is.
    ecp_nistz256_ord_mul_mont(prod.data(), inv.data(), x.words);
    EXPECT_EQ(prod, r_mod_n);
    // The variable-time inversion of the plain value: a^-1 R mod n, with and without AVX.
    EC_SCALAR v_avx, v_plain;
    // Avx(true) only restores the saved word, so on a processor without AVX both calls take the
    // same path and the comparison holds trivially.
    caps.Avx(true);
    ASSERT_TRUE(ecp_nistz256_scalar_to_montgomery_inv_vartime(g, &v_avx, &x));
    caps.Avx(false);
    ASSERT_TRUE(ecp_nistz256_scalar_to_montgomery_inv_vartime(g, &v_plain, &x));
    caps.Avx(true);
    EXPECT_EQ(Words(v_avx), Words(v_plain));
    // The last field counts factors of 2^128 in the result. Here it is 2, for a^-1 2^256 mod n;
    // the field inversions further down use 4, 6 and 0.
    oracle.Add("inv " + Hex(kN) + " " + Hex(x.words, 4) + " " + Hex(v_plain.words, 4) + " 2");
  }
  // Failure on zero has to be reported on both paths, since each has its own way to the inverse.
  for (bool avx : {true, false}) {
    caps.Avx(avx);
    EXPECT_FALSE(ecp_nistz256_scalar_to_montgomery_inv_vartime(g, &out, &zero));
  }
  caps.Avx(true);

  // The binary extended Euclid: 1, n - 1, 2, n + 1, 2^255 and random values.
  if (caps.HasAvx()) {
    W4 n_plus_1 = kN;
    // The low word of n ends in 0x51, so adding 1 doesn't carry.
    n_plus_1[0]++;
    // Known answers: n - 1 is -1 and so its own inverse; the inverse of 2 is (n + 1) / 2, whose
    // low word is 0xf3b9cac2fc632552 / 2 = 0x79dce5617e3192a9; and n + 1, an input above n, must
    // act like 1.
    const std::vector<std::pair<W4, W4>> known = {
        {{1, 0, 0, 0}, {1, 0, 0, 0}},
        {Sub1(kN), Sub1(kN)},
        {{2, 0, 0, 0},
         {0x79dce5617e3192a9ull, 0xde737d56d38bcf42ull, 0x7fffffffffffffffull,
          0x7fffffff80000000ull}},
        {n_plus_1, {1, 0, 0, 0}}};
    for (const auto &[a, want] : known) {
      W4 r;
      ASSERT_EQ(beeu_mod_inverse_vartime(r.data(), a.data(), kN.data()), 1);
      EXPECT_EQ(r, want);
    }
    std::vector<W4> values = {{0, 0, 0, 1ull << 63}, {0, 0, 1ull << 40, 0}};
    // Runs of low zero bits on either side of what one halving step takes (27), and across
    // a word, so that steps of every length and the word-crossing shifts are seen.
    for (int k : {1, 26, 27, 28, 54, 63, 64, 65, 91, 127, 128, 200}) {
      W4 v = {0, 0, 0, 0};
      // v is 2^k alone: k = 65 sets bit 1 of word 1. Its only set bit comes after k zeros.
      v[k / 64] = 1ull << (k % 64);
      values.push_back(v);
      W4 w = RandomBelow(rng, kN);
      // Clearing the low k bits and then setting bit k gives a random value with exactly k
      // trailing zeros.
      for (int b = 0; b < k; b++) w[b / 64] &= ~(1ull << (b % 64));
      w[k / 64] |= 1ull << (k % 64);
      // Bit 255 is cleared to get below n, which is above 2^255. The largest k is 200, bit 8 of
      // this word, so the bit just set is not lost.
      w[3] &= 0x7fffffffffffffffull;  // below n
      values.push_back(w);
    }
    for (int i = 0; i < 200; i++) values.push_back(RandomBelow(rng, kN));
    for (const W4 &a : values) {
      W4 r;
      ASSERT_EQ(beeu_mod_inverse_vartime(r.data(), a.data(), kN.data()), 1);
      oracle.Add("beeu " + Hex(a) + " " + Hex(r));
      W4 alias = a;  // out may be the input
      ASSERT_EQ(beeu_mod_inverse_vartime(alias.data(), alias.data(), kN.data()), 1);
      EXPECT_EQ(alias, r);
    }
    // Neither 0 nor n has an inverse mod n. The function must return 0 and leave the output alone,
    // which the marker values 5 to 8 make visible.
    for (const W4 &a : {W4{0, 0, 0, 0}, kN}) {
      W4 r = {5, 6, 7, 8};
      EXPECT_EQ(beeu_mod_inverse_vartime(r.data(), a.data(), kN.data()), 0);
      EXPECT_EQ(r, (W4{5, 6, 7, 8})) << "out written on failure";
    }
  } else {
    GTEST_LOG_(INFO) << "no AVX: the binary extended Euclid is not run";
  }
  oracle.Check("scalar_inv");
}

TEST(P256FieldInversionTest, DivstepInversionsMatchPython) {
  std::mt19937_64 rng(11);
  P256Oracle oracle;
  const std::string p256 = Hex(kP);
  const std::vector<uint64_t> p384 = {0x00000000ffffffffull, 0xffffffff00000000ull,
                                      0xfffffffffffffffeull, ~0ull, ~0ull, ~0ull};
  std::vector<uint64_t> p521(9, ~0ull);
  // Eight full words and 9 more bits make 521 ones, which is 2^521 - 1.
  p521[8] = 0x1ff;
  // P-256: 1 gives 2^512 mod p, R mod p gives itself; 0 and p give 0; unreduced inputs.
  W4 z;
  W4 one = {1, 0, 0, 0};
  bignum_montinv_p256(z.data(), one.data());
  // 2^512 mod p. The kernel returns x^-1 2^512, so x = 1 gives this value, and x = R = 2^256 gives
  // R back, which the next check uses.
  const W4 r2 = {3, 0xfffffffbffffffffull, 0xfffffffffffffffeull, 0x00000004fffffffdull};
  EXPECT_EQ(z, r2);
  bignum_montinv_p256(z.data(), kOneMont.data());
  EXPECT_EQ(z, kOneMont);
  // The function returns no status, so a caller that needs to tell a missing inverse apart must
  // look for a zero result. The input p shows that it is treated as 0 although it isn't reduced.
  for (const W4 &x : {W4{0, 0, 0, 0}, kP}) {
    bignum_montinv_p256(z.data(), x.data());
    EXPECT_EQ(z, (W4{0, 0, 0, 0}));
  }
  std::vector<W4> xs = {{~0ull, ~0ull, ~0ull, ~0ull}, Sub1(kP)};
  for (int i = 0; i < 20; i++) xs.push_back(Random4(rng));
  for (const W4 &x : xs) {
    W4 zz = x;
    // Runs in place on a copy, so x still holds the input for the oracle line.
    bignum_montinv_p256(zz.data(), zz.data());
    oracle.Add("inv " + p256 + " " + Hex(x) + " " + Hex(zz) + " 4");
  }
  // P-384: x^-1 2^768 mod p.
  for (int i = 0; i < 12; i++) {
    std::vector<uint64_t> x(6), out(6);
    for (auto &w : x) w = rng();
    // The first two rounds replace the random words with p itself, where no inverse exists, and
    // with 2^384 - 1, an input above p.
    if (i == 0) x = p384;
    if (i == 1) x.assign(6, ~0ull);
    bignum_montinv_p384(out.data(), x.data());
    oracle.Add("inv " + Hex(p384.data(), 6) + " " + Hex(x.data(), 6) + " " +
               Hex(out.data(), 6) + " 6");
  }
  // P-521: plain inverse; 1 and p + 1 give 1; 0, p, 2p, 3p give 0; 2^576 - 1.
  auto inv521 = [&](std::vector<uint64_t> x) {
    std::vector<uint64_t> out(9);
    bignum_inv_p521(out.data(), x.data());
    oracle.Add("inv " + Hex(p521.data(), 9) + " " + Hex(x.data(), 9) + " " +
               Hex(out.data(), 9) + " 0");
    return out;
  };
  std::vector<uint64_t> one9(9, 0), zero9(9, 0);
  one9[0] = 1;
  EXPECT_EQ(inv521(one9), one9);
  std::vector<uint64_t> p_plus_1(9, 0);
  // Bit 9 of word 8 is bit 8 * 64 + 9 = 521, and p + 1 = 2^521.
  p_plus_1[8] = 0x200;  // 2^521
  EXPECT_EQ(inv521(p_plus_1), one9);
  for (int k = 0; k <= 3; k++) {
    // k p = k 2^521 - k.
    std::vector<uint64_t> x(9, 0);
    unsigned __int128 borrow = 0;
    for (int j = 0; j < 9; j++) {
      // Only the top word of k 2^521 is non-zero: k shifted by 9, as 521 = 8 * 64 + 9. For k = 2
      // it is 1024; taking 2 from word 0 leaves 0xfffffffffffffffe and a borrow that turns words 1
      // to 7 into all ones and the top word into 1023, giving 2^522 - 2.
      const uint64_t top = j == 8 ? (uint64_t)k << 9 : 0;
      const unsigned __int128 d = (unsigned __int128)top - (j == 0 ? (uint64_t)k : 0) - borrow;
      x[j] = (uint64_t)d;
      // A negative difference wraps round in 128 bits and sets all the high bits, so bit 64 is the
      // borrow for the next word.
      borrow = (d >> 64) & 1;
    }
    EXPECT_EQ(inv521(x), zero9) << k << " p";
  }
  // The largest nine-word input, 2^576 - 1, far above p, so the kernel has to accept unreduced
  // words here too.
  inv521(std::vector<uint64_t>(9, ~0ull));
  for (int i = 0; i < 10; i++) {
    std::vector<uint64_t> x(9);
    for (auto &w : x) w = rng();
    inv521(x);
  }
  oracle.Check("field_inv");
}

// Inputs whose divstep runs are long and one-sided: powers of two, p minus a power of two and
// repeated bit patterns keep g even, or swapping, for many steps in a row, which drives the
// transition matrices' entries to their largest magnitudes within a batch.
TEST(P256FieldInversionTest, ShapedInputsMatchPython) {
  P256Oracle oracle;
  // Describes one inversion kernel, so the same shaped inputs can be run through all three in one
  // loop.
  struct Kernel {
    size_t words;
    std::vector<uint64_t> p;
    void (*inv)(uint64_t *, const uint64_t *);
    int mont_words;  // the result carries 2^(128 mont_words); 0: a plain inverse
  };
  std::vector<uint64_t> p521(9, ~0ull);
  p521[8] = 0x1ff;
  const Kernel kernels[] = {
      {4, std::vector<uint64_t>(kP.begin(), kP.end()), bignum_montinv_p256, 4},
      {6,
       {0x00000000ffffffffull, 0xffffffff00000000ull, 0xfffffffffffffffeull, ~0ull, ~0ull, ~0ull},
       bignum_montinv_p384,
       6},
      {9, p521, bignum_inv_p521, 0},
  };
  for (const Kernel &k : kernels) {
    // For P-521 the count is 521 and not 576: a power of two from 2^521 up would exceed p and
    // break the p - 2^b step below. The other two primes have their top bit set, so all 64 * words
    // positions are usable.
    const size_t bits = k.words == 9 ? 521 : 64 * k.words;
    std::vector<std::vector<uint64_t>> xs;
    for (size_t b = 0; b < bits; b++) {
      std::vector<uint64_t> x(k.words, 0), y = k.p;
      // x is 2^b with a single bit set, and y, which starts as p, becomes p - 2^b. With the five
      // patterns that makes 2 * bits + 5 inputs: 517 for P-256, 773 for P-384 and 1047 for P-521.
      x[b / 64] = (uint64_t)1 << (b % 64);
      xs.push_back(x);
      // p - 2^b, below p and above 0 (2^b < p for every b here).
      unsigned __int128 borrow = 0;
      for (size_t j = 0; j < k.words; j++) {
        const unsigned __int128 d = (unsigned __int128)y[j] - x[j] - borrow;
        y[j] = (uint64_t)d;
        borrow = (d >> 64) & 1;
      }
      xs.push_back(y);
    }
    for (const uint64_t pattern : {0x5555555555555555ull, 0xaaaaaaaaaaaaaaaaull,
                                   0x0f0f0f0f0f0f0f0full, 0x8000000000000001ull, 3ull}) {
      std::vector<uint64_t> x(k.words, pattern);
      // Cuts the top word to 9 bits so that the pattern stays within 521 bits.
      if (k.words == 9) x[8] &= 0x1ff;
      xs.push_back(x);
    }
    for (const auto &x : xs) {
      std::vector<uint64_t> out(k.words);
      k.inv(out.data(), x.data());
      // mont_words closes the line so that python knows which power of two to expect in the
      // result: 2^512, 2^768 or none.
      oracle.Add("inv " + Hex(k.p.data(), k.words) + " " + Hex(x.data(), k.words) + " " +
                 Hex(out.data(), k.words) + " " + std::to_string(k.mont_words));
    }
  }
  oracle.Check("field_inv_shaped");
}

// k G as a kernel point (from the generator table: Montgomery form, Z = one).
P256_POINT Multiple(uint64_t k) {
  const EC_GROUP *g = P256();
  EC_SCALAR s = Scalar({k, 0, 0, 0});
  EC_JACOBIAN j;
  ecp_nistz256_point_mul_base(g, &j, &s);
  P256_POINT p;
  // The coordinates are copied one at a time, 32 bytes each, because EC_FELEM has room for more
  // than four words while P256_POINT doesn't.
  memcpy(p.X, j.X.words, 32);
  memcpy(p.Y, j.Y.words, 32);
  memcpy(p.Z, j.Z.words, 32);
  return p;
}

// The same point with Z scaled by lambda: (X l^2, Y l^3, Z l).
P256_POINT Rescale(const P256_POINT &p, const W4 &lambda) {
  // The affine point is x = X / Z^2 and y = Y / Z^3, so the factors cancel and only the
  // representation changes. lambda must not be zero, or the result would be a point at infinity.
  // All products are Montgomery products, so lambda is read as a Montgomery value.
  P256_POINT q;
  W4 l2, l3;
  ecp_nistz256_sqr_mont(l2.data(), lambda.data());
  ecp_nistz256_mul_mont(l3.data(), l2.data(), lambda.data());
  ecp_nistz256_mul_mont(q.X, p.X, l2.data());
  ecp_nistz256_mul_mont(q.Y, p.Y, l3.data());
  ecp_nistz256_mul_mont(q.Z, p.Z, lambda.data());
  return q;
}

// Negates Y and keeps X and Z, so the result has the same Z as p and can be compared word for
// word.
P256_POINT Negate(const P256_POINT &p) {
  P256_POINT q = p;
  ecp_nistz256_neg(q.Y, p.Y);
  return q;
}

using P12 = std::array<uint64_t, 12>;
// Turns the 96 bytes of a point into an array that gtest can compare and print. Equality of these
// arrays is stricter than equality of points: the same point with another Z counts as different.
P12 Words12(const P256_POINT &p) {
  P12 w;
  memcpy(w.data(), &p, 96);
  return w;
}

TEST(P256PointKernelTest, DoubleAddAndMixedAddOnBothForms) {
  std::mt19937_64 rng(3);
  P256Oracle oracle;
  // P is used with the Z that Multiple gives, Q with a random one, so the addition has to deal
  // with two different denominators.
  const P256_POINT P = Multiple(5), Q = Rescale(Multiple(11), RandomBelow(rng, kP));
  const P256_POINT Pz = Rescale(P, RandomBelow(rng, kP));  // the same point, another Z
  P256_POINT inf;
  memset(&inf, 0, sizeof(inf));
  // X and Y are left in place to show that Z alone marks a point as infinite.
  P256_POINT inf_xy = P;  // (X, Y, 0)
  memset(inf_xy.Z, 0, 32);
  auto dbl = [](const P256_POINT &a) {
    return BothForms<P12>([&] {
      P256_POINT r;
      ecp_nistz256_point_double(&r, &a);
      return Words12(r);
    });
  };
  auto add = [](const P256_POINT &a, const P256_POINT &b) {
    return BothForms<P12>([&] {
      P256_POINT r;
      ecp_nistz256_point_add(&r, &a, &b);
      return Words12(r);
    });
  };
  auto add_affine = [](const P256_POINT &a, const P256_POINT_AFFINE &b) {
    return BothForms<P12>([&] {
      P256_POINT r;
      ecp_nistz256_point_add_affine(&r, &a, &b);
      return Words12(r);
    });
  };
  P12 d = dbl(Q);
  // A "lin" line gives the result first and then pairs of scalar and point, so this one claims d =
  // 2 Q; the addition below claims s = 1 P + 1 Q.
  oracle.Add("lin " + PointHex(d.data()) + " 2 " + PointHex(Q));
  P12 s = add(P, Q);
  oracle.Add("lin " + PointHex(s.data()) + " 1 " + PointHex(P) + " 1 " + PointHex(Q));
  // In place.
  P256_POINT alias = Q;
  ecp_nistz256_point_double(&alias, &alias);
  EXPECT_EQ(Words12(alias), d);
  alias = P;
  ecp_nistz256_point_add(&alias, &alias, &Q);
  EXPECT_EQ(Words12(alias), s);
  alias = Q;
  ecp_nistz256_point_add(&alias, &P, &alias);
  EXPECT_EQ(Words12(alias), s);
  // Infinity: doubling keeps Z = 0; either summand at infinity gives the other word for word.
  const P12 dinf = dbl(inf_xy);
  // Only Z is checked, as X and Y of a point at infinity carry no meaning.
  EXPECT_EQ(std::vector<uint64_t>(dinf.begin() + 8, dinf.end()), std::vector<uint64_t>(4, 0));
  EXPECT_EQ(add(P, inf), Words12(P));
  EXPECT_EQ(add(P, inf_xy), Words12(P));
  EXPECT_EQ(add(inf, Q), Words12(Q));
  // With both at infinity the first operand comes back with its X and Y, not cleared to zeros. The
  // ladder's own addition differs here: it gives all zeros.
  EXPECT_EQ(add(inf_xy, inf), Words12(inf_xy));
  // P + P (also in another representation) is the double of the first; P + (-P) is all zero.
  EXPECT_EQ(add(P, P), dbl(P));
  EXPECT_EQ(add(P, Pz), dbl(P));
  EXPECT_EQ(add(P, Negate(Pz)), P12{});

  // Mixed addition against the generator table's affine entries.
  const P256_POINT_AFFINE *row = ecp_nistz256_precomputed_table()[0];
  P12 m = add_affine(Q, row[6]);  // Q + 7 G
  oracle.Add("lin " + PointHex(m.data()) + " 1 " + PointHex(Q) + " 1 " + PointHex(Multiple(7)));
  P256_POINT_AFFINE zero_affine;
  memset(&zero_affine, 0, sizeof(zero_affine));
  // An affine point has no Z, so (0, 0), which is not on the curve, stands for infinity.
  EXPECT_EQ(add_affine(Q, zero_affine), Words12(Q));
  // Adding to infinity copies the affine X and Y and sets Z to R mod p, the Montgomery 1, rather
  // than to a plain 1.
  P12 from_inf = add_affine(inf, row[2]);
  P12 want{};
  memcpy(want.data(), row[2].X, 32);
  memcpy(want.data() + 4, row[2].Y, 32);
  memcpy(want.data() + 8, kOneMont.data(), 32);
  EXPECT_EQ(from_inf, want);
  // A point plus its negative: Z = 0.
  P256_POINT_AFFINE neg3 = row[2];
  ecp_nistz256_neg(neg3.Y, neg3.Y);
  P12 z = add_affine(Rescale(Multiple(3), RandomBelow(rng, kP)), neg3);
  // For opposite points the mixed addition is only held to Z = 0, while the general addition above
  // must give twelve zero words.
  EXPECT_EQ(std::vector<uint64_t>(z.begin() + 8, z.end()), std::vector<uint64_t>(4, 0));
  oracle.Check("points");
}

TEST(P256PointKernelTest, SelectionsOnBothLaneWidths) {
  alignas(64) P256_POINT t5[16];
  // 64 entries of 64 bytes fill exactly one 4096-byte page, the same alignment the generator table
  // is checked for below.
  alignas(4096) static P256_POINT_AFFINE t7[64];
  std::mt19937_64 rng(9);
  for (auto &e : t5) {
    for (auto &w : e.X) w = rng();
    for (auto &w : e.Y) w = rng();
    for (auto &w : e.Z) w = rng();
  }
  for (auto &e : t7) {
    for (auto &w : e.X) w = rng();
    for (auto &w : e.Y) w = rng();
  }
  Caps caps;
  for (bool avx2 : {false, true}) {
    // Without AVX2 the second pass would only repeat the first, so it is left out and the log says
    // so.
    if (avx2 && !caps.HasAvx2()) {
      GTEST_LOG_(INFO) << "no AVX2: only the 16-byte-lane selections run";
      continue;
    }
    caps.Avx2(avx2);
    SCOPED_TRACE(avx2 ? "AVX2" : "16-byte lanes");
    // Every index, and a few outside: the selections take two or three entries per pass, each
    // into accumulators of its own, so each position within a pass needs to be seen.
    for (int index = -2; index <= 66; index++) {
      P256_POINT out;
      // The filler shows words the selection doesn't write: a miss must give zeros, not leftovers.
      memset(&out, 0xa5, sizeof(out));
      ecp_nistz256_select_w5(&out, t5, index);
      const bool hit5 = index >= 1 && index <= 16;
      // The index counts from 1, so index 1 picks entry 0. Index 0 stands for a zero digit and,
      // like any index out of range, selects all zeros, which is a point at infinity.
      EXPECT_EQ(Words12(out), hit5 ? Words12(t5[index - 1]) : P12{}) << index;
      P256_POINT_AFFINE a;
      memset(&a, 0xa5, sizeof(a));
      ecp_nistz256_select_w7(&a, t7, index);
      const bool hit7 = index >= 1 && index <= 64;
      P256_POINT_AFFINE want;
      memset(&want, 0, sizeof(want));
      if (hit7) want = t7[index - 1];
      EXPECT_EQ(memcmp(&a, &want, sizeof(a)), 0) << index;
    }
  }
}

TEST(P256GeneratorTableTest, RowsHoldTheGeneratorMultiples) {
  const P256_POINT_AFFINE_ROW *t = ecp_nistz256_precomputed_table();
  // Each row takes 64 * 64 = 4096 bytes, so with the table on a page boundary every row starts on
  // one too.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 4096, 0u);
  // 37 * 4096 = 151552 bytes. The selection and multiplication kernels depend on this layout
  // without padding.
  EXPECT_EQ(sizeof(P256_POINT_AFFINE_ROW) * 37, 151552u);
  P256Oracle oracle;
  std::mt19937 rng(5);
  for (int i = 0; i < 37; i++) {
    // The first column, the last one and one drawn at random for each row, so a wrong row scale or
    // a shift within a row shows without sending all 2368 entries to python.
    for (int j : {0, 63, static_cast<int>(rng() % 64)}) {
      oracle.Add("table " + Hex(uint64_t(i)) + " " + Hex(uint64_t(j)) + " " + Hex(t[i][j].X, 4) +
                 " " + Hex(t[i][j].Y, 4));
    }
  }
  oracle.Check("table");
}

// The ladder's private doubling and addition on both forms.
TEST(P256LadderTest, PrivateDoubleAndAddCases) {
  std::mt19937_64 rng(17);
  P256Oracle oracle;
  // Here the two forms are called by their own names and not through the feature words, so Caps
  // has no effect on them. In-place use is tried on the plain form.
  auto dbl = [](const P12 &a) {
    P12 x, q;
    p256_montjscalarmul_montjdouble(x.data(), a.data());
    p256_montjscalarmul_alt_montjdouble(q.data(), a.data());
    EXPECT_EQ(x, q) << "the two forms differ";
    P12 alias = a;
    p256_montjscalarmul_alt_montjdouble(alias.data(), alias.data());
    EXPECT_EQ(alias, q);
    return q;
  };
  // In-place use is split between the forms: over the first operand with the plain one, over the
  // second with the MULX one.
  auto add = [](const P12 &a, const P12 &b) {
    P12 x, q;
    p256_montjscalarmul_montjadd(x.data(), a.data(), b.data());
    p256_montjscalarmul_alt_montjadd(q.data(), a.data(), b.data());
    EXPECT_EQ(x, q) << "the two forms differ";
    P12 alias = a;
    p256_montjscalarmul_alt_montjadd(alias.data(), alias.data(), b.data());
    EXPECT_EQ(alias, q);
    alias = b;
    p256_montjscalarmul_montjadd(alias.data(), a.data(), alias.data());
    EXPECT_EQ(alias, q);
    return q;
  };
  // Both lambdas always call a MULX form, which would stop the process with an illegal instruction
  // on a processor that lacks it. The whole test is skipped for that reason.
  if (!Caps().HasMulx()) GTEST_SKIP() << "no BMI2/ADX: the MULX forms cannot run";
  const P12 P = Words12(Rescale(Multiple(12345), RandomBelow(rng, kP)));
  const P12 Q = Words12(Rescale(Multiple(777), RandomBelow(rng, kP)));
  // The same point as P with an independent Z, for the case of equal points whose words differ.
  const P12 Pz = Words12(Rescale(Multiple(12345), RandomBelow(rng, kP)));
  const P12 d = dbl(Q), s = add(P, Q);
  oracle.Add("lin " + PointHex(d.data()) + " 2 " + PointHex(Q.data()));
  // The doubling's small-multiple combinations carry into their fifth word or not by the
  // values: many points and scales, each double against the affine one.
  for (int i = 0; i < 40; i++) {
    const P12 R = Words12(Rescale(Multiple(rng() >> 1), RandomBelow(rng, kP)));
    oracle.Add("lin " + PointHex(dbl(R).data()) + " 2 " + PointHex(R.data()));
  }
  oracle.Add("lin " + PointHex(s.data()) + " 1 " + PointHex(P.data()) + " 1 " +
             PointHex(Q.data()));
  P12 zero{}, inf_xy = P;
  std::fill(inf_xy.begin() + 8, inf_xy.end(), 0);
  P12 inf_xy2 = Q;
  std::fill(inf_xy2.begin() + 8, inf_xy2.end(), 0);
  EXPECT_EQ(add(zero, P), P);
  EXPECT_EQ(add(P, zero), P);
  EXPECT_EQ(add(inf_xy2, P), P);
  // Both operands have X and Y set here, yet the result must be all zeros.
  EXPECT_EQ(add(inf_xy, inf_xy2), zero);
  EXPECT_EQ(add(zero, zero), zero);
  // Equal finite points give (0, 0, 0), not the double; opposite ones Z = 0, X and Y not.
  EXPECT_EQ(add(P, P), zero);
  EXPECT_EQ(add(P, Pz), zero);
  P256_POINT pp;
  memcpy(&pp, P.data(), 96);
  const P12 opp = add(P, Words12(Negate(pp)));
  EXPECT_EQ(std::vector<uint64_t>(opp.begin() + 8, opp.end()), std::vector<uint64_t>(4, 0));
  // With X and Y not all zero, the result for opposite points can be told apart from the (0, 0, 0)
  // that equal points give.
  EXPECT_NE(std::vector<uint64_t>(opp.begin(), opp.begin() + 8), std::vector<uint64_t>(8, 0));
  EXPECT_EQ(dbl(zero), zero);
  const P12 di = dbl(inf_xy);
  EXPECT_EQ(std::vector<uint64_t>(di.begin() + 8, di.end()), std::vector<uint64_t>(4, 0));
  // Off-curve coordinates below p double by the formulas on both forms (compared above).
  P12 junk;
  // Each word is taken from a fresh value at its own position i % 4, so words 3, 7 and 11, the top
  // ones of the three coordinates, are always masked top words.
  for (int i = 0; i < 12; i++) junk[i] = RandomBelow(rng, kP)[i % 4];
  dbl(junk);
  oracle.Check("ladder_points");
}

TEST(P256LadderTest, ScalarMultiplicationMatchesPythonOnBothForms) {
  std::mt19937_64 rng(23);
  P256Oracle oracle;
  const bool mulx = Caps().HasMulx();
  // Runs the plain form in every case and the MULX form where the processor has it, so this test
  // isn't skipped without BMI2 and ADX. It then repeats the plain form with the output over the
  // input point.
  auto smul = [&](const W4 &k, const P12 &p) {
    P12 q;
    p256_montjscalarmul_alt(q.data(), k.data(), p.data());
    if (mulx) {
      P12 x;
      p256_montjscalarmul(x.data(), k.data(), p.data());
      EXPECT_EQ(x, q) << "the two forms differ";
    }
    P12 alias = p;
    p256_montjscalarmul_alt(alias.data(), k.data(), alias.data());
    EXPECT_EQ(alias, q);
    return q;
  };
  const P12 P = Words12(Rescale(Multiple(0x1234567), RandomBelow(rng, kP)));
  W4 n_plus_1 = kN;
  n_plus_1[0]++;
  EXPECT_EQ(smul({0, 0, 0, 0}, P), P12{});
  EXPECT_EQ(smul(kN, P), P12{});
  // Exact words are expected, so for scalar 1 the input's Z comes back unchanged. n + 1 must give
  // the same words, which shows that scalars at or above n are reduced before the ladder starts.
  EXPECT_EQ(smul({1, 0, 0, 0}, P), P);
  EXPECT_EQ(smul(n_plus_1, P), P);
  P12 neg = P;
  P256_POINT pp;
  memcpy(&pp, P.data(), 96);
  neg = Words12(Negate(pp));
  // -P is expected with P's own Z, again word for word.
  EXPECT_EQ(smul(Sub1(kN), P), neg);
  // B = 8 (1 + 16 + ... + 16^62): s' = 2^255 - B - 1 and 2^255 - B border the top digits 7 and 8.
  const W4 B = {0x8888888888888888ull, 0x8888888888888888ull, 0x8888888888888888ull,
                0x0888888888888888ull};
  W4 top7, top8;
  unsigned __int128 c = 0;
  for (int i = 0; i < 4; i++) {
    // Computes 2^255 - B with a borrow. The low word becomes 0x7777777777777778 and the others
    // 0x7777777777777777. Adding B back gives 2^255, whose top hex digit is 8; one less gives
    // 2^255 - 1 with top digit 7.
    const unsigned __int128 d = (unsigned __int128)(i == 3 ? 1ull << 63 : 0) - B[i] - c;
    top8[i] = (uint64_t)d;
    c = (d >> 64) & 1;
  }
  top7 = Sub1(top8);
  std::vector<W4> scalars = {{~0ull, ~0ull, ~0ull, ~0ull}, {~0ull, ~0ull, ~0ull, ~0ull >> 1},
                             {0, 0, 0, 1ull << 63}, top7, top8, {2, 0, 0, 0}, {16, 0, 0, 0}};
  for (int i = 0; i < 6; i++) scalars.push_back(Random4(rng));
  for (const W4 &k : scalars) {
    const P12 r = smul(k, P);
    oracle.Add("lin " + PointHex(r.data()) + " " + Hex(k) + " " + PointHex(P.data()));
  }
  // A point at infinity gives (0, 0, 0) for every scalar.
  P12 inf_xy = P;
  std::fill(inf_xy.begin() + 8, inf_xy.end(), 0);
  // Once with scalar 1 and once with the last random scalar, each for a point with X and Y still
  // set and for one that is all zeros.
  for (const W4 &k : {W4{1, 0, 0, 0}, scalars.back()}) {
    EXPECT_EQ(smul(k, inf_xy), P12{});
    EXPECT_EQ(smul(k, P12{}), P12{});
  }
  oracle.Check("ladder");
}

// Takes the oldest error first and removes each one it reads; a zero ends the loop. The queue is
// empty afterwards, so the next call sees only errors raised since.
std::vector<uint32_t> Errors() {
  std::vector<uint32_t> out;
  while (uint32_t e = ERR_get_error()) out.push_back(e);
  return out;
}

// The reverse of the copying in Multiple. The struct is cleared first so that words beyond the
// fourth are not left undefined.
EC_JACOBIAN Jacobian(const P256_POINT &p) {
  EC_JACOBIAN j;
  memset(&j, 0, sizeof(j));
  memcpy(j.X.words, p.X, 32);
  memcpy(j.Y.words, p.Y, 32);
  memcpy(j.Z.words, p.Z, 32);
  return j;
}

std::string JHex(const EC_JACOBIAN &j) {
  return Hex(j.X.words, 4) + " " + Hex(j.Y.words, 4) + " " + Hex(j.Z.words, 4);
}

TEST(P256MethodTest, GeneratorAndPublicMultiplicationsMatchPythonAndTheGenericMethod) {
  const EC_GROUP *g = P256();
  const EC_GROUP *generic = MontView(g);  // the generic Montgomery method on P-256's parameters
  // If both groups had the same method, every comparison below would check the code against
  // itself.
  ASSERT_NE(generic->meth, g->meth);
  std::mt19937_64 rng(31);
  P256Oracle oracle;
  Caps caps;
  // 0 -> Z = 0; 1 -> (Gx R, Gy R, R); n - 1 -> -G.
  EC_JACOBIAN r;
  EC_SCALAR s = Scalar({0, 0, 0, 0});
  ecp_nistz256_point_mul_base(g, &r, &s);
  EXPECT_EQ(Hex(r.Z.words, 4), Hex(W4{0, 0, 0, 0}));
  s = Scalar({1, 0, 0, 0});
  ecp_nistz256_point_mul_base(g, &r, &s);
  // A word-for-word comparison: for scalar 1 the result must have Z = R, as the stored generator
  // has, not just be the same point.
  EXPECT_EQ(JHex(r), JHex(g->generator.jacobian));
  s = Scalar(Sub1(kN));
  ecp_nistz256_point_mul_base(g, &r, &s);
  EC_JACOBIAN neg_g = g->generator.jacobian;
  ecp_nistz256_neg(neg_g.Y.words, neg_g.Y.words);
  // Compares as points, so the Z of r may be anything that fits; a word comparison would be too
  // strict here.
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &r, &neg_g));

  std::vector<W4> scalars = {{127, 0, 0, 0},  // 2^7 - 1: a negative digit and a carry
                             {0x7f7f7f7f7f7f7f7full, 0xffffffffffffffffull, 0, 1ull << 63},
                             Sub1(kN), {~0ull, ~0ull, ~0ull, ~0ull >> 1}};
  for (int i = 0; i < 6; i++) scalars.push_back(RandomBelow(rng, kN));
  for (bool mulx : {true, false}) {
    if (mulx && !caps.HasMulx()) continue;
    // Mulx comes before Avx2 because it rewrites the whole feature word and would bring AVX2 back.
    caps.Mulx(mulx);
    for (bool avx2 : {true, false}) {
      caps.Avx2(avx2 && caps.HasAvx2());
      for (const W4 &k : scalars) {
        EC_SCALAR ks = Scalar(k);
        EC_JACOBIAN base, want;
        ecp_nistz256_point_mul_base(g, &base, &ks);
        // A "ling" line gives a result and a scalar and leaves out the point, which is the
        // generator.
        oracle.Add("ling " + JHex(base) + " " + Hex(k));
        generic->meth->mul_base(generic, &want, &ks);
        EXPECT_TRUE(ec_GFp_simple_points_equal(g, &base, &want));
        // A point multiple of the generator, then g_scalar G + p_scalar P.
        EC_JACOBIAN P, pub, pub_want;
        EC_SCALAR ps = Scalar(RandomBelow(rng, kN));
        ecp_nistz256_point_mul(g, &P, &g->generator.jacobian, &ps);
        // The same scalar serves for both parts, so the expected point is k G + k P. With P = ps G
        // that is k (1 + ps) G.
        ecp_nistz256_points_mul_public(g, &pub, &ks, &P, &ks);
        oracle.Add("pub " + JHex(pub) + " " + Hex(k) + " " + JHex(P) + " " + Hex(k));
        // The generic method is reached through its batch slot with one point; the method under
        // test leaves that slot empty.
        ASSERT_TRUE(generic->meth->mul_public_batch(generic, &pub_want, &ks, &P, &ks, 1));
        EXPECT_TRUE(ec_GFp_simple_points_equal(g, &pub, &pub_want));
        // The scalar multiplication agrees with the generic one, also in place.
        EC_JACOBIAN m, m_want, alias = P;
        ecp_nistz256_point_mul(g, &m, &P, &ks);
        generic->meth->mul(generic, &m_want, &P, &ks);
        EXPECT_TRUE(ec_GFp_simple_points_equal(g, &m, &m_want));
        ecp_nistz256_point_mul(g, &alias, &alias, &ks);
        EXPECT_EQ(JHex(alias), JHex(m));
      }
    }
  }
  // Brings back every feature that was there at the start before the last cases run.
  caps.Mulx(true);
  caps.Avx2(true);
  // Both scalars 0: (0, 0, 0); P = G with equal scalars: the final addition doubles.
  EC_SCALAR zero = Scalar({0, 0, 0, 0});
  ecp_nistz256_points_mul_public(g, &r, &zero, &g->generator.jacobian, &zero);
  // Twelve zero words are required here, not just Z = 0.
  EXPECT_EQ(JHex(r), Hex(W4{}) + " " + Hex(W4{}) + " " + Hex(W4{}));
  EC_SCALAR k = Scalar(RandomBelow(rng, kN));
  ecp_nistz256_points_mul_public(g, &r, &k, &g->generator.jacobian, &k);
  oracle.Add("pub " + JHex(r) + " " + Hex(k.words, 4) + " " + JHex(g->generator.jacobian) + " " +
             Hex(k.words, 4));
  oracle.Check("method_mul");
}

TEST(P256MethodTest, AffineConversionAndXComparison) {
  const EC_GROUP *g = P256();
  const EC_GROUP *generic = MontView(g);
  std::mt19937_64 rng(37);
  EC_JACOBIAN P = g->generator.jacobian;
  {
    P256_POINT t;
    memcpy(t.X, P.X.words, 32);
    memcpy(t.Y, P.Y.words, 32);
    memcpy(t.Z, P.Z.words, 32);
    // Gives the generator a random Z, so the conversion really has to invert and multiply. The
    // right answer is still the stored generator, whose Z is the Montgomery 1 and whose X and Y
    // are therefore its affine coordinates.
    P = Jacobian(Rescale(t, RandomBelow(rng, kP)));
  }
  EC_FELEM x, y, gx, gy;
  ASSERT_TRUE(ecp_nistz256_get_affine(g, &P, &x, &y));
  ASSERT_TRUE(ec_GFp_mont_point_get_affine_coordinates(generic, &P, &gx, &gy));
  EXPECT_EQ(Hex(x.words, 4), Hex(g->generator.jacobian.X.words, 4));
  EXPECT_EQ(Hex(y.words, 4), Hex(g->generator.jacobian.Y.words, 4));
  EXPECT_EQ(Hex(x.words, 4), Hex(gx.words, 4));
  EC_FELEM xo;
  // The filler makes visible how much is written: just the four words P-256 needs. A caller that
  // passes a fresh EC_FELEM must not count on the rest being cleared.
  memset(&xo, 0x5a, sizeof(xo));
  ASSERT_TRUE(ecp_nistz256_get_affine(g, &P, &xo, nullptr));
  EXPECT_EQ(Hex(xo.words, 4), Hex(x.words, 4));
  EXPECT_EQ(xo.words[4], 0x5a5a5a5a5a5a5a5aull) << "words past the fourth written";
  // Either pointer may be null to skip that coordinate. With both null the call still tells
  // whether the point is finite.
  EXPECT_TRUE(ecp_nistz256_get_affine(g, &P, nullptr, nullptr));
  EC_JACOBIAN inf = P;
  memset(inf.Z.words, 0, sizeof(inf.Z.words));
  ERR_clear_error();
  EXPECT_FALSE(ecp_nistz256_get_affine(g, &inf, &x, &y));
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x0F000077});

  // x comparison: r = x (x below n); r = x - n for a point with n <= x < p; infinity 0.
  auto cmp_both = [&](const EC_JACOBIAN &pt, const W4 &r) {
    EC_SCALAR rs = Scalar(r);
    const int got = ecp_nistz256_cmp_x_coordinate(g, &pt, &rs);
    EXPECT_EQ(got, ec_GFp_mont_cmp_x_coordinate(generic, &pt, &rs)) << Hex(r);
    return got;
  };
  EC_FELEM plain_x;
  size_t len;
  uint8_t xb[32];
  ec_GFp_mont_felem_to_bytes(g, xb, &len, &P.X);
  // Leaves the affine x in xb as 32 bytes, most significant first and out of Montgomery form,
  // ready to be turned into the scalar r.
  ec_GFp_mont_felem_to_bytes(g, xb, &len, &x);
  W4 xr;
  for (int i = 0; i < 4; i++) {
    xr[i] = 0;
    // Word i takes bytes 31 - 8 i down to 24 - 8 i, lowest first: xb[31] becomes the low byte of
    // word 0 and xb[0] the high byte of word 3.
    for (int j = 0; j < 8; j++) xr[i] |= (uint64_t)xb[31 - 8 * i - j] << (8 * j);
  }
  (void)plain_x;
  EXPECT_EQ(cmp_both(P, xr), 1);
  // Flipping the lowest bit gives a near miss that differs from x in one word only.
  xr[0] ^= 1;
  EXPECT_EQ(cmp_both(P, xr), 0);
  EXPECT_EQ(cmp_both(inf, xr), 0);
  // The affine point (n + 3, y) lies on the curve; r = 3 matches it.
  const uint8_t big_x[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                             0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                             0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x54};
  const uint8_t big_y[32] = {0x48, 0x4f, 0x0c, 0x0f, 0xda, 0x43, 0x4e, 0xf0, 0xa8, 0x08, 0x45,
                             0x89, 0x14, 0xf3, 0x28, 0x71, 0x5d, 0x7a, 0x54, 0x5e, 0x19, 0x8a,
                             0xc7, 0xee, 0xe3, 0x1d, 0xff, 0xe8, 0x61, 0xb5, 0xd2, 0x3f};
  EC_JACOBIAN Big;
  memset(&Big, 0, sizeof(Big));
  ASSERT_TRUE(ec_GFp_mont_felem_from_bytes(g, &Big.X, big_x, 32));
  ASSERT_TRUE(ec_GFp_mont_felem_from_bytes(g, &Big.Y, big_y, 32));
  // Z is set to the Montgomery 1, so X and Y count as affine coordinates until the point is
  // rescaled below.
  memcpy(Big.Z.words, kOneMont.data(), 32);
  // Checks the two constants themselves: a mistyped byte would fail here and not as a puzzling
  // comparison result later.
  ASSERT_TRUE(ec_GFp_simple_is_on_curve(g, &Big));
  {
    P256_POINT t;
    memcpy(t.X, Big.X.words, 32);
    memcpy(t.Y, Big.Y.words, 32);
    memcpy(t.Z, Big.Z.words, 32);
    Big = Jacobian(Rescale(t, RandomBelow(rng, kP)));
  }
  // The affine x is n + 3, so r = 3 doesn't equal it directly and can match only through the
  // second try with r + n.
  EXPECT_EQ(cmp_both(Big, {3, 0, 0, 0}), 1);
  EXPECT_EQ(cmp_both(Big, {4, 0, 0, 0}), 0);
  // r + n at or above p, and r + n carrying out of four words: 0.
  W4 p_minus_n = {0x0c46353d039cdaaeull, 0x4319055358e8617bull, 0, 0};
  EXPECT_EQ(cmp_both(P, p_minus_n), 0);
  EXPECT_EQ(cmp_both(P, Sub1(kN)), 0);
}

TEST(P256MethodTest, EmptySlotsAreRefusedThroughTheEntryPoints) {
  const EC_GROUP *g = P256();
  EXPECT_EQ(g->meth->jacobian_to_affine_batch, nullptr);
  EXPECT_EQ(g->meth->mul_batch, nullptr);
  EXPECT_EQ(g->meth->mul_public_batch, nullptr);
  EXPECT_EQ(g->meth->init_precomp, nullptr);
  EXPECT_EQ(g->meth->mul_precomp, nullptr);
  const EC_JACOBIAN *G = &g->generator.jacobian;
  EC_SCALAR k = Scalar({3, 0, 0, 0});
  EC_JACOBIAN r;
  EC_PRECOMP comb;
  EC_AFFINE aff;
  ERR_clear_error();
  EXPECT_FALSE(ec_jacobian_to_affine_batch(g, &aff, G, 1));
  EXPECT_FALSE(ec_point_mul_scalar_batch(g, &r, G, &k, G, &k, nullptr, nullptr));
  EXPECT_FALSE(ec_point_mul_scalar_public_batch(g, &r, &k, G, &k, 1));
  EXPECT_FALSE(ec_init_precomp(g, &comb, G));
  EXPECT_FALSE(ec_point_mul_scalar_precomp(g, &r, &comb, &k, nullptr, nullptr, nullptr, nullptr));
  // Exactly one error per refused call, five in all, and the same code each time.
  EXPECT_EQ(Errors(), std::vector<uint32_t>(5, 0x0F000042));
  // The filled slots give the generic method's points.
  const EC_GROUP *generic = MontView(g);
  EC_JACOBIAN a, b;
  ASSERT_TRUE(ec_point_mul_scalar(g, &a, G, &k));
  ASSERT_TRUE(ec_point_mul_scalar_base(g, &b, &k));
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &a, &b));
  // 3 G + 3 G, so from here on a and b are both 6 G, one from each method.
  ASSERT_TRUE(ec_point_mul_scalar_public(g, &a, &k, G, &k));
  ASSERT_TRUE(ec_point_mul_scalar_public(generic, &b, &k, G, &k));
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &a, &b));
  // a is computed from b before the next line overwrites b. Both become 7 G; in the other order a
  // would be 8 G. The doublings then run in place and give 14 G.
  g->meth->add(g, &a, G, &b);
  generic->meth->add(generic, &b, G, &b);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &a, &b));
  g->meth->dbl(g, &a, &a);
  generic->meth->dbl(generic, &b, &b);
  EXPECT_TRUE(ec_GFp_simple_points_equal(g, &a, &b));
}

// The generic Montgomery method's conversions: a batch of none, a batch with a point at
// infinity, and the single conversion asked for x only, y only or neither.
TEST(ECMontgomeryConversionTest, BatchAndSingleConversionCases) {
  const EC_GROUP *g = MontView(P256());
  EC_AFFINE out[3];
  EC_JACOBIAN in[3];
  // With a count of zero the batch succeeds without reading the arrays, which aren't filled yet.
  EXPECT_TRUE(ec_GFp_mont_jacobian_to_affine_batch(g, out, in, 0));
  EC_SCALAR k = Scalar({5, 0, 0, 0});
  for (int i = 0; i < 3; i++) {
    g->meth->mul_base(g, &in[i], &k);
    // The three points are 5 G, 7 G and 9 G, so results stored in the wrong slot would be noticed.
    k.words[0] += 2;
  }
  ASSERT_TRUE(ec_GFp_mont_jacobian_to_affine_batch(g, out, in, 3));
  EC_FELEM x, y;
  ASSERT_TRUE(ec_GFp_mont_point_get_affine_coordinates(g, &in[1], &x, &y));
  EXPECT_EQ(Hex(out[1].X.words, 4), Hex(x.words, 4));
  EXPECT_EQ(Hex(out[1].Y.words, 4), Hex(y.words, 4));
  // Kept because the failing batch below is given the same output array, whose contents can't be
  // relied on afterwards.
  const EC_AFFINE first = out[0];
  memset(in[1].Z.words, 0, sizeof(in[1].Z.words));
  ERR_clear_error();
  // One point at infinity in the middle makes the whole batch fail, with a single error.
  EXPECT_FALSE(ec_GFp_mont_jacobian_to_affine_batch(g, out, in, 3));
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x0F000077});
  // Infinity is refused even when no coordinate is asked for, so the null pointers don't bypass
  // that check.
  EXPECT_FALSE(ec_GFp_mont_point_get_affine_coordinates(g, &in[1], nullptr, nullptr));
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x0F000077});
  EC_FELEM xo, yo;
  ASSERT_TRUE(ec_GFp_mont_point_get_affine_coordinates(g, &in[0], &xo, nullptr));
  ASSERT_TRUE(ec_GFp_mont_point_get_affine_coordinates(g, &in[0], nullptr, &yo));
  EXPECT_EQ(Hex(xo.words, 4), Hex(first.X.words, 4));
  EXPECT_EQ(Hex(yo.words, 4), Hex(first.Y.words, 4));
  EXPECT_TRUE(ec_GFp_mont_point_get_affine_coordinates(g, &in[0], nullptr, nullptr));
}

// P-256's constant-time kernels with secret inputs under valgrind (plain forms): nothing may
// branch on a secret or index memory with it. The variable-time routines must be caught.
TEST(P256ConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(P256_CT_CHECK);
  int status = 0;
  // valgrind exits with 1 when it has reported something. The checker itself uses 0 for success
  // and 2 for a wrong result, so the three outcomes stay distinct.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  // P256_CT_CHECK is a string literal joined to its neighbours at compile time, and the single
  // quotes keep a path with spaces in one piece. valgrind reports on stderr, hence the redirection
  // into the captured text.
  std::string out = kryptal_test::RunCommand(valgrind + "'" P256_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  for (const char *control : {"control-public", "control-beeu"}) {
    out = kryptal_test::RunCommand(valgrind + "'" P256_CT_CHECK "' " + control + " 2>&1", &status);
    // The control runs return 0 by themselves, so a 1 can only come from valgrind. If they passed,
    // a clean result above would prove nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << control << ": " << out;
    EXPECT_NE(out.find("uninitialised"), std::string::npos) << control << ": " << out;
  }
}

// Builds a key pair from a hex private key by computing the public point d G. The setters copy, so
// d and pub are freed here; the returned key belongs to the caller, who must free it.
EC_KEY *P256Key(const char *d_hex) {
  EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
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

// The published vectors on every processor path: BMI2 and ADX, AVX2 and AVX each hidden.
TEST(P256EndToEndTest, PublishedVectorsOnEveryPath) {
  Caps caps;
  EC_KEY *signer = P256Key("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  EC_KEY *ini = P256Key("C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433");
  EC_KEY *rsp = P256Key("C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53");
  const auto k = kryptal_test::FromHex(
      "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");
  uint8_t digest[32];
  // The length is 6, so the terminating zero is not hashed.
  SHA256(reinterpret_cast<const uint8_t *>("sample"), 6, digest);
  // Path 0 leaves everything on, 1 hides BMI2 and ADX, 2 hides AVX2 and 3 hides AVX.
  for (int path = 0; path < 4; path++) {
    SCOPED_TRACE(path);
    // Again Mulx has to come before Avx2, or path 2 would run with AVX2 still on.
    caps.Mulx(path != 1);
    caps.Avx2(path != 2);
    caps.Avx(path != 3);
    // Without BMI2 and ADX this pass would run the plain form with the rest on, just as path 1
    // does.
    if (path == 0 && !caps.HasMulx()) continue;
    // RFC 6979 A.2.5: SHA-256, "sample", with its nonce.
    ECDSA_SIG *sig = ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 32, signer,
                                                                          k.data(), k.size());
    ASSERT_NE(sig, nullptr);
    BIGNUM *r = BN_dup(ECDSA_SIG_get0_r(sig)), *s = BN_dup(ECDSA_SIG_get0_s(sig));
    EXPECT_EQ(kryptal_ec_test::BNHex(r),
              "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
    EXPECT_EQ(kryptal_ec_test::BNHex(s),
              "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    EXPECT_TRUE(ECDSA_do_verify(digest, 32, sig, signer));
    // One flipped bit must make verification fail. The same bit is flipped back after the check,
    // because the digest is used again on the next path.
    digest[0] ^= 1;
    EXPECT_FALSE(ECDSA_do_verify(digest, 32, sig, signer));
    digest[0] ^= 1;
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    // RFC 5903 8.1, both ways.
    uint8_t out[32];
    // len goes in as the size of the buffer and comes out as the number of bytes written, so it is
    // set again before the second call.
    size_t len = sizeof(out);
    ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(rsp), ini));
    EXPECT_EQ(kryptal_test::Hex(out, len),
              "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
    len = sizeof(out);
    // The other side of the exchange: the responder's key with the initiator's public point must
    // give the same secret, as d1 (d2 G) = d2 (d1 G).
    ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(ini), rsp));
    EXPECT_EQ(kryptal_test::Hex(out, len),
              "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  }
  EC_KEY_free(signer);
  EC_KEY_free(ini);
  EC_KEY_free(rsp);
}
}  // namespace
