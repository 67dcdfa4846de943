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

namespace kryptal_test {

inline const char *MontOracleScript() {
  return R"PY(
import sys
import gmpy2

def h(s):
    return -int(s[1:], 16) if s.startswith('-') else int(s, 16)

checked = bad = 0
for line in open(sys.argv[1]):
    t = line.split()
    if not t:
        continue
    op, v = t[0], [h(x) for x in t[1:]]
    if op == 'pow':      # a p m r: a^|p| mod m, by python and by gmpy2
        a, p, m, r = v
        ok = pow(a, abs(p), m) == r and int(gmpy2.powmod(a, abs(p), m)) == r
    elif op == 'pow2':   # a1 p1 a2 p2 m r: a1^p1 a2^p2 mod m
        a1, p1, a2, p2, m, r = v
        ok = pow(a1, p1, m) * pow(a2, p2, m) % m == r and \
            int(gmpy2.powmod(a1, p1, m) * gmpy2.powmod(a2, p2, m) % m) == r
    elif op == 'exp':    # a p r: a^p
        ok = v[0] ** v[1] == v[2]
    elif op == 'mont':   # a b n bits r: a b 2^-bits mod n, fully reduced
        a, b, n, bits, r = v
        ok = r == a * b * pow(2, -bits, n) % n
    elif op == 'cong':   # a b n bits bound r: r = a b 2^-bits (mod n) and r < bound
        a, b, n, bits, bound, r = v
        ok = (r - a * b * pow(2, -bits, n)) % n == 0 and 0 <= r < bound
    elif op == 'power5': # a b n bits r: five squarings and a product, a^32 b 2^(-32 bits)
        a, b, n, bits, r = v
        ok = (r - pow(a, 32, n) * b * pow(2, -32 * bits, n)) % n == 0 and 0 <= r < (1 << bits)
    elif op == 'rr':     # n w rr: 2^(128 w) mod n
        ok = pow(2, 128 * v[1], v[0]) == v[2]
    else:
        ok = False
    checked += 1
    if not ok:
        bad += 1
        if bad <= 10:
            print('MISMATCH', line.strip()[:300])
print('CHECKED', checked)
sys.exit(1 if bad else 0)
)PY";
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
    std::filesystem::remove_all(dir);
  }

  void Check(const std::string &name) const { CheckText(name, out_.str()); }

 private:
  std::ostringstream out_;
  size_t count_ = 0;
};

}  // namespace kryptal_test

#endif
