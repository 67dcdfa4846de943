// Inverses, gcd, lcm, the Jacobi symbol, random ranges, square roots and primes: fixed cases
// from the interface's edges, then random cases checked by python3's integers and gmpy2 in a
// separate process, and generated primes checked by the openssl command.

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

using kryptal_test::HexBN;
using kryptal_test::UniqueBN;
using kryptal_test::UniqueBNCtx;

namespace {

// The script text is held in a std::string at namespace scope, and kOracle points into its buffer.
// The string must be defined first and stay unmodified, because objects in one source file are
// initialised in order of definition.
const std::string kOracleText = TEST_SCRIPT("bn_numtheory_oracle.py");
const char *const kOracle = kOracleText.c_str();

std::string Py(const BIGNUM *bn) { return kryptal_test::WordsHex(bn); }

// Gathers a test's cases as text and has them checked by a single python3 run, so hundreds of
// cases cost one process start. A test calls Add as it goes and Check once at the end; until Check
// runs, nothing recorded has been verified.
class Oracle {
 public:
  // One case per line with space-separated fields: the operation, its operands, then the result
  // the library gave, or ERR where it reported failure.
  void Add(const std::string &line) { out_ << line << "\n"; }

  // The name becomes part of the directory name and may hold a space, as "small inverse" does,
  // which is why the command puts both paths in single quotes.
  void Check(const std::string &name) {
    auto dir = kryptal_test::TempDir("bn_numtheory_" + name);
    const auto cases = dir / "cases.txt";
    const auto script = dir / "oracle.py";
    // Both streams are temporaries, destroyed at the end of their own statement. That flushes and
    // closes the files before python3 opens them.
    std::ofstream(cases) << out_.str();
    std::ofstream(script) << kOracle;
    int status = 0;
    // Standard error is merged into the captured output so that a python traceback shows up in the
    // failure message.
    const std::string output = kryptal_test::RunCommand(
        "/usr/bin/python3 '" + script.string() + "' '" + cases.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    // A zero exit status alone would also come from a script that stopped early without comparing
    // anything, so the marker text is required as well.
    EXPECT_NE(output.find("CHECKED"), std::string::npos) << output;
  }

 private:
  std::ostringstream out_;
};

// Often used as Word(7).get() inside a call: the temporary lives until the end of the full
// expression, so the pointer is good for that call but must not be kept afterwards.
UniqueBN Word(BN_ULONG w) {
  UniqueBN bn(BN_new());
  BN_set_word(bn.get(), w);
  return bn;
}

// Starting from a null pointer makes BN_dec2bn allocate the number; ownership then passes to the
// returned UniqueBN. A leading minus sign is accepted, as the primality cases rely on.
UniqueBN Dec(const char *dec) {
  BIGNUM *bn = nullptr;
  BN_dec2bn(&bn, dec);
  return UniqueBN(bn);
}

// Takes the one queued error and returns its packed code (0 when there is none).
uint32_t TakeError() {
  // ERR_get_error pops the oldest entry and the clear drops whatever was queued after it, so the
  // next check starts from an empty queue.
  const uint32_t err = ERR_get_error();
  ERR_clear_error();
  return err;
}

// Builds the whole packed code, with 3 in the top byte and the reason in the low bits. Tests
// compare this full value, so an error with the right reason but another library number would not
// match.
constexpr uint32_t kBnErr(int reason) { return 0x03000000u | static_cast<uint32_t>(reason); }

// A positive value of |words| words (top word non-zero), odd when asked.
UniqueBN RandomPositive(std::mt19937_64 &rng, int words, bool odd) {
  UniqueBN bn = kryptal_test::RandomBN(rng, words, false);
  if (bn->width > 0) {
    // Setting one randomly chosen bit guarantees a non-zero top word, so the value really needs
    // the requested number of words.
    bn->words[words - 1] |= uint64_t{1} << (rng() % 64);
  }
  if (odd) {
    BN_set_bit(bn.get(), 0);
  }
  return bn;
}

// gtest builds a new fixture for each test, so a context is shared within a test but not between
// tests. SetUp empties the error queue so that leftovers from an earlier test cannot satisfy or
// break a TakeError check.
class BNNumberTheoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  UniqueBNCtx ctx_{BN_CTX_new()};
};

// --- Inverses, gcd, lcm, coprimality, Jacobi ---

TEST_F(BNNumberTheoryTest, InverseEdges) {
  // Examples: -3 mod 7 is 4, and 4 * 2 = 8 leaves 1, so the inverse is 2. Modulo 1 every value is
  // 0, so both 0 and 5 have the inverse 0 there, while 0 mod 5 has none.
  struct Case {
    long a, n;
    long want;  // -1: fails
    uint32_t err;
  } cases[] = {
      {3, 7, 5, 0},   {-3, 7, 2, 0},  {10, 7, 5, 0}, {2, 4, -1, kBnErr(BN_R_NO_INVERSE)},
      {3, 8, 3, 0},   {0, 1, 0, 0},   {0, 5, -1, kBnErr(BN_R_NO_INVERSE)},
      {6, 9, -1, kBnErr(BN_R_NO_INVERSE)}, {1, 2, 1, 0}, {5, 1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " mod " + std::to_string(c.n));
    // BN_ULONG is unsigned, so the magnitude is stored first and the sign applied separately.
    UniqueBN a = Word(static_cast<BN_ULONG>(c.a < 0 ? -c.a : c.a));
    BN_set_negative(a.get(), c.a < 0);
    UniqueBN n = Word(static_cast<BN_ULONG>(c.n));
    // With a null result argument the call allocates the number it returns, so this loop frees it.
    // On failure r is null, which BN_free accepts.
    BIGNUM *r = BN_mod_inverse(nullptr, a.get(), n.get(), ctx_.get());
    if (c.want < 0) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(TakeError(), c.err);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(BN_is_word(r, static_cast<BN_ULONG>(c.want)));
      EXPECT_FALSE(BN_is_negative(r));
    }
    BN_free(r);
  }

