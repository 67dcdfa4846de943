// The RSA key record and the padding schemes. Padded blocks go both ways through python3's
// cryptography package: its keys, its signatures and ciphertexts turned into blocks with the
// raw public or private operation (python integers), our blocks turned into signatures and
// ciphertexts that it verifies and decrypts.

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

#include "bn_test_util.h"
#include "fipsmodule/rsa/internal.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace rsa_padding_test {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::UniqueBN;

namespace {

const std::string kOracleText = TEST_SCRIPT("rsa_padding_oracle.py");
const char *const kOracle = kOracleText.c_str();

const EVP_MD *Md(const std::string &name) {
  static const std::map<std::string, const EVP_MD *(*)()> kMds = {
      {"sha1", EVP_sha1}, {"sha256", EVP_sha256}, {"sha384", EVP_sha384},
      {"sha512", EVP_sha512}};
  return kMds.at(name)();
}

uint32_t TakeError() {
  const uint32_t err = ERR_get_error();
  ERR_clear_error();
  return err;
}

constexpr uint32_t kRsaErr(int reason) { return 0x04000000u | static_cast<uint32_t>(reason); }

struct RSADeleter {
  void operator()(RSA *rsa) const { RSA_free(rsa); }
};
using UniqueRSA = std::unique_ptr<RSA, RSADeleter>;

UniqueRSA PublicKey(const std::string &n_hex, const std::string &e_hex) {
  UniqueRSA rsa(RSA_new());
  BIGNUM *n = kryptal_test::HexBN(n_hex).release();
  BIGNUM *e = kryptal_test::HexBN(e_hex).release();
  EXPECT_TRUE(RSA_set0_key(rsa.get(), n, e, nullptr));
  return rsa;
}

class Oracle {
 public:
  Oracle() : dir_(kryptal_test::TempDir("rsa_padding")) {
    std::ofstream(dir_ / "oracle.py") << kOracle;
  }

