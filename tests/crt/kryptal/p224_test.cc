// The P-224 method over 56-bit limbs: field arithmetic, the limb routines, doubling, addition,
// table selection, the three scalar multiplications and the comb table, checked against python3
// integers; the method's slots; RFC 6979's deterministic signatures and the openssl command's
// keys, secrets and signatures.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include "ec_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "fipsmodule/ecdsa/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace p224_test {

namespace {

using W4 = std::array<uint64_t, 4>;

// Tests add lines of text to this oracle, each an operation word, the hex inputs and the result
// the library gave, and call Check once at the end. A mismatch is therefore reported after the
// test's loops, not at the operation that caused it.
class P224Oracle : public kryptal_test::EcOracle {
 public:
  P224Oracle() : EcOracle("p224") {}
};

std::string Hex(const uint64_t *w, size_t n) { return kryptal_test::WordsHex(w, n); }
std::string Hex(const W4 &w) { return Hex(w.data(), 4); }
std::string Hex(const EC_FELEM &f) { return Hex(f.words, 4); }
// Prints the raw coordinates without dividing out Z, so one point under two different Z values
// gives two strings. Comparing these strings tests for identical representation, which is stricter
// than testing for the same point.
std::string PointHex(const EC_JACOBIAN &p) {
  return Hex(p.X) + " " + Hex(p.Y) + " " + Hex(p.Z);
}
std::string U64(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(v));
  return buf;
}
// The low half is padded to 16 digits because it follows the high half directly: 2^64 + 5 must
// read 1 0000000000000005 run together, and would read 15 without the padding. A value below 2^64
// starts with the high half's single 0.
std::string U128(unsigned __int128 v) {
  return U64(static_cast<uint64_t>(v >> 64)) + [&] {
    char buf[24];
    snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  }();
}
// Limbs are printed apart, least significant first, and not joined into one number. A limb may
// exceed 56 bits before it is canonicalised, so its digits could overlap those of the next limb.
std::string LimbsHex(const p224_narrow a) {
  return U64(a[0]) + " " + U64(a[1]) + " " + U64(a[2]) + " " + U64(a[3]);
}

// Words run from least to most significant. p is 2^224 - 2^96 + 1: bit 0, then bits 96 to 223,
// which are the upper half of word 1, all of word 2 and the lower half of word 3.
const W4 kP = {1, 0xffffffff00000000ull, ~0ull, 0xffffffffull};
const W4 kN = {0x13dd29455c5c2a3dull, 0xffff16a2e0b8f03eull, ~0ull, 0xffffffffull};
const W4 kAllOnes = {~0ull, ~0ull, ~0ull, 0xffffffffull};  // 2^224 - 1

W4 Word(uint64_t v) { return {v, 0, 0, 0}; }
// Adds modulo 2^256: the carry out of the top word is dropped. Nothing is reduced modulo p, so
// AddW(kP, Word(5)) really gives p + 5, an input the field code has yet to reduce.
W4 AddW(W4 a, const W4 &b) {
  unsigned __int128 c = 0;
  for (int i = 0; i < 4; i++) {
    c += (unsigned __int128)a[i] + b[i];
    a[i] = (uint64_t)c;
    c >>= 64;
  }
  return a;
}
W4 SubW(W4 a, const W4 &b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; i++) {
    const uint64_t d = a[i] - b[i] - borrow;
    // Equal words borrow only when a borrow comes in. For p - 2, word 0 is 1 - 2, which wraps to
    // all ones and borrows; word 1 then becomes 0xfffffffeffffffff and the borrow ends there.
    borrow = (a[i] < b[i] || (a[i] == b[i] && borrow)) ? 1 : 0;
    a[i] = d;
  }
  return a;
}
// The mask leaves 32 bits in the top word, 224 in all. The value may still reach p or n, so
// callers that need a reduced one clear bit 223 as well.
W4 Random224(std::mt19937_64 &rng) {
  W4 a = {rng(), rng(), rng(), rng() & 0xffffffffull};
  return a;
}
// The element has nine words and P-224 uses the first four. The fill goes into the other five, so
// a test can tell whether a routine wrote beyond its four words.
EC_FELEM Felem(const W4 &w, uint64_t fill = 0) {
  EC_FELEM f;
  for (auto &x : f.words) x = fill;
  memcpy(f.words, w.data(), 32);
  return f;
}
W4 Words(const EC_FELEM &f) { return {f.words[0], f.words[1], f.words[2], f.words[3]}; }
// Clears the words past the fourth but does not reduce: a value of n or more goes to the
// multiplication as it stands.
EC_SCALAR ScalarOf(const W4 &w) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  memcpy(s.words, w.data(), 32);
  return s;
}
const EC_GROUP *P224() { return EC_group_p224(); }

// k G with a random Z: X Z^2, Y Z^3, Z.
EC_JACOBIAN RandomPoint(std::mt19937_64 &rng) {
  const EC_GROUP *g = P224();
  EC_JACOBIAN r;
  memset(&r, 0, sizeof(r));
  W4 k = Random224(rng);
  // Below 2^223 the scalar is less than n, since n has bit 223 set.
  k[3] &= 0x7fffffff;
  EC_SCALAR s = ScalarOf(k);
  g->meth->mul_base(g, &r, &s);
  EC_FELEM aff_x, aff_y, z = Felem(Random224(rng)), z2, z3;
  // Below 2^223 Z is less than p and so already canonical. Later tests rely on this when they
  // expect an addition with infinity to return these coordinates word for word.
  z.words[3] &= 0x7fffffff;
  // The point must be made affine before it is rescaled: x Z^2 and y Z^3 stand for the same point
  // only if x and y carry no Z of their own.
  EXPECT_TRUE(g->meth->point_get_affine_coordinates(g, &r, &aff_x, &aff_y));
  ec_GFp_nistp224_felem_sqr(g, &z2, &z);
  ec_GFp_nistp224_felem_mul(g, &z3, &z2, &z);
  ec_GFp_nistp224_felem_mul(g, &r.X, &aff_x, &z2);
  ec_GFp_nistp224_felem_mul(g, &r.Y, &aff_y, &z3);
  r.Z = z;
  return r;
}