  // The narrower forms check their input.
  int no_inverse = -1;
  UniqueBN r(BN_new());
  // 7 is not below the modulus 7, so the input counts as unreduced. The flag must read 0 here: it
  // is reserved for inputs that are valid but have no inverse, which lets a caller tell the two
  // failures apart.
  EXPECT_FALSE(BN_mod_inverse_odd(r.get(), &no_inverse, Word(7).get(), Word(7).get(),
                                  ctx_.get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_INPUT_NOT_REDUCED));
  EXPECT_EQ(no_inverse, 0);
  EXPECT_FALSE(BN_mod_inverse_odd(r.get(), &no_inverse, Word(3).get(), Word(8).get(),
                                  ctx_.get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_CALLED_WITH_EVEN_MODULUS));
  EXPECT_FALSE(bn_mod_inverse_consttime(r.get(), &no_inverse, Word(9).get(), Word(8).get(),
                                        ctx_.get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_INPUT_NOT_REDUCED));
  // Zero passes the range check but has no inverse modulo 5, so this failure does set the flag,
  // unlike the unreduced 9 mod 8 just before.
  EXPECT_FALSE(bn_mod_inverse_consttime(r.get(), &no_inverse, Word(0).get(), Word(5).get(),
                                        ctx_.get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_NO_INVERSE));
  EXPECT_EQ(no_inverse, 1);
  // 3 and 9 share the factor 3, so an odd modulus and a reduced input still end in no inverse.
  EXPECT_FALSE(BN_mod_inverse_odd(r.get(), &no_inverse, Word(3).get(), Word(9).get(),
                                  ctx_.get()));
  EXPECT_EQ(no_inverse, 1);
  EXPECT_EQ(TakeError(), kBnErr(BN_R_NO_INVERSE));

  // Fermat inversion modulo a prime, public and secret forms.
  UniqueBN p = Word(1000003);
  // Both prime forms take the Montgomery context for the same modulus. Fermat inversion raises a
  // to the power p - 2, which gives the inverse because p is prime; 1000003 is.
  BN_MONT_CTX *mont = BN_MONT_CTX_new_for_modulus(p.get(), ctx_.get());
  ASSERT_NE(mont, nullptr);
  UniqueBN a = Word(12345), check(BN_new());
  // The two functions have the same signature, so one loop covers both. The result is judged by
  // multiplying back: r * a mod p must be 1.
  for (auto *f : {bn_mod_inverse_prime, bn_mod_inverse_secret_prime}) {
    ASSERT_TRUE(f(r.get(), a.get(), p.get(), ctx_.get(), mont));
    ASSERT_TRUE(BN_mod_mul(check.get(), r.get(), a.get(), p.get(), ctx_.get()));
    EXPECT_TRUE(BN_is_one(check.get()));
  }
  BN_MONT_CTX_free(mont);
}

TEST_F(BNNumberTheoryTest, GcdLcmCoprimeAndJacobiEdges) {
  // Operands are hexadecimal. -C and 12 are -12 and 18, whose gcd is 6 and not negative. The last
  // row is 2^70 and 3 * 2^65 with gcd 2^65, so the shared power of two is larger than one 64-bit
  // word.
  struct GcdCase {
    const char *a, *b, *gcd;
  } gcds[] = {{"0", "0", "0"},
              {"0", "C", "C"},
              {"-C", "12", "6"},
              {"400000000000000000", "60000000000000000", "20000000000000000"}};
  for (const auto &c : gcds) {
    UniqueBN r(BN_new());
    ASSERT_TRUE(BN_gcd(r.get(), HexBN(c.a).get(), HexBN(c.b).get(), ctx_.get()));
    EXPECT_EQ(BN_cmp(r.get(), HexBN(c.gcd).get()), 0) << c.a << " " << c.b;
  }

  // Coprime means a gcd of exactly 1: (1, 0) qualifies because gcd(1, 0) = 1, while (0, 0) does
  // not because gcd(0, 0) = 0.
  struct CoprimeCase {
    BN_ULONG x, y;
    int want;
  } coprimes[] = {{1, 0, 1}, {0, 0, 0}, {6, 9, 0}, {8, 15, 1}, {2, 4, 0}};
  for (const auto &c : coprimes) {
    int out = -1;
    ASSERT_TRUE(bn_is_relatively_prime(&out, Word(c.x).get(), Word(c.y).get(), ctx_.get()));
    EXPECT_EQ(out, c.want) << c.x << " " << c.y;
  }

  UniqueBN r(BN_new());
  // 4 * 6 / gcd(4, 6) = 24 / 2 = 12. A negative operand is refused rather than having its sign
  // dropped.
  ASSERT_TRUE(bn_lcm_consttime(r.get(), Word(4).get(), Word(6).get(), ctx_.get()));
  EXPECT_TRUE(BN_is_word(r.get(), 12));
  UniqueBN minus = HexBN("-4");
  EXPECT_FALSE(bn_lcm_consttime(r.get(), minus.get(), Word(6).get(), ctx_.get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_NEGATIVE_NUMBER));

  // 2 is a square modulo 7 (3 * 3 = 9), hence 1; 3 is not, hence -1; 7 shares a factor with 7,
  // hence 0. An error returns -2, outside the symbol's own range of -1 to 1. Modulo 1 the symbol
  // is 1 even for 0.
  struct JacobiCase {
    const char *a, *b;
    int want;
    uint32_t err;
  } jacobis[] = {{"2", "7", 1, 0},   {"3", "7", -1, 0}, {"7", "7", 0, 0},
                 {"-1", "3", -1, 0}, {"5", "8", -2, kBnErr(BN_R_CALLED_WITH_EVEN_MODULUS)},
                 {"5", "-7", -2, kBnErr(BN_R_NEGATIVE_NUMBER)}, {"0", "1", 1, 0}};
  for (const auto &c : jacobis) {
    EXPECT_EQ(bn_jacobi(HexBN(c.a).get(), HexBN(c.b).get(), ctx_.get()), c.want)
        << c.a << " " << c.b;
    // Rows that succeed expect 0, so this also checks that a successful call leaves nothing in the
    // error queue.
    EXPECT_EQ(TakeError(), c.err);
  }
}