  std::string Run(const std::string &args) {
    int status = 0;
    std::string out = kryptal_test::RunCommand(
        "/usr/bin/python3 '" + (dir_ / "oracle.py").string() + "' " + args + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  std::filesystem::path dir() const { return dir_; }

 private:
  kryptal_test::TempFolder dir_;
};

TEST(RSAKeyTest, RecordAccessFlagsAndMethods) {
  UniqueRSA rsa(RSA_new());
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(RSA_get_method(rsa.get()), RSA_get_default_method());
  // n alone is refused and changes nothing; n with d only is a key without e.
  BIGNUM *n = BN_new();
  BN_set_word(n, 3233);
  EXPECT_FALSE(RSA_set0_key(rsa.get(), n, nullptr, nullptr));
  EXPECT_EQ(RSA_get0_n(rsa.get()), nullptr);
  BIGNUM *d = BN_new();
  BN_set_word(d, 2753);
  ASSERT_TRUE(RSA_set0_key(rsa.get(), n, nullptr, d));
  EXPECT_EQ(RSA_get0_n(rsa.get()), n);
  EXPECT_EQ(RSA_get0_e(rsa.get()), nullptr);
  EXPECT_EQ(RSA_size(rsa.get()), 2u);
  EXPECT_EQ(RSA_bits(rsa.get()), 12u);
  const BIGNUM *got_n = nullptr, *got_d = nullptr;
  RSA_get0_key(rsa.get(), &got_n, nullptr, &got_d);
  EXPECT_EQ(got_n, n);
  EXPECT_EQ(got_d, d);

  BIGNUM *lone = BN_new();
  EXPECT_FALSE(RSA_set0_factors(rsa.get(), lone, nullptr));
  BN_free(lone);
  EXPECT_EQ(RSA_get0_q(rsa.get()), nullptr);
  BIGNUM *p = BN_new(), *q = BN_new();
  BN_set_word(p, 61);
  BN_set_word(q, 53);
  ASSERT_TRUE(RSA_set0_factors(rsa.get(), p, q));
  EXPECT_EQ(RSA_get0_p(rsa.get()), p);
  BIGNUM *dmp1 = BN_new();
  EXPECT_FALSE(RSA_set0_crt_params(rsa.get(), dmp1, nullptr, nullptr));
  BN_free(dmp1);

  EXPECT_EQ(RSA_blinding_on(rsa.get()), 1);
  RSA_blinding_off_temp_for_velk_compatibility(rsa.get());
  EXPECT_EQ(RSA_blinding_on(rsa.get()), 0);
  EXPECT_EQ(RSA_test_flags(rsa.get(), RSA_FLAG_NO_BLINDING), RSA_FLAG_NO_BLINDING);
  EXPECT_EQ(RSA_get0_pss_params(rsa.get()), nullptr);

  EXPECT_EQ(RSA_flags(nullptr), 0);
  EXPECT_EQ(TakeError(), kRsaErr(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(RSA_get_method(nullptr), nullptr);
  EXPECT_EQ(TakeError(), kRsaErr(ERR_R_PASSED_NULL_PARAMETER));

  RSA_METHOD *two = RSA_meth_new("x", 2);
  EXPECT_EQ(two->flags, 0);
  RSA_METHOD *opaque = RSA_meth_new("x", RSA_FLAG_OPAQUE);
  ASSERT_TRUE(RSA_set_method(rsa.get(), opaque));
  EXPECT_TRUE(RSA_is_opaque(rsa.get()));
  EXPECT_FALSE(RSA_meth_set_init(nullptr, nullptr));
  EXPECT_EQ(TakeError(), kRsaErr(ERR_R_PASSED_NULL_PARAMETER));
  rsa.reset();
  RSA_meth_free(opaque);

  // A refusing init: no record and no finish.
  static int finish_calls = 0;
  RSA_meth_set_init(two, [](RSA *) { return 0; });
  RSA_meth_set_finish(two, [](RSA *) { return ++finish_calls; });
  RSA_meth_set_init(two, [](RSA *) { return 0; });
  struct FakeEngine {
    const RSA_METHOD *rsa;
    const void *ec;
  } engine{two, nullptr};
  EXPECT_EQ(RSA_new_method(reinterpret_cast<const ENGINE *>(&engine)), nullptr);
  EXPECT_EQ(finish_calls, 0);
  // An accepting one: finish runs once, when the last reference goes.
  RSA_meth_set_init(two, [](RSA *) { return 1; });
  RSA *shared = RSA_new_method(reinterpret_cast<const ENGINE *>(&engine));
  ASSERT_NE(shared, nullptr);
  RSA_up_ref(shared);
  RSA_free(shared);
  EXPECT_EQ(finish_calls, 0);
  RSA_free(shared);
  EXPECT_EQ(finish_calls, 1);
  RSA_meth_free(two);

  // Ex-data.
  const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(index, 0);
  UniqueRSA other(RSA_new());
  int marker = 0;
  ASSERT_TRUE(RSA_set_ex_data(other.get(), index, &marker));
  EXPECT_EQ(RSA_get_ex_data(other.get(), index), &marker);

  EXPECT_EQ(RSA_new_method_no_e(nullptr, nullptr), nullptr);
  EXPECT_EQ(TakeError(), kRsaErr(ERR_R_PASSED_NULL_PARAMETER));
  UniqueBN modulus = kryptal_test::HexBN("C5");
  UniqueRSA no_e(RSA_new_method_no_e(nullptr, modulus.get()));
  ASSERT_NE(no_e, nullptr);
  EXPECT_EQ(RSA_flags(no_e.get()) & RSA_FLAG_NO_PUBLIC_EXPONENT, RSA_FLAG_NO_PUBLIC_EXPONENT);
  EXPECT_NE(RSA_get0_n(no_e.get()), modulus.get());
}

TEST(RSAPaddingTest, PKCS1Type1AndNone) {
  std::vector<uint8_t> block(64);
  const std::vector<uint8_t> digest(20, 0xab);
  ASSERT_TRUE(RSA_padding_add_PKCS1_type_1(block.data(), block.size(), digest.data(),
                                           digest.size()));
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[64 - 21], 0);
  std::vector<uint8_t> out(64);
  size_t out_len = 0;
  ASSERT_TRUE(RSA_padding_check_PKCS1_type_1(out.data(), &out_len, out.size(), block.data(),
                                             block.size()));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + out_len), digest);
  EXPECT_FALSE(RSA_padding_check_PKCS1_type_1(out.data(), &out_len, 19, block.data(),
                                              block.size()));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_DATA_TOO_LARGE));
  EXPECT_FALSE(RSA_padding_add_PKCS1_type_1(block.data(), 10, digest.data(), 0));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_KEY_SIZE_TOO_SMALL));
  EXPECT_FALSE(RSA_padding_add_PKCS1_type_1(block.data(), 30, digest.data(), 20));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY));

  struct Case {
    std::string hex;
    uint32_t err;
  } cases[] = {
      {"0001ffffffffffffff00aa", kRsaErr(RSA_R_BAD_PAD_BYTE_COUNT)},  // seven 0xFF
      {"0001ffffffffffffffff00aa", 0},                                // eight
      {"00", kRsaErr(RSA_R_DATA_TOO_SMALL)},
      {"0002ffffffffffffffff00aa", kRsaErr(RSA_R_BLOCK_TYPE_IS_NOT_01)},
      {"0001ffffffffffffffff01aa", kRsaErr(RSA_R_BAD_FIXED_HEADER_DECRYPT)},
      {"0001ffffffffffffffffffff", kRsaErr(RSA_R_NULL_BEFORE_BLOCK_MISSING)},
  };
  for (const auto &c : cases) {
    const auto in = FromHex(c.hex);
    const int ok = RSA_padding_check_PKCS1_type_1(out.data(), &out_len, out.size(), in.data(),
                                                  in.size());
    EXPECT_EQ(ok, c.err == 0) << c.hex;
    EXPECT_EQ(TakeError(), c.err) << c.hex;
  }

  EXPECT_TRUE(RSA_padding_add_none(out.data(), 4, digest.data(), 4));
  EXPECT_FALSE(RSA_padding_add_none(out.data(), 4, digest.data(), 5));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
  EXPECT_FALSE(RSA_padding_add_none(out.data(), 4, digest.data(), 3));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_DATA_TOO_SMALL));
}

