// RSA key checks against `openssl rsa -check` on keys openssl made and on edited copies of
// them, the stricter validation with its pairwise test, the limits on n and e, and the checked
// constructors.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "bn_test_util.h"
#include "fipsmodule/rsa/internal.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace rsa_check_test {

using kryptal_test::HexBN;
using kryptal_test::KeyFromNumbers;
using kryptal_test::OpensslKey;
using kryptal_test::TakeError;
using kryptal_test::UniqueBN;
using kryptal_test::UniqueRSA;

namespace {

// A packed error code holds the library in its top byte and the reason in its low bits, so kRsa |
// 111 is 0x0400006f, the whole value expected from the error queue.
constexpr uint32_t kRsa = 0x04000000u;

// Writes RSAPrivateKey DER of hexadecimal numbers with a DER encoder of its own (no check of
// the values), so that openssl can judge edited keys.
const std::string kWriteDerText = TEST_SCRIPT("rsa_check_write_der.py");
// Points into kWriteDerText, so that string has to be defined above this line and stay unchanged.
const char *const kWriteDer = kWriteDerText.c_str();

// openssl's verdict on the key of these numbers: its first output line.
std::string OpensslCheck(const std::vector<std::string> &numbers, const std::string &name) {
  const auto dir = kryptal_test::RsaKeyDir();
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before python3 reads it.
  std::ofstream(dir / "write_der.py") << kWriteDer;
  std::string args;
  for (const auto &v : numbers) {
    // The numbers go in unquoted, separated by spaces. An empty one would vanish and shift those
    // after it, so callers pass all eight.
    args += " " + v;
  }
  const auto der = (dir / (name + ".der")).string();
  int status = 0;
  kryptal_test::RunCommand("/usr/bin/python3 '" + (dir / "write_der.py").string() + "' '" +
                               der + "'" + args,
                           &status);
  if (status != 0) {
    return "python3 failed";
  }
  // Standard error is joined in so that a refusal printed there is seen too. The verdict is taken
  // from the text, not from the exit status.
  std::string out = kryptal_test::RunCommand(
      "openssl rsa -inform DER -in '" + der + "' -check -noout 2>&1", &status);
  // If there is no newline, find gives npos and substr returns the whole output.
  return out.substr(0, out.find('\n'));
}

// Adds a small signed number to a hexadecimal one. The BN word functions take an unsigned word, so
// the sign of delta picks between adding and subtracting: AddHex("10001", -2) works out 0x10001 -
// 2 = 0xffff.
std::string AddHex(const std::string &hex, int delta) {
  UniqueBN v = HexBN(hex);
  if (delta >= 0) {
    BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
  } else {
    BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
  }
  return kryptal_test::BNHex(v.get());
}

TEST(RSACheckTest, AgreesWithOpensslOnItsKeysAndEdits) {
  for (unsigned long e : {65537ul, 3ul}) {
    const auto &key = OpensslKey(1024, e);
    // The edits index the numbers in the order n, e, d, p, q, dmp1, dmq1, iqmp, so a key of
    // another length must stop the test here.
    ASSERT_EQ(key.numbers.size(), 8u);
    const auto &v = key.numbers;
    // Each edit changes one number and leaves the other seven as openssl made them. Changing q
    // also upsets n = p * q and the values derived from q, yet one reason is expected, so that row
    // also fixes which test of RSA_check_key reports first.
    struct Edit {
      const char *name;
      std::vector<std::string> numbers;
      uint32_t error;  // 0: the key is sound
    } edits[] = {
        {"sound", v, 0},
        {"iqmp_is_p", {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[3]}, kRsa | 111},
        {"dmp1_plus_2", {v[0], v[1], v[2], v[3], v[4], AddHex(v[5], 2), v[6], v[7]},
         kRsa | 111},
        {"d_plus_1", {v[0], v[1], AddHex(v[2], 1), v[3], v[4], v[5], v[6], v[7]}, kRsa | 119},
        {"q_plus_2", {v[0], v[1], v[2], v[3], AddHex(v[4], 2), v[5], v[6], v[7]}, kRsa | 132},
        {"e_is_1", {v[0], "1", v[2], v[3], v[4], v[5], v[6], v[7]}, kRsa | 101},
    };
    for (const auto &edit : edits) {
      SCOPED_TRACE(std::string(edit.name) + " e=" + std::to_string(e));
      UniqueRSA rsa = KeyFromNumbers(edit.numbers);
      // The comparison with a bool asks for exactly 1 or 0, not just for a nonzero result.
      EXPECT_EQ(RSA_check_key(rsa.get()), edit.error == 0);
      EXPECT_EQ(TakeError(), edit.error);
      const std::string verdict = OpensslCheck(edit.numbers, edit.name);
      if (edit.error == 0) {
        EXPECT_EQ(verdict, "RSA key ok");
      } else {
        // Both sides must refuse the key, but openssl's wording of the refusal is not compared.
        EXPECT_NE(verdict, "RSA key ok");
      }
    }
  }
}

TEST(RSACheckTest, FipsValidationAndPairwiseTest) {
  const auto &key = OpensslKey(2048, 65537);
  ASSERT_EQ(key.numbers.size(), 8u);
  auto v = key.numbers;
  // Every private kind signs and verifies; the public key only needs the arithmetic checks.
  for (size_t count : {size_t{2}, size_t{3}, size_t{5}, size_t{8}}) {
    // Prefixes of the number list give the kinds of key: 2 is n and e, 3 adds d, 5 adds p and q, 8
    // adds the CRT values.
    std::vector<std::string> numbers(v.begin(), v.begin() + count);
    // Fills up with empty strings, which stand for absent numbers, so the list has eight entries
    // again.
    numbers.resize(8);
    UniqueRSA rsa = KeyFromNumbers(numbers);
    EXPECT_TRUE(RSA_check_fips(rsa.get())) << count;
    EXPECT_EQ(TakeError(), 0u);
  }
  EXPECT_TRUE(rsa_key_fips_pairwise_consistency_test_signing(KeyFromNumbers(v).get()));

  // e = 3 passes the plain check only.
  const auto &small_e = OpensslKey(1024, 3);
  ASSERT_EQ(small_e.numbers.size(), 8u);
  UniqueRSA rsa = KeyFromNumbers(small_e.numbers);
  EXPECT_TRUE(RSA_check_key(rsa.get()));
  EXPECT_FALSE(RSA_check_fips(rsa.get()));
  EXPECT_EQ(TakeError(), kRsa | RSA_R_PUBLIC_KEY_VALIDATION_FAILED);

  // A wrong d goes unnoticed without the factors, but the pairwise test catches it.
  rsa = KeyFromNumbers({v[0], v[1], AddHex(v[2], 2), "", "", "", "", ""});
  // With no p and q there is nothing to hold d against, so the plain check passes. Signing with d
  // + 2 and then raising to e gives m^(1 + 2e) instead of m, which is what the pairwise test
  // notices.
  EXPECT_TRUE(RSA_check_key(rsa.get()));
  EXPECT_FALSE(RSA_check_fips(rsa.get()));
  uint32_t last = 0;
  // ERR_get_error hands out the oldest entry first, so after the loop last holds the newest one,
  // the reason added by the outermost failure. The loop also empties the queue for the checks
  // below.
  for (uint32_t err; (err = ERR_get_error()) != 0;) {
    last = err;
  }
  EXPECT_EQ(last, kRsa | RSA_R_PUBLIC_KEY_VALIDATION_FAILED);

  // n and d alone: a valid key, but not one the stricter validation takes.
  rsa = KeyFromNumbers({v[0], "", v[2], "", "", "", "", ""});
  // Without this flag a missing e is an error of its own, RSA_R_VALUE_MISSING, as the table in
  // PublicLimitsAndKinds shows.
  rsa->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  EXPECT_TRUE(RSA_check_key(rsa.get()));
  EXPECT_FALSE(RSA_check_fips(rsa.get()));
  EXPECT_EQ(TakeError(), kRsa | RSA_R_BAD_RSA_PARAMETERS);

  EXPECT_FALSE(RSA_check_key(nullptr));
  // The top byte is 0x0e and not 0x04: a null key is reported under another library code than the
  // other failures here.
  EXPECT_EQ(TakeError(), 0x0e000043u);
  EXPECT_FALSE(RSA_check_fips(nullptr));
  EXPECT_EQ(TakeError(), 0x0e000043u);
}

TEST(RSACheckTest, SmallFactorProductAndPrimePowers) {
  // The product of the odd primes up to 751, against python3.
  int status = 0;
  // Trial division by odd numbers up to the square root. For p = 3 the inner range is empty and
  // all() is true, so 3 counts; 9 is divided by 3 and drops out. The range ends before 752, so 751
  // is the last candidate.
  std::string want = kryptal_test::RunCommand(
      "/usr/bin/python3 -c \"import math; print('%X' % math.prod(p for p in range(3, 752, 2) "
      "if all(p % f for f in range(3, int(p ** 0.5) + 1, 2))))\"",
      &status);
  ASSERT_EQ(status, 0);
  // Drops the newline that print adds, which would spoil the comparison.
  want.pop_back();
  EXPECT_EQ(kryptal_test::BNHex(rsa_small_factors()), want);
  EXPECT_EQ(BN_num_bits(rsa_small_factors()), 1037u);

  // A consistent key with the factor 751: the plain check takes it, the stricter one not.
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  UniqueBN p(BN_new()), q(BN_new()), e(BN_new()), phi(BN_new()), d(BN_new()), n(BN_new());
  BN_set_word(p.get(), 751);
  BN_set_word(e.get(), 65537);
  // d is the inverse of e modulo (p - 1)(q - 1) = 750(q - 1). As 750 = 2 * 3 * 5^3 shares nothing
  // with 65537, the inverse is missing only when 65537 divides q - 1, and then a new q is drawn.
  do {
    ASSERT_TRUE(BN_generate_prime_ex(q.get(), 1024, 0, nullptr, nullptr, nullptr));
    BN_copy(phi.get(), q.get());
    BN_sub_word(phi.get(), 1);
    BN_mul_word(phi.get(), 750);
  } while (BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) == nullptr);
  // A round without an inverse may leave an error queued, which would otherwise show up in the
  // checks below.
  ERR_clear_error();
  BN_mul(n.get(), p.get(), q.get(), ctx.get());
  UniqueRSA rsa(RSA_new());
  // The record frees its numbers with itself, so it gets duplicates; q and e are used again for
  // the second key.
  rsa->n = BN_dup(n.get());
  rsa->e = BN_dup(e.get());
  rsa->d = BN_dup(d.get());
  // The large prime goes into p and 751 into q. The CRT fields stay null, so the plain check has
  // only n, e, d and the two factors to compare.
  rsa->p = BN_dup(q.get());
  rsa->q = BN_dup(p.get());
  EXPECT_TRUE(RSA_check_key(rsa.get()));
  EXPECT_FALSE(RSA_check_fips(rsa.get()));
  EXPECT_EQ(TakeError(), kRsa | RSA_R_PUBLIC_KEY_VALIDATION_FAILED);