TEST_F(BNNumberTheoryTest, InversesGcdLcmAndJacobiMatchPython) {
  // The fixed seed makes the generator give the same operands on every run, so a failing case can
  // be reproduced.
  std::mt19937_64 rng(0x1b7e);
  Oracle oracle;
  for (int i = 0; i < 200; i++) {
    // One to 64 words, up to 4,096 bits. The width of a is drawn separately, so a may be far
    // shorter or far longer than n.
    const int n_words = 1 + static_cast<int>(rng() % 64);
    const bool odd = rng() % 2 == 0;
    UniqueBN n = RandomPositive(rng, n_words, odd);
    // a: smaller, larger than n, or negative.
    const int a_words = 1 + static_cast<int>(rng() % 64);
    UniqueBN a = RandomPositive(rng, a_words, false);
    if (rng() % 3 == 0) {
      BN_set_negative(a.get(), 1);
    }
    BIGNUM *inv = BN_mod_inverse(nullptr, a.get(), n.get(), ctx_.get());
    if (inv == nullptr) {
      EXPECT_EQ(TakeError(), kBnErr(BN_R_NO_INVERSE));
      oracle.Add("inv " + Py(a.get()) + " " + Py(n.get()) + " ERR");
    } else {
      oracle.Add("inv " + Py(a.get()) + " " + Py(n.get()) + " " + Py(inv));
      // Every other form agrees on the reduced input.
      UniqueBN reduced(BN_new()), other(BN_new());
      // The other forms insist on an input in [0, n), while a may be negative or larger than n, so
      // it is reduced first. The inverse depends on the residue alone, so it must come out the
      // same.
      ASSERT_TRUE(BN_nnmod(reduced.get(), a.get(), n.get(), ctx_.get()));
      int no_inverse = -1;
      // An inverse exists at this point, so a and n cannot both be even: an even n leaves the
      // reduced value odd.
      if (BN_is_odd(reduced.get()) || odd) {
        ASSERT_TRUE(bn_mod_inverse_consttime(other.get(), &no_inverse, reduced.get(), n.get(),
                                             ctx_.get()));
        EXPECT_EQ(BN_cmp(other.get(), inv), 0);
        // The constant-time form keeps the modulus's full width even when the top words of the
        // result are zero, so the width does not depend on the value.
        EXPECT_EQ(other->width, n->width);
      }
      if (odd) {
        ASSERT_TRUE(BN_mod_inverse_odd(other.get(), &no_inverse, reduced.get(), n.get(),
                                       ctx_.get()));
        EXPECT_EQ(BN_cmp(other.get(), inv), 0);
        // The odd-modulus inverse and the Montgomery context both need an odd n, so these checks
        // are skipped for even moduli.
        BN_MONT_CTX *mont = BN_MONT_CTX_new_for_modulus(n.get(), ctx_.get());
        ASSERT_NE(mont, nullptr);
        // A blinding value sharing a factor with n fails the call: draw again.
        bool blinded_ok = false;
        // The inverse is known to exist, so a no-inverse report here comes from the random
        // blinding value. If 3 divides n, for example, about one draw in three fails; thirty
        // attempts make a run of bad luck negligible.
        for (int attempt = 0; attempt < 30 && !blinded_ok; attempt++) {
          blinded_ok = BN_mod_inverse_blinded(other.get(), &no_inverse, reduced.get(), mont,
                                              ctx_.get());
          if (!blinded_ok) {
            EXPECT_EQ(no_inverse, 1);
            EXPECT_EQ(TakeError(), kBnErr(BN_R_NO_INVERSE));
          }
        }
        ASSERT_TRUE(blinded_ok);
        EXPECT_EQ(BN_cmp(other.get(), inv), 0);
        BN_MONT_CTX_free(mont);
      }
    }
    BN_free(inv);

    UniqueBN r(BN_new());
    ASSERT_TRUE(BN_gcd(r.get(), a.get(), n.get(), ctx_.get()));
    oracle.Add("gcd " + Py(a.get()) + " " + Py(n.get()) + " " + Py(r.get()));
    // A shared power of two exercises the shift.
    UniqueBN a2(BN_new()), n2(BN_new());
    // Shifts of 0 to 129 bits cross up to two word boundaries. n may be shifted by up to two bits
    // more than a, so the two powers of two are not always equal.
    const int shift = static_cast<int>(rng() % 130);
    ASSERT_TRUE(BN_lshift(a2.get(), a.get(), shift));
    ASSERT_TRUE(BN_lshift(n2.get(), n.get(), shift + static_cast<int>(rng() % 3)));
    ASSERT_TRUE(BN_gcd(r.get(), a2.get(), n2.get(), ctx_.get()));
    oracle.Add("gcd " + Py(a2.get()) + " " + Py(n2.get()) + " " + Py(r.get()));

    // The lcm refuses negative operands, so the sign goes before this call. The inverse and gcd
    // lines above were written with it still in place.
    BN_set_negative(a.get(), 0);
    ASSERT_TRUE(bn_lcm_consttime(r.get(), a.get(), n.get(), ctx_.get()));
    oracle.Add("lcm " + Py(a.get()) + " " + Py(n.get()) + " " + Py(r.get()));
    int coprime = -1;
    ASSERT_TRUE(bn_is_relatively_prime(&coprime, a.get(), n.get(), ctx_.get()));
    ASSERT_TRUE(BN_gcd(r.get(), a.get(), n.get(), ctx_.get()));
    // BN_is_one gives 0 or 1, the same values the coprimality flag takes, so the two can be
    // compared directly.
    EXPECT_EQ(coprime, BN_is_one(r.get()));

    // The symbol is defined for odd moduli. Half of these cases get a negative a again, since the
    // sign was cleared for the lcm.
    if (odd) {
      if (rng() % 2) {
        BN_set_negative(a.get(), 1);
      }
      const int j = bn_jacobi(a.get(), n.get(), ctx_.get());
      oracle.Add("jac " + Py(a.get()) + " " + Py(n.get()) + " " + std::to_string(j));
    }
  }
  oracle.Check("inverse");
}