// Takes entries off the error queue, oldest first, until it is empty. A test can thus compare
// number, order and codes at once, and nothing is left over for the next comparison.
std::vector<uint32_t> Errors() {
  std::vector<uint32_t> out;
  uint32_t e;
  while ((e = ERR_get_error()) != 0) out.push_back(e);
  return out;
}

TEST(P224FieldTest, PublishedCasesAliasingAndUntouchedWords) {
  const EC_GROUP *g = P224();
  const W4 pm1 = SubW(kP, Word(1));
  // Inputs may be p or more, but the results must be below p. As 2^224 is congruent to 2^96 - 1,
  // the product (2^224 - 1) 1 must come out as 2^96 - 2: word 0 ends in e and word 1 holds 32
  // ones.
  struct Case {
    const char *name;
    W4 a, b, want;
  } cases[] = {
      {"(p-1)^2", pm1, pm1, Word(1)},
      {"(2^224-1) 1", kAllOnes, Word(1), {0xfffffffffffffffeull, 0xffffffffull, 0, 0}},
      {"(p+5) 1", AddW(kP, Word(5)), Word(1), Word(5)},
      {"0 (p-1)", Word(0), pm1, Word(0)},
      {"p 1", kP, Word(1), Word(0)},
  };
  for (const Case &c : cases) {
    // The pattern in r shows two things: the four low words must be overwritten completely, and
    // words 4 to 8 must keep it.
    EC_FELEM a = Felem(c.a), b = Felem(c.b), r = Felem(Word(0), 0xA5A5A5A5A5A5A5A5ull);
    ec_GFp_nistp224_felem_mul(g, &r, &a, &b);
    EXPECT_EQ(Words(r), c.want) << c.name;
    for (int i = 4; i < 9; i++) EXPECT_EQ(r.words[i], 0xA5A5A5A5A5A5A5A5ull) << c.name;
    // The result over either input.
    EC_FELEM alias = a;
    ec_GFp_nistp224_felem_mul(g, &alias, &alias, &b);
    EXPECT_EQ(Words(alias), c.want) << c.name;
    alias = b;
    ec_GFp_nistp224_felem_mul(g, &alias, &a, &alias);
    EXPECT_EQ(Words(alias), c.want) << c.name;
  }
  // (2^224 - 1)^2 = 2^192 - 2^98 + 4.
  EC_FELEM a = Felem(kAllOnes, 0x77), r = Felem(Word(0), 0x5A5A5A5A5A5A5A5Aull);
  ec_GFp_nistp224_felem_sqr(g, &r, &a);
  // 2^224 - 1 reduces to 2^96 - 2, and the square of that is already below p. 2^192 - 2^98 sets
  // bits 98 to 191, which is word 1 from its bit 34 up and all of word 2; the 4 sits alone in word
  // 0.
  EXPECT_EQ(Words(r), W4({4, 0xfffffffc00000000ull, ~0ull, 0}));
  for (int i = 4; i < 9; i++) EXPECT_EQ(r.words[i], 0x5A5A5A5A5A5A5A5Aull);
  ec_GFp_nistp224_felem_sqr(g, &a, &a);
  EXPECT_EQ(Words(a), Words(r));
  // Bits from 224 up are ignored.
  EC_FELEM high = Felem(Word(3));
  // Word 3 covers bits 192 to 255, so its upper half is exactly the part from 2^224 up. The
  // product must still be 3, as if those 32 bits were clear.
  high.words[3] = 0xffffffff00000000ull;
  EC_FELEM one = Felem(Word(1));
  ec_GFp_nistp224_felem_mul(g, &r, &high, &one);
  EXPECT_EQ(Words(r), Word(3));
}

TEST(P224FieldTest, RandomProductsMatchPython) {
  const EC_GROUP *g = P224();
  P224Oracle oracle;
  // The seed is fixed, and the standard defines this generator's output exactly, so a failing case
  // comes back on the next run.
  std::mt19937_64 rng(224);
  for (int i = 0; i < 300; i++) {
    // Inputs below 2^224, many of them in [p, 2^224).
    W4 a = Random224(rng), b = Random224(rng);
    // Only about 2^96 of the 2^224 values lie at or above p, so random draws would practically
    // never hit that range. Every third round takes 2^224 - 1 less at most 65535, which is always
    // inside it.
    if (i % 3 == 0) a = SubW(kAllOnes, Word(rng() & 0xffff));
    EC_FELEM fa = Felem(a), fb = Felem(b), r;
    ec_GFp_nistp224_felem_mul(g, &r, &fa, &fb);
    oracle.Add("mul " + Hex(a) + " " + Hex(b) + " " + Hex(r));
    ec_GFp_nistp224_felem_sqr(g, &r, &fa);
    oracle.Add("sqr " + Hex(a) + " " + Hex(r));
  }
  oracle.Check("field");
}