  // A prime power is no RSA modulus even with a large e.
  UniqueBN square(BN_new());
  // q is a prime of 1,024 bits, so its square has no factor in common with the product of small
  // primes. The refusal has to come from the test of n itself, not from the small factor test that
  // caught 751.
  BN_sqr(square.get(), q.get(), ctx.get());
  UniqueRSA power(RSA_new());
  power->n = BN_dup(square.get());
  power->e = BN_dup(e.get());
  EXPECT_TRUE(RSA_check_key(power.get()));
  EXPECT_FALSE(RSA_check_fips(power.get()));
  EXPECT_EQ(TakeError(), kRsa | RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
}

TEST(RSACheckTest, PublicLimitsAndKinds) {
  const auto &key = OpensslKey(1024, 65537);
  ASSERT_EQ(key.numbers.size(), 8u);
  const auto &v = key.numbers;
  // Both too long and even, so the reason expected below shows that the size is tested before the
  // parity.
  const std::string big_even = "2" + std::string(4096, '0');  // 16385 bits, even
  // The digit 2 takes two bits and the eight digits after it 32: the value is 2^33 + 1.
  const std::string e34 = "200000001";                        // 34 bits, odd
  // An empty string leaves a number out. With p = n and q = 1 the product is right, so the
  // factors' range must be what fails; with p = 1 and q = n - 2 the product is wrong and that is
  // reported. Swapping p with q and dmp1 with dmq1 leaves iqmp behind: it is the inverse of q
  // modulo p, not of p modulo q, so the CRT values no longer fit.
  struct Case {
    const char *name;
    std::vector<std::string> numbers;
    int flags;
    uint32_t error;
  } cases[] = {
      {"n of 16385 bits, before its parity", {big_even, "10001", "", "", "", "", "", ""}, 0,
       kRsa | RSA_R_MODULUS_TOO_LARGE},
      {"even n", {"10", "10001", "", "", "", "", "", ""}, 0, kRsa | RSA_R_BAD_RSA_PARAMETERS},
      {"negative n", {"-" + v[0], "10001", "", "", "", "", "", ""}, 0,
       kRsa | RSA_R_BAD_RSA_PARAMETERS},
      {"even e", {v[0], "10000", "", "", "", "", "", ""}, 0, kRsa | RSA_R_BAD_E_VALUE},
      {"34-bit e", {v[0], e34, "", "", "", "", "", ""}, 0, kRsa | RSA_R_BAD_E_VALUE},
      {"34-bit e, large e allowed", {v[0], e34, "", "", "", "", "", ""},
       RSA_FLAG_LARGE_PUBLIC_EXPONENT, 0},
      {"e = n, large e allowed", {v[0], v[0], "", "", "", "", "", ""},
       RSA_FLAG_LARGE_PUBLIC_EXPONENT, kRsa | RSA_R_BAD_E_VALUE},
      {"no e, not flagged", {v[0], "", v[2], "", "", "", "", ""}, 0, kRsa | RSA_R_VALUE_MISSING},
      {"no e, flagged", {v[0], "", v[2], "", "", "", "", ""}, RSA_FLAG_NO_PUBLIC_EXPONENT, 0},
      {"p without q", {v[0], v[1], v[2], v[3], "", "", "", ""}, 0,
       kRsa | RSA_R_BAD_RSA_PARAMETERS},
      {"CRT values without factors", {v[0], v[1], v[2], "", "", v[5], v[6], v[7]}, 0,
       kRsa | RSA_R_BAD_RSA_PARAMETERS},
      {"no n", {"", v[1], v[2], "", "", "", "", ""}, 0, kRsa | RSA_R_BAD_RSA_PARAMETERS},
      {"p = n, q = 1", {v[0], v[1], v[2], v[0], "1", "", "", ""}, 0,
       kRsa | RSA_R_BAD_RSA_PARAMETERS},
      {"p = 1, q = n", {v[0], v[1], v[2], "1", AddHex(v[0], -2), "", "", ""}, 0,
       kRsa | RSA_R_N_NOT_EQUAL_P_Q},
      {"factors without CRT values", {v[0], v[1], v[2], v[3], v[4], "", "", ""}, 0, 0},
      {"factors swapped", {v[0], v[1], v[2], v[4], v[3], v[6], v[5], v[7]}, 0,
       kRsa | RSA_R_CRT_VALUES_INCORRECT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UniqueRSA rsa = KeyFromNumbers(c.numbers);
    // The flags have to be set before the check, since they decide whether a long or a missing e
    // is accepted.
    rsa->flags |= c.flags;
    EXPECT_EQ(RSA_check_key(rsa.get()), c.error == 0);
    EXPECT_EQ(TakeError(), c.error);
  }
}

TEST(RSACheckTest, CheckedConstructorsCopyAndCheck) {
  const auto &key = OpensslKey(1024, 65537);
  ASSERT_EQ(key.numbers.size(), 8u);
  // Owns the eight numbers for the whole test; the pointers below only borrow them.
  std::vector<UniqueBN> bn;
  for (const auto &h : key.numbers) {
    bn.push_back(HexBN(h));
  }
  const BIGNUM *n = bn[0].get(), *e = bn[1].get(), *d = bn[2].get(), *p = bn[3].get(),
               *q = bn[4].get(), *dmp1 = bn[5].get(), *dmq1 = bn[6].get(),
               *iqmp = bn[7].get();
  // All six keys are made while the table is initialised. The loop hands each raw pointer to a
  // UniqueRSA, which frees it.
  struct Made {
    const char *name;
    RSA *rsa;
    int flags;
  } made[] = {
      {"public", RSA_new_public_key(n, e), 0},
      {"public large e", RSA_new_public_key_large_e(n, e), RSA_FLAG_LARGE_PUBLIC_EXPONENT},
      {"private", RSA_new_private_key(n, e, d, p, q, dmp1, dmq1, iqmp), 0},
      {"private large e", RSA_new_private_key_large_e(n, e, d, p, q, dmp1, dmq1, iqmp),
       RSA_FLAG_LARGE_PUBLIC_EXPONENT},
      {"private no crt", RSA_new_private_key_no_crt(n, e, d), 0},
      {"private no e", RSA_new_private_key_no_e(n, d), RSA_FLAG_NO_PUBLIC_EXPONENT},
  };
  for (const auto &m : made) {
    SCOPED_TRACE(m.name);
    UniqueRSA rsa(m.rsa);
    ASSERT_NE(rsa, nullptr);
    // Equality, not a bit test: the constructor must set its own flag and no other.
    EXPECT_EQ(RSA_flags(rsa.get()), m.flags);
    EXPECT_NE(RSA_get0_n(rsa.get()), n);  // a copy
    EXPECT_EQ(BN_cmp(RSA_get0_n(rsa.get()), n), 0);
    // Only the constructor without e may leave it null; the others must have stored it.
    EXPECT_EQ(RSA_get0_e(rsa.get()) == nullptr, m.flags == RSA_FLAG_NO_PUBLIC_EXPONENT);
  }
  // A null value, and values that fail the check.
  EXPECT_EQ(RSA_new_private_key(n, e, d, p, nullptr, dmp1, dmq1, iqmp), nullptr);
  EXPECT_EQ(TakeError(), kRsa | ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(RSA_new_public_key(nullptr, e), nullptr);
  EXPECT_EQ(TakeError(), kRsa | ERR_R_PASSED_NULL_PARAMETER);
  // p stands where iqmp belongs, so the constructor must run the full check and give back null
  // instead of a key.
  EXPECT_EQ(RSA_new_private_key(n, e, d, p, q, dmp1, dmq1, p), nullptr);
  EXPECT_EQ(TakeError(), kRsa | RSA_R_CRT_VALUES_INCORRECT);
  // n as its own exponent is far longer than the limit on e.
  EXPECT_EQ(RSA_new_public_key(n, n), nullptr);
  EXPECT_EQ(TakeError(), kRsa | RSA_R_BAD_E_VALUE);
  // A 34-bit e needs the large-e constructor.
  UniqueBN e34 = HexBN("200000001");
  EXPECT_EQ(RSA_new_public_key(n, e34.get()), nullptr);
  EXPECT_EQ(TakeError(), kRsa | RSA_R_BAD_E_VALUE);
  // No d is given, so it does not matter that this e is not the one the modulus was made with.
  UniqueRSA large(RSA_new_public_key_large_e(n, e34.get()));
  EXPECT_NE(large, nullptr);
  ERR_clear_error();
}

}  // namespace

}  // namespace rsa_check_test