// Odd moduli of one to nine words straddle the word-array path's widest width (8 words):
// random values, values sharing a factor with n, a = 1 and a = n - 1, moduli with a top word
// of all ones (the sums of the reduced cofactors carry out of the top word), and a modulus
// held with a zero word above it, against python3's pow and the constant-time inverse.
TEST_F(BNNumberTheoryTest, OddInversesOfSmallModuliMatchPython) {
  std::mt19937_64 rng(0x77);
  Oracle oracle;
  for (int words = 1; words <= 9; words++) {
    for (int i = 0; i < 40; i++) {
      SCOPED_TRACE(std::to_string(words) + " words, case " + std::to_string(i));
      UniqueBN n = RandomPositive(rng, words, true);
      // The selectors i % 4 and i % 5 are independent: over 40 cases each of the 20 pairings comes
      // up twice, so the all-ones top word meets every choice of a.
      if (i % 4 == 1) {
        n->words[words - 1] = ~BN_ULONG{0};
      }
      UniqueBN a(BN_new()), t(BN_new());
      switch (i % 5) {
        case 0:
          ASSERT_TRUE(BN_one(a.get()));
          break;
        case 1:
          ASSERT_TRUE(BN_sub(a.get(), n.get(), BN_value_one()));
          break;
        case 2: {
          // n = 3 f (made so), a = 3 g: no inverse.
          UniqueBN three = Word(3);
          // The quotient is made odd before tripling because the modulus must stay odd. For
          // example n = 25 gives 8, then 9, then 27, while n = 23 gives 7 and then 21.
          ASSERT_TRUE(BN_div(t.get(), nullptr, n.get(), three.get(), ctx_.get()));
          if (!BN_is_odd(t.get())) {
            ASSERT_TRUE(BN_add_word(t.get(), 1));
          }
          ASSERT_TRUE(BN_mul_word(t.get(), 3));
          // Tripling the adjusted quotient can exceed n and spill into another word. The new
          // modulus is taken when it still has the width under test; otherwise n stays as drawn.
          if (bn_minimal_width(t.get()) == words) {
            ASSERT_TRUE(BN_copy(n.get(), t.get()));
          }
          // A random value below n is rounded down to a multiple of 3, so it stays reduced. With n
          // also a multiple of 3 their gcd is at least 3.
          ASSERT_TRUE(BN_rand_range(a.get(), n.get()));
          ASSERT_TRUE(BN_div(a.get(), nullptr, a.get(), three.get(), ctx_.get()));
          ASSERT_TRUE(BN_mul_word(a.get(), 3));
          break;
        }
        default:
          ASSERT_TRUE(BN_rand_range(a.get(), n.get()));
      }
      // The value of n does not change, but its width now overstates its size by one word. This
      // comes after the switch because the switch may replace n by a copy.
      if (i == 7) {
        ASSERT_TRUE(bn_resize_words(n.get(), static_cast<size_t>(words) + 1));
      }
      UniqueBN r(BN_new()), other(BN_new());
      int no_inverse = -1;
      const int ok = BN_mod_inverse_odd(r.get(), &no_inverse, a.get(), n.get(), ctx_.get());
      // Either outcome is accepted here and written down as it happened; the script decides
      // whether ERR was right. The checks below need an inverse, so the loop moves on.
      if (!ok) {
        EXPECT_EQ(no_inverse, 1);
        EXPECT_EQ(TakeError(), kBnErr(BN_R_NO_INVERSE));
        oracle.Add("inv " + Py(a.get()) + " " + Py(n.get()) + " ERR");
        continue;
      }
      EXPECT_EQ(no_inverse, 0);
      EXPECT_FALSE(BN_is_negative(r.get()));
      // This form trims its result to the minimal width, unlike the constant-time one, which keeps
      // the modulus's width.
      EXPECT_EQ(r->width, bn_minimal_width(r.get()));
      oracle.Add("inv " + Py(a.get()) + " " + Py(n.get()) + " " + Py(r.get()));
      ASSERT_TRUE(bn_mod_inverse_consttime(other.get(), &no_inverse, a.get(), n.get(),
                                           ctx_.get()));
      EXPECT_EQ(BN_cmp(other.get(), r.get()), 0);
      // The output may be the input.
      ASSERT_TRUE(BN_mod_inverse_odd(a.get(), &no_inverse, a.get(), n.get(), ctx_.get()));
      EXPECT_EQ(BN_cmp(a.get(), r.get()), 0);
    }
  }
  oracle.Check("small inverse");
}

// --- Random numbers and ranges ---