TEST(P224FieldTest, LimbRoutines) {
  P224Oracle oracle;
  // Canonical forms: 2^224 as reduced limbs, a value in [p, 2^224), p itself.
  struct Canon {
    // Limb i weighs 2^(56 i). Bit 96 is bit 40 of limb 1, so p is 1, 2^56 - 2^40, 2^56 - 1, 2^56 -
    // 1. The first case has 2^56 in limb 3, one bit too wide for a canonical limb; it stands for
    // 2^224 and must become 2^96 - 1.
    p224_narrow in;
    W4 want;
  } canon[] = {
      {{0, 0, 0, 1ull << 56}, {~0ull, 0xffffffffull, 0, 0}},
      {{6, 0xffffffffffffffull - 0xffffffffffull, 0xffffffffffffffull, 0xffffffffffffffull},
       Word(5)},
      {{1, 0xffffffffffffffull - 0xffffffffffull, 0xffffffffffffffull, 0xffffffffffffffull},
       Word(0)},
      {{0, 0, 0, 0}, Word(0)},
      {{0, 0x10000000000ull, 0, 0}, {0, 1ull << 32, 0, 0}},  // 2^96, below p
  };
  for (const auto &c : canon) {
    p224_narrow out;
    p224_canonicalize(out, c.in);
    EC_FELEM f = Felem(Word(0));
    // The packing gets the input limbs and not the canonicalised ones, so it has to bring them
    // below p itself. The loop after it checks that p224_canonicalize leaves limbs of at most 56
    // bits.
    p224_to_generic(&f, c.in);
    EXPECT_EQ(Words(f), c.want) << LimbsHex(c.in);
    for (int i = 0; i < 4; i++) EXPECT_LT(out[i], 1ull << 56);
  }
  // The zero test: 0, p, 2p and the reduction of a wide zero; not 1, p + 1 or 2^224.
  p224_narrow reduced_zero;
  const p224_wide wide_zero = {0, 0, 0, 0, 0, 0, 0};
  // The reduction may spell zero as a multiple of p instead of four zero limbs. Its actual output
  // is therefore computed first and entered in the table, so the zero test meets the form that
  // real arithmetic hands it.
  p224_wide_reduce(reduced_zero, wide_zero);
  struct Zero {
    p224_narrow in;
    // The expected answer is 1 or 0, not a word of all ones. For 2p the limbs are 2, 2^56 - 2^41,
    // 2^56 - 1 and 2^57 - 1: bits 97 to 224 are set, which puts 57 bits in the top limb.
    uint64_t want;
  } zeros[] = {
      {{0, 0, 0, 0}, 1},
      {{1, (1ull << 56) - (1ull << 40), (1ull << 56) - 1, (1ull << 56) - 1}, 1},
      {{2, (1ull << 56) - (1ull << 41), (1ull << 56) - 1, (1ull << 57) - 1}, 1},
      {{reduced_zero[0], reduced_zero[1], reduced_zero[2], reduced_zero[3]}, 1},
      {{1, 0, 0, 0}, 0},
      {{2, (1ull << 56) - (1ull << 40), (1ull << 56) - 1, (1ull << 56) - 1}, 0},
      {{0, 0, 0, 1ull << 56}, 0},
  };
  for (const auto &z : zeros) EXPECT_EQ(p224_is_zero_mask(z.in), z.want) << LimbsHex(z.in);
  // Inversion: 1 is 1, 0 stays zero, random values against pow(x, p - 2, p).
  p224_narrow one = {1, 0, 0, 0}, zero = {0, 0, 0, 0}, out;
  p224_invert(out, one);
  EC_FELEM f = Felem(Word(0));
  p224_to_generic(&f, out);
  EXPECT_EQ(Words(f), Word(1));
  p224_invert(out, zero);
  // Zero has no inverse, but the power p - 2 of 0 is 0. The check goes through the zero test
  // because the limbs may hold a multiple of p.
  EXPECT_EQ(p224_is_zero_mask(out), 1u);
  std::mt19937_64 rng(2240);
  for (int i = 0; i < 20; i++) {
    EC_FELEM x = Felem(Random224(rng));
    p224_narrow xl;
    p224_from_generic(xl, &x);
    p224_invert(out, xl);
    p224_to_generic(&f, out);
    oracle.Add("inv " + Hex(x) + " " + Hex(f));
    // Reduction of wide limbs up to 2^126 and negation of limbs up to 2^63.
    p224_wide w;
    std::string wide;
    for (int j = 0; j < 7; j++) {
      // The cast has to apply before the shift, as shifting a 64-bit value by 64 is undefined.
      // Dropping two of the 128 bits then keeps each wide limb below 2^126.
      w[j] = ((unsigned __int128)rng() << 64 | rng()) >> 2;
      wide += U128(w[j]) + " ";
    }
    p224_wide_reduce(out, w);
    // The output goes to the oracle as raw limbs, not packed into words, since packing would
    // canonicalise them and hide the form the reduction left.
    oracle.Add("red " + wide + LimbsHex(out));
    p224_narrow big = {rng() >> 1, rng() >> 1, rng() >> 1, rng() >> 1};
    p224_negate(out, big);
    oracle.Add("neg " + LimbsHex(big) + " " + LimbsHex(out));
  }
  oracle.Check("limbs");
}

// The limb-form point routines' outputs as a canonical generic point.
EC_JACOBIAN Generic(const p224_narrow x, const p224_narrow y, const p224_narrow z) {
  EC_JACOBIAN r;
  memset(&r, 0, sizeof(r));
  p224_to_generic(&r.X, x);
  p224_to_generic(&r.Y, y);
  p224_to_generic(&r.Z, z);
  return r;
}

