#ifndef OMBREL_TESTS_CRT_KRYPTAL_EC_TEST_UTIL_H
#define OMBREL_TESTS_CRT_KRYPTAL_EC_TEST_UTIL_H

// Curve test helpers: a python3 oracle of affine arithmetic over each curve's published domain
// parameters, and conversions of points and scalars to the oracle's text.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include "bn_mont_oracle.h"
#include "bn_test_util.h"
#include "fipsmodule/ec/internal.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

namespace kryptal_ec_test {

// The group itself, or for a method that leaves the batch, comb and public batch
// multiplications and the batch conversion empty (P-256's own), a view of the same group on the
// generic Montgomery method, which serves any group whose elements are in Montgomery form over
// its field context: the generic routines stay tested on every built-in curve, on points that
// both methods share.
// P-224 and P-521 keep plain field elements: the Montgomery method cannot read their points,
// so the generic routines are tested on the other curves only.
inline bool HasMontView(const EC_GROUP *g) {
  return g->meth != EC_GFp_nistp521_method() && g->meth != EC_GFp_nistp224_method();
}

inline const EC_GROUP *MontView(const EC_GROUP *g) {
  if (g->meth->mul_batch != nullptr) return g;
  static std::mutex mu;
  // A shallow copy: it shares the built-in group's words, which live for the process.
  static std::map<const EC_GROUP *, EC_GROUP> views;
  std::lock_guard<std::mutex> lock(mu);
  auto it = views.find(g);
  if (it == views.end()) {
    it = views.emplace(g, *g).first;
    it->second.meth = EC_GFp_mont_method();
    it->second.generator.group = &it->second;
  }
  return &it->second;
}



// Each curve: p, a, b, Gx, Gy, n, by NID (FIPS 186-4, SEC 2, RFC 5639).
inline const std::string kOracleText = TEST_SCRIPT("ec_test_oracle.py");
inline const char *kOracle = kOracleText.c_str();

class Oracle {
 public:
  void Add(const std::string &line) { out_ << line << "\n"; }
  void Check(const std::string &name) {
    auto dir = kryptal_test::TempDir("ec_" + name);
    std::ofstream(dir / "cases.txt") << out_.str();
    std::ofstream(dir / "oracle.py") << kOracle;
    int status = 0;
    const std::string output =
        kryptal_test::RunCommand("/usr/bin/python3 '" + (dir / "oracle.py").string() + "' '" +
                       (dir / "cases.txt").string() + "' 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << name << ": " << output;
    EXPECT_NE(output.find("CHECKED"), std::string::npos) << output;
  }

 private:
  std::ostringstream out_;
};

inline std::string BNHex(const BIGNUM *bn) {
  if (BN_is_zero(bn)) return "0";
  return kryptal_test::WordsHex(bn->words, static_cast<size_t>(bn->width));
}

inline std::string WordsHex(const BN_ULONG *w, size_t n) { return kryptal_test::WordsHex(w, n); }

// "x y" of a point read back through slot 0, or "inf inf".
inline std::string Affine(const EC_GROUP *group, const EC_JACOBIAN *p) {
  if (ec_GFp_simple_is_at_infinity(group, p)) return "inf inf";
  EC_FELEM x, y;
  EXPECT_TRUE(group->meth->point_get_affine_coordinates(group, p, &x, &y));
  kryptal_test::UniqueBN x_bn(BN_new()), y_bn(BN_new());
  EXPECT_TRUE(ec_felem_to_bignum(group, x_bn.get(), &x));
  EXPECT_TRUE(ec_felem_to_bignum(group, y_bn.get(), &y));
  return BNHex(x_bn.get()) + " " + BNHex(y_bn.get());
}

inline const int kBuiltinNids[] = {NID_secp224r1,       NID_X9_62_prime256v1, NID_secp384r1,
                            NID_secp521r1,       NID_secp256k1,        NID_brainpoolP224r1,
                            NID_brainpoolP256r1, NID_brainpoolP320r1,  NID_brainpoolP384r1,
                            NID_brainpoolP512r1};

inline std::string ErrorText(uint32_t err) {
  char buf[256];
  ERR_error_string_n(err, buf, sizeof(buf));
  return buf;
}

// A scalar below n from deterministic random bytes.
inline EC_SCALAR RandomScalar(const EC_GROUP *group, uint32_t seed) {
  auto bytes = kryptal_test::RandomBytes(80, seed);
  kryptal_test::UniqueBN bn(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
  kryptal_test::UniqueBNCtx ctx(BN_CTX_new());
  EXPECT_TRUE(BN_nnmod(bn.get(), bn.get(), &group->order.N, ctx.get()));
  EC_SCALAR s;
  EXPECT_TRUE(bn_copy_words(s.words, ec_order_width(group), bn.get()));
  return s;
}

inline EC_SCALAR ScalarWord(const EC_GROUP *group, BN_ULONG v) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  s.words[0] = v;
  (void)group;
  return s;
}

inline EC_SCALAR OrderMinus(const EC_GROUP *group, BN_ULONG v) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  EC_SCALAR d = ScalarWord(group, v);
  bn_sub_words(s.words, group->order.N.words, d.words, ec_order_width(group));
  return s;
}

inline std::string ScalarHex(const EC_GROUP *group, const EC_SCALAR &s) {
  return WordsHex(s.words, ec_order_width(group));
}

}  // namespace kryptal_ec_test

#endif