TEST_F(BNNumberTheoryTest, RandomBitsAndTopBottomRules) {
  UniqueBN r(BN_new());
  // Zero bits give zero whatever the top and bottom rules ask, even when an odd number is
  // requested.
  for (int top : {-1, 0, 1}) {
    for (int bottom : {0, 1}) {
      ASSERT_TRUE(BN_rand(r.get(), 0, top, bottom));
      EXPECT_TRUE(BN_is_zero(r.get()));
      EXPECT_EQ(r->width, 0);
    }
  }
  // One bit leaves no room for a second top bit, so the top-two rule falls back to the value 1.
  ASSERT_TRUE(BN_rand(r.get(), 1, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY));
  EXPECT_TRUE(BN_is_one(r.get()));
  ASSERT_TRUE(BN_rand(r.get(), 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
  EXPECT_TRUE(BN_is_one(r.get()));
  for (int i = 0; i < 50; i++) {
    // At 65 bits the two forced top bits, 64 and 63, fall in different words. At 64 bits they
    // share one word, whose top two bits then read 3.
    ASSERT_TRUE(BN_rand(r.get(), 65, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY));
    EXPECT_TRUE(BN_is_bit_set(r.get(), 64) && BN_is_bit_set(r.get(), 63));
    EXPECT_EQ(BN_num_bits(r.get()), 65u);
    ASSERT_TRUE(BN_rand(r.get(), 64, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
    EXPECT_EQ(r->width, 1);
    EXPECT_EQ(r->words[0] >> 62, 3u);
    EXPECT_TRUE(BN_is_odd(r.get()));
    ASSERT_TRUE(BN_pseudo_rand(r.get(), 130, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    EXPECT_LE(BN_num_bits(r.get()), 130u);
    // 130 bits need three words, and the width stays 3 even when the draw leaves the top word
    // zero.
    EXPECT_EQ(r->width, 3);
  }
  // Every bit position is reached (a stuck bit in the draw would show).
  BN_ULONG seen_or = 0, seen_and = ~BN_ULONG{0};
  // A working generator leaves a given bit unchanged through 64 draws with probability 2^-63, so a
  // false alarm over all 64 bits is out of practical reach.
  for (int i = 0; i < 64; i++) {
    ASSERT_TRUE(BN_rand(r.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    seen_or |= r->words[0];
    seen_and &= r->words[0];
  }
  EXPECT_EQ(seen_or, ~BN_ULONG{0});
  EXPECT_EQ(seen_and, 0u);

  // The top rule accepts -1, 0 and 1 and the bottom rule 0 and 1, so a 2 in either place is
  // refused.
  EXPECT_FALSE(BN_rand(r.get(), 8, 2, 0));
  EXPECT_EQ(TakeError(), kBnErr(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_FALSE(BN_rand(r.get(), 8, 0, 2));
  EXPECT_EQ(TakeError(), kBnErr(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_FALSE(BN_rand(r.get(), -1, 0, 0));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_BIGNUM_TOO_LONG));
  // 2147483584 is 2^31 - 64. For one bit more, rounding up to whole words by adding 63 would reach
  // 2^31, which an int cannot hold.
  EXPECT_FALSE(BN_rand(r.get(), 2147483584 + 1, 0, 0));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_BIGNUM_TOO_LONG));
  // A null result fails without queueing any error, hence the expected code 0.
  EXPECT_FALSE(BN_rand(nullptr, 8, 0, 0));
  EXPECT_EQ(TakeError(), 0u);
}

TEST_F(BNNumberTheoryTest, RangesStayInsideAndCoverTheRange) {
  UniqueBN r(BN_new());
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(BN_rand_range(r.get(), Word(1).get()));
    EXPECT_TRUE(BN_is_zero(r.get()));
    ASSERT_TRUE(BN_rand_range_ex(r.get(), 1, Word(2).get()));
    EXPECT_TRUE(BN_is_one(r.get()));
  }
  std::set<BN_ULONG> seen;
  // With 200 uniform draws from seven values, the chance of missing any of them is below one in a
  // trillion, so seeing all seven is a fair demand.
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(BN_pseudo_rand_range(r.get(), Word(7).get()));
    ASSERT_LT(BN_get_word(r.get()), 7u);
    seen.insert(BN_get_word(r.get()));
  }
  EXPECT_EQ(seen.size(), 7u);

  // Three empty ranges: [0, 0), [1, 1) and [5, 3). They must be refused up front, since no draw
  // could ever be accepted.
  EXPECT_FALSE(BN_rand_range(r.get(), Word(0).get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_INVALID_RANGE));
  EXPECT_FALSE(BN_rand_range_ex(r.get(), 1, Word(1).get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_INVALID_RANGE));
  EXPECT_FALSE(BN_rand_range_ex(r.get(), 5, Word(3).get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_INVALID_RANGE));

  // A maximum with zero top words keeps its width; the value stays below it.
  UniqueBN wide = Word(10);
  ASSERT_TRUE(bn_resize_words(wide.get(), 4));
  for (int i = 0; i < 50; i++) {
    ASSERT_TRUE(BN_rand_range(r.get(), wide.get()));
    // The result takes the width of the maximum, not of the value: all numbers below 10 fit one
    // word, yet four are kept.
    EXPECT_EQ(r->width, 4);
    EXPECT_LT(BN_cmp(r.get(), wide.get()), 0);
  }
  // A multi-word range just above a power of two: most draws are rejected, none escapes.
  UniqueBN big = HexBN("100000000000000000000000000000001");
  for (int i = 0; i < 50; i++) {
    ASSERT_TRUE(BN_rand_range_ex(r.get(), 3, big.get()));
    EXPECT_LT(BN_cmp(r.get(), big.get()), 0);
    EXPECT_GE(BN_cmp_word(r.get(), 3), 0);
  }

  int uniform = -1;
  // [2, 3) holds one value and is refused here, although BN_rand_range_ex accepts the equally
  // small [1, 2) above.
  EXPECT_FALSE(bn_rand_secret_range(r.get(), &uniform, 2, Word(3).get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_INVALID_RANGE));
  int uniform_count = 0;
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 1, Word(4).get()));
    EXPECT_GE(BN_get_word(r.get()), 1u);
    EXPECT_LT(BN_get_word(r.get()), 4u);
    // The flag is 1 when the draw was in range by itself and 0 when it was forced, so the sum
    // counts the untouched draws.
    uniform_count += uniform;
  }
  // The draw covers [0, 8): 3/8 of draws land in range, the rest are forced into it.
  EXPECT_GT(uniform_count, 40);
  EXPECT_LT(uniform_count, 120);
  // Forced draws stay in range for a multi-word maximum too.
  for (int i = 0; i < 100; i++) {
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 2, big.get()));
    EXPECT_LT(BN_cmp(r.get(), big.get()), 0);
    EXPECT_GE(BN_cmp_word(r.get(), 2), 0);
  }

  // Words run from least to most significant, so max is 2^64 + 7. The lower bound is inclusive (5
  // passes, 4 does not), the upper one exclusive (max itself fails), and with zero words nothing
  // is in range.
  const BN_ULONG lo[2] = {5, 0}, max[2] = {7, 1}, over[2] = {7, 1}, under[2] = {4, 0};
  EXPECT_EQ(bn_in_range_words(lo, 5, max, 2), 1);
  EXPECT_EQ(bn_in_range_words(under, 5, max, 2), 0);
  EXPECT_EQ(bn_in_range_words(over, 0, max, 2), 0);
  EXPECT_EQ(bn_in_range_words(lo, 0, max, 0), 0);
}

// --- Square roots ---

TEST_F(BNNumberTheoryTest, SquareRootEdges) {
  // Values are hexadecimal, so D is 13 and 11 is 17. A square has two roots and the table fixes
  // which one comes back: 2 mod 7 has roots 3 and 4, and 4 is expected. Inputs 0 and 1 succeed
  // even modulo the composite 15, as they are their own roots.
  struct Case {
    const char *a, *p;
    long want;  // -1 fails
    uint32_t err;
  } cases[] = {
      {"4", "7", 2, 0},
      {"2", "7", 4, 0},
      {"3", "7", -1, kBnErr(BN_R_NOT_A_SQUARE)},
      {"3", "D", 9, 0},
      {"2", "11", 6, 0},
      {"7", "11", -1, kBnErr(BN_R_NOT_A_SQUARE)},
      {"0", "F", 0, 0},
      {"1", "F", 1, 0},
      {"5", "2", 1, 0},
      {"5", "4", -1, kBnErr(BN_R_P_IS_NOT_PRIME)},
      {"5", "1", -1, kBnErr(BN_R_P_IS_NOT_PRIME)},
      {"-3", "D", -2, 0},  // a root of 10 mod 13: 6 or 7
      {"4", "21", -1, kBnErr(BN_R_P_IS_NOT_PRIME)},  // 33: 2 is a residue, 3 divides it
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " mod " + c.p);
    BIGNUM *r = BN_mod_sqrt(nullptr, HexBN(c.a).get(), HexBN(c.p).get(), ctx_.get());
    if (c.want == -1) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(TakeError(), c.err);
    } else {
      ASSERT_NE(r, nullptr);
      // A want of -2 marks a row where either root will do: -3 mod 13 is 10, and both 6 * 6 = 36
      // and 7 * 7 = 49 leave 10.
      if (c.want >= 0) {
        EXPECT_TRUE(BN_is_word(r, static_cast<BN_ULONG>(c.want))) << Py(r);
      } else {
        EXPECT_TRUE(BN_is_word(r, 6) || BN_is_word(r, 7)) << Py(r);
      }
    }
    BN_free(r);
  }
  // The result goes into a given record.
  UniqueBN in(BN_new());
  // With a result record supplied, the returned pointer must be that same record, not a new
  // allocation.
  EXPECT_EQ(BN_mod_sqrt(in.get(), Word(4).get(), Word(7).get(), ctx_.get()), in.get());
  EXPECT_TRUE(BN_is_word(in.get(), 2));

  UniqueBN r(BN_new());
  ASSERT_TRUE(BN_sqrt(r.get(), Word(16).get(), ctx_.get()));
  EXPECT_TRUE(BN_is_word(r.get(), 4));
  ASSERT_TRUE(BN_sqrt(r.get(), Word(0).get(), ctx_.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  ASSERT_TRUE(BN_sqrt(r.get(), Word(1).get(), ctx_.get()));
  EXPECT_TRUE(BN_is_one(r.get()));
  // The integer root must be exact: 15 is refused, not rounded down to 3.
  EXPECT_FALSE(BN_sqrt(r.get(), Word(15).get(), ctx_.get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_NOT_A_SQUARE));
  EXPECT_FALSE(BN_sqrt(r.get(), HexBN("-4").get(), ctx_.get()));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_NEGATIVE_NUMBER));
  UniqueBN x(BN_new());
  ASSERT_TRUE(BN_set_bit(x.get(), 200));
  // The result overwrites its own input here: 2^200 becomes 2^100 in the same record.
  ASSERT_TRUE(BN_sqrt(x.get(), x.get(), ctx_.get()));
  UniqueBN want(BN_new());
  ASSERT_TRUE(BN_set_bit(want.get(), 100));
  EXPECT_EQ(BN_cmp(x.get(), want.get()), 0);
}