TEST(P224PointTest, DoublingAndAdditionMatchPython) {
  P224Oracle oracle;
  std::mt19937_64 rng(2241);
  // (3, 4, 0) doubles to (345, p - 6179, 0): infinity is not normalised.
  {
    p224_narrow x = {3, 0, 0, 0}, y = {4, 0, 0, 0}, z = {0, 0, 0, 0};
    // Outputs and inputs are the same arrays, so the routine must have read what it needs before
    // it overwrites it.
    p224_point_double(x, y, z, x, y, z);
    const EC_JACOBIAN r = Generic(x, y, z);
    // With Z = 0 and a = -3, the slope term is 3 x^2 = 27 and x y^2 = 48. X becomes 27^2 - 8 48 =
    // 345, and Y becomes 27 (4 48 - 345) - 8 4^4 = -4131 - 2048 = -6179.
    EXPECT_EQ(Words(r.X), Word(345));
    EXPECT_EQ(Words(r.Y), SubW(kP, Word(6179)));
    EXPECT_EQ(Words(r.Z), Word(0));
    p224_narrow zero[3] = {};
    p224_point_double(zero[0], zero[1], zero[2], zero[0], zero[1], zero[2]);
    // Each test gives 1 or 0, so the AND is 1 only if all three coordinates are zero modulo p. The
    // limbs themselves need not be zero.
    EXPECT_EQ(p224_is_zero_mask(zero[0]) & p224_is_zero_mask(zero[1]) &
                  p224_is_zero_mask(zero[2]),
              1u);
  }
  const EC_GROUP *g = P224();
  for (int i = 0; i < 8; i++) {
    const EC_JACOBIAN a = RandomPoint(rng), b = RandomPoint(rng);
    p224_narrow p1[3], p2[3], out[3];
    p224_from_generic(p1[0], &a.X);
    p224_from_generic(p1[1], &a.Y);
    p224_from_generic(p1[2], &a.Z);
    p224_from_generic(p2[0], &b.X);
    p224_from_generic(p2[1], &b.Y);
    p224_from_generic(p2[2], &b.Z);
    p224_point_double(out[0], out[1], out[2], p1[0], p1[1], p1[2]);
    const EC_JACOBIAN d = Generic(out[0], out[1], out[2]);
    oracle.Add("dbl " + PointHex(a) + " " + PointHex(d));
    // The doubling's Z is 2 Y Z.
    EC_FELEM yz;
    ec_GFp_nistp224_felem_mul(g, &yz, &a.Y, &a.Z);
    EC_FELEM two = Felem(Word(2));
    ec_GFp_nistp224_felem_mul(g, &yz, &yz, &two);
    EXPECT_EQ(Words(d.Z), Words(yz));
    // Works on limbs directly and is followed by the same sum through the method's add, which
    // takes generic elements and here also writes over its first input.
    p224_point_add(out[0], out[1], out[2], p1[0], p1[1], p1[2], 0, p2[0], p2[1], p2[2]);
    oracle.Add("jadd " + PointHex(a) + " " + PointHex(b) + " " +
               PointHex(Generic(out[0], out[1], out[2])));
    // Through the method, over the first input.
    EC_JACOBIAN sum = a;
    g->meth->add(g, &sum, &sum, &b);
    oracle.Add("jadd " + PointHex(a) + " " + PointHex(b) + " " + PointHex(sum));
    // The same point given with another Z is doubled.
    const EC_JACOBIAN a2 = [&] {
      EC_JACOBIAN r = a;
      // Scaling X by 49, Y by 343 and Z by 7 leaves X / Z^2 and Y / Z^3 unchanged. The addition
      // can then recognise the equal point only by cross-multiplying with the Z values, not by
      // comparing coordinates.
      EC_FELEM mu = Felem(Word(7)), mu2, mu3;
      ec_GFp_nistp224_felem_sqr(g, &mu2, &mu);
      ec_GFp_nistp224_felem_mul(g, &mu3, &mu2, &mu);
      ec_GFp_nistp224_felem_mul(g, &r.X, &r.X, &mu2);
      ec_GFp_nistp224_felem_mul(g, &r.Y, &r.Y, &mu3);
      ec_GFp_nistp224_felem_mul(g, &r.Z, &r.Z, &mu);
      return r;
    }();
    // For equal points both differences in the general addition formulas vanish and they would
    // yield Z = 0, so the addition has to switch to doubling. The oracle line is therefore a dbl
    // of a alone.
    g->meth->add(g, &sum, &a, &a2);
    oracle.Add("dbl " + PointHex(a) + " " + PointHex(sum));
    // P + (-P) has Z = 0.
    EC_JACOBIAN neg = a2;
    EC_FELEM zero = Felem(Word(0));
    // Negates Y as 0 - Y modulo p. Built from a2, the negative also has a different Z from a, so
    // the cancellation has to be found across representations.
    ec_felem_sub(g, &neg.Y, &zero, &neg.Y);
    g->meth->add(g, &sum, &a, &neg);
    EXPECT_EQ(Words(sum.Z), Word(0));
    // Infinity on either side gives the other input exactly; two give the first.
    EC_JACOBIAN inf;
    memset(&inf, 0, sizeof(inf));
    g->meth->add(g, &sum, &inf, &a);
    EXPECT_EQ(PointHex(sum), PointHex(a));
    g->meth->add(g, &sum, &a, &inf);
    EXPECT_EQ(PointHex(sum), PointHex(a));
    // A second form of infinity, with non-zero X and Y, shows that Z alone decides. It also makes
    // the two infinities distinguishable, so the comparisons below reveal which operand was
    // returned.
    EC_JACOBIAN inf2 = a;
    inf2.Z = zero;
    g->meth->add(g, &sum, &inf2, &inf);
    EXPECT_EQ(PointHex(sum), PointHex(inf2));
    g->meth->add(g, &sum, &inf, &inf2);
    EXPECT_EQ(PointHex(sum), PointHex(inf));
  }
  oracle.Check("points");
}

TEST(P224PointTest, SelectionReadsTheIndexedEntryOrGivesZeros) {
  std::mt19937_64 rng(2242);
  const EC_JACOBIAN p = RandomPoint(rng);
  p224_limb table[17][3][4];
  ec_GFp_nistp224_make_precomp(table, &p);
  // Indices 17 and 18 lie past the 17 entries and must select nothing. The 0x5A bytes put in
  // beforehand make sure that the zeros come from the selection and not from an untouched buffer.
  for (uint64_t idx = 0; idx <= 18; idx++) {
    p224_limb out[3][4];
    memset(out, 0x5A, sizeof(out));
    p224_select_point(idx, 17, table, out);
    if (idx < 17) {
      EXPECT_EQ(0, memcmp(out, table[idx], sizeof(out))) << idx;
    } else {
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(out[i][j], 0u) << idx;
    }
  }
  p224_limb out[3][4];
  memset(out, 0x5A, sizeof(out));
  // The generator's tables have 16 entries, so 16 is the first index past the end.
  p224_select_point(16, 16, g_p224_pre_comp[1], out);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(out[i][j], 0u);
  // An index with only its top bit set must count as out of range too, over the full 64 bits.
  p224_select_point(1ull << 63, 16, g_p224_pre_comp[0], out);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(out[i][j], 0u);
  // Entry j of the table is j P.
  P224Oracle oracle;
  // The entries keep whatever Z their computation gave, so they are passed on as Jacobian points.
  // P's own Z is random, which also exercises the table building on an input that is not affine.
  for (int j = 1; j <= 16; j++) {
    EC_JACOBIAN e = Generic(table[j][0], table[j][1], table[j][2]);
    oracle.Add("smul " + U64(j) + " " + PointHex(p) + " " + PointHex(e));
  }
  oracle.Check("multiples");
}

