// The RSA private operation against python3's pow on keys it made: with and without the
// factors, blinding on and off, keys without e, primes of different widths, faulty CRT values,
// the blinding cycle and many threads on one key.

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "bn_test_util.h"
#include "fipsmodule/rsa/internal.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace rsa_private_test {

using kryptal_test::FromHex;
using kryptal_test::HexBN;
using kryptal_test::UniqueBN;

namespace {

// Prints keys "n e d p q dmp1 dmq1 iqmp" and, per key, inputs with x^d mod n.
const std::string kGenText = TEST_SCRIPT("rsa_private_gen.py");
const char *const kGen = kGenText.c_str();

struct RSADeleter {
  void operator()(RSA *rsa) const { RSA_free(rsa); }
};
using UniqueRSA = std::unique_ptr<RSA, RSADeleter>;

uint32_t TakeError() {
  const uint32_t err = ERR_get_error();
  ERR_clear_error();
  return err;
}

struct Key {
  std::vector<std::string> values;  // n e d p q dmp1 dmq1 iqmp
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> ops;
};

std::vector<Key> GenerateKeys() {
  auto dir = kryptal_test::TempDir("rsa_private");
  const auto script = dir / "gen.py";
  std::ofstream(script) << kGen;
  int status = 0;
  std::istringstream out(
      kryptal_test::RunCommand("/usr/bin/python3 '" + script.string() + "' 2>&1", &status));
  EXPECT_EQ(status, 0);
  std::vector<Key> keys;
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "key") {
      keys.emplace_back();
      std::string v;
      while (in >> v) {
        keys.back().values.push_back(v);
      }
    } else if (kind == "op") {
      std::string x, y;
      in >> x >> y;
      keys.back().ops.emplace_back(FromHex(x), FromHex(y));
    }
  }
  return keys;
}

// A key from the values; |parts| says which of d, p, q, dmp1, dmq1, iqmp to set.
UniqueRSA MakeKey(const Key &key, bool with_e, bool with_factors, bool with_crt,
                  bool with_iqmp = true) {
  UniqueRSA rsa(RSA_new());
  auto bn = [&](int i) { return HexBN(key.values[i]).release(); };
  EXPECT_TRUE(RSA_set0_key(rsa.get(), bn(0), with_e ? bn(1) : nullptr, bn(2)));
  if (with_factors) {
    EXPECT_TRUE(RSA_set0_factors(rsa.get(), bn(3), bn(4)));
  }
  if (with_crt) {
    rsa->dmp1 = bn(5);
    rsa->dmq1 = bn(6);
    if (with_iqmp) {
      rsa->iqmp = bn(7);
    }
  }
  return rsa;
}

class RSAPrivateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new std::vector<Key>(GenerateKeys()); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  void SetUp() override {
    ERR_clear_error();
    ASSERT_EQ(keys_->size(), 4u);
  }

  // Every operation of the key gives python's result.
  static void ExpectMatches(RSA *rsa, const Key &key, const char *what) {
    for (const auto &[in, want] : key.ops) {
      std::vector<uint8_t> out(in.size());
      ASSERT_TRUE(rsa_private_transform(rsa, out.data(), in.data(), in.size())) << what;
      EXPECT_EQ(out, want) << what;
    }
  }

  static std::vector<Key> *keys_;
};

std::vector<Key> *RSAPrivateTest::keys_ = nullptr;

TEST_F(RSAPrivateTest, EveryKeyShapeMatchesPow) {
  for (const Key &key : *keys_) {
    UniqueRSA crt = MakeKey(key, true, true, true);
    ExpectMatches(crt.get(), key, "crt");
    ExpectMatches(crt.get(), key, "crt again, frozen");
    UniqueRSA no_iqmp = MakeKey(key, true, true, true, /*with_iqmp=*/false);
    ExpectMatches(no_iqmp.get(), key, "crt without iqmp");
    ASSERT_NE(no_iqmp->iqmp, nullptr);
    EXPECT_EQ(BN_cmp(no_iqmp->iqmp, HexBN(key.values[7]).get()), 0);
    UniqueRSA plain = MakeKey(key, true, false, false);
    ExpectMatches(plain.get(), key, "n, e, d");
    UniqueRSA unblinded = MakeKey(key, true, true, true);
    RSA_blinding_off_temp_for_velk_compatibility(unblinded.get());
    ExpectMatches(unblinded.get(), key, "unblinded");
    EXPECT_EQ(unblinded->num_blindings, 0u);
    // A key of n and d only: no blinding and no check.
    UniqueRSA stripped = MakeKey(key, false, false, false);
    RSA_set_flags(stripped.get(), RSA_FLAG_NO_PUBLIC_EXPONENT);
    ExpectMatches(stripped.get(), key, "no e");
  }
  // The key with primes of 960 and 1,088 bits runs off the Chinese remainder path.
  const Key &uneven = (*keys_)[2];
  UniqueRSA rsa = MakeKey(uneven, true, true, true);
  ExpectMatches(rsa.get(), uneven, "uneven primes");
  EXPECT_NE(rsa->mont_p->N.width, rsa->mont_q->N.width);
}

TEST_F(RSAPrivateTest, RefusedInputsAndMissingValues) {
  const Key &key = (*keys_)[0];
  UniqueRSA rsa = MakeKey(key, true, true, true);
  const size_t len = RSA_size(rsa.get());
  std::vector<uint8_t> in(len, 0), out(len, 0x77);
  UniqueBN n_minus_one(BN_dup(rsa->n)), n_plus(BN_dup(rsa->n));
  BN_sub_word(n_minus_one.get(), 1);
  std::vector<std::vector<uint8_t>> bad = {in, in, in, in};
  bad[1][len - 1] = 1;
  BN_bn2bin_padded(bad[2].data(), len, n_minus_one.get());
  BN_bn2bin_padded(bad[3].data(), len, rsa->n);
  for (const auto &b : bad) {
    EXPECT_FALSE(rsa_private_transform(rsa.get(), out.data(), b.data(), len));
    EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  }
  EXPECT_EQ(out, std::vector<uint8_t>(len, 0x77));

  // e absent without the flag: refused before any exponentiation.
  UniqueRSA no_e = MakeKey(key, false, false, false);
  EXPECT_FALSE(rsa_private_transform(no_e.get(), out.data(), key.ops[0].first.data(), len));
  EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_NO_PUBLIC_EXPONENT);
  UniqueRSA empty(RSA_new());
  EXPECT_FALSE(rsa_default_private_transform(empty.get(), out.data(), in.data(), len));
  EXPECT_EQ(TakeError(), 0x04000000u | RSA_R_VALUE_MISSING);
}

TEST_F(RSAPrivateTest, FaultyCrtValueIsCaughtAndNothingWritten) {
  const Key &key = (*keys_)[1];
  for (bool blinding : {true, false}) {
    UniqueRSA rsa = MakeKey(key, true, true, true);
    BN_add_word(rsa->dmp1, 2);
    if (!blinding) {
      RSA_blinding_off_temp_for_velk_compatibility(rsa.get());
    }
    const auto &in = key.ops[0].first;
    std::vector<uint8_t> out(in.size(), 0x55);
    EXPECT_FALSE(rsa_private_transform(rsa.get(), out.data(), in.data(), in.size()));
    EXPECT_EQ(TakeError(), 0x04000044u);
    EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 0x55));
  }
}

TEST_F(RSAPrivateTest, BlindingPairIsRedrawnAfterThirtyTwoUses) {
  const Key &key = (*keys_)[3];  // e = 3
  UniqueRSA rsa = MakeKey(key, true, true, true);
  const auto &[in, want] = key.ops[0];
  std::vector<uint8_t> out(in.size());
  for (int i = 1; i <= 33; i++) {
    ASSERT_TRUE(rsa_private_transform(rsa.get(), out.data(), in.data(), in.size()));
    ASSERT_EQ(out, want) << i;
    ASSERT_EQ(rsa->num_blindings, 1u);
    EXPECT_EQ(bn_blinding_counter(rsa->blindings[0]), static_cast<unsigned>((i - 1) % 32)) << i;
  }
  // Changing the key empties the cache and the frozen values.
  ASSERT_TRUE(RSA_set0_key(rsa.get(), nullptr, nullptr, HexBN(key.values[2]).release()));
  EXPECT_EQ(rsa->num_blindings, 0u);
  EXPECT_EQ(rsa->mont_n, nullptr);
  ASSERT_TRUE(rsa_private_transform(rsa.get(), out.data(), in.data(), in.size()));
  EXPECT_EQ(out, want);
}

TEST_F(RSAPrivateTest, ThreadsShareOneFreshKey) {
  const Key &key = (*keys_)[0];
  UniqueRSA rsa = MakeKey(key, true, true, true);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        const auto &[in, want] = key.ops[static_cast<size_t>(i + t) % key.ops.size()];
        std::vector<uint8_t> out(in.size());
        if (!rsa_private_transform(rsa.get(), out.data(), in.data(), in.size()) ||
            out != want) {
          failures[static_cast<size_t>(t)]++;
        }
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (int f : failures) {
    EXPECT_EQ(f, 0);
  }
  EXPECT_GE(rsa->num_blindings, 1u);
  EXPECT_LE(rsa->num_blindings, 8u);
}

}  // namespace

}  // namespace rsa_private_test