TEST_F(BNNumberTheoryTest, SquareRootsMatchPython) {
  std::mt19937_64 rng(0x5a7);
  Oracle oracle;
  UniqueBN r(BN_new()), sq(BN_new());
  for (int i = 0; i < 100; i++) {
    UniqueBN x = RandomPositive(rng, 1 + static_cast<int>(rng() % 32), false);
    ASSERT_TRUE(BN_sqr(sq.get(), x.get(), ctx_.get()));
    ASSERT_TRUE(BN_sqrt(r.get(), sq.get(), ctx_.get()));
    oracle.Add("isqrt " + Py(sq.get()) + " " + Py(r.get()));
    // One off a square is not a square.
    ASSERT_TRUE(BN_add_word(sq.get(), 1));
    if (!BN_is_one(x.get())) {
      EXPECT_FALSE(BN_sqrt(r.get(), sq.get(), ctx_.get()));
      EXPECT_EQ(TakeError(), kBnErr(BN_R_NOT_A_SQUARE));
    }
  }

  // Primes of each shape: 3 mod 4, 5 mod 8 (the two shortcuts) and 1 mod 1024 (a long
  // Tonelli-Shanks ladder).
  struct Shape {
    // Each prime satisfies p mod add = rem. For 1024 and 1, p - 1 is divisible by 2^10, which
    // makes the ladder long. The sizes range from one word (40 and 61 bits) to nine words (521
    // bits).
    BN_ULONG add, rem;
    int bits;
  } shapes[] = {{4, 3, 256}, {8, 5, 256}, {1024, 1, 256}, {4, 3, 61}, {8, 5, 521},
                {1024, 1, 521}, {16, 1, 40}};
  for (const auto &shape : shapes) {
    UniqueBN p(BN_new());
    ASSERT_TRUE(BN_generate_prime_ex(p.get(), shape.bits, 0, Word(shape.add).get(),
                                     Word(shape.rem).get(), nullptr));
    for (int i = 0; i < 12; i++) {
      UniqueBN x(BN_new()), a(BN_new());
      ASSERT_TRUE(BN_rand_range(x.get(), p.get()));
      // Squaring a random x guarantees that a root exists, so a failure below is an error in the
      // root code and not an unlucky draw.
      ASSERT_TRUE(BN_mod_sqr(a.get(), x.get(), p.get(), ctx_.get()));
      if (i % 3 == 0) {
        // An unreduced or negative input reduces first.
        ASSERT_TRUE(BN_add(a.get(), a.get(), p.get()));
        // With a first in [0, p), cases 3 and 9 end in [p, 2p), while cases 0 and 6 end at a - p,
        // which is negative.
        if (i % 2 == 0) {
          ASSERT_TRUE(BN_sub(a.get(), a.get(), p.get()));
          ASSERT_TRUE(BN_sub(a.get(), a.get(), p.get()));
        }
      }
      BIGNUM *root = BN_mod_sqrt(nullptr, a.get(), p.get(), ctx_.get());
      ASSERT_NE(root, nullptr) << Py(a.get()) << " mod " << Py(p.get());
      // The root may be x or p - x, so it goes to the script instead of being compared with x.
      oracle.Add("msqrt " + Py(a.get()) + " " + Py(p.get()) + " " + Py(root));
      BN_free(root);

      // A non-residue fails.
      UniqueBN n(BN_new());
      ASSERT_TRUE(BN_rand_range(n.get(), p.get()));
      // For a prime modulus the Jacobi symbol is -1 exactly for non-residues. Draws that turn out
      // to be squares or zero are passed over.
      if (bn_jacobi(n.get(), p.get(), ctx_.get()) == -1) {
        EXPECT_EQ(BN_mod_sqrt(nullptr, n.get(), p.get(), ctx_.get()), nullptr);
        EXPECT_EQ(TakeError(), kBnErr(BN_R_NOT_A_SQUARE));
        oracle.Add("nonsq " + Py(n.get()) + " " + Py(p.get()));
      }
    }
  }
  oracle.Check("sqrt");
}

// --- Primes ---

