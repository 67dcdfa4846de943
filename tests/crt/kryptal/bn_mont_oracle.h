#ifndef OMBREL_TESTS_CRT_KRYPTAL_BN_MONT_ORACLE_H
#define OMBREL_TESTS_CRT_KRYPTAL_BN_MONT_ORACLE_H

// Montgomery products and powers checked by python3's integers and gmpy2, over a file of
// cases written by the tests (hexadecimal operands, one case per line).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "test_util.h"
#include "../../support/TestHelpers.h"

namespace kryptal_test {

inline const char *MontOracleScript() {
  static const std::string text = TEST_SCRIPT("bn_mont_oracle.py");
  return text.c_str();
}

// Hexadecimal of a word array, most significant first, read straight from the words.
inline std::string WordsHex(const BN_ULONG *w, size_t num) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (size_t i = num; i-- > 0;) {
    for (int j = 60; j >= 0; j -= 4) {
      digits.push_back(kDigits[(w[i] >> j) & 15]);
    }
  }
  const size_t nz = digits.find_first_not_of('0');
  return nz == std::string::npos ? "0" : digits.substr(nz);
}

inline std::string BNText(const BIGNUM *bn) {
  return (BN_is_negative(bn) ? "-" : "") +
         WordsHex(bn->words, static_cast<size_t>(bn->width));
}

inline std::string IntHex(uint64_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

class MontOracle {
 public:
  void Add(const std::string &line) {
    out_ << line << "\n";
    count_++;
  }
  size_t count() const { return count_; }
  std::string Text() const { return out_.str(); }

  // Runs the oracle over |text| (one case a line) and expects every case to hold.
  static void CheckText(const std::string &name, const std::string &text) {
    auto dir = TempDir("bn_mont_" + name);
    const auto cases = dir / "cases.txt";
    const auto script = dir / "oracle.py";
    std::ofstream(cases) << text;
    std::ofstream(script) << MontOracleScript();
    int status = 0;
    const std::string output = RunCommand(
        "/usr/bin/python3 '" + script.string() + "' '" + cases.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << name << ": " << output;
    EXPECT_NE(output.find("CHECKED"), std::string::npos) << output;
  }

  void Check(const std::string &name) const { CheckText(name, out_.str()); }

 private:
  std::ostringstream out_;
  size_t count_ = 0;
};

}  // namespace kryptal_test

#endif