TEST(P224ScalarMulTest, EdgeScalarsAndRandomMatchPython) {
  const EC_GROUP *g = P224();
  P224Oracle oracle;
  std::mt19937_64 rng(2243);
  // The scalars gather where a multiplication can go wrong: 16 and 17 lie on either side of the
  // last multiple in a 17-entry table, n - 1 gives -P, n gives infinity, and the last two are
  // 2^223 and 2^224 - 1, the latter above n.
  std::vector<W4> ks = {Word(0), Word(1), Word(2), Word(16), Word(17), Word(31), Word(32),
                        Word(33), SubW(kN, Word(2)), SubW(kN, Word(1)), kN,
                        {0, 0, 0, 0x80000000ull}, kAllOnes};
  for (int i = 0; i < 4; i++) ks.push_back(Random224(rng));
  const EC_JACOBIAN P = RandomPoint(rng);
  for (const W4 &kw : ks) {
    const EC_SCALAR k = ScalarOf(kw);
    EC_JACOBIAN r, over = P;
    // Stale bytes in r must not reach the result, least of all for the scalar 0, where the
    // expected output is all zeros.
    memset(&r, 0x33, sizeof(r));
    g->meth->mul(g, &r, &P, &k);
    oracle.Add("smul " + Hex(kw) + " " + PointHex(P) + " " + PointHex(r));
    // The output here is the input point itself. Equal strings mean that this changes not even the
    // representation of the result.
    g->meth->mul(g, &over, &over, &k);
    EXPECT_EQ(PointHex(over), PointHex(r));
    const bool zero_scalar = kw == Word(0);
    if (zero_scalar) EXPECT_EQ(PointHex(r), PointHex(EC_JACOBIAN{}));
    g->meth->mul_base(g, &r, &k);
    oracle.Add("gmul " + Hex(kw) + " " + PointHex(r));
    // A scalar of 0 gives the all-zero point; n gives some Z = 0.
    if (zero_scalar) EXPECT_EQ(PointHex(r), PointHex(EC_JACOBIAN{}));
    // mul_public on a reduced g scalar and p scalar, P random and P the generator.
    W4 gk = Random224(rng);
    gk[3] &= 0x7fffffff;
    W4 pk = kw;
    // n and 2^224 - 1 from the list are not reduced, so 3 takes their place for mul_public; n - 1
    // and n - 2 pass through as they are.
    if (pk == kAllOnes || pk == kN) pk = Word(3);
    const EC_SCALAR gs = ScalarOf(gk), ps = ScalarOf(pk);
    g->meth->mul_public(g, &r, &gs, &P, &ps);
    oracle.Add("pub " + Hex(gk) + " " + PointHex(P) + " " + Hex(pk) + " " + PointHex(r));
    // With the generator as the point, both terms are multiples of G and the sum is (gk + pk) G.
    g->meth->mul_public(g, &r, &gs, &g->generator.jacobian, &ps);
    oracle.Add("pub " + Hex(gk) + " " + PointHex(g->generator.jacobian) + " " + Hex(pk) + " " +
               PointHex(r));
  }
  const EC_SCALAR zero = ScalarOf(Word(0));
  EC_JACOBIAN r;
  g->meth->mul_public(g, &r, &zero, &P, &zero);
  EXPECT_EQ(Words(r.X), Word(0));
  EXPECT_EQ(Words(r.Y), Word(0));
  EXPECT_EQ(Words(r.Z), Word(0));
  // A point at infinity gives zeros.
  EC_JACOBIAN inf = P;
  inf.Z = Felem(Word(0));
  const EC_SCALAR five = ScalarOf(Word(5));
  g->meth->mul(g, &r, &inf, &five);
  EXPECT_EQ(Words(r.Z), Word(0));
  oracle.Check("scalar");
}

TEST(P224GeneratorTableTest, EveryEntryIsItsCombMultiple) {
  P224Oracle oracle;
  for (int t = 0; t < 2; t++) {
    for (int b = 0; b < 16; b++) {
      const auto &e = g_p224_pre_comp[t][b];
      // Entry 0 stands for no selected bits and is infinity, stored as twelve zero limbs. It has
      // no Z of 1 and no multiple to compare, so the checks below are skipped for it.
      if (b == 0) {
        for (int c = 0; c < 3; c++)
          for (int j = 0; j < 4; j++) EXPECT_EQ(e[c][j], 0u);
        continue;
      }
      // The other entries are affine: Z is exactly 1, as limbs 1, 0, 0, 0. That is why x and y
      // alone are enough for the oracle.
      EXPECT_EQ(e[2][0], 1u);
      EXPECT_EQ(e[2][1] | e[2][2] | e[2][3], 0u);
      for (int c = 0; c < 2; c++)
        for (int j = 0; j < 4; j++) EXPECT_LT(e[c][j], 1ull << 56);
      EC_FELEM x = Felem(Word(0)), y = Felem(Word(0));
      p224_to_generic(&x, e[0]);
      p224_to_generic(&y, e[1]);
      oracle.Add("table " + U64(t) + " " + U64(b) + " " + Hex(x) + " " + Hex(y));
      // Canonical already: packing and unpacking give the same limbs.
      p224_narrow back;
      p224_from_generic(back, &x);
      // A coordinate of p or more could still have limbs within 56 bits. Packing would reduce it,
      // and unpacking would then give limbs different from the stored ones.
      EXPECT_EQ(0, memcmp(back, e[0], sizeof(back)));
    }
  }
  oracle.Check("table");
}

TEST(P224MethodTest, SlotsBytesAndAffineConversion) {
  const EC_GROUP *g = P224();
  ASSERT_EQ(g->meth, EC_GFp_nistp224_method());
  // Plain elements: the generator's Z is 1.
  EXPECT_EQ(Words(g->generator.jacobian.Z), Word(1));
  // These operations have no implementation for this curve. The calls further down go through the
  // generic wrappers, which must return failure and not call an empty slot.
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
  // Errors left by earlier code would otherwise be counted with the five expected below, one for
  // each refused call.
  ERR_clear_error();
  EXPECT_FALSE(ec_jacobian_to_affine_batch(g, &aff, G, 1));
  EXPECT_FALSE(ec_point_mul_scalar_batch(g, &r, G, &k, G, &k, nullptr, nullptr));
  EXPECT_FALSE(ec_point_mul_scalar_public_batch(g, &r, &k, G, &k, 1));
  EXPECT_FALSE(ec_init_precomp(g, &comb, G));
  EXPECT_FALSE(ec_point_mul_scalar_precomp(g, &r, &comb, &k, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(Errors(), std::vector<uint32_t>(5, 0x0F000042));
  // 28 big-endian bytes; p and 27 bytes are refused.
  uint8_t bytes[28];
  size_t len = 0;
  g->meth->felem_to_bytes(g, bytes, &len, &g->generator.jacobian.Z);
  ASSERT_EQ(len, 28u);
  for (int i = 0; i < 27; i++) EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(bytes[27], 1);
  EC_FELEM f;
  // The bytes of p have the right length but are not a reduced value. Their first 27 bytes form a
  // smaller number and fail for the length alone. Both failures give the same code.
  const auto pbytes = kryptal_test::FromHex("ffffffffffffffffffffffffffffffff000000000000000000000001");
  ERR_clear_error();
  EXPECT_FALSE(g->meth->felem_from_bytes(g, &f, pbytes.data(), 28));
  EXPECT_FALSE(g->meth->felem_from_bytes(g, &f, pbytes.data(), 27));
  EXPECT_EQ(Errors(), std::vector<uint32_t>(2, 0x0F000080));
  // Affine conversion of a rescaled point: both, x only, y only; Z = 0 fails untouched.
  std::mt19937_64 rng(2244);
  const EC_JACOBIAN P = RandomPoint(rng);
  EC_FELEM x = Felem(Word(0), 0x7777777777777777ull), y = Felem(Word(0), 0x7777777777777777ull), x2 = Felem(Word(0)),
           y2 = Felem(Word(0));
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &P, &x, &y));
  // Either output pointer may be null. Asking for one coordinate must give the same value as
  // asking for both.
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &P, &x2, nullptr));
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &P, nullptr, &y2));
  EXPECT_EQ(Words(x), Words(x2));
  EXPECT_EQ(Words(y), Words(y2));
  EXPECT_EQ(x.words[4], 0x7777777777777777ull);
  P224Oracle oracle;
  oracle.Add("dbl " + PointHex(P) + " " + [&] {
    EC_JACOBIAN d;
    g->meth->dbl(g, &d, &P);
    return PointHex(d);
  }());
  const EC_FELEM one = Felem(Word(1));
  // Checks x and y through the group law: P + (x, y, 1) equals twice (x, y, 1) only if both are
  // the same point. The first operand is the rescaled P, and the expected result is the doubling
  // of the affine form.
  oracle.Add("jadd " + PointHex(P) + " " + Hex(x) + " " + Hex(y) + " " + Hex(one) + " " +
             [&] {
               EC_JACOBIAN a;
               a.X = x;
               a.Y = y;
               a.Z = one;
               EC_JACOBIAN d;
               g->meth->dbl(g, &d, &a);
               return PointHex(d);
             }());
  oracle.Check("affine");
  EC_JACOBIAN inf = P;
  inf.Z = Felem(Word(0));
  EC_FELEM ux, uy;
  memset(&ux, 0x11, sizeof(ux));
  memset(&uy, 0x22, sizeof(uy));
  ERR_clear_error();
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &inf, &ux, &uy));
  EXPECT_EQ(Errors(), std::vector<uint32_t>{0x0F000077});
  EXPECT_EQ(ux.words[0], 0x1111111111111111ull);
  EXPECT_EQ(uy.words[0], 0x2222222222222222ull);
}

// Builds a key from a hex private scalar. The public point has to be computed and set separately,
// as setting the private key does not derive it. The setters copy their arguments, so d and pub
// are freed here, and the caller must free the returned key.
EC_KEY *P224Key(const char *d_hex) {
  EC_KEY *key = EC_KEY_new_by_curve_name(NID_secp224r1);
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

// RFC 6979's P-224 key and its deterministic signatures of "sample" and "test" with SHA-224 to
// SHA-512, signed here with the published nonces.
TEST(P224EndToEndTest, PublishedSignatures) {
  EC_KEY *key = P224Key("F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1");
  // An uncompressed point is one format byte and two 28-byte coordinates, 57 bytes in all. X
  // therefore starts at offset 1 and Y at 29.
  uint8_t pub[57];
  ASSERT_EQ(EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                               POINT_CONVERSION_UNCOMPRESSED, pub, sizeof(pub), nullptr),
            57u);
  EXPECT_EQ(kryptal_test::Hex(pub + 1, 28),
            "00cf08da5ad719e42707fa431292dea11244d64fc51610d94b130d6c");
  EXPECT_EQ(kryptal_test::Hex(pub + 29, 28),
            "eeab6f3debe455e3dbf85416f7030cbd94f34f2d6f232c69f3c1385a");
  struct Vector {
    const char *msg;
    // Chooses the hash; bits / 8 is also the digest length given to signing and verifying.
    int bits;
    const char *k, *r, *s;
  } vectors[] = {
      {"sample", 224, "C1D1F2F10881088301880506805FEB4825FE09ACB6816C36991AA06D",
       "1CDFE6662DDE1E4A1EC4CDEDF6A1F5A2FB7FBD9145C12113E6ABFD3E",
       "A6694FD7718A21053F225D3F46197CA699D45006C06F871808F43EBC"},
      {"sample", 256, "AD3029E0278F80643DE33917CE6908C70A8FF50A411F06E41DEDFCDC",
       "61AA3DA010E8E8406C656BC477A7A7189895E7E840CDFE8FF42307BA",
       "BC814050DAB5D23770879494F9E0A680DC1AF7161991BDE692B10101"},
      {"sample", 384, "52B40F5A9D3D13040F494E83D3906C6079F29981035C7BD51E5CAC40",
       "0B115E5E36F0F9EC81F1325A5952878D745E19D7BB3EABFABA77E953",
       "830F34CCDFE826CCFDC81EB4129772E20E122348A2BBD889A1B1AF1D"},
      {"sample", 512, "9DB103FFEDEDF9CFDBA05184F925400C1653B8501BAB89CEA0FBEC14",
       "074BD1D979D5F32BF958DDC61E4FB4872ADCAFEB2256497CDAC30397",
       "A4CECA196C3D5A1FF31027B33185DC8EE43F288B21AB342E5D8EB084"},
      {"test", 224, "DF8B38D40DCA3E077D0AC520BF56B6D565134D9B5F2EAE0D34900524",
       "C441CE8E261DED634E4CF84910E4C5D1D22C5CF3B732BB204DBEF019",
       "902F42847A63BDC5F6046ADA114953120F99442D76510150F372A3F4"},
      {"test", 256, "FF86F57924DA248D6E44E8154EB69F0AE2AEBAEE9931D0B5A969F904",
       "AD04DDE87B84747A243A631EA47A1BA6D1FAA059149AD2440DE6FBA6",
       "178D49B1AE90E3D8B629BE3DB5683915F4E8C99FDF6E666CF37ADCFD"},
      {"test", 384, "7046742B839478C1B5BD31DB2E862AD868E1A45C863585B5F22BDC2D",
       "389B92682E399B26518A95506B52C03BC9379A9DADF3391A21FB0EA4",
       "414A718ED3249FF6DBC5B50C27F71F01F070944DA22AB1F78F559AAB"},
      {"test", 512, "E39C2AA4EA6BE2306C72126D40ED77BF9739BB4D6EF2BBB1DCB6169D",
       "049F050477C5ADD858CAC56208394B5A55BAEBBE887FDF765047C17C",
       "077EB13E7005929CEFA3CD0403C7CDCC077ADF4E44F3C41B2F60ECFF"},
  };
  for (const Vector &v : vectors) {
    SCOPED_TRACE(std::string(v.msg) + " SHA-" + std::to_string(v.bits));
    // Large enough for SHA-512, the longest of the four.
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
    ECDSA_SIG *sig = ECDSA_sign_with_nonce_and_leak_private_key_for_testing(
        digest, v.bits / 8, key, k.data(), k.size());
    ASSERT_NE(sig, nullptr);
    // The expected strings are brought to the form of the printed numbers, lower case without
    // leading zeros: the published r that begins 0B115E is compared as b115e.
    std::string r = v.r, s = v.s;
    for (auto &c : r) c = static_cast<char>(tolower(c));
    for (auto &c : s) c = static_cast<char>(tolower(c));
    while (r[0] == '0') r.erase(0, 1);
    while (s[0] == '0') s.erase(0, 1);
    EXPECT_EQ(kryptal_ec_test::BNHex(ECDSA_SIG_get0_r(sig)), r);
    EXPECT_EQ(kryptal_ec_test::BNHex(ECDSA_SIG_get0_s(sig)), s);
    EXPECT_TRUE(ECDSA_do_verify(digest, v.bits / 8, sig, key));
    // ECDSA on this curve uses only the leftmost 224 bits of a longer digest. Byte 3 is within
    // them for all four hashes, so the change must break the signature; a change after byte 27
    // would go unnoticed.
    digest[3] ^= 0x10;
    EXPECT_FALSE(ECDSA_do_verify(digest, v.bits / 8, sig, key));
    ECDSA_SIG_free(sig);
  }
  EC_KEY_free(key);
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path &path) { return kryptal_test::ReadFile(path); }

using kryptal_test::TextBytes;

using kryptal_test::Sh;