TEST_F(BNNumberTheoryTest, PrimalityEdges) {
  // 11019 is 3 * 3673. 825265 = 5 * 7 * 17 * 19 * 73 is a Carmichael number, which fools the plain
  // Fermat test, and 3215031751 passes Miller-Rabin for the bases 2, 3, 5 and 7. The verdict must
  // not depend on whether trial division runs first.
  struct Case {
    const char *w;
    int trial_division;
    int want;
  } cases[] = {
      {"0", 0, 0},    {"1", 0, 0},     {"-7", 0, 0},     {"-7", 1, 0},      {"2", 0, 1},
      {"3", 0, 1},    {"3", 1, 1},     {"4", 0, 0},      {"9", 1, 0},       {"9", 0, 0},
      {"3671", 1, 1}, {"3673", 1, 1},  {"11019", 1, 0},  {"825265", 1, 0},  {"825265", 0, 0},
      {"3215031751", 0, 0},            {"3215031751", 1, 0}, {"-3", 1, 0},
      {"170141183460469231731687303715884105727", 0, 1},  // 2^127 - 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.w);
    UniqueBN w = Dec(c.w);
    int flag = -1;
    ASSERT_TRUE(BN_primality_test(&flag, w.get(), 0, ctx_.get(), c.trial_division, nullptr));
    EXPECT_EQ(flag, c.want);
    // This form returns the verdict itself, with -1 for an error, and is given no context here.
    EXPECT_EQ(BN_is_prime_fasttest_ex(w.get(), 0, nullptr, c.trial_division, nullptr), c.want);
  }

  // Zero has no set bit and is defined to give 0. 12 is 1100 in binary, giving 2. The last value
  // is -2^127: the sign plays no part and the count crosses a word boundary.
  EXPECT_EQ(BN_count_low_zero_bits(Word(0).get()), 0);
  EXPECT_EQ(BN_count_low_zero_bits(Word(12).get()), 2);
  EXPECT_EQ(BN_count_low_zero_bits(HexBN("10000000000000000").get()), 64);
  EXPECT_EQ(BN_count_low_zero_bits(HexBN("-80000000000000000000000000000000").get()), 127);

  // A result of 1 means a small prime factor was found; 0 proves nothing. 3671 is not rejected for
  // dividing itself, and 3673 squared gets 0 although it is composite.
  EXPECT_EQ(bn_odd_number_is_obviously_composite(Word(3671).get()), 0);
  EXPECT_EQ(bn_odd_number_is_obviously_composite(Word(3 * 3671).get()), 1);
  EXPECT_EQ(bn_odd_number_is_obviously_composite(Word(3673L * 3673L).get()), 0);
}

// Records callback events in order. A negative stop_after never stops; otherwise the callback asks
// for a stop once that many events are stored.
struct CallbackLog {
  std::vector<std::pair<int, int>> events;
  int stop_after = -1;
};

int RecordingCallback(int event, int n, BN_GENCB *cb) {
  auto *log = static_cast<CallbackLog *>(BN_GENCB_get_arg(cb));
  log->events.emplace_back(event, n);
  // Non-zero means carry on. With stop_after = 1 the first event brings the size to 1, 1 < 1 is
  // false, and the operation is told to stop.
  return log->stop_after < 0 || static_cast<int>(log->events.size()) < log->stop_after;
}

// Old-style callbacks receive the record itself.
void OldStyleCallback(int event, int n, void *arg) {
  auto *cb = static_cast<BN_GENCB *>(arg);
  // The log is reached through the record's argument. An old-style callback returns nothing and so
  // cannot stop the operation.
  static_cast<CallbackLog *>(BN_GENCB_get_arg(cb))->events.emplace_back(event, n);
}

TEST_F(BNNumberTheoryTest, CallbacksReportAndStop) {
  UniqueBN p = Dec("170141183460469231731687303715884105727");
  CallbackLog log;
  BN_GENCB *cb = BN_GENCB_new();
  ASSERT_NE(cb, nullptr);
  // An unset record stops everything.
  EXPECT_EQ(BN_GENCB_call(cb, 0, 0), 0);
  UniqueBN r(BN_new());
  // Because the unset record answers 0, prime generation given it must fail. A null record, by
  // contrast, means no callback and lets the work go on.
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 64, 0, nullptr, nullptr, cb));
  EXPECT_EQ(BN_GENCB_call(nullptr, 0, 0), 1);

  BN_GENCB_set(cb, RecordingCallback, &log);
  // Five rounds are requested, but the blinded test runs at least 16. Trial division reports (1,
  // -1) and the rounds report (1, 0), (1, 1) and so on, so 1 + 16 = 17 events is the minimum.
  ASSERT_EQ(BN_is_prime_fasttest_ex(p.get(), 5, ctx_.get(), 1, cb), 1);
  // Trial division passed, then at least the blinded 16 rounds in order.
  ASSERT_GE(log.events.size(), 17u);
  EXPECT_EQ(log.events[0], std::make_pair(1, -1));
  for (size_t i = 1; i < log.events.size(); i++) {
    EXPECT_EQ(log.events[i], std::make_pair(1, static_cast<int>(i - 1)));
  }

  // Assigning to log resets its contents but keeps its address, which the callback record still
  // holds. A stopped test returns -1, distinct from the 0 of a composite.
  log = CallbackLog{{}, 1};
  EXPECT_EQ(BN_is_prime_ex(p.get(), 0, nullptr, cb), -1);
  EXPECT_EQ(log.events.size(), 1u);

  log = CallbackLog{};
  BN_GENCB_set_old(cb, OldStyleCallback, &log);
  EXPECT_EQ(BN_GENCB_call(cb, 7, 9), 1);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], std::make_pair(7, 9));
  BN_GENCB_free(cb);
}