TEST(RSAPaddingTest, OAEPBoundsAndBadBlocksGiveOneReason) {
  std::vector<uint8_t> block(128), out(128);
  const std::vector<uint8_t> msg(86, 0x5a);
  size_t out_len = 0;
  ASSERT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), block.size(), msg.data(), 86,
                                              nullptr, 0, nullptr, nullptr));
  EXPECT_FALSE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), block.size(), msg.data(), 87,
                                               nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
  ASSERT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(), block.data(),
                                                block.size(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(out_len, 86u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 86), msg);
  EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, 85, block.data(),
                                                 block.size(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_DATA_TOO_LARGE));
  // Any flipped byte (the leading zero, the seed, the label hash, the separator) or a wrong
  // label: the same reason.
  for (size_t pos : {size_t{0}, size_t{1}, size_t{25}, size_t{41}, size_t{127 - 86}}) {
    auto bad = block;
    bad[pos] ^= 1;
    EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(),
                                                   bad.data(), bad.size(), nullptr, 0,
                                                   nullptr, nullptr))
        << pos;
    EXPECT_EQ(TakeError(), kRsaErr(RSA_R_OAEP_DECODING_ERROR)) << pos;
  }
  const uint8_t label[] = {1};
  EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(),
                                                 block.data(), block.size(), label, 1,
                                                 nullptr, nullptr));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_OAEP_DECODING_ERROR));
  EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(),
                                                 block.data(), 41, nullptr, 0, nullptr,
                                                 nullptr));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_OAEP_DECODING_ERROR));
}

TEST(RSAPaddingTest, PSSSaltRulesAndGeometry) {
  // A 1,025-bit modulus: the block starts with a zero byte.
  std::string n_hex = "1" + std::string(255, '0') + "1";
  UniqueRSA rsa = PublicKey(n_hex, "10001");
  ASSERT_EQ(RSA_size(rsa.get()), 129u);
  std::vector<uint8_t> em(129), digest(32, 7);
  ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), digest.data(), EVP_sha256(),
                                             nullptr, 20));
  EXPECT_EQ(em[0], 0);
  EXPECT_EQ(em[128], 0xbc);
  EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                        em.data(), RSA_PSS_SALTLEN_AUTO));
  EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                        em.data(), 20));
  EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                         em.data(), 21));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_SLEN_CHECK_FAILED));
  EXPECT_FALSE(rsa_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                         em.data(), RSA_PSS_SALTLEN_AUTO, 32));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_SLEN_CHECK_FAILED));
  EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), digest.data(),
                                              EVP_sha256(), nullptr, -3));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_SLEN_CHECK_FAILED));
  EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), digest.data(),
                                              EVP_sha256(), nullptr, 128 - 32 - 2 + 1));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
  // Damaged blocks.
  auto bad = em;
  bad[128] = 0xbd;
  EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                         bad.data(), -2));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_LAST_OCTET_INVALID));
  bad = em;
  bad[0] = 1;
  EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                         bad.data(), -2));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_FIRST_OCTET_INVALID));
  bad = em;
  bad[120] ^= 1;  // inside H
  EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                         bad.data(), -2));
  EXPECT_NE(TakeError(), 0u);
  digest[0] ^= 1;
  EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha256(), nullptr,
                                         em.data(), -2));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_BAD_SIGNATURE));
}

TEST(RSAPaddingTest, BlocksAgreeWithCryptographyBothWays) {
  Oracle oracle;
  std::istringstream gen(oracle.Run("gen"));
  std::ostringstream cases;
  std::string line;
  int key_index = -1, ours = 0, theirs = 0;
  UniqueRSA rsa;
  while (std::getline(gen, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "key") {
      std::string n, e, d;
      in >> n >> e >> d;
      cases << line << "\n";
      key_index++;
      rsa = PublicKey(n, e);
      const size_t k = RSA_size(rsa.get());
      std::vector<uint8_t> em(k);
      // Ours, to be checked by them.
      for (const char *h : {"sha1", "sha256", "sha384"}) {
        for (int salt : {-1, -2, 0, 32}) {
          std::vector<uint8_t> digest = kryptal_test::RandomBytes(EVP_MD_size(Md(h)), salt + 9);
          const EVP_MD *mgf = std::string(h) == "sha384" ? EVP_sha256() : nullptr;
          ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), digest.data(),
                                                     Md(h), mgf, salt));
          cases << "pss " << key_index << " " << h << " " << (mgf ? "sha256" : h) << " "
                << Hex(digest) << " " << Hex(em) << "\n";
          ours++;
        }
      }
      struct {
        const char *h, *mgf;
        std::string label;
        size_t msg_len;
      } oaeps[] = {{"sha1", "sha1", "", 0}, {"sha256", "sha256", "label", 5},
                   {"sha256", "sha1", "", k - 2 * 32 - 2}};
      for (const auto &o : oaeps) {
        std::vector<uint8_t> msg = kryptal_test::RandomBytes(o.msg_len, 3);
        ASSERT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(
            em.data(), k, msg.data(), msg.size(),
            reinterpret_cast<const uint8_t *>(o.label.data()), o.label.size(), Md(o.h),
            Md(o.mgf)));
        cases << "oaep " << key_index << " " << o.h << " " << o.mgf << " "
              << (o.label.empty() ? "-" : Hex(kryptal_test::Bytes(o.label))) << " "
              << (msg.empty() ? "-" : Hex(msg)) << " " << Hex(em) << "\n";
        ours++;
      }
      std::vector<uint8_t> msg = kryptal_test::RandomBytes(k - 11, 5);
      ASSERT_TRUE(rsa_padding_add_PKCS1_type_2(em.data(), k, msg.data(), msg.size()));
      cases << "type2 " << key_index << " " << Hex(msg) << " " << Hex(em) << "\n";
      ours++;
      continue;
    }
    // Theirs, checked here.
    std::vector<uint8_t> out(1024);
    size_t out_len = 0;
    if (kind == "pss") {
      std::string h, mgf, digest, em;
      in >> h >> mgf >> digest >> em;
      EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), FromHex(digest).data(), Md(h), Md(mgf),
                                            FromHex(em).data(), RSA_PSS_SALTLEN_AUTO))
          << line;
      theirs++;
    } else if (kind == "oaep") {
      std::string h, mgf, label, msg, em;
      in >> h >> mgf >> label >> msg >> em;
      const auto label_bytes = label == "-" ? std::vector<uint8_t>() : FromHex(label);
      const auto em_bytes = FromHex(em);
      ASSERT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(),
                                                    em_bytes.data(), em_bytes.size(),
                                                    label_bytes.data(), label_bytes.size(),
                                                    Md(h), Md(mgf)))
          << line;
      EXPECT_EQ(Hex(out.data(), out_len), msg);
      theirs++;
    } else if (kind == "type2") {
      std::string msg, em;
      in >> msg >> em;
      const auto em_bytes = FromHex(em);
      ASSERT_TRUE(rsa_padding_check_PKCS1_type_2(out.data(), &out_len, out.size(),
                                                          em_bytes.data(), em_bytes.size()));
      EXPECT_EQ(Hex(out.data(), out_len), msg);
      theirs++;
    }
  }
  EXPECT_EQ(key_index, 2);
  EXPECT_EQ(theirs, 3 * 9);
  const auto path = oracle.dir() / "cases.txt";
  std::ofstream(path) << cases.str();
  const std::string out = oracle.Run("check '" + path.string() + "'");
  EXPECT_NE(out.find("CHECKED " + std::to_string(ours)), std::string::npos) << out;
}

TEST(RSAPaddingTest, Type2SeparatorAndBadBlocks) {
  ERR_clear_error();
  std::vector<uint8_t> out(64);
  size_t out_len = 0;
  // Separator at index 9 (seven padding bytes) fails, at 10 succeeds.
  for (size_t sep : {size_t{9}, size_t{10}, size_t{30}}) {
    std::vector<uint8_t> block(64, 0x11);
    block[0] = 0;
    block[1] = 2;
    block[sep] = 0;
    const int ok = rsa_padding_check_PKCS1_type_2(out.data(), &out_len, out.size(),
                                                           block.data(), block.size());
    EXPECT_EQ(ok, sep >= 10) << sep;
    if (ok) {
      EXPECT_EQ(out_len, 64 - sep - 1);
    } else {
      EXPECT_EQ(TakeError(), kRsaErr(RSA_R_PKCS_DECODING_ERROR));
    }
  }
  struct Case {
    std::string hex;
  } bad[] = {{"0102111111111111111111110041"},
             {"0001111111111111111111110041"},
             {"0002111111111111111111111141"}};
  for (const auto &c : bad) {
    const auto block = FromHex(c.hex);
    EXPECT_FALSE(rsa_padding_check_PKCS1_type_2(out.data(), &out_len, out.size(),
                                                         block.data(), block.size()));
    EXPECT_EQ(TakeError(), kRsaErr(RSA_R_PKCS_DECODING_ERROR)) << c.hex;
  }
  // A message that does not fit the output: the same reason.
  const auto block = FromHex("0002111111111111111111110041424344");
  EXPECT_FALSE(rsa_padding_check_PKCS1_type_2(out.data(), &out_len, 3, block.data(),
                                                       block.size()));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_PKCS_DECODING_ERROR));
  EXPECT_FALSE(rsa_padding_check_PKCS1_type_2(out.data(), &out_len, 3, block.data(),
                                                       10));
  EXPECT_EQ(TakeError(), kRsaErr(RSA_R_KEY_SIZE_TOO_SMALL));
}

}  // namespace

}  // namespace rsa_padding_test