// openssl's keys, compressed points, ECDH and SHA-224 signatures against ours.
TEST(P224EndToEndTest, OpenSSLKeysAgreementAndSignatures) {
  auto dir = kryptal_test::TempDir("p224_openssl");
  const std::string a = (dir / "a.pem").string(), b = (dir / "b.pem").string(),
                    apub = (dir / "apub.pem").string(), bpub = (dir / "bpub.pem").string(),
                    msg = (dir / "msg").string();
  Sh("openssl ecparam -name secp224r1 -genkey -noout -out '" + a + "'");
  Sh("openssl ecparam -name secp224r1 -genkey -noout -out '" + b + "'");
  Sh("openssl ec -in '" + a + "' -pubout -out '" + apub + "'");
  Sh("openssl ec -in '" + b + "' -pubout -out '" + bpub + "'");
  // The key's bytes are read from the command's text output, found by their priv: and pub: labels,
  // so the comparison does not depend on our own PEM parsing.
  const std::string at = Sh("openssl ec -in '" + a + "' -text -noout");
  const std::string bt = Sh("openssl ec -in '" + b + "' -text -noout");
  const std::string act = Sh("openssl ec -in '" + a + "' -text -noout -conv_form compressed");
  const std::vector<uint8_t> apriv = TextBytes(at, "priv:"), apub_bytes = TextBytes(at, "pub:"),
                             bpub_bytes = TextBytes(bt, "pub:"),
                             acompressed = TextBytes(act, "pub:");
  ASSERT_EQ(apub_bytes.size(), 57u);
  // One format byte, which carries the parity of y, and the 28 bytes of x.
  ASSERT_EQ(acompressed.size(), 29u);
  Sh("openssl pkeyutl -derive -inkey '" + a + "' -peerkey '" + bpub + "' -out '" +
     (dir / "shared").string() + "'");
  const std::vector<uint8_t> shared = ReadBytes(dir / "shared");
  ASSERT_EQ(shared.size(), 28u);
  const std::string text = "P-224 end to end";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next command reads it.
  std::ofstream(msg, std::ios::binary) << text;
  Sh("openssl dgst -sha224 -sign '" + a + "' -out '" + (dir / "theirs.der").string() + "' '" +
     msg + "'");
  const std::vector<uint8_t> theirs = ReadBytes(dir / "theirs.der");
  uint8_t digest[28];
  // openssl dgst hashes the message file itself, while the ECDSA calls here take a finished
  // digest, so the same text is hashed separately.
  SHA224(reinterpret_cast<const uint8_t *>(text.data()), text.size(), digest);

  const EC_GROUP *g = P224();
  EC_KEY *key = EC_KEY_new_by_curve_name(NID_secp224r1);
  // Reads the bytes as a big-endian number of any length, so leading zero bytes in the private key
  // make no difference.
  BIGNUM *d = BN_bin2bn(apriv.data(), apriv.size(), nullptr);
  EC_POINT *pub = EC_POINT_new(g), *peer = EC_POINT_new(g), *comp = EC_POINT_new(g);
  ASSERT_TRUE(EC_POINT_mul(g, pub, d, nullptr, nullptr, nullptr));
  uint8_t enc[57];
  ASSERT_EQ(EC_POINT_point2oct(g, pub, POINT_CONVERSION_UNCOMPRESSED, enc, sizeof(enc), nullptr),
            57u);
  EXPECT_EQ(kryptal_test::Hex(enc, 57), kryptal_test::Hex(apub_bytes)) << "priv G = pub";
  // Decoding the compressed form has to recover y from x by a square root modulo p, a path the
  // uncompressed keys do not take.
  ASSERT_TRUE(EC_POINT_oct2point(g, comp, acompressed.data(), acompressed.size(), nullptr));
  EXPECT_EQ(EC_POINT_cmp(g, comp, pub, nullptr), 0) << "compressed key";
  ASSERT_TRUE(EC_KEY_set_private_key(key, d));
  ASSERT_TRUE(EC_KEY_set_public_key(key, pub));
  ASSERT_TRUE(EC_POINT_oct2point(g, peer, bpub_bytes.data(), bpub_bytes.size(), nullptr));
  uint8_t out[28];
  // Holds the buffer's capacity on the way in and the secret's length on the way out. The secret
  // is the shared point's x coordinate alone, hence 28 bytes.
  size_t len = sizeof(out);
  ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, peer, key));
  EXPECT_EQ(kryptal_test::Hex(out, len), kryptal_test::Hex(shared)) << "ECDH";
  EXPECT_TRUE(ECDSA_verify(0, digest, sizeof(digest), theirs.data(), theirs.size(), key));
  // ECDSA_size is an upper bound. The DER encoding varies in length with r and s, so the vector is
  // cut to the length actually written before it is saved; trailing bytes would not be part of the
  // signature.
  std::vector<uint8_t> sig(ECDSA_size(key));
  unsigned sig_len = 0;
  ASSERT_TRUE(ECDSA_sign(0, digest, sizeof(digest), sig.data(), &sig_len, key));
  sig.resize(sig_len);
  const auto ours = dir / "ours.der";
  std::ofstream(ours, std::ios::binary).write(reinterpret_cast<const char *>(sig.data()),
                                              sig.size());
  const std::string verified = Sh("openssl dgst -sha224 -verify '" + apub + "' -signature '" +
                                  ours.string() + "' '" + msg + "'");
  EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;
  EC_POINT_free(pub);
  EC_POINT_free(peer);
  EC_POINT_free(comp);
  BN_free(d);
  EC_KEY_free(key);
}

// The published signatures and the openssl command's keys, secrets and signatures again in a
// child started with BMI2 and ADX masked out of the feature words: P-224's own arithmetic has one
// form, the order's Montgomery arithmetic under it two.
TEST(P224EndToEndTest, OutsideOraclesInAChildWithoutMulx) {
  int status = 0;
  // The path names this very test binary through the parent's process id, as /proc/self would mean
  // whichever process opens it. The filter does not match this test's own name, so the child does
  // not start another child.
  const std::string out = kryptal_test::RunCommand(
      "OPENSSL_ia32cap=':~0x80100' /proc/" + std::to_string(getpid()) +
          "/exe --gtest_filter='P224EndToEndTest.OpenSSL*:P224EndToEndTest.Published*:"
          "P224MethodTest.DISABLED_ChildSeesNoMulx' --gtest_also_run_disabled_tests 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // Counts the two end-to-end tests and the feature check. A new test whose name matches the
  // filter changes this number; without the count, a filter that matched nothing would pass.
  EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
}

// Run only by the child above: the environment's mask reached the feature words.
TEST(P224MethodTest, DISABLED_ChildSeesNoMulx) {
  // 0x80100 is bit 8, BMI2, and bit 19, ADX, in the word that holds the extended feature flags.
  EXPECT_EQ(OPENSSL_ia32cap_P[2] & 0x80100u, 0u);
}

// Eight threads' first use of the method builds its table once.
TEST(P224MethodTest, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never reallocates under them.
  std::vector<const EC_METHOD *> meths(8);
  for (int i = 0; i < 8; i++) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // running; the vector is captured by reference.
    threads.emplace_back([&, i] { meths[i] = EC_GFp_nistp224_method(); });
  }
  // Joining comes before the comparison, so all the writes to meths are finished and visible.
  for (auto &t : threads) t.join();
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(meths[i], meths[0]);
    EXPECT_EQ(meths[i]->mul, &ec_GFp_nistp224_point_mul);
  }
}

// P-224's constant-time multiplications and inversion with secret inputs under valgrind:
// nothing may branch on a secret or index memory with it. The public two-scalar multiplication
// must be caught.
TEST(P224ConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(P224_CT_CHECK);
  int status = 0;
  // Exit code 1 is reserved for memcheck's findings: the checker itself returns 2 for a wrong
  // result and 0 otherwise, so the two kinds of failure stay apart.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out = kryptal_test::RunCommand(valgrind + "'" P224_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  out = kryptal_test::RunCommand(valgrind + "'" P224_CT_CHECK "' control 2>&1", &status);
  // The control run returns 0 on its own, so exit code 1 shows that valgrind noticed the marked
  // scalar. Without this, a run in which the marking had no effect would look like success.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace

}  // namespace p224_test