TEST_F(BNNumberTheoryTest, PrimalityMatchesGmpy2) {
  std::mt19937_64 rng(0x9e37);
  Oracle oracle;
  // A failed ASSERT inside the lambda leaves the lambda but not the test, so the remaining values
  // are still examined. Both verdicts must agree, because trial division is a shortcut and must
  // not change the answer.
  auto check = [&](const BIGNUM *w) {
    int with_td = -1, without_td = -1;
    ASSERT_TRUE(BN_primality_test(&with_td, w, 0, ctx_.get(), 1, nullptr));
    ASSERT_TRUE(BN_primality_test(&without_td, w, 0, ctx_.get(), 0, nullptr));
    EXPECT_EQ(with_td, without_td) << Py(w);
    oracle.Add("prime " + Py(w) + " " + std::to_string(with_td));
  };
  // Random odd numbers of 2 to 4,096 bits (mostly composite).
  for (int i = 0; i < 120; i++) {
    // The remainder runs from 0 to 4094, giving 2 to 4,096 bits. The top-one rule makes the length
    // exact.
    const int bits = 2 + static_cast<int>(rng() % 4095);
    UniqueBN w(BN_new());
    ASSERT_TRUE(BN_rand(w.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    check(w.get());
  }
  // Primes and products of two primes.
  for (int bits : {8, 31, 64, 65, 128, 200, 512, 1024}) {
    UniqueBN p(BN_new()), q(BN_new()), n(BN_new());
    ASSERT_TRUE(BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(BN_generate_prime_ex(q.get(), bits, 0, nullptr, nullptr, nullptr));
    check(p.get());
    ASSERT_TRUE(BN_mul(n.get(), p.get(), q.get(), ctx_.get()));
    check(n.get());
    ASSERT_TRUE(BN_mul(n.get(), p.get(), p.get(), ctx_.get()));
    check(n.get());
  }
  oracle.Check("prime");
}

TEST_F(BNNumberTheoryTest, EnhancedMillerRabin) {
  enum bn_primality_result_t result;
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, Word(9).get(), 0, ctx_.get(),
                                                      nullptr));
  EXPECT_EQ(result, bn_composite);
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, Word(15).get(), 0, ctx_.get(),
                                                      nullptr));
  EXPECT_EQ(result, bn_composite);
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, Word(13).get(), 0, ctx_.get(),
                                                      nullptr));
  EXPECT_EQ(result, bn_probably_prime);
  // 561 = 3 * 11 * 17. Which of the two composite verdicts appears depends on the random bases, so
  // both are accepted.
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, Word(561).get(), 0, ctx_.get(),
                                                      nullptr));
  EXPECT_TRUE(result == bn_composite || result == bn_non_prime_power_composite);
  // Even numbers and values up to 3 are invalid input, reported as an error rather than as a
  // verdict.
  for (BN_ULONG bad : {3, 16, 1}) {
    EXPECT_FALSE(BN_enhanced_miller_rabin_primality_test(&result, Word(bad).get(), 0,
                                                         ctx_.get(), nullptr));
    EXPECT_EQ(TakeError(), kBnErr(BN_R_INVALID_INPUT));
  }
  // A product of two large primes: the bases find no factor, it is not a prime power.
  UniqueBN p(BN_new()), q(BN_new()), n(BN_new());
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 256, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_generate_prime_ex(q.get(), 256, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_mul(n.get(), p.get(), q.get(), ctx_.get()));
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, n.get(), 0, ctx_.get(),
                                                      nullptr));
  EXPECT_EQ(result, bn_non_prime_power_composite);
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, p.get(), 0, ctx_.get(),
                                                      nullptr));
  EXPECT_EQ(result, bn_probably_prime);
}

// Runs "openssl prime" on a value and reports whether it says it is prime.
bool OpensslSaysPrime(const BIGNUM *p) {
  int status = 0;
  const std::string hex = Py(p);
  // The text is pasted into a shell command, so anything but hexadecimal digits is turned away
  // first. The minus sign of a negative number, for example, yields false.
  for (char ch : hex) {
    if (!isxdigit(static_cast<unsigned char>(ch))) {
      return false;
    }
  }
  const std::string out = kryptal_test::RunCommand("openssl prime -hex " + hex, &status);
  return status == 0 && out.find("is prime") != std::string::npos &&
         out.find("is not prime") == std::string::npos;
}

TEST_F(BNNumberTheoryTest, GeneratedPrimesPassOpenssl) {
  UniqueBN p(BN_new()), half(BN_new());
  // Generated primes have their top two bits set, so two bits leave 3 as the one choice. For a
  // 3-bit safe prime the same rule excludes 5 and leaves 7 = 2 * 3 + 1. No 2-bit safe prime is
  // offered.
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 2, 0, nullptr, nullptr, nullptr));
  EXPECT_TRUE(BN_is_word(p.get(), 3));
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 3, 1, nullptr, nullptr, nullptr));
  EXPECT_TRUE(BN_is_word(p.get(), 7));
  EXPECT_FALSE(BN_generate_prime_ex(p.get(), 2, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_BITS_TOO_SMALL));
  EXPECT_FALSE(BN_generate_prime_ex(p.get(), 1, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(TakeError(), kBnErr(BN_R_BITS_TOO_SMALL));

  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 1024, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(BN_num_bits(p.get()), 1024u);
  EXPECT_TRUE(BN_is_bit_set(p.get(), 1022));
  EXPECT_TRUE(OpensslSaysPrime(p.get()));

  // Asks for a prime that leaves 5 when divided by 12, which has to hold together with the exact
  // length of 1,024 bits.
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 1024, 0, Word(12).get(), Word(5).get(), nullptr));
  EXPECT_EQ(BN_num_bits(p.get()), 1024u);
  EXPECT_EQ(BN_mod_word(p.get(), 12), 5u);
  EXPECT_TRUE(OpensslSaysPrime(p.get()));

  for (bool with_add : {false, true}) {
    // A prime of the form 24k + 23 has (p - 1) / 2 = 12k + 11, which is divisible by neither 2 nor
    // 3, so this condition is compatible with a safe prime.
    UniqueBN add = Word(24), rem = Word(23);
    ASSERT_TRUE(BN_generate_prime_ex(p.get(), 512, 1, with_add ? add.get() : nullptr,
                                     with_add ? rem.get() : nullptr, nullptr));
    EXPECT_EQ(BN_num_bits(p.get()), 512u);
    EXPECT_TRUE(OpensslSaysPrime(p.get()));
    // p is odd, so shifting right by one drops the low 1 and gives exactly (p - 1) / 2, which must
    // be prime too for a safe prime.
    ASSERT_TRUE(BN_rshift1(half.get(), p.get()));
    EXPECT_TRUE(OpensslSaysPrime(half.get()));
    if (with_add) {
      EXPECT_EQ(BN_mod_word(p.get(), 24), 23u);
    }
  }
}

// The constant-time inverse and lcm under valgrind with their inputs undefined (the check
// program runs them); the variable-time inverse is the control that must be reported.
TEST(BNNumberTheoryConstantTimeTest, InverseAndLcmUnderValgrind) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(BN_CT_CHECK);
  int status = 0;
  // The option turns a memory error reported by valgrind into exit status 1, which is what the two
  // runs below tell apart.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  // BN_CT_CHECK must expand to a string literal, since it is joined to its neighbours at compile
  // time; the single quotes protect a path with spaces.
  std::string out = kryptal_test::RunCommand(valgrind + "'" BN_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;
  out = kryptal_test::RunCommand(valgrind + "'" BN_CT_CHECK "' control-inverse 2>&1", &status);
  // Without this control a check that never noticed anything would look like a pass. WIFEXITED
  // rules out death by a signal, and the text check ties the status 1 to valgrind's own report
  // rather than to some other failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace
